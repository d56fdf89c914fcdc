#pragma once

// A channel's statistics interface when the algorithm-control filter may produce the channel's
// statistics itself. It is a statistics filter whose settings are passed on to whichever
// producers the image flow bound: the algorithm-control filter (through its statistics posters,
// with the bound channel and statistics set) and the channel's own statistics filter (through the
// same operation on it). A setter reaches every bound receiver, algorithm control first, and the
// results are ORed; a getter is answered by the statistics filter when one is bound, else by the
// primary algorithm-control receiver, else -1; streaming mode, bank mode, statistics-DMA go and
// pre-scale reach the statistics filter alone. The proxy keeps no settings of its own: its
// bindings are its state. Every operation runs in the caller's task and returns once every bound
// receiver has run it.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/statistics/CFEStatAlder.h"

class CAlgoControl;

class CAlgoControlFEStat : public CFEStatAlder {
public:
    // The image flow gives 255, 1 and the channel.
    CAlgoControlFEStat(const char* name, CObject* parent, int priority, uint32_t depth,
                       uint32_t channel);

    // Any receiver may be null. set is the statistics set passed to the posters.
    void InitHandle(CAlgoControl* primary, CAlgoControl* secondary, CFEStat* feStat,
                    uint32_t channel, uint8_t set);

    CAlgoControl* Primary() const { return mpPrimary; }
    CFEStat* FEStat() const { return mpFEStat; }
    uint8_t StatsIndex() const { return mStatsIndex; }

    int ModeSet(uint32_t mode, bool apply) override;
    int ModeGet(uint32_t* mode) override;
    int AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) override;
    int AEWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AEWindowGet(uint32_t index, sBTRect* rect) override;
    int AEWindowEnable(uint32_t index, bool enable, bool apply) override;
    int AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) override;
    int AFWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AFWindowGet(uint32_t index, sBTRect* rect) override;
    int AFWindowEnable(uint32_t index, bool enable, bool apply) override;
    int AFWindowsSet(const sCFEStatAFWindowsSet* windows, bool apply) override;
    int AWBWindowSet(uint32_t index, const sBTRect& rect, bool apply) override;
    int AWBWindowGet(uint32_t index, sBTRect* rect) override;
    int AWBWindowEnable(uint32_t index, bool enable, bool apply) override;
    int DPRConfig(uint32_t channel, uint8_t threshold, uint16_t value, bool apply) override;
    int ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) override;
    int ComponentRegionGet(uint32_t component, sBTRect* rect) override;
    int ComponentEnable(uint32_t component, bool enable, bool apply) override;
    int AWBAEPixelFilterSel(uint32_t window, const sCFEStatPixelFilterSelect& select,
                            bool apply) override;
    int TilePixelFilterSel(const sCFEStatPixelFilterSelect& select, bool apply) override;
    int TileIntervalSet(uint16_t x, uint16_t y, bool apply) override;
    int ConfigGet(sCFEStatConfig* config) override;
    int LSCConfig(const sCLSCConfig& config, bool apply) override;
    int PixelFilterConfig(const sCFEStatPixelFilterConfig& config) override;
    int BLCConfig(uint32_t channel, uint16_t gain, uint32_t black, uint32_t black2,
                  uint32_t clipLow, uint32_t clipHigh, uint32_t white, uint32_t bits) override;
    int IBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                   uint32_t clipLow, uint32_t clipHigh) override;
    int AFIBLCConfig(uint32_t channel, uint16_t gain, uint32_t offset1, uint32_t offset2,
                     uint32_t clipLow, uint32_t clipHigh) override;
    int CSCConfigSet(const sCFEStatCSCConfig& config) override;
    int CSCConfigGet(sCFEStatCSCConfig* config) override;
    int CSC2ConfigSet(const sCFEStatCSC2Config& config) override;
    int CSC2ConfigGet(sCFEStatCSC2Config* config) override;
    int ColorHistConfigSet(const sCFEStatColorHistConfig& config) override;
    int ColorHistConfigGet(sCFEStatColorHistConfig* config) override;
    int CSCGammaSet(uint16_t* table, uint16_t count) override;
    int Hist0ConfigSet(const sCFEStatHist0Config& config) override;
    int Hist0ConfigGet(sCFEStatHist0Config* config) override;
    int Hist1ConfigSet(const sCFEStatHist1Config& config) override;
    int Hist1ConfigGet(sCFEStatHist1Config* config) override;
    int StatPixelOutputConfig(uint32_t dest, uint32_t src) override;
    int InputSizeConfig(uint32_t width, uint32_t height) override;
    int ColorHistCapture(uint32_t* out) override;
    int AF4FDWindowSet(uint16_t window, uint16_t value, bool apply) override;
    int AF4FDEnableSet(bool enable, bool apply) override;
    int AFFloatingWindowSet(uint16_t mask, bool apply) override;
    int CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply) override;
    int AF2DFilterCoefSet(uint32_t space, uint16_t filter, const int16_t* coef) override;
    int AF2DFilterCoefGet(uint32_t space, uint16_t filter, int16_t* coef) override;
    int StatInDMAGo(bool apply) override;
    int AFHorzFiltCoefSet(const int16_t (*coef)[4]) override;
    int AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override;
    int AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) override;
    int AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    int ThumbnailConfigSet(const sCFEStatThumbnailConfig& config, bool apply) override;
    int ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply) override;
    int LocalhistConfigSet(const sCFEStatLocalhistConfig& config, bool apply) override;
    int AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) override;
    int AFWindow4BracketCaptureConfigured(bool apply) override;
    int FPNSConfigSet(const sCFEStatFPNSConfig& config, bool apply) override;
    int FPNSSizeSet(const sBTRect& rect, const sCFEStatFPNSSize& size, bool apply) override;
    int RegisterBankOpModeSet(uint32_t mode) override;
    int LocalHistMetaDataEnable(bool enable) override;
    int SlinMemSet(uint32_t* table, uint16_t first, uint16_t second) override;
    int OutputStatsConfig(const void* config, bool apply) override;
    int DecimationConfig(uint8_t x, uint8_t y) override;
    int DecimationClipPreserveSet(bool enable) override;
    int AFBayerYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) override;
    int AFSumEnableSet(bool enable) override;
    int AFSum2EnableSet(bool enable) override;
    int AFCountValidPixEnableSet(bool enable) override;
    int AFCamYSumModeSet(uint16_t windowMask, uint8_t a, uint8_t b) override;
    int AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) override;
    int AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                  uint8_t f) override;
    int PDPInfoSet(const void* sensor) override;
    int StatZoomUpdate(uint16_t a, uint16_t b, const sBTRect& crop, uint16_t tileX, uint16_t tileY,
                       const sBTRect& tiles, const sBTRect& denseAF, const sBTRect& histogram,
                       const sBTRect& thumbnail, uint16_t thumbX, uint16_t thumbY) override;
    int RawAvgModeEnable(bool enable) override;
    int AF4FDSourceSet(bool external, uint64_t source, bool apply) override;
    int AF4FDSourceGet(uint64_t* source, bool apply) override;
    int PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                    uint16_t maxHeight) override;
    int TileSetup(uint16_t x, uint16_t y, const sBTRect& rect, bool apply) override;
    int AFTileSetup(const sBTRect& rect, bool apply) override;

private:
    CAlgoControl* mpPrimary = nullptr;
    CAlgoControl* mpSecondary = nullptr;
    CFEStat* mpFEStat = nullptr;
    uint32_t mChannel = 0;
    uint8_t mStatsIndex = 0;
};
