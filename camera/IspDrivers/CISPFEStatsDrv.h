/*
 * Declares the contract between code that sets up statistics and a derived driver that programs
 * them and fetches the results. A caller configures windows, regions, filters and colour
 * transforms, enables the wanted units, and after a frame collects the results through the Get
 * calls and memory accesses. The result image has to be handed over with SetReadRegConfig before a
 * derived driver reads from it; the pointer is the only state held here. Pure methods must be
 * implemented, while those with empty bodies are optional. The contained correction stages are
 * reached through the accessors at the end and programmed through their own interfaces.
 */
#pragma once

// The engine's front-end statistics block: the sums and counts per exposure and white-balance
// window, focus sums, histograms, row sums, tiles and defect counts of a frame. Setters write the
// engine's register image; results are read from the image that holds what the engine produced.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/abi/statistics.h"
#include "camera/drivers/FE/CFEStatsDrv.h"

// Only a pointer to the image is kept, so its layout is not needed here.
class CIspHWRegConfig;

class CISPFEStatsDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    // The image into which the engine's results are copied back.
    void SetReadRegConfig(CIspHWRegConfig* image) { m_readImage = image; }
    // This and RegisterBankSelect are not virtual, so a derived class that declares the same name
    // hides it, and calls through this type still reach the empty body.
    void DMAInfo() const {}
    void RegisterBankSelect(eRegisterBankSelection) {}

    virtual int Standby(bool standby) = 0;
    // Takes two separate width and height pairs with the first-pixel type between them; all four
    // sizes are uint16_t, so exchanging the pairs compiles.
    virtual void Config(uint16_t width, uint16_t height, eFEFirstPixelType first,
                        uint16_t frameWidth, uint16_t frameHeight) = 0;
    virtual void StatBESrcFrameSizeSet(uint16_t, uint16_t) {}
    // The window number is 16 bits here but 32 bits in the calls that configure a window, so a
    // larger number would be cut: 65536 becomes 0.
    virtual void AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) = 0;
    virtual void StatsHdrGet(_FE_3A_Stats_Fennel* stats) = 0;
    virtual void StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) = 0;
    virtual void AWBAECongfig(uint32_t window, bool enable) = 0;
    virtual bool IsAWBAEWindowEnable(uint32_t window) = 0;
    virtual void AWBAEWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0, uint16_t x1,
                                    uint16_t y1) = 0;
    virtual void AWBAEWindowGet(uint32_t window, sBTRect* rect) = 0;
    virtual void AWBAEPixelFilterSel(uint32_t window, uint8_t a, uint8_t b, uint8_t c,
                                     uint8_t d) = 0;
    // Points to rows of three ints, but the number of rows is not part of the type, so caller and
    // driver have to agree on it. The same holds for the three calls that follow.
    virtual void AWBAEStatsDBOffsetSet(const int (*rows)[3]) = 0;
    virtual void AWBAEStatsDBOffsetGet(int (*rows)[3]) = 0;
    virtual void AWBAEStatsDBGainSet(const int (*rows)[3]) = 0;
    virtual void AWBAEStatsDBGainGet(int (*rows)[3]) = 0;
    virtual void PixelFilterConfig(uint32_t filter, eFEStatsColor color, eFEStatsPFCondSel select,
                                   bool flag) = 0;
    // Four unsigned values are followed by four signed ones, so a negative number belongs in e to
    // h; given as a to d it would wrap to a large positive value.
    virtual void PixelFilterWinConfig(uint32_t filter, uint32_t a, uint32_t b, uint32_t c,
                                      uint32_t d, int e, int f, int g, int h) = 0;
    virtual void PixelFilterLumaMinMaxConfig(uint32_t filter, uint16_t min, uint16_t max) = 0;
    virtual void TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Takes vertical before horizontal, the reverse of the x-then-y order of the region call
    // above. Both are uint16_t, so swapped intervals compile.
    virtual void TileIntervalSet(uint16_t vertical, uint16_t horizontal) = 0;
    virtual void TilePixelFilterSel(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    virtual void LumaRowSumEnable(bool enable) = 0;
    virtual void LumaColSumEnable(bool) {}
    virtual void LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void DecimationConfig(uint8_t a, uint8_t b) = 0;
    virtual void DecimationGet(uint8_t* a, uint8_t* b) = 0;
    virtual void DecimationClipPreserveSet(bool on) = 0;
    virtual void SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void DPREnable(bool enable) = 0;
    virtual void DPRThresholdSet(eFEStatsChannel, uint8_t, uint16_t) {}
    virtual uint32_t DefectivePixelsGet(eFEStatsChannel channel) = 0;
    virtual void SlinEnable(bool enable) = 0;
    // The write flag gives the direction, which is why data is not const. The buffer's size is not
    // passed separately, so it has to hold what count asks for.
    virtual void SLinMemAccess(eFEStatsChannel channel, uint32_t* data, uint32_t a, uint32_t count,
                               bool write) = 0;
    virtual void AFVNFConfig(bool, bool) {}
    virtual void StatsBeVNFConfig(bool, bool, bool, bool, bool) {}
    virtual void StatsBeVNFSetMemMaxStdY(uint8_t) {}
    virtual void StatsBeVNFSetLUTStdY(const uint16_t*) {}
    virtual void StatsBeVNFSetLUTDotDetect(const uint16_t*) {}
    virtual void StatsBeVNFSetCoeff(const uint8_t*, const uint8_t*) {}
    virtual void StatsBeVNFSetPhiParam(uint16_t, uint16_t) {}
    virtual void StatsBeVNFSetMinDenom(uint16_t) {}
    virtual void StatsBeVNFSetClipMin(uint16_t) {}
    virtual void StatsBeVNFSetClipMax(uint16_t) {}
    virtual void LTMCoeffAvgYSet(int16_t a, int16_t b, int16_t c) = 0;
    virtual void RegionGet(eCFEStatComponent component, sBTRect* rect) = 0;
    virtual void HistogramEnable(bool enable) = 0;
    virtual void Histogram1Enable(bool) {}
    virtual void ColorHistogramEnable(bool enable) = 0;

    // The engine block's conversion and colour-histogram records; the real-time pipe's records
    // of the same names are laid out differently.
    struct sFEStatCSCConfig {
        // Nine values make a three-by-three matrix; this record carries two of them, where the
        // second conversion's record has one.
        int16_t ccm[9];
        int16_t csc[9];
        int16_t offsets[3];
        uint16_t extra[6];  // the six words after the post-offsets
        // For example, a word of 0x00020001 is held as pair[0] = 1 and pair[1] = 2.
        uint16_t pair[2];   // the pair word, low half first
        uint8_t flag;
    };
    struct sFEStatCSC2Config {
        // Its offsets are unsigned, unlike those of sFEStatCSCConfig, and it has no ccm, so the
        // two records cannot be copied over one another although their last three fields match.
        int16_t csc[9];
        uint16_t postOffsets[3];
        uint16_t extra[6];
        uint16_t pair[2];
        uint8_t flag;
    };
    struct sFEStatColorHistConfig {
        uint16_t lumaThresholds[15];
        // Each byte holds a value from 0 to 15; sixteen of them at 4 bits come to 64 bits when
        // packed.
        uint8_t nibbles[16];  // 4 bits each
        uint16_t zoomA;
        // Seventeen bits reach 131071, one bit more than uint16_t can hold, hence the wider type.
        uint32_t panA;  // 17 bits
        uint16_t zoomB;
        uint32_t panB;  // 17 bits
    };

    // Colour transforms.
    virtual void CCMCoefficientsSet(const int16_t* c) = 0;
    // The caller supplies the array, whose length the signature does not state.
    virtual void CCMCoefficientsGet(int16_t* c) = 0;
    virtual void CCMOffsetSet(const int* pre, const int* post) = 0;
    virtual void CCMOffsetGet(int* pre, int* post) = 0;
    virtual void GammaOffsetSet(const int*, const int*) {}
    // The default writes neither output, and CSCOffsetGet behaves the same way, so a caller has to
    // initialise the arrays to get a defined value from a driver without these offsets.
    virtual void GammaOffsetGet(int*, int*) {}
    virtual void CSCOffsetSet(const int*, const int*) {}
    virtual void CSCOffsetGet(int*, int*) {}
    // Spelled in lower case, unlike CSC2OffsetSet, and an override has to match it exactly;
    // marking it override lets the compiler check that.
    virtual void csc2CoefficientsSet(const int16_t* c) = 0;
    virtual void csc2CoefficientsGet(int16_t* c) = 0;
    virtual void CSC2OffsetSet(const int* pre, const int* post) = 0;
    virtual void CSC2OffsetGet(int* pre, int* post) = 0;
    // Hands over matrices, offsets and the remaining fields in one record, whereas the calls above
    // set the parts one at a time.
    virtual void CSCSet(const sFEStatCSCConfig* c) = 0;
    virtual void CSCGet(sFEStatCSCConfig* c) = 0;
    virtual void CSC2Set(const sFEStatCSC2Config* c) = 0;
    virtual void CSC2Get(sFEStatCSC2Config* c) = 0;
    virtual void SetCSCGamma(uint16_t* table, uint16_t count) = 0;
    // Takes int coefficients, so the int16_t array used for CCMCoefficientsSet has to be widened
    // first.
    virtual void LocalStatCCMSet(const int* c) = 0;
    virtual void LocalStatOffsetSet(const int* pre, const int* post) = 0;

    // Histograms, thumbnails and the local histogram.
    virtual void HistogramConfig(eFEStatsColor color) = 0;
    virtual void HistogramConfigGet(eFEStatsColor* color) = 0;
    // Sets one channel per call, with a 32-bit scale and an unsigned 16-bit offset, so a negative
    // offset cannot be expressed.
    virtual void HistogramScaleOffsetSet(uint32_t channel, uint32_t scale, uint16_t offset) = 0;
    virtual void HistogramScaleOffsetGet(uint32_t channel, uint32_t* scale, uint16_t* offset) = 0;
    virtual void HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void Histogram0BConfig(eFEStatsColor) {}
    virtual void Histogram0BConfigGet(eFEStatsColor*) {}
    virtual void Histogram0BScaleOffsetSet(uint32_t, uint32_t, uint16_t) {}
    // Leaves scale and offset unwritten, unlike Histogram1ScaleOffsetGet below.
    virtual void Histogram0BScaleOffsetGet(uint32_t, uint32_t*, uint16_t*) {}
    virtual void Histogram0BRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void Histogram1ScaleOffsetSet(uint32_t, uint32_t, uint16_t) {}
    // Clears both outputs so that a driver without this histogram gives defined values. Both
    // pointers are dereferenced, so neither may be null.
    virtual void Histogram1ScaleOffsetGet(uint32_t, uint32_t* scale, uint16_t* offset) {
        *scale = 0;
        *offset = 0;
    }
    virtual void Histogram1RegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void ComponentHistMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) = 0;
    virtual void ComponentHist1MemAccess(uint32_t*, uint32_t, uint32_t, bool) {}
    virtual void ColorHistogramConfig(eFEStatsColor color) = 0;
    virtual void ColorHistogramDBOffsetSet(const int*) {}
    virtual void ColorHistogramDBGainSet(const int*) {}
    virtual void ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Changes a single threshold, where SetColorHistConfig takes all fifteen in its record.
    virtual void ColorHistograLumaThresholdSet(int k, uint16_t value) = 0;
    // The arguments are 16 bits each, so a 17-bit value such as 65536 would become 0 here; the
    // record passed to SetColorHistConfig has room for it.
    virtual void ColorHistograZoomPanControl(uint16_t a, uint16_t b, uint16_t c, uint16_t d) = 0;
    virtual void SetColorHistConfig(const sFEStatColorHistConfig* c) = 0;
    virtual void GetColorHistConfig(sFEStatColorHistConfig* c) = 0;
    virtual void ColorHistMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) = 0;
    virtual void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void ThumbnailEnable(uint16_t n, bool enable) = 0;
    // The generator and input selectors are different enum types, so exchanging them does not
    // compile.
    virtual void ThumbnailConfig(uint16_t n, eFEStatsThumbnailGenSel generator,
                                 eFEStatsThumbnailInputSel input) = 0;
    virtual void ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) = 0;
    virtual void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void LocalHistogramEnable(bool enable) = 0;
    virtual void LocalHistogramConfig(eFEStatsLocalHistInputSel input) = 0;
    virtual void LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) = 0;

    // Focus statistics.
    virtual void AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) = 0;
    // Fills a different record type from AFStatsGet, so the buffer has to match the method chosen.
    virtual void AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) = 0;
    virtual void AFCongfig(uint32_t window, bool enable) = 0;
    virtual bool IsAFWindowEnable(uint32_t window) = 0;
    virtual void AFWindowCongfig(uint32_t window, uint16_t x0, uint16_t y0, uint16_t x1,
                                 uint16_t y1) = 0;
    virtual void AFWindowGet(uint32_t window, sBTRect* rect) = 0;
    virtual void AFBayerYSumModeSet(uint16_t window, uint8_t a, uint8_t b) = 0;
    virtual void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint16_t window, uint8_t a, uint8_t b,
                                                     uint8_t c, uint8_t d) = 0;
    virtual void AFCamYSumModeSet(uint16_t window, uint8_t a, uint8_t b) = 0;
    // The first argument is a mask, not a window number as in the calls above: 3 stands for bits 0
    // and 1, not for window 3.
    virtual void AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) = 0;
    virtual void AFSumEnableSet(bool on) = 0;
    virtual void AFSum2EnableSet(bool on) = 0;
    virtual void AFCountValidPixEnableSet(bool on) = 0;
    virtual void AFCountCamYValidPixEnableSet(bool on) = 0;
    virtual void AFInSelSet(uint32_t select) = 0;
    virtual void AFThdModeSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) = 0;
    virtual void AFLutEnable(bool enable) = 0;
    virtual void AFLutMemAccess(uint32_t* data, uint32_t a, uint32_t count, bool write) = 0;
    virtual void AFBayerYFiltEnableSet(bool a, bool b) = 0;
    virtual void AFCamYFiltEnableSet(bool a, bool b) = 0;
    virtual void AFBayerYBPFiltEnableSet(bool a, bool b) = 0;
    virtual void AFBayerYHIIRFiltEnableSet(bool on) = 0;
    virtual void AFBayerYVIIRFiltEnableSet(bool on) = 0;
    virtual void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) = 0;
    // Takes a uint8_t where the neighbouring switches take bool, so a value such as 2 arrives
    // unchanged instead of becoming true.
    virtual void AFFiltIIRBoundarySet(uint8_t on) = 0;
    virtual void AFYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    virtual void AFYBPConfigSet2(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    virtual void AFCamYBPConfigSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    // The colour space and the filter number together select the coefficient set. The length of k
    // is not in the signature, so caller and driver must agree on it.
    virtual void SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter,
                                    const int16_t* k) = 0;
    virtual void GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    virtual void SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter,
                                   const int16_t* k) = 0;
    virtual void GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    // Unlike the band-pass setters above, this takes a pointer to non-const, so a const table has
    // to be copied first.
    virtual void AFHIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    virtual void AFHIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    virtual void AFVIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    virtual void AFVIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint16_t filter, int16_t* k) = 0;
    virtual void AFbayerYCSCCoeffSet(int16_t* k) = 0;
    virtual void AFbayerYCSCCoeffGet(int16_t* k) = 0;
    // Each row has four coefficients; the number of rows is not part of the type.
    virtual void AFHorzFiltCoefSet(int16_t (*k)[4]) = 0;
    virtual void AFHorzFiltCoefGet(int16_t (*k)[4]) = 0;
    virtual void AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d) = 0;
    virtual void AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                           uint8_t f) = 0;
    virtual void AFBayerY_FIRBP_VIIR_OutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                                       uint8_t e, uint8_t f) = 0;
    // Sets four 32-bit thresholds in one call, while AFbayerYBPThdSet below sets one for the given
    // filter.
    virtual void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual void AFbayerYBPThdSet(uint16_t filter, uint32_t value) = 0;
    virtual void AFcamYThdF0Set(uint32_t value) = 0;
    virtual void AFcamYThdF1Set(uint32_t value) = 0;
    virtual void AFhiirBayerYThdSet(uint32_t value) = 0;
    virtual void AFviirBayerYThdSet(uint32_t value) = 0;
    virtual void AFHorzClipThresSet(uint16_t a, uint16_t b, uint16_t c) = 0;
    virtual void AFCamYFiltClipThresSet(uint16_t value) = 0;
    virtual void AFBayerYFiltClipThresSet(uint16_t value) = 0;
    virtual void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Vertical comes first here too, as in TileIntervalSet.
    virtual void AFTileIntervalSet(uint16_t vertical, uint16_t horizontal) = 0;
    virtual void AFTileOutSelectSet(eAFTileOutSelMode mode) = 0;
    // Switches integration for the given mode on or off, using the same mode type as the output
    // selection above.
    virtual void AFTileIntegralModeSet(eAFTileOutSelMode mode, bool enable) = 0;
    virtual void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) = 0;
    virtual void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f) = 0;
    virtual void AFTileConfigCamYSumModeSet(bool a, bool b) = 0;
    virtual void AFTileCountValidPixEnableSet(bool on) = 0;
    virtual void AFTileCountCamYValidPixEnableSet(bool on) = 0;
    virtual void SetAF2DFilterCoef() {}
    virtual void GetAF2DFilterCoef() {}
    virtual void AFbayerYThdF0Set(uint32_t) {}
    virtual void AFbayerYThdF1Set(uint32_t) {}

    // Returns a stage that belongs to the driver, so the caller must not delete it. The accessor
    // is const but the pointer is not, so the stage can be programmed even through a const driver.
    virtual CISPGOCDrv* BLCGet() const = 0;
    virtual CISPGOCDrv* IBLCGet() const = 0;
    virtual CISPGOCDrv* AFIBLCGet() const = 0;
    virtual CISPLSCDrv* LSCGet() const = 0;
    // Unlike the other four stages, this one is a CISPDriver, with a Reset and a Standby of its
    // own.
    virtual CISPPDPDrv* PDPGet() const = 0;

protected:
    // Null until SetReadRegConfig is called. This class just stores the pointer, so the image has
    // to stay alive for as long as a derived driver reads from it.
    CIspHWRegConfig* m_readImage = nullptr;
};
