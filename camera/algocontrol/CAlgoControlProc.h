#pragma once

// The block proxies: the channel controller and the image flow set up a channel's ISP blocks
// through them. A proxy maps the caller's channel to one or two owning algorithm-control filters
// and the channel as the owner counts it, and calls the owner's setter of the same name on each,
// primary first; the statuses are ORed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "kfx/core/CObject.h"

class CAlgoControl;
struct sLATable;
struct sLATableBias;

// 0: one filter per channel (owner channel 0). Any other value: one filter for all channels.
enum eAlgoControlMapping : uint32_t { kMappingPerChannel = 0, kMappingShared = 1 };

class CAlgoControlProcBase : public CObject {
public:
    CAlgoControlProcBase(const char* name, CObject* parent, size_t channelCount,
                         eAlgoControlMapping mapping);
    ~CAlgoControlProcBase() override;

    virtual uint32_t MapComponent(uint32_t component) const = 0;
    // False when the channel maps to no owner slot.
    virtual bool MapChannel(size_t channel, size_t* owner, size_t* ownerChannel) const;
    // An owner index past the slots is refused.
    virtual int InitHandle(size_t owner, CAlgoControl* primary, CAlgoControl* secondary);
    // Nothing in the base: the proxies of blocks with components map and forward them.
    virtual int ComponentEnable(size_t channel, uint32_t component, bool enable, bool flag) {
        return 0;
    }
    virtual int ComponentRegionSet(size_t channel, uint32_t component, const sBTRect& rect,
                                   bool flag) {
        return 0;
    }
    virtual int PropertyWrite(size_t channel, uint32_t property, uint32_t value);
    // The primary owner's answer; -1 without one.
    virtual int PropertyRead(size_t channel, uint32_t property, uint32_t* value);

protected:
    // Calls op(owner, ownerChannel) on the primary and then the secondary owner; ORs results.
    template <class Op>
    int FanOut(size_t channel, Op op) const;
    // Calls op on the primary owner alone; false when there is none.
    template <class Op>
    bool Primary(size_t channel, Op op) const;

    CAlgoControl** mpPrimary = nullptr;
    CAlgoControl** mpSecondary = nullptr;
    eAlgoControlMapping mMapping;
    uint64_t mCount;
};

// The back-end scaler outputs.
class CAlgoControlBESProc : public CAlgoControlProcBase {
public:
    using CAlgoControlProcBase::CAlgoControlProcBase;
    uint32_t MapComponent(uint32_t) const override { return 0; }

    int OutputSizeSet(size_t ch, uint16_t width, uint16_t height, uint16_t extraLines,
                      uint16_t bufWidth, uint16_t bufHeight, uint32_t output);
    int OutputFormatSet(size_t ch, uint32_t format, uint32_t packType, uint32_t output,
                        uint8_t flag);
    int ScalerCropSet(size_t ch, const sBTRect& rect, uint32_t output);
    int ChromaSampleOffsetSet(size_t ch, uint8_t first, uint8_t second, uint32_t output);
    int Zoom1xCropSet(size_t ch, const sBTRect& rect, uint32_t output);
    int ScalerSharpnessKnobSet(size_t ch, uint8_t knob);
    // Both owners are asked; the last answer stays.
    int ScalerSharpnessKnobGet(size_t ch, uint8_t* knob);
    int OutputStreamEnable(size_t ch, uint32_t output, bool enable, uint32_t startFrame);
    virtual int InterleaveSet(bool enable, size_t ch);
};

// The raw-domain blocks.
class CAlgoControlBayerProc : public CAlgoControlProcBase {
public:
    using CAlgoControlProcBase::CAlgoControlProcBase;
    // Components 1 to 19 in the filter's numbering; any other is 4.
    uint32_t MapComponent(uint32_t component) const override;

    int DPCEnable(size_t ch, bool enable, uint8_t flag);
    int DefectivePixelTableConfig(size_t ch, const void* table, uint32_t size, uint32_t captureType,
                                  uint32_t sensorMode);
    int BLCConfig(size_t ch, uint32_t colorChannel, uint16_t gain, uint32_t black0, uint32_t black1,
                  uint32_t unused, uint32_t white, uint32_t bitDepth);
    int RNFEnable(size_t ch, bool enable, uint8_t flag);
    int RNFKnobGainAdaptationEnable(size_t ch, bool enable);
    int RNFKnobGainAdaptationTableSet(size_t ch, uint16_t count, const uint16_t* gains,
                                      const uint8_t* knobs);
    // The primary owner's answer; 0 and untouched outputs without one.
    int RNFKnobGainAdaptationTableGet(size_t ch, uint16_t* count, uint16_t* gains, uint8_t* knobs);
    int RNFRadialGainsInit(size_t ch, const uint16_t* gains);
    int RNFKnobSet(size_t ch, uint8_t knob);
    int RNFKnobGet(size_t ch, uint8_t* knob);
    int FSCLCropSet(size_t ch, const sBTRect& rect);
    int FSCLOutputSizeSet(size_t ch, uint16_t width, uint16_t height);
    int LensShadingModeSet(size_t ch, uint32_t mode);
    // The second flag stays here; owners take the enable alone.
    int SBSEnable(size_t ch, bool enable, bool second);
    int ComponentEnable(size_t ch, uint32_t component, bool enable, bool flag) override;
    int ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect, bool flag) override;
    int RNFOptCenterSet(size_t ch, uint16_t x, uint16_t y);
    int RNFRadiusScaleSet(size_t ch, uint16_t scale);
    int RNFBinningModeSet(size_t ch, bool horizontal, bool vertical);
    int PDAFSensorSet(size_t ch, const void* sensor);
    int LsParamsFullImageSet(size_t ch, const void* config, size_t bytes);
    int FlashLsParamsFullImageSet(size_t ch, const void* config);
    int LSParamsCroppedImageSet(size_t ch, const void* params);
    int ALSEnableSet(size_t ch, bool enable, uint32_t method);
    int ALSCOperationModeSet(size_t ch, uint32_t mode);
    int ALSPolynomialTableSet(size_t ch, uint8_t index, uint8_t count, uint32_t value,
                              const int64_t* coefficients);
    int ALSTestPatternSet(size_t ch, uint32_t pattern, uint8_t flag);
    int ALS2ProfileSet(size_t ch, const void* profiles);
    int ALSFastmodeEnable(size_t ch, bool enable);
    int FlashLSCEnable(size_t ch, bool enable);
};

// The noise and colour blocks.
class CAlgoControlNoiClrProc : public CAlgoControlProcBase {
public:
    using CAlgoControlProcBase::CAlgoControlProcBase;
    // Components 1 to 16 are 21 to 36, 17 is 43, 18 to 23 are 37 to 42; any other is 20.
    uint32_t MapComponent(uint32_t component) const override;

    int TFConfig(size_t ch, uint16_t first, uint16_t second, bool cfgFlag, uint8_t flag);
    int BufConfig(size_t ch, uint32_t pixelFormat, uint8_t flag);
    int TFEnable(size_t ch, bool enable, uint8_t flag);
    int TFTNRAverageEnable(size_t ch, bool enable, uint32_t mode);
    int TFTNRAverageFrameCountSet(size_t ch, uint32_t count);
    int NFKnobSet(size_t ch, uint8_t knob);
    void NFKnobGet(size_t ch, uint8_t* knob);
    void CNFKnobGet(size_t ch, uint8_t* knob);
    int CNFEnable(size_t ch, bool enable, bool still);
    int LuxAdaptationSuspend(size_t ch, uint32_t table);
    int LuxAdaptationResume(size_t ch, uint32_t table);
    // The component is mapped as for ComponentEnable.
    int SubBlockLock(size_t ch, uint32_t component, bool lock, uint8_t flag);
    int CSCCoefficientsSet(size_t ch, const int16_t* coeff, uint32_t flowType, uint8_t flag);
    int ComponentEnable(size_t ch, uint32_t component, bool enable, bool flag) override;
    int ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect, bool flag) override;
    int CNFKnobSet(size_t ch, uint8_t knob);
    int LuxAdaptationTableSet(size_t ch, uint32_t table, const sLATable* la,
                              const sLATableBias* bias);
    // The primary owner's answer; 0 and untouched outputs without one.
    int LuxAdaptationTableGet(size_t ch, uint32_t table, sLATable* la, sLATableBias* bias);
    int LuxAdaptationInputModeSet(size_t ch, uint32_t scale);
    // The primary owner's answer; 0 and an untouched output without one.
    int LuxAdaptationInputModeGet(size_t ch, uint32_t* scale);
    int LuxAdaptationOpModeSet(size_t ch, uint32_t table, uint32_t mode);
    int GammaMemAccess(size_t ch, uint16_t* table, uint16_t start, uint16_t component,
                       uint16_t count, bool write, uint8_t flag);
    int CSCConfigSet(size_t ch, const algocontrol::sCLRProcCSCSettings* settings, uint32_t flowType,
                     uint8_t flag);
    int ThumbnailConfigSet(size_t ch, uint16_t index, bool enable, uint32_t generator,
                           uint32_t input, uint8_t flag);
    int LTMGridConfig(size_t ch, int32_t phaseX, int32_t phaseY, uint16_t blockWidth,
                      uint16_t blockHeight, uint8_t flag);
    int LTMCompGainConfig(size_t ch, uint16_t first, uint16_t second, uint8_t flag);
    // Both owners are asked; the last answer stays.
    int HITHBufferSizeGet(size_t ch, uint32_t* size);
};
