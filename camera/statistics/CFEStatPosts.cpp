// The statistics filter's settings operations: each fills the record of its command, posts it
// to the filter's own task and waits. Every record starts with the apply flag.

#include <cstring>

#include "camera/statistics/CFEStatAlder.h"

namespace {

uint8_t Apply(bool apply) {
    return apply ? 1 : 0;
}

}  // namespace

int CFEStatAlder::Reset(bool softwareOnly) {
    return Post<kCmdReset>({.apply = 1, .softwareOnly = Apply(softwareOnly)});
}
int CFEStatAlder::ModeSet(uint32_t mode, bool apply) {
    return Post<kCmdModeSet>({.apply = Apply(apply), .mode = mode});
}
int CFEStatAlder::ModeGet(uint32_t* mode) {
    FEStatCmdRecord<kCmdModeGet> r{.apply = 1};
    const int rc = Post<kCmdModeGet>(r, &r);
    if (mode)
        *mode = r.mode;
    return rc;
}
int CFEStatAlder::AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    return Post<5>({.apply = Apply(apply), .low = a, .high = b});
}
int CFEStatAlder::AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return Post<kCmdAEWindowSet>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .rect = rect});
}
int CFEStatAlder::AEWindowGet(uint32_t index, sBTRect* rect) {
    FEStatCmdRecord<kCmdAEWindowGet> r{.apply = 1, .index = static_cast<int32_t>(index)};
    const int rc = Post<kCmdAEWindowGet>(r, &r);
    if (rect && rc == 0)
        *rect = r.rect;
    return rc;
}
int CFEStatAlder::AEWindowEnable(uint32_t index, bool enable, bool apply) {
    return Post<kCmdAEWindowEnable>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .enable = Apply(enable)});
}
int CFEStatAlder::AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    return Post<10>({.apply = Apply(apply), .low = a, .high = b});
}
int CFEStatAlder::AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return Post<kCmdAFWindowSet>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .rect = rect});
}
int CFEStatAlder::AFWindowGet(uint32_t index, sBTRect* rect) {
    FEStatCmdRecord<kCmdAFWindowGet> r{.apply = 1, .index = static_cast<int32_t>(index)};
    const int rc = Post<kCmdAFWindowGet>(r, &r);
    if (rect && rc == 0)
        *rect = r.rect;
    return rc;
}
int CFEStatAlder::AFWindowEnable(uint32_t index, bool enable, bool apply) {
    return Post<kCmdAFWindowEnable>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .enable = Apply(enable)});
}
int CFEStatAlder::AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) {
    return Post<kCmdAFWindowsSet>({.apply = Apply(apply), .windows = windows});
}
int CFEStatAlder::AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    return Post<kCmdAWBWindowSet>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .rect = rect});
}
int CFEStatAlder::AWBWindowGet(uint32_t index, sBTRect* rect) {
    FEStatCmdRecord<kCmdAWBWindowGet> r{.apply = 1, .index = static_cast<int32_t>(index)};
    const int rc = Post<kCmdAWBWindowGet>(r, &r);
    if (rect && rc == 0)
        *rect = r.rect;
    return rc;
}
int CFEStatAlder::AWBWindowEnable(uint32_t index, bool enable, bool apply) {
    return Post<kCmdAWBWindowEnable>(
        {.apply = Apply(apply), .index = static_cast<int32_t>(index), .enable = Apply(enable)});
}
int CFEStatAlder::DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) {
    return Post<14>(
        {.apply = Apply(apply), .channel = channel, .threshold = threshold, .value = value});
}
int CFEStatAlder::ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) {
    return Post<kCmdComponentRegionSet>(
        {.apply = Apply(apply), .component = component, .rect = rect});
}
int CFEStatAlder::ComponentRegionGet(uint32_t component, sBTRect* rect) {
    FEStatCmdRecord<17> r{.apply = 1, .component = component};
    const int rc = Post<17>(r, &r);
    if (rect && rc == 0)
        *rect = r.rect;
    return rc;
}
int CFEStatAlder::ComponentEnable(uint32_t component, bool enable, bool apply) {
    return Post<kCmdComponentEnable>(
        {.apply = Apply(apply), .component = component, .enable = Apply(enable)});
}
int CFEStatAlder::AWBAEPixelFilterSel(uint32_t window, const sCFEStatPixelFilterSelect& select,
                                      bool apply) {
    return Post<18>({.apply = Apply(apply), .window = window, .select = select});
}
int CFEStatAlder::TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) {
    return Post<19>({.apply = Apply(apply), .select = select});
}
int CFEStatAlder::TileIntervalSet(uint16_t x, uint16_t y, bool apply) {
    return Post<kCmdTileIntervalSet>({.apply = Apply(apply), .first = x, .second = y});
}
int CFEStatAlder::ConfigGet(sCFEStatConfig* config) {
    FEStatCmdRecord<kCmdConfigGet> r{.apply = 1};
    const int rc = Post<kCmdConfigGet>(r, &r);
    if (config && rc == 0) {
        config->bufferSize = static_cast<uint32_t>(r.bufferSize);
        config->alignment = static_cast<uint32_t>(r.alignment);
        config->leastSize = r.leastSize;
    }
    return rc;
}
int CFEStatAlder::LSCConfig(const sCLSCConfig& config, bool apply) {
    return Post<22>({.apply = Apply(apply), .config = config});
}
int CFEStatAlder::PixelFilterConfig(const sCFEStatPixelFilterConfig& config) {
    return Post<23>({.apply = 1, .config = config});
}
int CFEStatAlder::BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                            uint32_t clipLow, uint32_t clipHigh, uint32_t white, uint32_t bits) {
    return Post<24>({.apply = 1,
                     .channel = channel,
                     .gain = gain,
                     .black1 = black,
                     .black2 = black2,
                     .clipLow = clipLow,
                     .clipHigh = clipHigh,
                     .white = white,
                     .bits = static_cast<uint16_t>(bits)});
}
int CFEStatAlder::IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                             uint32_t clipLow, uint32_t clipHigh) {
    return Post<25>({.apply = 1,
                     .channel = channel,
                     .gain = gain,
                     .offset1 = offset1,
                     .offset2 = offset2,
                     .clipLow = clipLow,
                     .clipHigh = clipHigh});
}
int CFEStatAlder::AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                               uint32_t clipLow, uint32_t clipHigh) {
    return Post<26>({.apply = 1,
                     .channel = channel,
                     .gain = gain,
                     .offset1 = offset1,
                     .offset2 = offset2,
                     .clipLow = clipLow,
                     .clipHigh = clipHigh});
}
int CFEStatAlder::CSCConfigSet(const sCFEStatCSCConfig& config) {
    return Post<27>({.apply = 1, .config = config});
}
int CFEStatAlder::CSCConfigGet(sCFEStatCSCConfig* config) {
    FEStatCmdRecord<28> r{.apply = 1};
    const int rc = Post<28>(r, &r);
    if (config && rc == 0)
        *config = r.config;
    return rc;
}
int CFEStatAlder::CSC2ConfigSet(const sCFEStatCSC2Config& config) {
    return Post<29>({.apply = 1, .config = config});
}
int CFEStatAlder::CSC2ConfigGet(sCFEStatCSC2Config* config) {
    FEStatCmdRecord<30> r{.apply = 1};
    const int rc = Post<30>(r, &r);
    if (config && rc == 0)
        *config = r.config;
    return rc;
}
int CFEStatAlder::ColorHistConfigSet(const sCFEStatColorHistConfig& config) {
    return Post<31>({.apply = 1, .config = config});
}
int CFEStatAlder::ColorHistConfigGet(sCFEStatColorHistConfig* config) {
    FEStatCmdRecord<32> r{.apply = 1};
    const int rc = Post<32>(r, &r);
    if (config && rc == 0)
        *config = r.config;
    return rc;
}
int CFEStatAlder::CSCGammaSet(uint16_t* table, uint16_t count) {
    return Post<kCmdCSCGammaSet>({.apply = 1, .table = table, .count = count});
}
int CFEStatAlder::Hist0ConfigSet(const sCFEStatHist0Config& config) {
    return Post<34>({.apply = 1, .config = config});
}
int CFEStatAlder::Hist0ConfigGet(sCFEStatHist0Config* config) {
    return Post<35>({.apply = 1, .out = config});
}
int CFEStatAlder::Hist1ConfigSet(const sCFEStatHist1Config& config) {
    return Post<36>({.apply = 1, .config = config});
}
int CFEStatAlder::Hist1ConfigGet(sCFEStatHist1Config* config) {
    return Post<37>({.apply = 1, .out = config});
}
int CFEStatAlder::StatPixelOutputConfig(uint32_t dest, uint32_t src) {
    return Post<38>({.apply = 1, .src = src, .dest = dest});
}
int CFEStatAlder::InputSizeConfig(uint32_t width, uint32_t height) {
    return Post<kCmdInputSizeConfig>({.apply = 1, .width = width, .height = height});
}
int CFEStatAlder::ColorHistCapture(uint32_t* out) {
    return Post<40>({.apply = 1, .out = out});
}
int CFEStatAlder::AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) {
    return Post<41>({.apply = Apply(apply), .first = window, .second = value});
}
int CFEStatAlder::AF4FDEnableSet(bool enable, bool apply) {
    return Post<63>({.apply = Apply(apply), .on = Apply(enable)});
}
int CFEStatAlder::AFFloatingWindowSet(uint16_t mask, bool apply) {
    return Post<60>({.apply = Apply(apply), .mask = mask});
}
int CFEStatAlder::CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply) {
    return Post<42>({.apply = Apply(apply), .first = a, .second = b, .rect = rect});
}
int CFEStatAlder::AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) {
    FEStatCmdRecord<43> r{.apply = 1, .space = space, .filter = filter};
    if (coef)
        std::memcpy(r.coef, coef, sizeof(r.coef));
    return Post<43>(r);
}
int CFEStatAlder::AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) {
    FEStatCmdRecord<44> r{.apply = 1, .space = space, .filter = filter};
    const int rc = Post<44>(r, &r);
    if (coef && rc == 0)
        std::memcpy(coef, r.coef, sizeof(r.coef));
    return rc;
}
int CFEStatAlder::StatInDMAGo(bool apply) {
    return Post<45>({.apply = Apply(apply)});
}
int CFEStatAlder::AFHorzFiltCoefSet(const int16_t (*coef)[4]) {
    FEStatCmdRecord<50> r{.apply = 1};
    if (coef)
        std::memcpy(r.coef, coef, sizeof(r.coef));
    return Post<50>(r);
}
int CFEStatAlder::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
    return Post<51>({.apply = 1, .value = {Apply(a), Apply(b), Apply(c), Apply(d)}});
}
int CFEStatAlder::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
    return Post<52>({.apply = 1, .mode = mask, .flag = {Apply(a), Apply(b), Apply(c), Apply(d)}});
}
int CFEStatAlder::AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return Post<53>({.apply = 1, .threshold = {a, b, c, d}});
}
int CFEStatAlder::ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) {
    return Post<46>({.apply = Apply(apply), .config = config});
}
int CFEStatAlder::ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) {
    return Post<47>({.apply = Apply(apply), .first = x, .second = y});
}
int CFEStatAlder::LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) {
    return Post<48>({.apply = Apply(apply), .config = config});
}
int CFEStatAlder::AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) {
    return Post<54>({.apply = Apply(apply), .index = index, .rect = rect});
}
int CFEStatAlder::AFWindow4BracketCaptureConfigured(bool apply) {
    return Post<72>({.apply = Apply(apply)});
}
int CFEStatAlder::FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) {
    return Post<55>({.apply = Apply(apply), .config = config});
}
int CFEStatAlder::FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) {
    return Post<56>({.apply = Apply(apply), .rect = rect, .size = size});
}
int CFEStatAlder::RegisterBankOpModeSet(uint32_t mode) {
    return Post<kCmdRegisterBankOpModeSet>({.apply = 1, .mode = mode});
}
int CFEStatAlder::LocalHistMetaDataEnable(bool enable) {
    return Post<58>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) {
    return Post<kCmdSlinMemSet>({.apply = 1, .table = table, .count = first, .start = second});
}
int CFEStatAlder::OutputStatsConfig(const void* config, bool apply) {
    FEStatCmdRecord<61> r{.apply = Apply(apply)};
    if (config)
        std::memcpy(r.config, config, sizeof(r.config));
    return Post<61>(r);
}
int CFEStatAlder::DecimationConfig(uint8_t x, uint8_t y) {
    return Post<62>({.apply = 1, .x = x, .y = y});
}
int CFEStatAlder::DecimationClipPreserveSet(bool enable) {
    return Post<64>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    return Post<65>({.apply = 1, .windowMask = windowMask, .a = a, .b = b});
}
int CFEStatAlder::AFSumEnableSet(bool enable) {
    return Post<66>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::AFSum2EnableSet(bool enable) {
    return Post<67>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::AFCountValidPixEnableSet(bool enable) {
    return Post<68>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    return Post<69>({.apply = 1, .windowMask = windowMask, .a = a, .b = b});
}
int CFEStatAlder::AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Post<70>({.apply = 1, .value = {a, b, c, d}});
}
int CFEStatAlder::AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                            uint8_t f) {
    return Post<71>({.apply = 1, .value = {a, b, c, d, e, f}});
}
int CFEStatAlder::PDPInfoSet(const void* sensor) {
    FEStatCmdRecord<73> r{.apply = 1};
    if (sensor)
        std::memcpy(r.sensor, sensor, sizeof(r.sensor));
    return Post<73>(r);
}
int CFEStatAlder::StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX,
                                 uint16_t tileY, const sBTRect& tiles, const sBTRect& denseAF,
                                 const sBTRect& histogram, const sBTRect& thumbnail,
                                 uint16_t thumbX, uint16_t thumbY) {
    const auto rect = [](const sBTRect& r) {
        return sFEStatCmdRect16{static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y),
                                static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)};
    };
    return Post<74>({.apply = 1,
                     .cropA = a,
                     .cropB = b,
                     .tileX = tileX,
                     .tileY = tileY,
                     .crop = rect(crop),
                     .tiles = rect(tiles),
                     .denseAF = rect(denseAF),
                     .histogram = rect(histogram),
                     .thumbnail = rect(thumbnail),
                     .thumbX = thumbX,
                     .thumbY = thumbY});
}
int CFEStatAlder::RawAvgModeEnable(bool enable) {
    return Post<75>({.apply = 1, .on = Apply(enable)});
}
int CFEStatAlder::AF4FDSourceSet(bool external, uint64_t source, bool apply) {
    return Post<76>({.apply = Apply(apply), .external = Apply(external), .source = source});
}
int CFEStatAlder::AF4FDSourceGet(uint64_t* source, bool apply) {
    FEStatCmdRecord<77> r{.apply = Apply(apply)};
    const int rc = Post<77>(r, &r);
    if (source && rc == 0)
        *source = r.source;
    return rc;
}
int CFEStatAlder::PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                              uint16_t maxHeight) {
    return Post<78>({.apply = 1,
                     .scaleX = scaleX,
                     .scaleY = scaleY,
                     .maxWidth = maxWidth,
                     .maxHeight = maxHeight});
}
int CFEStatAlder::TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) {
    return Post<kCmdTileSetup>({.apply = Apply(apply), .first = x, .second = y, .rect = rect});
}
int CFEStatAlder::AFTileSetup(const sBTRect& rect, bool apply) {
    return Post<kCmdAFTileSetup>({.apply = Apply(apply), .rect = rect});
}
