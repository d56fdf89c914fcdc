/*
 * Declares the driver that fills the raw block's part of a register image for each frame. Callers
 * use it through the base interface: the constructor leaves it reset, configuration calls then
 * change fields or tables, and Reset returns to the defaults. Some overrides have empty bodies, so
 * the common code can call them here without effect. Gains, thresholds and tables are also kept as
 * members, so that one call can build on what another left. The static functions hold pure
 * arithmetic and touch neither image nor members.
 */
#pragma once

// This generation's raw processing block: two raw scalers, the white-balance gain stage "WBG" and
// the lens-shading stage "LSC" as sub-drivers, and its own code for highlight recovery, HRD and
// RVF (CISPRawProcDrvFennelHR.cpp), the raw noise filter (...RNF.cpp), demosaic, colour
// conversion and the FSCL scaler (...Fscl.cpp), and MBNR and SBS (...Mbnr.cpp). It writes only
// the register image that it is given.

#include <cstdint>

#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

// A forward declaration is enough because this header handles the scalers only through pointers.
class CISPRawScaleDrvFennel;

// The object keeps a plain pointer to the image and hands that pointer, or addresses inside its
// words, to its sub-drivers. The image must therefore outlive it. The sub-drivers are created in
// the constructor and deleted in the destructor, in step with the object itself.
class CISPRawProcDrvFennel : public CISPRawProcDrv {
public:
    static constexpr uint32_t kRadialGains = 257;
    static constexpr uint32_t kNoiseLevelCount = 33;
    static constexpr uint32_t kDotEntries = 33;
    static constexpr uint32_t kChromaSuppression = 16;
    static constexpr uint32_t kHfEntries = 129;
    // A gain of 1.0. Reset fills the radial gains with it, so the filter starts without any
    // dependence on the distance from the centre.
    static constexpr uint16_t kUnitGain = 4096;

    // The image must not be null: the constructor asks it for a section and for its words at once.
    CISPRawProcDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image);
    ~CISPRawProcDrvFennel() override;

    int Reset() override;
    CISPGOCDrv* BLCGet(uint32_t scaler) const override;
    CISPRawScaleDrv* RawScaleGet(uint32_t scaler) const override;
    void BlockInit() override;
    // Accepts the request and reports 0 without changing any register.
    int Standby(bool) override { return 0; }
    void SetFirstPixel(eFEFirstPixelType type) override;
    void IOConfig(const sRawProcIOConfig& in, const sRawProcIOConfig& out) override;
    // Where a call has a scaler argument, 0 means the first raw scaler and any other value the
    // second. The value is not checked further.
    void PDCBypass(bool bypass, uint32_t scaler) override;
    bool IsPDCBypass() override;
    void DPCDisable() override;
    void DPCRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    // The rectangle is left as the caller passed it, so it has to be initialised before the call
    // if it is read afterwards.
    void DPCRegionGet(sBTRect*) override {}
    void DPCInputStaticTableConfig(uint32_t address) override;
    void DPCOutputConfig(uint32_t address) override;
    void DynamicDPCOutputConfig(bool enable, uint32_t address) override;
    void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) override;
    // Raw scaler 0's defect count in the image of a request the engine ran.
    uint32_t DPCDefectivePixelCountRead(CIspHWRegConfig& image) const;
    void DPCConfigSettings(const sRawProcDPCGen8Settings* settings) override;
    void DPCConfig(const sRawProcDPCGen8Config* config) override;

    // Highlight recovery, HRD and RVF.
    void HRBypass(bool bypass) override;
    bool IsHRBypass() override;
    // Does nothing; the highlight tables have their own setters near the end of the class.
    void HRLutAccess() override {}
    void HRConfigSet(const sHRMetaData* hr) override;

    void SLINBypass(bool bypass) override;
    void FPNRBypass(bool bypass) override;
    // Takes another route than SLINBypass: this call is passed on to raw scaler 0, while the
    // bypass is a field that this driver writes itself.
    void SlinEnable(bool enable) override;
    void SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t n, uint32_t count,
                       bool write) override;
    void SLinOffsetInSet(eColorChannel channel, int32_t offset) override;
    void ZeroBiasSet(uint16_t bias) override;
    void CheckProcessingStart() override {}

    // Raw noise filter.
    void RNFBypass(bool bypass) override;
    bool IsRNFBypass() override;
    void RNFConfig(bool a, bool b, bool c, bool d) override;
    // BlockInit sets all four thresholds to 0xFFFF, so values set here last only until the next
    // Reset.
    void RNFBypassThresholdSet(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3) override;
    void RNFBinningModeSet(bool horizontal, bool vertical) override;
    void MBNRBinningModeSet(bool horizontal, bool vertical) override;
    void RNFRegionSet(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    // Like DPCRegionGet, this leaves the caller's rectangle untouched.
    void RNFRegionGet(sBTRect*) override {}
    void RNFOptCenterSet(uint16_t x, uint16_t y) override;
    void MBNROptCenterSet(uint16_t x, uint16_t y) override;
    void RNFRadiusScaleSet(uint8_t scale) override;
    void RNFRadialGainsSet(uint16_t* gains) override;
    void RNFRadialGainsInit(const uint16_t* gains) override;
    void RNFRadialGainsGet(uint16_t* gains) override;
    // Neither stores nor returns anything: after the getter the caller's array still holds what it
    // held before, and the setter drops its input.
    void RNFCoefficientsGet(uint32_t*) override {}
    void RNFCoefficientsSet(const uint32_t*) override {}
    void UnusedRNF0() override {}
    void UnusedRNF1() override {}
    void RNFProcess(uint32_t sensorId, bool noiseFlag, uint8_t strength, uint16_t, uint16_t gain1,
                    uint16_t gain2, uint32_t gain3, uint16_t level, uint32_t, uint16_t* wbGains,
                    uint32_t, uint32_t levelB, bool flagB, bool flagA, uint16_t param, bool, bool,
                    uint32_t, bool, bool fixedScale) override;
    void RNFApply(bool boost, uint8_t strength) override;
    void GetSTSParam(sRNFSTSParam* out) override;

    void RVFBypass(bool bypass) override;
    void HRDBypass(bool bypass) override;
    void HRDProcess(sMetaData* meta, uint8_t strength) override;

    // Demosaic.
    void DemosaicBypass(bool bypass) override;
    // The input selection is ignored, so a caller cannot switch the demosaic source through this
    // call.
    void DemosaicSetInputSel(uint32_t) override {}
    void DemosaicGNUMode2Config(const sRGBProcGNUMode2Settings* settings) override;
    void DemosaicGetSettings(sRGBProcDemosaicRegSettings* settings) override;
    void DemosaicInit() override;
    void DemosaicRadialGainsSet(uint16_t* gains) override;
    void DemosaicOptCenterSet(uint16_t x, uint16_t y) override;
    void DemosaicRadiusScaleSet(uint8_t scale) override;
    // This block's demosaic is not gain-adaptive: every frame gets the default curve.
    void DemosaicGainAdaptiveSet(uint32_t, bool, uint32_t, uint16_t, uint16_t, uint16_t, uint32_t,
                                 uint32_t, uint16_t, bool, bool, bool, uint16_t,
                                 const sBTRGGB16*) override;
    void DemosaicNoiseStdGet(uint32_t* std, uint16_t* value, uint8_t* shift) override;

    // Colour conversion and the FSCL scaler.
    void CSCBypass(bool bypass) override;
    void GammaBypass(bool bypass) override;
    void CSC2Bypass(bool bypass) override;
    void FSCLBypass(bool bypass) override;
    void FSCLModeSet(eFSCLMode mode) override;
    void FSCLDotFixEnable(bool enable) override;
    void FSCLChromaSuppressEnable(bool enable) override;
    // In the access calls from here on, the same array serves both directions and write tells
    // which one is meant. That is why the pointers are not const.
    void ScalerCoeffYHorzAccess(int16_t* coefficients, bool write) override;
    void ScalerCoeffCHHorzAccess(int16_t* coefficients, bool write) override;
    void ScalerCoeffYVertAccess(int16_t* coefficients, bool write) override;
    void ScalerCoeffCHVertAccess(int16_t* coefficients, bool write) override;
    void SetFsclHDecCoeff(const int16_t* coefficients) override;
    void FsclDotDetectLUTAccess(uint16_t* entries, bool write) override;
    void FsclCSCoeffAccess(uint8_t (*coefficients)[4], bool write) override;
    void SetFsclCCGray(uint16_t a, uint16_t b) override;
    void FsclHFCoeffAccess(int8_t (*coefficients)[3], bool write) override;
    void FsclTargetMixMemAccess(uint8_t* entries, uint16_t bank, bool write) override;
    void FsclHFMemAccess(uint16_t* entries, uint16_t bank, bool write) override;
    void FsclLumMemAccess(uint16_t* entries, uint16_t bank, bool write) override;
    void FsclOriMemAccess(uint16_t* entries, bool write) override;
    void SetPictureSize(uint16_t startX, uint16_t startY, uint16_t inWidth, uint16_t inHeight,
                        uint16_t outWidth, uint16_t outHeight, uint32_t, bool force) override;
    void SrcFrameSizeSet(uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight,
                         uint32_t scaler) override;
    // BlockInit calls this, so it runs on each Reset and already once during construction, after
    // the scalers have been built.
    void FsclBlockInit() override;
    void FsclProcess(uint32_t sensorId, uint32_t setting, uint16_t, uint16_t, uint32_t,
                     uint16_t index, uint32_t gain) override;
    void FsclApply(bool useDefaults) override;

    void RVFConfig(const sRVFConfig* config) override;
    void HRDConfig(const sHRDConfig* config, const sBCFPurpleFringeCoeff* fringe,
                   eFEFirstPixelType firstPixel, bool full, bool, bool) override;
    void PDCSetFP(const PDAF::ISP::PDC& pdc) override;
    void PDCSetConfigFP(const PDAF::ISP::PDC& pdc) override;
    bool IsFPCEnabled(uint32_t scaler) override;
    bool IsDPCEnabled() override;
    void CSCCoefficientsSet(const int16_t* coefficients) override;
    void RsmProcCSC2Get(int16_t* coefficients) override;
    // Both HFF calls are empty, so neither the bypass nor the configuration has an effect on this
    // block.
    void HFFBypass(bool) override {}
    void HFFConfig(uint32_t) override {}

    // Multi-band noise reduction and SBS.
    void MBNRBypass(bool bypass) override;
    void MBNRSetup(uint16_t bands, bool, bool) override;
    void MBNRConfig(sMetaData* meta, uint8_t select, uint8_t keepMode, uint16_t* a, int16_t* b,
                    float scale, float divisor, uint16_t w, uint16_t h, bool bandFlag) override;
    void UnusedMBNR() override {}
    // The coefficients for both conversions are discarded, so a caller sees no change in the image
    // from these two calls.
    void MBNRCSC1CoeffSet(const int16_t*) override {}
    void MBNRCSC2CoeffSet(const int16_t*) override {}
    void MBNRNFCoeffSet(const int8_t* coefficients, const int8_t*) override;
    void SBSBypass(bool bypass) override;
    void SBSSetup(bool, bool, bool option) override;
    // The metadata is not looked at; SBS is controlled through SBSBypass and SBSSetup instead.
    void SBSConfig(sMetaData*) override {}

    // The tone-mapping compensation calls are accepted and ignored. For the two table accesses
    // this also holds for a read: the array passed in is not filled.
    void LTMCompCoeffAvgYSet(const int16_t*) override {}
    void LTMCompCoeffMaxYSet(const uint16_t*) override {}
    void PostLTMLutMemAccess(uint16_t*, bool) override {}
    void LTMCompWMixLutMemAccess(uint16_t*, bool) override {}
    void PostLTMCSC1CoefficientsSet(const int16_t*) override {}
    void PDPBypass(bool bypass, uint32_t scaler) override;
    bool IsPDPBypass(uint32_t scaler) override;
    void PDPSetParams(const PDAF::ISP::PDP& pdp, int xOffset, int yOffset) override;
    void PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) override;
    void PDPSetBlackLevel(int16_t level) override;
    // The whole CCF group is empty here. BlockInit still calls CCFBlockInit, so a derived class
    // that overrides it gets called on a later Reset. CCFCoeffGet and a read through
    // CCFInvStdMemAccess leave the caller's arrays unchanged.
    void CCFBypass(bool) override {}
    void CCFBlockInit() override {}
    void CCFProcess(uint32_t, uint8_t) override {}
    void CCFCoeffGet(int16_t*) override {}
    void CCFInvStdMemAccess(uint32_t*, bool) override {}
    void CCFOptCenterSet(uint16_t, uint16_t) override {}
    void CCFRadiusScaleSet(uint8_t) override {}
    void CCFRadialGainsSet(uint16_t*) override {}
    void CCFBinningModeSet(bool, bool) override {}
    void FHSBypass(bool bypass, uint32_t scaler) override;
    void FHSConfig(uint16_t a, uint16_t b, uint32_t scaler) override;
    void DualRsclCropConfig(uint32_t flags, const sDualRsclCropConfigInfo& info) override;
    void DualRsclMergeConfig(bool enable, const sDualRsclMergeConfigInfo& info) override;
    void RsmProcLPoutSelect(uint32_t select) override;

    // Highlight recovery, this generation only.
    virtual void HRParamSet(sHRout* out, float a, float* gains, float b, uint16_t c, float d,
                            uint32_t e, uint32_t f);
    virtual void HRrcvLUTSet(uint16_t* gains);
    virtual void HRInBlendLUTSet(uint16_t* gains);
    virtual void HRSoftClipLUTSet(uint16_t* gains);
    virtual void HRBlockInit();

    // The section of the image that holds offset 0x4000, looked up once in the constructor. Both
    // raw scalers are created with the same value.
    uint32_t Section() const { return m_section; }

    // Arithmetic of the per-frame computations, free of the image so that it can be tested
    // alone.
    // The RNF gain scale: 81920 x y(L / 256) over the strength curve (1, 1) (8, 0.75) (64, 0.5)
    // (512, 0.25) (4096, 0.25).
    static uint32_t RnfGainScale(uint32_t totalGain);
    // V0 of the RNF record for a total gain, 256 at 1.0 down to 179.
    static uint16_t RnfV0(uint32_t totalGain);
    // A radial gain h moved towards 1.0 by a strength: 4096 -/+ (|h - 4096| x k x 512) >> 16.
    static uint16_t RnfScaledRadialGain(uint16_t h, uint8_t strength);
    // The FSCL ratio word of an input and an output length: in / out in 16.16, made even, halved
    // into ratio (limited to 0x40000) and kept whole in `doubled`.
    static uint32_t FsclRatio(uint32_t in, uint32_t out, uint32_t& doubled);

private:
    // The single place that maps a scaler number to an object. Any non-zero number gives the
    // second scaler, so an out-of-range value cannot index past the array.
    CISPRawScaleDrvFennel* Chosen(uint32_t scaler) const {
        return scaler != 0 ? m_scaler[1] : m_scaler[0];
    }
    void WriteKernelSet(uint32_t set, const uint8_t* kernel, const int8_t* fringe);

    // Not owned: the destructor leaves it alone.
    CIspHWRegConfigFennel* m_image;
    uint32_t m_section;
    // Created with base 0, so its offsets are absolute and can reach groups outside the section
    // above.
    IspRegisterWriter m_regs;  // the whole register space
    uint64_t m_cleared = 0;
    // RNF working data.
    uint32_t m_kernel[4][9] = {};
    uint32_t m_threshold[4][kNoiseLevelCount] = {};
    // The zeros last only until the constructor calls Reset, which replaces them with 1.0. A gain
    // of 0 is therefore not the resting state.
    uint16_t m_radialGain[kRadialGains] = {};
    // FSCL working data.
    uint16_t m_dotDetect[kDotEntries] = {};
    uint8_t m_chromaSuppression[kChromaSuppression] = {};
    uint16_t m_hf[kHfEntries] = {};
    sRNFSTSParam m_sts = {};
    // Owned, and null until the constructor body fills both entries; from then on Chosen and the
    // forwarding calls use them without a null check. The white-balance and lens-shading drivers
    // are freed together with them but are held in members of the base class.
    CISPRawScaleDrvFennel* m_scaler[2] = {};
};
