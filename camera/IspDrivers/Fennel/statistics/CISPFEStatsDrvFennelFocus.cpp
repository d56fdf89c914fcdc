// The engine front-end statistics block's focus statistics: windows, filters, thresholds, tiles
// and one window's results. Offsets are from the block's base.

#include <algorithm>

#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/drivers/FE/FEStatsLayout.h"

namespace {

constexpr uint32_t kWindows = 16;
constexpr uint32_t Control(uint32_t window) {
    return festats::kAfControl + 4 * window;
}
constexpr Field kCountBits{26, 2};

constexpr sIspField kInputSelect{0x4048, {8, 1}};
constexpr uint32_t kThresholdMode = 0x455C;
constexpr uint32_t kFilterEnables = 0x4560;
constexpr sIspField kIirBoundary{0x4564, {0, 1}};
constexpr sIspField kLutBypass{0x4568, {0, 1}};
constexpr uint32_t kHorzCoefficients = 0x4574;  // sixteen
constexpr uint32_t kBayerYCsc = 0x45B4;         // three
constexpr uint32_t kBayerYBpConfig = 0x45C4;
constexpr uint32_t kCamYBpConfig = 0x4678;
constexpr uint32_t kCamYOutput = 0x46D4;
constexpr uint32_t kBayerYOutput = 0x46D8;
constexpr uint32_t kHorzThresholds = 0x46DC;      // four
constexpr uint32_t kBayerYBpThresholds = 0x46EC;  // four
constexpr uint32_t kCamYThreshold[2] = {0x46FC, 0x4700};
constexpr uint32_t kIirThreshold[2] = {0x4704, 0x4708};
constexpr uint32_t kHorzClip = 0x480C;  // four
constexpr uint32_t kCamYClip = 0x481C, kBayerYClip = 0x4820;
constexpr uint32_t kHiirCoefficients = 0x4824, kViirCoefficients = 0x483C;  // six each
constexpr uint32_t kTileConfig = 0x4854;
constexpr uint32_t kTileStart = 0x4858, kTileEnd = 0x485C, kTileInterval = 0x4860;
constexpr uint32_t kTileOutSelect = 0x4864, kTileIntegral = 0x4868;
constexpr uint32_t kTileModeWords[3] = {0xFFFFF, 0x453F0, 0x450F0};
constexpr uint32_t kLutTables[2] = {8, 25};

// Band-pass filters by colour space: camera Y has two, Bayer Y four; each 0x2C bytes of eight
// horizontal and, 0x20 further, three vertical coefficients.
struct sBandPass {
    uint32_t first;
    uint32_t filters;
};
constexpr sBandPass kBandPass[2] = {{0x467C, 2}, {0x45C8, 4}};
constexpr uint32_t kBandPassStride = 0x2C;
constexpr uint32_t kVerticalOffset = 0x20;
constexpr eFEAF2DFitlerColorSpace kBayerY = 1;

// The first word of band-pass filter f of space s, 0 where there is none.
uint32_t BandPass(eFEAF2DFitlerColorSpace s, uint16_t f) {
    if (s > 1 || f >= kBandPass[s].filters) {
        return 0;
    }
    return kBandPass[s].first + kBandPassStride * f;
}

void Write16(const IspRegisterWriter& regs, uint32_t first, const int16_t* k, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        regs.Write(first + 4 * i, static_cast<uint16_t>(k[i]));
    }
}

void Read16(const IspRegisterWriter& regs, uint32_t first, int16_t* k, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        k[i] = static_cast<int16_t>(regs.Read(first + 4 * i) & 0xFFFF);
    }
}

}  // namespace

void CISPFEStatsDrvFennel::AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) {
    festats::AFElementGet([this](uint32_t o) { return ReadBack(o); }, window, out);
}

void CISPFEStatsDrvFennel::AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) {
    festats::AF8BitElementGet([this](uint32_t o) { return ReadBack(o); }, window, out);
}

void CISPFEStatsDrvFennel::AFCongfig(uint32_t window, bool enable) {
    m_regs.Put(Control(window), {{festats::kOn, enable}, {kCountBits, 0}});
}

bool CISPFEStatsDrvFennel::IsAFWindowEnable(uint32_t window) {
    return m_regs.Get({Control(window), festats::kOn}) != 0;
}

void CISPFEStatsDrvFennel::AFWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0, uint16_t x1,
                                           uint16_t y1) {
    Rectangle(festats::kAfStart + 4 * window, festats::kAfEnd + 4 * window, x0, y0, x1, y1, false);
}

void CISPFEStatsDrvFennel::AFWindowGet(uint32_t window, sBTRect* rect) {
    RectangleGet(festats::kAfStart + 4 * window, festats::kAfEnd + 4 * window, rect);
}

void CISPFEStatsDrvFennel::AFBayerYSumModeSet(uint16_t window, uint8_t a, uint8_t b) {
    m_regs.Put(Control(window), {{{12, 1}, a}, {{13, 1}, b}});
}

void CISPFEStatsDrvFennel::AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t window, uint8_t a,
                                                               uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(Control(window), {{{8, 1}, a}, {{9, 1}, b}, {{10, 1}, c}, {{11, 1}, d}});
}

void CISPFEStatsDrvFennel::AFCamYSumModeSet(uint16_t window, uint8_t a, uint8_t b) {
    m_regs.Put(Control(window), {{{14, 1}, a}, {{15, 1}, b}});
}

void CISPFEStatsDrvFennel::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
    for (uint32_t i = 0; i < kWindows; i++) {
        if (mask & (1u << i)) {
            m_regs.Put(Control(i), {{{0, 1}, a}, {{1, 1}, b}, {{2, 1}, c}, {{3, 1}, d}});
        }
    }
}

void CISPFEStatsDrvFennel::AFSumEnableSet(bool on) {
    for (uint32_t i = 0; i < kWindows; i++) {
        m_regs.Put({Control(i), {24, 1}}, on);
    }
}
void CISPFEStatsDrvFennel::AFSum2EnableSet(bool on) {
    for (uint32_t i = 0; i < kWindows; i++) {
        m_regs.Put({Control(i), {25, 1}}, on);
    }
}
void CISPFEStatsDrvFennel::AFCountValidPixEnableSet(bool on) {
    for (uint32_t i = 0; i < kWindows; i++) {
        m_regs.Put({Control(i), {26, 1}}, on);
    }
}
void CISPFEStatsDrvFennel::AFCountCamYValidPixEnableSet(bool on) {
    for (uint32_t i = 0; i < kWindows; i++) {
        m_regs.Put({Control(i), {27, 1}}, on);
    }
}

void CISPFEStatsDrvFennel::AFInSelSet(uint32_t select) {
    m_regs.Put(kInputSelect, select & 1);
}

void CISPFEStatsDrvFennel::AFThdModeSet(uint8_t a, uint8_t, uint8_t c, uint8_t d, uint8_t e,
                                        uint8_t f) {
    m_regs.Put(kThresholdMode, {{{0, 1}, a}, {{2, 1}, c}, {{3, 1}, d}, {{4, 1}, e}, {{6, 1}, f}});
}

void CISPFEStatsDrvFennel::AFLutEnable(bool enable) {
    m_regs.Put(kLutBypass, !enable);
}

void CISPFEStatsDrvFennel::AFLutMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) {
    BlockTable(kLutTables, data, a, count, write);
}

void CISPFEStatsDrvFennel::AFBayerYFiltEnableSet(bool a, bool b) {
    m_regs.Put(kFilterEnables, {{{14, 1}, a}, {{15, 1}, b}});
}
void CISPFEStatsDrvFennel::AFCamYFiltEnableSet(bool a, bool b) {
    m_regs.Put(kFilterEnables, {{{16, 1}, a}, {{17, 1}, b}});
}
void CISPFEStatsDrvFennel::AFBayerYBPFiltEnableSet(bool a, bool b) {
    m_regs.Put(kFilterEnables, {{{12, 1}, a}, {{13, 1}, b}});
}
void CISPFEStatsDrvFennel::AFBayerYHIIRFiltEnableSet(bool on) {
    m_regs.Put({kFilterEnables, {18, 1}}, on);
}
void CISPFEStatsDrvFennel::AFBayerYVIIRFiltEnableSet(bool on) {
    m_regs.Put({kFilterEnables, {19, 1}}, on);
}
void CISPFEStatsDrvFennel::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
    m_regs.Put(kFilterEnables, {{{4, 1}, a}, {{5, 1}, b}, {{6, 1}, c}, {{7, 1}, d}});
}
void CISPFEStatsDrvFennel::AFFiltIIRBoundarySet(uint8_t on) {
    m_regs.Put(kIirBoundary, on);
}

void CISPFEStatsDrvFennel::AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(kBayerYBpConfig, {{{0, 1}, a}, {{1, 2}, b}, {{8, 1}, c}, {{9, 2}, d}});
}
void CISPFEStatsDrvFennel::AFYBPConfigSet2(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(kBayerYBpConfig, {{{16, 1}, a}, {{17, 2}, b}, {{24, 1}, c}, {{25, 2}, d}});
}
void CISPFEStatsDrvFennel::AFCamYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(kCamYBpConfig, {{{0, 1}, a}, {{1, 2}, b}, {{8, 1}, c}, {{9, 2}, d}});
}

void CISPFEStatsDrvFennel::SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace s, uint16_t f,
                                              const int16_t* k) {
    if (const uint32_t first = BandPass(s, f)) {
        Write16(m_regs, first, k, 8);
    }
}
void CISPFEStatsDrvFennel::GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (const uint32_t first = BandPass(s, f)) {
        Read16(m_regs, first, k, 8);
    }
}
void CISPFEStatsDrvFennel::SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace s, uint16_t f,
                                             const int16_t* k) {
    if (const uint32_t first = BandPass(s, f)) {
        Write16(m_regs, first + kVerticalOffset, k, 3);
    }
}
void CISPFEStatsDrvFennel::GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (const uint32_t first = BandPass(s, f)) {
        Read16(m_regs, first + kVerticalOffset, k, 3);
    }
}

// Only Bayer Y has recursive filters, one of each.
void CISPFEStatsDrvFennel::AFHIIRCoeffSet(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (s == kBayerY && f == 0) {
        Write16(m_regs, kHiirCoefficients, k, 6);
    }
}
void CISPFEStatsDrvFennel::AFHIIRCoeffGet(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (s == kBayerY && f == 0) {
        Read16(m_regs, kHiirCoefficients, k, 6);
    }
}
void CISPFEStatsDrvFennel::AFVIIRCoeffSet(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (s == kBayerY && f == 0) {
        Write16(m_regs, kViirCoefficients, k, 6);
    }
}
void CISPFEStatsDrvFennel::AFVIIRCoeffGet(eFEAF2DFitlerColorSpace s, uint16_t f, int16_t* k) {
    if (s == kBayerY && f == 0) {
        Read16(m_regs, kViirCoefficients, k, 6);
    }
}

void CISPFEStatsDrvFennel::AFbayerYCSCCoeffSet(int16_t* k) {
    Write16(m_regs, kBayerYCsc, k, 3);
}
void CISPFEStatsDrvFennel::AFbayerYCSCCoeffGet(int16_t* k) {
    Read16(m_regs, kBayerYCsc, k, 3);
}
void CISPFEStatsDrvFennel::AFHorzFiltCoefSet(int16_t (*k)[4]) {
    Write16(m_regs, kHorzCoefficients, &k[0][0], 16);
}
void CISPFEStatsDrvFennel::AFHorzFiltCoefGet(int16_t (*k)[4]) {
    Read16(m_regs, kHorzCoefficients, &k[0][0], 16);
}

void CISPFEStatsDrvFennel::AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    m_regs.Put(kCamYOutput, {{{2, 1}, a}, {{3, 1}, b}, {{6, 1}, c}, {{7, 1}, d}});
}
void CISPFEStatsDrvFennel::AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                                     uint8_t e, uint8_t f) {
    m_regs.Put(kBayerYOutput,
               {{{4, 1}, a}, {{5, 1}, b}, {{6, 1}, c}, {{20, 1}, d}, {{21, 1}, e}, {{22, 1}, f}});
}
void CISPFEStatsDrvFennel::AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c,
                                                                 uint8_t d, uint8_t e, uint8_t f) {
    m_regs.Put(kBayerYOutput,
               {{{2, 1}, a}, {{3, 1}, b}, {{7, 1}, c}, {{18, 1}, d}, {{19, 1}, e}, {{23, 1}, f}});
}

void CISPFEStatsDrvFennel::AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t v[4] = {a, b, c, d};
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Write(kHorzThresholds + 4 * i, v[i]);
    }
}
void CISPFEStatsDrvFennel::AFbayerYBPThdSet(uint16_t filter, uint32_t value) {
    if (filter < 4) {
        m_regs.Write(kBayerYBpThresholds + 4u * filter, value);
    }
}
void CISPFEStatsDrvFennel::AFcamYThdF0Set(uint32_t value) {
    m_regs.Write(kCamYThreshold[0], value);
}
void CISPFEStatsDrvFennel::AFcamYThdF1Set(uint32_t value) {
    m_regs.Write(kCamYThreshold[1], value);
}
void CISPFEStatsDrvFennel::AFhiirBayerYThdSet(uint32_t value) {
    m_regs.Write(kIirThreshold[0], value);
}
void CISPFEStatsDrvFennel::AFviirBayerYThdSet(uint32_t value) {
    m_regs.Write(kIirThreshold[1], value);
}

// The four clip words take b, a, c and b again.
void CISPFEStatsDrvFennel::AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) {
    const uint16_t v[4] = {b, a, c, b};
    for (uint32_t i = 0; i < 4; i++) {
        m_regs.Write(kHorzClip + 4 * i, v[i]);
    }
}
void CISPFEStatsDrvFennel::AFCamYFiltClipThresSet(uint16_t value) {
    m_regs.Write(kCamYClip, value);
}
void CISPFEStatsDrvFennel::AFBayerYFiltClipThresSet(uint16_t value) {
    m_regs.Write(kBayerYClip, value);
}

void CISPFEStatsDrvFennel::AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    Rectangle(kTileStart, kTileEnd, x0, y0, x1, y1, true);
}

void CISPFEStatsDrvFennel::AFTileIntervalSet(uint16_t vertical, uint16_t horizontal) {
    constexpr uint32_t kMinStep = 8;
    const uint32_t x = std::max<uint32_t>(horizontal & ~3u, kMinStep);
    m_regs.Put(kTileInterval, {{{0, 12}, x}, {{16, 12}, vertical & ~3u}});
}

void CISPFEStatsDrvFennel::AFTileOutSelectSet(eAFTileOutSelMode mode) {
    m_regs.Write(kTileOutSelect, mode < 3 ? kTileModeWords[mode] : 0);
}

void CISPFEStatsDrvFennel::AFTileIntegralModeSet(eAFTileOutSelMode mode, bool enable) {
    m_regs.Write(kTileIntegral, mode < 3 && enable ? kTileModeWords[mode] : 0);
}

void CISPFEStatsDrvFennel::AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) {
    m_regs.Put(kTileConfig, {{{0, 1}, a}, {{1, 1}, b}, {{2, 1}, c}, {{3, 1}, d}});
}
void CISPFEStatsDrvFennel::AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e,
                                                        bool f) {
    m_regs.Put(kTileConfig,
               {{{12, 1}, a}, {{13, 1}, b}, {{8, 1}, c}, {{9, 1}, d}, {{10, 1}, e}, {{11, 1}, f}});
}
void CISPFEStatsDrvFennel::AFTileConfigCamYSumModeSet(bool a, bool b) {
    m_regs.Put(kTileConfig, {{{14, 1}, a}, {{15, 1}, b}});
}
void CISPFEStatsDrvFennel::AFTileCountValidPixEnableSet(bool on) {
    m_regs.Put({kTileConfig, {24, 1}}, on);
}
void CISPFEStatsDrvFennel::AFTileCountCamYValidPixEnableSet(bool on) {
    m_regs.Put({kTileConfig, {25, 1}}, on);
}
