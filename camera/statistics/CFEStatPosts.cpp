// The statistics filter's settings operations: each fills the command of its id with its
// payload, posts it to the filter's own task and waits. Payload byte 0 is the apply flag.

#include <cstring>

#include "camera/statistics/CFEStatAlder.h"
#include "kfx/core/CIOObject.h"

namespace {

// One command's payload as the filter's table reads it.
struct sPayload {
    uint8_t bytes[kCmdParamBytes] = {};
    size_t length;

    sPayload(bool apply, size_t n) : length(n) { bytes[0] = apply ? 1 : 0; }
    template <class T>
    sPayload& Put(size_t at, const T& value) {
        std::memcpy(bytes + at, &value, sizeof(T));
        return *this;
    }
    template <class T>
    T Get(size_t at) const {
        T value;
        std::memcpy(&value, bytes + at, sizeof(T));
        return value;
    }
};

}  // namespace

int CFEStatAlder::SettingPost(int32_t id, void* payload, size_t bytes) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(bytes);
    frame.id = id;
    std::memcpy(frame.params, payload, bytes);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    std::memcpy(payload, frame.params, bytes);
    return rc != 0 ? rc : frame.status;
}

#define POST(ID, P) SettingPost(ID, (P).bytes, (P).length)

int CFEStatAlder::Reset(bool softwareOnly) {
    sPayload p(true, 6);
    return POST(kCmdReset, p.Put<uint8_t>(1, softwareOnly ? 1 : 0));
}
int CFEStatAlder::ModeSet(uint32_t mode, bool apply) {
    sPayload p(apply, 8);
    return POST(kCmdModeSet, p.Put(4, mode));
}
int CFEStatAlder::ModeGet(uint32_t* mode) {
    sPayload p(true, 8);
    const int rc = POST(kCmdModeGet, p);
    if (mode)
        *mode = p.Get<uint32_t>(4);
    return rc;
}
int CFEStatAlder::AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    sPayload p(apply, 12);
    return POST(5, p.Put(4, a).Put(8, b));
}
int CFEStatAlder::WindowPost(int32_t id, uint32_t index, const sBTRect& rect, bool apply) {
    sPayload p(apply, 24);
    return POST(id, p.Put(4, static_cast<int32_t>(index)).Put(8, rect));
}
int CFEStatAlder::WindowGetPost(int32_t id, uint32_t index, sBTRect* rect) {
    sPayload p(true, 24);
    p.Put(4, static_cast<int32_t>(index));
    const int rc = POST(id, p);
    if (rect && rc == 0)
        *rect = p.Get<sBTRect>(8);
    return rc;
}
int CFEStatAlder::EnablePost(int32_t id, uint32_t index, bool enable, bool apply) {
    sPayload p(apply, 12);
    return POST(id, p.Put(4, static_cast<int32_t>(index)).Put<uint8_t>(8, enable));
}
int CFEStatAlder::AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return WindowPost(kCmdAEWindowSet, index, rect, apply);
}
int CFEStatAlder::AEWindowGet(uint32_t index, sBTRect* rect) {
    return WindowGetPost(kCmdAEWindowGet, index, rect);
}
int CFEStatAlder::AEWindowEnable(uint32_t index, bool enable, bool apply) {
    return EnablePost(kCmdAEWindowEnable, index, enable, apply);
}
int CFEStatAlder::AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    sPayload p(apply, 12);
    return POST(10, p.Put(4, a).Put(8, b));
}
int CFEStatAlder::AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return WindowPost(6, index, rect, apply);
}
int CFEStatAlder::AFWindowGet(uint32_t index, sBTRect* rect) {
    return WindowGetPost(7, index, rect);
}
int CFEStatAlder::AFWindowEnable(uint32_t index, bool enable, bool apply) {
    return EnablePost(8, index, enable, apply);
}
int CFEStatAlder::AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) {
    sPayload p(apply, 16);
    return POST(9, p.Put(8, windows));
}
int CFEStatAlder::AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return WindowPost(kCmdAWBWindowSet, index, rect, apply);
}
int CFEStatAlder::AWBWindowGet(uint32_t index, sBTRect* rect) {
    return WindowGetPost(kCmdAWBWindowGet, index, rect);
}
int CFEStatAlder::AWBWindowEnable(uint32_t index, bool enable, bool apply) {
    return EnablePost(kCmdAWBWindowEnable, index, enable, apply);
}
int CFEStatAlder::DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) {
    sPayload p(apply, 16);
    return POST(14, p.Put(4, channel).Put<uint32_t>(8, threshold).Put<uint32_t>(12, value));
}
int CFEStatAlder::ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) {
    sPayload p(apply, 24);
    return POST(16, p.Put(4, component).Put(8, rect));
}
int CFEStatAlder::ComponentRegionGet(uint32_t component, sBTRect* rect) {
    sPayload p(true, 24);
    p.Put(4, component);
    const int rc = POST(17, p);
    if (rect && rc == 0)
        *rect = p.Get<sBTRect>(8);
    return rc;
}
int CFEStatAlder::ComponentEnable(uint32_t component, bool enable, bool apply) {
    sPayload p(apply, 12);
    return POST(kCmdComponentEnable, p.Put(4, component).Put<uint8_t>(8, enable));
}
int CFEStatAlder::AWBAEPixelFilterSel(uint32_t window, const sCFEStatPixelFilterSelect& select,
                                      bool apply) {
    sPayload p(apply, 12);
    return POST(18, p.Put(4, window).Put(8, select));
}
int CFEStatAlder::TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) {
    sPayload p(apply, 5);
    return POST(19, p.Put(1, select));
}
int CFEStatAlder::TileIntervalSet(uint16_t x, uint16_t y, bool apply) {
    sPayload p(apply, 6);
    return POST(kCmdTileIntervalSet, p.Put(2, x).Put(4, y));
}
int CFEStatAlder::ConfigGet(sCFEStatConfig* config) {
    sPayload p(true, 28);
    const int rc = POST(kCmdConfigGet, p);
    if (config && rc == 0) {
        config->bufferSize = static_cast<uint32_t>(p.Get<uint64_t>(8));
        config->alignment = static_cast<uint32_t>(p.Get<uint64_t>(16));
        config->leastSize = p.Get<uint32_t>(24);
    }
    return rc;
}
int CFEStatAlder::LSCConfig(const sCLSCConfig& config, bool apply) {
    sPayload p(apply, 48);
    return POST(22, p.Put(8, config));
}
int CFEStatAlder::PixelFilterConfig(const sCFEStatPixelFilterConfig& config) {
    sPayload p(true, 48);
    return POST(23, p.Put(4, config));
}
int CFEStatAlder::BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                            uint32_t clipLow, uint32_t clipHigh, uint32_t white, uint32_t bits) {
    sPayload p(true, 36);
    p.Put<uint32_t>(4, channel).Put(8, gain).Put(12, black).Put(16, black2).Put(20, clipLow);
    return POST(24, p.Put(24, clipHigh).Put(28, white).Put(32, static_cast<uint16_t>(bits)));
}
int CFEStatAlder::InverseBlackPost(int32_t id, uint32_t channel, uint16_t gain, uint32_t offset1,
                                   uint32_t offset2, uint32_t clipLow, uint32_t clipHigh) {
    sPayload p(true, 28);
    p.Put<uint32_t>(4, channel).Put(8, gain).Put(12, offset1).Put(16, offset2);
    return POST(id, p.Put(20, clipLow).Put(24, clipHigh));
}
int CFEStatAlder::IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                             uint32_t clipLow, uint32_t clipHigh) {
    return InverseBlackPost(25, channel, gain, offset1, offset2, clipLow, clipHigh);
}
int CFEStatAlder::AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                               uint32_t clipLow, uint32_t clipHigh) {
    return InverseBlackPost(26, channel, gain, offset1, offset2, clipLow, clipHigh);
}
int CFEStatAlder::CSCConfigSet(const sCFEStatCSCConfig& config) {
    sPayload p(true, 62);
    return POST(27, p.Put(2, config));
}
int CFEStatAlder::CSCConfigGet(sCFEStatCSCConfig* config) {
    sPayload p(true, 62);
    const int rc = POST(28, p);
    if (config && rc == 0)
        *config = p.Get<sCFEStatCSCConfig>(2);
    return rc;
}
int CFEStatAlder::CSC2ConfigSet(const sCFEStatCSC2Config& config) {
    sPayload p(true, 44);
    return POST(29, p.Put(2, config));
}
int CFEStatAlder::CSC2ConfigGet(sCFEStatCSC2Config* config) {
    sPayload p(true, 44);
    const int rc = POST(30, p);
    if (config && rc == 0)
        *config = p.Get<sCFEStatCSC2Config>(2);
    return rc;
}
int CFEStatAlder::ColorHistConfigSet(const sCFEStatColorHistConfig& config) {
    sPayload p(true, 64);
    return POST(31, p.Put(4, config));
}
int CFEStatAlder::ColorHistConfigGet(sCFEStatColorHistConfig* config) {
    sPayload p(true, 64);
    const int rc = POST(32, p);
    if (config && rc == 0)
        *config = p.Get<sCFEStatColorHistConfig>(4);
    return rc;
}
int CFEStatAlder::CSCGammaSet(uint16_t* table, uint16_t count) {
    sPayload p(true, 24);
    return POST(33, p.Put(8, table).Put(16, count));
}
int CFEStatAlder::Hist0ConfigSet(const sCFEStatHist0Config& config) {
    sPayload p(true, 28);
    return POST(34, p.Put(4, config));
}
int CFEStatAlder::Hist0ConfigGet(sCFEStatHist0Config* config) {
    sPayload p(true, 16);
    return POST(35, p.Put(8, config));
}
int CFEStatAlder::Hist1ConfigSet(const sCFEStatHist1Config& config) {
    sPayload p(true, 28);
    return POST(36, p.Put(4, config));
}
int CFEStatAlder::Hist1ConfigGet(sCFEStatHist1Config* config) {
    sPayload p(true, 16);
    return POST(37, p.Put(8, config));
}
int CFEStatAlder::StatPixelOutputConfig(uint32_t dest, uint32_t src) {
    sPayload p(true, 12);
    return POST(38, p.Put(4, src).Put(8, dest));
}
int CFEStatAlder::InputSizeConfig(uint32_t width, uint32_t height) {
    sPayload p(true, 12);
    return POST(kCmdInputSizeConfig, p.Put(4, width).Put(8, height));
}
int CFEStatAlder::ColorHistCapture(uint32_t* out) {
    sPayload p(true, 16);
    return POST(40, p.Put(8, out));
}
int CFEStatAlder::AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) {
    sPayload p(apply, 6);
    return POST(41, p.Put(2, window).Put(4, value));
}
int CFEStatAlder::AF4FDEnableSet(bool enable, bool apply) {
    sPayload p(apply, 2);
    return POST(63, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AFFloatingWindowSet(uint16_t mask, bool apply) {
    sPayload p(apply, 4);
    return POST(60, p.Put(2, mask));
}
int CFEStatAlder::CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply) {
    sPayload p(apply, 24);
    return POST(42, p.Put(2, a).Put(4, b).Put(8, rect));
}
int CFEStatAlder::AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) {
    sPayload p(true, 28);
    p.Put(4, space).Put(8, filter);
    if (coef)
        std::memcpy(p.bytes + 10, coef, 9 * sizeof(int16_t));
    return POST(43, p);
}
int CFEStatAlder::AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) {
    sPayload p(true, 28);
    p.Put(4, space).Put(8, filter);
    const int rc = POST(44, p);
    if (coef && rc == 0)
        std::memcpy(coef, p.bytes + 10, 9 * sizeof(int16_t));
    return rc;
}
int CFEStatAlder::StatInDMAGo(bool apply) {
    sPayload p(apply, 1);
    return POST(45, p);
}
int CFEStatAlder::AFHorzFiltCoefSet(const int16_t (*coef)[4]) {
    sPayload p(true, 34);
    if (coef)
        std::memcpy(p.bytes + 2, coef, 16 * sizeof(int16_t));
    return POST(50, p);
}
int CFEStatAlder::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
    sPayload p(true, 5);
    return POST(51, p.Put<uint8_t>(1, a).Put<uint8_t>(2, b).Put<uint8_t>(3, c).Put<uint8_t>(4, d));
}
int CFEStatAlder::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
    sPayload p(true, 8);
    p.Put(2, mask).Put<uint8_t>(4, a).Put<uint8_t>(5, b).Put<uint8_t>(6, c);
    return POST(52, p.Put<uint8_t>(7, d));
}
int CFEStatAlder::AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    sPayload p(true, 10);
    return POST(53, p.Put(2, a).Put(4, b).Put(6, c).Put(8, d));
}
int CFEStatAlder::ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) {
    sPayload p(apply, 16);
    return POST(46, p.Put(4, config));
}
int CFEStatAlder::ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) {
    sPayload p(apply, 6);
    return POST(47, p.Put(2, x).Put(4, y));
}
int CFEStatAlder::LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) {
    sPayload p(apply, 12);
    return POST(48, p.Put(4, config));
}
int CFEStatAlder::AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) {
    sPayload p(apply, 24);
    return POST(54, p.Put(4, index).Put(8, rect));
}
int CFEStatAlder::AFWindow4BracketCaptureConfigured(bool apply) {
    sPayload p(apply, 1);
    return POST(72, p);
}
int CFEStatAlder::FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) {
    sPayload p(apply, 64);
    return POST(55, p.Put(4, config));
}
int CFEStatAlder::FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) {
    sPayload p(apply, 32);
    return POST(56, p.Put(4, rect).Put(20, size));
}
int CFEStatAlder::RegisterBankOpModeSet(uint32_t mode) {
    sPayload p(true, 8);
    return POST(kCmdRegisterBankOpModeSet, p.Put(4, mode));
}
int CFEStatAlder::LocalHistMetaDataEnable(bool enable) {
    sPayload p(true, 2);
    return POST(58, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) {
    sPayload p(true, 24);
    return POST(kCmdSlinMemSet, p.Put(8, table).Put(16, first).Put(18, second));
}
int CFEStatAlder::OutputStatsConfig(const void* config, bool apply) {
    sPayload p(apply, 1 + kCFEStatsOutConfigBytes);
    if (config)
        std::memcpy(p.bytes + 1, config, kCFEStatsOutConfigBytes);
    return POST(61, p);
}
int CFEStatAlder::DecimationConfig(uint8_t x, uint8_t y) {
    sPayload p(true, 3);
    return POST(62, p.Put(1, x).Put(2, y));
}
int CFEStatAlder::DecimationClipPreserveSet(bool enable) {
    sPayload p(true, 2);
    return POST(64, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    sPayload p(true, 6);
    return POST(65, p.Put(2, windowMask).Put(4, a).Put(5, b));
}
int CFEStatAlder::AFSumEnableSet(bool enable) {
    sPayload p(true, 2);
    return POST(66, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AFSum2EnableSet(bool enable) {
    sPayload p(true, 2);
    return POST(67, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AFCountValidPixEnableSet(bool enable) {
    sPayload p(true, 2);
    return POST(68, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    sPayload p(true, 6);
    return POST(69, p.Put(2, windowMask).Put(4, a).Put(5, b));
}
int CFEStatAlder::AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    sPayload p(true, 5);
    return POST(70, p.Put(1, a).Put(2, b).Put(3, c).Put(4, d));
}
int CFEStatAlder::AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                            uint8_t f) {
    sPayload p(true, 7);
    return POST(71, p.Put(1, a).Put(2, b).Put(3, c).Put(4, d).Put(5, e).Put(6, f));
}
int CFEStatAlder::PDPInfoSet(const void* sensor) {
    sPayload p(true, 48);
    if (sensor)
        std::memcpy(p.bytes + 8, sensor, 40);
    return POST(73, p);
}
int CFEStatAlder::StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX,
                                 uint16_t tileY, const sBTRect& tiles, const sBTRect& denseAF,
                                 const sBTRect& histogram, const sBTRect& thumbnail,
                                 uint16_t thumbX, uint16_t thumbY) {
    sPayload p(true, 54);
    p.Put(2, a).Put(4, b).Put(6, tileX).Put(8, tileY);
    const sBTRect* rects[5] = {&crop, &tiles, &denseAF, &histogram, &thumbnail};
    for (size_t i = 0; i < 5; i++) {
        const uint16_t four[4] = {
            static_cast<uint16_t>(rects[i]->x), static_cast<uint16_t>(rects[i]->y),
            static_cast<uint16_t>(rects[i]->width), static_cast<uint16_t>(rects[i]->height)};
        p.Put(10 + 8 * i, four);
    }
    return POST(74, p.Put(50, thumbX).Put(52, thumbY));
}
int CFEStatAlder::RawAvgModeEnable(bool enable) {
    sPayload p(true, 2);
    return POST(75, p.Put<uint8_t>(1, enable));
}
int CFEStatAlder::AF4FDSourceSet(bool external, uint64_t source, bool apply) {
    sPayload p(apply, 16);
    return POST(76, p.Put<uint8_t>(1, external).Put(8, source));
}
int CFEStatAlder::AF4FDSourceGet(uint64_t* source, bool apply) {
    sPayload p(apply, 16);
    const int rc = POST(77, p);
    if (source && rc == 0)
        *source = p.Get<uint64_t>(8);
    return rc;
}
int CFEStatAlder::PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                              uint16_t maxHeight) {
    sPayload p(true, 16);
    return POST(78, p.Put(4, scaleX).Put(8, scaleY).Put(12, maxWidth).Put(14, maxHeight));
}
int CFEStatAlder::TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) {
    sPayload p(apply, 24);
    return POST(79, p.Put(2, x).Put(4, y).Put(8, rect));
}
int CFEStatAlder::AFTileSetup(const sBTRect& rect, bool apply) {
    sPayload p(apply, 20);
    return POST(80, p.Put(4, rect));
}

#undef POST
