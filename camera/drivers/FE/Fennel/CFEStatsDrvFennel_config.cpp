// The statistics pipe's configuration: windows, histograms, tiles, thumbnails, colour conversion,
// focus filters and the back end's noise filter. Each writes a few fields of the bank in use.

#include "camera/drivers/FE/FEStatsLayout.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"

#include <cstddef>
#include <cstring>

#include "kfx/core/log.h"

namespace {

using festats::kAeControl;
using festats::kAeEnd;
using festats::kAeStart;
using festats::kAfControl;
using festats::kAfEnd;
using festats::kAfStart;
constexpr uint32_t kAfWindows = 16;
using festats::kColorHistogram;
constexpr uint32_t kFilter = 0x4560;
constexpr uint32_t kAfTileConfig = 0x4854;
constexpr uint32_t kCscControl = 0x40C8;
constexpr uint32_t kCsc2Control = 0x4124;
constexpr uint32_t kCscBias = 7483;  // roundf(7483.349); the pre-offsets default to -7483

uint32_t Low32(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t FilterSel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 12 | (b & 0xF) << 8 | (c & 0xF) << 4 | (d & 0xF)) & 0xFFFF;
}

uint32_t IntervalWord(uint32_t word, uint16_t v, uint16_t h) {
    const uint64_t w = Field{18, 10}.Replace(word, v >> 2);
    return static_cast<uint32_t>(Field{2, 10}.Replace(w, h < 12 ? 2 : h >> 2));
}

// The focus tiles' output selection for modes 0 to 2.
constexpr uint32_t kAfTileOutSelect[3] = {0xFFFFF, 0x453F0, 0x450F0};

// Band-pass filter blocks: eight horizontal then three vertical coefficients.
bool BandPassBlock(eFEAF2DFitlerColorSpace space, uint32_t type, uint32_t* block) {
    if (space == 1 && type <= 3) {
        *block = 0x45C8 + 0x2C * type;
        return true;
    }
    if (space == 0 && type <= 1) {
        *block = 0x467C + 0x2C * type;
        return true;
    }
    return false;
}

// The words of the colour conversion's record in the order the block takes them: the matrix, a
// second matrix, three offsets, six coefficients, two packed ones, then the flag byte.
struct sCscWords {
    int16_t matrix[9];
    int16_t second[9];
    int16_t offsets[3];
    int16_t more[6];
    int16_t packed[2];
    uint8_t flag;
    uint8_t reserved59;
};
static_assert(sizeof(sCscWords) == sizeof(sFEStatCSCConfig));
static_assert(offsetof(sCscWords, flag) == 58);
static_assert(offsetof(sCscWords, matrix) + 6 == offsetof(sFEStatCSCConfig, lumaWeight));
static_assert(offsetof(sCscWords, offsets) + 2 == offsetof(sFEStatCSCConfig, offsetX));

// The colour histogram's record as the block takes it: 15 luma thresholds, sixteen four-bit bin
// values (two a byte, the first in the low half), and the zoom and pan words.
struct sColorHistWords {
    uint16_t lumaThresholds[15];
    uint8_t bins[8];
    uint8_t reserved38[6];
    uint32_t zoomPan[4];
};
static_assert(sizeof(sColorHistWords) == sizeof(sFEStatColorHistConfig));
static_assert(offsetof(sColorHistWords, zoomPan) + 4 == offsetof(sFEStatColorHistConfig, scaleX));
static_assert(offsetof(sColorHistWords, zoomPan) + 12 == offsetof(sFEStatColorHistConfig, scaleY));

int32_t Signed17(uint32_t v) {
    return static_cast<int32_t>(v << 15) >> 15;
}

}  // namespace

// ---- Windows ------------------------------------------------------------------------------------

void CFEStatsDrvFennel::AWBAECongfig(uint32_t w, bool on) {
    KFX_ASSERT(w < kStatAEAWBWindowCount);
    Bits(kAeControl + 4 * w, 31, 1, on);
}

void CFEStatsDrvFennel::AWBAEWindowCongfig(uint32_t w, uint16_t x0, uint16_t y0, uint16_t x1,
                                           uint16_t y1) {
    KFX_ASSERT(w < kStatAEAWBWindowCount);
    // Start words at 0x4434 + 4w, end words 0x20 above.
    Region(kAeStart + 4 * w, kAeEnd + 4 * w, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::AWBAEPixelFilterSel(uint32_t w, uint32_t a, uint32_t b, uint32_t c,
                                            uint32_t d) {
    KFX_ASSERT(w < kStatAEAWBWindowCount);
    Bits(kAeControl + 4 * w, 0, 16, FilterSel(a, b, c, d));
}

bool CFEStatsDrvFennel::IsAWBAEWindowEnable(uint32_t w) {
    KFX_ASSERT(w < kStatAEAWBWindowCount);
    return Bits(kAeControl + 4 * w, 31, 1) != 0;
}

void CFEStatsDrvFennel::AWBAEWindowGet(uint32_t w, sBTRect* rect) {
    KFX_ASSERT(w < kStatAEAWBWindowCount);
    const uint32_t s = Word(kAeStart + 4 * w), e = Word(kAeEnd + 4 * w);
    rect->x = static_cast<int32_t>(s & 0x1FFF);
    rect->y = static_cast<int32_t>((s >> 16) & 0x1FFF);
    rect->width = (e & 0x1FFF) - (s & 0x1FFF);
    rect->height = ((e >> 16) & 0x1FFF) - ((s >> 16) & 0x1FFF);
}

void CFEStatsDrvFennel::AFCongfig(uint32_t a, bool on) {
    KFX_ASSERT(a < kAfWindows);
    const uint32_t r = kAfControl + 4 * a;
    Whole(r, static_cast<uint32_t>(Field{31, 1}.Replace(Word(r) & ~(3u << 26), on)));
}

void CFEStatsDrvFennel::AFWindowCongfig(uint32_t a, uint16_t x0, uint16_t y0, uint16_t x1,
                                        uint16_t y1) {
    KFX_ASSERT(a < kAfWindows);
    Region(kAfStart + 4 * a, kAfEnd + 4 * a, x0, y0, x1, y1, false);
}

bool CFEStatsDrvFennel::IsAFWindowEnable(uint32_t a) {
    KFX_ASSERT(a < kAfWindows);
    return Bits(kAfControl + 4 * a, 31, 1) != 0;
}

void CFEStatsDrvFennel::AFWindowGet(uint32_t a, sBTRect* rect) {
    KFX_ASSERT(a < kAfWindows);
    const uint32_t s = Word(kAfStart + 4 * a), e = Word(kAfEnd + 4 * a);
    rect->x = static_cast<int32_t>(s & 0x1FFF);
    rect->y = static_cast<int32_t>((s >> 16) & 0x1FFF);
    rect->width = (e & 0x1FFF) - (s & 0x1FFF);
    rect->height = ((e >> 16) & 0x1FFF) - ((s >> 16) & 0x1FFF);
}

void CFEStatsDrvFennel::AFSumEnableSet(bool on) {
    for (uint32_t a = 0; a < kAfWindows; a++) {
        Bits(kAfControl + 4 * a, 24, 1, on);
    }
}

void CFEStatsDrvFennel::AFSum2EnableSet(bool on) {
    for (uint32_t a = 0; a < kAfWindows; a++) {
        Bits(kAfControl + 4 * a, 25, 1, on);
    }
}

void CFEStatsDrvFennel::AFCountValidPixEnableSet(bool on) {
    for (uint32_t a = 0; a < kAfWindows; a++) {
        Bits(kAfControl + 4 * a, 26, 1, on);
    }
}

void CFEStatsDrvFennel::AFCountCamYValidPixEnableSet(bool on) {
    for (uint32_t a = 0; a < kAfWindows; a++) {
        Bits(kAfControl + 4 * a, 27, 1, on);
    }
}

void CFEStatsDrvFennel::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
    const uint32_t mode = uint32_t{a} | uint32_t{b} << 1 | uint32_t{c} << 2 | uint32_t{d} << 3;
    for (uint32_t k = 0; k < kAfWindows; k++) {
        if (mask & (1u << k)) {
            Bits(kAfControl + 4 * k, 0, 4, mode);
        }
    }
}

void CFEStatsDrvFennel::AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint32_t a, bool p, bool q, bool r,
                                                            bool s) {
    KFX_ASSERT(a < kAfWindows);
    Bits(kAfControl + 4 * a, 8, 4,
         uint32_t{p} | uint32_t{q} << 1 | uint32_t{r} << 2 | uint32_t{s} << 3);
}

void CFEStatsDrvFennel::AFBayerYSumModeSet(uint32_t a, bool p, bool q) {
    KFX_ASSERT(a < kAfWindows);
    Bits(kAfControl + 4 * a, 12, 2, uint32_t{p} | uint32_t{q} << 1);
}

void CFEStatsDrvFennel::AFCamYSumModeSet(uint32_t a, bool p, bool q) {
    KFX_ASSERT(a < kAfWindows);
    Bits(kAfControl + 4 * a, 14, 2, uint32_t{p} | uint32_t{q} << 1);
}

// ---- Histograms and sums ------------------------------------------------------------------------

// Histograms 0 and 0B: the same fields at two places, each control word copied to the DMA block.
const CFEStatsDrvFennel::sHistogramRegisters CFEStatsDrvFennel::kHistograms[2] = {
    {0x470C, 0x204, 0x471C, 0x4710, 0x4758},
    {0x4768, 0x208, 0x4778, 0x476C, 0x47B4},
};

void CFEStatsDrvFennel::HistogramControl(const sHistogramRegisters& h, unsigned shift,
                                         unsigned width, uint32_t value) {
    Bits(h.control, shift, width, value);
    m_second.Write(Register32{h.copy}, Word(h.control));
}

void CFEStatsDrvFennel::HistogramScaleOffset(const sHistogramRegisters& h, uint32_t i, int32_t* a,
                                             int32_t* b, bool write) {
    KFX_ASSERT(i < 3);
    if (write) {
        Bits(h.offset + 4 * i, 0, 16, static_cast<uint32_t>(*b));
        Bits(h.scale + 4 * i, 0, 17, static_cast<uint32_t>(*a));
    } else {
        *b = static_cast<int32_t>(Bits(h.offset + 4 * i, 0, 16));
        *a = static_cast<int32_t>(Bits(h.scale + 4 * i, 0, 17));
    }
}

void CFEStatsDrvFennel::HistogramEnable(bool on) {
    HistogramControl(kHistograms[0], 0, 1, on);
}

void CFEStatsDrvFennel::HistogramConfig(eFEStatsColor color) {
    HistogramControl(kHistograms[0], 8, 3, color);
}

eFEStatsColor CFEStatsDrvFennel::HistogramConfigGet() {
    return Bits(kHistograms[0].control, 8, 3);
}

void CFEStatsDrvFennel::HistogramScaleOffsetSet(uint32_t i, int32_t a, int32_t b) {
    HistogramScaleOffset(kHistograms[0], i, &a, &b, true);
}

void CFEStatsDrvFennel::HistogramScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) {
    HistogramScaleOffset(kHistograms[0], i, a, b, false);
}

void CFEStatsDrvFennel::HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(kHistograms[0].region, kHistograms[0].region + 4, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::Histogram0BEnable(bool on) {
    HistogramControl(kHistograms[1], 0, 1, on);
}

void CFEStatsDrvFennel::Histogram0BConfig(eFEStatsColor color) {
    HistogramControl(kHistograms[1], 8, 3, color);
}

eFEStatsColor CFEStatsDrvFennel::Histogram0BConfigGet() {
    return Bits(kHistograms[1].control, 8, 3);
}

void CFEStatsDrvFennel::Histogram0BScaleOffsetSet(uint32_t i, int32_t a, int32_t b) {
    HistogramScaleOffset(kHistograms[1], i, &a, &b, true);
}

void CFEStatsDrvFennel::Histogram0BScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) {
    HistogramScaleOffset(kHistograms[1], i, a, b, false);
}

void CFEStatsDrvFennel::Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(kHistograms[1].region, kHistograms[1].region + 4, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                               bool write) {
    Port(0x4760, 0x4764, 10, 20, buffer, start, count, write);
}

void CFEStatsDrvFennel::ColorHistogramEnable(bool on) {
    Bits(kColorHistogram, 0, 1, on);
    m_second.Write(Register32{0x200}, Word(kColorHistogram));
}

void CFEStatsDrvFennel::ColorHistogramConfig(eFEStatsColor color) {
    Bits(kColorHistogram, 8, 1, color == 4);
    m_second.Write(Register32{0x200}, Word(kColorHistogram));
}

void CFEStatsDrvFennel::ColorHistogramDBOffsetSet(const int32_t values[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        Bits(0x4224 + 4 * i, 0, 16, static_cast<uint32_t>(values[i]));
    }
}

void CFEStatsDrvFennel::ColorHistogramDBGainSet(const int32_t values[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        Bits(0x4230 + 4 * i, 0, 16, static_cast<uint32_t>(values[i]));
    }
}

void CFEStatsDrvFennel::ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1,
                                                uint16_t y1) {
    Region(0x4188, 0x418C, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::ColorHistograLumaThresholdSet(uint32_t i, uint32_t value) {
    KFX_ASSERT(i < 15);
    Whole(0x4190 + 4 * i, value);
}

void CFEStatsDrvFennel::ColorHistograZoomPanControl(uint32_t a, uint32_t b, uint32_t c,
                                                    uint32_t d) {
    Whole(0x4214, a);
    Whole(0x4218, b);
    Whole(0x421C, c);
    Whole(0x4220, d);
}

void CFEStatsDrvFennel::SetColorHistConfig(const sFEStatColorHistConfig* config) {
    sColorHistWords c;
    std::memcpy(&c, config, sizeof(c));
    for (uint32_t i = 0; i < 15; i++) {
        Bits(0x4190 + 4 * i, 0, 16, c.lumaThresholds[i]);
    }
    for (uint32_t i = 0; i < 16; i++) {
        Bits(0x41D0 + 4 * i, 0, 4, (c.bins[i / 2] >> (4 * (i % 2))) & 0xF);
    }
    for (uint32_t i = 0; i < 4; i++) {
        Whole(0x4214 + 4 * i, i % 2 ? c.zoomPan[i] & 0x1FFFF : c.zoomPan[i]);
    }
}

void CFEStatsDrvFennel::GetColorHistConfig(sFEStatColorHistConfig* config) {
    sColorHistWords c;
    std::memcpy(&c, config, sizeof(c));
    for (uint32_t i = 0; i < 15; i++) {
        c.lumaThresholds[i] = static_cast<uint16_t>(Bits(0x4190 + 4 * i, 0, 16));
    }
    for (uint32_t i = 0; i < 8; i++) {
        c.bins[i] =
            static_cast<uint8_t>(Bits(0x41D0 + 8 * i, 0, 4) | Bits(0x41D4 + 8 * i, 0, 4) << 4);
    }
    for (uint32_t i = 0; i < 4; i++) {
        c.zoomPan[i] = i % 2 ? static_cast<uint32_t>(Signed17(Bits(0x4214 + 4 * i, 0, 17)))
                             : Word(0x4214 + 4 * i);
    }
    std::memcpy(config, &c, sizeof(c));
}

void CFEStatsDrvFennel::ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                           bool write) {
    Port(0x4254, 0x4258, 12, 25, buffer, start, count, write);
}

void CFEStatsDrvFennel::LumaRowSumEnable(bool on) {
    Bits(0x4484, 0, 1, on);
}

void CFEStatsDrvFennel::LumaColSumEnable(bool on) {
    Bits(0x4484, 1, 1, on);
}

void CFEStatsDrvFennel::LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x4488, 0x448C, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::LocalHistogramEnable(bool on) {
    Bits(0x66DC, 0, 1, on);
}

void CFEStatsDrvFennel::LocalHistogramConfig(eFEStatsLocalHistInputSel input) {
    Bits(0x66DC, 8, 3, input);
}

void CFEStatsDrvFennel::LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x66E0, 0x66E4, x0, y0, x1, y1, false);
}

void CFEStatsDrvFennel::LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) {
    Whole(0x66E8, (width & 0x1FFFu) | (height & 0x1FFFu) << 16);
}

void CFEStatsDrvFennel::LocalHistogramDMATransfer(void* buffer, unsigned long bytes) {
    m_second.Modify(Register32{0x15C}, Field{0, 1}, buffer != nullptr);
    m_second.Write(Register32{0x16C}, Low32(buffer) & ~0x3Fu);
    m_second.Write(Register32{0x170}, static_cast<uint32_t>(bytes >> 1));
}

// ---- Tiles and thumbnails -----------------------------------------------------------------------

void CFEStatsDrvFennel::TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x4478, 0x447C, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::TileIntervalSet(uint16_t v, uint16_t h) {
    Whole(0x4480, IntervalWord(Word(0x4480), v, h));
}

void CFEStatsDrvFennel::TilePixelFilterSel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Bits(0x4474, 0, 16, FilterSel(a, b, c, d));
}

void CFEStatsDrvFennel::TileMiscStatDMAOutputEnable(bool on) {
    m_second.Modify(Register32{0x108}, Field{0, 1}, on);
    m_second.Modify(Register32{0xEC}, Field{0, 1}, on);
}

void CFEStatsDrvFennel::AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x4858, 0x485C, x0, y0, x1, y1, true);
}

void CFEStatsDrvFennel::AFTileIntervalSet(uint16_t v, uint16_t h) {
    Whole(0x4860, IntervalWord(Word(0x4860), v, h));
}

void CFEStatsDrvFennel::AFTileOutSelectSet(eAFTileOutSelMode mode) {
    Whole(0x4864, mode <= 2 ? kAfTileOutSelect[mode] : 0);
}

void CFEStatsDrvFennel::AFTileIntegralModeSet(eAFTileOutSelMode mode, bool on) {
    Whole(0x4868, on && mode <= 2 ? kAfTileOutSelect[mode] : 0);
}

void CFEStatsDrvFennel::AFTileDMATransfer(void* buffer, unsigned long bytes) {
    m_second.Write(Register32{0x134}, Low32(buffer) & ~0x3Fu);
    m_second.Write(Register32{0x138}, static_cast<uint32_t>(bytes >> 2));
}

void CFEStatsDrvFennel::AFTileDMAOutputEnable(bool on) {
    m_second.Modify(Register32{0x124}, Field{0, 1}, on);
}

void CFEStatsDrvFennel::AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) {
    Bits(kAfTileConfig, 0, 4, uint32_t{a} | uint32_t{b} << 1 | uint32_t{c} << 2 | uint32_t{d} << 3);
}

void CFEStatsDrvFennel::AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e,
                                                     bool f) {
    Bits(kAfTileConfig, 12, 1, a);
    Bits(kAfTileConfig, 13, 1, b);
    Bits(kAfTileConfig, 8, 4, uint32_t{c} | uint32_t{d} << 1 | uint32_t{e} << 2 | uint32_t{f} << 3);
}

void CFEStatsDrvFennel::AFTileConfigCamYSumModeSet(bool a, bool b) {
    Bits(kAfTileConfig, 14, 2, uint32_t{a} | uint32_t{b} << 1);
}

void CFEStatsDrvFennel::AFTileCountValidPixEnableSet(bool on) {
    Bits(kAfTileConfig, 24, 1, on);
}

void CFEStatsDrvFennel::AFTileCountCamYValidPixEnableSet(bool on) {
    Bits(kAfTileConfig, 25, 1, on);
}

void CFEStatsDrvFennel::ThumbnailEnable(uint32_t i, bool on) {
    KFX_ASSERT(i < kStatThumbnailCount);
    Bits(0x66B0 + 4 * i, 0, 1, on);
}

void CFEStatsDrvFennel::ThumbnailConfig(uint32_t i, eFEStatsThumbnailGenSel gen,
                                        eFEStatsThumbnailInputSel input) {
    KFX_ASSERT(i < kStatThumbnailCount);
    Bits(0x66B0 + 4 * i, 16, 2, gen);
    Bits(0x66B0 + 4 * i, 8, 3, input);
}

void CFEStatsDrvFennel::ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x66C8, 0x66CC, x0, y0, x1, y1, false);
}

void CFEStatsDrvFennel::ThumbnailDownsampleFactorSet(uint16_t h, uint16_t v) {
    const uint32_t he = h & 0xFFFEu, ve = v & 0xFFFEu;
    Whole(0x66D4, ve << 16 | he);
    Whole(0x66D0, ((ve / 2 + 1) << 16 | (he / 2 + 1)) & 0x1FFE1FFE);
    const uint64_t product = uint64_t{he} * ve;
    Whole(0x66D8, product ? static_cast<uint32_t>((uint64_t{1} << 34) / product) : 0);
}

void CFEStatsDrvFennel::ThumbnailDMATransfer(void* buffer, unsigned long bytes) {
    m_second.Modify(Register32{0x140}, Field{0, 1}, buffer != nullptr);
    m_second.Write(Register32{0x150}, Low32(buffer) & ~0x3Fu);
    m_second.Write(Register32{0x154}, static_cast<uint32_t>(bytes >> 1));
}

// ---- Colour conversion, black level and gains ---------------------------------------------------

void CFEStatsDrvFennel::Halves(uint32_t first, const int16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        Bits(first + 4 * i, 0, 16, static_cast<uint16_t>(values[i]));
    }
}

void CFEStatsDrvFennel::HalvesGet(uint32_t first, int16_t* values, uint32_t count) const {
    for (uint32_t i = 0; i < count; i++) {
        values[i] = static_cast<int16_t>(Bits(first + 4 * i, 0, 16));
    }
}

void CFEStatsDrvFennel::OffsetsPut(uint32_t pre, uint32_t post, const int32_t* first,
                                   const int32_t* second) {
    for (uint32_t i = 0; i < 3; i++) {
        Bits(pre + 4 * i, 0, 16, static_cast<uint32_t>(first[i]));
        Bits(post + 4 * i, 0, 16, static_cast<uint32_t>(second[i]));
    }
}

void CFEStatsDrvFennel::OffsetsGet(uint32_t pre, uint32_t post, int32_t* first,
                                   int32_t* second) const {
    for (uint32_t i = 0; i < 3; i++) {
        first[i] = static_cast<int32_t>(Bits(pre + 4 * i, 0, 16));
        second[i] = static_cast<int32_t>(Bits(post + 4 * i, 0, 16));
    }
}

void CFEStatsDrvFennel::CCMCoefficientsSet(const int16_t coefficients[9]) {
    Halves(0x4050, coefficients, 9);
}

void CFEStatsDrvFennel::CCMCoefficientsGet(int16_t coefficients[9]) {
    HalvesGet(0x4050, coefficients, 9);
}

void CFEStatsDrvFennel::CCMOffsetSet(const int32_t pre[3], const int32_t post[3]) {
    OffsetsPut(0x4074, 0x4080, pre, post);
}

void CFEStatsDrvFennel::CCMOffsetGet(int32_t pre[3], int32_t post[3]) {
    OffsetsGet(0x4074, 0x4080, pre, post);
}

void CFEStatsDrvFennel::CSCSet(const sFEStatCSCConfig* config) {
    sCscWords c;
    std::memcpy(&c, config, sizeof(c));
    Bits(kCscControl, 8, 1, c.flag != 0);
    Bits(kCscControl, 0, 1, 0);
    CCMCoefficientsSet(c.matrix);
    Halves(0x40CC, c.second, 9);
    for (uint32_t i = 0; i < 3; i++) {
        Bits(0x40FC + 4 * i, 0, 16, static_cast<uint16_t>(c.offsets[i] + kCscBias));
    }
    Halves(0x4108, c.more, 6);
    Whole(0x4120,
          static_cast<uint16_t>(c.packed[0]) | uint32_t{static_cast<uint16_t>(c.packed[1])} << 16);
}

// The biased offsets stay as the record has them.
void CFEStatsDrvFennel::CSCGet(sFEStatCSCConfig* config) {
    sCscWords c;
    std::memcpy(&c, config, sizeof(c));
    c.flag = static_cast<uint8_t>(Bits(kCscControl, 8, 1));
    CCMCoefficientsGet(c.matrix);
    HalvesGet(0x40CC, c.second, 9);
    HalvesGet(0x4108, c.more, 6);
    const uint32_t packed = Word(0x4120);
    c.packed[0] = static_cast<int16_t>(packed & 0xFFFF);
    c.packed[1] = static_cast<int16_t>(packed >> 16);
    std::memcpy(config, &c, sizeof(c));
}

void CFEStatsDrvFennel::csc2CoefficientsSet(const int16_t coefficients[9]) {
    Halves(0x4128, coefficients, 9);
}

void CFEStatsDrvFennel::csc2CoefficientsGet(int16_t coefficients[9]) {
    HalvesGet(0x4128, coefficients, 9);
}

void CFEStatsDrvFennel::CSC2OffsetSet(const int32_t pre[3], const int32_t post[3]) {
    OffsetsPut(0x414C, 0x4158, pre, post);
}

void CFEStatsDrvFennel::CSC2OffsetGet(int32_t pre[3], int32_t post[3]) {
    OffsetsGet(0x414C, 0x4158, pre, post);
}

void CFEStatsDrvFennel::CSC2Set(const sFEStatCSC2Config* config) {
    Bits(kCsc2Control, 8, 1, config->flag != 0);
    Bits(kCsc2Control, 0, 1, 0);
    csc2CoefficientsSet(config->matrix);
    Halves(0x4164, config->more, 6);
    Whole(0x417C, config->word);
}

void CFEStatsDrvFennel::CSC2Get(sFEStatCSC2Config* config) {
    config->flag = static_cast<uint8_t>(Bits(kCsc2Control, 8, 1));
    csc2CoefficientsGet(config->matrix);
    HalvesGet(0x4164, config->more, 6);
    config->word = Word(0x417C);
}

void CFEStatsDrvFennel::SetCSCGamma(const uint16_t* table, uint16_t count) {
    Bits(0x40A4, 0, 1, 0);
    Whole(0x40A8, 0);
    for (uint32_t i = 0; i < count; i++) {
        Whole(0x40AC, table[i]);
    }
}

void CFEStatsDrvFennel::BLCClipMaxSet(const uint16_t clips[4]) {
    for (uint32_t i = 0; i < 4; i++) {
        Whole(0x2A4 + 4 * i, clips[i]);
    }
}

void CFEStatsDrvFennel::AWBAEStatsDBOffsetSet(const int32_t values[6][3]) {
    for (uint32_t i = 0; i < 18; i++) {
        Whole(0x4384 + 4 * i, static_cast<uint16_t>(values[i / 3][i % 3]));
    }
}

void CFEStatsDrvFennel::AWBAEStatsDBGainSet(const int32_t values[6][3]) {
    for (uint32_t i = 0; i < 18; i++) {
        Whole(0x43CC + 4 * i, static_cast<uint16_t>(values[i / 3][i % 3]));
    }
}

void CFEStatsDrvFennel::AWBAEStatsDBOffsetGet(int32_t values[6][3]) {
    for (uint32_t i = 0; i < 18; i++) {
        values[i / 3][i % 3] = static_cast<int32_t>(Bits(0x4384 + 4 * i, 0, 16));
    }
}

void CFEStatsDrvFennel::AWBAEStatsDBGainGet(int32_t values[6][3]) {
    for (uint32_t i = 0; i < 18; i++) {
        values[i / 3][i % 3] = static_cast<int32_t>(Bits(0x43CC + 4 * i, 0, 16));
    }
}

void CFEStatsDrvFennel::LocalStatOffsetSet(const int32_t pre[3], const int32_t post[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        Bits(0x4898 + 4 * i, 0, 17, static_cast<uint32_t>(pre[i]));
        Bits(0x48A4 + 4 * i, 0, 17, static_cast<uint32_t>(post[i]));
    }
}

void CFEStatsDrvFennel::LocalStatCCMSet(const int32_t coefficients[9]) {
    for (uint32_t i = 0; i < 9; i++) {
        Bits(0x4874 + 4 * i, 0, 17, static_cast<uint32_t>(coefficients[i]));
    }
}

void CFEStatsDrvFennel::LTMCoeffAvgYSet(uint16_t a, uint16_t b, uint16_t c) {
    Bits(0x6630, 0, 16, a);
    Bits(0x6634, 0, 16, b);
    Bits(0x6638, 0, 16, c);
}

void CFEStatsDrvFennel::SlinEnable(bool on) {
    Bits(0x50, 0, 1, !on);
}

void CFEStatsDrvFennel::SLinMemAccess(eFEStatsChannel, uint32_t* buffer, uint32_t start,
                                      uint32_t count, bool write) {
    Port(0x84, 0x88, 9, 17, buffer, start, count, write);
}

void CFEStatsDrvFennel::DPREnable(bool on) {
    Bits(0x184, 0, 1, !on);
}

uint32_t CFEStatsDrvFennel::DefectivePixelsGet(eFEStatsChannel channel) {
    KFX_ASSERT(channel < 4);
    return Word(0x19C + 4 * channel);
}

void CFEStatsDrvFennel::DecimationConfig(bool a, bool b) {
    Bits(0x23C, 0, 3, uint32_t{!a && !b} | uint32_t{a} << 1 | uint32_t{b} << 2);
}

void CFEStatsDrvFennel::DecimationGet(bool* a, bool* b) {
    *a = Bits(0x23C, 1, 1) != 0;
    *b = Bits(0x23C, 2, 1) != 0;
}

void CFEStatsDrvFennel::SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Region(0x240, 0x244, x0, y0, x1, y1, false);
}

void CFEStatsDrvFennel::DecimationClipPreserveSet(bool on) {
    Bits(0x23C, 4, 1, on);
}

void CFEStatsDrvFennel::PixelFilterConfig(uint32_t i, eFEStatsColor color,
                                          eFEStatsPFCondSel condition, bool flag) {
    KFX_ASSERT(i < 8);
    const uint32_t r = 0x427C + 4 * i;
    Bits(r, 8, 3, color);
    Bits(r, 0, 1, condition);
    Bits(r, 1, 1, flag);
}

void CFEStatsDrvFennel::PixelFilterWinConfig(uint32_t i, uint16_t a, uint16_t b, uint16_t c,
                                             uint16_t d, int32_t e, int32_t f, int64_t g) {
    KFX_ASSERT(i < 8);
    Whole(0x429C + 4 * i, uint32_t{b} << 16 | a);
    Whole(0x42BC + 4 * i, uint32_t{d} << 16 | c);
    Whole(0x42DC + 4 * i, static_cast<uint32_t>(e) & 0x1FFFF);
    Whole(0x42FC + 4 * i, static_cast<uint32_t>(f) & 0x1FFFF);
    const auto word = static_cast<uint64_t>(g);
    Whole(0x431C + 4 * i, static_cast<uint32_t>(word));
    Whole(0x433C + 4 * i, static_cast<uint32_t>(word >> 32));
}

void CFEStatsDrvFennel::PixelFilterLumaMinMaxConfig(uint32_t i, uint16_t min, uint16_t max) {
    KFX_ASSERT(i < 8);
    Whole(0x435C + 4 * i, uint32_t{max} << 16 | min);
}

// ---- Focus filters ------------------------------------------------------------------------------

void CFEStatsDrvFennel::AFbayerYCSCCoeffSet(const int16_t coefficients[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        Whole(0x45B4 + 4 * i, static_cast<uint16_t>(coefficients[i]));
    }
}

void CFEStatsDrvFennel::AFbayerYCSCCoeffGet(int16_t coefficients[3]) {
    for (uint32_t i = 0; i < 3; i++) {
        coefficients[i] = static_cast<int16_t>(Word(0x45B4 + 4 * i) & 0xFFFF);
    }
}

void CFEStatsDrvFennel::AFHorzFiltCoefSet(const int16_t coefficients[4][4]) {
    for (uint32_t i = 0; i < 16; i++) {
        Whole(0x4574 + 4 * i, static_cast<uint16_t>(coefficients[i / 4][i % 4]));
    }
}

void CFEStatsDrvFennel::AFHorzFiltCoefGet(int16_t coefficients[4][4]) {
    for (uint32_t i = 0; i < 16; i++) {
        coefficients[i / 4][i % 4] = static_cast<int16_t>(Word(0x4574 + 4 * i) & 0xFFFF);
    }
}

void CFEStatsDrvFennel::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
    Bits(kFilter, 4, 4, uint32_t{a} | uint32_t{b} << 1 | uint32_t{c} << 2 | uint32_t{d} << 3);
}

void CFEStatsDrvFennel::AFBayerYBPFiltEnableSet(bool a, bool b) {
    Bits(kFilter, 12, 2, uint32_t{a} | uint32_t{b} << 1);
}

void CFEStatsDrvFennel::AFBayerYFiltEnableSet(bool a, bool b) {
    Bits(kFilter, 14, 2, uint32_t{a} | uint32_t{b} << 1);
}

void CFEStatsDrvFennel::AFCamYFiltEnableSet(bool a, bool b) {
    Bits(kFilter, 16, 2, uint32_t{a} | uint32_t{b} << 1);
}

void CFEStatsDrvFennel::AFBayerYHIIRFiltEnableSet(bool on) {
    Bits(kFilter, 18, 1, on);
}

void CFEStatsDrvFennel::AFBayerYVIIRFiltEnableSet(bool on) {
    Bits(kFilter, 19, 1, on);
}

void CFEStatsDrvFennel::AFFiltIIRBoundarySet(bool on) {
    Bits(0x4564, 0, 1, on);
}

void CFEStatsDrvFennel::AFLutEnable(bool on) {
    Bits(0x4568, 0, 1, !on);
}

void CFEStatsDrvFennel::AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                       bool write) {
    Port(0x456C, 0x4570, 9, 17, buffer, start, count, write);
}

void CFEStatsDrvFennel::AFThdModeSet(bool a, uint32_t, bool b, bool c, bool d, bool e) {
    Bits(0x455C, 0, 1, a);
    Bits(0x455C, 2, 1, b);
    Bits(0x455C, 3, 1, c);
    Bits(0x455C, 4, 1, d);
    Bits(0x455C, 6, 1, e);
}

void CFEStatsDrvFennel::AFInSelSet(bool on) {
    Bits(0x4048, 8, 1, on);
}

void CFEStatsDrvFennel::AFVNFConfig(bool a, uint32_t b) {
    Whole(0x45C0, a ? b | 2u : b);
}

void CFEStatsDrvFennel::AFYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) {
    Bits(0x45C4, 0, 1, a);
    Bits(0x45C4, 1, 2, b);
    Bits(0x45C4, 8, 1, c);
    Bits(0x45C4, 9, 2, d);
}

void CFEStatsDrvFennel::AFYBPConfigSet2(bool a, uint32_t b, bool c, uint32_t d) {
    Bits(0x45C4, 16, 1, a);
    Bits(0x45C4, 17, 2, b);
    Bits(0x45C4, 24, 1, c);
    Bits(0x45C4, 25, 2, d);
}

void CFEStatsDrvFennel::AFCamYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) {
    Bits(0x4678, 0, 1, a);
    Bits(0x4678, 1, 2, b);
    Bits(0x4678, 8, 1, c);
    Bits(0x4678, 9, 2, d);
}

void CFEStatsDrvFennel::SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                           const int16_t coefficients[8]) {
    uint32_t block = 0;
    if (BandPassBlock(space, type, &block)) {
        for (uint32_t i = 0; i < 8; i++) {
            Bits(block + 4 * i, 0, 16, static_cast<uint16_t>(coefficients[i]));
        }
    }
}

void CFEStatsDrvFennel::GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                           int16_t coefficients[8]) {
    uint32_t block = 0;
    if (BandPassBlock(space, type, &block)) {
        for (uint32_t i = 0; i < 8; i++) {
            coefficients[i] = static_cast<int16_t>(Bits(block + 4 * i, 0, 16));
        }
    }
}

void CFEStatsDrvFennel::SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                          const int16_t coefficients[3]) {
    uint32_t block = 0;
    if (BandPassBlock(space, type, &block)) {
        for (uint32_t i = 0; i < 3; i++) {
            Bits(block + 0x20 + 4 * i, 0, 16, static_cast<uint16_t>(coefficients[i]));
        }
    }
}

void CFEStatsDrvFennel::GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                          int16_t coefficients[3]) {
    uint32_t block = 0;
    if (BandPassBlock(space, type, &block)) {
        for (uint32_t i = 0; i < 3; i++) {
            coefficients[i] = static_cast<int16_t>(Bits(block + 0x20 + 4 * i, 0, 16));
        }
    }
}

void CFEStatsDrvFennel::AFHIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                       const int16_t coefficients[6]) {
    if (space == 1 && type == 0) {
        for (uint32_t i = 0; i < 6; i++) {
            Whole(0x4824 + 4 * i, static_cast<uint16_t>(coefficients[i]));
        }
    }
}

void CFEStatsDrvFennel::AFHIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                       int16_t coefficients[6]) {
    if (space == 1 && type == 0) {
        for (uint32_t i = 0; i < 6; i++) {
            coefficients[i] = static_cast<int16_t>(Word(0x4824 + 4 * i) & 0xFFFF);
        }
    }
}

void CFEStatsDrvFennel::AFVIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                       const int16_t coefficients[6]) {
    if (space == 1 && type == 0) {
        for (uint32_t i = 0; i < 6; i++) {
            Whole(0x483C + 4 * i, static_cast<uint16_t>(coefficients[i]));
        }
    }
}

void CFEStatsDrvFennel::AFVIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                       int16_t coefficients[6]) {
    if (space == 1 && type == 0) {
        for (uint32_t i = 0; i < 6; i++) {
            coefficients[i] = static_cast<int16_t>(Word(0x483C + 4 * i) & 0xFFFF);
        }
    }
}

void CFEStatsDrvFennel::AFbayerYBPThdSet(uint32_t i, uint32_t value) {
    if (i <= 3) {
        (void)Word(0x46EC + 4 * i);
        Whole(0x46EC + 4 * i, value);
    }
}

void CFEStatsDrvFennel::AFcamYThdF0Set(uint32_t value) {
    (void)Word(0x46FC);
    Whole(0x46FC, value);
}

void CFEStatsDrvFennel::AFcamYThdF1Set(uint32_t value) {
    (void)Word(0x4700);
    Whole(0x4700, value);
}

void CFEStatsDrvFennel::AFhiirBayerYThdSet(uint32_t value) {
    (void)Word(0x4704);
    Whole(0x4704, value);
}

void CFEStatsDrvFennel::AFviirBayerYThdSet(uint32_t value) {
    (void)Word(0x4708);
    Whole(0x4708, value);
}

void CFEStatsDrvFennel::AFCamYOutputFunctionSet(bool a, bool b, bool c, bool d) {
    Bits(0x46D4, 2, 1, a);
    Bits(0x46D4, 3, 1, b);
    Bits(0x46D4, 6, 1, c);
    Bits(0x46D4, 7, 1, d);
}

void CFEStatsDrvFennel::AFBayerYOutputFunctionSet(bool a, bool b, bool c, bool d, bool e, bool f) {
    const bool values[6] = {a, b, c, d, e, f};
    constexpr uint32_t kBitsOf[6] = {4, 5, 6, 20, 21, 22};
    for (uint32_t i = 0; i < 6; i++) {
        Bits(0x46D8, kBitsOf[i], 1, values[i]);
    }
}

void CFEStatsDrvFennel::AFBayerY_FIRBP_VIIR_OutputFunctionSet(bool a, bool b, bool c, bool d,
                                                              bool e, bool f) {
    const bool values[6] = {a, b, c, d, e, f};
    constexpr uint32_t kBitsOf[6] = {2, 3, 7, 18, 19, 23};
    for (uint32_t i = 0; i < 6; i++) {
        Bits(0x46D8, kBitsOf[i], 1, values[i]);
    }
}

void CFEStatsDrvFennel::AFBayerYFiltClipThresSet(uint32_t value) {
    Whole(0x4820, value);
}

void CFEStatsDrvFennel::AFCamYFiltClipThresSet(uint32_t value) {
    Whole(0x481C, value);
}

void CFEStatsDrvFennel::AFHorzClipThresSet(uint32_t a, uint32_t b, uint32_t c) {
    Whole(0x480C, b);
    Whole(0x4810, a);
    Whole(0x4814, c);
    Whole(0x4818, b);
}

void CFEStatsDrvFennel::AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Whole(0x46DC, a);
    Whole(0x46E0, b);
    Whole(0x46E4, c);
    Whole(0x46E8, d);
}

// ---- Vision noise filter of the statistics back end ---------------------------------------------

void CFEStatsDrvFennel::StatsBeVNFConfig(bool a, bool b, bool c, bool d, bool e) {
    Whole(0x6700,
          uint32_t{!a} | uint32_t{b} << 1 | uint32_t{c} << 2 | uint32_t{d} << 3 | uint32_t{e} << 4);
}

void CFEStatsDrvFennel::StatsBeVNFSetMemMaxStdY(uint32_t value) {
    Bits(0x670C, 0, 3, value);
}

void CFEStatsDrvFennel::StatsBeVNFSetLUTStdY(const uint16_t table[33]) {
    for (uint32_t i = 0; i < 33; i++) {
        Bits(0x6710 + 4 * i, 0, 12, table[i]);
    }
}

void CFEStatsDrvFennel::StatsBeVNFSetLUTDotDetect(const uint16_t table[33]) {
    for (uint32_t i = 0; i < 33; i++) {
        Bits(0x6794 + 4 * i, 0, 12, table[i]);
    }
}

void CFEStatsDrvFennel::StatsBeVNFSetCoeff(const uint8_t a[25], const uint8_t b[25]) {
    for (uint32_t i = 0; i < 25; i++) {
        Bits(0x6818 + 4 * i, 0, 8, a[i]);
        Bits(0x6818 + 4 * i, 31, 1, b[i] != 0);
    }
}

void CFEStatsDrvFennel::StatsBeVNFSetPhiParam(uint32_t a, uint32_t b) {
    Bits(0x687C, 0, 10, a);
    Bits(0x687C, 16, 3, b);
}

void CFEStatsDrvFennel::StatsBeVNFSetMinDenom(uint32_t value) {
    Bits(0x6880, 0, 15, value);
}

void CFEStatsDrvFennel::StatsBeVNFSetClipMin(uint32_t value) {
    Bits(0x6884, 0, 12, value);
}

void CFEStatsDrvFennel::StatsBeVNFSetClipMax(uint32_t value) {
    Bits(0x6888, 0, 12, value);
}
