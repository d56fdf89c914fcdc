/*
 * Gives callers the CISPCLRProcDrv interface for colour processing and keeps the settings in the
 * register image passed at construction. The sub-drivers are built on words of that same image, so
 * a setting made through them and one made through the block share one state. Construction ends in
 * Reset(), so the defaults are in place before a caller's first setting, and a later Reset()
 * writes them again over whatever the default list covers. The block operations are marked
 * override, so a signature changed here must change in the base class too or the build fails.
 */
#pragma once

// This generation's colour processing block on a register image, with its two gain/offset/clip
// stages "GOC1" and "GOC2" as sub-drivers. The matrix stages and the gain/offset/clip operations
// are in CISPCLRProcDrvFennelStages.cpp, the tone-mapping, statistics and table operations in
// ...LTM.cpp, and the per-frame computations of the back-end group in ...BackEnd.cpp.

#include <cstdint>

#include "camera/IspDrivers/CISPCLRProcDrv.h"
#include "camera/IspDrivers/IspRegisterWriter.h"

class CISPGOCDrvFennel;

// Owns the two sub-drivers but only borrows the image, which the destructor does not delete. The
// image must stay alive for as long as the driver is used, because Reset() loads into it and the
// sub-drivers were given pointers to its words.
class CISPCLRProcDrvFennel : public CISPCLRProcDrv {
public:
    static constexpr uint32_t kBlendWeights = 129;

    // The image must not be null: the constructor looks up a section in it, takes the sub-drivers'
    // words from it and loads the defaults into it. Creating a driver therefore changes the image
    // at once.
    CISPCLRProcDrvFennel(const char* name, CObject* owner, CIspHWRegConfigFennel* image);
    ~CISPCLRProcDrvFennel() override;

    // Loads the default list first and then applies the exceptions to it: four tone-mapping
    // control bits off, the YSH setup, SBM and HPP bypassed, and HistConfig(1, 1). Returns 0 in
    // every case, so callers learn nothing from the result.
    int Reset() override;
    // The definition ignores the flag and returns 0, so a standby request changes nothing in the
    // image.
    int Standby(bool standby) override;
    Self* SBMwMixCSCOffsetSet(const int32_t*, const int32_t*) override;
    Self* SBMwMixCSCCoefficientsSet(const int16_t*) override;
    int SBMWMixMemAccess(uint16_t*, uint16_t, uint16_t, bool) override;
    Self* IOConfigSBM(uint16_t w0, uint16_t h0, uint16_t w1, uint16_t h1) override;
    Self* BEConfig(bool, bool) override;
    Self* BEHDRConfig(uint32_t, bool) override;
    Self* LTCEnable(bool enable) override;
    Self* LTMGTCEnable(bool enable) override;
    Self* LTMGlobalCCMEnable(bool) override;
    Self* LTMCCMEnable(bool enable) override;
    Self* LTMCCMMidLuminance(uint16_t) override;
    Self* LTMHorzFiltEnable(bool) override;
    Self* LTMLinFiltCoeffSet(const int16_t*) override;
    Self* LTMBypass(bool bypass) override;
    bool IsLTMBypass() override;
    bool IsLTCEnable() override;
    Self* GOC1Bypass(bool bypass) override;
    // Gains go in as 32-bit values but come back as 16-bit ones, so an array filled by
    // GOC1GainsGet() cannot be handed straight back to this call. GOC2 has the same pair of types.
    Self* GOC1GainsSet(const uint32_t* gains) override;
    void GOC1GainsGet(uint16_t* gains) override;
    Self* GOC1OffsetSet(const int32_t* a, const int32_t* b) override;
    void GOC1OffsetGet(int32_t* a, int32_t* b) override;
    // The lower limits are signed and the upper ones unsigned, here as in the CCM, CSC and GOC2
    // stages; keep the two apart when passing limits from one stage to another.
    Self* GOC1ClipSet(const int32_t* min, const uint32_t* max) override;
    void GOC1ClipGet(int32_t* min, uint32_t* max) override;
    void GOC1ClipCountGet(uint32_t* low, uint32_t* high) override;
    Self* CCMBypass(bool bypass) override;
    Self* CCMCoefficientsSet(const int16_t* c) override;
    void CCMCoefficientsGet(int16_t* c) override;
    Self* CCMOffsetSet(const int32_t* a, const int32_t* b) override;
    void CCMOffsetGet(int32_t* a, int32_t* b) override;
    Self* CCMClipSet(const int32_t* min, const uint32_t* max) override;
    void CCMClipGet(int32_t* min, uint32_t* max) override;
    void CCMClipCountGet(uint32_t* low, uint32_t* high) override;
    Self* CSCBypass(bool bypass) override;
    Self* CSCCoefficientsSet(const int16_t* c) override;
    void CSCCoefficientsGet(int16_t* c) override;
    Self* CSCOffsetSet(const int32_t* a, const int32_t* b) override;
    void CSCOffsetGet(int32_t* a, int32_t* b) override;
    Self* CSCClipSet(const int32_t* min, const uint32_t* max) override;
    void CSCClipGet(int32_t* min, uint32_t* max) override;
    void CSCClipCountGet(uint32_t* low, uint32_t* high) override;
    Self* GammaBypass(bool bypass) override;
    bool IsGammaBypass() override;
    int GammaMemAccess(uint16_t* data, uint16_t start, uint16_t copy, uint16_t count,
                       bool write) override;
    Self* GOC2Bypass(bool bypass) override;
    Self* GOC2GainsSet(const uint32_t* gains) override;
    void GOC2GainsGet(uint16_t* gains) override;
    Self* GOC2OffsetSet(const int32_t* a, const int32_t* b) override;
    void GOC2OffsetGet(int32_t* a, int32_t* b) override;
    Self* GOC2ClipSet(const int32_t* min, const uint32_t* max) override;
    void GOC2ClipGet(int32_t* min, uint32_t* max) override;
    void GOC2ClipCountGet(uint32_t* low, uint32_t* high) override;
    Self* CLUTBypass(bool bypass) override;
    bool IsCLUTBypass() override;
    Self* HistBypass(bool bypass) override;
    bool IsHistBypass() override;
    Self* HistConfig(uint32_t, uint32_t) override;
    Self* HistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void HistRegionGet(sBTRect* region) override;
    Self* HistScaleOffsetSet(const uint32_t* scale, const int32_t* offset) override;
    void HistScaleOffsetGet(uint32_t* scale, int32_t* offset) override;
    // Has no direction flag, unlike the gamma and colour table accesses, and works on 32-bit
    // entries where those use 16-bit ones.
    int HistMemAccess(uint32_t* data, uint16_t start, uint16_t count) override;
    Self* LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void LTMRegionGet(sBTRect* region) override;
    Self* LTMGridConfig(int32_t a, int32_t b, uint16_t c, uint16_t d) override;
    Self* LTMGridSizeSet(uint16_t, uint16_t) override;
    Self* LTMBorderReplicationEnable(bool) override;
    Self* LTMCompGainConfig(uint16_t a, uint16_t b) override;
    Self* LTMCoeffAvgYSet(const int16_t* c) override;
    void LTMCoeffAvgYGet(int16_t* c) override;
    Self* LTMCoeffMaxYSet(const uint16_t* c) override;
    void LTMCoeffMaxYGet(uint16_t* c) override;
    Self* LTMPinWhiteEnable(bool enable) override;
    Self* LTMwMixLUTEnable(bool enable) override;
    Self* LTMSelMixSet(eCLRProcLTMConfigSelMix select) override;
    Self* LTMLumaShiftSet(uint8_t shift) override;
    Self* BlendWeightWhiteLUTSet() override;
    int CompGainMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool write) override;
    int WMixMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool write) override;
    // Differs from CLUTBypass() only in letter case. Both override separate functions of the base
    // class, so mixing them up compiles without a warning.
    Self* CLutBypass(bool bypass) override;
    Self* CLutConfig(bool a, bool b) override;
    Self* CLutOffsetSet(const int32_t* a, const int32_t* b) override;
    int CLutMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                      eClrProcCLUT_CLUTMemConfig_Component component, bool write) override;
    int CLutPreGammaAccess(uint16_t* data, uint16_t start, uint16_t count,
                           eClrProcCLUT_PreGammaMemConfig_Component component, bool write) override;
    Self* YSHBypass(bool bypass) override;
    Self* YSHProcess(sMetaData* meta, uint8_t k, uint32_t g, uint32_t, uint16_t, uint32_t, uint32_t,
                     bool, bool, uint16_t s, bool, float d, float, bool noiseBase, bool,
                     bool curveA) override;
    Self* LCEProcess(uint8_t k, uint16_t a, uint16_t b, uint16_t c, float, float, bool, bool wide,
                     bool fixedGain) override;
    Self* CPPBypass(bool bypass) override;
    Self* BHistBypass(bool bypass) override;
    Self* HDECBypass(bool bypass) override;
    Self* HPPBypass(bool) override;
    Self* HPPConfig(uint8_t, uint8_t, sBTRegion*, bool) override;
    // Reset() calls this with true, so the stage has to be taken out of bypass again after each
    // reset.
    Self* SBMBypass(bool bypass) override;
    Self* SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool) override;
    Self* LocalHistogramEnable(bool enable) override;
    Self* GlobalHistogramEnable(bool enable) override;
    Self* GlobalHistogramOffsetScaleSet(const uint16_t* offset, const uint16_t* scale) override;
    Self* BHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void BHistRegionGet(sBTRect* region) override;
    int BHistMemAccess(uint32_t* data, uint16_t start, uint16_t count) override;
    Self* ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void ThumbnailRegionGet(sBTRect* region) override;
    Self* LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void LocalHistRegionGet(sBTRect* region) override;
    Self* GlobalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
    void GlobalHistRegionGet(sBTRect* region) override;
    Self* ThumbnailEnable(uint16_t index, bool enable) override;
    Self* ThumbnailConfig(uint16_t index, eCLRProcHITHThumbnailGenSel gen,
                          eCLRProcHITHThumbnailInputSel input) override;
    Self* ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) override;
    Self* LocalHistogramConfig(eCLRProcHITHLocalHistInputSel select) override;
    // Both overloads are declared here on purpose of name lookup: with only one of them, the other
    // would be hidden from calls made through this class.
    Self* LocalHistogramBlockSizeSet(uint16_t w, uint16_t h) override;
    Self* LocalHistogramBlockSizeSet(uint16_t w0, uint16_t h0, uint16_t w1, uint16_t h1) override;
    Self* LocalHistogramOffsetScaleSet(uint16_t, uint16_t) override;
    void LocalHistogramOffsetScaleGet(uint16_t*, uint16_t*) override;
    Self* LocalHistogramShiftSet(uint8_t) override;
    Self* CPPHueSatLutEnable(bool enable) override;
    Self* TileBypass(bool bypass) override;
    Self* TileConfig(uint32_t a, bool b) override;
    Self* LCEBypass(bool) override;
    Self* BECSC1Bypass(bool) override;

    // The sub-driver stays owned by this object, so the pointer must not be deleted and ends with
    // the driver. It is not const, so even a const driver lets its stage be changed.
    CISPGOCDrvFennel* GOC1() const { return m_goc[0]; }
    CISPGOCDrvFennel* GOC2() const { return m_goc[1]; }
    // Points at the member array of kBlendWeights entries, which starts as zeros; the pointer is
    // valid only while the driver exists.
    const int32_t* BlendWeights() const { return m_blendWeight; }
    uint32_t Section() const { return m_section; }

    // Arithmetic of the per-frame computations, free of the image.
    // A strength curve at v: linear between its points, extended beyond its ends.
    struct sCurvePoint {
        float x;
        float y;
    };
    // Between two points the value follows the straight line through them: with points (0, 1) and
    // (4, 3), v = 1 gives 1 + 1/4 x 2 = 1.5. The curve carries no end mark, so points must match
    // its real length.
    static float CurveAt(const sCurvePoint* curve, uint32_t points, float v);
    // The YSH threshold for a noise base flag, d and s (8.8).
    static uint32_t YshThreshold(bool noiseBase, float d, uint16_t s);
    // The YSH kernel's distinct weights w1, w2, w4, w5, w8 for s (8.8).
    static void YshKernel(uint16_t s, uint32_t weights[5]);

private:
    // Reset() calls this after the default list is loaded, so that the list cannot overwrite what
    // it sets.
    void YSHInit();

    CIspHWRegConfigFennel* m_image;
    // Looked up in the constructor from a fixed register offset. That lookup uses the
    // constructor's parameter and not m_image, so it does not depend on the order of these
    // members.
    uint32_t m_section;
    IspRegisterWriter m_regs;  // the whole register space
    // Null until the constructor's body creates them. The destructor's body deletes them, while
    // the members of this object, which they were given as owner, still exist.
    CISPGOCDrvFennel* m_goc[2] = {};
    int32_t m_blendWeight[kBlendWeights] = {};
};
