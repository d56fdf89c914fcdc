/*
 * Programs one AFE unit from a generated parameter image, or puts the whole unit in bypass. The
 * unit writes its own input and crop registers, gives the phase-detection and gain-offset-clip
 * parts to child drivers, and gives the FPX, FPC and AFE parts to a third child. These three share
 * one control register, so their setters use read-modify-write and keep the bits of the others. A
 * separate DMA block writes the extraction output to the caller's buffer, and it is switched on
 * only when that buffer can hold the output.
 */
#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"

#include <cstring>

#include "camera/drivers/FE/Fennel/CGOCLSCDrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

// Extraction part.
constexpr Register32 kControl{0x00};
constexpr Field kBypass{0, 1};
constexpr Field kFpxOn{2, 1};
constexpr Field kFpcOn{3, 1};
constexpr Register32 kFpxIndex{0x04};
constexpr Register32 kFpxData{0x08};
constexpr Register32 kFpxSetting{0x0C};
constexpr uint32_t kFpcRegisters = 0x10;  // 100 words
constexpr Register32 kFpcSetting{0x1A0};
constexpr uint32_t kFpxSettings = 0x1A4;   // three words
constexpr uint32_t kFpcSettings = 0x1B0;   // six words
// Relative to the extraction part, not to the unit: the equal number in kAfeStage is where that
// part itself begins. The 27 words end at 0x234, directly before the index register.
constexpr uint32_t kAfeRegisters = 0x1C8;  // 27 words
constexpr Register32 kAfeIndex{0x234};
constexpr Register32 kAfeData{0x238};
// Clears two 13-bit fields, bits 0-12 and 16-28, and keeps the three bits above each.
constexpr uint32_t kPairsKept = 0xE000E000;

// Unit.
constexpr Register32 kInput{0x00};
constexpr Register32 kInputSize{0x04};
constexpr Register32 kCropSize{0x30};
constexpr Register32 kCropBounds[4] = {{0x34}, {0x38}, {0x3C}, {0x40}};
constexpr Register32 kCropFlag{0x44};
constexpr uint64_t kPdpStage = 0x4C;
constexpr uint64_t kGocStage = 0x140;
constexpr uint64_t kAfeStage = 0x1C8;

// DMA block.
constexpr Register32 kDmaControl{0x00};
constexpr Register32 kDmaAddress{0x10};
constexpr Register32 kDmaSize{0x14};

uint32_t Size(uint16_t width, uint16_t height) {
    return (width & 0x3FFFu) | (height & 0x1FFFu) << 16;
}

// `bits` must stay below 32 for the shift to be defined; the result is cut to 16 bits.
uint16_t Low(uint32_t word, unsigned bits) {
    return static_cast<uint16_t>(word & ((1u << bits) - 1));
}

uint16_t High(uint32_t word) {
    return static_cast<uint16_t>((word >> 16) & 0x1FFFu);
}

// The image's header mirrors the unit's input (0x00, 0x04) and crop (0x30 to 0x44) registers.
constexpr int kHeaderInput = 0;
constexpr int kHeaderInputSize = 1;
constexpr int kHeaderCropSize = 2;
constexpr int kHeaderCropBounds = 3;  // x, width, y, height in register order
constexpr int kHeaderCropFlag = 7;

// The levels mirror the gain-offset-clip stage: bypass, region start and end, then four words
// for each colour channel of gain, first and second offset, low and high clip.
constexpr int kLevelsBypass = 0;
constexpr int kLevelsRegionStart = 2;
constexpr int kLevelsRegionEnd = 3;
constexpr int kLevelsGain = 4;
constexpr int kLevelsOffset1 = 8;
constexpr int kLevelsOffset2 = 12;
constexpr int kLevelsClipLow = 16;
constexpr int kLevelsClipHigh = 20;

// The generator's correction and extraction blocks begin with the words the unit takes; the rest
// (the correction's region list, the extraction's DMA description) stays in memory.
static_assert(sizeof(sFPXParameterBlock) == sizeof(PDAF::ISP::FPX));
static_assert(sizeof(sFPCParameterBlock) <= sizeof(PDAF::ISP::FPC));
static_assert(sizeof(sAFEParameterBlock) <= sizeof(PDAF::ISP::AFE) &&
              sizeof(sAFEParameterBlock) == PDAF::ISP::AFE::kDmaSize * 4);

// Any bank other than 0 and 1 gets the window at 0x200000.
uint64_t Window(eRegisterBankSelection bank) {
    return bank == kRegisterBank0 ? 0 : bank == kRegisterBank1 ? 0x100000 : 0x200000;
}

}  // namespace

// ---- Extraction part ----------------------------------------------------------------------------

void CAFEDrvFennel::Enable(bool enable) {
    // The hardware bit means bypass, so it is the inverse of `enable`. It covers FPX, FPC and AFE
    // together.
    m_registers.Modify(kControl, kBypass, enable ? 0 : 1);
}

// Table k starts at index 256 * k, so table 2 starts at 512. The index is written once per table
// and every value then goes to the same data register, which relies on the index advancing by
// itself.
void CAFEDrvFennel::SetFPXTables(const sFPXParameterBlock& fpx) {
    for (uint32_t k = 0; k < sFPXParameterBlock::kTables; k++) {
        m_registers.Write(kFpxIndex, 256 * k);
        for (uint32_t v : fpx.tables[k]) {
            m_registers.Write(kFpxData, v);
        }
    }
}

// Leaves the tables alone; they must have been loaded through SetFPXTables.
void CAFEDrvFennel::SetFPX(const sFPXParameterBlock& fpx) {
    m_registers.Modify(kControl, kFpxOn, fpx.flags & 1);
    m_registers.Write(kFpxSetting, fpx.settings[0]);
    for (uint32_t i = 0; i < 3; i++) {
        m_registers.Write(Register32{kFpxSettings + 4 * i}, fpx.settings[1 + i]);
    }
}

void CAFEDrvFennel::BypassFPX() {
    m_registers.Modify(kControl, kFpxOn, 0);
}

void CAFEDrvFennel::SetFPC(const sFPCParameterBlock& fpc) {
    const uint32_t f = fpc.words[0];
    auto bit = [f](unsigned from) { return (f >> from) & 1; };
    // Bits 0, 2 and 22 to 31 stay; the others come from the flags.
    uint32_t word = m_registers.Read(kControl) & (1u | 4u | 0xFFC00000u);
    // The flag bits do not keep their positions: flags 0x202 (bits 1 and 9) become control bits 3
    // and 1, 0x00A. Flag bit 1 lands on kFpcOn, the bit that BypassFPC clears. Control bit 9 is
    // neither kept nor given a source, so it ends as 0.
    word |= bit(9) << 1 | bit(1) << 3 | ((f >> 4) & 0x1F) << 4 | bit(11) << 10 | bit(22) << 11 |
            ((f >> 13) & 0xFF) << 12 | bit(12) << 20 | bit(21) << 21;
    m_registers.Write(kControl, word);
    // Words 34 to 133 fill 0x10 to 0x19C. Words 1 to 33 and word 135 are not written to the
    // hardware.
    for (uint32_t i = 0; i < 100; i++) {
        m_registers.Write(Register32{kFpcRegisters + 4 * i}, fpc.words[34 + i]);
    }
    m_registers.Write(kFpcSetting, fpc.words[134]);
    for (uint32_t i = 0; i < 6; i++) {
        m_registers.Write(Register32{kFpcSettings + 4 * i}, fpc.words[136 + i]);
    }
}

void CAFEDrvFennel::BypassFPC() {
    m_registers.Modify(kControl, kFpcOn, 0);
}

void CAFEDrvFennel::SetAFE(const sAFEParameterBlock& afe) {
    const uint32_t g = afe.words[0] & 0xFF;
    uint32_t word = m_registers.Read(kControl) & ~(0x1Fu << 22 | 3u << 28);
    // Flag bits 0-3 go to control bits 22-25, bits 4-5 to 28-29 and bit 6 to 26; control bit 27
    // stays. For example, 0x53 gives 0x14C00000.
    word |= (g & 0xF) << 22 | ((g >> 4) & 3) << 28 | ((g >> 6) & 1) << 26;
    m_registers.Write(kControl, word);
    m_registers.Write(kAfeIndex, 0);
    // The 65 words from 28 on go through the data port from index 0; words 1 to 27 have registers
    // of their own.
    for (uint32_t i = 28; i <= 92; i++) {
        m_registers.Write(kAfeData, afe.words[i]);
    }
    for (uint32_t i = 1; i <= 27; i++) {
        m_registers.Write(Register32{kAfeRegisters + 4 * (i - 1)}, afe.words[i]);
    }
}

void CAFEDrvFennel::BypassAFE() {
    // Bits 22 and 23 receive flag bits 0 and 1 in SetAFE, the same two that Setup tests to decide
    // whether the extraction is on.
    m_registers.Clear(kControl, 3u << 22);
    for (uint32_t r : {kAfeRegisters, kAfeRegisters + 4}) {
        m_registers.Write(Register32{r}, m_registers.Read(Register32{r}) & kPairsKept);
    }
}

// ---- Unit ---------------------------------------------------------------------------------------

CAFEProcDrvFennel::CAFEProcDrvFennel(const char* name, CObject* parent, uint32_t unit,
                                     eRegisterBankSelection bank)
    : CAFEProcDrv(name, parent, RegisterBlock(kUnit[unit & 1] + Window(bank))),
      m_dma(kDma[unit & 1] + Window(bank)) {
    // The initialisers have already picked the bases by now; masking `unit` there keeps the table
    // index in range even for a bad value.
    KFX_ASSERT(unit <= 1);
    const uint64_t base = m_registers.base();
    char child[64];
    m_pdp = new CPDPDrvFennel(NameAppend(child, "PDP"), this, RegisterBlock(base + kPdpStage));
    m_goc = new CGOCDrvFennel(NameAppend(child, "GOC"), this, RegisterBlock(base + kGocStage));
    m_afe = new CAFEDrvFennel(NameAppend(child, "AFE"), this, RegisterBlock(base + kAfeStage));
}

CAFEProcDrvFennel::~CAFEProcDrvFennel() {
    delete m_afe;
    delete m_goc;
    delete m_pdp;
}

void CAFEProcDrvFennel::SetInput(uint8_t select, uint8_t flag, uint16_t width, uint16_t height) {
    uint32_t word = m_registers.Read(kInput) & ~0x13u;
    word |= (select & 3u) | (flag & 1u) << 4;
    m_registers.Write(kInput, word);
    m_registers.Write(kInputSize, Size(width, height));
}

void CAFEProcDrvFennel::SetCrop(uint16_t width, uint16_t height, uint16_t a, uint16_t b, uint16_t c,
                                uint16_t d, bool flag) {
    m_registers.Write(kCropSize, Size(width, height));
    // The registers run x, width, y, height while the arguments run x, y, width, height, hence the
    // swap. Setup swaps the header's words the other way, so they reach the registers in their
    // original order.
    const uint16_t bounds[4] = {a, c, b, d};
    for (uint32_t i = 0; i < 4; i++) {
        m_registers.Modify(kCropBounds[i], Field{0, 13}, bounds[i]);
    }
    m_registers.Modify(kCropFlag, Field{0, 1}, flag ? 1 : 0);
}

void CAFEProcDrvFennel::Bypass(uint8_t select, uint8_t flag, uint16_t width, uint16_t height) {
    SetInput(select, flag, width, height);
    SetCrop(width, height, 0, 0, 128, 64, true);
    m_pdp->PDPBypass(true);
    m_goc->Enable(false);
    m_goc->RegionSet(0, 0, 128, 64);
    m_afe->Enable(false);
    m_afe->BypassFPX();
    m_afe->BypassFPC();
    m_afe->BypassAFE();
    AFEDMASetByteSize(0);
    AFEDMASetDataPointer(nullptr);
    AFEDMAEnable(false);
}

// `dmaOn` reports whether output will be written to `out`, which may be null. With `loadTables`
// false, the FPX tables already in the hardware stay in use.
void CAFEProcDrvFennel::Setup(const PDAF::ISP::AFEProc& p, CBuffer* out, bool& dmaOn,
                              bool loadTables) {
    const uint32_t* h = p.header;
    SetInput(static_cast<uint8_t>(h[kHeaderInput] & 3),
             static_cast<uint8_t>(h[kHeaderInput] >> 4 & 1), Low(h[kHeaderInputSize], 14),
             High(h[kHeaderInputSize]));
    const uint32_t* bounds = h + kHeaderCropBounds;
    SetCrop(Low(h[kHeaderCropSize], 14), High(h[kHeaderCropSize]), Low(bounds[0], 13),
            Low(bounds[2], 13), Low(bounds[1], 13), Low(bounds[3], 13),
            (h[kHeaderCropFlag] & 1) != 0);

    if (p.pdp.control & 1)
        m_pdp->PDPBypass(true);
    else
        m_pdp->PDPSetParams(p.pdp, 0, 0);

    const uint32_t* l = p.levels;
    m_goc->Enable((l[kLevelsBypass] & 1) == 0);
    m_goc->RegionSet(Low(l[kLevelsRegionStart], 13), High(l[kLevelsRegionStart]),
                     Low(l[kLevelsRegionEnd], 13), High(l[kLevelsRegionEnd]));
    // The levels are grouped by quantity, not by channel: channel 2 has its gain in word 6,
    // offsets in 10 and 14, and clips in 18 and 22.
    for (eColorChannel ch = 0; ch < 4; ch++) {
        m_goc->GainSet(ch, static_cast<uint16_t>(l[kLevelsGain + ch]));
        m_goc->OffsetsSet(ch, l[kLevelsOffset1 + ch], l[kLevelsOffset2 + ch]);
        m_goc->ClipsSet(ch, l[kLevelsClipLow + ch] & 0x1FFFFu, l[kLevelsClipHigh + ch]);
    }

    const uint32_t fpcFlags = p.fpc.words[PDAF::ISP::FPC::kFlags];
    const uint32_t afeFlags = p.afe.words[PDAF::ISP::AFE::kFlags];
    const bool fpcOn = (fpcFlags >> 1 & 1) != 0;
    const bool afeOn = (afeFlags & 3) != 0;
    dmaOn = false;
    // The shared bypass must be lifted if any of the three functions is wanted. Each one that is
    // not wanted is then switched off on its own, because its control bits would otherwise keep
    // their earlier state.
    if (p.fpx.flags & 1) {
        std::memcpy(&m_fpx, &p.fpx, sizeof m_fpx);
        m_afe->Enable(true);
        if (loadTables)
            m_afe->SetFPXTables(m_fpx);
        m_afe->SetFPX(m_fpx);
    } else {
        m_afe->Enable(fpcOn || afeOn);
        m_afe->BypassFPX();
    }
    if (fpcOn) {
        std::memcpy(m_fpc.words, p.fpc.words, sizeof m_fpc.words);
        m_afe->SetFPC(m_fpc);
    } else {
        m_afe->BypassFPC();
    }
    // This word lies just past those copied into m_afeBlock, so it is read from the image itself.
    const uint32_t outputSize = p.afe.words[PDAF::ISP::AFE::kDmaSize];
    if (afeOn) {
        std::memcpy(m_afeBlock.words, p.afe.words, sizeof m_afeBlock.words);
        m_afe->SetAFE(m_afeBlock);
        // Without a buffer, with a size of 0 or with a plane that is too small, the extraction
        // still gets its settings but its DMA stays off.
        dmaOn = out && outputSize != 0 && out->PlaneSize(0) >= outputSize;
    } else {
        m_afe->BypassAFE();
    }

    AFEDMAEnable(dmaOn);
    if (dmaOn) {
        AFEDMASetByteSize(outputSize);
        AFEDMASetDataPointer(out->PlaneAddress(0));
        // Records how many bytes the hardware will write, not the plane's capacity.
        out->PayloadSet(outputSize);
    } else {
        AFEDMASetByteSize(0);
        AFEDMASetDataPointer(nullptr);
    }
}

void CAFEProcDrvFennel::SetFPXTables(const sFPXParameterBlock& fpx) {
    m_afe->SetFPXTables(fpx);
}

void CAFEProcDrvFennel::AFEDMAEnable(bool enable) {
    m_dma.Modify(kDmaControl, Field{0, 1}, enable ? 1 : 0);
}

void CAFEProcDrvFennel::AFEDMASetByteSize(unsigned long bytes) {
    // The field counts 32-bit words, so 4096 bytes are written as 1024 and a remainder below four
    // bytes is dropped.
    m_dma.Modify(kDmaSize, Field{0, 26}, static_cast<uint32_t>(bytes >> 2));
}

void CAFEProcDrvFennel::AFEDMASetDataPointer(void* data) {
    // The register holds a 32-bit address in steps of 64 bytes: 0x12345678 would be programmed as
    // 0x12345640, so the buffer has to be 64-byte aligned.
    m_dma.Modify(kDmaAddress, Field{6, 26},
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)) >> 6);
}
