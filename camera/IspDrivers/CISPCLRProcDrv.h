/*
 * Defines an abstract driver that callers program by chaining setters, each handing back the
 * driver for the next call. Controls with a pure declaration must be supplied by a derived class;
 * those with a body are optional and quietly do nothing until overridden. Table and histogram
 * memory goes through separate MemAccess or Access calls that return an int, which ends a chain.
 * Values come back through getters that fill arrays or rectangles owned by the caller. The class
 * holds no fields of its own, so any state belongs to the derived driver.
 */
#pragma once

// The colour processing block's interface: two gain/offset/clip stages, the colour-correction
// matrix, the colour look-up table, gamma, histograms, local tone mapping, colour-space
// conversion, local contrast enhancement and the back-end group (luma sharpening, high-pass
// processing, the sub-band mixer, the colour post-processor, statistics and thumbnails, tiles).
// Setters return the driver; getters read the register image.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"

// Forward declarations are enough here because both records are used only through pointers.
struct sMetaData;
struct sCIspMetaDataShared;

enum class eCLRProcLTMConfigSelMix : uint32_t { First = 0, Second = 1 };
// This and the two selectors after it have no enumerators, so callers convert a number explicitly;
// being distinct types, they cannot be exchanged by mistake.
enum class eCLRProcHITHThumbnailGenSel : uint32_t {};
enum class eCLRProcHITHThumbnailInputSel : uint32_t {};
enum class eCLRProcHITHLocalHistInputSel : uint32_t {};
// All takes zero, so a zero-based component index has to be raised by one: component 0 is C0 with
// value 1, and passing 0 unchanged would address All.
enum class eClrProcCLUT_CLUTMemConfig_Component : uint32_t { All = 0, C0 = 1, C1 = 2, C2 = 3 };
// Has the same values as the selector above but is a separate type, so a selector for one memory
// does not compile for the other.
enum class eClrProcCLUT_PreGammaMemConfig_Component : uint32_t { All = 0, C0 = 1, C1 = 2, C2 = 3 };

// Reset is still pure from CISPDriver, so a derived class has to define it along with the pure
// operations below.
class CISPCLRProcDrv : public CISPDriver {
public:
    using CISPDriver::CISPDriver;
    using Self = CISPCLRProcDrv;

    virtual void DMAInfo() const {}
    virtual void HostMetaDataDMAConfigInfoSet(unsigned long, sCIspMetaDataShared*) {}
    virtual int Standby(bool standby) = 0;
    virtual void Unused0() {}
    // Returning this from an empty body keeps a chain going on a driver without the feature. The
    // caller cannot tell from the result that nothing was programmed.
    virtual Self* SBMwMixCSCOffsetSet(const int32_t*, const int32_t*) { return this; }
    virtual Self* SBMwMixCSCCoefficientsSet(const int16_t*) { return this; }
    // The default returns 0 without touching the buffer, so 0 from a driver that does not override
    // it does not mean that data was transferred.
    virtual int SBMWMixMemAccess(uint16_t*, uint16_t, uint16_t, bool) { return 0; }
    virtual Self* IOConfigSBM(uint16_t w0, uint16_t h0, uint16_t w1, uint16_t h1) = 0;
    virtual Self* BEConfig(bool, bool) { return this; }
    virtual Self* BEHDRConfig(uint32_t, bool) { return this; }
    virtual Self* LTCEnable(bool enable) = 0;
    virtual Self* LTMGTCEnable(bool enable) = 0;
    virtual Self* LTMGlobalCCMEnable(bool) { return this; }
    virtual Self* LTMCCMEnable(bool enable) = 0;
    virtual Self* LTMCCMMidLuminance(uint16_t) { return this; }
    virtual Self* LTMHorzFiltEnable(bool) { return this; }
    virtual Self* LTMLinFiltCoeffSet(const int16_t*) { return this; }
    virtual Self* LTMBypass(bool bypass) = 0;
    virtual bool IsLTMBypass() = 0;
    virtual bool IsLTCEnable() = 0;
    virtual Self* GOC1Bypass(bool bypass) = 0;
    // Gains go in as 32-bit values but GOC1GainsGet returns 16-bit ones, so the two calls need
    // different arrays and a gain above 65535 cannot be read back whole.
    virtual Self* GOC1GainsSet(const uint32_t* gains) = 0;
    virtual void GOC1GainsGet(uint16_t* gains) = 0;
    virtual Self* GOC1OffsetSet(const int32_t* a, const int32_t* b) = 0;
    virtual void GOC1OffsetGet(int32_t* a, int32_t* b) = 0;
    // The lower limits are signed and the upper ones unsigned, so the range can start below zero,
    // for example at -16, but its upper end cannot be negative.
    virtual Self* GOC1ClipSet(const int32_t* min, const uint32_t* max) = 0;
    virtual void GOC1ClipGet(int32_t* min, uint32_t* max) = 0;
    virtual void GOC1ClipCountGet(uint32_t* low, uint32_t* high) = 0;
    virtual Self* CCMBypass(bool bypass) = 0;
    virtual Self* CCMCoefficientsSet(const int16_t* c) = 0;
    virtual void CCMCoefficientsGet(int16_t* c) = 0;
    virtual Self* CCMOffsetSet(const int32_t* a, const int32_t* b) = 0;
    virtual void CCMOffsetGet(int32_t* a, int32_t* b) = 0;
    virtual Self* CCMClipSet(const int32_t* min, const uint32_t* max) = 0;
    virtual void CCMClipGet(int32_t* min, uint32_t* max) = 0;
    virtual void CCMClipCountGet(uint32_t* low, uint32_t* high) = 0;
    virtual Self* CSCBypass(bool bypass) = 0;
    virtual Self* CSCCoefficientsSet(const int16_t* c) = 0;
    virtual void CSCCoefficientsGet(int16_t* c) = 0;
    virtual Self* CSCOffsetSet(const int32_t* a, const int32_t* b) = 0;
    virtual void CSCOffsetGet(int32_t* a, int32_t* b) = 0;
    virtual Self* CSCClipSet(const int32_t* min, const uint32_t* max) = 0;
    virtual void CSCClipGet(int32_t* min, uint32_t* max) = 0;
    virtual void CSCClipCountGet(uint32_t* low, uint32_t* high) = 0;
    virtual Self* GammaBypass(bool bypass) = 0;
    virtual bool IsGammaBypass() = 0;
    // Three uint16_t arguments stand in a row, with copy between start and count, so a swapped
    // pair still compiles. The other table calls have no copy argument.
    virtual int GammaMemAccess(uint16_t* data, uint16_t start, uint16_t copy, uint16_t count,
                               bool write) = 0;
    // The second stage repeats the signatures of the first, including the 32-bit gains in and
    // 16-bit gains out, so the same arrays fit both.
    virtual Self* GOC2Bypass(bool bypass) = 0;
    virtual Self* GOC2GainsSet(const uint32_t* gains) = 0;
    virtual void GOC2GainsGet(uint16_t* gains) = 0;
    virtual Self* GOC2OffsetSet(const int32_t* a, const int32_t* b) = 0;
    virtual void GOC2OffsetGet(int32_t* a, int32_t* b) = 0;
    virtual Self* GOC2ClipSet(const int32_t* min, const uint32_t* max) = 0;
    virtual void GOC2ClipGet(int32_t* min, uint32_t* max) = 0;
    virtual void GOC2ClipCountGet(uint32_t* low, uint32_t* high) = 0;
    // Names are case-sensitive, so this and CLutBypass further down are two separate virtual
    // functions, and overriding one leaves the other pure.
    virtual Self* CLUTBypass(bool bypass) = 0;
    virtual bool IsCLUTBypass() = 0;
    virtual Self* HistBypass(bool bypass) = 0;
    virtual bool IsHistBypass() = 0;
    virtual void Unused1() {}
    virtual Self* HistConfig(uint32_t, uint32_t) { return this; }
    // Corners are passed as four numbers with x before y in each pair, while HistRegionGet returns
    // them in one rectangle.
    virtual Self* HistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void HistRegionGet(sBTRect* region) = 0;
    virtual Self* HistScaleOffsetSet(const uint32_t* scale, const int32_t* offset) = 0;
    virtual void HistScaleOffsetGet(uint32_t* scale, int32_t* offset) = 0;
    // Has no write flag, unlike GammaMemAccess, and its elements are 32 bits wide rather than 16.
    virtual int HistMemAccess(uint32_t* data, uint16_t start, uint16_t count) = 0;
    virtual Self* LTMRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void LTMRegionGet(sBTRect* region) = 0;
    virtual Self* LTMGridConfig(int32_t a, int32_t b, uint16_t c, uint16_t d) = 0;
    virtual Self* LTMGridSizeSet(uint16_t, uint16_t) { return this; }
    virtual Self* LTMBorderReplicationEnable(bool) { return this; }
    virtual Self* LTMCompGainConfig(uint16_t a, uint16_t b) = 0;
    // These coefficients are signed, while those of LTMCoeffMaxYSet are unsigned, so a negative
    // weight can be given only here.
    virtual Self* LTMCoeffAvgYSet(const int16_t* c) = 0;
    virtual void LTMCoeffAvgYGet(int16_t* c) = 0;
    virtual Self* LTMCoeffMaxYSet(const uint16_t* c) = 0;
    virtual void LTMCoeffMaxYGet(uint16_t* c) = 0;
    virtual Self* LTMPinWhiteEnable(bool enable) = 0;
    virtual Self* LTMwMixLUTEnable(bool enable) = 0;
    virtual Self* LTMSelMixSet(eCLRProcLTMConfigSelMix select) = 0;
    virtual Self* LTMLumaShiftSet(uint8_t shift) = 0;
    virtual Self* BlendWeightWhiteLUTSet() = 0;
    virtual int CompGainMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool write) = 0;
    virtual int WMixMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool write) = 0;
    virtual Self* CLutBypass(bool bypass) = 0;
    virtual Self* CLutConfig(bool a, bool b) = 0;
    virtual Self* CLutOffsetSet(const int32_t* a, const int32_t* b) = 0;
    // One call addresses one component or, with All, the whole set; data is not const because the
    // same call serves both directions, chosen by write.
    virtual int CLutMemAccess(uint16_t* data, uint16_t start, uint16_t count,
                              eClrProcCLUT_CLUTMemConfig_Component component, bool write) = 0;
    virtual int CLutPreGammaAccess(uint16_t* data, uint16_t start, uint16_t count,
                                   eClrProcCLUT_PreGammaMemConfig_Component component,
                                   bool write) = 0;
    virtual Self* YSHBypass(bool bypass) = 0;
    // The default ignores all sixteen arguments, the metadata pointer included. In a call, bools,
    // integers and floats convert to one another silently, so a shifted argument may still
    // compile.
    virtual Self* YSHProcess(sMetaData*, uint8_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t,
                             bool, bool, uint16_t, bool, float, float, bool, bool, bool) {
        return this;
    }
    virtual Self* LCEProcess(uint8_t, uint16_t, uint16_t, uint16_t, float, float, bool, bool,
                             bool) {
        return this;
    }
    virtual Self* CPPBypass(bool bypass) = 0;
    virtual Self* BHistBypass(bool bypass) = 0;
    virtual Self* HDECBypass(bool bypass) = 0;
    virtual Self* HPPBypass(bool) { return this; }
    virtual Self* HPPConfig(uint8_t, uint8_t, sBTRegion*, bool) { return this; }
    virtual Self* SBMBypass(bool bypass) = 0;
    // Pure although its parameters are unnamed, so a derived driver has to define it even where
    // HPPConfig above may be left alone.
    virtual Self* SBMConfig(uint16_t, uint16_t, uint32_t, uint32_t, bool, bool) = 0;
    virtual Self* LocalHistogramEnable(bool enable) = 0;
    virtual Self* GlobalHistogramEnable(bool enable) = 0;
    // Takes offset before scale, the reverse of HistScaleOffsetSet. Both pointers have the same
    // type, so the compiler does not catch a swap.
    virtual Self* GlobalHistogramOffsetScaleSet(const uint16_t* offset, const uint16_t* scale) = 0;
    virtual Self* BHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void BHistRegionGet(sBTRect* region) = 0;
    virtual int BHistMemAccess(uint32_t* data, uint16_t start, uint16_t count) = 0;
    virtual Self* ThumbnailRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void ThumbnailRegionGet(sBTRect* region) = 0;
    virtual Self* LocalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void LocalHistRegionGet(sBTRect* region) = 0;
    virtual Self* GlobalHistRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) = 0;
    virtual void GlobalHistRegionGet(sBTRect* region) = 0;
    virtual Self* ThumbnailEnable(uint16_t index, bool enable) = 0;
    virtual Self* ThumbnailConfig(uint16_t index, eCLRProcHITHThumbnailGenSel gen,
                                  eCLRProcHITHThumbnailInputSel input) = 0;
    virtual Self* ThumbnailDownsampleFactorSet(uint16_t fx, uint16_t fy) = 0;
    virtual Self* LocalHistogramConfig(eCLRProcHITHLocalHistInputSel select) = 0;
    virtual Self* LocalHistogramBlockSizeSet(uint16_t w, uint16_t h) = 0;
    // An overload chosen by argument count: two arguments reach the pure version above, four reach
    // this optional one. A derived class that declares just one of them hides the other from calls
    // made through the derived type.
    virtual Self* LocalHistogramBlockSizeSet(uint16_t, uint16_t, uint16_t, uint16_t) {
        return this;
    }
    virtual Self* LocalHistogramOffsetScaleSet(uint16_t, uint16_t) { return this; }
    // The default leaves both outputs unwritten, so the caller has to initialise them before
    // reading.
    virtual void LocalHistogramOffsetScaleGet(uint16_t*, uint16_t*) {}
    virtual Self* LocalHistogramShiftSet(uint8_t) { return this; }
    virtual Self* CPPHueSatLutEnable(bool enable) = 0;
    virtual Self* TileBypass(bool bypass) = 0;
    virtual Self* TileConfig(uint32_t a, bool b) = 0;
    virtual Self* LCEBypass(bool) { return this; }
    virtual Self* BECSC1Bypass(bool) { return this; }
};
