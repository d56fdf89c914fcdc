/*
 * Declares two layers of abstract drivers for the raw stage: one for a single scaler unit, and one
 * for the block that contains two such units and the stages around them. The outer driver repeats
 * many of the unit's operations, some with a scaler index, and gives direct access to a unit
 * through RawScaleGet. Some operations have empty bodies instead of being pure virtual, so a
 * driver that does not override them accepts the call and changes nothing. The outer class also
 * stores the white-balance and lens-shading drivers that it returns to callers.
 */
#pragma once

// The raw stage's block interfaces: the raw scaler (linearisation, fixed-pattern noise, defect
// and phase-pixel correction, black-level clip, FHS scaler, crop and merge) and the raw processing
// block that holds two of them together with highlight recovery, the raw noise filter, demosaic,
// colour conversion, the FSCL scaler, multi-band noise reduction and SBS.
//
// Operations that this generation leaves empty keep their places; those without a name here are
// called Unused*.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"
#include "camera/IspDrivers/IspRawRecords.h"
#include "camera/IspDrivers/PDAFRecords.h"
#include "camera/bases/CSensorTuningParam/tuning_records.h"

// Forward declarations are enough here because the methods only take pointers to these types.
// Passing one by value, or reaching into one in an inline body, would need its full definition.
struct sMetaData;
struct sCIspMetaDataShared;
struct sHRMetaData;

// One object stands for one raw scaler unit, which is why its operations take no scaler index.
class CISPRawScaleDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    virtual int Standby(bool standby) = 0;
    virtual void IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig& out) = 0;
    // The region is given as two corners, not as a start and a size; a caller holding a width and
    // height has to convert first.
    virtual void DPCRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void DPCRegionGet(sBTRect* region) = 0;
    // A 32-bit number and not a pointer: on a 64-bit host a CPU pointer does not fit, so the
    // caller needs an address in the form the block uses.
    virtual void DPCInputStaticTableConfig(uint32_t address) = 0;
    virtual void DPCOutputConfig(uint32_t address) = 0;
    virtual void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) = 0;
    virtual void PDCBypass(bool bypass) = 0;
    virtual bool IsPDCBypass() = 0;
    // Has no enabling counterpart in this interface, unlike the Bypass setters, whose argument
    // switches a stage both ways.
    virtual void DPCDisable() = 0;
    virtual void DPCConfigSettings(const sRawProcDPCGen8Settings* settings) = 0;
    virtual void DPCConfig(const sRawProcDPCGen8Config* config) = 0;
    virtual void SLINBypass(bool bypass) = 0;
    virtual void FPNRBypass(bool bypass) = 0;
    // The argument has the opposite sense to that of SLINBypass: true asks for the stage here,
    // while true there asks to go round it.
    virtual void SlinEnable(bool enable) = 0;
    // One method serves both directions: with write true the data goes to the table, with write
    // false the table is read back into data. That is why data is not const and must point to
    // writable memory for a read. The other Access methods with a write flag follow the same
    // pattern.
    virtual void SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t n, uint32_t count,
                               bool write) = 0;
    virtual void SLinOffsetInSet(eColorChannel channel, int32_t offset) = 0;
    virtual void ZeroBiasSet(uint16_t bias) = 0;
    virtual void CheckProcessingStart() = 0;
    virtual void BlockInit() = 0;
    virtual void PDCSetFP(const PDAF::ISP::PDC& pdc) = 0;
    virtual void PDCSetConfigFP(const PDAF::ISP::PDC& pdc) = 0;
    virtual bool IsFPCEnabled() = 0;
    virtual bool IsDPCEnabled() = 0;
    virtual void PDPBypass(bool bypass) = 0;
    virtual bool IsPDPBypass() = 0;
    // Forwarded to the unit's phase-pixel driver.
    virtual void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) = 0;
    virtual void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) = 0;
    virtual void PDPSetBlackLevel(int16_t level) = 0;
    virtual void DynamicDPCOutputConfig(bool enable, uint32_t address) = 0;
    virtual void FHSBypass(bool bypass) = 0;
    virtual void FHSConfig(uint16_t a, uint16_t b) = 0;
    // The four sizes share one type and have no record around them, so a swapped width and height,
    // or a swapped first and second pair, compiles without a warning.
    virtual void MergeConfig(bool enable, uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2,
                             bool flag) = 0;
};

class CISPRawProcDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;

    virtual void DMAInfo() const {}
    virtual void HostMetaDataDMAConfigInfoSet(unsigned long, sCIspMetaDataShared*) {}
    // Returns the stored pointer unchecked, which is null until a derived class assigns it. The
    // method is const but the driver it returns is not, so a caller with a const block can still
    // change the gain stage.
    virtual CISPGOCDrv* WBGGet() const { return m_wbg; }
    virtual CISPLSCDrv* LSCGet() const { return m_lsc; }
    // Pure virtual, unlike WBGGet and LSCGet, because the black-level stage is chosen by scaler
    // and this class stores no pointer for it.
    virtual CISPGOCDrv* BLCGet(uint32_t scaler) const = 0;
    // The block has two raw scalers, so the indices are 0 and 1. The unit returned offers the
    // operations that the outer interface has without an index, for one scaler at a time.
    virtual CISPRawScaleDrv* RawScaleGet(uint32_t scaler) const = 0;
    virtual void BlockInit() = 0;
    virtual int Standby(bool standby) = 0;
    virtual void SetFirstPixel(eFEFirstPixelType type) = 0;
    virtual void IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig& out) = 0;
    // The flag comes before the scaler index. Both types convert to each other silently, so
    // PDCBypass(1, 0) means "bypass scaler 0" and not "scaler 1, no bypass".
    virtual void PDCBypass(bool bypass, uint32_t scaler) = 0;
    // Takes no index, although the setter does. One unit's own state can be asked for with
    // RawScaleGet(scaler)->IsPDCBypass().
    virtual bool IsPDCBypass() = 0;
    virtual void DPCDisable() = 0;
    virtual void DPCRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void DPCRegionGet(sBTRect* region) = 0;
    virtual void DPCInputStaticTableConfig(uint32_t address) = 0;
    virtual void DPCOutputConfig(uint32_t address) = 0;
    virtual void DynamicDPCOutputConfig(bool enable, uint32_t address) = 0;
    virtual void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) = 0;
    virtual void DPCConfigSettings(const sRawProcDPCGen8Settings* settings) = 0;
    virtual void DPCConfig(const sRawProcDPCGen8Config* config) = 0;
    virtual void HRBypass(bool bypass) = 0;
    virtual bool IsHRBypass() = 0;
    virtual void HRLutAccess() = 0;
    virtual void HRConfigSet(const sHRMetaData* hr) = 0;
    virtual void SLINBypass(bool bypass) = 0;
    virtual void FPNRBypass(bool bypass) = 0;
    virtual void SlinEnable(bool enable) = 0;
    virtual void SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t n, uint32_t count,
                               bool write) = 0;
    virtual void SLinOffsetInSet(eColorChannel channel, int32_t offset) = 0;
    virtual void ZeroBiasSet(uint16_t bias) = 0;
    virtual void CheckProcessingStart() = 0;
    virtual void RNFBypass(bool bypass) = 0;
    virtual bool IsRNFBypass() = 0;
    virtual void RNFConfig(bool a, bool b, bool c, bool d) = 0;
    virtual void RNFBypassThresholdSet(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3) = 0;
    // The raw noise filter, multi-band noise reduction and CCF have separate binning setters, and
    // separate ones for the optical centre too. When the sensor mode changes, each of these
    // filters has to be told; setting one does not reach the others.
    virtual void RNFBinningModeSet(bool horizontal, bool vertical) = 0;
    virtual void MBNRBinningModeSet(bool horizontal, bool vertical) = 0;
    virtual void RNFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void RNFRegionGet(sBTRect* region) = 0;
    virtual void RNFOptCenterSet(uint16_t x, uint16_t y) = 0;
    virtual void MBNROptCenterSet(uint16_t x, uint16_t y) = 0;
    virtual void RNFRadiusScaleSet(uint8_t scale) = 0;
    virtual void RNFRadialGainsSet(uint16_t* gains) = 0;
    // No length is passed, so the table's size is an agreement between caller and driver. The
    // block test supplies 257 entries that rise by 8 from 4096, which makes the last one, at index
    // 256, 4096 + 8 * 256 = 6144.
    virtual void RNFRadialGainsInit(const uint16_t* gains) = 0;
    virtual void RNFRadialGainsGet(uint16_t* gains) = 0;
    virtual void RNFCoefficientsGet(uint32_t* kernel) = 0;
    virtual void RNFCoefficientsSet(const uint32_t* kernel) = 0;
    // Still pure virtual, so a derived class has to define it. Removing or moving it would shift
    // the virtual table slots of the methods after it, and code built against the old order would
    // then call the wrong ones.
    virtual void UnusedRNF0() = 0;
    virtual void UnusedRNF1() = 0;
    // The order needs care: flagB comes before flagA, and many neighbouring arguments convert to
    // each other silently. Unnamed parameters still take up a place in the call. In the block test
    // wbGains points to three entries, 8000, 4096 and 6000.
    virtual void RNFProcess(uint32_t sensorId, bool noiseFlag, uint8_t strength, uint16_t,
                            uint16_t gain1, uint16_t gain2, uint32_t gain3, uint16_t level,
                            uint32_t, uint16_t* wbGains, uint32_t, uint32_t levelB, bool flagB,
                            bool flagA, uint16_t param, bool, bool, uint32_t, bool,
                            bool fixedScale) = 0;
    // The block test calls it after RNFProcess while preparing the same frame. The strength is
    // passed separately to each, 64 there and 100 here, so the two values need not agree.
    virtual void RNFApply(bool boost, uint8_t strength) = 0;
    // The default body leaves the record untouched, so a caller should initialise it first and not
    // take the return as a sign that it was filled.
    virtual void GetSTSParam(sRNFSTSParam*) {}
    virtual void RVFBypass(bool bypass) = 0;
    virtual void HRDBypass(bool bypass) = 0;
    virtual void HRDProcess(sMetaData*, uint8_t) {}
    virtual void DemosaicBypass(bool bypass) = 0;
    virtual void DemosaicSetInputSel(uint32_t select) = 0;
    virtual void DemosaicGNUMode2Config(const sRGBProcGNUMode2Settings* settings) = 0;
    virtual void DemosaicGetSettings(sRGBProcDemosaicRegSettings* settings) = 0;
    virtual void DemosaicInit() {}
    virtual void DemosaicRadialGainsSet(uint16_t*) {}
    virtual void DemosaicOptCenterSet(uint16_t, uint16_t) {}
    virtual void DemosaicRadiusScaleSet(uint8_t) {}
    // The frame's gains and modes for a gain-adaptive demosaic: the sensor's tuning, whether the
    // frame is regenerated, the total gain, the analogue and sensor digital gains, the black
    // level's normalising gain, the highlight headroom, the demosaic word, the HDR ratio, the
    // extra digital gain, binning, the half-resolution pass, the auxiliary level and the
    // white-balance gains.
    virtual void DemosaicGainAdaptiveSet(uint32_t sensorId, bool regenerated, uint32_t totalGain,
                                         uint16_t analogGain, uint16_t sensorDigitalGain,
                                         uint16_t blcNormGain, uint32_t hrGainNorm,
                                         uint32_t demosaicWord, uint16_t hdrRatio,
                                         bool extraDigitalGain, bool binned, bool halfResPass,
                                         uint16_t auxLevel, const sBTRGGB16* wbGains) = 0;
    // By default none of the three outputs is written; they keep whatever the caller put there.
    virtual void DemosaicNoiseStdGet(uint32_t*, uint16_t*, uint8_t*) {}
    virtual void CSCBypass(bool bypass) = 0;
    virtual void GammaBypass(bool bypass) = 0;
    virtual void CSC2Bypass(bool bypass) = 0;
    virtual void FSCLBypass(bool bypass) = 0;
    virtual void FSCLModeSet(eFSCLMode mode) = 0;
    virtual void FSCLDotFixEnable(bool enable) = 0;
    virtual void FSCLChromaSuppressEnable(bool enable) = 0;
    // Luma and chroma each have a horizontal and a vertical table, so replacing the whole filter
    // takes four calls, this one and the three below.
    virtual void ScalerCoeffYHorzAccess(int16_t* coefficients, bool write) = 0;
    virtual void ScalerCoeffCHHorzAccess(int16_t* coefficients, bool write) = 0;
    virtual void ScalerCoeffYVertAccess(int16_t* coefficients, bool write) = 0;
    virtual void ScalerCoeffCHVertAccess(int16_t* coefficients, bool write) = 0;
    virtual void SetFsclHDecCoeff(const int16_t* coefficients) = 0;
    virtual void FsclDotDetectLUTAccess(uint16_t* entries, bool write) = 0;
    // The row length of 4 is part of the pointer's type, so an array with other rows is rejected
    // by the compiler. The number of rows is not, and has to match what the driver accesses.
    // FsclHFCoeffAccess does the same with rows of 3.
    virtual void FsclCSCoeffAccess(uint8_t (*coefficients)[4], bool write) = 0;
    virtual void SetFsclCCGray(uint16_t a, uint16_t b) = 0;
    virtual void FsclHFCoeffAccess(int8_t (*coefficients)[3], bool write) = 0;
    // Each call reaches one bank, so filling the whole table means a call per bank.
    // FsclOriMemAccess takes no bank.
    virtual void FsclTargetMixMemAccess(uint8_t* entries, uint16_t bank, bool write) = 0;
    virtual void FsclHFMemAccess(uint16_t* entries, uint16_t bank, bool write) = 0;
    virtual void FsclLumMemAccess(uint16_t* entries, uint16_t bank, bool write) = 0;
    virtual void FsclOriMemAccess(uint16_t* entries, bool write) = 0;
    // The input size is what reaches the scaler, after any crop. In the block test's second frame
    // DualRsclCropConfig cuts out 2000 x 1500 and the same size is given here with an output of
    // 1280 x 960, a ratio of 1.5625 both ways. Giving the uncropped 4032 x 3024 instead would
    // describe a picture the scaler does not receive.
    virtual void SetPictureSize(uint16_t startX, uint16_t startY, uint16_t inWidth,
                                uint16_t inHeight, uint16_t outWidth, uint16_t outHeight,
                                uint32_t unused, bool force) = 0;
    virtual void SrcFrameSizeSet(uint32_t width, uint32_t height, uint32_t outWidth,
                                 uint32_t outHeight, uint32_t scaler) = 0;
    virtual void FsclBlockInit() = 0;
    virtual void FsclProcess(uint32_t sensorId, uint32_t setting, uint16_t, uint16_t, uint32_t,
                             uint16_t index, uint32_t gain) = 0;
    virtual void FsclApply(bool useDefaults) = 0;
    virtual void RVFConfig(const sRVFConfig* config) = 0;
    // The first-pixel type is an argument here and also has its own setter, SetFirstPixel, so a
    // caller that changes the colour order has two places to keep in step.
    virtual void HRDConfig(const sHRDConfig* config, const sBCFPurpleFringeCoeff* fringe,
                           eFEFirstPixelType firstPixel, bool full, bool, bool) = 0;
    virtual void PDCSetFP(const PDAF::ISP::PDC& pdc) = 0;
    virtual void PDCSetConfigFP(const PDAF::ISP::PDC& pdc) = 0;
    virtual bool IsFPCEnabled(uint32_t scaler) = 0;
    virtual bool IsDPCEnabled() = 0;
    virtual void CSCCoefficientsSet(const int16_t* coefficients) = 0;
    virtual void RsmProcCSC2Get(int16_t*) {}
    virtual void HFFBypass(bool bypass) = 0;
    virtual void HFFConfig(uint32_t config) = 0;
    // Does nothing unless overridden, so the call alone does not prove that the stage is bypassed.
    // MBNRSetup is pure virtual and therefore present in every concrete driver.
    virtual void MBNRBypass(bool) {}
    virtual void MBNRSetup(uint16_t bands, bool, bool) = 0;
    virtual void MBNRConfig(sMetaData*, uint8_t, uint8_t, uint16_t*, int16_t*, float, float,
                            uint16_t, uint16_t, bool) {}
    virtual void UnusedMBNR() = 0;
    virtual void MBNRCSC1CoeffSet(const int16_t* coefficients) = 0;
    virtual void MBNRCSC2CoeffSet(const int16_t* coefficients) = 0;
    virtual void MBNRNFCoeffSet(const int8_t* coefficients, const int8_t* second) = 0;
    virtual void SBSBypass(bool bypass) = 0;
    virtual void SBSSetup(bool, bool, bool option) = 0;
    virtual void SBSConfig(sMetaData* meta) = 0;
    // These coefficients are signed, while those of LTMCompCoeffMaxYSet are unsigned; a negative
    // weight can be expressed only here.
    virtual void LTMCompCoeffAvgYSet(const int16_t* coefficients) = 0;
    virtual void LTMCompCoeffMaxYSet(const uint16_t* coefficients) = 0;
    virtual void PostLTMLutMemAccess(uint16_t* entries, bool write) = 0;
    virtual void LTMCompWMixLutMemAccess(uint16_t* entries, bool write) = 0;
    virtual void PostLTMCSC1CoefficientsSet(const int16_t* coefficients) = 0;
    virtual void PDPBypass(bool bypass, uint32_t scaler) = 0;
    virtual bool IsPDPBypass(uint32_t scaler) = 0;
    // Forwarded to raw scaler 0.
    virtual void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) = 0;
    // Has no scaler index, although PDPBypass has one. The phase-pixel settings of scaler 1 are
    // reached through RawScaleGet(1).
    virtual void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) = 0;
    virtual void PDPSetBlackLevel(int16_t level) = 0;
    virtual void CCFBypass(bool bypass) = 0;
    virtual void CCFBlockInit() = 0;
    virtual void CCFProcess(uint32_t sensorId, uint8_t strength) = 0;
    virtual void CCFCoeffGet(int16_t* coefficients) = 0;
    virtual void CCFInvStdMemAccess(uint32_t* entries, bool write) = 0;
    virtual void CCFOptCenterSet(uint16_t x, uint16_t y) = 0;
    virtual void CCFRadiusScaleSet(uint8_t scale) = 0;
    virtual void CCFRadialGainsSet(uint16_t* gains) = 0;
    virtual void CCFBinningModeSet(bool horizontal, bool vertical) = 0;
    virtual void FHSBypass(bool bypass, uint32_t scaler) = 0;
    virtual void FHSConfig(uint16_t a, uint16_t b, uint32_t scaler) = 0;
    // In the block test flags is 2 and the second rectangle is {16, 12, 2000, 1500} within a 4032
    // x 3024 source. The model then reads an enabled crop for scaler 1 with that start and size.
    // It ends at column 2016 and row 1512, inside the source.
    virtual void DualRsclCropConfig(uint32_t flags, const sDualRsclCropConfigInfo& info) = 0;
    virtual void DualRsclMergeConfig(bool enable, const sDualRsclMergeConfigInfo& info) = 0;
    virtual void RsmProcLPoutSelect(uint32_t) {}

protected:
    // The raw block's white-balance gain stage "WBG" and lens-shading stage "LSC".
    CISPGOCDrv* m_wbg = nullptr;
    // A plain pointer that this class neither creates nor deletes, so the derived class that
    // assigns it has to see to its lifetime. Callers of LSCGet must not use the result after the
    // driver is gone.
    CISPLSCDrv* m_lsc = nullptr;
};
