#include "camera/algocontrol/CAlgoControlFEStat.h"

#include "camera/algocontrol/CAlgoControl.h"

CAlgoControlFEStat::CAlgoControlFEStat(const char* name, CObject* parent, int priority,
                                       uint32_t /*depth*/, uint32_t channel)
    : CFEStatAlder(name, parent, priority, channel) {}

void CAlgoControlFEStat::InitHandle(CAlgoControl* primary, CAlgoControl* secondary, CFEStat* feStat,
                                    uint32_t channel, uint8_t set) {
    mpPrimary = primary;
    mpSecondary = secondary;
    mpFEStat = feStat;
    mChannel = channel;
    mStatsIndex = set;
}

// The statistics filter only; 0 without one.
#define FE_ONLY(CALL) return mpFEStat ? mpFEStat->CALL : 0

// The statistics filter answers; else the primary algorithm control; else -1.
#define GETTER(FE_CALL, POSTER_CALL)   \
    if (mpFEStat)                      \
        return mpFEStat->FE_CALL;      \
    if (mpPrimary)                     \
        return mpPrimary->POSTER_CALL; \
    return -1

// Primary's poster, secondary's poster, then the statistics filter; the results ORed.
#define SETTER(POSTER_CALL, FE_CALL)        \
    int result = 0;                         \
    if (mpPrimary)                          \
        result = mpPrimary->POSTER_CALL;    \
    if (mpSecondary)                        \
        result |= mpSecondary->POSTER_CALL; \
    if (mpFEStat)                           \
        result |= mpFEStat->FE_CALL;        \
    return result

#define CS mChannel, mStatsIndex

int CAlgoControlFEStat::ModeSet(uint32_t mode, bool apply) {
    FE_ONLY(ModeSet(mode, apply));
}
int CAlgoControlFEStat::ModeGet(uint32_t* mode) {
    FE_ONLY(ModeGet(mode));
}
int CAlgoControlFEStat::StatInDMAGo(bool apply) {
    FE_ONLY(StatInDMAGo(apply));
}
int CAlgoControlFEStat::RegisterBankOpModeSet(uint32_t mode) {
    FE_ONLY(RegisterBankOpModeSet(mode));
}
int CAlgoControlFEStat::PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                                    uint16_t maxHeight) {
    FE_ONLY(PreScaleSet(scaleX, scaleY, maxWidth, maxHeight));
}

// ---- Getters ----

int CAlgoControlFEStat::AEWindowGet(uint32_t index, sBTRect* rect) {
    GETTER(AEWindowGet(index, rect), AEWindowGet(CS, index, rect));
}
int CAlgoControlFEStat::AFWindowGet(uint32_t index, sBTRect* rect) {
    GETTER(AFWindowGet(index, rect), AFWindowGet(CS, index, rect));
}
int CAlgoControlFEStat::AWBWindowGet(uint32_t index, sBTRect* rect) {
    GETTER(AWBWindowGet(index, rect), AWBWindowGet(CS, index, rect));
}
int CAlgoControlFEStat::ComponentRegionGet(uint32_t component, sBTRect* rect) {
    GETTER(ComponentRegionGet(component, rect), StatComponentRegionGet(CS, component, rect));
}
int CAlgoControlFEStat::ConfigGet(sCFEStatConfig* config) {
    GETTER(ConfigGet(config), StatConfigGet(CS, config));
}
int CAlgoControlFEStat::CSCConfigGet(sCFEStatCSCConfig* config) {
    GETTER(CSCConfigGet(config), StatCSCConfigGet(CS, config));
}
int CAlgoControlFEStat::CSC2ConfigGet(sCFEStatCSC2Config* config) {
    GETTER(CSC2ConfigGet(config), StatCSC2ConfigGet(CS, config));
}
int CAlgoControlFEStat::ColorHistConfigGet(sCFEStatColorHistConfig* config) {
    GETTER(ColorHistConfigGet(config), StatColorHistConfigGet(CS, config));
}
int CAlgoControlFEStat::Hist0ConfigGet(sCFEStatHist0Config* config) {
    GETTER(Hist0ConfigGet(config), StatHist0ConfigGet(CS, config));
}
int CAlgoControlFEStat::Hist1ConfigGet(sCFEStatHist1Config* config) {
    GETTER(Hist1ConfigGet(config), StatHist1ConfigGet(CS, config));
}
int CAlgoControlFEStat::AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) {
    GETTER(AF2DFilterCoefGet(space, filter, coef), AF2DFilterCoefGet(CS, space, filter, coef));
}

// ---- Setters ----

int CAlgoControlFEStat::AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    SETTER(AEPixelThresholdSet(CS, a, b, apply), AEPixelThresholdSet(a, b, apply));
}
int CAlgoControlFEStat::AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    SETTER(AEWindowSet(CS, index, rect, apply), AEWindowSet(index, rect, apply));
}
int CAlgoControlFEStat::AEWindowEnable(uint32_t index, bool enable, bool apply) {
    SETTER(AEWindowEnable(CS, index, enable, apply), AEWindowEnable(index, enable, apply));
}
int CAlgoControlFEStat::AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    SETTER(AFPixelThresholdSet(CS, a, b, apply), AFPixelThresholdSet(a, b, apply));
}
int CAlgoControlFEStat::AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    SETTER(AFWindowSet(CS, index, rect, apply), AFWindowSet(index, rect, apply));
}
int CAlgoControlFEStat::AFWindowEnable(uint32_t index, bool enable, bool apply) {
    SETTER(AFWindowEnable(CS, index, enable, apply), AFWindowEnable(index, enable, apply));
}
int CAlgoControlFEStat::AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) {
    SETTER(AFWindowsSet(CS, windows, apply), AFWindowsSet(windows, apply));
}
int CAlgoControlFEStat::AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) {
    SETTER(AWBWindowSet(CS, index, rect, apply), AWBWindowSet(index, rect, apply));
}
int CAlgoControlFEStat::AWBWindowEnable(uint32_t index, bool enable, bool apply) {
    SETTER(AWBWindowEnable(CS, index, enable, apply), AWBWindowEnable(index, enable, apply));
}
int CAlgoControlFEStat::DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) {
    SETTER(StatDPRConfig(CS, channel, threshold, value, apply),
           DPRConfig(channel, threshold, value, apply));
}
int CAlgoControlFEStat::ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) {
    SETTER(StatComponentRegionSet(CS, component, rect, apply),
           ComponentRegionSet(component, rect, apply));
}
int CAlgoControlFEStat::ComponentEnable(uint32_t component, bool enable, bool apply) {
    SETTER(StatComponentEnable(CS, component, enable, apply),
           ComponentEnable(component, enable, apply));
}
int CAlgoControlFEStat::AWBAEPixelFilterSel(uint32_t window,
                                            const sCFEStatPixelFilterSelect& select, bool apply) {
    SETTER(AWBAEPixelFilterSel(CS, window, select, apply),
           AWBAEPixelFilterSel(window, select, apply));
}
int CAlgoControlFEStat::TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) {
    SETTER(StatTilePixelFilterSel(CS, select, apply), TilePixelFilterSel(select, apply));
}
int CAlgoControlFEStat::TileIntervalSet(uint16_t x, uint16_t y, bool apply) {
    SETTER(StatTileIntervalSet(CS, x, y, apply), TileIntervalSet(x, y, apply));
}
int CAlgoControlFEStat::LSCConfig(const sCLSCConfig& config, bool apply) {
    SETTER(StatLSCConfig(CS, config, apply), LSCConfig(config, apply));
}
int CAlgoControlFEStat::PixelFilterConfig(const sCFEStatPixelFilterConfig& config) {
    SETTER(PixelFilterConfig(CS, config), PixelFilterConfig(config));
}
int CAlgoControlFEStat::BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                                  uint32_t clipLow, uint32_t clipHigh, uint32_t white,
                                  uint32_t bits) {
    SETTER(StatBLCConfig(CS, channel, gain, black, black2, clipLow, clipHigh, white, bits),
           BLCConfig(channel, gain, black, black2, clipLow, clipHigh, white, bits));
}
int CAlgoControlFEStat::IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1,
                                   uint32_t offset2, uint32_t clipLow, uint32_t clipHigh) {
    SETTER(StatIBLCConfig(CS, channel, gain, offset1, offset2, clipLow, clipHigh),
           IBLCConfig(channel, gain, offset1, offset2, clipLow, clipHigh));
}
int CAlgoControlFEStat::AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1,
                                     uint32_t offset2, uint32_t clipLow, uint32_t clipHigh) {
    SETTER(StatAFIBLCConfig(CS, channel, gain, offset1, offset2, clipLow, clipHigh),
           AFIBLCConfig(channel, gain, offset1, offset2, clipLow, clipHigh));
}
int CAlgoControlFEStat::CSCConfigSet(const sCFEStatCSCConfig& config) {
    SETTER(StatCSCConfigSet(CS, config), CSCConfigSet(config));
}
int CAlgoControlFEStat::CSC2ConfigSet(const sCFEStatCSC2Config& config) {
    SETTER(StatCSC2ConfigSet(CS, config), CSC2ConfigSet(config));
}
int CAlgoControlFEStat::ColorHistConfigSet(const sCFEStatColorHistConfig& config) {
    SETTER(StatColorHistConfigSet(CS, config), ColorHistConfigSet(config));
}
int CAlgoControlFEStat::CSCGammaSet(uint16_t* table, uint16_t count) {
    SETTER(StatCSCGammaSet(CS, table, count), CSCGammaSet(table, count));
}
int CAlgoControlFEStat::Hist0ConfigSet(const sCFEStatHist0Config& config) {
    SETTER(StatHist0ConfigSet(CS, config), Hist0ConfigSet(config));
}
int CAlgoControlFEStat::Hist1ConfigSet(const sCFEStatHist1Config& config) {
    SETTER(StatHist1ConfigSet(CS, config), Hist1ConfigSet(config));
}
int CAlgoControlFEStat::StatPixelOutputConfig(uint32_t dest, uint32_t src) {
    SETTER(StatPixelOutputConfig(CS, dest, src), StatPixelOutputConfig(dest, src));
}
int CAlgoControlFEStat::InputSizeConfig(uint32_t width, uint32_t height) {
    SETTER(StatInputSizeConfig(CS, width, height), InputSizeConfig(width, height));
}
int CAlgoControlFEStat::ColorHistCapture(uint32_t* out) {
    SETTER(StatColorHistCapture(CS, out), ColorHistCapture(out));
}
int CAlgoControlFEStat::AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) {
    SETTER(AF4FDWindowSet(CS, window, value, apply), AF4FDWindowSet(window, value, apply));
}
int CAlgoControlFEStat::AF4FDEnableSet(bool enable, bool apply) {
    SETTER(AF4FDEnableSet(CS, enable, apply), AF4FDEnableSet(enable, apply));
}
int CAlgoControlFEStat::AFFloatingWindowSet(uint16_t mask, bool apply) {
    SETTER(AFFloatingWindowSet(CS, mask, apply), AFFloatingWindowSet(mask, apply));
}
int CAlgoControlFEStat::CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect,
                                           bool apply) {
    SETTER(StatCropScaleWindowSet(CS, a, b, rect, apply), CropScaleWindowSet(a, b, rect, apply));
}
int CAlgoControlFEStat::AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) {
    SETTER(AF2DFilterCoefSet(CS, space, filter, coef), AF2DFilterCoefSet(space, filter, coef));
}
int CAlgoControlFEStat::AFHorzFiltCoefSet(const int16_t (*coef)[4]) {
    SETTER(AFHorzFiltCoefSet(CS, coef), AFHorzFiltCoefSet(coef));
}
int CAlgoControlFEStat::AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) {
    SETTER(AFHorzFiltEnableSet(CS, a, b, c, d), AFHorzFiltEnableSet(a, b, c, d));
}
int CAlgoControlFEStat::AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) {
    SETTER(AFHorzFiltSumModeSet(CS, mask, a, b, c, d), AFHorzFiltSumModeSet(mask, a, b, c, d));
}
int CAlgoControlFEStat::AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    SETTER(AFHorzFiltThdSet(CS, a, b, c, d), AFHorzFiltThdSet(a, b, c, d));
}
int CAlgoControlFEStat::ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) {
    SETTER(StatThumbnailConfigSet(CS, config, apply), ThumbnailConfigSet(config, apply));
}
int CAlgoControlFEStat::ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) {
    SETTER(StatThumbnailDownsampleSet(CS, x, y, apply), ThumbnailDownsampleSet(x, y, apply));
}
int CAlgoControlFEStat::LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) {
    SETTER(StatLocalhistConfigSet(CS, config, apply), LocalhistConfigSet(config, apply));
}
int CAlgoControlFEStat::AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) {
    // A negative index reaches the poster as one past every table, which it refuses.
    SETTER(AFWindow4BracketCaptureSet(CS, static_cast<uint32_t>(index), rect, apply),
           AFWindow4BracketCaptureSet(index, rect, apply));
}
int CAlgoControlFEStat::AFWindow4BracketCaptureConfigured(bool apply) {
    SETTER(AFWindow4BracketCaptureConfigured(CS), AFWindow4BracketCaptureConfigured(apply));
}
int CAlgoControlFEStat::FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) {
    SETTER(FPNSConfigSet(CS, config, apply), FPNSConfigSet(config, apply));
}
int CAlgoControlFEStat::FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) {
    SETTER(FPNSSizeSet(CS, rect, size, apply), FPNSSizeSet(rect, size, apply));
}
int CAlgoControlFEStat::LocalHistMetaDataEnable(bool enable) {
    SETTER(StatLocalHistMetaDataEnable(CS, enable), LocalHistMetaDataEnable(enable));
}
int CAlgoControlFEStat::SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) {
    SETTER(StatSlinMemSet(CS, table, first, second), SlinMemSet(table, first, second));
}
int CAlgoControlFEStat::OutputStatsConfig(const void* config, bool apply) {
    SETTER(OutputStatsConfig(CS, config, apply), OutputStatsConfig(config, apply));
}
int CAlgoControlFEStat::DecimationConfig(uint8_t x, uint8_t y) {
    SETTER(StatDecimationConfig(CS, x, y), DecimationConfig(x, y));
}
int CAlgoControlFEStat::DecimationClipPreserveSet(bool enable) {
    SETTER(StatDecimationClipPreserveSet(CS, enable), DecimationClipPreserveSet(enable));
}
int CAlgoControlFEStat::AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    SETTER(AFBayerYSumModeSet(CS, windowMask, a, b), AFBayerYSumModeSet(windowMask, a, b));
}
int CAlgoControlFEStat::AFSumEnableSet(bool enable) {
    SETTER(AFSumEnableSet(CS, enable), AFSumEnableSet(enable));
}
int CAlgoControlFEStat::AFSum2EnableSet(bool enable) {
    SETTER(AFSum2EnableSet(CS, enable), AFSum2EnableSet(enable));
}
int CAlgoControlFEStat::AFCountValidPixEnableSet(bool enable) {
    SETTER(AFCountValidPixEnableSet(CS, enable), AFCountValidPixEnableSet(enable));
}
int CAlgoControlFEStat::AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) {
    SETTER(AFCamYSumModeSet(CS, windowMask, a, b), AFCamYSumModeSet(windowMask, a, b));
}
int CAlgoControlFEStat::AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    SETTER(AFCamYOutputFunctionSet(CS, a, b, c, d), AFCamYOutputFunctionSet(a, b, c, d));
}
int CAlgoControlFEStat::AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                                  uint8_t e, uint8_t f) {
    SETTER(AFBayerYOutputFunctionSet(CS, a, b, c, d, e, f),
           AFBayerYOutputFunctionSet(a, b, c, d, e, f));
}
int CAlgoControlFEStat::PDPInfoSet(const void* sensor) {
    SETTER(StatPDPInfoSet(CS, sensor), PDPInfoSet(sensor));
}
int CAlgoControlFEStat::StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX,
                                       uint16_t tileY, const sBTRect& tiles, const sBTRect& denseAF,
                                       const sBTRect& histogram, const sBTRect& thumbnail,
                                       uint16_t thumbX, uint16_t thumbY) {
    SETTER(StatZoomUpdate(CS, a, b, crop, tileX, tileY, tiles, denseAF, histogram, thumbnail,
                          thumbX, thumbY),
           StatZoomUpdate(a, b, crop, tileX, tileY, tiles, denseAF, histogram, thumbnail, thumbX,
                          thumbY));
}
int CAlgoControlFEStat::RawAvgModeEnable(bool enable) {
    SETTER(RawAvgModeEnable(CS, enable), RawAvgModeEnable(enable));
}
int CAlgoControlFEStat::AF4FDSourceSet(bool external, uint64_t source, bool apply) {
    SETTER(AF4FDSourceSet(CS, external, source, apply), AF4FDSourceSet(external, source, apply));
}
// Routed like a setter: each receiver in turn writes *source.
int CAlgoControlFEStat::AF4FDSourceGet(uint64_t* source, bool apply) {
    SETTER(AF4FDSourceGet(CS, source, apply), AF4FDSourceGet(source, apply));
}
// The flag reaches the statistics filter only: the posters have none.
int CAlgoControlFEStat::TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) {
    SETTER(StatTileSetup(CS, x, y, rect), TileSetup(x, y, rect, apply));
}
int CAlgoControlFEStat::AFTileSetup(const sBTRect& rect, bool apply) {
    SETTER(StatAFTileSetup(CS, rect), AFTileSetup(rect, apply));
}

#undef CS
#undef SETTER
#undef GETTER
#undef FE_ONLY
