/*
 * Defines the abstract interface between the code that sets up a statistics pipe and the driver
 * that carries the settings out. Setters take their values by window, filter or table, transfer
 * methods take output buffers with byte counts, and getters fill storage that the caller supplies.
 * Operations that a driver must supply are pure virtual; those with an empty body here can be
 * called on a driver without the feature and then do nothing. Some parts of the pipe are drivers
 * of their own, reached through pointer getters. One static hook is shared by all pipes.
 */
#pragma once

// A front-end statistics pipe: the sums, histograms, tiles and thumbnails that exposure, white
// balance, focus and tone control read for each frame. The statistics filter configures it, hands
// it the frame's output buffers and, after the frame, reads the header values into the
// statistics record; the record's areas are written by the pipe's statistics DMA.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/pixel_formats.h"
#include "camera/abi/statistics.h"
#include "camera/bases/CDeviceDriver.h"

// Forward declarations are enough because only pointers to these types appear below; a caller that
// uses a returned driver has to include that driver's header.
class CDMADrv;
class CGOCDrv;
class CLSCDrv;
class CPDPDrv;
struct sCFEStatFPNSConfig;
struct sCFEStatFPNSSize;

using eFEStatsColor = uint32_t;              // 0 to 7; 4 is luma
using eFEStatsLocalHistInputSel = uint32_t;  // 0 to 7
using eFEStatsThumbnailGenSel = uint32_t;    // 0 to 3
using eFEStatsThumbnailInputSel = uint32_t;  // 0 to 7
using eFEStatsChannel = uint32_t;
using eFEStatsPFCondSel = uint32_t;  // 0 or 1
using eFEAF2DFitlerColorSpace = uint32_t;
using eAFTileOutSelMode = uint32_t;

// The pipe's components as `RegionGet` names them.
enum eCFEStatComponent : uint32_t {
    // The numbers are set by hand and leave gaps: 0, 6, 12 and 13 name nothing here. A table
    // indexed by component therefore needs 15 entries, and a switch needs an answer for the gaps.
    kFEStatBLC = 1,
    kFEStatIBLC = 2,
    kFEStatColorHistogram = 3,
    kFEStatLumaSums = 4,
    kFEStatHistogram = 5,
    kFEStatTiles = 7,
    kFEStatLSC = 8,
    kFEStatThumbnail = 9,
    kFEStatLocalHistogram = 10,
    kFEStatFPNS = 11,
    kFEStatHistogram0B = 14,
};

// The two arrays take 18 + 12 = 30 bytes, so with a four-byte aligned uint32_t `word` starts at 32
// after two bytes of padding, and three more follow `flag` to make 40. Compare configurations
// field by field, since memcmp would read the padding too.
struct sFEStatCSC2Config {
    int16_t matrix[9];
    int16_t more[6];
    uint32_t word;
    uint8_t flag;
};

class CFEStatsDrv : public CDeviceDriver {
public:
    // Set by the driver of this generation; the host's resume command calls it when set.
    static inline void (*resumeFunc)() = nullptr;

    // Each construction clears the shared hook, that of a second pipe included. A derived
    // constructor's body runs after this one, so the hook has to be set there; a value set earlier
    // is lost.
    CFEStatsDrv(const char* name, CObject* parent, DeviceId id) : CDeviceDriver(name, parent, id) {
        resumeFunc = nullptr;
    }

    virtual void DMAInfo() const = 0;
    // Takes the same pair as CDMADrv::DMAConfigInfoGet, the channel and the shared metadata, in
    // which an enabled DMA fills one section.
    virtual void HostMetaDataDMAConfigInfoSet(unsigned long, sCIspMetaDataShared*) = 0;
    virtual CDMADrv* RawDMAGet() const = 0;  // Also `rawDMA`: the source DMA ("RawDMA").
    // This getter and the next two return the same type, so the compiler cannot catch one being
    // used for another.
    virtual CGOCDrv* BLCGet() const = 0;
    virtual CGOCDrv* IBLCGet() const = 0;
    virtual CGOCDrv* AFIBLCGet() const = 0;
    virtual CLSCDrv* LSCGet() const = 0;
    virtual CDMADrv* OutDMAGet() const = 0;  // Also `outDMA`: the pixel output ("OutDMA").
    virtual void ProcBlockReset(unsigned long) = 0;
    virtual void Config(uint16_t width, uint16_t height, eFEFirstPixelType first) = 0;
    virtual void StatBESrcFrameSizeSet(uint16_t width, uint16_t height) = 0;
    // Each buffer has its own byte count, but both pointers come first and then four numbers of
    // one type: a call that swaps sizes with rows or columns still compiles.
    virtual void StatsDMATransfer(void* first, void* second, unsigned long firstBytes,
                                  unsigned long secondBytes, unsigned long rows,
                                  unsigned long columns) = 0;
    // Returns nothing, so a caller learns of no failure from the call itself; the same holds for
    // the header update and the window getters below.
    virtual void StatsHdrGet(_FE_3A_Stats_Fennel* stats) = 0;
    virtual void StatsAFHdrUpdate(_FE_3A_Stats_Fennel* stats) = 0;
    virtual void AWBAEStatsGet(_AEAWB_Stat_Elem* out, uint16_t window) = 0;
    virtual void AFStatsGet(_AF_Stat_Elem_Fennel* out, uint16_t window) = 0;
    // The 8-bit element is a separate type from the one AFStatsGet fills, so a buffer made for one
    // call is rejected by the other at compile time.
    virtual void AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Fennel* out, uint16_t window) = 0;

    // ---- Windows
    virtual void AWBAECongfig(uint32_t w, bool on) = 0;
    // The rectangle is given as two corners, not as a corner and a size. Window w reports on
    // status bit 16 + w of the pipe's kQispStatsWindows0 interrupt, so window 2 is bit 18.
    virtual void AWBAEWindowCongfig(uint32_t w, uint16_t x0, uint16_t y0, uint16_t x1,
                                    uint16_t y1) = 0;
    virtual void AWBAEPixelFilterSel(uint32_t w, uint32_t a, uint32_t b, uint32_t c,
                                     uint32_t d) = 0;
    virtual bool IsAWBAEWindowEnable(uint32_t w) = 0;
    virtual void AWBAEWindowGet(uint32_t w, sBTRect* rect) = 0;
    virtual void AFCongfig(uint32_t a, bool on) = 0;
    // Focus windows report on bit a of the kQispStatsFocus0 interrupt, without the offset of 16
    // that the exposure windows have: window 2 is bit 2.
    virtual void AFWindowCongfig(uint32_t a, uint16_t x0, uint16_t y0, uint16_t x1,
                                 uint16_t y1) = 0;
    virtual bool IsAFWindowEnable(uint32_t a) = 0;
    virtual void AFWindowGet(uint32_t a, sBTRect* rect) = 0;
    // This switch and the three after it take no window number, so they hold for the pipe as a
    // whole, unlike AFCongfig, which switches one window.
    virtual void AFSumEnableSet(bool on) = 0;
    virtual void AFSum2EnableSet(bool on) = 0;
    virtual void AFCountValidPixEnableSet(bool on) = 0;
    virtual void AFCountCamYValidPixEnableSet(bool on) = 0;
    // The first argument is a mask, while the next methods take a single number: 3 means bits 0
    // and 1 here, but number 3 there.
    virtual void AFHorzFiltSumModeSet(uint16_t mask, bool a, bool b, bool c, bool d) = 0;
    virtual void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(uint32_t a, bool p, bool q, bool r,
                                                     bool s) = 0;
    virtual void AFBayerYSumModeSet(uint32_t a, bool p, bool q) = 0;
    virtual void AFCamYSumModeSet(uint32_t a, bool p, bool q) = 0;

    // ---- Histograms and sums
    virtual void HistogramEnable(bool on) = 0;
    virtual void HistogramConfig(eFEStatsColor color) = 0;
    virtual eFEStatsColor HistogramConfigGet() = 0;
    // Scale and offset values are set as a pair for index i; to change one of them, read both with
    // the getter and write both back.
    virtual void HistogramScaleOffsetSet(uint32_t i, int32_t a, int32_t b) = 0;
    virtual void HistogramScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) = 0;
    virtual void HistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // This second histogram has its own colour, scaling and region, so settings made through the
    // Histogram methods above do not stand in for these calls. RegionGet also names it separately,
    // as component 14 against 5.
    virtual void Histogram0BEnable(bool on) = 0;
    virtual void Histogram0BConfig(eFEStatsColor color) = 0;
    virtual eFEStatsColor Histogram0BConfigGet() = 0;
    virtual void Histogram0BScaleOffsetSet(uint32_t i, int32_t a, int32_t b) = 0;
    virtual void Histogram0BScaleOffsetGet(uint32_t i, int32_t* a, int32_t* b) = 0;
    virtual void Histogram0BRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // This generation has no histogram 1: these do nothing.
    virtual void Histogram1Enable(bool) {}
    virtual void Histogram1ScaleOffsetSet(uint32_t, int32_t, int32_t) {}
    // The empty body leaves both outputs as they were, so a caller has to initialise them before
    // the call or it reads indeterminate values.
    virtual void Histogram1ScaleOffsetGet(uint32_t, int32_t*, int32_t*) {}
    virtual void Histogram1RegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    // A read through this default leaves the buffer unchanged.
    virtual void ComponentHist1MemAccess(uint32_t*, uint32_t, uint32_t, bool) {}
    // One method serves both directions, chosen by `write`. That is why `buffer` is not const even
    // when it is only the source, and a constant table has to be copied before it can be passed.
    virtual void ComponentHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                        bool write) = 0;
    virtual void ColorHistogramEnable(bool on) = 0;
    virtual void ColorHistogramConfig(eFEStatsColor color) = 0;
    virtual void ColorHistogramDBOffsetSet(const int32_t values[3]) = 0;
    virtual void ColorHistogramDBGainSet(const int32_t values[3]) = 0;
    virtual void ColorHistogramRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void ColorHistograLumaThresholdSet(uint32_t i, uint32_t value) = 0;
    virtual void ColorHistograZoomPanControl(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual void SetColorHistConfig(const sFEStatColorHistConfig* config) = 0;
    virtual void GetColorHistConfig(sFEStatColorHistConfig* config) = 0;
    virtual void ColorHistMemAccess(uint32_t* buffer, uint32_t start, uint32_t count,
                                    bool write) = 0;
    virtual void LumaRowSumEnable(bool on) = 0;
    virtual void LumaColSumEnable(bool on) = 0;
    // There is no region setter for the column sums, and RegionGet has one component for the luma
    // sums, so no separate column region can be set here.
    virtual void LumaRowSumRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void LocalHistogramEnable(bool on) = 0;
    virtual void LocalHistogramConfig(eFEStatsLocalHistInputSel input) = 0;
    virtual void LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Takes a width and a height, unlike the region setter just above, which takes two corners.
    virtual void LocalHistogramBlockSizeSet(uint16_t width, uint16_t height) = 0;
    virtual void LocalHistogramDMATransfer(void* buffer, unsigned long bytes) = 0;

    // ---- Tiles and thumbnails
    virtual void TileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Vertical comes first, here and in AFTileIntervalSet: an interval of 8 down and 16 across is
    // passed as (8, 16).
    virtual void TileIntervalSet(uint16_t v, uint16_t h) = 0;
    virtual void TilePixelFilterSel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
    virtual void TileMiscStatDMAOutputEnable(bool on) = 0;
    virtual void AFTileRegisonSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void AFTileIntervalSet(uint16_t v, uint16_t h) = 0;
    virtual void AFTileOutSelectSet(eAFTileOutSelMode mode) = 0;
    // Switches integration for one mode at a time, so turning it off for one mode needs a call
    // that names that mode.
    virtual void AFTileIntegralModeSet(eAFTileOutSelMode mode, bool on) = 0;
    virtual void AFTileDMATransfer(void* buffer, unsigned long bytes) = 0;
    virtual void AFTileDMAOutputEnable(bool on) = 0;
    virtual void AFTileConfigHorizSumModeSet(bool a, bool b, bool c, bool d) = 0;
    virtual void AFTileConfigBayerYSumModeSet(bool a, bool b, bool c, bool d, bool e, bool f) = 0;
    virtual void AFTileConfigCamYSumModeSet(bool a, bool b) = 0;
    virtual void AFTileCountValidPixEnableSet(bool on) = 0;
    virtual void AFTileCountCamYValidPixEnableSet(bool on) = 0;
    virtual void ThumbnailEnable(uint32_t i, bool on) = 0;
    // All three parameters are plain uint32_t behind their aliases, so swapped selections compile.
    // Generator 3 with input 7, swapped, would pass 7 where only 0 to 3 is defined.
    virtual void ThumbnailConfig(uint32_t i, eFEStatsThumbnailGenSel gen,
                                 eFEStatsThumbnailInputSel input) = 0;
    // Neither the region, the factors nor the transfer takes a thumbnail index, so they are shared
    // by the thumbnails that ThumbnailEnable switches one by one.
    virtual void ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    // Horizontal comes first, the reverse of the tile intervals: 16 across and 8 down is (16, 8)
    // here.
    virtual void ThumbnailDownsampleFactorSet(uint16_t h, uint16_t v) = 0;
    virtual void ThumbnailDMATransfer(void* buffer, unsigned long bytes) = 0;

    // ---- Colour conversion, black level and gains
    virtual void CCMCoefficientsSet(const int16_t coefficients[9]) = 0;
    virtual void CCMCoefficientsGet(int16_t coefficients[9]) = 0;
    // Both triples have the same type, so swapping the offsets before and after the matrix
    // compiles without a warning.
    virtual void CCMOffsetSet(const int32_t pre[3], const int32_t post[3]) = 0;
    virtual void CCMOffsetGet(int32_t pre[3], int32_t post[3]) = 0;
    virtual void CSCSet(const sFEStatCSCConfig* config) = 0;
    virtual void CSCGet(sFEStatCSCConfig* config) = 0;
    virtual void csc2CoefficientsSet(const int16_t coefficients[9]) = 0;
    virtual void csc2CoefficientsGet(int16_t coefficients[9]) = 0;
    virtual void CSC2OffsetSet(const int32_t pre[3], const int32_t post[3]) = 0;
    virtual void CSC2OffsetGet(int32_t pre[3], int32_t post[3]) = 0;
    virtual void CSC2Set(const sFEStatCSC2Config* config) = 0;
    virtual void CSC2Get(sFEStatCSC2Config* config) = 0;
    // The pointer carries no length, so `count` has to match the table; as a uint16_t it wraps
    // above 65535, and 65536 would arrive as 0.
    virtual void SetCSCGamma(const uint16_t* table, uint16_t count) = 0;
    virtual void BLCClipMaxSet(const uint16_t clips[4]) = 0;
    // Six rows of three, 18 values. The parameter is really a pointer to rows of three, so the
    // compiler checks the 3 but not the 6, and a shorter table would be read past its end.
    virtual void AWBAEStatsDBOffsetSet(const int32_t values[6][3]) = 0;
    virtual void AWBAEStatsDBGainSet(const int32_t values[6][3]) = 0;
    virtual void AWBAEStatsDBOffsetGet(int32_t values[6][3]) = 0;
    virtual void AWBAEStatsDBGainGet(int32_t values[6][3]) = 0;
    virtual void LocalStatOffsetSet(const int32_t pre[3], const int32_t post[3]) = 0;
    // These coefficients are 32 bits wide while CCMCoefficientsSet takes 16-bit ones, so a matrix
    // made for one has to be converted element by element for the other.
    virtual void LocalStatCCMSet(const int32_t coefficients[9]) = 0;
    virtual void LTMCoeffAvgYSet(uint16_t a, uint16_t b, uint16_t c) = 0;
    virtual void SlinEnable(bool on) = 0;
    // Works like the histogram memory access, with the direction in `write`, but for the table of
    // one channel, so a table for several channels needs a call for each.
    virtual void SLinMemAccess(eFEStatsChannel channel, uint32_t* buffer, uint32_t start,
                               uint32_t count, bool write) = 0;
    virtual void DPREnable(bool on) = 0;
    virtual uint32_t DefectivePixelsGet(eFEStatsChannel channel) = 0;
    // Does nothing unless a driver overrides it, although DPREnable has to be implemented:
    // correction can be on while the threshold passed here is dropped without a sign.
    virtual void DPRThresholdSet(uint32_t) {}
    virtual void DecimationConfig(bool a, bool b) = 0;
    virtual void DecimationGet(bool* a, bool* b) = 0;
    virtual void SDECRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void DecimationClipPreserveSet(bool on) = 0;
    virtual void PixelFilterConfig(uint32_t i, eFEStatsColor color, eFEStatsPFCondSel condition,
                                   bool flag) = 0;
    // `g` is 64 bits wide, but a product of two 32-bit operands is computed in 32 bits before it
    // is converted. Widen first: 65536 x 65536 = 2^32 does not fit otherwise.
    virtual void PixelFilterWinConfig(uint32_t i, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                                      int32_t e, int32_t f, int64_t g) = 0;
    virtual void PixelFilterLumaMinMaxConfig(uint32_t i, uint16_t min, uint16_t max) = 0;
    // Fixed-pattern noise statistics and these focus settings are not in this generation.
    virtual void FPNSRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void FPNSEnable(bool) {}
    virtual void FPNSConfigSet(const sCFEStatFPNSConfig*) {}
    virtual void FPNSSizeSet(const sCFEStatFPNSSize*) {}
    // The default returns 0 without touching the buffer, so that result does not show that data
    // arrived.
    virtual int FPNSDMATransfer(void*, unsigned long) { return 0; }
    // A focus filter's nine coefficients of colour space `space`, filter `set`.
    virtual void SetAF2DFilterCoef(eFEAF2DFitlerColorSpace /*space*/, uint16_t /*set*/,
                                   const int16_t* /*coef*/) {}
    // The default writes nothing, so the caller's array keeps its old contents; a set followed by
    // a get does not read the coefficients back.
    virtual void GetAF2DFilterCoef(eFEAF2DFitlerColorSpace /*space*/, uint16_t /*set*/,
                                   int16_t* /*coef*/) {}
    // This pair is dropped by default, while the matching camY pair further down is pure and has
    // to be implemented.
    virtual void AFbayerYThdF0Set(uint32_t) {}
    virtual void AFbayerYThdF1Set(uint32_t) {}

    // ---- Focus filters
    virtual void AFbayerYCSCCoeffSet(const int16_t coefficients[3]) = 0;
    virtual void AFbayerYCSCCoeffGet(int16_t coefficients[3]) = 0;
    // Four rows of four. A flat array of 16 does not convert to this parameter; it has to be
    // declared as [4][4].
    virtual void AFHorzFiltCoefSet(const int16_t coefficients[4][4]) = 0;
    virtual void AFHorzFiltCoefGet(int16_t coefficients[4][4]) = 0;
    virtual void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) = 0;
    virtual void AFBayerYBPFiltEnableSet(bool a, bool b) = 0;
    virtual void AFBayerYFiltEnableSet(bool a, bool b) = 0;
    virtual void AFCamYFiltEnableSet(bool a, bool b) = 0;
    virtual void AFBayerYHIIRFiltEnableSet(bool on) = 0;
    virtual void AFBayerYVIIRFiltEnableSet(bool on) = 0;
    virtual void AFFiltIIRBoundarySet(bool on) = 0;
    virtual void AFLutEnable(bool on) = 0;
    virtual void AFLutMemAccess(uint32_t* buffer, uint32_t start, uint32_t count, bool write) = 0;
    // The second argument is a placeholder, but callers must still pass it to keep the four flags
    // after it in position.
    virtual void AFThdModeSet(bool a, uint32_t unused, bool b, bool c, bool d, bool e) = 0;
    virtual void AFInSelSet(bool on) = 0;
    // Numbers and flags convert into each other silently: passing (5, true) instead of (true, 5)
    // compiles and arrives as a = true, b = 1.
    virtual void AFVNFConfig(bool a, uint32_t b) = 0;
    virtual void AFYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) = 0;
    virtual void AFYBPConfigSet2(bool a, uint32_t b, bool c, uint32_t d) = 0;
    virtual void AFCamYBPConfigSet(bool a, uint32_t b, bool c, uint32_t d) = 0;
    // `space` and `type` are both uint32_t, so swapping them compiles. The array length depends on
    // the method, 8 here, 3 for the vertical filter and 6 for the IIR filters, and the compiler
    // does not check it.
    virtual void SetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                    const int16_t coefficients[8]) = 0;
    virtual void GetAFYBPHorizCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                    int16_t coefficients[8]) = 0;
    virtual void SetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                   const int16_t coefficients[3]) = 0;
    virtual void GetAFYBPVertCoeff(eFEAF2DFitlerColorSpace space, uint32_t type,
                                   int16_t coefficients[3]) = 0;
    virtual void AFHIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                const int16_t coefficients[6]) = 0;
    virtual void AFHIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                int16_t coefficients[6]) = 0;
    virtual void AFVIIRCoeffSet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                const int16_t coefficients[6]) = 0;
    virtual void AFVIIRCoeffGet(eFEAF2DFitlerColorSpace space, uint32_t type,
                                int16_t coefficients[6]) = 0;
    // Index first, then value, unlike the threshold setters below, which take a value alone.
    virtual void AFbayerYBPThdSet(uint32_t i, uint32_t value) = 0;
    virtual void AFcamYThdF0Set(uint32_t value) = 0;
    virtual void AFcamYThdF1Set(uint32_t value) = 0;
    virtual void AFhiirBayerYThdSet(uint32_t value) = 0;
    virtual void AFviirBayerYThdSet(uint32_t value) = 0;
    virtual void AFCamYOutputFunctionSet(bool a, bool b, bool c, bool d) = 0;
    virtual void AFBayerYOutputFunctionSet(bool a, bool b, bool c, bool d, bool e, bool f) = 0;
    virtual void AFBayerY_FIRBP_VIIR_OutputFunctionSet(bool a, bool b, bool c, bool d, bool e,
                                                       bool f) = 0;
    virtual void AFBayerYFiltClipThresSet(uint32_t value) = 0;
    virtual void AFCamYFiltClipThresSet(uint32_t value) = 0;
    virtual void AFHorzClipThresSet(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual void AFHorzFiltThdSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;

    // ---- Vision noise filter of the statistics back end
    virtual void StatsBeVNFConfig(bool a, bool b, bool c, bool d, bool e) = 0;
    virtual void StatsBeVNFSetMemMaxStdY(uint32_t value) = 0;
    // This table and the dot detection table have the same type and the same 33 entries, so only
    // the method name tells them apart.
    virtual void StatsBeVNFSetLUTStdY(const uint16_t table[33]) = 0;
    virtual void StatsBeVNFSetLUTDotDetect(const uint16_t table[33]) = 0;
    // Both arrays need 25 entries, and there is no call to replace just one of them.
    virtual void StatsBeVNFSetCoeff(const uint8_t a[25], const uint8_t b[25]) = 0;
    virtual void StatsBeVNFSetPhiParam(uint32_t a, uint32_t b) = 0;
    virtual void StatsBeVNFSetMinDenom(uint32_t value) = 0;
    virtual void StatsBeVNFSetClipMin(uint32_t value) = 0;
    virtual void StatsBeVNFSetClipMax(uint32_t value) = 0;

    // One getter serves the components of the enum above, so a new region needs an enumerator
    // there as well as a case in the driver.
    virtual void RegionGet(eCFEStatComponent component, sBTRect* rect) = 0;
    virtual void RegDump() = 0;
    virtual CPDPDrv* PDPGet() const = 0;
};
