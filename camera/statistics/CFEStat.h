#pragma once

// The settings interface of a channel's front-end statistics: the windows, pixel filters, black
// level, lens shading, colour conversions, histograms, thumbnails, local histograms, focus filters
// and tiles that the statistics block measures with. Every operation runs in the caller's task
// and returns once its receiver has taken it. The statistics filter (CFEStatAlder) posts each
// one to its own task; the algorithm control's stand-in for it passes each one on to whichever
// producers of the channel's statistics are bound.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/statistics/FEStatRecords.h"
#include "kfx/core/CFilter.h"

class CFEStat : public CFilter {
public:
    using CFilter::CFilter;

    // A trailing `apply` is the flag that says whether the statistics filter applies the setting
    // with the next frame or holds it; the algorithm control applies every setting at once.
    virtual int ModeSet(uint32_t mode, bool apply) = 0;
    virtual int ModeGet(uint32_t* mode) = 0;
    virtual int AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) = 0;
    virtual int AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) = 0;
    virtual int AEWindowGet(uint32_t index, sBTRect* rect) = 0;
    virtual int AEWindowEnable(uint32_t index, bool enable, bool apply) = 0;
    virtual int AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) = 0;
    virtual int AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) = 0;
    virtual int AFWindowGet(uint32_t index, sBTRect* rect) = 0;
    virtual int AFWindowEnable(uint32_t index, bool enable, bool apply) = 0;
    virtual int AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) = 0;
    virtual int AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) = 0;
    virtual int AWBWindowGet(uint32_t index, sBTRect* rect) = 0;
    virtual int AWBWindowEnable(uint32_t index, bool enable, bool apply) = 0;
    virtual int DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) = 0;
    virtual int ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) = 0;
    virtual int ComponentRegionGet(uint32_t component, sBTRect* rect) = 0;
    virtual int ComponentEnable(uint32_t component, bool enable, bool apply) = 0;
    virtual int AWBAEPixelFilterSel(uint32_t window, const sCFEStatPixelFilterSelect& select,
                                    bool apply) = 0;
    virtual int TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) = 0;
    virtual int TileIntervalSet(uint16_t x, uint16_t y, bool apply) = 0;
    virtual int ConfigGet(sCFEStatConfig* config) = 0;
    virtual int LSCConfig(const sCLSCConfig& config, bool apply) = 0;
    virtual int PixelFilterConfig(const sCFEStatPixelFilterConfig& config) = 0;
    virtual int BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                          uint32_t clipLow, uint32_t clipHigh, uint32_t white, uint32_t bits) = 0;
    virtual int IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                           uint32_t clipLow, uint32_t clipHigh) = 0;
    virtual int AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                             uint32_t clipLow, uint32_t clipHigh) = 0;
    virtual int CSCConfigSet(const sCFEStatCSCConfig& config) = 0;
    virtual int CSCConfigGet(sCFEStatCSCConfig* config) = 0;
    virtual int CSC2ConfigSet(const sCFEStatCSC2Config& config) = 0;
    virtual int CSC2ConfigGet(sCFEStatCSC2Config* config) = 0;
    virtual int ColorHistConfigSet(const sCFEStatColorHistConfig& config) = 0;
    virtual int ColorHistConfigGet(sCFEStatColorHistConfig* config) = 0;
    // The table must stay valid until the operation returns.
    virtual int CSCGammaSet(uint16_t* table, uint16_t count) = 0;
    virtual int Hist0ConfigSet(const sCFEStatHist0Config& config) = 0;
    virtual int Hist0ConfigGet(sCFEStatHist0Config* config) = 0;
    virtual int Hist1ConfigSet(const sCFEStatHist1Config& config) = 0;
    virtual int Hist1ConfigGet(sCFEStatHist1Config* config) = 0;
    virtual int StatPixelOutputConfig(uint32_t dest, uint32_t src) = 0;
    virtual int InputSizeConfig(uint32_t width, uint32_t height) = 0;
    // 16384 bytes at out, written when a frame's colour histogram is read out.
    virtual int ColorHistCapture(uint32_t* out) = 0;
    virtual int AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) = 0;
    virtual int AF4FDEnableSet(bool enable, bool apply) = 0;
    virtual int AFFloatingWindowSet(uint16_t mask, bool apply) = 0;
    virtual int CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply) = 0;
    // Nine coefficients.
    virtual int AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) = 0;
    virtual int AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) = 0;
    virtual int StatInDMAGo(bool apply) = 0;
    virtual int AFHorzFiltCoefSet(const int16_t (*coef)[4]) = 0;
    virtual int AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) = 0;
    virtual int AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) = 0;
    virtual int AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) = 0;
    virtual int ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) = 0;
    virtual int ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) = 0;
    virtual int LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) = 0;
    virtual int AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) = 0;
    virtual int AFWindow4BracketCaptureConfigured(bool apply) = 0;
    virtual int FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) = 0;
    virtual int FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) = 0;
    virtual int RegisterBankOpModeSet(uint32_t mode) = 0;
    virtual int LocalHistMetaDataEnable(bool enable) = 0;
    // The table must stay valid until the operation returns.
    virtual int SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) = 0;
    // kCFEStatsOutConfigBytes.
    virtual int OutputStatsConfig(const void* config, bool apply) = 0;
    virtual int DecimationConfig(uint8_t x, uint8_t y) = 0;
    virtual int DecimationClipPreserveSet(bool enable) = 0;
    virtual int AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) = 0;
    virtual int AFSumEnableSet(bool enable) = 0;
    virtual int AFSum2EnableSet(bool enable) = 0;
    virtual int AFCountValidPixEnableSet(bool enable) = 0;
    virtual int AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) = 0;
    virtual int AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    virtual int AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                          uint8_t f) = 0;
    // 40 bytes.
    virtual int PDPInfoSet(const void* sensor) = 0;
    // The crop, then the tile region, the dense-AF window, the histogram region and the
    // thumbnail region.
    virtual int StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX,
                               uint16_t tileY, const sBTRect& tiles, const sBTRect& denseAF,
                               const sBTRect& histogram, const sBTRect& thumbnail, uint16_t thumbX,
                               uint16_t thumbY) = 0;
    virtual int RawAvgModeEnable(bool enable) = 0;
    virtual int AF4FDSourceSet(bool external, uint64_t source, bool apply) = 0;
    virtual int AF4FDSourceGet(uint64_t* source, bool apply) = 0;
    virtual int PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                            uint16_t maxHeight) = 0;
    virtual int TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) = 0;
    virtual int AFTileSetup(const sBTRect& rect, bool apply) = 0;
};
