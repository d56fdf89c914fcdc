// Local tone mapping controls, the block's statistics units (histograms, thumbnails, local and
// global histograms) and its look-up tables in the register store's table memory.

#include <cmath>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/ClrProcRegisters.h"
#include "kfx/core/log.h"

using namespace clr_registers;
using Self = CISPCLRProcDrv;

namespace {

// LTM control word fields.
constexpr Field kLtc{1, 1};
// LTMCCMEnable and LTMGlobalCCMEnable both write this bit together with the local one, so the last
// of the two calls decides both.
constexpr Field kCcmGlobal{2, 1};
constexpr Field kCcmLocal{3, 1};
constexpr Field kHorzFilter{6, 1};
// HPPConfig reads this bit and the next one with literal shifts of 8 and 9, so a change of
// position has to be made there too.
constexpr Field kSelMix{8, 1};
constexpr Field kMixLut{9, 1};
constexpr Field kGtc{11, 1};
constexpr Field kLumaShift{12, 4};

constexpr uint32_t kLtmRegion = 0x68040;  // start, end
// Narrower than the x field the other regions use: the tone mapping region holds x up to 4095.
constexpr Field kLtmRegionX{0, 12};
constexpr uint32_t kLtmAvgY = 0x68048;  // three words
constexpr uint32_t kLtmMaxY = 0x68058;  // three words
// Holds a signed value in 26 bits; HPPConfig tests bit 25 as its sign.
constexpr Field kGrid{0, 26};
constexpr uint32_t kLtmGridSize = 0x680A0;
constexpr uint32_t kLtmLinFilter = 0x680D4;           // three words
constexpr uint32_t kLtmCompGainReciprocal = 0x68100;  // two words
constexpr uint32_t kLtmMidLuminance = 0x68110;
constexpr uint32_t kLtmMidReciprocal = 0x68114;  // two words
constexpr Field kLow16{0, 16};
// One bit wider than kLow16, which gives offsets room for a sign next to 16 bits of magnitude.
constexpr Field kLow17{0, 17};

constexpr uint32_t kHistRegion = 0x68400;
constexpr uint32_t kHistOffset = 0x683E0;  // three words
constexpr uint32_t kHistScale = 0x683F0;   // three words
constexpr uint32_t kBHistRegion = 0x6C240;
constexpr uint32_t kThumbnailControl = 0x681C0;  // six words
constexpr uint32_t kThumbnailRegion = 0x681D8;
constexpr uint32_t kThumbnailHalfFactor = 0x681E0;
constexpr uint32_t kThumbnailFactor = 0x681E4;
constexpr uint32_t kThumbnailReciprocal = 0x681E8;
constexpr uint32_t kLocalHistControl = 0x681EC;
constexpr uint32_t kLocalHistRegion = 0x681F0;
constexpr uint32_t kLocalHistBlock = 0x681F8;  // two words
constexpr uint32_t kLocalHistOffset = 0x68200;
constexpr uint32_t kLocalHistScale = 0x68204;
constexpr uint32_t kGlobalHistControl = 0x68208;
constexpr uint32_t kGlobalHistOffset = 0x6820C;  // four words
constexpr uint32_t kGlobalHistScale = 0x6821C;   // four words
constexpr uint32_t kGlobalHistRegion = 0x6822C;
constexpr uint32_t kThumbnails = 6;

// Tables.
constexpr uint32_t kMixWeightTable = 108;
constexpr uint32_t kCompGainTable = 112;
constexpr uint32_t kClutTable = 114;
constexpr uint32_t kPreGammaTable = 115;
constexpr uint32_t kGammaTable = 116;
constexpr uint32_t kHistTable = 117;
constexpr uint32_t kSbmMixTable = 122;
constexpr uint32_t kBHistTable = 130;

// floor(2^32 / v), 0 for v = 0.
uint32_t Reciprocal(uint32_t v) {
    // The numerator needs 33 bits, hence the 64-bit division. v = 3 gives 0x55555555. The zero
    // case avoids a division by zero and leaves 0 in the register.
    return v ? static_cast<uint32_t>((uint64_t{1} << 32) / v) : 0;
}

// Packs both coordinates into one full word for callers that use Write instead of setting fields.
uint32_t Corner(uint32_t x, uint32_t y) {
    return static_cast<uint32_t>(kIspRegionX.Put(x) | kIspRegionY.Put(y));
}

// The start corner goes to the first word and the end corner to the next. Only the x field can be
// replaced; y uses the common field for every region.
void PutRegion(const IspRegisterWriter& regs, uint32_t start, uint32_t x0, uint32_t y0, uint32_t x1,
               uint32_t y1, Field xField = kIspRegionX) {
    regs.Put(start, {{xField, x0}, {kIspRegionY, y0}});
    regs.Put(start + 4, {{xField, x1}, {kIspRegionY, y1}});
}

// Reverses PutRegion, but returns a size instead of the end corner. The size is end minus start
// without adding 1, so corners 0 and 640 read back as a width of 640. The stored end must not lie
// before the start, because the difference is unsigned.
void GetRegion(const IspRegisterWriter& regs, uint32_t start, sBTRect* region,
               Field xField = kIspRegionX) {
    const uint64_t s = regs.Read(start);
    const uint64_t e = regs.Read(start + 4);
    region->x = static_cast<int32_t>(xField.Get(s));
    region->y = static_cast<int32_t>(kIspRegionY.Get(s));
    region->width = static_cast<uint32_t>(xField.Get(e) - xField.Get(s));
    region->height = static_cast<uint32_t>(kIspRegionY.Get(e) - kIspRegionY.Get(s));
}

// Statistics regions start on a multiple of 4, rounded up, and end on one, rounded down.
void PutAlignedRegion(const IspRegisterWriter& regs, uint32_t start, uint16_t x0, uint16_t y0,
                      uint16_t x1, uint16_t y1) {
    // Rounding goes inward: x from 5 to 1919 is stored as 8 to 1916. Adding 3 before clearing the
    // low two bits is what rounds the start up, while a start already on a multiple of 4 stays
    // put. The masks also cut the coordinates to 13 bits.
    PutRegion(regs, start, (x0 + 3u) & 0x1FFC, (y0 + 3u) & 0x1FFC, x1 & 0x1FFCu, y1 & 0x1FFCu);
}

// Bit 16 is the sign: 0x1FFFF becomes -1 and 0x10000 becomes -65536. The argument must already be
// cut to 17 bits, which the kLow17 reads of its caller ensure.
int32_t SignExtend17(uint32_t v) {
    return static_cast<int32_t>(v & 0x10000 ? v | 0xFFFE0000u : v);
}

}  // namespace

// ---- LTM ----

Self* CISPCLRProcDrvFennel::LTCEnable(bool e) {
    m_regs.Put({kLtmControl, kLtc}, e);
    return this;
}
bool CISPCLRProcDrvFennel::IsLTCEnable() {
    return m_regs.Get({kLtmControl, kLtc}) != 0;
}
Self* CISPCLRProcDrvFennel::LTMGTCEnable(bool e) {
    m_regs.Put({kLtmControl, kGtc}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::LTMCCMEnable(bool e) {
    // Switches the global and the local matrix together; LTMGlobalCCMEnable is the way to have the
    // global one alone.
    m_regs.Put(kLtmControl, {{kCcmGlobal, e}, {kCcmLocal, e}});
    return this;
}
Self* CISPCLRProcDrvFennel::LTMGlobalCCMEnable(bool e) {
    // The local bit is cleared whatever e is, so passing false turns both matrices off.
    m_regs.Put(kLtmControl, {{kCcmGlobal, e}, {kCcmLocal, 0}});
    return this;
}
Self* CISPCLRProcDrvFennel::LTMHorzFiltEnable(bool e) {
    m_regs.Put({kLtmControl, kHorzFilter}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::LTMwMixLUTEnable(bool e) {
    m_regs.Put({kLtmControl, kMixLut}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::LTMSelMixSet(eCLRProcLTMConfigSelMix select) {
    const uint32_t v = static_cast<uint32_t>(select);
    // The field has one bit, so a larger selector is ignored and the previous choice stays in
    // force.
    if (v <= 1) {
        m_regs.Put({kLtmControl, kSelMix}, v);
    }
    return this;
}
Self* CISPCLRProcDrvFennel::LTMLumaShiftSet(uint8_t shift) {
    m_regs.Put({kLtmControl, kLumaShift}, shift);
    return this;
}
Self* CISPCLRProcDrvFennel::LTMPinWhiteEnable(bool) {
    // No field of its own: the control word is rewritten as it is.
    m_regs.Write(kLtmControl, m_regs.Read(kLtmControl));
    return this;
}
Self* CISPCLRProcDrvFennel::LTMBorderReplicationEnable(bool) {
    return this;
}
Self* CISPCLRProcDrvFennel::LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    // Corners are stored as given, without the rounding to multiples of 4 that the histogram
    // regions get.
    PutRegion(m_regs, kLtmRegion, x0, y0, x1, y1, kLtmRegionX);
    return this;
}
void CISPCLRProcDrvFennel::LTMRegionGet(sBTRect* region) {
    GetRegion(m_regs, kLtmRegion, region, kLtmRegionX);
}
Self* CISPCLRProcDrvFennel::LTMCoeffAvgYSet(const int16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        // Signed coefficients: 16-bit two's complement, zero-extended.
        m_regs.Write(kLtmAvgY + 4 * i, static_cast<uint16_t>(c[i]));
    }
    return this;
}
void CISPCLRProcDrvFennel::LTMCoeffAvgYGet(int16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        // Taking the low 16 bits and casting to int16_t brings the sign back: 0xFF00 reads as
        // -256.
        c[i] = static_cast<int16_t>(m_regs.Get({kLtmAvgY + 4 * i, kLow16}));
    }
}
Self* CISPCLRProcDrvFennel::LTMCoeffMaxYSet(const uint16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        // These coefficients are unsigned, unlike the average's, so the getter needs no sign
        // handling.
        m_regs.Put({kLtmMaxY + 4 * i, kLow16}, c[i]);
    }
    return this;
}
void CISPCLRProcDrvFennel::LTMCoeffMaxYGet(uint16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        c[i] = static_cast<uint16_t>(m_regs.Get({kLtmMaxY + 4 * i, kLow16}));
    }
}
// Stores a and b as signed 26-bit values, so -1 becomes 0x3FFFFFF, but c and d only as
// reciprocals; a divisor of 0 is stored as 0. HPPConfig derives its own grid words from all four
// registers and has to be called again after this.
Self* CISPCLRProcDrvFennel::LTMGridConfig(int32_t a, int32_t b, uint16_t c, uint16_t d) {
    m_regs.Put({kLtmGrid, kGrid}, static_cast<uint32_t>(a));
    m_regs.Put({kLtmGrid + 4, kGrid}, static_cast<uint32_t>(b));
    m_regs.Write(kLtmGridReciprocal, Reciprocal(c));
    m_regs.Write(kLtmGridReciprocal + 4, Reciprocal(d));
    return this;
}
Self* CISPCLRProcDrvFennel::LTMGridSizeSet(uint16_t a, uint16_t b) {
    // The first size has 6 bits, up to 63, and the second 7 bits, up to 127.
    m_regs.Put(kLtmGridSize, {{{0, 6}, a}, {{16, 7}, b}});
    return this;
}
Self* CISPCLRProcDrvFennel::LTMLinFiltCoeffSet(const int16_t* c) {
    for (uint32_t i = 0; i < 3; i++) {
        // Going through uint16_t keeps the sign of a negative coefficient out of the upper half of
        // the word.
        m_regs.Write(kLtmLinFilter + 4 * i, static_cast<uint16_t>(c[i]));
    }
    return this;
}
Self* CISPCLRProcDrvFennel::LTMCompGainConfig(uint16_t a, uint16_t b) {
    m_regs.Write(kLtmCompGainReciprocal, Reciprocal(a));
    m_regs.Write(kLtmCompGainReciprocal + 4, Reciprocal(b));
    return this;
}
// Stores the midpoint and the reciprocals of the ranges below and above it, m and 65535 - m. For m
// = 32768 these are 131072 and 131076. At either end of the scale one range is empty and its
// reciprocal is 0.
Self* CISPCLRProcDrvFennel::LTMCCMMidLuminance(uint16_t m) {
    m_regs.Put({kLtmMidLuminance, kLow16}, m);
    m_regs.Write(kLtmMidReciprocal, Reciprocal(m));
    m_regs.Write(kLtmMidReciprocal + 4, Reciprocal(65535u - m));
    return this;
}
Self* CISPCLRProcDrvFennel::BlendWeightWhiteLUTSet() {
    for (uint32_t i = 0; i < kBlendWeights; i++) {
        // The subtraction is unsigned, so kBlendWeights must not exceed 129.
        const float base = static_cast<float>(128 - i) / 128.0f;
        // A falling power curve with 32768 as 1.0: entry 0 is 32768 and entry 64 is 12416, the
        // fraction being cut off. The weights are kept in the object; no register is written here.
        m_blendWeight[i] = static_cast<int32_t>(std::pow(base, 1.4f) * 32768.0f);
    }
    return this;
}

// ---- statistics ----

Self* CISPCLRProcDrvFennel::HistConfig(uint32_t a, uint32_t b) {
    // Writes the whole word, so everything above bit 1 becomes zero; only the lowest bit of each
    // argument counts.
    m_regs.Write(kHistFrontControl, (a & 1) | (b & 1) << 1);
    return this;
}
Self* CISPCLRProcDrvFennel::HistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    PutAlignedRegion(m_regs, kHistRegion, x0, y0, x1, y1);
    return this;
}
// Returns the region after alignment, which can be smaller than the one passed to HistRegionSet.
void CISPCLRProcDrvFennel::HistRegionGet(sBTRect* region) {
    GetRegion(m_regs, kHistRegion, region);
}
Self* CISPCLRProcDrvFennel::BHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    PutAlignedRegion(m_regs, kBHistRegion, x0, y0, x1, y1);
    return this;
}
void CISPCLRProcDrvFennel::BHistRegionGet(sBTRect* region) {
    GetRegion(m_regs, kBHistRegion, region);
}
// Both arrays need three entries. Offsets are signed and must lie in -65536 to 65535 to read back
// unchanged; scales are unsigned and may use all 17 bits, up to 131071.
Self* CISPCLRProcDrvFennel::HistScaleOffsetSet(const uint32_t* scale, const int32_t* offset) {
    for (uint32_t i = 0; i < 3; i++) {
        m_regs.Put({kHistOffset + 4 * i, kLow17}, static_cast<uint32_t>(offset[i]));
        m_regs.Put({kHistScale + 4 * i, kLow17}, scale[i]);
    }
    return this;
}
void CISPCLRProcDrvFennel::HistScaleOffsetGet(uint32_t* scale, int32_t* offset) {
    for (uint32_t i = 0; i < 3; i++) {
        // Only the offset is sign-extended; a scale with bit 16 set is a large positive number.
        offset[i] = SignExtend17(m_regs.Get({kHistOffset + 4 * i, kLow17}));
        scale[i] = m_regs.Get({kHistScale + 4 * i, kLow17});
    }
}
Self* CISPCLRProcDrvFennel::ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    // The thumbnail, local and global histogram regions are stored exactly as given, so their
    // getters return the caller's corners as long as these fit the fields.
    PutRegion(m_regs, kThumbnailRegion, x0, y0, x1, y1);
    return this;
}
void CISPCLRProcDrvFennel::ThumbnailRegionGet(sBTRect* region) {
    GetRegion(m_regs, kThumbnailRegion, region);
}
Self* CISPCLRProcDrvFennel::LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    PutRegion(m_regs, kLocalHistRegion, x0, y0, x1, y1);
    return this;
}
void CISPCLRProcDrvFennel::LocalHistRegionGet(sBTRect* region) {
    GetRegion(m_regs, kLocalHistRegion, region);
}
Self* CISPCLRProcDrvFennel::GlobalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1,
                                                uint16_t y1) {
    PutRegion(m_regs, kGlobalHistRegion, x0, y0, x1, y1);
    return this;
}
void CISPCLRProcDrvFennel::GlobalHistRegionGet(sBTRect* region) {
    GetRegion(m_regs, kGlobalHistRegion, region);
}
Self* CISPCLRProcDrvFennel::ThumbnailEnable(uint16_t index, bool enable) {
    KFX_ASSERT(index < kThumbnails);
    // There is one control word per thumbnail, 4 bytes apart. An index of 6 would land on the
    // region word that follows them, hence the check.
    m_regs.Put({kThumbnailControl + 4u * index, {0, 1}}, enable);
    return this;
}
Self* CISPCLRProcDrvFennel::ThumbnailConfig(uint16_t index, eCLRProcHITHThumbnailGenSel gen,
                                            eCLRProcHITHThumbnailInputSel input) {
    KFX_ASSERT(index < kThumbnails);
    // Leaves out bit 0, which belongs to ThumbnailEnable, so selecting a source and switching the
    // unit on are separate calls.
    m_regs.Put(kThumbnailControl + 4u * index,
               {{{16, 2}, static_cast<uint32_t>(gen)}, {{8, 3}, static_cast<uint32_t>(input)}});
    return this;
}
Self* CISPCLRProcDrvFennel::ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) {
    // Factors are made even by dropping bit 0, so 11 is stored as 10.
    m_regs.Write(kThumbnailFactor, (fx & 0x1FFEu) | (fy & 0x1FFEu) << 16);
    // Half the factor, rounded to an even number: 10 gives 5 + 1 = 6, and 8 gives 4 + 1 = 5, which
    // is cut to 4.
    m_regs.Write(kThumbnailHalfFactor,
                 (((fx >> 1) + 1u) & 0x1FFE) | ((((fy >> 1) + 1u) & 0x1FFE) << 16));
    // Reciprocal of the area of one downsampled cell: factors 10 and 8 give 2^32 / 80 = 53687091.
    // The mask here is wider than the one for the stored factors, so the two agree only for
    // factors below 8192. A factor of 0 or 1 makes the product, and thus the result, 0.
    m_regs.Write(kThumbnailReciprocal, Reciprocal((fx & 0xFFFEu) * (fy & 0xFFFEu)));
    return this;
}
Self* CISPCLRProcDrvFennel::LocalHistogramEnable(bool e) {
    m_regs.Put({kLocalHistControl, {0, 1}}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::LocalHistogramConfig(eCLRProcHITHLocalHistInputSel select) {
    // Shares its word with the enable bit at 0 and the shift at bits 16 to 18.
    m_regs.Put({kLocalHistControl, {8, 3}}, static_cast<uint32_t>(select));
    return this;
}
Self* CISPCLRProcDrvFennel::LocalHistogramShiftSet(uint8_t s) {
    m_regs.Put({kLocalHistControl, {16, 3}}, s);
    return this;
}
Self* CISPCLRProcDrvFennel::LocalHistogramBlockSizeSet(uint16_t w, uint16_t h) {
    // Uses one block size for both words; the four-argument overload sets them apart.
    return LocalHistogramBlockSizeSet(w, h, w, h);
}
Self* CISPCLRProcDrvFennel::LocalHistogramBlockSizeSet(uint16_t w0, uint16_t h0, uint16_t w1,
                                                       uint16_t h1) {
    m_regs.Put(kLocalHistBlock, {{kIspRegionX, w0}, {kIspRegionY, h0}});
    m_regs.Write(kLocalHistBlock + 4, Corner(w1, h1));
    return this;
}
Self* CISPCLRProcDrvFennel::LocalHistogramOffsetScaleSet(uint16_t offset, uint16_t scale) {
    m_regs.Put({kLocalHistOffset, kLow16}, offset);
    // The field has 17 bits but the argument 16, so reading back the low 16 bits in the getter
    // loses nothing set here.
    m_regs.Put({kLocalHistScale, kLow17}, scale);
    return this;
}
void CISPCLRProcDrvFennel::LocalHistogramOffsetScaleGet(uint16_t* offset, uint16_t* scale) {
    *offset = static_cast<uint16_t>(m_regs.Get({kLocalHistOffset, kLow16}));
    *scale = static_cast<uint16_t>(m_regs.Get({kLocalHistScale, kLow16}));
}
Self* CISPCLRProcDrvFennel::GlobalHistogramEnable(bool e) {
    m_regs.Put({kGlobalHistControl, {0, 1}}, e);
    return this;
}
Self* CISPCLRProcDrvFennel::GlobalHistogramOffsetScaleSet(const uint16_t* offset,
                                                          const uint16_t* scale) {
    // Four channels here, against three in HistScaleOffsetSet, so both arrays need four entries.
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Write(kGlobalHistOffset + 4 * i, offset[i]);
        m_regs.Write(kGlobalHistScale + 4 * i, scale[i]);
    }
    return this;
}

// ---- tables ----

int CISPCLRProcDrvFennel::GammaMemAccess(uint16_t* data, uint16_t start, uint16_t copy,
                                         uint16_t count, bool write) {
    // AccessTable takes the count before the start, the reverse of this method's own order. Its
    // fifth argument picks the copy of the table, and write decides the direction: false fills
    // data from the table.
    m_image->AccessTable(kGammaTable, data, count, start, copy, write);
    return 0;
}
int CISPCLRProcDrvFennel::CompGainMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                                            bool write) {
    m_image->AccessTable(kCompGainTable, data, count, start, 0, write);
    return 0;
}
int CISPCLRProcDrvFennel::WMixMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                                        bool write) {
    // This table has no copies or components to choose from, so the fifth argument is 0.
    m_image->AccessTable(kMixWeightTable, data, count, start, 0, write);
    return 0;
}
int CISPCLRProcDrvFennel::SBMWMixMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                                           bool write) {
    m_image->AccessTable(kSbmMixTable, data, count, start, 0, write);
    return 0;
}
int CISPCLRProcDrvFennel::CLutMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                                        eClrProcCLUT_CLUTMemConfig_Component component,
                                        bool write) {
    // The component takes the place that the gamma table uses for its copy number.
    m_image->AccessTable(kClutTable, data, count, start, static_cast<uint32_t>(component), write);
    return 0;
}
int CISPCLRProcDrvFennel::CLutPreGammaAccess(uint16_t* data, uint16_t start, uint16_t count,
                                             eClrProcCLUT_PreGammaMemConfig_Component component,
                                             bool write) {
    m_image->AccessTable(kPreGammaTable, data, count, start, static_cast<uint32_t>(component),
                         write);
    return 0;
}
int CISPCLRProcDrvFennel::HistMemAccess(uint32_t* data, uint16_t start, uint16_t count) {
    // Histogram results are read only, so the direction is fixed to false; data must have room for
    // count 32-bit entries.
    m_image->AccessTable(kHistTable, data, count, start, 0, false);
    return 0;
}
int CISPCLRProcDrvFennel::BHistMemAccess(uint32_t* data, uint16_t start, uint16_t count) {
    m_image->AccessTable(kBHistTable, data, count, start, 0, false);
    return 0;
}
