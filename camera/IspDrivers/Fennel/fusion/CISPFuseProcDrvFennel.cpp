/*
 * Programs the fusion block through a register image: two similar stages, one with values per
 * scale (Ms) and one with single values, and an SBS stage. The setters mask and pack their
 * arguments for m_regs, while the larger tables go through m_image. FuseProcInit feeds the setters
 * with settings that do not depend on the frame; FuseProcProcess derives gains, scales and
 * inverse-noise tables from one frame's metadata. Both read the same flags of sFuseProcParam, so
 * they need matching parameters. The control words are shared between setters, each of which
 * replaces only its own fields.
 */
#include "camera/IspDrivers/Fennel/fusion/CISPFuseProcDrvFennel.h"

#include <cmath>

#include "camera/IspDrivers/IspNoise.h"
#include "camera/records/sMetaData.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kSrcSize = 0x5C000;
constexpr sIspField kProcConfig{0x5C004, {0, 1}};

// MS fuse.
constexpr uint32_t kMsControl = 0x60000;
constexpr uint32_t kMsNcc = 0x60004;
constexpr uint32_t kMsLongGain[2] = {0x6000C, 0x60010};
constexpr uint32_t kMsWeights = 0x60014;  // + 8 x scale, first then second
constexpr uint32_t kMsMinDen[2] = {0x6003C, 0x60040};
constexpr uint32_t kMsCsc1Offsets = 0x60044;
constexpr uint32_t kMsCsc1 = 0x60050;
constexpr uint32_t kMsCsc2Offsets = 0x60074;
constexpr uint32_t kMsCsc2 = 0x60080;
constexpr uint32_t kMsInvStdScale = 0x600AC;
constexpr uint32_t kMsInvStdMax = 0x600C0;
constexpr uint32_t kMsPd[2] = {0x600C4, 0x600D8};
constexpr uint32_t kMsNccParam = 0x600EC;
constexpr uint32_t kMsNccMod = 0x60100;
constexpr uint32_t kMsRadGain[2] = {0x60114, 0x60118};

// Fuse.
constexpr uint32_t kControl = 0x60128;
constexpr uint32_t kNcc = 0x6012C;
constexpr uint32_t kLongGain[2] = {0x60134, 0x60138};
constexpr uint32_t kWeights[2] = {0x6013C, 0x60140};
constexpr uint32_t kMinDen[2] = {0x60144, 0x60148};
constexpr uint32_t kOffsets[2] = {0x6014C, 0x60150};
constexpr uint32_t kInvStdMax = 0x6015C;
constexpr uint32_t kPd[2] = {0x60160, 0x60164};
constexpr uint32_t kNccParam = 0x60168;
constexpr uint32_t kNccMod = 0x6016C;
constexpr uint32_t kRadGain[2] = {0x60170, 0x60174};

// SBS.
constexpr sIspField kSbsBypass{0x60184, {0, 1}};
constexpr uint32_t kSbsThresholds = 0x60188;
constexpr sIspField kSbsThirdThreshold{0x6018C, {0, 16}};
constexpr uint32_t kSbsCoefficients = 0x60190;

// Table numbers for AccessTable, a numbering separate from the register offsets above.
constexpr uint32_t kMsInvStdTable = 103;
constexpr uint32_t kMsRadGainTable = 104;
constexpr uint32_t kInvStdTable = 105;
constexpr uint32_t kRadGainTable = 106;
constexpr uint32_t kNormTable = 107;

// Each field is a bit position and a width. Bypass and RadShift sit at the same place in both
// control words, but bits 9 to 11 are the scale count in the MS word and configuration fields in
// the other, so kScaleCount belongs with kMsControl alone.
constexpr Field kBypass{0, 1};
constexpr Field kRadShift{6, 3};
constexpr Field kScaleCount{9, 3};
constexpr Field kRadA{0, 14};
constexpr Field kRadB{16, 14};
constexpr Field kRadC{0, 8};
constexpr Field kRadD{16, 8};
constexpr uint32_t k17Bits = 0x1FFFF;
constexpr uint32_t k13Bits = 0x1FFF;
constexpr uint32_t k20Bits = 0xFFFFF;
constexpr uint32_t k29Bits = 0x1FFFFFFF;
constexpr uint32_t kSecondWeightMask = 0x1FF;

// The MS control word's configuration fields: f0-f4 single bits from bit 1, f5-f9 two bits
// each from bit 12, f10 and f11 single bits.
constexpr Field kMsConfigFields[12] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {12, 2},
                                       {14, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 1}, {23, 1}};
constexpr Field kMsNccFields[6] = {{0, 1}, {1, 2}, {3, 2}, {5, 2}, {7, 2}, {9, 2}};
constexpr Field kConfigFields[8] = {{1, 1}, {2, 1}, {3, 1},  {4, 1},
                                    {5, 1}, {9, 2}, {11, 1}, {12, 1}};
constexpr Field kNccFields[2] = {{0, 1}, {1, 2}};

// Defaults.
constexpr uint32_t kPdFirst = 0x80A00;   // 2560, shift 8
constexpr uint32_t kPdSecond = 0x80E00;  // 3584, shift 8
// Packed like the two above: 2048 with shift 7 here and 3072 with shift 8 on the next line. They
// serve the last of the five MS scales.
constexpr uint32_t kMsPdFirstLast = 0x70800;
constexpr uint32_t kMsPdSecondLast = 0x80C00;
constexpr uint32_t kFuseNcc = 0x803D7;  // 983, shift 8
constexpr uint32_t kNccModifier = 0x4E42006;
constexpr uint32_t kMsNccParam0 = 0x403D7;
constexpr uint32_t kMsNccParamLast = 0x4028F;
// Each offset cancels its counterpart in kCsc2Offsets within 17 bits: 0x1DF00 + 0x2100 and 0x18000
// + 0x8000 both make 0x20000, which is 0 modulo 2^17. A change to one set normally calls for the
// same change to the other.
constexpr uint32_t kCsc1Offsets[3] = {0x1DF00, 0x18000, 0x18000};
constexpr uint16_t kCsc1[9] = {0x1002, 0x0001, 0x166F, 0x1002, 0xFA80,
                               0xF494, 0x1000, 0x1C5C, 0x0001};
constexpr uint32_t kCsc2Offsets[3] = {0x2100, 0x8000, 0x8000};
constexpr uint16_t kCsc2[9] = {0x04C8, 0x0964, 0x01D2, 0xFD4D, 0xFAB4,
                               0x0800, 0x0800, 0xF94D, 0xFEB3};
constexpr uint8_t kSbsCoefficientDefaults[4] = {2, 8, 27, 32};
constexpr uint32_t kNormDefaults[CISPFuseProcDrvFennel::kNormEntries] = {
    0x8000, 0x4925, 0x3333, 0x2762, 0x2000, 0x1F08, 0x1A42, 0x16C1, 0x1414, 0x11A8, 0x1000, 0x0EA1,
    0x0C56, 0x0B81, 0x097B, 0x1AF3, 0x1746, 0x147B, 0x1249, 0x1041, 0x0ED7, 0x0DA7, 0x0BA3, 0x0AE5,
    0x0910, 0x0F0F, 0x0DD6, 0x0CCD, 0x0B03, 0x0A58, 0x08AE, 0x0A73, 0x09D9, 0x0853, 0x0800};

// Per-frame constants.
constexpr uint16_t kMinDenWeight = 8;  // 8.192 rounded
constexpr uint16_t kMinDenSecondOn = 32;
constexpr float kDefaultGains[3] = {1.8581543f, 1.0f, 2.2419434f};
// The BT.601 luma weights for red, green and blue, in the order of the gains that ColourNorms
// receives.
constexpr double kLumaRow[3] = {0.299, 0.587, 0.114};
// The second row is the first divided by 1.5. Entry 0 normalises the fuse stage's inverse-noise
// table; entries 1 to 5 give the five MS scales, which is why FuseProcProcess reads t[i + 1]
// there.
constexpr double kNormalisation[2][6] = {{1.25, 1.25, 0.9, 0.7, 0.6, 0.15},
                                         {0.8333333, 0.8333333, 0.6, 0.46666667, 0.4, 0.1}};
constexpr float kInvStdMaxValue = 0.1f;
// The spacing is 2 up to level 16 and then doubles after every four entries, ending at 128, so the
// 33 levels lie closest together in the dark end of the range.
constexpr uint16_t kFineLevels[kNoiseLevels] = {
    0,  2,  4,   6,   8,   10,  12,  14,  16,  20,  24,  28,  32,  40,  48,  56,  64,
    80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024};

// Reads the word once, replaces the listed fields and writes it back once. Bits outside the fields
// survive, which matters for the control words: a new configuration must not undo the bypass bit,
// the RadShift or the scale count set by other methods. `values` needs `count` entries in the
// order of `fields`.
void PutFields(const IspRegisterWriter& regs, uint32_t offset, const Field* fields,
               const uint8_t* values, uint32_t count) {
    uint64_t word = regs.Read(offset);
    for (uint32_t i = 0; i < count; i++) {
        word = fields[i].Replace(word, values[i]);
    }
    regs.Write(offset, static_cast<uint32_t>(word));
}

uint16_t Rounded16(double v) {
    return static_cast<uint16_t>(platform::SaturateCast<uint32_t>(std::round(v)));
}

}  // namespace

CISPFuseProcDrvFennel::CISPFuseProcDrvFennel(const char* name, CObject* parent,
                                             CIspHWRegConfigFennel* image)
    : CISPFuseProcDrv(name, parent), m_regs(IspRegisterWriter::Image(image, 0)), m_image(image) {
    Reset();
}

// Width and height share one word. It is built up from 0, so nothing of the earlier size remains.
void CISPFuseProcDrvFennel::SetSrcSize(uint32_t width, uint16_t height) {
    m_regs.Write(kSrcSize,
                 static_cast<uint32_t>(kIspRegionX.Replace(kIspRegionY.Replace(0, height), width)));
}

void CISPFuseProcDrvFennel::FuseProcConfig(uint32_t config) {
    // Only bit 0 of the argument counts.
    m_regs.Put(kProcConfig, config & 1);
}

void CISPFuseProcDrvFennel::MsFuseBypass(bool bypass) {
    m_regs.Put({kMsControl, kBypass}, bypass);
}

void CISPFuseProcDrvFennel::MsFuseConfig(const sFuseProcMSFuseConfig* config) {
    PutFields(m_regs, kMsControl, kMsConfigFields, config->f, 12);
}

void CISPFuseProcDrvFennel::MsFuseNCCConfig(const sFuseProcMSFuseNCCConfig* config) {
    PutFields(m_regs, kMsNcc, kMsNccFields, config->f, 6);
}

void CISPFuseProcDrvFennel::MsFuseScaleNumSet(uint8_t scales) {
    m_regs.Put({kMsControl, kScaleCount}, scales);
}

void CISPFuseProcDrvFennel::MsFuseLongGainSet(uint16_t g1, uint16_t g2) {
    m_regs.Write(kMsLongGain[0], g1);
    m_regs.Write(kMsLongGain[1], g2);
}

// The two weights of a scale are neighbours, so the stride is 8 bytes: scale 2 goes to 0x60024 and
// 0x60028. Both arrays need kScales entries.
void CISPFuseProcDrvFennel::MsFuseWeightsSet(const uint16_t* first, const uint16_t* second) {
    for (uint32_t i = 0; i < kScales; i++) {
        m_regs.Write(kMsWeights + 8 * i, first[i]);
        m_regs.Write(kMsWeights + 8 * i + 4, second[i]);
    }
}

// The first weight is written whole, while the second has nine bits and so ranges from 0 to 511.
void CISPFuseProcDrvFennel::MsFuseMinDenWeightSet(uint16_t weight, uint16_t second) {
    m_regs.Write(kMsMinDen[0], weight);
    m_regs.Write(kMsMinDen[1], second & kSecondWeightMask);
}

// Three 17-bit offsets and nine coefficients, one register each. The coefficients are passed on as
// raw 16-bit patterns without sign extension, so 0xFA80 is written as 0x0000FA80.
void CISPFuseProcDrvFennel::MsFuseCSC1Set(const uint32_t* offsets, const uint16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Write(kMsCsc1Offsets + 4 * i, offsets[i] & k17Bits);
    }
    for (uint32_t k = 0; k < 9; k++) {
        m_regs.Write(kMsCsc1 + 4 * k, c[k]);
    }
}

void CISPFuseProcDrvFennel::MsFuseCSC2Set(const uint32_t* offsets, const uint16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Write(kMsCsc2Offsets + 4 * i, offsets[i] & k17Bits);
    }
    for (uint32_t k = 0; k < 9; k++) {
        m_regs.Write(kMsCsc2 + 4 * k, c[k]);
    }
}

// Keeps the 13 bits that Num2RangeData fills, six of exponent above seven of mantissa. One word
// goes to each scale, and a single maximum serves them all.
void CISPFuseProcDrvFennel::MsFuseInvStdScaleMaxSet(const sFuseProcInvStd* scales,
                                                    sFuseProcInvStd max) {
    for (uint32_t i = 0; i < kScales; i++) {
        m_regs.Write(kMsInvStdScale + 4 * i, scales[i].word & k13Bits);
    }
    m_regs.Write(kMsInvStdMax, max.word & k13Bits);
}

// Twenty bits hold a 16-bit value with its shift above it, so 0x80A00 passes the mask unchanged.
void CISPFuseProcDrvFennel::MsFuseParamPDSet(const sFuseProcParamPD* first,
                                             const sFuseProcParamPD* second) {
    for (uint32_t i = 0; i < kScales; i++) {
        m_regs.Write(kMsPd[0] + 4 * i, first->v[i] & k20Bits);
        m_regs.Write(kMsPd[1] + 4 * i, second->v[i] & k20Bits);
    }
}

void CISPFuseProcDrvFennel::MsFuseParamNCCSet(const sFuseProcParamNCC* ncc,
                                              const sFuseProcParamNCCMod* modifier) {
    for (uint32_t i = 0; i < kScales; i++) {
        m_regs.Write(kMsNccParam + 4 * i, ncc->v[i] & k20Bits);
        m_regs.Write(kMsNccMod + 4 * i, modifier->v[i] & k29Bits);
    }
}

// The four parameters fill two registers that are rewritten whole, a and c in the low halves, b
// and d from bit 16. The shift has no register of its own and goes into its field of the control
// word.
void CISPFuseProcDrvFennel::MsFuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d,
                                                uint8_t shift) {
    m_regs.Write(kMsRadGain[0], static_cast<uint32_t>(kRadA.Replace(kRadB.Replace(0, b), a)));
    m_regs.Write(kMsRadGain[1], static_cast<uint32_t>(kRadC.Replace(kRadD.Replace(0, d), c)));
    m_regs.Put({kMsControl, kRadShift}, shift);
}

// The cast is there because AccessTable takes a pointer to non-const data. `gains` must hold
// kRadGainEntries values, as no length is passed in.
void CISPFuseProcDrvFennel::MsFuseRadGainMemSet(const uint16_t* gains) {
    m_image->AccessTable(kMsRadGainTable, const_cast<uint16_t*>(gains), kRadGainEntries, 0, 0,
                         true);
}

void CISPFuseProcDrvFennel::FuseBypass(bool bypass) {
    m_regs.Put({kControl, kBypass}, bypass);
}

void CISPFuseProcDrvFennel::FuseConfig(const sFuseProcFuseConfig* config) {
    PutFields(m_regs, kControl, kConfigFields, config->f, 8);
}

void CISPFuseProcDrvFennel::FuseNCCConfig(const sFuseProcFuseNCCConfig* config) {
    PutFields(m_regs, kNcc, kNccFields, config->f, 2);
}

void CISPFuseProcDrvFennel::FuseLongGainSet(uint16_t g1, uint16_t g2) {
    m_regs.Write(kLongGain[0], g1);
    m_regs.Write(kLongGain[1], g2);
}

void CISPFuseProcDrvFennel::FuseWeightsSet(uint16_t first, uint16_t second) {
    m_regs.Write(kWeights[0], first);
    m_regs.Write(kWeights[1], second);
}

void CISPFuseProcDrvFennel::FuseMinDenWeightSet(uint16_t weight, uint16_t second) {
    m_regs.Write(kMinDen[0], weight);
    m_regs.Write(kMinDen[1], second & kSecondWeightMask);
}

void CISPFuseProcDrvFennel::FuseOffsetSet(uint32_t first, uint32_t second) {
    m_regs.Write(kOffsets[0], first & k17Bits);
    m_regs.Write(kOffsets[1], second & k17Bits);
}

void CISPFuseProcDrvFennel::FuseInvStdMaxSet(sFuseProcInvStd max) {
    m_regs.Write(kInvStdMax, max.word & k13Bits);
}

// Copies the structures into plain words for AccessTable. Nothing is masked here, unlike in the
// register setters, so bits above the 13 coded ones would reach the table; callers should start
// from zeroed entries.
void CISPFuseProcDrvFennel::FuseInvStdMemSet(const sFuseProcInvStd* table) {
    uint32_t words[kInvStdEntries];
    for (uint32_t k = 0; k < kInvStdEntries; k++) {
        words[k] = table[k].word;
    }
    m_image->AccessTable(kInvStdTable, words, kInvStdEntries, 0, 0, true);
}

// This stage has no scales, so only entry 0 of each structure is used. That lets FuseProcInit hand
// the same two structures to both stages.
void CISPFuseProcDrvFennel::FuseParamPDSet(const sFuseProcParamPD* first,
                                           const sFuseProcParamPD* second) {
    m_regs.Write(kPd[0], first->v[0] & k20Bits);
    m_regs.Write(kPd[1], second->v[0] & k20Bits);
}

void CISPFuseProcDrvFennel::FuseParamNCCSet(const sFuseProcParamNCC* ncc,
                                            const sFuseProcParamNCCMod* modifier) {
    m_regs.Write(kNccParam, ncc->v[0] & k20Bits);
    m_regs.Write(kNccMod, modifier->v[0] & k29Bits);
}

void CISPFuseProcDrvFennel::FuseRadGainconfig(uint16_t a, uint16_t b, uint8_t c, uint8_t d,
                                              uint8_t shift) {
    m_regs.Write(kRadGain[0], static_cast<uint32_t>(kRadA.Replace(kRadB.Replace(0, b), a)));
    m_regs.Write(kRadGain[1], static_cast<uint32_t>(kRadC.Replace(kRadD.Replace(0, d), c)));
    m_regs.Put({kControl, kRadShift}, shift);
}

void CISPFuseProcDrvFennel::FuseRadGainMemSet(const uint16_t* gains) {
    m_image->AccessTable(kRadGainTable, const_cast<uint16_t*>(gains), kRadGainEntries, 0, 0, true);
}

void CISPFuseProcDrvFennel::SBSBypass(bool bypass) {
    m_regs.Put(kSbsBypass, bypass);
}

// The first two thresholds share a word, a in the low half: 6144 and 2048 make 0x08001800. The
// third has a register of its own.
void CISPFuseProcDrvFennel::SBSAIThreshSet(uint16_t a, uint16_t b, uint16_t c) {
    m_regs.Write(kSbsThresholds, uint32_t{a} | uint32_t{b} << 16);
    m_regs.Put(kSbsThirdThreshold, c);
}

// Each coefficient has six bits, so the largest is 63.
void CISPFuseProcDrvFennel::SBSAICoeffSet(const uint8_t* coefficients) {
    for (uint32_t k = 0; k < 4; k++) {
        m_regs.Write(kSbsCoefficients + 4 * k, coefficients[k] & 0x3Fu);
    }
}

void CISPFuseProcDrvFennel::SBSAINormMemSet(const uint32_t* table) {
    m_image->AccessTable(kNormTable, const_cast<uint32_t*>(table), kNormEntries, 0, 0, true);
}

// Sets up both stages and the SBS tables. The bypass bits, the scale count, the RadGain values and
// everything that FuseProcProcess computes are left to other calls.
void CISPFuseProcDrvFennel::FuseProcInit(const sFuseProcParam* param) {
    const uint8_t p1 = param->p1;
    const uint8_t p2 = param->alternativeNormalisation;
    const uint8_t p3 = param->alternativeLevels;
    // The last two fields tell the block which normalisation and which noise levels are in use.
    // FuseProcProcess picks kNormalisation and kFineLevels by the same two flags, so changing a
    // flag means running both methods again.
    const sFuseProcFuseConfig fuse{{1, p1, 1, 1, 1, 0, p2, p3}};
    FuseConfig(&fuse);
    const sFuseProcFuseNCCConfig fuseNcc{{1, 0}};
    FuseNCCConfig(&fuseNcc);
    FuseWeightsSet(4096, 512);
    FuseOffsetSet(0x1DF00, 0x2100);
    const sFuseProcParamPD pdFirst{{kPdFirst, kPdFirst, kPdFirst, kPdFirst, kMsPdFirstLast}};
    const sFuseProcParamPD pdSecond{{kPdSecond, kPdSecond, kPdSecond, kPdSecond, kMsPdSecondLast}};
    // Only the first entry is given, as FuseParamNCCSet reads no other; the rest are zero.
    const sFuseProcParamNCC fuseNccParam{{kFuseNcc}};
    const sFuseProcParamNCCMod modifiers{
        {kNccModifier, kNccModifier, kNccModifier, kNccModifier, 0}};
    FuseParamPDSet(&pdFirst, &pdSecond);
    FuseParamNCCSet(&fuseNccParam, &modifiers);

    // The same choices as for the fuse stage, but here the two flags sit in fields 10 and 11
    // instead of 6 and 7.
    const sFuseProcMSFuseConfig ms{{1, p1, 1, 1, 1, 0, 0, 0, 0, 2, p2, p3}};
    MsFuseConfig(&ms);
    const sFuseProcMSFuseNCCConfig msNcc{{1, 0, 0, 0, 0, 2}};
    MsFuseNCCConfig(&msNcc);
    const uint16_t first[kScales] = {4096, 4096, 4096, 4096, 4096};
    const uint16_t second[kScales] = {512, 512, 512, 512, 512};
    MsFuseWeightsSet(first, second);
    MsFuseParamPDSet(&pdFirst, &pdSecond);
    const sFuseProcParamNCC msNccParam{
        {kMsNccParam0, kMsNccParam0, kMsNccParam0, kMsNccParam0, kMsNccParamLast}};
    MsFuseParamNCCSet(&msNccParam, &modifiers);
    MsFuseCSC1Set(kCsc1Offsets, kCsc1);
    MsFuseCSC2Set(kCsc2Offsets, kCsc2);

    SBSAIThreshSet(6144, 2048, 512);
    SBSAICoeffSet(kSbsCoefficientDefaults);
    SBSAINormMemSet(kNormDefaults);
}

// Codes each value as (1 + mantissa / 128) * 2^exponent, with a 7-bit mantissa below a 6-bit two's
// complement exponent. For 5 = 1.25 * 2^2 the mantissa is 32 and the exponent 2, so the word is
// 288; for 0.15625 = 1.25 * 2^-3 the exponent is stored as 61 and the word is 7840. Zero, negative
// values and NaN take mantissa 0 with exponent 32, which is -32 in six bits and the smallest code.
void CISPFuseProcDrvFennel::Num2RangeData(const float* values, sFuseProcInvStd* out, int count) {
    constexpr uint32_t kZeroExponent = 32;
    constexpr int kMinExponent = -32;
    constexpr int kMaxExponent = 31;
    constexpr uint32_t kMantissaMask = 0x7F;
    for (int i = 0; i < count; i++) {
        const float v = values[i];
        uint32_t mantissa = 0;
        uint32_t exponent = kZeroExponent;
        // Infinity is handled first because it has no usable logarithm; it becomes the largest
        // code, 4095.
        if (std::isinf(v) && v > 0) {
            mantissa = kMantissaMask;
            exponent = static_cast<uint32_t>(kMaxExponent);
        } else if (v > 0) {
            const int e = static_cast<int8_t>(std::floor(std::log2(v)));
            // Scaling by 2^-e brings an ordinary value into [1, 2); the leading 1 is then implied
            // and only the fraction is stored.
            const float m = e >= 0 ? std::ldexp(v, -e) : std::ldexp(v, (-e) & 31);
            const int clamped =
                e < kMinExponent ? kMinExponent : (e > kMaxExponent ? kMaxExponent : e);
            mantissa = platform::SaturateCast<uint32_t>((m - 1.0f) * 128.0f) & kMantissaMask;
            exponent = static_cast<uint32_t>(clamped) & 0x3F;
        }
        // Bits above the 13 coded ones keep their old contents, so `out` must be initialised
        // before the call.
        out[i].word = (out[i].word & ~k13Bits) | exponent << 7 | mantissa;
    }
}

// Both gains are fixed point with 4096 for 1.0. The second grows more slowly through the exponent
// 0.9: a ratio of 4 gives 16384 and 14263, while a ratio of 1 gives 4096 for both.
void CISPFuseProcDrvFennel::LongGains(float ratio, uint16_t& g1, uint16_t& g2) {
    g1 = Rounded16(ratio * 4096.0f);
    g2 = Rounded16(std::pow(ratio, 0.9f) * 4096.0f);
}

// Root sums of squares, the way standard deviations of independent channels combine: `norm` over
// the gains themselves, `luma` over the gains weighted by kLumaRow. With all gains at 1 they are
// about 1.732 and 0.669.
void CISPFuseProcDrvFennel::ColourNorms(const float gains[3], double& luma, double& norm) {
    double lumaSquared = 0;
    double normSquared = 0;
    for (uint32_t j = 0; j < 3; j++) {
        const double a = kLumaRow[j] * gains[j];
        lumaSquared += a * a;
        normSquared += double{gains[j]} * gains[j];
    }
    luma = std::sqrt(lumaSquared);
    norm = std::sqrt(normSquared);
}

void CISPFuseProcDrvFennel::FuseProcProcess(const sMetaData* meta, const sFuseProcParam* param) {
    // 1. The long exposure's gains from the ratio of the two exposures.
    const float longProduct = static_cast<float>(meta->ae.exposureUs) * meta->ae.analogGain;
    const float shortProduct =
        static_cast<float>(meta->ae.sifrExposureUs) * meta->ae.sifrAnalogGain;
    uint16_t g1, g2;
    // Both products are exposure time times analog gain, so the ratio compares total exposure:
    // four times the time at equal gain gives 4.
    LongGains(longProduct / shortProduct, g1, g2);
    FuseLongGainSet(g1, g2);
    MsFuseLongGainSet(g1, g2);

    // 2. Minimum-denominator weights.
    const uint16_t second = param->minDenWeight ? kMinDenSecondOn : 0;
    FuseMinDenWeightSet(kMinDenWeight, second);
    MsFuseMinDenWeightSet(kMinDenWeight, second);

    // 3. The colour gains, 4.12, or the defaults when any is missing.
    const uint16_t raw[3] = {meta->wbGainAdj.r, meta->wbGainAdj.gr, meta->wbGainAdj.b};
    float gains[3];
    for (uint32_t j = 0; j < 3; j++) {
        // All three raw gains must be non-zero, otherwise all three defaults apply; mixing
        // measured and default gains would distort the balance between the channels. A raw 8192
        // becomes 2.0.
        gains[j] = raw[0] && raw[1] && raw[2] ? raw[j] / 4096.0f : kDefaultGains[j];
    }
    double luma, norm;
    ColourNorms(gains, luma, norm);

    // 4. Scales from the normalisation set.
    const double* t = kNormalisation[param->alternativeNormalisation ? 1 : 0];
    float scales[kScales];
    for (uint32_t i = 0; i < kScales; i++) {
        // Larger colour gains raise `norm` and so lower every scale. With all gains at 1 and the
        // first set, the first scale is 0.8 / 1.732 = 0.46 and the last 6.67 / 1.732 = 3.85.
        scales[i] = static_cast<float>((1.0 / t[i + 1]) / norm);
    }
    // Zeroed because Num2RangeData keeps the upper bits of each word; the same holds for maxWord
    // and the two tables below.
    sFuseProcInvStd scaleWords[kScales] = {};
    Num2RangeData(scales, scaleWords, kScales);
    sFuseProcInvStd maxWord{};
    Num2RangeData(&kInvStdMaxValue, &maxWord, 1);

    // 5. The frame's noise at 33 signal levels.
    const sIspNoiseFrame frame = IspNoiseFrameOf(*meta);
    uint32_t sigma[kNoiseLevels];
    IspFrameNoiseStd(frame, frame.x[2],
                     param->alternativeLevels ? kFineLevels : kIspNoiseLevelsStep32, sigma);

    // 6-7. Inverse noise for the MS fuse, then normalised by luma for the fuse.
    float inverse[kInvStdEntries];
    // Reads sigma up to kInvStdEntries, which therefore must not exceed kNoiseLevels. A sigma of
    // 512 gives 128; a sigma of 0 gives infinity, which is coded as the largest value in both
    // tables.
    for (uint32_t k = 0; k < kInvStdEntries; k++) {
        inverse[k] = 65536.0f / static_cast<float>(sigma[k]);
    }
    sFuseProcInvStd msTable[kInvStdEntries] = {};
    Num2RangeData(inverse, msTable, kInvStdEntries);
    for (uint32_t k = 0; k < kInvStdEntries; k++) {
        // Overwrites the values in place, so the MS table has to be coded before this loop. With
        // the first set and all colour gains at 1, 128 becomes 128 / 1.25 / (1.5 * 0.669), about
        // 102.
        inverse[k] = static_cast<float>(inverse[k] / t[0] / (1.5 * luma));
    }
    sFuseProcInvStd fuseTable[kInvStdEntries] = {};
    Num2RangeData(inverse, fuseTable, kInvStdEntries);

    // 8.
    FuseInvStdMemSet(fuseTable);
    FuseInvStdMaxSet(maxWord);
    // Unpacked and written directly, as FuseInvStdMemSet always targets the fuse stage's table
    // 105, while these words belong in 103.
    uint32_t msWords[kInvStdEntries];
    for (uint32_t k = 0; k < kInvStdEntries; k++) {
        msWords[k] = msTable[k].word;
    }
    m_image->AccessTable(kMsInvStdTable, msWords, kInvStdEntries, 0, 0, true);
    // The same coded maximum of 0.1 limits both stages, so a change to kInvStdMaxValue affects the
    // two together.
    MsFuseInvStdScaleMaxSet(scaleWords, maxWord);
}
