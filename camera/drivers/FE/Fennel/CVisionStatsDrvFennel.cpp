/*
 * Programs the vision statistics block, its two resizers and the DMAs around them. The statistics
 * driver creates and owns these children, places each at a fixed offset in both register banks,
 * and passes a bank selection on to its DMAs and resizers. Its setters mostly come down to Bits,
 * which changes one field, and Port, which moves a table in or out. Several stages have a bypass
 * bit where other blocks have an enable bit, so their enable methods write the inverse.
 */
#include "camera/drivers/FE/Fennel/CVisionStatsDrvFennel.h"

#include <cmath>

#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "kfx/core/log.h"

namespace {

// Resizer.
constexpr Register32 kResControl{0x00};
constexpr Register32 kResSource{0x04};
constexpr Register32 kResOutput{0x08};
constexpr Register32 kResOffsetX{0x0C}, kResOffsetY{0x10};
constexpr Register32 kResRatioX{0x14}, kResRatioY{0x18};
constexpr Register32 kResInverseX{0x1C}, kResInverseY{0x20};
constexpr Field kWidth13{0, 13};
constexpr Field kHeight13{16, 13};
constexpr Field kOffset{0, 17};
constexpr Field kRatio{0, 19};

// Sub-blocks of the statistics block.
constexpr uint64_t kInputDma = 0x18494;
constexpr uint64_t kOutputDma = 0x190E0;
constexpr uint64_t kResizer0Dma = 0x19078;
constexpr uint64_t kKeyResizerDma = 0x190FC;
constexpr uint64_t kResizer0 = 0x3E4;
constexpr uint64_t kKeyResizer = 0x812C;
constexpr uint64_t kPdp = 0x34;

constexpr uint64_t kPipeSelect[2] = {0x2'2B80'04F4, 0x2'2B80'04F8};

// Going through a signed 64-bit integer keeps negative values defined: an offset of -0.5 times 8
// is -4 and becomes 0xFFFFFFFC, whereas converting a negative double straight to unsigned is
// undefined.
uint32_t Nearest(double v) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::lround(v)));
}

// A missing bank yields a block without registers rather than an offset from nothing.
RegisterBlock At(RegisterBlock bank, uint64_t offset) {
    return bank.valid() ? bank.Offset(offset) : RegisterBlock();
}

}  // namespace

// ---- Resizer ------------------------------------------------------------------------------------

void CVisionResDrvFennel::Enable(bool enable) {
    // Bit 0 is a bypass, so enabling clears it.
    m_registers.Modify(kResControl, Field{0, 1}, enable ? 0 : 1);
}

void CVisionResDrvFennel::SetResMode(uint32_t a, uint32_t b) {
    m_registers.Modify(kResControl, Field{4, 1}, a & 1);
    m_registers.Modify(kResControl, Field{5, 1}, b & 1);
}

void CVisionResDrvFennel::SetSrcSize(unsigned width, uint16_t height) {
    uint64_t word = m_registers.Read(kResSource);
    word = kWidth13.Replace(word, width);
    word = kHeight13.Replace(word, height);
    m_registers.Write(kResSource, static_cast<uint32_t>(word));
}

// Turns sizes into fixed point: offsets in eighths of a pixel, ratios and their inverses with 16
// fraction bits. Scaling 1920 to 640 gives a ratio of 3 * 65536 = 196608 and an inverse of 21845.
// All four sizes must be non-zero, since each ends up as a divisor.
void CVisionResDrvFennel::SetupRes(float offsetX, float offsetY, float inWidth, float inHeight,
                                   unsigned outWidth, unsigned outHeight) {
    const double rx = static_cast<double>(inWidth) / outWidth;
    const double ry = static_cast<double>(inHeight) / outHeight;
    SetupRes(Nearest(static_cast<double>(offsetX) * 8), Nearest(static_cast<double>(offsetY) * 8),
             Nearest(rx * 65536), Nearest(ry * 65536), Nearest(65536 / rx), Nearest(65536 / ry),
             outWidth, outHeight);
}

// Takes values already in fixed point. The 19-bit ratio fields with 16 fraction bits hold factors
// below 8, and the same limit on the inverse means factors must stay above 1/8.
void CVisionResDrvFennel::SetupRes(unsigned offsetX8, unsigned offsetY8, unsigned ratioX,
                                   unsigned ratioY, unsigned inverseX, unsigned inverseY,
                                   unsigned outWidth, unsigned outHeight) {
    uint64_t size = m_registers.Read(kResOutput);
    size = kWidth13.Replace(size, outWidth);
    size = kHeight13.Replace(size, outHeight);
    m_registers.Write(kResOutput, static_cast<uint32_t>(size));
    m_registers.Modify(kResOffsetX, kOffset, offsetX8);
    m_registers.Modify(kResOffsetY, kOffset, offsetY8);
    m_registers.Modify(kResRatioX, kRatio, ratioX);
    m_registers.Modify(kResInverseX, kRatio, inverseX);
    m_registers.Modify(kResRatioY, kRatio, ratioY);
    m_registers.Modify(kResInverseY, kRatio, inverseY);
}

// ---- Statistics block ---------------------------------------------------------------------------

CVisionStatsDrvFennel::CVisionStatsDrvFennel(const char* name, CObject* parent, RegisterBlock bank0,
                                             RegisterBlock bank1)
    : CVisionStatsDrv(name, parent, bank0, bank1) {
    m_input = new CDMADrvFennelSrc("ProcDMAIn", this, At(bank0, kInputDma), At(bank1, kInputDma));
    m_output =
        new CDMADrvFennelDst("ProcDMAOut", this, At(bank0, kOutputDma), At(bank1, kOutputDma));
    m_res0Out = new CDMADrvFennelDst("ProcPipe0ResOut", this, At(bank0, kResizer0Dma),
                                     At(bank1, kResizer0Dma));
    m_keyOut = new CDMADrvFennelDst("ProcKeyResOut", this, At(bank0, kKeyResizerDma),
                                    At(bank1, kKeyResizerDma));
    m_res0 =
        new CVisionResDrvFennel("ProcPipe0Res", this, At(bank0, kResizer0), At(bank1, kResizer0));
    m_keyRes =
        new CVisionResDrvFennel("ProcKeyRes", this, At(bank0, kKeyResizer), At(bank1, kKeyResizer));
    m_pdp = new CPDPDrvFennel("PDP", this, At(bank0, kPdp), At(bank1, kPdp));
    // This has to come last, because it calls into the children created above.
    RegisterBankSelect(kRegisterBank0);
}

// The children are deleted in the reverse order of their creation.
CVisionStatsDrvFennel::~CVisionStatsDrvFennel() {
    delete m_pdp;
    delete m_keyRes;
    delete m_res0;
    delete m_keyOut;
    delete m_res0Out;
    delete m_output;
    delete m_input;
}

int CVisionStatsDrvFennel::Reset() {
    m_input->PixelScaleOffsetConfig(0, 0, true);
    return 0;
}

// The DMAs and resizers keep a bank choice of their own, so they have to be told as well;
// otherwise one configuration would be spread over two banks.
void CVisionStatsDrvFennel::RegisterBankSelect(eRegisterBankSelection bank) {
    CVisionStatsDrv::RegisterBankSelect(bank);
    m_input->RegisterBankSelect(bank);
    m_output->RegisterBankSelect(bank);
    m_res0Out->RegisterBankSelect(bank);
    m_keyOut->RegisterBankSelect(bank);
    m_res0->RegisterBankSelect(bank);
    m_keyRes->RegisterBankSelect(bank);
}

CDMADrv* CVisionStatsDrvFennel::DMAGet(uint32_t index) const {
    // The cast gives both branches one pointer type. The resizers' DMAs cannot be reached by
    // index: anything above 1 returns null.
    return index == 0 ? static_cast<CDMADrv*>(m_input) : index == 1 ? m_output : nullptr;
}

CDMADrv* CVisionStatsDrvFennel::InputDMAGet() const {
    return m_input;
}

CDMADrv* CVisionStatsDrvFennel::OutputDMAGet() const {
    return m_output;
}

// A read, change and write of a single field, so neighbouring fields in the word are kept but each
// call is a separate register write.
void CVisionStatsDrvFennel::Bits(uint32_t offset, unsigned shift, unsigned width, uint32_t value) {
    m_registers.Modify(Register32{offset}, Field{shift, width}, value);
}

// Moves a table in one of two ways. With an index register, the start entry is written once and
// every value then passes through the same data register, which relies on the hardware to step the
// index. With index 0 there is no such register: the entries lie in consecutive words from data,
// and start is not used. The mask applies to reads and writes alike, and values must have room for
// count words.
void CVisionStatsDrvFennel::Port(uint32_t index, uint32_t indexBits, uint32_t start, uint32_t data,
                                 uint32_t* values, uint32_t count, bool write, uint32_t mask) {
    if (index) {
        Bits(index, 0, indexBits, start);
    }
    for (uint32_t i = 0; i < count; i++) {
        const Register32 r{index ? data : data + 4 * i};
        if (write) {
            m_registers.Write(r, values[i] & mask);
        } else {
            values[i] = m_registers.Read(r) & mask;
        }
    }
}

// Translates an input format number to the DMA's numbering: 0 to 3 are the same in both, 4 becomes
// 9 and 7 becomes 18. Numbers not listed return -1.
int32_t CVisionStatsDrvFennel::DMAFormatOf(int32_t inputFormat) {
    switch (inputFormat) {
    case 0:
    case 1:
    case 2:
    case 3:
        return inputFormat;
    case 4:
        return 9;
    case 7:
        return 18;
    case 11:
        return 16;
    case 14:
        return 10;
    case 15:
        return 4;
    default:
        return -1;
    }
}

void CVisionStatsDrvFennel::InputConfig(const sVisionDrvIOConfig* config,
                                        eVisionDrvConfigInSelFennel select, uint8_t block) {
    m_input->Config(config->width, config->height,
                    static_cast<eDMAPixelFormat>(DMAFormatOf(config->inputFormat)),
                    config->packType, eDMACompandExpandType::None);
    // Width and height share a word and are written together, so the block does not see a new
    // width beside an old height.
    uint64_t size = m_registers.Read(Register32{0x000});
    size = Field{0, 14}.Replace(size, config->width);
    size = Field{16, 13}.Replace(size, config->height);
    m_registers.Write(Register32{0x000}, static_cast<uint32_t>(size));
    Bits(0x004, 0, 2, config->inputOption);
    // The pipe select registers have absolute addresses outside the bank offsets, so the bank
    // selection does not affect them. Block 1 uses the second register and any other value the
    // first.
    RegisterBlock(kPipeSelect[block == 1 ? 1 : 0])
        .Modify(Register32{0}, Field{0, 6}, select & 0x3F);
}

void CVisionStatsDrvFennel::PreProcessingConfig(uint32_t pixelType, uint32_t downSize) {
    Bits(0x1E0, 2, 2, pixelType & 3);
    Bits(0x1E0, 0, 2, downSize & 3);
}

void CVisionStatsDrvFennel::PreProcessingSubsampleFactorSet(uint32_t h, uint32_t v, bool on) {
    // Shares its word with PreProcessingConfig, which has bits 0 to 3. With h 1, v 2 and on set,
    // this adds 0x100, 0x800 and 0x10, or 0x910 in all.
    Bits(0x1E0, 8, 2, h & 3);
    Bits(0x1E0, 10, 2, v & 3);
    Bits(0x1E0, 4, 1, on);
}

void CVisionStatsDrvFennel::PreProcessingOffsetSet(uint32_t a, uint32_t b) {
    Bits(0x1E4, 0, 3, a & 7);
    Bits(0x1E4, 4, 3, b & 7);
}

void CVisionStatsDrvFennel::PreProcessingLumaCoeffSet(uint8_t r, uint8_t g, uint8_t b) {
    // One byte per coefficient with red lowest: 77, 150 and 29 make 0x1D964D.
    Bits(0x1E8, 0, 8, r);
    Bits(0x1E8, 8, 8, g);
    Bits(0x1E8, 16, 8, b);
}

void CVisionStatsDrvFennel::GlobalLutConfig(bool enable) {
    // The bit is a bypass, hence the inversion.
    Bits(0x23C, 0, 1, !enable);
}

void CVisionStatsDrvFennel::GlobalLutMemAccess(uint32_t* values, uint32_t index, uint32_t count,
                                               bool write) {
    // The index register holds 7 bits, so a start of 130 wraps to entry 2. Entries are 12 bits
    // wide; higher bits are dropped in both directions.
    Port(0x240, 7, index & 0x7F, 0x244, values, count, write, 0xFFF);
}

void CVisionStatsDrvFennel::YGOCEnable(bool enable) {
    Bits(0x1F0, 0, 1, !enable);
}

void CVisionStatsDrvFennel::YGOCConfig(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                       uint32_t f) {
    // Two values share this word, so a of 0x100 and b of 2 give 0x200100; the other four have a
    // register each.
    Bits(0x1FC, 0, 16, a);
    Bits(0x1FC, 20, 3, b & 7);
    Bits(0x200, 0, 17, c);
    Bits(0x204, 0, 17, d);
    Bits(0x208, 0, 16, e);
    Bits(0x20C, 0, 16, f);
}

void CVisionStatsDrvFennel::RVCEnable(bool enable) {
    Bits(0x21C, 0, 1, !enable);
}

void CVisionStatsDrvFennel::RVCRadScaleSet(uint32_t scale) {
    Bits(0x21C, 4, 3, scale);
}

void CVisionStatsDrvFennel::RVCConfig(uint32_t a, uint32_t b, uint32_t x, uint32_t y) {
    // Both words are packed in halves: a of 0x10 and b of 0x20 give 0x200010, and y sits above x
    // in the next word.
    Bits(0x228, 0, 8, a);
    Bits(0x228, 16, 8, b);
    Bits(0x22C, 0, 14, x);
    Bits(0x22C, 16, 14, y);
}

void CVisionStatsDrvFennel::RVCRadGainMemAccess(uint32_t* values, uint32_t index, uint32_t count,
                                                bool write) {
    // Works through an index register like the global table, but with a 9-bit index and 16-bit
    // entries.
    Port(0x230, 9, index, 0x234, values, count, write, 0xFFFF);
}

void CVisionStatsDrvFennel::VNFConfig(uint32_t mode, bool b1, bool b2, bool b3) {
    // The flags run downwards from bit 4 to bit 1. Bit 0 belongs to VNFEnable and is left alone,
    // so the two methods can be called in either order.
    Bits(0x24C, 4, 1, mode & 1);
    Bits(0x24C, 3, 1, b1);
    Bits(0x24C, 2, 1, b2);
    Bits(0x24C, 1, 1, b3);
}

void CVisionStatsDrvFennel::VNFEnable(bool enable) {
    Bits(0x24C, 0, 1, !enable);
}

void CVisionStatsDrvFennel::VNFParamSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                        uint32_t f) {
    Bits(0x258, 0, 3, a);
    // b goes above c in this word, not in argument order: b of 3 and c of 0x200 give 0x30200.
    Bits(0x3C8, 0, 10, c);
    Bits(0x3C8, 16, 3, b);
    Bits(0x3CC, 0, 15, d);
    Bits(0x3D0, 0, 12, e);
    Bits(0x3D4, 0, 12, f);
}

void CVisionStatsDrvFennel::VNFStdYLutAccess(uint32_t* values, uint32_t, uint32_t count,
                                             bool write) {
    // The caller's index is ignored and the transfer starts at the first entry. There is room for
    // 33 words before the table at 0x2E0, so a larger count would run into it.
    Port(0, 0, 0, 0x25C, values, count, write, 0xFFF);
}

void CVisionStatsDrvFennel::VNFDotDetectLutAccess(uint32_t* values, uint32_t, uint32_t count,
                                                  bool write) {
    // This table too has 33 words, up to the coefficients at 0x364.
    Port(0, 0, 0, 0x2E0, values, count, write, 0xFFF);
}

void CVisionStatsDrvFennel::VNFYCoeffAccess(uint32_t* words, uint32_t, uint32_t count, bool write) {
    // Whole 32-bit words are passed unmasked. 25 of them fit before 0x3C8, where the registers of
    // VNFParamSet begin.
    Port(0, 0, 0, 0x364, words, count, write, 0xFFFFFFFF);
}

void CVisionStatsDrvFennel::MMSEnable(bool enable) {
    // A true enable bit, written as given, unlike the bypass bits of the neighbouring stages.
    Bits(0x40C, 0, 1, enable);
}

void CVisionStatsDrvFennel::DPREnable(bool enable) {
    Bits(0x128, 0, 1, !enable);
}

void CVisionStatsDrvFennel::PDPEnable(bool enable) {
    // The PDP driver takes a bypass flag, so the sense is turned round here.
    m_pdp->PDPBypass(!enable);
}

void CVisionStatsDrvFennel::PDPSetParams(const sPDPParameterBlock& block, int x, int y) {
    m_pdp->PDPSetParams(block, x, y);
}

void CVisionStatsDrvFennel::PDPSetBlackLevel(int16_t level) {
    m_pdp->PDPSetBlackLevel(level);
}
