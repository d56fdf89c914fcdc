/*
 * Models the ISP's register banks, interrupt lines, timer and power domain, and carries out the
 * jobs that writes to its registers start. A write to a source's go word reaches ConfigWrite,
 * which calls Go to collect the sections the job uses and to schedule Complete on the clock.
 * Complete gathers statistics, moves or renders the DMA data, fills the result registers, runs the
 * observers and then sets the source's done bit. The configuration block lives in bank 0 alone,
 * while a job takes its DMA and processing registers from the bank named in its go word. Interrupt
 * lines are levels derived from status, enable and mask, so code that changes a status or enable
 * word must call UpdateLines afterwards.
 */
#include "sim/devices/camera/isp/isp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "sim/core/failure.h"
#include "sim/devices/camera/isp/colour_tile.h"
#include "sim/devices/camera/isp/cv_pipe.h"
#include "sim/devices/camera/isp/render.h"

namespace sim::camera {
namespace {

// The configuration block's interrupt sources, by line: status register (write 1 to clear),
// enable register and the bits that belong to the source.
struct sSource {
    unsigned line;
    unsigned source;
    uint32_t status;
    uint32_t enable;
    uint32_t mask;
};
constexpr sSource kInterruptSources[] = {
    {32, 0, 0x18, 0x14, 0xFF},          {32, 1, 0x10, 0x0C, 0x7EFFFFFF},
    {33, 2, 0x528, 0x524, 0xFEF},       {34, 3, 0x588, 0x584, 0xFEF},
    {35, 4, 0x5E4, 0x5E0, 0xFEF},       {36, 5, 0x5FC, 0x5F8, 0xFEF},
    {37, 6, 0x614, 0x610, 0xFEF},       {38, 7, 0x60, 0x5C, 0x7FFFFFFF},
    {39, 8, 0x62C, 0x628, 0xFF},        {39, 9, 0x654, 0x650, 0x1F},
    {40, 10, 0x634, 0x630, 0xFF},       {40, 11, 0x65C, 0x658, 0x1F},
    {41, 12, 0x63C, 0x638, 0xFF},       {41, 13, 0x664, 0x660, 0x1F},
    {42, 14, 0x644, 0x640, 0xFF},       {42, 15, 0x66C, 0x668, 0x1F},
    {43, 16, 0x64C, 0x648, 0xFF},       {43, 17, 0x674, 0x670, 0x1F},
    {44, 18, 0x6DC, 0x6D8, 0x3},        {45, 19, 0x6DC, 0x6D8, 0xC},
    {46, 20, 0x6DC, 0x6D8, 0x30},       {47, 21, 0x6DC, 0x6D8, 0xC0},
    {48, 22, 0x528, 0x524, 0x10},       {49, 23, 0x588, 0x584, 0x10},
    {50, 24, 0x5E4, 0x5E0, 0x10},       {51, 25, 0x5FC, 0x5F8, 0x10},
    {52, 26, 0x614, 0x610, 0x10},       {53, 27, 0x74C, 0x748, 0xFF},
    {53, 28, 0x88, 0x84, 0x3F0000},     {54, 29, 0x548, 0x544, 0xC000},
    {55, 30, 0x5A8, 0x5A4, 0xC000},     {56, 31, 0x548, 0x544, 0xA0000000},
    {57, 32, 0x5A8, 0x5A4, 0xA0000000}, {58, 33, 0x548, 0x544, 0x50000000},
    {59, 34, 0x5A8, 0x5A4, 0x50000000}, {60, 35, 0x548, 0x544, 0xF000000},
    {61, 36, 0x5A8, 0x5A4, 0xF000000},  {62, 37, 0x540, 0x53C, 0xFF0000},
    {63, 38, 0x5A0, 0x59C, 0xFF0000},   {64, 39, 0x540, 0x53C, 0x800FFFF},
    {65, 40, 0x5A0, 0x59C, 0x800FFFF},  {66, 41, 0x540, 0x53C, 0x4000000},
    {67, 42, 0x5A0, 0x59C, 0x4000000},  {68, 43, 0x540, 0x53C, 0x1000000},
    {69, 44, 0x5A0, 0x59C, 0x1000000},  {70, 45, 0x540, 0x53C, 0x2000000},
    {71, 46, 0x5A0, 0x59C, 0x2000000},  {72, 47, 0x548, 0x544, 0x380000},
    {73, 48, 0x5A8, 0x5A4, 0x380000},   {74, 49, 0x548, 0x544, 0x420000},
    {75, 50, 0x5A8, 0x5A4, 0x420000},   {76, 51, 0x548, 0x544, 0x840000},
    {77, 52, 0x5A8, 0x5A4, 0x840000},   {78, 53, 0x550, 0x54C, 0xFF},
    {79, 54, 0x5B0, 0x5AC, 0xFF},       {80, 55, 0x548, 0x544, 0x13800},
    {80, 56, 0x6C, 0x64, 0x2800},       {81, 57, 0x5A8, 0x5A4, 0x13800},
    {81, 58, 0x6C, 0x64, 0x5000},       {82, 60, 0x6EC, 0x6E8, 0x3},
    {82, 59, 0x6C, 0x64, 0x200},        {83, 62, 0x6FC, 0x6F8, 0x3},
    {83, 61, 0x6C, 0x64, 0x400},        {84, 63, 0x78, 0x74, 0x7FFFFFFF},
    {84, 64, 0x88, 0x84, 0xFFFF},       {85, 65, 0x6C, 0x64, 0x1FF81FF},
    {85, 66, 0x70, 0x68, 0xFFFF},       {86, 67, 0x94, 0x8C, 0x3FFFFF},
    {86, 68, 0x98, 0x90, 0x3FFF},       {87, 69, 0x7DC, 0x7D8, 0xFF},
    {88, 70, 0x80, 0x7C, 0xF},          {89, 71, 0xA0, 0x9C, 0x3},
    {90, 72, 0x6CC, 0x6C8, 0x3},        {91, 73, 0x6CC, 0x6C8, 0xC},
    {92, 74, 0x6CC, 0x6C8, 0x30},       {93, 75, 0x6CC, 0x6C8, 0xC0},
    {94, 76, 0x6CC, 0x6C8, 0x300},
};

// The chip-ID register, the bank's first word: the generation in bits 16-31, the revision code
// below. Generation 8 is the one the engine, the tunables and the camera's pools are built for.
constexpr uint32_t kChipIdRegister = 0x0;
// The upper half is 8, the generation, and the lower half gives revision code 0.
constexpr uint32_t kChipIdWord = 0x0008'0000;
// Bit 31 runs the timer; bits 0-3 shift its 24 MHz rate down, so a value of 1 there gives 12 MHz.
constexpr uint32_t kTimerConfig = 0xF0;
// The bus error words of the front end and the back end: write 1 to clear.
constexpr uint32_t kAxiErrorWords[] = {0x24, 0x28, 0x7F4};
constexpr uint32_t kAxiErrorStatus = 0x10;
// Reading the low word latches the high word, so the two halves have to be read low first to
// belong to the same count.
constexpr uint32_t kTimeCodeLow = 0xF4;
constexpr uint32_t kTimeCodeHigh = 0xF8;
constexpr uint32_t kSecondaryDestinations = 0x124;
// One go word per data source, 4 bytes apart: source 3 is started at 0x2E0.
constexpr uint32_t kGo = 0x2D4;
constexpr uint32_t kConfigBlockEnd = 0x1000;
// Sensor interface n's re-arm word: bit 0 re-arms it, bit 1 asks for the full re-arm.
constexpr uint32_t kInterfaceRearm = 0xC01C;
// Interface 2 has its re-arm word at 0xC01C + 2 * 0x88 = 0xC12C.
constexpr uint32_t kInterfaceStride = 0x88;
constexpr unsigned kInterfaces = 5;
constexpr uint32_t kSourceDoneFront = 0x94;  // sources 0-21
constexpr uint32_t kSourceDoneBack = 0x98;   // sources 22-35
constexpr unsigned kFrontSources = 22;

// Result words of the back-end blocks outside their result groups.
struct sResultWords {
    uint32_t section;
    uint32_t offsets[4];
};
constexpr sResultWords kResultWords[] = {
    {35, {0x94FF0, 0x94FF4, 0x9506C, 0x95070}},
    {36, {0x94E78, 0x94E7C, 0x94ED4, 0x94ED8}},
    {37, {0x95150, 0x95154, 0x951AC, 0x951B0}},
};

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool IsStatus(uint32_t offset) {
    return std::any_of(std::begin(kInterruptSources), std::end(kInterruptSources),
                       [offset](const sSource& s) { return s.status == offset; });
}
bool IsEnable(uint32_t offset) {
    return std::any_of(std::begin(kInterruptSources), std::end(kInterruptSources),
                       [offset](const sSource& s) { return s.enable == offset; });
}

// The DMA id of each DMA block segment.
const std::vector<int>& DmaIdOfSegment() {
    // Inverts kIspDmaSegment once, on first use, so that loops over segments can find the DMA id
    // directly. Segments without an id hold -1, and callers must test for that before they use the
    // id as an index.
    static const std::vector<int> ids = [] {
        std::vector<int> out(kIspSegmentCount, -1);
        for (uint32_t id = 0; id < kIspDmaIdCount; id++) {
            out[kIspDmaSegment[id]] = static_cast<int>(id);
        }
        return out;
    }();
    return ids;
}

// Bytes [start, end) of memory that a DMA touches.
struct sRange {
    uint64_t start;
    uint64_t end;
};

}  // namespace

uint32_t IspPowerDomains::Read(uint64_t offset) {
    if (offset % 8 != 0 || offset >= kSize) {
        Refuse(offset);
    }
    const unsigned d = static_cast<unsigned>(offset / 8);
    // The low byte reports the actual state of the domain, not the request: after 0x3FF the
    // register reads 0x3FF, after 0x3F0 it reads 0x300.
    return (words_[d] & ~0xFFu) | (on_[d] ? 0xFF : 0);
}

void IspPowerDomains::Write(uint64_t offset, uint32_t value) {
    if (offset % 8 != 0 || offset >= kSize) {
        Refuse(offset);
    }
    const unsigned d = static_cast<unsigned>(offset / 8);
    words_[d] = value;
    if (value == 0x3FF || value == 0x3F0) {
        const bool on = value == 0x3FF;
        // The callback runs on a real change of state, so repeating a request does not wipe
        // sections again. The state is stored first, so that code reached from the callback
        // already sees the new one.
        if (on != on_[d]) {
            on_[d] = on;
            changed_(d, on);
        }
        return;
    }
    Refuse(offset, "power request " + Hex(value) + " is neither 0x3FF nor 0x3F0");
}

// The power domains and both banks call back into this object, and the bus gets references to
// members, so the object must stay at its address while they are in use. The interrupt lines are
// kept as pointers to what the interrupt function returns and must outlive it too.
Isp::Isp(Clock& clock, Bus& bus, const InterruptInput& interrupt)
    : clock_(clock),
      bus_(bus),
      lines_(kLastLine + 1, nullptr),
      power_([this](unsigned domain, bool on) { PowerChanged(domain, on); }) {
    for (unsigned n = 0; n < 2; n++) {
        banks_[n] = std::make_unique<IspBank>("isp-bank" + std::to_string(n),
                                              [this](uint32_t s) { return SectionPowered(s); });
    }
    // Just bank 0 gets the configuration hooks; that is why interrupt, timer and go handling below
    // works on banks_[0] whatever bank a job uses.
    banks_[0]->SetConfigHooks({[this](uint32_t o, uint32_t& v) { return ConfigRead(o, v); },
                               [this](uint32_t o, uint32_t v) { return ConfigWrite(o, v); }});
    pio_[0] = std::make_unique<PioEngine>("isp-pio0", clock, bus, interrupt(kPioLine0));
    pio_[1] = std::make_unique<PioEngine>("isp-pio1", clock, bus, interrupt(kPioLine1));
    // lines_ is indexed by the interrupt line number itself. Entries below kFirstLine stay null,
    // so loops over it must begin at kFirstLine.
    for (unsigned line = kFirstLine; line <= kLastLine; line++) {
        lines_[line] = &interrupt(line);
    }
    bus.Map(kBank0, IspBank::kSize, *banks_[0]);
    bus.Map(kBank1, IspBank::kSize, *banks_[1]);
    bus.Map(kPio0, PioEngine::kSize, *pio_[0]);
    bus.Map(kPio1, PioEngine::kSize, *pio_[1]);
    bus.Map(kPowerBase, IspPowerDomains::kSize, power_);
    for (unsigned n = 0; n < kDepthEngineBlocks; n++) {
        depth_[n] = std::make_unique<RegisterFile>("depth-engine" + std::to_string(n));
        bus.Map(kDepthEngine + n * kDepthEngineStride, 4, *depth_[n]);
    }
    microcontrollers_.Map(bus);
}

Isp::~Isp() = default;

void Isp::MapSideRegisters(Bus& bus) {
    side_ = std::make_unique<RegisterFile>("isp-side");
    bus.Map(0x2'2BAE'4200, 0x1E00, *side_);
}

// A section outside the switchable domain's list counts as powered at all times; a listed one
// follows the domain's state.
bool Isp::SectionPowered(uint32_t section) const {
    return power_.on(kSwitchableDomain) ||
           std::find(std::begin(kIspPowerDomain1), std::end(kIspPowerDomain1), section) ==
               std::end(kIspPowerDomain1);
}

// Reacts to the switchable domain going off; other domains and power-up need no work. Cutting
// power under a running source's sections is a failure, and otherwise the domain's sections are
// wiped in both banks, so software must program them again after power returns.
void Isp::PowerChanged(unsigned domain, bool on) {
    if (domain != kSwitchableDomain || on) {
        return;
    }
    for (unsigned s = 0; s < kSources; s++) {
        if (!running_[s]) {
            continue;
        }
        for (const Job& job : jobs_) {
            if (job.source != s) {
                continue;
            }
            for (uint32_t section : job.sections) {
                if (std::find(std::begin(kIspPowerDomain1), std::end(kIspPowerDomain1), section) !=
                    std::end(kIspPowerDomain1)) {
                    Fail("isp: power of section " + std::to_string(section) +
                         " cut while data source " + std::to_string(s) + " runs");
                }
            }
        }
    }
    for (uint8_t section : kIspPowerDomain1) {
        banks_[0]->Wipe(section);
        banks_[1]->Wipe(section);
    }
}

// Computes the timer's count on demand from the simulation clock, so no periodic event is needed.
// With the timer at 12 MHz, 1,000,000 ns of elapsed time add 12,000 counts to countBase_.
uint64_t Isp::TimeCode() const {
    const uint32_t config = banks_[0]->Get(kTimerConfig);
    // A stopped timer holds the count it had when its configuration was last written.
    if (!(config >> 31)) {
        return countBase_;
    }
    const uint64_t hertz = 24'000'000u >> (config & 0xF);
    // With a shared time base the count follows the clock's absolute time, so neither countBase_
    // nor timeBase_ enters into a running count.
    if (sharedTimeBase_)
        return static_cast<uint64_t>(static_cast<unsigned __int128>(clock_.now()) * hertz /
                                     1'000'000'000u);
    const Time elapsed = clock_.now() - timeBase_;
    // The product needs 128 bits: at 24 MHz a 64-bit one would overflow after about 768 seconds of
    // nanoseconds.
    return countBase_ +
           static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) * hertz / 1'000'000'000u);
}

// Returns true when it has supplied the value itself. On false, value is left untouched and the
// register is an ordinary stored one.
bool Isp::ConfigRead(uint32_t offset, uint32_t& value) {
    if (offset == kChipIdRegister) {
        value = kChipIdWord;
        return true;
    }
    if (offset == kTimeCodeLow) {
        const uint64_t count = TimeCode();
        // Keeps the upper half of this very count for the next read of the high word; without it a
        // carry between the two reads would give a time that is off by 2^32 counts.
        timeHighLatch_ = static_cast<uint32_t>(count >> 32);
        value = static_cast<uint32_t>(count);
        return true;
    }
    if (offset == kTimeCodeHigh) {
        value = timeHighLatch_;
        return true;
    }
    // Recording notes the stored status word and does not alter the read's outcome or clear any
    // bits.
    if (recordStatusReads_ && IsStatus(offset))
        statusReads_.push_back({offset, banks_[0]->Get(offset)});
    return false;
}

// Returns true for a write it has handled in full, false for a register without special behaviour.
// Sensor interface offsets are sorted out first, so the tests after them see offsets below
// kConfigBlockEnd.
bool Isp::ConfigWrite(uint32_t offset, uint32_t value) {
    IspBank& bank = *banks_[0];
    if (offset >= kConfigBlockEnd) {
        // Of the sensor interfaces' block only the re-arm words behave.
        if (offset < kInterfaceRearm ||
            offset >= kInterfaceRearm + kInterfaceStride * kInterfaces ||
            (offset - kInterfaceRearm) % kInterfaceStride != 0)
            return false;
        // A write with bit 0 clear is accepted without recording a re-arm. A value of 3 records a
        // full re-arm, 1 a plain one.
        if (value & 1)
            interfaceRearms_.push_back(
                {(offset - kInterfaceRearm) / kInterfaceStride, (value & 2) != 0});
        return true;
    }
    if (IsStatus(offset)) {
        // Writing a 1 clears that bit and a 0 keeps it, so software can acknowledge the events it
        // has seen without losing others that arrived meanwhile.
        bank.Set(offset, bank.Get(offset) & ~value);
        UpdateLines();
        return true;
    }
    if (IsEnable(offset)) {
        bank.Set(offset, value);
        // Enabling a bit whose status is already set raises the line at once, since the level is
        // worked out from both words.
        UpdateLines();
        return true;
    }
    if (std::find(std::begin(kAxiErrorWords), std::end(kAxiErrorWords), offset) !=
        std::end(kAxiErrorWords)) {
        bank.Set(offset, bank.Get(offset) & ~value);
        return true;
    }
    if (offset == kTimerConfig) {
        // The count so far has to be taken under the old configuration, before the new value is
        // stored. That way a change of rate or a stop continues from the current count and does
        // not rescale the time already elapsed.
        countBase_ = TimeCode();
        timeBase_ = clock_.now();
        bank.Set(offset, value);
        return true;
    }
    if (offset == kTimeCodeLow || offset == kTimeCodeHigh) {
        bank.Set(offset, value);  // the count is the hardware's; a write changes nothing
        return true;
    }
    if (offset >= kGo && offset < kGo + 4 * kSources) {
        const unsigned source = (offset - kGo) / 4;
        // The start bit is stored as 0, so the register keeps the routing but reads back without a
        // pending start. Go receives the full value as written.
        bank.Set(offset, value & ~1u);
        // The frontEndGo hook gets the start first. If it returns true it has taken the start
        // over, and no job is created here.
        if ((value & 1) && frontEndGo && frontEndGo(source, value)) {
            return true;
        }
        if (value & 1) {
            Go(source, value);
        }
        return true;
    }
    return false;
}

// Errors are ORed in, so earlier ones stay until software clears them. The detail words are set
// before the status, so whoever reacts to the interrupt finds them filled in.
void Isp::AxiError(uint32_t frontEnd, uint32_t frontEnd2, uint32_t backEnd, uint32_t status) {
    const uint32_t words[] = {frontEnd, frontEnd2, backEnd};
    for (size_t i = 0; i < std::size(kAxiErrorWords); i++)
        banks_[0]->Set(kAxiErrorWords[i], banks_[0]->Get(kAxiErrorWords[i]) | words[i]);
    RaiseStatus(kAxiErrorStatus, status);
}

// An index beyond the known error words reads as 0.
uint32_t Isp::AxiErrorWord(unsigned word) const {
    return word < std::size(kAxiErrorWords) ? banks_[0]->Get(kAxiErrorWords[word]) : 0;
}

// Sets status bits from the hardware's side. It stores through the bank directly because the same
// write through ConfigWrite would clear the bits.
void Isp::RaiseStatus(uint32_t statusOffset, uint32_t bits) {
    banks_[0]->Set(statusOffset, banks_[0]->Get(statusOffset) | bits);
    UpdateLines();
}

// Counts a resize for each vision statistics block whose resizer output DMA is enabled in the
// given bank, then raises one shared status if there was at least one. An out-of-range bank throws
// from at().
void Isp::VisionFrameEnd(unsigned bank) {
    bool resized = false;
    for (size_t b = 0; b < std::size(kVisionStatisticsBlock); b++) {
        if (banks_.at(bank)->Get(kVisionStatisticsBlock[b] + kVisionResizerOutputDma) & 1) {
            visionResizes_[b]++;
            resized = true;
        }
    }
    if (resized) {
        RaiseStatus(kVisionResizeStatus, kVisionResizeDone);
    }
}

// Ends a frame for each unit whose DMA is enabled or whose extraction runs, meaning a non-zero
// input size with control bit 0 clear. DMA completion is raised per unit inside the loop, while
// the frame bits are gathered and raised together at the end, after the planes are written.
void Isp::AfeFrameEnd(unsigned bank, unsigned interface) {
    IspBank& b = *banks_.at(bank);
    uint32_t frames = 0;
    for (size_t u = 0; u < std::size(kAfeUnit); u++) {
        const bool dmaOn = (b.Get(kAfeDma[u]) & 1) != 0;
        const bool runs = b.Get(kAfeUnit[u] + kAfeInputSize) != 0 &&
                          (b.Get(kAfeUnit[u] + kAfeExtractionControl) & 1) == 0;
        if (!dmaOn && !runs) {
            continue;
        }
        if (dmaOn) {
            const uint64_t address = b.Get(kAfeDma[u] + 0x10) & ~0x3Fu;
            // The length register counts 4-byte words in its low 26 bits: 0x100 stands for 1024
            // bytes. A length of 0 writes no memory, yet the plane is still counted and its
            // completion raised.
            const uint64_t bytes = uint64_t{b.Get(kAfeDma[u] + 0x14) & 0x3FFFFFFu} * 4;
            if (bytes != 0) {
                std::span<uint8_t> plane = bus_.Bytes(address, bytes);
                // The hook may have no view for this interface; the plane is then zeroed so that
                // data of an earlier frame does not remain in it.
                const std::optional<PhaseView> view =
                    phaseView ? phaseView(interface) : std::optional<PhaseView>{};
                if (view)
                    WritePhaseRecords(plane, *view);
                else
                    std::fill(plane.begin(), plane.end(), uint8_t{0});
            }
            afePlanes_[u]++;
            RaiseStatus(kAfeDmaStatus[u], kAfeDmaDone);
        }
        afeFrames_[u]++;
        frames |= kAfeFrameDone[u];
    }
    if (frames != 0) {
        RaiseStatus(kAfeFrameStatus, frames);
    }
}

// The lines are recomputed at once, so turning this off raises the line for done bits that were
// set in the meantime and are still pending and enabled.
void Isp::LoseDoneInterrupts(bool on) {
    loseDone_ = on;
    UpdateLines();
}

void Isp::UpdateLines() {
    bool level[kLastLine + 1] = {};
    for (const sSource& s : kInterruptSources) {
        const bool done = s.status == kSourceDoneFront || s.status == kSourceDoneBack;
        // Lost done interrupts are dropped at the line alone; the status registers still show the
        // done bits to code that polls them.
        if (loseDone_ && done) {
            continue;
        }
        if (banks_[0]->Get(s.status) & banks_[0]->Get(s.enable) & s.mask) {
            level[s.line] = true;
        }
    }
    for (unsigned line = kFirstLine; line <= kLastLine; line++) {
        lines_[line]->Set(level[line]);
    }
}

// Turns a go word into a job. Value 0x203 starts the source (bit 0), picks bank 1 (bit 1) and,
// through bit 9, routes to destination 535 + 5 = 540. Starting a source that still runs is a
// failure.
void Isp::Go(unsigned source, uint32_t value) {
    if (running_[source]) {
        Fail("isp: data source " + std::to_string(source) + " started while it runs");
    }
    Job job;
    // Jobs are numbered from 0 by their position in jobs_; FillResults builds its stamp from this
    // number.
    job.number = jobs_.size();
    job.source = source;
    job.bank = (value >> 1) & 1;
    job.routing = value;
    job.secondary = banks_[0]->Get(kSecondaryDestinations + 4 * source) & 0xFFFF;
    job.started = clock_.now();
    // Source and destination blocks can name the same section, so each is entered once, in the
    // order first met. The filler value kIspNoSectionOfBlock is skipped.
    auto add = [&job](uint8_t section) {
        if (section != kIspNoSectionOfBlock &&
            std::find(job.sections.begin(), job.sections.end(), section) == job.sections.end()) {
            job.sections.push_back(section);
        }
    };
    for (uint8_t section : kIspSourceSections[source]) {
        add(section);
    }
    // Bits 4-28 of the go word select destinations 535-559. Those below 540 add no sections and
    // are passed over here.
    for (unsigned n = 0; n < 25; n++) {
        const unsigned destination = 535 + n;
        if ((value >> (4 + n)) & 1 && destination >= 540) {
            for (uint8_t section :
                 kIspDestinationSections[destination - kIspFirstDestinationBlock]) {
                add(section);
            }
        }
    }
    // The 16 bits of the secondary word continue the numbering with destinations 560-575.
    for (unsigned j = 0; j < 16; j++) {
        if ((job.secondary >> j) & 1) {
            for (uint8_t section : kIspDestinationSections[560 + j - kIspFirstDestinationBlock]) {
                add(section);
            }
        }
    }
    // All sections are known by now, so this catches a job whose destination lies in the
    // powered-off domain even when the source itself does not.
    for (uint32_t section : job.sections) {
        if (!SectionPowered(section)) {
            Fail("isp: data source " + std::to_string(source) + " started on section " +
                 std::to_string(section) + ", which is powered off");
        }
    }
    jobs_.push_back(job);
    if (onStart) {
        onStart(job);
    }
    running_[source] = true;
    // While stalled, no completion is scheduled, so the source stays running and a second start of
    // it fails. The callback carries its own copy of the job, because jobs_ may move its elements
    // as it grows.
    if (!stall_) {
        clock_.After(jobTime, [this, job] { Complete(job); });
    }
}

// The order matters: memory and result registers are filled before the observers run, and the done
// status comes last, so software woken by the interrupt finds finished data. A held job returns
// early and its source keeps counting as running.
void Isp::Complete(Job job) {
    if (hold_) {
        held_.push_back(std::move(job));
        return;
    }
    const ColourStatistics statistics =
        ComputeColourStatistics(*banks_[job.bank], job.sections, PictureOf(job));
    MoveData(job, statistics);
    FillResults(job, statistics);
    if (onStatistics) {
        onStatistics(job);
    }
    if (onComplete) {
        onComplete(job);
    }
    // Cleared before Done raises the interrupt, so the source can be started again as soon as its
    // completion is visible.
    running_[job.source] = false;
    completed_++;
    Done(job.source);
}

void Isp::ReleaseHeld() {
    // The flag must drop first, or Complete would put each job straight back into held_. Moving
    // the list out also keeps the loop independent of changes to held_ that observers may cause.
    hold_ = false;
    std::vector<Job> held = std::move(held_);
    held_.clear();
    for (Job& job : held) {
        Complete(std::move(job));
    }
}

// The back register restarts its bit numbering: source 21 is bit 21 of the front register, source
// 22 bit 0 of the back one.
void Isp::Done(unsigned source) {
    if (source < kFrontSources) {
        RaiseStatus(kSourceDoneFront, 1u << source);
    } else {
        RaiseStatus(kSourceDoneBack, 1u << (source - kFrontSources));
    }
}

// Keeps the tagged ranges free of overlap, which TaggedPicture relies on. An overlapped tag is
// dropped whole: with a tag on [0x1000, 0x3000), a new frame at [0x2000, 0x2800) removes it, and
// 0x1000 no longer finds a picture.
void Isp::TagRawFrame(uint64_t address, uint64_t bytes, IspPicture frame) {
    if (bytes == 0) {
        return;
    }
    // Tags that the new frame's bytes overwrite go.
    auto at = rawTags_.lower_bound(address);
    // Since tags do not overlap one another, the one just before the new address is the sole
    // earlier tag that can reach into it.
    if (at != rawTags_.begin() && std::prev(at)->first + std::prev(at)->second.bytes > address) {
        --at;
    }
    while (at != rawTags_.end() && at->first < address + bytes) {
        at = rawTags_.erase(at);
    }
    rawTags_.emplace(address, RawTag{bytes, std::move(frame)});
}

// Steps back from the first tag beyond the address to the one starting at or before it, then
// checks that the address lies inside its length. The pointer is valid until that tag is erased.
const IspPicture* Isp::TaggedPicture(uint64_t address) const {
    auto at = rawTags_.upper_bound(address);
    if (at == rawTags_.begin()) {
        return nullptr;
    }
    --at;
    return address < at->first + at->second.bytes ? &at->second.picture : nullptr;
}

// Finds what a job looks at by following its input: the first enabled reading DMA, in segment
// order, within the job's sections whose address falls in a non-empty tagged frame. Without such a
// DMA the default picture is used. The reference may point into rawTags_, so it must not outlive a
// change to the tags.
const IspPicture& Isp::PictureOf(const Job& job) const {
    const IspBank& bank = *banks_[job.bank];
    for (uint32_t s = kIspFirstDmaSegment; s < kIspSegmentCount; s++) {
        const sIspSegmentInfo& block = kIspSegments[s];
        const int id = DmaIdOfSegment()[s];
        if (id < 0 || !block.readsMemory || !(bank.Get(block.start) & 1) ||
            std::find(job.sections.begin(), job.sections.end(), block.section) ==
                job.sections.end() ||
            IspDmaKindOfBlock(block.readsMemory, block.length) == eIspDmaKind::Companion) {
            continue;
        }
        uint64_t address = bank.Get(block.start + 4 * 4);
        if (IspDmaHasCompression(static_cast<uint32_t>(id))) {
            const uint32_t c = block.start + block.length;
            if (bank.Get(c + 4 * 3) & 1) {
                address = bank.Get(c);  // the compressed body
            }
        }
        if (const IspPicture* tagged = TaggedPicture(address); tagged && *tagged) {
            return *tagged;
        }
    }
    return picture;
}

// Works in three stages: the renderers draw the outputs they can, the loop over the DMA blocks
// checks ranges and sorts them into reads and writes, and the outputs left over get a copy of the
// first read range. Disabled blocks and those outside the job's sections take no part.
void Isp::MoveData(const Job& job, const ColourStatistics& statistics) {
    const IspBank& bank = *banks_[job.bank];
    std::vector<sRange> reads;
    std::vector<sRange> writes;
    // A job that reads the colour block's tile scales that tile, not the picture, onto the main
    // output; a job that writes the tile renders it from the picture of the frame it reads.
    const IspPicture& frame = PictureOf(job);
    const bool rendered = RenderFromTile(bus_, bank, job.sections) ||
                          (frame && RenderMainOutput(bus_, bank, job.sections, frame));
    const bool renderedTile = RenderColourTile(bus_, bank, job.sections, frame);
    const bool renderedSecond = frame && RenderSecondOutput(bus_, bank, job.sections, frame);
    // An empty range reaches no memory and passes; any other must lie in RAM.
    auto check = [&](int id, sRange range) {
        if (range.end <= range.start) {
            return;
        }
        if (bus_.Find(range.start, range.end - range.start) == nullptr) {
            Fail("isp: DMA " + std::to_string(id) + " of data source " +
                 std::to_string(job.source) + " reaches [" + Hex(range.start) + ", " +
                 Hex(range.end) + "), outside RAM");
        }
    };
    for (uint32_t s = kIspFirstDmaSegment; s < kIspSegmentCount; s++) {
        const sIspSegmentInfo& block = kIspSegments[s];
        const int id = DmaIdOfSegment()[s];
        if (id < 0 || std::find(job.sections.begin(), job.sections.end(), block.section) ==
                          job.sections.end()) {
            continue;
        }
        const eIspDmaKind kind = IspDmaKindOfBlock(block.readsMemory, block.length);
        if (kind == eIspDmaKind::Companion) {
            continue;
        }
        auto word = [&](uint32_t n) { return bank.Get(block.start + 4 * n); };
        if (!(word(0) & 1)) {
            continue;
        }
        const bool reading = block.readsMemory != 0;
        const bool linear = kind == eIspDmaKind::ReadLinear || kind == eIspDmaKind::WriteLinear;
        // The frame and wide write layouts hold their address one word later than the others.
        const uint32_t addressWord =
            kind == eIspDmaKind::WriteFrame || kind == eIspDmaKind::WriteWide ? 5 : 4;
        const uint64_t address = word(addressWord);
        sRange main{address, address};
        if (linear) {
            main.end = address + LinearDmaLength(bank, static_cast<uint32_t>(id));
        } else {
            uint32_t stride = 0, height = 0, offsetY = 0, cropY1 = 0;
            bool window = false;
            switch (kind) {
            case eIspDmaKind::ReadFrame:
                stride = word(5), offsetY = (word(6) >> 16) & 0x1FFF,
                height = (word(7) >> 16) & 0x3FFF;
                break;
            case eIspDmaKind::ReadWide:
                stride = word(5), offsetY = word(7) & 0xFFFFF, height = word(9);
                break;
            case eIspDmaKind::WriteFrame:
                stride = word(6), offsetY = (word(7) >> 16) & 0x1FFF,
                height = (word(8) >> 16) & 0x3FFF;
                window = word(11) != 0 || word(12) != 0;
                cropY1 = (word(12) >> 16) & 0x3FFF;
                break;
            default:  // WriteWide
                stride = word(6), offsetY = word(8) & 0xFFFFF, height = word(10);
                window = word(13) || word(14) || word(15) || word(16);
                cropY1 = word(16);
                break;
            }
            // The range runs from the base address to the end of the last line, including the
            // lines skipped by the offset. With a pitch of 2048, no offset, height 1080 and an
            // active window with cropY1 540, it is 540 lines or 1,105,920 bytes.
            const uint32_t lines = window && cropY1 < height ? cropY1 : height;
            main.end = address + uint64_t{stride & 0xFFC0} * (offsetY + lines);
            if (IspDmaHasCompression(static_cast<uint32_t>(id))) {
                // The compression registers follow directly after the block. Their layout depends
                // on direction: reads hold the body in words 0-1, the header's end in word 2 and
                // the enable in word 3; writes hold the enable in word 0, the body in words 2-3
                // and the header's end in word 4.
                const uint32_t c = block.start + block.length;
                auto cw = [&](uint32_t n) { return bank.Get(c + 4 * n); };
                const bool on = reading ? (cw(3) & 1) : (cw(0) & 1);
                if (on) {
                    const sRange header{address, reading ? cw(2) : cw(4)};
                    const sRange body = reading ? sRange{cw(0), cw(1)} : sRange{cw(2), cw(3)};
                    check(id, header);
                    check(id, body);
                    // Both parts are checked against RAM, but the body alone stands for the DMA in
                    // the copying below.
                    main = body;
                }
            }
        }
        check(id, main);
        const bool mainOutput = static_cast<uint32_t>(id) == kMainLumaDma ||
                                static_cast<uint32_t>(id) == kMainChromaDma;
        const bool secondOutput = static_cast<uint32_t>(id) == kSecondLumaDma ||
                                  static_cast<uint32_t>(id) == kSecondChromaDma;
        const bool tileOutput = static_cast<uint32_t>(id) == kTileLumaDma ||
                                static_cast<uint32_t>(id) == kTileChromaDma;
        // The pyramid's luma and chroma levels show the picture of the frame the job reads, each
        // at its own size, unless their frame compander packs them.
        const auto among = [&](const auto& ids) {
            return std::count(std::begin(ids), std::end(ids), static_cast<uint32_t>(id)) != 0;
        };
        const bool pyramidLevel =
            !reading && (among(kPyramidLumaDmas) || among(kPyramidChromaDmas));
        // Word 0 of the companion is the enable bit for writes but an address for reads; the
        // result is used for pyramid outputs, which are writes.
        const bool packed = IspDmaHasCompression(static_cast<uint32_t>(id)) &&
                            (bank.Get(block.start + block.length) & 1);
        // A computer-vision pipe's job scales its planes into its output. Its first two DMAs
        // are the planes it reads (their blocks are laid out as writes): they are neither
        // copied into nor cleared.
        if ((job.source == 14 || job.source == 15)) {
            const uint32_t* dmas = kCvPipeDmas[job.source - 14];
            if (static_cast<uint32_t>(id) == dmas[0] || static_cast<uint32_t>(id) == dmas[1]) {
                continue;
            }
            // The pipe runs once, when its output DMA comes up. If RunCvPipe returns false, the
            // output falls through to the ordinary copy.
            if (!reading && main.end > main.start && static_cast<uint32_t>(id) == dmas[2] &&
                RunCvPipe(bus_, bank, job.source - 14)) {
                continue;
            }
        }
        if (pyramidLevel && !packed && main.end > main.start &&
            RenderPyramidLevel(bus_, bank, job.sections, frame, static_cast<uint32_t>(id))) {
            continue;
        }
        // A DMA that moves no bytes neither feeds nor takes a copy.
        if (main.end <= main.start) {
            continue;
        }
        // The colour block's statistics go out through their own DMAs, as far as each reaches;
        // the rest of its length is cleared.
        const std::vector<uint8_t>* gathered =
            !statistics.computed                              ? nullptr
            : static_cast<uint32_t>(id) == kThumbnailDma      ? &statistics.thumbnails
            : static_cast<uint32_t>(id) == kLocalHistogramDma ? &statistics.localHistograms
                                                              : nullptr;
        if (!reading && gathered) {
            uint8_t* to = bus_.Find(main.start, main.end - main.start);
            const uint64_t length = main.end - main.start;
            // Clearing first leaves no old bytes where the statistics are shorter than the DMA's
            // range.
            std::memset(to, 0, length);
            if (linear) {
                std::memcpy(to, gathered->data(), std::min<uint64_t>(length, gathered->size()));
            } else {
                // A frame: the thumbnail's rows of cells, one a line from the window's first
                // line, each cut to the pitch.
                const uint64_t pitch = word(6) & 0xFFC0, first = (word(7) >> 16) & 0x1FFF;
                const uint64_t row = statistics.thumbnailRowBytes;
                // Stops at the first row that the gathered data or the DMA's range cannot hold in
                // full. With a pitch of 0x400 and a first line of 2, row 0 lands at offset 0x800.
                // A row size of 0 copies nothing.
                for (uint64_t r = 0; row > 0 && (r + 1) * row <= gathered->size() &&
                                     (first + r + 1) * pitch <= length;
                     r++) {
                    std::memcpy(to + (first + r) * pitch, gathered->data() + r * row,
                                std::min(row, pitch));
                }
            }
            continue;
        }
        if (reading) {
            reads.push_back(main);
        } else if (!(rendered && mainOutput) && !(renderedSecond && secondOutput) &&
                   !(renderedTile && tileOutput)) {
            writes.push_back(main);
        }
    }
    // Writes wait until the whole block loop is over, because a reading DMA can come after a
    // writing one in segment order.
    for (const sRange& w : writes) {
        uint8_t* to = bus_.Find(w.start, w.end - w.start);
        if (to == nullptr) {
            continue;
        }
        const uint64_t length = w.end - w.start;
        // A job without a reading DMA has nothing to pass on, so its outputs become zeros.
        if (reads.empty()) {
            std::memset(to, 0, length);
            continue;
        }
        const uint8_t* from = bus_.Find(reads[0].start, reads[0].end - reads[0].start);
        const uint64_t available = reads[0].end - reads[0].start;
        // Repeats the first input until the output is full: 0x1000 bytes read into 0x2800 gives
        // chunks of 0x1000, 0x1000 and 0x800. memmove is needed because input and output may
        // overlap.
        for (uint64_t done = 0; done < length;) {
            const uint64_t chunk = std::min(length - done, available);
            std::memmove(to + done, from, chunk);
            done += chunk;
        }
    }
}

// Gives the address as programmed, without looking at compression. A disabled DMA and an unknown
// id both yield 0.
uint64_t Isp::DmaAddress(unsigned bank, uint32_t id) const {
    const IspBank& registers = *banks_.at(bank);
    for (uint32_t s = kIspFirstDmaSegment; s < kIspSegmentCount; s++) {
        if (DmaIdOfSegment()[s] != static_cast<int>(id)) {
            continue;
        }
        const sIspSegmentInfo& block = kIspSegments[s];
        if (!(registers.Get(block.start) & 1)) {
            return 0;
        }
        const eIspDmaKind kind = IspDmaKindOfBlock(block.readsMemory, block.length);
        const uint32_t addressWord =
            kind == eIspDmaKind::WriteFrame || kind == eIspDmaKind::WriteWide ? 5 : 4;
        return registers.Get(block.start + 4 * addressWord);
    }
    return 0;
}

// Answers for enabled linear DMAs and gives nullopt for other layouts, disabled blocks and ids out
// of range. The id is tested first because it indexes kIspDmaSegment.
std::optional<Isp::LinearRange> Isp::LinearDma(unsigned bank, uint32_t id) const {
    if (id >= kIspDmaIdCount) {
        return std::nullopt;
    }
    const IspBank& registers = *banks_.at(bank);
    const sIspSegmentInfo& block = kIspSegments[kIspDmaSegment[id]];
    const eIspDmaKind kind = IspDmaKindOfBlock(block.readsMemory, block.length);
    if ((kind != eIspDmaKind::ReadLinear && kind != eIspDmaKind::WriteLinear) ||
        !(registers.Get(block.start) & 1)) {
        return std::nullopt;
    }
    // The 26-bit count is widened before the shift so that no upper bits are lost. With a shift of
    // 2, a count of 0x40 means 0x100 bytes.
    uint64_t length = uint64_t{registers.Get(block.start + 4 * 5) & 0x3FFFFFF}
                      << kIspDmaLengthShift[id];
    for (const sIspComponentDmaInfo& c : kIspComponentDmas) {
        // When a context is selected in the low three bits, the length comes from the word after
        // the select register and is taken as it stands, without mask or shift.
        if (c.dmaId == id && (registers.Get(c.contextSelect) & 7) != 0) {
            length = registers.Get(c.contextSelect + 4);
        }
    }
    return LinearRange{registers.Get(block.start + 4 * 4), length};
}

void Isp::FillResults(const Job& job, const ColourStatistics& statistics) {
    IspBank& bank = *banks_[job.bank];
    // The stamp puts the job number plus one in the upper half, so the first job's results differ
    // from zeroed registers. Its entry 5 of component 1 reads 0x00011005. The field is 16 bits
    // wide and wraps to 0 at job number 65535.
    const uint32_t stamp = static_cast<uint32_t>(job.number + 1) << 16;
    for (uint32_t section : job.sections) {
        const sIspSectionInfo& info = kIspSections[section];
        for (uint32_t i = 0; i < info.tableCount; i++) {
            const uint32_t t = info.tables[i];
            if (!kIspTables[t].result) {
                continue;
            }
            // The global histogram is the picture's; the other result tables carry the job's
            // stamp.
            const bool histogram = t == kGlobalHistogramTable && statistics.globalHistogram;
            for (uint32_t k = 0; k < kIspTables[t].components; k++) {
                for (uint32_t e = 0; e < kIspTables[t].entries; e++) {
                    bank.SetTableEntry(t, k, e,
                                       histogram ? statistics.global[k][e] : stamp | (k << 12) | e);
                }
            }
        }
        for (uint32_t g = 0; g < info.resultGroupCount; g++) {
            const sIspResultGroup& group = kIspResultGroups[info.resultGroups[g]];
            for (uint32_t r = 0; r < group.rangeCount; r++) {
                // The last offset belongs to the range, hence the inclusive comparison. Each word
                // gets the stamp and its own low 16 offset bits, so a reader can tell both the job
                // and the register.
                for (uint32_t o = group.ranges[r].start; o <= group.ranges[r].last; o += 4) {
                    bank.Set(o, stamp | (o & 0xFFFF));
                }
            }
        }
        // These words get the same pattern as the groups: in the first job, offset 0x94FF0 reads
        // 0x00014FF0.
        for (const sResultWords& words : kResultWords) {
            if (words.section == section) {
                for (uint32_t o : words.offsets) {
                    bank.Set(o, stamp | (o & 0xFFFF));
                }
            }
        }
    }
}

}  // namespace sim::camera
