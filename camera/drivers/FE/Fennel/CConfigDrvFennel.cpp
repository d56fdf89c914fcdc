/*
 * Drives the configuration block that ties the camera hardware together: interrupt lines, routing
 * of data sources to destinations, the time code and a few clock and bandwidth controls. Interrupt
 * work starts from one constant table, which gives each source its line, registers and bits;
 * callbacks are kept by the base class and reached through Dispatch. Routing is collected in
 * memory per source and reaches the hardware when SourceGo starts that source, while input
 * selections are written at once. The constructor hooks up the lines before it resets the block,
 * and the destructor unhooks them before it puts the block into reset.
 */
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"

#include "camera/drivers/FE/CIspEngineSanityCheck.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// Interrupt lines and their sources, in dispatch order: status register (write 1 to clear),
// enable register and the source's bits.
struct sLineSource {
    // Repeated as the descriptor's first value. Line lookups use this copy while Mask and Unmask
    // use the descriptor's, so the two must agree in each row.
    uint32_t line;
    uint32_t source;
    CConfigDrvFennel::sSourceDescriptor descriptor;
};
constexpr sLineSource kLineTable[] = {
    {32, 0, {32, 0x18, 0x14, 0xFF}},          {32, 1, {32, 0x10, 0x0C, 0x7EFFFFFF}},
    {33, 2, {33, 0x528, 0x524, 0xFEF}},       {34, 3, {34, 0x588, 0x584, 0xFEF}},
    {35, 4, {35, 0x5E4, 0x5E0, 0xFEF}},       {36, 5, {36, 0x5FC, 0x5F8, 0xFEF}},
    {37, 6, {37, 0x614, 0x610, 0xFEF}},       {38, 7, {38, 0x60, 0x5C, 0x7FFFFFFF}},
    {39, 8, {39, 0x62C, 0x628, 0xFF}},        {39, 9, {39, 0x654, 0x650, 0x1F}},
    {40, 10, {40, 0x634, 0x630, 0xFF}},       {40, 11, {40, 0x65C, 0x658, 0x1F}},
    {41, 12, {41, 0x63C, 0x638, 0xFF}},       {41, 13, {41, 0x664, 0x660, 0x1F}},
    {42, 14, {42, 0x644, 0x640, 0xFF}},       {42, 15, {42, 0x66C, 0x668, 0x1F}},
    {43, 16, {43, 0x64C, 0x648, 0xFF}},       {43, 17, {43, 0x674, 0x670, 0x1F}},
    {44, 18, {44, 0x6DC, 0x6D8, 0x3}},        {45, 19, {45, 0x6DC, 0x6D8, 0xC}},
    {46, 20, {46, 0x6DC, 0x6D8, 0x30}},       {47, 21, {47, 0x6DC, 0x6D8, 0xC0}},
    {48, 22, {48, 0x528, 0x524, 0x10}},       {49, 23, {49, 0x588, 0x584, 0x10}},
    {50, 24, {50, 0x5E4, 0x5E0, 0x10}},       {51, 25, {51, 0x5FC, 0x5F8, 0x10}},
    {52, 26, {52, 0x614, 0x610, 0x10}},       {53, 27, {53, 0x74C, 0x748, 0xFF}},
    {53, 28, {53, 0x88, 0x84, 0x3F0000}},     {54, 29, {54, 0x548, 0x544, 0xC000}},
    {55, 30, {55, 0x5A8, 0x5A4, 0xC000}},     {56, 31, {56, 0x548, 0x544, 0xA0000000}},
    {57, 32, {57, 0x5A8, 0x5A4, 0xA0000000}}, {58, 33, {58, 0x548, 0x544, 0x50000000}},
    {59, 34, {59, 0x5A8, 0x5A4, 0x50000000}}, {60, 35, {60, 0x548, 0x544, 0xF000000}},
    {61, 36, {61, 0x5A8, 0x5A4, 0xF000000}},  {62, 37, {62, 0x540, 0x53C, 0xFF0000}},
    {63, 38, {63, 0x5A0, 0x59C, 0xFF0000}},   {64, 39, {64, 0x540, 0x53C, 0x800FFFF}},
    {65, 40, {65, 0x5A0, 0x59C, 0x800FFFF}},  {66, 41, {66, 0x540, 0x53C, 0x4000000}},
    {67, 42, {67, 0x5A0, 0x59C, 0x4000000}},  {68, 43, {68, 0x540, 0x53C, 0x1000000}},
    {69, 44, {69, 0x5A0, 0x59C, 0x1000000}},  {70, 45, {70, 0x540, 0x53C, 0x2000000}},
    {71, 46, {71, 0x5A0, 0x59C, 0x2000000}},  {72, 47, {72, 0x548, 0x544, 0x380000}},
    {73, 48, {73, 0x5A8, 0x5A4, 0x380000}},   {74, 49, {74, 0x548, 0x544, 0x420000}},
    {75, 50, {75, 0x5A8, 0x5A4, 0x420000}},   {76, 51, {76, 0x548, 0x544, 0x840000}},
    {77, 52, {77, 0x5A8, 0x5A4, 0x840000}},   {78, 53, {78, 0x550, 0x54C, 0xFF}},
    {79, 54, {79, 0x5B0, 0x5AC, 0xFF}},       {80, 55, {80, 0x548, 0x544, 0x13800}},
    {80, 56, {80, 0x6C, 0x64, 0x2800}},       {81, 57, {81, 0x5A8, 0x5A4, 0x13800}},
    {81, 58, {81, 0x6C, 0x64, 0x5000}},       {82, 60, {82, 0x6EC, 0x6E8, 0x3}},
    {82, 59, {82, 0x6C, 0x64, 0x200}},        {83, 62, {83, 0x6FC, 0x6F8, 0x3}},
    {83, 61, {83, 0x6C, 0x64, 0x400}},        {84, 63, {84, 0x78, 0x74, 0x7FFFFFFF}},
    {84, 64, {84, 0x88, 0x84, 0xFFFF}},       {85, 65, {85, 0x6C, 0x64, 0x1FF81FF}},
    {85, 66, {85, 0x70, 0x68, 0xFFFF}},       {86, 67, {86, 0x94, 0x8C, 0x3FFFFF}},
    {86, 68, {86, 0x98, 0x90, 0x3FFF}},       {87, 69, {87, 0x7DC, 0x7D8, 0xFF}},
    {88, 70, {88, 0x80, 0x7C, 0xF}},          {89, 71, {89, 0xA0, 0x9C, 0x3}},
    {90, 72, {90, 0x6CC, 0x6C8, 0x3}},        {91, 73, {91, 0x6CC, 0x6C8, 0xC}},
    {92, 74, {92, 0x6CC, 0x6C8, 0x30}},       {93, 75, {93, 0x6CC, 0x6C8, 0xC0}},
    {94, 76, {94, 0x6CC, 0x6C8, 0x300}},
};
// Stands in for a source without a row. Its zero mask makes Serve find nothing and leaves enable
// requests without bits.
constexpr CConfigDrvFennel::sSourceDescriptor kPlaceholder{0xFFFF, 0, 0, 0};

constexpr Register32 kResetFlags{0x08};
constexpr Register32 kTimer{0xF0};
constexpr Field kTimerEnable{31, 1};
constexpr Field kTimerDivider{0, 4};
constexpr Register32 kTimeCodeLow{0xF4};
constexpr Register32 kTimeCodeHigh{0xF8};
constexpr Register32 kAxiFrontEnd{0x24};
constexpr Register32 kAxiFrontEnd2{0x28};
constexpr Register32 kAxiBackEnd{0x7F4};
constexpr Register32 kBusyBackEnd{0x51C};
constexpr Register32 kBusyDestinations{0x520};
// Four arrays with one word per data source. Each takes 36 * 4 = 0x90 bytes, so they follow each
// other without a gap: 0x124, 0x1B4, 0x244, 0x2D4.
constexpr uint32_t kSecondaryDestinations = 0x124;
constexpr uint32_t kSecondaryOfBank = 0x1B4;
constexpr uint32_t kPrimaryOfBank = 0x244;
constexpr uint32_t kGo = 0x2D4;
constexpr uint32_t kInSelDestination540 = 0x4C8;
constexpr uint32_t kInSelDestination535 = 0x8BC;
constexpr uint32_t kInSel572 = 0x8F4;
constexpr uint32_t kSensorQueueChain = 0xC00C;
constexpr uint32_t kSensorLatency = 0xC018;
// An interface's re-arm word: bit 0 re-arms it, bit 1 asks for the full re-arm.
constexpr uint32_t kSensorRearm = 0xC01C;
// Distance between two sensor interfaces' registers: interface 4 has its queue chain at 0xC00C + 4
// * 0x88 = 0xC22C.
constexpr uint32_t kSensorStride = 0x88;

// Outside the configuration block.
constexpr uint64_t kSensorClockGate = 0x2'2BAE'4200;
// These are absolute addresses for the Read and Write helpers below, unlike the offsets above,
// which go through m_registers.
constexpr uint64_t kBlockReset = 0x2'2BAE'4300;
constexpr uint64_t kBlockControl = 0x2'2BAE'4308;
constexpr uint64_t kBandwidthOverride = 0x2'2BAE'5400;
constexpr uint64_t kLatencyOverride = 0x2'2BAE'5500;
constexpr uint32_t kBlockResetBits = 0x7F0FF800;

constexpr uint32_t kGoBit = 1;
constexpr uint32_t kBankBit = 2;
constexpr uint32_t kPrimaryShift = 4;
// A routing word holds go in bit 0, the bank in bit 1 and the 25 primary destinations in bits 4 to
// 28.
constexpr uint32_t kPrimaryMask = 0x1FFFFFF << kPrimaryShift;
constexpr uint32_t kDataSources = 36;

void Write(uint64_t address, uint32_t value) {
    platform::MmioWrite32(address, value);
}
uint32_t Read(uint64_t address) {
    return platform::MmioRead32(address);
}

// The primary (bits 0-24) and secondary (bits 0-15) destination bits of a destination code.
struct sDestinationBits {
    uint32_t primary;
    uint32_t secondary;
};
// Codes 535 to 559 map to primary bits 0 to 24, and 560 to 575 to secondary bits 0 to 15. Codes 4
// and 8 each name a pair: 4 gives bits 11 and 13, the same as 546 and 548 together, and 8 gives
// those of 547 and 549. Any other code gives no bits, so routing to it changes no destination.
sDestinationBits DestinationBits(uint32_t d) {
    if (d == 4) {
        return {1u << 11 | 1u << 13, 0};
    }
    if (d == 8) {
        return {1u << 12 | 1u << 14, 0};
    }
    if (d >= 535 && d <= 559) {
        return {1u << (d - 535), 0};
    }
    if (d >= 560 && d <= 575) {
        return {0, 1u << (d - 560)};
    }
    return {0, 0};
}

bool Allowed(uint32_t sel, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        if (v == sel) {
            return true;
        }
    }
    return false;
}

}  // namespace

CConfigDrv* CConfigDrvGenInit(CObject* parent) {
    return new CConfigDrvFennel("FennelConfigDrv", parent, CConfigDrvFennel::kRegisterBase);
}

CConfigDrvFennel::CConfigDrvFennel(const char* name, CObject* parent, uint64_t registerBase)
    : CConfigDrv(name, parent, registerBase) {
    // Every slot gets the placeholder first, so Descriptor has something to return for a source
    // the table does not list.
    for (const sSourceDescriptor*& d : m_descriptors) {
        d = &kPlaceholder;
    }
    for (const sLineSource& row : kLineTable) {
        // Points into the constant table, which lives as long as the program, so nothing has to be
        // freed.
        m_descriptors[row.source] = &row.descriptor;
    }
    if (CISRManager::instance) {
        for (int line = 0; line < kLines; line++) {
            m_handles[line] = CISRManager::instance->Register(kFirstLine + line,
                                                              &CConfigDrv::ISRCallbackWithSource,
                                                              static_cast<CConfigDrv*>(this));
        }
    }
    Reset();
}

CConfigDrvFennel::~CConfigDrvFennel() {
    // The handlers go first, so that no interrupt is served by a half-destroyed object or while
    // the block is in reset.
    if (CISRManager::instance) {
        for (uint32_t handle : m_handles) {
            CISRManager::instance->Unregister(handle);
        }
    }
    TimerConfig(false, 1);
    // Raises the reset bits, waits, then releases them. The second write clears the whole
    // register, including bits that were set before the first.
    Write(kBlockReset, Read(kBlockReset) | kBlockResetBits);
    kfx::os::TaskDelay(2);
    Write(kBlockReset, 0);
    kfx::os::TaskDelay(2);
}

const CConfigDrvFennel::sSourceDescriptor& CConfigDrvFennel::Descriptor(uint32_t source) const {
    KFX_ASSERT(source < kQispHardwareSources);
    return *m_descriptors[source];
}

int CConfigDrvFennel::Reset() {
    TimerConfig(true, 2);  // 24 MHz >> 2: the time code runs at 6 MHz
    m_registers.Set(kResetFlags, 1);
    const uint32_t inputSelection[] = {kInSel572, 0x1A};
    // The list is a register offset followed by its value, and the length is in bytes. 0x1A is
    // also what DataDestinationConfig selects for destination 572 with sources 5 to 9.
    RegisterSettingsLoad(inputSelection, sizeof inputSelection);
    // Replaces the low two bits with 2 and keeps the rest of the register.
    Write(kBlockControl, (Read(kBlockControl) & ~3u) | 2);
    return 0;
}

// ---- Interrupts ---------------------------------------------------------------------------------

int CConfigDrvFennel::InterruptRegister(eQispInterruptSource source, Callback callback,
                                        void* context) {
    CScopedLock lock(m_lock);
    return CConfigDrv::InterruptRegister(source, callback, context);
}

void CConfigDrvFennel::InterruptUnregister(int handle) {
    CScopedLock lock(m_lock);
    CConfigDrv::InterruptUnregister(handle);
    // A handle carries its source in bits 8 to 15: 0x4302 belongs to source 0x43, which is 67. The
    // lock is still held here, so no new callback can be registered between the emptiness test and
    // the disabling.
    const uint32_t source = (static_cast<uint32_t>(handle) >> 8) & 0xFF;
    if (SourceEmpty(source)) {
        SourceCallbacksGone(static_cast<eQispInterruptSource>(source));
    }
}

// Changes the enable register alone; the unmask count and the state of the line are left to Mask
// and Unmask.
void CConfigDrvFennel::SourceCallbacksGone(eQispInterruptSource source) {
    IRQDisable(source, Descriptor(source).mask);
}

void CConfigDrvFennel::ServiceRoutine(int line) {
    KFX_ASSERT(line >= kFirstLine && line < kFirstLine + kLines);
    // Goes through the whole table instead of stopping at the first match, because a line can have
    // two sources and both may be pending.
    for (const sLineSource& row : kLineTable) {
        if (row.line == static_cast<uint32_t>(line)) {
            Serve(row.source, row.descriptor);
        }
    }
}

// Serves one source on demand, without waiting for its line. Its callbacks run with interrupts
// masked, so they hold up other interrupts for as long as they take.
void CConfigDrvFennel::ServiceSource(eQispInterruptSource source) {
    // With interrupts masked the line's handler cannot take the same bits in between.
    kfx::os::InterruptGuard guard;
    Serve(source, Descriptor(source));
}

// Callbacks run before the status is acknowledged. The final write holds just the bits that were
// read, so a different bit that rises during the dispatch stays pending for the next pass.
void CConfigDrvFennel::Serve(uint32_t source, const sSourceDescriptor& descriptor) {
    const Register32 statusRegister{descriptor.status};
    const uint32_t status = m_registers.Read(statusRegister) & descriptor.mask;
    if (status == 0) {
        return;
    }
    Dispatch(source, status);
    m_registers.Write(statusRegister, status);
}

// Writing ones to a status register clears them, so this acknowledges all of the source's bits
// without dispatching them; it raises nothing.
void CConfigDrvFennel::IRQSet(eQispInterruptSource source) {
    const sSourceDescriptor& d = Descriptor(source);
    m_registers.Write(Register32{d.status}, d.mask);
}

void CConfigDrvFennel::IRQClearAll(eQispInterruptSource source) {
    const sSourceDescriptor& d = Descriptor(source);
    // Each round clears the bits regardless of what was read, so one that rises again between
    // rounds is caught by the next. The final state is not checked.
    for (int i = 0; i < 6; i++) {
        m_registers.Read(Register32{d.status});
        m_registers.Write(Register32{d.status}, d.mask);
    }
}

// The mask keeps a caller from touching a neighbour in the same register: asking for 0xFF on
// source 22 enables only bit 4. IRQDisable limits its bits the same way.
void CConfigDrvFennel::IRQEnable(eQispInterruptSource source, uint32_t bits) {
    const sSourceDescriptor& d = Descriptor(source);
    m_registers.Set(Register32{d.enable}, bits & d.mask);
}

void CConfigDrvFennel::IRQDisable(eQispInterruptSource source, uint32_t bits) {
    const sSourceDescriptor& d = Descriptor(source);
    m_registers.Clear(Register32{d.enable}, bits & d.mask);
}

bool CConfigDrvFennel::LineInUse(uint32_t line) const {
    for (const sLineSource& row : kLineTable) {
        if (row.line == line && m_unmask[row.source] != 0) {
            return true;
        }
    }
    return false;
}

// Calls nest: the first one enables the source's bits and then opens the line, and later ones just
// raise the count. Each needs its own Mask before the source closes again.
void CConfigDrvFennel::Unmask(eQispInterruptSource source) {
    KFX_ASSERT(source < kQispSources);
    if (m_unmask[source] == 0) {
        const sSourceDescriptor& d = Descriptor(source);
        IRQEnable(source, d.mask);
        if (CISRManager::instance) {
            CISRManager::instance->Unmask(static_cast<int>(d.line));
        }
    }
    m_unmask[source]++;
}

void CConfigDrvFennel::Mask(eQispInterruptSource source) {
    KFX_ASSERT(source < kQispSources);
    // An extra Mask without a matching Unmask is ignored, which keeps the count from wrapping
    // below zero.
    if (m_unmask[source] == 0) {
        return;
    }
    // The count has to drop before LineInUse is asked, or the source would see itself as a user
    // and its line would stay open.
    if (--m_unmask[source] != 0) {
        return;
    }
    const sSourceDescriptor& d = Descriptor(source);
    // Two sources share some lines (the two source-done sources on line 86, for one): the line
    // stays open while the other still wants it.
    if (CISRManager::instance && !LineInUse(d.line)) {
        CISRManager::instance->Mask(static_cast<int>(d.line));
    }
    IRQDisable(source, d.mask);
}

// ---- Routing and starts -------------------------------------------------------------------------

void CConfigDrvFennel::DataDestinationSet(uint32_t source, uint32_t destination, bool on) {
    KFX_ASSERT(source < kDataSources);
    const sDestinationBits bits = DestinationBits(destination);
    // Destination bit 0 belongs at bit 4 of the routing word: destination 546 is primary bit 11
    // and ends up as bit 15, 0x8000. Nothing reaches the hardware until SourceGo.
    const uint32_t primary = bits.primary << kPrimaryShift;
    m_routing[source] = on ? m_routing[source] | primary : m_routing[source] & ~primary;
    m_secondary[source] =
        on ? m_secondary[source] | bits.secondary : m_secondary[source] & ~bits.secondary;
}

// Adds a destination to the ones already collected, or drops them all when d is 0. For 546, 547,
// 560, 561 and 572 it also writes the matching input-selection register immediately, using 0 for a
// source that has no selection there. Codes 4 and 8 add their bits but write no selection; InSel
// accepts those two codes.
void CConfigDrvFennel::DataDestinationConfig(uint32_t source, uint32_t d, uint32_t bank) {
    KFX_ASSERT(source < kDataSources);
    uint32_t& routing = m_routing[source];
    if (d == 0) {
        routing &= ~(kGoBit | kPrimaryMask);
        m_secondary[source] &= ~0xFFFFu;
    } else {
        const sDestinationBits bits = DestinationBits(d);
        if (bits.primary) {
            routing = (routing & ~kGoBit) | bits.primary << kPrimaryShift;
        } else if (bits.secondary) {
            routing &= ~kGoBit;
            m_secondary[source] |= bits.secondary;
        }
    }
    if (d == 546 || d == 547) {
        uint32_t sel = 0;
        if (source <= 4) {
            const uint32_t pipe = CFEPipeAssignment::Provider()
                                      ? CFEPipeAssignment::Provider()->GetFEPIndex(source)
                                      : 0;
            // Front-end pipes start at selection 9, so pipe 2 gives 11. Without an assignment
            // provider pipe 0 is assumed, giving 9.
            sel = (pipe + 9) % 64;
        } else if (source <= 8) {
            sel = source - 1;
        } else if (source == 9) {
            sel = 59;
        } else if (source == 11) {
            sel = 4;
        }
        m_registers.Write(Register32{d == 546 ? 0x4E4u : 0x4ECu}, sel);
    } else if (d == 560 || d == 561) {
        uint32_t sel = 0;
        if (source >= 5 && source <= 8) {
            sel = source - 1;
        } else if (source == 9) {
            sel = 59;
        } else if (source == 10) {
            sel = 8;
        } else if (source == 11) {
            // Source 11 is the one case here whose selection depends on the destination: 4 for 560
            // and 5 for 561.
            sel = d == 560 ? 4 : 5;
        }
        m_registers.Write(Register32{d == 560 ? 0x4D8u : 0x4DCu}, sel);
    } else if (d == 572) {
        uint32_t sel = 0;
        if ((source >= 5 && source <= 9) || source == 11 || source == 25 || source == 27) {
            sel = 0x1A;
        } else if (source == 31) {
            sel = 0x1B;
        } else if (source == 32) {
            sel = 0x26;
        } else if (source == 33) {
            sel = 0x1C;
        }
        m_registers.Write(Register32{kInSel572}, sel);
    }
    // Keeps just the lowest bit of the bank. SourceGo replaces it with the bank it is given.
    routing = (routing & ~kBankBit) | (bank & 1) << 1;
}

// Writes the input selection of a destination directly. A selection that the destination does not
// accept is written as 0 rather than skipped, so the previous one is lost; an unknown destination
// leaves the registers alone.
void CConfigDrvFennel::InSel(uint32_t sel, uint32_t d) {
    uint32_t offset = 0;
    bool allowed = false;
    if (d >= 535 && d <= 539) {
        offset = kInSelDestination535 + 4 * (d - 535);
        allowed = (sel >= 1 && sel <= 8) || sel == 48 || sel == 59;
    } else if (d >= 540 && d <= 545) {
        // Destinations 540 to 543 run from 0x4C8 to 0x4D4. The next word, 0x4D8, holds the
        // selection of destination 560, so 544 and 545 sit elsewhere.
        offset = d <= 543 ? kInSelDestination540 + 4 * (d - 540) : d == 544 ? 0x8B4 : 0x8B8;
        allowed = (sel >= 1 && sel <= 8) || sel == 48 || sel == 59;
    } else if (d == 546 || d == 4) {
        offset = 0x4E4;
        allowed = (sel >= 4 && sel <= 12) || sel == 59;
    } else if (d == 547 || d == 8) {
        offset = 0x4EC;
        allowed = (sel >= 4 && sel <= 12) || sel == 59;
    } else if (d == 548) {
        offset = 0x4E8;
        // Destinations 548 and 549 differ only in two values each: 39 and 41 here, 40 and 42
        // there.
        allowed =
            (sel >= 4 && sel <= 8) || (sel >= 13 && sel <= 15) || Allowed(sel, {39, 41, 50, 59});
    } else if (d == 549) {
        offset = 0x4F0;
        allowed =
            (sel >= 4 && sel <= 8) || (sel >= 13 && sel <= 15) || Allowed(sel, {40, 42, 50, 59});
    } else {
        return;
    }
    m_registers.Write(Register32{offset}, allowed ? sel : 0);
}

// Writes the collected routing of a source and starts it. Returns the go bit as read back, or -1
// when the DMA check refuses. Secondary destinations are used up by each attempt, even a refused
// one, and must be set again before the next; primary ones stay in m_routing.
int CConfigDrvFennel::SourceGo(uint32_t source, uint32_t bank, uint32_t bank2) {
    KFX_ASSERT(source < kDataSources);
    // A bank2 of 255 means "same as bank". When the result is 0, both per-bank destination
    // registers are written as zero.
    const uint32_t e = bank2 == 255 ? bank : bank2;
    // Routing 0x8000 started on bank 1 becomes 0x8003: destination 546, bank bit and go bit.
    const uint32_t go = (m_routing[source] & ~3u) | (bank & 1) << 1 | kGoBit;
    m_registers.Write(Register32{kSecondaryOfBank + 4 * source}, e ? m_secondary[source] : 0);
    m_registers.Write(Register32{kPrimaryOfBank + 4 * source}, e ? (go >> 4) & 0x1FFFFFF : 0);
    m_registers.Write(Register32{kSecondaryDestinations + 4 * source}, m_secondary[source]);
    // A refusal comes after the destination registers were written but before the go word, so the
    // source does not start. Without a checker instance the start goes ahead unchecked.
    if (CIspEngineSanityCheck::instance && CIspEngineSanityCheck::instance->DMASanityCheck(
                                               source, bank, e, go, m_registers.base()) < 0) {
        // A DMA that points outside wired memory must not run: the source is not started.
        KFX_ERROR("data source %u not started: a DMA lies outside wired memory\n", source);
        m_secondary[source] = 0;
        return -1;
    }
    // Must stay the last write: it starts the source, which needs its destinations in place by
    // then.
    m_registers.Write(Register32{kGo + 4 * source}, go);
    const uint32_t back = m_registers.Read(Register32{kGo + 4 * source});
    m_secondary[source] = 0;
    return static_cast<int>(back & 1);
}

// ---- Time code and clocks -----------------------------------------------------------------------

void CConfigDrvFennel::TimerConfig(bool enable, uint8_t divider) {
    // Enable and divider are changed in one word and written once, so the timer never runs with
    // one new and one old setting.
    uint32_t word = m_registers.Read(kTimer);
    word = static_cast<uint32_t>(kTimerEnable.Replace(word, enable ? 1 : 0));
    word = static_cast<uint32_t>(kTimerDivider.Replace(word, divider));
    m_registers.Write(kTimer, word);
}

void CConfigDrvFennel::TimeCodeGet(uint32_t* low, uint32_t* high) const {
    *low = m_registers.Read(kTimeCodeLow);
    *high = m_registers.Read(kTimeCodeHigh);
    const uint32_t divider = m_registers.Read(kTimer, kTimerDivider);
    // Anything but the divider chosen in Reset means the time code does not run at 6 MHz. This is
    // just logged; the caller still gets both words.
    if (divider != 2) {
        KFX_ERROR("Isp TimerConfig invalid! %x\n", divider);
    }
}

uint32_t CConfigDrvFennel::IspTimestampFrequency() {
    // The divider is a shift: 2 gives 6,000,000 Hz. Its field has four bits, so even the largest,
    // 15, leaves 732 Hz and the result cannot be zero.
    return 24'000'000u >> m_registers.Read(kTimer, kTimerDivider);
}

void CConfigDrvFennel::IspClockOff() {
    // The divider keeps its value, so IspTimestampFrequency still reports the same rate with the
    // timer off.
    m_registers.Modify(kTimer, kTimerEnable, 0);
}

uint32_t CConfigDrvFennel::ClockToMicroSecondConvert(uint32_t ticks) {
    const uint32_t frequency = IspTimestampFrequency();
    const float period = static_cast<float>(1e9 / static_cast<double>(frequency));
    // At 6 MHz a tick is about 166.7 ns, so 6000 ticks give about 1000 microseconds. A float holds
    // whole numbers exactly up to 2^24, so counts above 16,777,216 ticks, about 2.8 seconds, are
    // rounded.
    const float microseconds = static_cast<float>(ticks) * period / 1000.0f;
    return platform::SaturateCast<uint32_t>(microseconds);
}

// Reading has a side effect although the method is const: the value is written back to the
// register. AXIWFEError goes through the same register, so the second of the two calls sees it
// after the first one's write. The back-end pair works alike.
uint32_t CConfigDrvFennel::AXIRFEError() const {
    const uint32_t v = m_registers.Read(kAxiFrontEnd);
    m_registers.Write(kAxiFrontEnd, v);
    return v;
}
uint32_t CConfigDrvFennel::AXIWFEError() const {
    return AXIRFEError();
}
uint32_t CConfigDrvFennel::AXIWFEError2() const {
    const uint32_t v = m_registers.Read(kAxiFrontEnd2);
    m_registers.Write(kAxiFrontEnd2, v);
    return v;
}
uint32_t CConfigDrvFennel::AXIRBEError() const {
    const uint32_t v = m_registers.Read(kAxiBackEnd);
    m_registers.Write(kAxiBackEnd, v);
    return v;
}
uint32_t CConfigDrvFennel::AXIWBEError() const {
    return AXIRBEError();
}

void CConfigDrvFennel::SensorClockEnable(size_t channel, bool enable, uint32_t) {
    KFX_WARN("%s - ch%zu sensor clock should be controlled via the GPIODrv instead of this API.",
             "SensorClockEnable", channel);
    // The gate is inverted: 0 lets the clock run and 1 stops it. Channels are 32 bytes apart, and
    // the write happens in spite of the warning.
    Write(kSensorClockGate + 32 * channel, enable ? 0 : 1);
}

// Returns true when something is still busy after all tries and false as soon as both registers
// show idle. With zero tries it reports busy without reading anything.
bool CConfigDrvFennel::CheckProcessingDestinations(uint32_t tries) {
    for (uint32_t i = 0; i < tries; i++) {
        if (((m_registers.Read(kBusyBackEnd) & 0xF800) |
             (m_registers.Read(kBusyDestinations) & 0xFFFF)) == 0) {
            return false;
        }
        kfx::os::TaskDelay(1);
    }
    return true;
}

void CConfigDrvFennel::SensorInterfaceQChainSet(size_t n, uint64_t chain) {
    KFX_ASSERT(n <= 4);
    const uint64_t at = kSensorQueueChain + kSensorStride * n;
    // The 64-bit chain address is split over two registers, low half first.
    m_registers.Write(Register32{at}, static_cast<uint32_t>(chain));
    m_registers.Write(Register32{at + 4}, static_cast<uint32_t>(chain >> 32));
}

void CConfigDrvFennel::SensorInterfaceRearm(size_t n, bool full) {
    KFX_ASSERT(n <= 4);
    m_registers.Write(Register32{kSensorRearm + kSensorStride * n}, 1u | (full ? 2u : 0u));
}

namespace {
void Override(uint64_t address, bool enableA, uint8_t a, bool enableB, uint8_t b) {
    // Keeps bits 7 to 14 and 23 to 30 and replaces the rest: a 7-bit value with its enable at bit
    // 15, and a second pair 16 bits higher. A value of 5 enabled for A and 3 disabled for B gives
    // 0x00038005 plus the kept bits. Values above 127 lose their top bit.
    uint32_t word = Read(address) & 0x7F807F80;
    word |= (enableA ? 1u << 15 : 0) | (a & 0x7Fu) | (enableB ? 1u << 31 : 0) | (b & 0x7Fu) << 16;
    Write(address, word);
}
}  // namespace

void CConfigDrvFennel::SispBWROverride(bool enableA, uint8_t a, bool enableB, uint8_t b) {
    Override(kBandwidthOverride, enableA, a, enableB, b);
}

void CConfigDrvFennel::SispLTROverride(bool enableA, uint8_t a, bool enableB, uint8_t b) {
    Override(kLatencyOverride, enableA, a, enableB, b);
}

void CConfigDrvFennel::SIFLatencyToleranceFactorSet(size_t n, size_t factor) {
    KFX_ASSERT(n <= 4);
    // Stores the reciprocal of the factor, scaled by 2^20 and cut to 16 bits: 100 gives 10485.
    // Factors of 16 or less overflow the field, so 16 itself gives 0x10000 and is stored as 0.
    // Zero is handled apart to avoid the division.
    const uint32_t value = factor == 0 ? 0 : static_cast<uint32_t>((0x100000 / factor) & 0xFFFF);
    m_registers.Write(Register32{kSensorLatency + kSensorStride * n}, value);
}
