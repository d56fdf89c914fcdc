/*
 * Turns vision settings into bit fields of a register image: input size, pre-processing, two
 * resizers, a key-point detector and lookup tables. The statistics driver builds the resizers, the
 * detector and the hue map on one shared image, each at its own offset, and deletes them again.
 * Settings travel through an IspRegisterWriter bound to a base: Put changes the named fields and
 * keeps the word's other bits, while Write replaces the whole word. Lookup tables go through the
 * image's AccessTable instead. Stages with a bypass bit store the inverse of their enable
 * argument.
 */
#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"

#include <cmath>
#include <cstdio>

#include "camera/IspDrivers/Fennel/CISPSubBlockDrvFennel.h"
#include "platform/arithmetic.h"

namespace {

// Vision statistics, absolute.
constexpr uint32_t kInputSize = 0x78000;
// Fourteen bits hold widths up to 16383; the test's 9000 would not fit in thirteen.
constexpr Field kInputWidth{0, 14};
constexpr sIspField kInputSelect{0x78004, {0, 2}};
constexpr sIspField kPdpBypass{0x78034, {0, 1}};
constexpr uint32_t kPreConfig = 0x781E0;
constexpr Field kPreDownSize{0, 2};
constexpr Field kPrePixType{2, 2};
constexpr Field kPreFlag{4, 1};
constexpr Field kPreScaleA{8, 2};
constexpr Field kPreScaleB{10, 2};
constexpr uint32_t kPreOffsets = 0x781E4;
constexpr uint32_t kPreLuma = 0x781E8;
constexpr sIspField kLutBypass{0x7823C, {0, 1}};
constexpr sIspField kVnfBypass{0x7824C, {0, 1}};
constexpr sIspField kMmsEnable{0x7840C, {0, 1}};
constexpr uint32_t kStatsLutTable = 135;

// Resizer, from its base.
constexpr uint32_t kResControl = 0x00;
constexpr Field kResBypass{0, 1};
constexpr Field kResModeA{4, 1};
constexpr Field kResModeB{5, 1};
constexpr uint32_t kResSrcSize = 0x04;
constexpr uint32_t kResOutSize = 0x08;
constexpr uint32_t kResStart[2] = {0x0C, 0x10};
constexpr uint32_t kResStep[2] = {0x14, 0x18};
constexpr uint32_t kResScale[2] = {0x1C, 0x20};
// Seventeen bits of eighths, so a start reaches 131071 / 8 = 16383.875; the mask drops higher
// bits.
constexpr uint32_t kStartMask = 0x1FFFF;
// Nineteen bits of 16.16 leave three integer bits, so a ratio must stay below 8.0, which is
// 0x80000 and would be masked to 0. The scales use this mask too, so the same limit holds for the
// reciprocal.
constexpr uint32_t kStepMask = 0x7FFFF;

// Key-point detector, from its base.
constexpr uint32_t kKeyControl = 0x00;
constexpr Field kKeyBypass{0, 1};
constexpr Field kKeyMode{4, 2};
constexpr Field kKeyNms{6, 1};
constexpr Field kKeyParameter{8, 4};
constexpr Field kKeyLutBypass{14, 1};
constexpr Field kKeyParedGrid{16, 1};
constexpr Field kKeySubSample{17, 4};
constexpr uint32_t kKeySrcFrame = 0x08;
// Counted from the start of the register space: it lies 0x20 below the detector's base of 0x80020,
// so it needs the writer with base 0.
constexpr uint32_t kKeyFrameAbsolute = 0x80000;
constexpr uint32_t kKeyRegionStart = 0x14;
constexpr uint32_t kKeyRegionSize = 0x18;
constexpr uint32_t kKeyThresholds = 0x1C;  // + 20 x column + 4 x row
constexpr sIspField kKeyOutShift{0xEC, {0, 4}};
constexpr sIspField kKeyOutMax{0xF0, {0, 20}};
constexpr sIspField kKeyLineMax{0xF4, {0, 11}};
constexpr uint32_t kParedGrid[3] = {0xFC, 0x100, 0x104};
// Still relative to the detector's base, although far from its other registers: 0x80020 + 0x110C0
// = 0x910E0.
constexpr sIspField kKeyDmaEnable{0x110C0, {0, 1}};
constexpr sIspField kKeyDmaAddress{0x110D0, {6, 26}};
constexpr uint32_t kKeyLutTable = 139;
// Each code repeats the two-bit factor in both halves of the four-bit field: 2 is 0b10 and becomes
// 0b1010, which is 10.
constexpr uint32_t kSubSampleCodes[4] = {0, 5, 10, 15};

constexpr uint32_t kHueMapGroup = 0x8000;
constexpr uint32_t kPipe0ResBase = 0x783E4;
constexpr uint32_t kKeyResBase = 0x8012C;
constexpr uint32_t kDetKeyBase = 0x80020;

// Halves away from zero, in single precision, then to unsigned.
uint32_t Rounded(float v) {
    return platform::SaturateCast<uint32_t>(std::round(v));
}

}  // namespace

// ---- Resizer -------------------------------------------------------------------------------

CISPVisionResDrvFennel::CISPVisionResDrvFennel(const char* name, CObject* parent,
                                               CIspHWRegConfigFennel* image, uint32_t base)
    : CISPVisionResDrv(name, parent), m_regs(IspRegisterWriter::Image(image, base)) {}

void CISPVisionResDrvFennel::SetSrcSize(uint32_t width, uint16_t height) {
    m_regs.Put(kResSrcSize, {{kIspRegionX, width}, {kIspRegionY, height}});
}

// Derives the register values from a source rectangle: starts in eighths, steps as source per
// output in 16.16, scales as the reciprocals. For 1920 across to 640, kx is 3.0, the step 196608
// and the scale 21845. Widths and heights on both sides must be nonzero, since each ends up as a
// divisor.
void CISPVisionResDrvFennel::SetupRes(float x0, float y0, float width, float height,
                                      uint32_t outWidth, uint32_t outHeight) {
    const float kx = width / static_cast<float>(outWidth);
    const float ky = height / static_cast<float>(outHeight);
    // Eight arguments select the register overload, so this is no recursion. The scales come from
    // the unrounded ratios, which keeps the steps' rounding error out of them.
    SetupRes(Rounded(8 * x0), Rounded(8 * y0), Rounded(65536 * kx), Rounded(65536 * ky),
             Rounded((1 / kx) * 65536), Rounded((1 / ky) * 65536), outWidth, outHeight);
}

void CISPVisionResDrvFennel::SetupRes(uint32_t startX, uint32_t startY, uint32_t stepX,
                                      uint32_t stepY, uint32_t scaleX, uint32_t scaleY,
                                      uint32_t outWidth, uint32_t outHeight) {
    // Built from zero and stored whole, so bits outside the two size fields end up cleared.
    m_regs.Write(kResOutSize, static_cast<uint32_t>(kIspRegionX.Replace(
                                  kIspRegionY.Replace(0, outHeight), outWidth)));
    m_regs.Write(kResStart[0], startX & kStartMask);
    m_regs.Write(kResStart[1], startY & kStartMask);
    m_regs.Write(kResStep[0], stepX & kStepMask);
    m_regs.Write(kResStep[1], stepY & kStepMask);
    m_regs.Write(kResScale[0], scaleX & kStepMask);
    m_regs.Write(kResScale[1], scaleY & kStepMask);
}

void CISPVisionResDrvFennel::Enable(bool enable) {
    // The bit means bypass, hence the inversion: enabling writes 0.
    m_regs.Put({kResControl, kResBypass}, !enable);
}

void CISPVisionResDrvFennel::SetResMode(_eVisionResMode first, _eVisionResMode second) {
    // Each mode is cut to its low bit, so a 2 would be stored as 0.
    m_regs.Put(kResControl, {{kResModeA, first & 1u}, {kResModeB, second & 1u}});
}

// ---- Key-point detector --------------------------------------------------------------------

CISPVisionDetKeyDrvFennel::CISPVisionDetKeyDrvFennel(const char* name, CObject* parent,
                                                     CIspHWRegConfigFennel* image, uint32_t base)
    : CISPVisionDetKeyDrv(name, parent),
      m_image(image),
      m_regs(IspRegisterWriter::Image(image, base)),
      m_space(IspRegisterWriter::Image(image, 0)) {}

void CISPVisionDetKeyDrvFennel::Enable(bool enable) {
    m_regs.Put({kKeyControl, kKeyBypass}, !enable);
}

void CISPVisionDetKeyDrvFennel::BypassGlobalLut(bool bypass) {
    m_regs.Put({kKeyControl, kKeyLutBypass}, bypass);
}

// Edits one copy of the control word and stores it once, so the bits set by Enable, SetSubSample
// and ParedGridEnable survive. A mode of 4 or more, or a suppression mode of 2 or more, leaves its
// field as it was, while the parameter is still updated.
void CISPVisionDetKeyDrvFennel::KeyDetectionConfig(eDetKeyDrvKeyMode mode,
                                                   eDetKeyDrvKeyNonMaxSuppressMode nms,
                                                   int8_t parameter) {
    uint64_t word = m_regs.Read(kKeyControl);
    if (mode < 4) {
        word = kKeyMode.Replace(word, mode);
    }
    if (nms < 2) {
        word = kKeyNms.Replace(word, nms);
    }
    // The cast stops sign extension into the 64-bit word: -1 arrives as 0xFF and reads back as 0xF
    // in the four-bit field.
    word = kKeyParameter.Replace(word, static_cast<uint8_t>(parameter));
    m_regs.Write(kKeyControl, static_cast<uint32_t>(word));
}

void CISPVisionDetKeyDrvFennel::SetSubSample(eDetKeyDrvDecSubSampFactor factor) {
    uint64_t word = m_regs.Read(kKeyControl);
    // The bound also protects the table index; factor 4 has no code and leaves the old one in
    // place.
    if (factor < 4) {
        word = kKeySubSample.Replace(word, kSubSampleCodes[factor]);
    }
    // Stored even when nothing changed, so the word still enters the image's dirty range; the test
    // relies on this.
    m_regs.Write(kKeyControl, static_cast<uint32_t>(word));
}

void CISPVisionDetKeyDrvFennel::GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count,
                                                   bool write) {
    // AccessTable takes the count before the first entry, the reverse of this method's parameters.
    m_image->AccessTable(kKeyLutTable, data, count, first, 0, write);
}

void CISPVisionDetKeyDrvFennel::SrcFrameSet(uint32_t width, uint32_t height) {
    // The frame size lives in two registers, 0x80028 and 0x80000, and both are set here so that
    // they agree.
    m_regs.Put(kKeySrcFrame, {{kInputWidth, width}, {kIspRegionY, height}});
    m_space.Put(kKeyFrameAbsolute, {{kInputWidth, width}, {kIspRegionY, height}});
}

void CISPVisionDetKeyDrvFennel::DetectRegionSet(uint16_t x, uint16_t y, uint16_t width,
                                                uint16_t height) {
    // The start fields hold x up to 2047 and y up to 4095; the size fields below are narrower, 511
    // by 1023.
    m_regs.Put(kKeyRegionStart, {{{0, 11}, x}, {{16, 12}, y}});
    m_regs.Put(kKeyRegionSize, {{{0, 9}, width}, {{16, 10}, height}});
}

// Stores the 5 x 5 table column by column in 25 consecutive words: t[r][j] goes to 0x1C + 20 j + 4
// r, so t[0][1] lands at 0x30 and t[4][4] at 0x7C.
void CISPVisionDetKeyDrvFennel::DetectThresholdSet(const uint16_t (*t)[5]) {
    for (uint32_t r = 0; r < 5; r++) {
        for (uint32_t j = 0; j < 5; j++) {
            // Put rather than Write keeps the upper half of each word.
            m_regs.Put({kKeyThresholds + 20 * j + 4 * r, {0, 16}}, t[r][j]);
        }
    }
}

void CISPVisionDetKeyDrvFennel::KeyOutShiftSet(uint8_t shift) {
    m_regs.Put(kKeyOutShift, shift);
}

void CISPVisionDetKeyDrvFennel::KeyOutMaxSet(uint32_t keys) {
    m_regs.Put(kKeyOutMax, keys);
}

void CISPVisionDetKeyDrvFennel::KeyLineMaxSet(uint32_t keys) {
    m_regs.Put(kKeyLineMax, keys);
}

void CISPVisionDetKeyDrvFennel::KeyOutDMAEnable(bool enable) {
    m_regs.Put(kKeyDmaEnable, enable);
}

void CISPVisionDetKeyDrvFennel::KeyOutDMAConfig(void* address) {
    // The shift drops the low six bits and the field at bit 6 puts the rest back in place:
    // 0x12345678 becomes 0x48D159 and is stored as 0x12345640. Address bits from 32 up lie outside
    // the 26-bit field.
    m_regs.Put(kKeyDmaAddress, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) >> 6));
}

void CISPVisionDetKeyDrvFennel::ParedGridEnable(bool enable) {
    m_regs.Put({kKeyControl, kKeyParedGrid}, enable);
}

void CISPVisionDetKeyDrvFennel::ParedGridRegionSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                                                   uint16_t e, uint16_t f) {
    // The three words are packed differently: a and b have 11 and 12 bits, c and d one bit more
    // each, and e and f seven bits in neighbouring bytes.
    m_regs.Put(kParedGrid[0], {{{0, 11}, a}, {{16, 12}, b}});
    m_regs.Put(kParedGrid[1], {{{0, 12}, c}, {{16, 13}, d}});
    m_regs.Put(kParedGrid[2], {{{0, 7}, e}, {{8, 7}, f}});
}

// ---- Vision statistics ---------------------------------------------------------------------

CISPVisionStatsDrvFennel::CISPVisionStatsDrvFennel(const char* name, CObject* parent,
                                                   CIspHWRegConfigFennel* image)
    : CISPVisionStatsDrv(name, parent),
      pipe0Res(new CISPVisionResDrvFennel("ProcPipe0Res", this, image, kPipe0ResBase)),
      keyRes(new CISPVisionResDrvFennel("ProcKeyRes", this, image, kKeyResBase)),
      detKey(nullptr),
      hueMap(nullptr),
      m_image(image),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    // The two names below derive from this driver's own, so they are built in the body, once the
    // base has set Name(); until then both pointers stay null. snprintf cuts a long name to the
    // buffer.
    char sub[CObject::kNameLength];
    std::snprintf(sub, sizeof(sub), "%sDetKey", Name());
    detKey = new CISPVisionDetKeyDrvFennel(sub, this, image, kDetKeyBase);
    std::snprintf(sub, sizeof(sub), "%sHueMap", Name());
    // Words() is indexed in 32-bit words, so the byte offset is divided by 4: 0x8000 becomes index
    // 0x2000. The hue map gets this bare pointer instead of the image.
    hueMap = new CISPHueMapDrvFennel(sub, this, image->Words() + kHueMapGroup / 4);
}

// Runs before the base class is torn down, so the sub-drivers go while their parent object still
// exists.
CISPVisionStatsDrvFennel::~CISPVisionStatsDrvFennel() {
    delete pipe0Res;
    delete keyRes;
    delete detKey;
    delete hueMap;
}

// Keeps the bits around the size fields, unlike SetPipe0SrcFrame, which writes the same register;
// whichever runs last sets the size. The config is read during the call and its pointer is not
// kept.
void CISPVisionStatsDrvFennel::InputConfig(const sVisionDrvIOConfig* config) {
    m_regs.Put(kInputSize, {{kInputWidth, config->width}, {kIspRegionY, config->height}});
    // The field is two bits wide: the test passes 6 (0b110) and finds 2.
    m_regs.Put(kInputSelect, config->inputSelect);
}

void CISPVisionStatsDrvFennel::PDPEnable(bool enable) {
    m_regs.Put(kPdpBypass, !enable);
}

void CISPVisionStatsDrvFennel::VNFEnable(bool enable) {
    m_regs.Put(kVnfBypass, !enable);
}

void CISPVisionStatsDrvFennel::MMSEnable(bool enable) {
    // This bit is an enable, not a bypass, so it is not inverted.
    m_regs.Put(kMmsEnable, enable);
}

void CISPVisionStatsDrvFennel::PreProcessingScaleFactorSet(uint8_t first, uint8_t second) {
    // Shares its register with PreProcessingConfig, using bits 8 to 11 against 0 to 4. Each Put
    // keeps the other's fields, so the two may run in either order.
    m_regs.Put(kPreConfig, {{kPreScaleA, first}, {kPreScaleB, second}});
}

void CISPVisionStatsDrvFennel::PreProcessingConfig(eVisionDrvPreInputPixType type,
                                                   eVisionDrvPreDownSize down, bool flag) {
    m_regs.Put(kPreConfig, {{kPreDownSize, down}, {kPrePixType, type}, {kPreFlag, flag}});
}

void CISPVisionStatsDrvFennel::PreProcessingOffsetSet(uint16_t first, uint16_t second) {
    // Three bits each, so offsets run from 0 to 7.
    m_regs.Put(kPreOffsets, {{{0, 3}, first}, {{4, 3}, second}});
}

void CISPVisionStatsDrvFennel::PreProcessingLumaCoeffSet(uint8_t a, uint8_t b, uint8_t c) {
    // Three byte-wide coefficients; the word's top byte is kept.
    m_regs.Put(kPreLuma, {{{0, 8}, a}, {{8, 8}, b}, {{16, 8}, c}});
}

void CISPVisionStatsDrvFennel::GlobalLutConfig(bool enable) {
    m_regs.Put(kLutBypass, !enable);
}

void CISPVisionStatsDrvFennel::GlobalLutMemAccess(uint8_t* data, uint8_t first, uint8_t count,
                                                  bool write) {
    m_image->AccessTable(kStatsLutTable, data, count, first, 0, write);
}

void CISPVisionStatsDrvFennel::SetPipe0SrcFrame(uint32_t width, uint32_t height) {
    // Starts from a zero word, so the bits that InputConfig preserves beside the sizes are cleared
    // here.
    m_regs.Write(kInputSize,
                 static_cast<uint32_t>(kIspRegionY.Replace(kInputWidth.Replace(0, width), height)));
}
