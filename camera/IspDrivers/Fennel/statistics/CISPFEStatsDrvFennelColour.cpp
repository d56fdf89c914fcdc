// The engine front-end statistics block's colour transforms, histograms, thumbnails and local
// histogram. Offsets are from the block's base.

#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/CIspHWRegConfig.h"

namespace {

// A transform's words: nine coefficients, three pre-offsets, three post-offsets.
struct sTransform {
    uint32_t coefficients;
    uint32_t pre;
    uint32_t post;
    uint32_t mask;  // 16 or 17 bits
};
constexpr uint32_t k16 = 0xFFFF;
constexpr uint32_t k17 = 0x1FFFF;
constexpr sTransform kCcm{0x4050, 0x4074, 0x4080, k16};
constexpr sTransform kGamma{0, 0x40B0, 0x40BC, k16};
constexpr sTransform kCsc{0x40CC, 0x40F0, 0x40FC, k16};
constexpr sTransform kCsc2{0x4128, 0x414C, 0x4158, k16};
constexpr sTransform kLocal{0x4874, 0x4898, 0x48A4, k17};

constexpr sIspField kGammaOn{0x40A4, {0, 1}};
constexpr uint32_t kCscControl = 0x40C8;
constexpr uint32_t kCscExtra = 0x4108, kCscPair = 0x4120;
constexpr uint32_t kCsc2Control = 0x4124;
constexpr uint32_t kCsc2Extra = 0x4164, kCsc2Pair = 0x417C;
constexpr uint32_t kControlBits = 0x101;  // bits 0 and 8
constexpr uint32_t kFlagBit = 0x100;
// 7483.349 rounded: the conversion's built-in offset.
constexpr int kCscOffset = 7483;

// A luma histogram's words.
struct sHistogram {
    uint32_t control;
    uint32_t offsets;
    uint32_t scales;
    uint32_t start;
    uint32_t end;
};
constexpr sHistogram kHistogram{0x470C, 0x4710, 0x471C, 0x4758, 0x475C};
constexpr sHistogram kHistogram0B{0x4768, 0x476C, 0x4778, 0x47B4, 0x47B8};
constexpr Field kHistogramColor{8, 3};
constexpr uint32_t kScaleMask = 0x1FFFF;

constexpr uint32_t kColorHistogram = 0x4180;
constexpr Field kColorHistogramLuma{8, 1};
constexpr uint32_t kColorHistStart = 0x4188, kColorHistEnd = 0x418C;
constexpr uint32_t kLumaThresholds = 0x4190;  // 15 words
constexpr uint32_t kNibbles = 0x41D0;         // 16 words
constexpr uint32_t kZoomPan[4] = {0x4214, 0x4218, 0x421C, 0x4220};
constexpr uint32_t kColorHistOffsets = 0x4224, kColorHistGains = 0x4230;
constexpr eFEStatsColor kLuma = 4;

constexpr uint32_t kThumbnail = 0x66B0;  // + 4 x n
constexpr uint32_t kThumbStart = 0x66C8, kThumbEnd = 0x66CC;
constexpr uint32_t kThumbHalf = 0x66D0, kThumbFactors = 0x66D4, kThumbNorm = 0x66D8;
constexpr uint32_t kThumbMask = 0x1FFE1FFE;
constexpr uint32_t kLocalHistogram = 0x66DC;
constexpr uint32_t kLocalStart = 0x66E0, kLocalEnd = 0x66E4;
constexpr uint32_t kLocalBlock = 0x66E8;
constexpr Field kEnable{0, 1};
constexpr Field kInputSelect{8, 3};
constexpr Field kGeneratorSelect{16, 2};

// Tables of the first and the second block.
constexpr uint32_t kGammaTables[2] = {5, 22};
constexpr uint32_t kColorHistTables[2] = {6, 23};
constexpr uint32_t kComponentHistTables[2] = {9, 26};

void Coefficients(const IspRegisterWriter& regs, const sTransform& t, const int16_t* c) {
    for (uint32_t k = 0; k < 9; k++) {
        regs.Write(t.coefficients + 4 * k, static_cast<uint16_t>(c[k]));
    }
}

void CoefficientsGet(const IspRegisterWriter& regs, const sTransform& t, int16_t* c) {
    for (uint32_t k = 0; k < 9; k++) {
        c[k] = static_cast<int16_t>(regs.Read(t.coefficients + 4 * k) & k16);
    }
}

void Offsets(const IspRegisterWriter& regs, const sTransform& t, const int* pre, const int* post) {
    for (uint32_t k = 0; k < 3; k++) {
        regs.Write(t.pre + 4 * k, static_cast<uint32_t>(pre[k]) & t.mask);
        regs.Write(t.post + 4 * k, static_cast<uint32_t>(post[k]) & t.mask);
    }
}

void OffsetsGet(const IspRegisterWriter& regs, const sTransform& t, int* pre, int* post) {
    for (uint32_t k = 0; k < 3; k++) {
        pre[k] = static_cast<int>(regs.Read(t.pre + 4 * k) & t.mask);
        post[k] = static_cast<int>(regs.Read(t.post + 4 * k) & t.mask);
    }
}

}  // namespace

void CISPFEStatsDrvFennel::BlockTable(const uint32_t tables[2], uint32_t* data, uint32_t a,
                                      uint32_t count, bool write) {
    const uint32_t table = tables[Second() ? 1 : 0];
    if (write) {
        m_image->AccessTable(table, data, count, a, 0, true);
    } else {
        m_readImage->AccessTable(table, data, count, a, 0, false);
    }
}

void CISPFEStatsDrvFennel::CCMCoefficientsSet(const int16_t* c) {
    Coefficients(m_regs, kCcm, c);
}
void CISPFEStatsDrvFennel::CCMCoefficientsGet(int16_t* c) {
    CoefficientsGet(m_regs, kCcm, c);
}
void CISPFEStatsDrvFennel::CCMOffsetSet(const int* pre, const int* post) {
    Offsets(m_regs, kCcm, pre, post);
}
void CISPFEStatsDrvFennel::CCMOffsetGet(int* pre, int* post) {
    OffsetsGet(m_regs, kCcm, pre, post);
}
void CISPFEStatsDrvFennel::GammaOffsetSet(const int* pre, const int* post) {
    Offsets(m_regs, kGamma, pre, post);
}
void CISPFEStatsDrvFennel::GammaOffsetGet(int* pre, int* post) {
    OffsetsGet(m_regs, kGamma, pre, post);
}
void CISPFEStatsDrvFennel::CSCCoefficientsSet(const int16_t* c) {
    Coefficients(m_regs, kCsc, c);
}
void CISPFEStatsDrvFennel::CSCOffsetSet(const int* pre, const int* post) {
    Offsets(m_regs, kCsc, pre, post);
}
void CISPFEStatsDrvFennel::CSCOffsetGet(int* pre, int* post) {
    OffsetsGet(m_regs, kCsc, pre, post);
}
void CISPFEStatsDrvFennel::csc2CoefficientsSet(const int16_t* c) {
    Coefficients(m_regs, kCsc2, c);
}
void CISPFEStatsDrvFennel::csc2CoefficientsGet(int16_t* c) {
    CoefficientsGet(m_regs, kCsc2, c);
}
void CISPFEStatsDrvFennel::CSC2OffsetSet(const int* pre, const int* post) {
    Offsets(m_regs, kCsc2, pre, post);
}
void CISPFEStatsDrvFennel::CSC2OffsetGet(int* pre, int* post) {
    OffsetsGet(m_regs, kCsc2, pre, post);
}

void CISPFEStatsDrvFennel::CSCSet(const sFEStatCSCConfig* c) {
    m_regs.Write(kCscControl,
                 (m_regs.Read(kCscControl) & ~kControlBits) | (c->flag ? kFlagBit : 0));
    CCMCoefficientsSet(c->ccm);
    CSCCoefficientsSet(c->csc);
    const int pre[3] = {-kCscOffset, -kCscOffset, -kCscOffset};
    const int post[3] = {kCscOffset + c->offsets[0], kCscOffset + c->offsets[1],
                         kCscOffset + c->offsets[2]};
    CSCOffsetSet(pre, post);
    for (uint32_t k = 0; k < 6; k++) {
        m_regs.Write(kCscExtra + 4 * k, c->extra[k]);
    }
    m_regs.Write(kCscPair, uint32_t{c->pair[1]} << 16 | c->pair[0]);
}

void CISPFEStatsDrvFennel::CSCGet(sFEStatCSCConfig* c) {
    CCMCoefficientsGet(c->ccm);
    CoefficientsGet(m_regs, kCsc, c->csc);
    for (uint32_t k = 0; k < 3; k++) {
        c->offsets[k] = static_cast<int16_t>(m_regs.Read(kCsc.post + 4 * k) & k16);
    }
    for (uint32_t k = 0; k < 6; k++) {
        c->extra[k] = static_cast<uint16_t>(m_regs.Read(kCscExtra + 4 * k));
    }
    const uint32_t pair = m_regs.Read(kCscPair);
    c->pair[0] = static_cast<uint16_t>(pair);
    c->pair[1] = static_cast<uint16_t>(pair >> 16);
    c->flag = (m_regs.Read(kCscControl) & kFlagBit) != 0;
}

void CISPFEStatsDrvFennel::CSC2Set(const sFEStatCSC2Config* c) {
    m_regs.Write(kCsc2Control,
                 (m_regs.Read(kCsc2Control) & ~kControlBits) | (c->flag ? kFlagBit : 0));
    csc2CoefficientsSet(c->csc);
    for (uint32_t k = 0; k < 3; k++) {
        m_regs.Write(kCsc2.post + 4 * k, c->postOffsets[k]);
    }
    for (uint32_t k = 0; k < 6; k++) {
        m_regs.Write(kCsc2Extra + 4 * k, c->extra[k]);
    }
    m_regs.Write(kCsc2Pair, uint32_t{c->pair[1]} << 16 | c->pair[0]);
}

void CISPFEStatsDrvFennel::CSC2Get(sFEStatCSC2Config* c) {
    csc2CoefficientsGet(c->csc);
    for (uint32_t k = 0; k < 3; k++) {
        c->postOffsets[k] = static_cast<uint16_t>(m_regs.Read(kCsc2.post + 4 * k));
    }
    for (uint32_t k = 0; k < 6; k++) {
        c->extra[k] = static_cast<uint16_t>(m_regs.Read(kCsc2Extra + 4 * k));
    }
    const uint32_t pair = m_regs.Read(kCsc2Pair);
    c->pair[0] = static_cast<uint16_t>(pair);
    c->pair[1] = static_cast<uint16_t>(pair >> 16);
    c->flag = (m_regs.Read(kCsc2Control) & kFlagBit) != 0;
}

void CISPFEStatsDrvFennel::SetCSCGamma(uint16_t* table, uint16_t count) {
    m_regs.Put(kGammaOn, 0);
    m_image->AccessTable(kGammaTables[Second() ? 1 : 0], table, count, 0, 0, true);
}

void CISPFEStatsDrvFennel::LocalStatCCMSet(const int* c) {
    for (uint32_t k = 0; k < 9; k++) {
        m_regs.Write(kLocal.coefficients + 4 * k, static_cast<uint32_t>(c[k]) & k17);
    }
}

void CISPFEStatsDrvFennel::LocalStatOffsetSet(const int* pre, const int* post) {
    Offsets(m_regs, kLocal, pre, post);
}

// ---- Histograms ------------------------------------------------------------------------------

void CISPFEStatsDrvFennel::HistogramConfig(eFEStatsColor color) {
    m_regs.Put({kHistogram.control, kHistogramColor}, color);
}
void CISPFEStatsDrvFennel::HistogramConfigGet(eFEStatsColor* color) {
    *color = m_regs.Get({kHistogram.control, kHistogramColor});
}
void CISPFEStatsDrvFennel::HistogramScaleOffsetSet(uint32_t ch, uint32_t scale, uint16_t offset) {
    m_regs.Write(kHistogram.offsets + 4 * ch, offset);
    m_regs.Write(kHistogram.scales + 4 * ch, scale);
}
void CISPFEStatsDrvFennel::HistogramScaleOffsetGet(uint32_t ch, uint32_t* scale, uint16_t* offset) {
    *scale = m_regs.Read(kHistogram.scales + 4 * ch) & kScaleMask;
    *offset = static_cast<uint16_t>(m_regs.Read(kHistogram.offsets + 4 * ch));
}
void CISPFEStatsDrvFennel::HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(kHistogram.start, kHistogram.end, x0, y0, x1, y1, true);
}
void CISPFEStatsDrvFennel::Histogram0BConfig(eFEStatsColor color) {
    m_regs.Put({kHistogram0B.control, kHistogramColor}, color);
}
void CISPFEStatsDrvFennel::Histogram0BConfigGet(eFEStatsColor* color) {
    *color = m_regs.Get({kHistogram0B.control, kHistogramColor});
}
void CISPFEStatsDrvFennel::Histogram0BScaleOffsetSet(uint32_t ch, uint32_t scale, uint16_t offset) {
    m_regs.Write(kHistogram0B.offsets + 4 * ch, offset);
    m_regs.Write(kHistogram0B.scales + 4 * ch, scale);
}
void CISPFEStatsDrvFennel::Histogram0BScaleOffsetGet(uint32_t ch, uint32_t* scale,
                                                     uint16_t* offset) {
    *scale = m_regs.Read(kHistogram0B.scales + 4 * ch) & kScaleMask;
    *offset = static_cast<uint16_t>(m_regs.Read(kHistogram0B.offsets + 4 * ch));
}
void CISPFEStatsDrvFennel::Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1,
                                                uint16_t y1) {
    Rectangle(kHistogram0B.start, kHistogram0B.end, x0, y0, x1, y1, true);
}

void CISPFEStatsDrvFennel::ComponentHistMemAccess(uint32_t* data, uint32_t a, uint32_t count,
                                                  bool write) {
    BlockTable(kComponentHistTables, data, a, count, write);
}

void CISPFEStatsDrvFennel::ColorHistogramConfig(eFEStatsColor color) {
    m_regs.Put({kColorHistogram, kColorHistogramLuma}, color == kLuma);
}
void CISPFEStatsDrvFennel::ColorHistogramDBOffsetSet(const int* v) {
    for (uint32_t k = 0; k < 3; k++) {
        m_regs.Write(kColorHistOffsets + 4 * k, static_cast<uint16_t>(v[k]));
    }
}
void CISPFEStatsDrvFennel::ColorHistogramDBGainSet(const int* v) {
    for (uint32_t k = 0; k < 3; k++) {
        m_regs.Write(kColorHistGains + 4 * k, static_cast<uint16_t>(v[k]));
    }
}
void CISPFEStatsDrvFennel::ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1,
                                                   uint16_t y1) {
    Rectangle(kColorHistStart, kColorHistEnd, x0, y0, x1, y1, true);
}
void CISPFEStatsDrvFennel::ColorHistograLumaThresholdSet(int k, uint16_t value) {
    m_regs.Write(kLumaThresholds + 4 * static_cast<uint32_t>(k), value);
}
void CISPFEStatsDrvFennel::ColorHistograZoomPanControl(uint16_t a, uint16_t b, uint16_t c,
                                                       uint16_t d) {
    const uint16_t v[4] = {a, b, c, d};
    for (uint32_t k = 0; k < 4; k++) {
        m_regs.Write(kZoomPan[k], v[k]);
    }
}

void CISPFEStatsDrvFennel::SetColorHistConfig(const sFEStatColorHistConfig* c) {
    for (int k = 0; k < 15; k++) {
        ColorHistograLumaThresholdSet(k, c->lumaThresholds[k]);
    }
    for (uint32_t k = 0; k < 16; k++) {
        m_regs.Write(kNibbles + 4 * k, c->nibbles[k] & 0xFu);
    }
    m_regs.Write(kZoomPan[0], c->zoomA);
    m_regs.Write(kZoomPan[2], c->zoomB);
    m_regs.Write(kZoomPan[1], c->panA & k17);
    m_regs.Write(kZoomPan[3], c->panB & k17);
}

void CISPFEStatsDrvFennel::GetColorHistConfig(sFEStatColorHistConfig* c) {
    for (uint32_t k = 0; k < 15; k++) {
        c->lumaThresholds[k] = static_cast<uint16_t>(m_regs.Read(kLumaThresholds + 4 * k));
    }
    for (uint32_t k = 0; k < 16; k++) {
        c->nibbles[k] = static_cast<uint8_t>(m_regs.Read(kNibbles + 4 * k) & 0xF);
    }
    c->zoomA = static_cast<uint16_t>(m_regs.Read(kZoomPan[0]));
    c->panA = m_regs.Read(kZoomPan[1]) & k17;
    c->zoomB = static_cast<uint16_t>(m_regs.Read(kZoomPan[2]));
    c->panB = m_regs.Read(kZoomPan[3]) & k17;
}

void CISPFEStatsDrvFennel::ColorHistMemAccess(uint32_t* data, uint32_t a, uint32_t count,
                                              bool write) {
    BlockTable(kColorHistTables, data, a, count, write);
}

// ---- Thumbnails and the local histogram ---------------------------------------------------

void CISPFEStatsDrvFennel::ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(kThumbStart, kThumbEnd, x0, y0, x1, y1, false);
}
void CISPFEStatsDrvFennel::ThumbnailEnable(uint16_t n, bool enable) {
    m_regs.Put({kThumbnail + 4u * n, kEnable}, enable);
}
void CISPFEStatsDrvFennel::ThumbnailConfig(uint16_t n, eFEStatsThumbnailGenSel generator,
                                           eFEStatsThumbnailInputSel input) {
    m_regs.Put(kThumbnail + 4u * n, {{kInputSelect, input}, {kGeneratorSelect, generator}});
}

void CISPFEStatsDrvFennel::ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) {
    const uint32_t x = fx & 0xFFFEu;
    const uint32_t y = fy & 0xFFFEu;
    m_regs.Write(kThumbFactors, (x | y << 16) & kThumbMask);
    m_regs.Write(kThumbHalf, ((x / 2 + 1) | (y / 2 + 1) << 16) & kThumbMask);
    const uint64_t area = uint64_t{x} * y;
    m_regs.Write(kThumbNorm, area ? static_cast<uint32_t>((uint64_t{1} << 34) / area) : 0);
}

void CISPFEStatsDrvFennel::LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(kLocalStart, kLocalEnd, x0, y0, x1, y1, false);
}
void CISPFEStatsDrvFennel::LocalHistogramEnable(bool enable) {
    m_regs.Put({kLocalHistogram, kEnable}, enable);
}
void CISPFEStatsDrvFennel::LocalHistogramConfig(eFEStatsLocalHistInputSel input) {
    m_regs.Put({kLocalHistogram, kInputSelect}, input);
}
void CISPFEStatsDrvFennel::LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) {
    m_regs.Put(kLocalBlock, {{kIspRegionX, width}, {kIspRegionY, height}});
}
