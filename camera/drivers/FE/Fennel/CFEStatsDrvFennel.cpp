/*
 * Drives one of two statistics pipes through memory-mapped registers that exist twice, once per
 * bank. The constructor works out the addresses for both banks, creates the sub-drivers and loads
 * a register list built at compile time. RegisterBankSelect then points the pipe block, the two
 * DMA blocks and six sub-drivers at one bank, and register accesses made through them act on the
 * bank selected last. Frame set-up and buffer addresses go in through Config and StatsDMATransfer.
 * Results come out through the festats helpers, which read registers by way of Reader.
 */
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "camera/bases/driver_board.h"
#include "camera/drivers/FE/FEStatsLayout.h"
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

namespace {

// Block offsets in a window.
constexpr uint64_t kRawDma[2] = {0x900E8, 0x90130};
// The output DMA lies inside its pipe's second DMA block: 0x90BF0 is 0x90A78 + 0x178, and 0x90E6C
// is 0x90CF4 + 0x178. Word 0x1F4 of the second block, which StatsDMATransfer writes, is thus 0x7C
// past the start of the output DMA.
constexpr uint64_t kOutDma[2] = {0x90BF0, 0x90E6C};
constexpr uint64_t kFirstDma[2] = {0x90250, 0x90320};
constexpr uint64_t kSecondDma[2] = {0x90A78, 0x90CF4};
// Both entries are 0x1C into the pipe's first DMA block, so the format word at 0x28 of that block
// is 0xC into the range handed to the lens-shading driver.
constexpr uint64_t kLscDma[2] = {0x9026C, 0x9033C};
// From here on the stage offsets count from the pipe block, not from the window: the black-level
// stage of pipe 1 in window 0 is at 0x2'2B80'0000 + 0x3'0000 + 0x250.
constexpr uint64_t kPdpStage = 0x90;
constexpr uint64_t kBlcStage = 0x250;
constexpr uint64_t kAfiblcStage = 0x9A8;
constexpr uint64_t kLscStage = 0xA30;
constexpr uint64_t kIblcStage = 0xC50;

// An absolute address, so bank selection has no effect on it. Both pipes use this one word and
// differ in the bit they pulse.
constexpr uint64_t kProcReset = 0x2'2BAE'4300;
constexpr uint32_t kProcResetBit[2] = {1u << 13, 1u << 14};

// The first DMA block's word 0x28: the lens-shading table DMA's format.
constexpr Register32 kTableDmaFormat{0x28};
constexpr uint32_t kTableDmaFormatDefault = 0x30402;
constexpr Register32 kPipeStatus{0x486C};

// Pipe block.
constexpr uint32_t kFrameSize = 0x00;
constexpr uint32_t kFirstPixel = 0x04;
constexpr uint32_t kBackEndFrameSize = 0x4000;
constexpr uint32_t kBackEndFirstPixel = 0x4004;
using festats::kLumaEnd;
using festats::kLumaStart;
using festats::kTileEnd;
using festats::kTileInterval;
using festats::kTileStart;
using festats::kX;
using festats::kY;

// Second DMA block: the tile, thumbnail and local-histogram outputs.
constexpr Register32 kTileDmaEnable{0x108};
constexpr Register32 kThumbDmaEnable{0x140};
constexpr Register32 kLocalHistDmaEnable{0x15C};

// Bits 13 to 15 and 29 to 31, outside the two 13-bit coordinates. Region carries them over from
// the register's old value.
constexpr uint32_t kRegionKept = 0xE000E000;
// The two 13-bit coordinates without their lowest two bits, which rounds down to a multiple of 4:
// 103 is stored as 100.
constexpr uint32_t kBy4 = 0x1FFC1FFC;
constexpr uint32_t kLow6 = 0x3F;

// Goes through uintptr_t because a pointer cannot be cast straight to a narrower integer. The
// upper half of a 64-bit address is dropped, so the low 32 bits must be enough to identify a
// buffer passed here.
uint32_t Low32(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

using festats::Count;

// The default register list. Beyond its stated rows the values are neutral: the CSC gamma and the
// tone table are straight lines and the linearisation is the identity.
constexpr size_t kGammaEntries = 257;
constexpr size_t kToneEntries = 257;
constexpr size_t kSlinEntries = 19;
// Must equal the number of put calls in MakeDefaults. The 12 are six single writes plus the six
// from 0x4284 to 0x4298, and the total is 547 pairs. A smaller count stops the build, as the
// constant evaluation would write past the array; a larger one leaves {0, 0} pairs at the end,
// which would write 0 to the frame size at offset 0.
constexpr size_t kDefaultPairs = 12 + 1 + kGammaEntries + 1 + kToneEntries + kSlinEntries;

constexpr std::array<uint32_t, 2 * kDefaultPairs> MakeDefaults() {
    std::array<uint32_t, 2 * kDefaultPairs> list{};
    size_t n = 0;
    auto put = [&](uint32_t offset, uint32_t value) {
        list[n++] = offset;
        list[n++] = value;
    };
    put(0x427C, 3);
    put(0x4280, 0x100);
    for (uint32_t r = 0x4284; r <= 0x4298; r += 4) {
        put(r, 0);
    }
    put(0x437C, 0);
    put(0x4380, 0xC350001E);
    put(0x248, 0xFDE8);
    // The 19 writes that follow share the address 0x88, so their order decides which entry each
    // one fills, and 0x84 has to come before them. The pairs 0x40A8/0x40AC and 0x665C/0x6660 below
    // follow the same pattern.
    put(0x84, 0x10000);
    for (uint32_t i = 0; i < kSlinEntries; i++) {
        // Multiplies before dividing so that the line ends exactly on 0x10000: the entries run 0,
        // 3640, 7281 and so on up to 65536. Dividing first would give steps of 3640 and end at
        // 65520.
        put(0x88, i * 0x10000 / (kSlinEntries - 1));
    }
    put(0x40A8, 0);
    for (uint32_t i = 0; i < kGammaEntries; i++) {
        // Entry 255 is 0xFF00. Entry 256 would be 0x10000, one more than 16 bits hold, so it is
        // capped at 0xFFFF.
        put(0x40AC, i < 256 ? i << 8 : 0xFFFF);
    }
    put(0x665C, 0);
    for (uint32_t i = 0; i < kToneEntries; i++) {
        // The same line in 12 bits: entry 255 is 0xFF0, and the last is capped at 0xFFF instead of
        // 0x1000.
        put(0x6660, i < 256 ? i << 4 : 0xFFF);
    }
    return list;
}

// Has static storage, so the pointer that DefaultRegisters returns stays valid for the whole run.
constexpr auto kDefaults = MakeDefaults();

}  // namespace

// ---- Construction and banks ---------------------------------------------------------------------

CFEStatsDrvFennel::CFEStatsDrvFennel(const char* name, CObject* parent, uint32_t pipe,
                                     uint32_t bankOrder)
    : CFEStatsDrv(name, parent, DeviceId{kWindow0}), m_pipe(pipe) {
    // Both values choose between two entries below; a pipe above 1 would index past the offset
    // tables.
    KFX_ASSERT(pipe <= 1 && bankOrder <= 1);
    resumeFunc = &CFEStatsDrvFennel::Resume;
    // With bankOrder 1, bank 0 of this driver is window 0x2'2B90'0000. The base class is given
    // kWindow0 in either order, so the swap lives in the addresses computed here.
    const uint64_t windows[2] = {bankOrder ? kWindow1 : kWindow0, bankOrder ? kWindow0 : kWindow1};
    for (int b = 0; b < 2; b++) {
        m_pipeBank[b] = windows[b] + PipeOffset(pipe);
        m_firstDma[b] = windows[b] + kFirstDma[pipe];
        m_secondDma[b] = windows[b] + kSecondDma[pipe];
    }
    auto block = [&](uint64_t offset, int b) { return RegisterBlock(windows[b] + offset); };
    // Reads m_pipeBank, so it may be called only after the loop above has filled it.
    auto stage = [&](uint64_t offset, int b) { return RegisterBlock(m_pipeBank[b] + offset); };
    char child[64];
    m_rawDma = new CDMADrvFennelSrc(NameAppend(child, "RawDMA", static_cast<int>(pipe)), this,
                                    block(kRawDma[pipe], 0), block(kRawDma[pipe], 1));
    m_outDma = new CDMADrvFennelDst(NameAppend(child, "OutDMA", static_cast<int>(pipe)), this,
                                    block(kOutDma[pipe], 0), block(kOutDma[pipe], 1));
    m_blc = new CGOCDrvFennel(NameAppend(child, "BLC", static_cast<int>(pipe)), this,
                              stage(kBlcStage, 0), stage(kBlcStage, 1));
    m_iblc = new CGOCDrvFennel(NameAppend(child, "IBLC", static_cast<int>(pipe)), this,
                               stage(kIblcStage, 0), stage(kIblcStage, 1));
    m_afiblc = new CGOCDrvFennel(NameAppend(child, "AFIBLC", static_cast<int>(pipe)), this,
                                 stage(kAfiblcStage, 0), stage(kAfiblcStage, 1));
    m_lsc = new CLSCDrvFennel(NameAppend(child, "LSC", static_cast<int>(pipe)), this,
                              stage(kLscStage, 0), stage(kLscStage, 1), block(kLscDma[pipe], 0),
                              block(kLscDma[pipe], 1));
    m_pdp = new CPDPDrvFennel(NameAppend(child, "PDP", static_cast<int>(pipe)), this,
                              stage(kPdpStage, 0), stage(kPdpStage, 1));
    // RegisterBankSelect has not run yet, so the three blocks are pointed at bank 0 by hand,
    // matching the initial m_bank.
    m_registers = RegisterBlock(m_pipeBank[0]);
    m_first = RegisterBlock(m_firstDma[0]);
    m_second = RegisterBlock(m_secondDma[0]);
    const CDriverBoardView* board = CDriverBoardView::Provider();
    // Provider may return null, in which case the pulse is skipped. When it happens, it comes
    // before the defaults are loaded, not after.
    if (board != nullptr && board->RestoresTunables()) {
        ProcBlockReset(0);
    }
    // Ends on bank 0 so that this bank is left selected; its defaults are written twice as a
    // result.
    BankDefaults({kRegisterBank0, kRegisterBank1, kRegisterBank0});
}

CFEStatsDrvFennel::~CFEStatsDrvFennel() {
    // Deletes in the reverse order of creation, while this object, their parent, still exists.
    delete m_pdp;
    delete m_lsc;
    delete m_afiblc;
    delete m_iblc;
    delete m_blc;
    delete m_outDma;
    delete m_rawDma;
}

// Relies on the sub-drivers, so the constructor calls it after creating them. The virtual calls
// made here during construction reach this class's own versions, not those of a class derived from
// it.
void CFEStatsDrvFennel::BankDefaults(std::initializer_list<eRegisterBankSelection> banks) {
    for (eRegisterBankSelection bank : banks) {
        // Has to come first: the list, the format word and the enables below go to the blocks that
        // this call selects.
        RegisterBankSelect(bank);
        size_t bytes = 0;
        RegisterSettingsLoad(DefaultRegisters(&bytes), bytes);
        m_first.Write(kTableDmaFormat, kTableDmaFormatDefault);
        (void)m_registers.Read(kPipeStatus);
        m_lsc->Enable(false);
        LumaRowSumEnable(false);
        HistogramEnable(true);
        ColorHistogramEnable(true);
        // Lets RegDump print once more after the registers have been set back to their defaults.
        m_dumpPending = true;
        m_rawDma->PixelScaleOffsetConfig(0, 0, true);
    }
}

const uint32_t* CFEStatsDrvFennel::DefaultRegisters(size_t* bytes) {
    *bytes = sizeof(kDefaults);
    return kDefaults.data();
}

int CFEStatsDrvFennel::Reset() {
    const auto before = static_cast<eRegisterBankSelection>(m_bank);
    // Would leave bank 1 selected, which is why the earlier bank is saved above and selected again
    // below.
    BankDefaults({kRegisterBank0, kRegisterBank1});
    RegisterBankSelect(before);
    return 0;
}

// Works on fixed addresses and needs no object, so the bank choice of existing drivers is
// untouched. It writes back the list and the table DMA format, but not the enables that
// BankDefaults sets.
void CFEStatsDrvFennel::Resume() {
    size_t bytes = 0;
    const uint32_t* list = DefaultRegisters(&bytes);
    for (uint64_t window : {kWindow0, kWindow1}) {
        for (uint32_t pipe = 0; pipe < 2; pipe++) {
            RegisterSettingsLoad(RegisterBlock(window + PipeOffset(pipe)), list, bytes);
            RegisterBlock(window + kFirstDma[pipe]).Write(kTableDmaFormat, kTableDmaFormatDefault);
        }
    }
}

// Moves this driver's three blocks and six sub-drivers together. Leaving one out would mix two
// banks in a single configuration. The registers of the newly selected bank are not written by
// this driver here.
void CFEStatsDrvFennel::RegisterBankSelect(eRegisterBankSelection bank) {
    KFX_ASSERT(bank <= kRegisterBank1);
    m_bank = bank;
    m_registers = RegisterBlock(m_pipeBank[bank]);
    m_first = RegisterBlock(m_firstDma[bank]);
    m_second = RegisterBlock(m_secondDma[bank]);
    m_rawDma->RegisterBankSelect(bank);
    m_outDma->RegisterBankSelect(bank);
    m_blc->RegisterBankSelect(bank);
    m_iblc->RegisterBankSelect(bank);
    m_afiblc->RegisterBankSelect(bank);
    m_lsc->RegisterBankSelect(bank);
}

// ---- Register helpers ---------------------------------------------------------------------------

void CFEStatsDrvFennel::Bits(uint32_t offset, uint32_t shift, uint32_t width, uint32_t value) {
    m_registers.Modify(Register32{offset}, Field{shift, width}, value);
}

uint32_t CFEStatsDrvFennel::Bits(uint32_t offset, uint32_t shift, uint32_t width) const {
    return m_registers.Read(Register32{offset}, Field{shift, width});
}

void CFEStatsDrvFennel::Whole(uint32_t offset, uint32_t value) const {
    m_registers.Write(Register32{offset}, value);
}

uint32_t CFEStatsDrvFennel::Word(uint32_t offset) const {
    return m_registers.Read(Register32{offset});
}

// Writes two corner registers, replacing the coordinate bits and keeping those in kRegionKept.
// With by4 the lowest two bits of a coordinate are written as 0, not kept.
void CFEStatsDrvFennel::Region(uint32_t start, uint32_t end, uint32_t x0, uint32_t y0, uint32_t x1,
                               uint32_t y1, bool by4) {
    const uint32_t mask = by4 ? kBy4 : static_cast<uint32_t>(kX.mask() | kY.mask());
    auto put = [&](uint32_t offset, uint32_t x, uint32_t y) {
        const auto corner = static_cast<uint32_t>(kX.Put(x) | kY.Put(y)) & mask;
        Whole(offset, (Word(offset) & kRegionKept) | corner);
    };
    put(start, x0, y0);
    put(end, x1, y1);
}

void CFEStatsDrvFennel::RegionRead(uint32_t start, uint32_t end, sBTRect* rect) const {
    const uint32_t s = Word(start);
    const uint32_t e = Word(end);
    rect->x = static_cast<int32_t>(kX.Get(s));
    rect->y = static_cast<int32_t>(kY.Get(s));
    // There is no + 1, so the end corner is exclusive: x from 16 to 656 gives a width of 640. The
    // end must not lie below the start.
    rect->width = static_cast<uint32_t>(kX.Get(e) - kX.Get(s));
    rect->height = static_cast<uint32_t>(kY.Get(e) - kY.Get(s));
}

// Sets the index once and then accesses one data address count times, so it depends on the
// hardware moving to the next entry by itself. A count of 0 sets the index and leaves the buffer
// alone. Values are cut to dataBits in both directions: with 12 bits, 0x1ABC is written as 0xABC.
void CFEStatsDrvFennel::Port(uint32_t index, uint32_t data, uint32_t indexBits, uint32_t dataBits,
                             uint32_t* buffer, uint32_t start, uint32_t count, bool write) {
    Bits(index, 0, indexBits, start);
    const auto mask = static_cast<uint32_t>(Field{0, dataBits}.mask());
    for (uint32_t i = 0; i < count; i++) {
        if (write) {
            Whole(data, buffer[i] & mask);
        } else {
            buffer[i] = Word(data) & mask;
        }
    }
}

// ---- Frame, DMA and results ---------------------------------------------------------------------

void CFEStatsDrvFennel::DMAInfo() const {
    m_rawDma->Info();
    m_outDma->Info();
    // The enable is in the second DMA block and the tile geometry in the pipe block. Both follow
    // the selected bank, so the report describes that bank.
    if (m_second.Read(kTileDmaEnable) & 1) {
        const uint32_t s = Word(kTileStart), e = Word(kTileEnd), iv = Word(kTileInterval);
        InfoOut()(" TilesX: (#%04d), TilesY: (#%04d) \n",
                  Count(static_cast<uint32_t>(kX.Get(e) - kX.Get(s)), iv & 0xFFF),
                  Count(static_cast<uint32_t>(kY.Get(e) - kY.Get(s)), (iv >> 16) & 0xFFF));
    }
    if (m_second.Read(kThumbDmaEnable) & 1) {
        InfoOut()(" Thumbnail enabled. \n");
    }
    if (m_second.Read(kLocalHistDmaEnable) & 1) {
        InfoOut()(" LocalHist enabled. \n");
    }
    if (m_second.Read(Register32{0}) & 1) {
        InfoOut()(" FPNS enabled. \n");
    }
}

void CFEStatsDrvFennel::HostMetaDataDMAConfigInfoSet(unsigned long, sCIspMetaDataShared*) {}

CDMADrv* CFEStatsDrvFennel::RawDMAGet() const {
    return m_rawDma;
}
CGOCDrv* CFEStatsDrvFennel::BLCGet() const {
    return m_blc;
}
CGOCDrv* CFEStatsDrvFennel::IBLCGet() const {
    return m_iblc;
}
CGOCDrv* CFEStatsDrvFennel::AFIBLCGet() const {
    return m_afiblc;
}
CLSCDrv* CFEStatsDrvFennel::LSCGet() const {
    return m_lsc;
}
CPDPDrv* CFEStatsDrvFennel::PDPGet() const {
    return m_pdp;
}
CDMADrv* CFEStatsDrvFennel::OutDMAGet() const {
    return m_outDma;
}

void CFEStatsDrvFennel::ProcBlockReset(unsigned long) {
    const RegisterBlock reset(kProcReset);
    // Sets and then clears this pipe's bit to make a pulse, and waits before returning so that the
    // caller's next access comes after the delay.
    reset.Set(Register32{0}, kProcResetBit[m_pipe]);
    reset.Clear(Register32{0}, kProcResetBit[m_pipe]);
    KS_delay(0, 1);
}

void CFEStatsDrvFennel::Config(uint16_t width, uint16_t height, eFEFirstPixelType first) {
    // Packs 14 bits of width and 13 of height: 1920 by 1080 becomes 0x04380780. The back end gets
    // its first-pixel type here too, but its frame size is set separately by
    // StatBESrcFrameSizeSet.
    Whole(kFrameSize, (width & 0x3FFFu) | (height & 0x1FFFu) << 16);
    Bits(kFirstPixel, 0, 2, static_cast<uint32_t>(first));
    Bits(kBackEndFirstPixel, 0, 2, static_cast<uint32_t>(first));
    m_width = width;
    m_height = height;
}

void CFEStatsDrvFennel::StatBESrcFrameSizeSet(uint16_t width, uint16_t height) {
    Whole(kBackEndFrameSize, (width & 0x3FFFu) | (height & 0x1FFFu) << 16);
}

void CFEStatsDrvFennel::StatsDMATransfer(void* first, void* second, unsigned long firstBytes,
                                         unsigned long secondBytes, unsigned long rows,
                                         unsigned long columns) {
    // Rounds the address down to a multiple of 64, so 0x1234 would become 0x1200. A buffer that is
    // not aligned this way would be written from before its start.
    m_second.Write(Register32{0xFC}, Low32(first) & ~kLow6);
    m_second.Write(Register32{0x118}, Low32(second));
    // The hardware takes 32-bit words, so 4096 bytes become 1024 and a remainder below 4 bytes is
    // dropped.
    m_second.Write(Register32{0x100}, static_cast<uint32_t>(firstBytes >> 2));
    m_second.Write(Register32{0x11C}, static_cast<uint32_t>(secondBytes >> 2));
    m_second.Write(Register32{0x1F4},
                   static_cast<uint32_t>(kX.Put(rows >> 2) | kY.Put(columns >> 2)));
}

void CFEStatsDrvFennel::StatsHdrGet(_FE_3A_Stats_Fennel* stats) {
    // Runs before the clearing below, so the zeros replace whatever it stored in those fields.
    festats::HeaderFill(Reader(), stats);
    // Fields that this pipe does not produce.
    std::memset(stats->reserved176, 0, sizeof(stats->reserved176));
    stats->histogram1Enabled = 0;
    std::memset(stats->reserved184, 0, sizeof(stats->reserved184));
    std::memset(stats->reserved16378 + 2, 0, 4);
}

void CFEStatsDrvFennel::StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) {
    festats::AFHeaderFill(Reader(), stats);
}

void CFEStatsDrvFennel::AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) {
    KFX_ASSERT(window < kStatAEAWBWindowCount);
    festats::AEAWBElementGet(Reader(), window, out);
}

void CFEStatsDrvFennel::AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) {
    KFX_ASSERT(window < kStatAFWindowCount);
    festats::AFElementGet(Reader(), window, out);
}

void CFEStatsDrvFennel::AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) {
    KFX_ASSERT(window < kStatAFWindowCount);
    festats::AF8BitElementGet(Reader(), window, out);
}

// Regions held by a black-level sub-driver are asked of it, the others are read from the pipe
// block. An unlisted component leaves the rectangle as the caller had it.
void CFEStatsDrvFennel::RegionGet(eCFEStatComponent component, sBTRect* rect) {
    switch (component) {
    case kFEStatBLC:
        m_blc->RegionGet(rect);
        break;
    case kFEStatIBLC:
        // The focus path's stage follows the main one: its region is the answer.
        m_iblc->RegionGet(rect);
        m_afiblc->RegionGet(rect);
        break;
    case kFEStatColorHistogram:
        RegionRead(0x4188, 0x418C, rect);
        break;
    case kFEStatLumaSums:
        RegionRead(kLumaStart, kLumaEnd, rect);
        break;
    case kFEStatHistogram:
        RegionRead(0x4758, 0x475C, rect);
        break;
    case kFEStatTiles:
        RegionRead(kTileStart, kTileEnd, rect);
        break;
    case kFEStatLSC:
        // Reads the lens-shading stage directly, without m_lsc: 0xA3C is kLscStage + 0xC.
        RegionRead(0xA3C, 0xA40, rect);
        break;
    case kFEStatThumbnail:
        RegionRead(0x66C8, 0x66CC, rect);
        break;
    case kFEStatLocalHistogram:
        RegionRead(0x66E0, 0x66E4, rect);
        break;
    case kFEStatHistogram0B:
        RegionRead(0x47B4, 0x47B8, rect);
        break;
    default:
        break;
    }
}

void CFEStatsDrvFennel::RegDump() {
    if (!m_dumpPending) {
        return;
    }
    // Cleared before printing, so later calls return at once until BankDefaults sets it again.
    m_dumpPending = false;
    const RegisterBlock config(kWindow0);
    const uint32_t busySrc0 = config.Read(Register32{0x514});
    const uint32_t busySrc1 = config.Read(Register32{0x514});
    InfoOut()("BusySrc 0x%x 0x%x, BusyDst 0x%x 0x%x\n", busySrc0, busySrc1,
              config.Read(Register32{0x51C}), config.Read(Register32{0x520}));
    struct sFrameState {
        const char* name;
        uint32_t offset;  // from the first pipe's block
    };
    static constexpr sFrameState kStates[] = {
        {"qisp_IspStatsPipeSLin0_FrmState", 0x58},
        {"qisp_IspStatsPipeDPR0_FrmState", 0x18C},
        {"qisp_IspStatsPipeBLC0_FrmState", 0x258},
        {"qisp_IspStatsPipeAFIBLC0_FrmState", 0x9B0},
        {"qisp_IspStatsPipeLSC0_FrmState", 0xA38},
        {"qisp_IspStatsPipeSWBG0_FrmState", 0xAB8},
        {"qisp_IspStatsPipeCSCA0_FrmState", 0xB50},
        {"qisp_IspStatsPipeCSCB0_FrmState", 0xBDC},
        {"qisp_IspStatsPipeIBLC0_FrmState", 0xC58},
        {"qisp_IspStatsBeVNF0_FrmState", 0x6708},
        {"qisp_IspStatsPipeSLin1_FrmState", 0x10058},
        {"qisp_IspStatsPipeDPR1_FrmState", 0x1018C},
        {"qisp_IspStatsPipeBLC1_FrmState", 0x10258},
        {"qisp_IspStatsPipeAFIBLC1_FrmState", 0x109B0},
        {"qisp_IspStatsPipeLSC1_FrmState", 0x10A38},
        {"qisp_IspStatsPipeSWBG1_FrmState", 0x10AB8},
        {"qisp_IspStatsPipeCSCA1_FrmState", 0x10B50},
        {"qisp_IspStatsPipeCSCB1_FrmState", 0x10BDC},
        {"qisp_IspStatsPipeIBLC1_FrmState", 0x10C58},
        {"qisp_IspStatsBeVNF1_FrmState", 0x16708},
    };
    const uint64_t base = m_registers.base();
    // Starts at pipe 0 of window 0 whatever bank or pipe this driver uses. The table covers both
    // pipes itself: the second block is 0x10000 further on, so 0x258 becomes 0x10258.
    const RegisterBlock first(kWindow0 + 0x20000);
    InfoOut()("RegDump Stats %p pipe %d total %zu\n", reinterpret_cast<void*>(base),
              static_cast<int>(m_pipe), std::size(kStates));
    for (const sFrameState& s : kStates) {
        InfoOut()("[ 0x%llx: %s - %llx : %x]\n", static_cast<unsigned long long>(base), s.name,
                  static_cast<unsigned long long>(first.base() + s.offset),
                  first.Read(Register32{s.offset}));
    }
}
