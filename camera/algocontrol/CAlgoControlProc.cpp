#include "camera/algocontrol/CAlgoControlProc.h"

#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/os/heap.h"

CAlgoControlProcBase::CAlgoControlProcBase(const char* name, CObject* parent, size_t channelCount,
                                           eAlgoControlMapping mapping)
    : CObject(name, parent), mMapping(mapping), mCount(channelCount) {
    mpPrimary = static_cast<CAlgoControl**>(_kfxCalloc(channelCount, sizeof(CAlgoControl*)));
    mpSecondary = static_cast<CAlgoControl**>(_kfxCalloc(channelCount, sizeof(CAlgoControl*)));
    if (!mpPrimary || !mpSecondary)
        mCount = 0;
}

CAlgoControlProcBase::~CAlgoControlProcBase() {
    _kfxFree(mpPrimary);
    _kfxFree(mpSecondary);
}

bool CAlgoControlProcBase::MapChannel(size_t channel, size_t* owner, size_t* ownerChannel) const {
    const size_t index = mMapping == kMappingPerChannel ? channel : 0;
    *owner = index;
    *ownerChannel = mMapping == kMappingPerChannel ? 0 : channel;
    return index < mCount;
}

int CAlgoControlProcBase::InitHandle(size_t owner, CAlgoControl* primary, CAlgoControl* secondary) {
    if (owner >= mCount)
        return -1;
    mpPrimary[owner] = primary;
    mpSecondary[owner] = secondary;
    return 0;
}

template <class Op>
int CAlgoControlProcBase::FanOut(size_t channel, Op op) const {
    size_t owner, ownerChannel;
    if (!MapChannel(channel, &owner, &ownerChannel))
        return 0;
    int status = 0;
    if (CAlgoControl* p = mpPrimary[owner])
        status |= op(*p, ownerChannel);
    if (CAlgoControl* s = mpSecondary[owner])
        status |= op(*s, ownerChannel);
    return status;
}

template <class Op>
bool CAlgoControlProcBase::Primary(size_t channel, Op op) const {
    size_t owner, ownerChannel;
    if (!MapChannel(channel, &owner, &ownerChannel) || !mpPrimary[owner])
        return false;
    op(*mpPrimary[owner], ownerChannel);
    return true;
}

int CAlgoControlProcBase::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    return FanOut(channel,
                  [&](CAlgoControl& a, size_t c) { return a.PropertyWrite(c, property, value); });
}

int CAlgoControlProcBase::PropertyRead(size_t channel, uint32_t property, uint32_t* value) {
    int status = 0;
    if (!Primary(channel,
                 [&](CAlgoControl& a, size_t c) { status = a.PropertyRead(c, property, value); }))
        return -1;
    return status;
}

int CAlgoControlBESProc::OutputSizeSet(size_t ch, uint16_t width, uint16_t height,
                                       uint16_t extraLines, uint16_t bufWidth, uint16_t bufHeight,
                                       uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputSizeSet(c, width, height, extraLines, bufWidth, bufHeight, output);
    });
}

int CAlgoControlBESProc::OutputFormatSet(size_t ch, uint32_t format, uint32_t packType,
                                         uint32_t output, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputFormatSet(c, format, packType, output, flag);
    });
}

int CAlgoControlBESProc::ScalerCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerCropSet(c, rect, output); });
}

int CAlgoControlBESProc::ChromaSampleOffsetSet(size_t ch, uint8_t first, uint8_t second,
                                               uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.ChromaSampleOffsetSet(c, first, second, output);
    });
}

int CAlgoControlBESProc::Zoom1xCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.Zoom1xCropSet(c, rect, output); });
}

int CAlgoControlBESProc::ScalerSharpnessKnobSet(size_t ch, uint8_t knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerSharpnessKnobSet(c, knob); });
}

int CAlgoControlBESProc::ScalerSharpnessKnobGet(size_t ch, uint8_t* knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerSharpnessKnobGet(c, knob); });
}

int CAlgoControlBESProc::OutputStreamEnable(size_t ch, uint32_t output, bool enable,
                                            uint32_t startFrame) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputStreamEnable(c, output, enable, startFrame);
    });
}

int CAlgoControlBESProc::InterleaveSet(bool enable, size_t ch) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.InterleaveSet(enable, c); });
}

// ---- Raw-domain blocks --------------------------------------------------------------------------

uint32_t CAlgoControlBayerProc::MapComponent(uint32_t component) const {
    static constexpr uint8_t kMap[19] = {1, 4, 5, 8,  11, 12, 4,  13, 2, 4,
                                         3, 8, 9, 10, 15, 14, 17, 18, 19};
    return component >= 1 && component <= 19 ? kMap[component - 1] : 4;
}

int CAlgoControlBayerProc::DPCEnable(size_t ch, bool enable, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.DPCEnable(c, enable, flag); });
}
int CAlgoControlBayerProc::DefectivePixelTableConfig(size_t ch, const void* table, uint32_t size,
                                                     uint32_t captureType, uint32_t sensorMode) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.DefectivePixelTableConfig(c, table, size, captureType, sensorMode);
    });
}
int CAlgoControlBayerProc::BLCConfig(size_t ch, uint32_t colorChannel, uint16_t gain,
                                     uint32_t black0, uint32_t black1, uint32_t unused,
                                     uint32_t white, uint32_t bitDepth) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.BLCConfig(c, colorChannel, gain, black0, black1, unused, white, bitDepth);
    });
}
int CAlgoControlBayerProc::RNFEnable(size_t ch, bool enable, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.RNFEnable(c, enable, flag); });
}
int CAlgoControlBayerProc::RNFKnobGainAdaptationEnable(size_t ch, bool enable) {
    return FanOut(
        ch, [&](CAlgoControl& a, size_t c) { return a.RNFKnobGainAdaptationEnable(c, enable); });
}
int CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet(size_t ch, uint16_t count,
                                                         const uint16_t* gains,
                                                         const uint8_t* knobs) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.RNFKnobGainAdaptationTableSet(c, count, gains, knobs);
    });
}
int CAlgoControlBayerProc::RNFKnobGainAdaptationTableGet(size_t ch, uint16_t* count,
                                                         uint16_t* gains, uint8_t* knobs) {
    int status = 0;
    Primary(ch, [&](CAlgoControl& a, size_t c) {
        status = a.RNFKnobGainAdaptationTableGet(c, count, gains, knobs);
    });
    return status;
}
int CAlgoControlBayerProc::RNFRadialGainsInit(size_t ch, const uint16_t* gains) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.RNFRadialGainsInit(c, gains); });
}
int CAlgoControlBayerProc::RNFKnobSet(size_t ch, uint8_t knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.RNFKnobSet(c, knob); });
}
int CAlgoControlBayerProc::RNFKnobGet(size_t ch, uint8_t* knob) {
    int status = 0;
    Primary(ch, [&](CAlgoControl& a, size_t c) { status = a.RNFKnobGet(c, knob); });
    return status;
}
int CAlgoControlBayerProc::FSCLCropSet(size_t ch, const sBTRect& rect) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.FSCLCropSet(c, rect); });
}
int CAlgoControlBayerProc::FSCLOutputSizeSet(size_t ch, uint16_t width, uint16_t height) {
    return FanOut(ch,
                  [&](CAlgoControl& a, size_t c) { return a.FSCLOutputSizeSet(c, width, height); });
}
int CAlgoControlBayerProc::LensShadingModeSet(size_t ch, uint32_t mode) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.LensShadingModeSet(c, mode); });
}
int CAlgoControlBayerProc::SBSEnable(size_t ch, bool enable, bool) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.SBSEnable(c, enable); });
}

// ---- Noise and colour blocks --------------------------------------------------------------------

uint32_t CAlgoControlNoiClrProc::MapComponent(uint32_t component) const {
    if (component >= 1 && component <= 16)
        return 20 + component;
    if (component == 17)
        return 43;
    if (component >= 18 && component <= 23)
        return 19 + component;
    return 20;
}

int CAlgoControlNoiClrProc::TFConfig(size_t ch, uint16_t first, uint16_t second, bool cfgFlag,
                                     uint8_t flag) {
    return FanOut(
        ch, [&](CAlgoControl& a, size_t c) { return a.TFConfig(c, first, second, cfgFlag, flag); });
}
int CAlgoControlNoiClrProc::BufConfig(size_t ch, uint32_t pixelFormat, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.BufConfig(c, pixelFormat, flag); });
}
int CAlgoControlNoiClrProc::TFEnable(size_t ch, bool enable, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.TFEnable(c, enable, flag); });
}
int CAlgoControlNoiClrProc::TFTNRAverageEnable(size_t ch, bool enable, uint32_t mode) {
    return FanOut(ch,
                  [&](CAlgoControl& a, size_t c) { return a.TFTNRAverageEnable(c, enable, mode); });
}
int CAlgoControlNoiClrProc::TFTNRAverageFrameCountSet(size_t ch, uint32_t count) {
    return FanOut(ch,
                  [&](CAlgoControl& a, size_t c) { return a.TFTNRAverageFrameCountSet(c, count); });
}
int CAlgoControlNoiClrProc::NFKnobSet(size_t ch, uint8_t knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.NFKnobSet(c, knob); });
}
void CAlgoControlNoiClrProc::NFKnobGet(size_t ch, uint8_t* knob) {
    Primary(ch, [&](CAlgoControl& a, size_t c) { a.NFKnobGet(c, knob); });
}
void CAlgoControlNoiClrProc::CNFKnobGet(size_t ch, uint8_t* knob) {
    Primary(ch, [&](CAlgoControl& a, size_t c) { a.CNFKnobGet(c, knob); });
}
int CAlgoControlNoiClrProc::CNFEnable(size_t ch, bool enable, bool still) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.CNFEnable(c, enable, still); });
}
int CAlgoControlNoiClrProc::LuxAdaptationSuspend(size_t ch, uint32_t table) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.LuxAdaptationSuspend(c, table); });
}
int CAlgoControlNoiClrProc::LuxAdaptationResume(size_t ch, uint32_t table) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.LuxAdaptationResume(c, table); });
}
int CAlgoControlNoiClrProc::SubBlockLock(size_t ch, uint32_t component, bool lock, uint8_t flag) {
    const uint32_t mapped = MapComponent(component);
    return FanOut(ch,
                  [&](CAlgoControl& a, size_t c) { return a.SubBlockLock(c, mapped, lock, flag); });
}
int CAlgoControlNoiClrProc::CSCCoefficientsSet(size_t ch, const int16_t* coeff, uint32_t flowType,
                                               uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.CSCCoefficientsSet(c, coeff, flowType, flag);
    });
}

// ---- Components and the blocks set up at once ----------------------------------------------

#define FORWARD(CALL) return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.CALL; })

int CAlgoControlBayerProc::ComponentEnable(size_t ch, uint32_t component, bool enable, bool flag) {
    const uint32_t mapped = MapComponent(component);
    FORWARD(ComponentEnable(c, mapped, enable, flag));
}
int CAlgoControlBayerProc::ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect,
                                              bool flag) {
    const uint32_t mapped = MapComponent(component);
    FORWARD(ComponentRegionSet(c, mapped, rect, flag));
}
int CAlgoControlBayerProc::RNFOptCenterSet(size_t ch, uint16_t x, uint16_t y) {
    FORWARD(RNFOptCenterSet(c, x, y));
}
int CAlgoControlBayerProc::RNFRadiusScaleSet(size_t ch, uint16_t scale) {
    FORWARD(RNFRadiusScaleSet(c, scale));
}
int CAlgoControlBayerProc::RNFBinningModeSet(size_t ch, bool horizontal, bool vertical) {
    FORWARD(RNFBinningModeSet(c, horizontal, vertical));
}
int CAlgoControlBayerProc::PDAFSensorSet(size_t ch, const void* sensor) {
    FORWARD(PDAFSensorSet(c, sensor));
}
int CAlgoControlBayerProc::LsParamsFullImageSet(size_t ch, const void* config, size_t bytes) {
    FORWARD(LsParamsFullImageSet(c, config, bytes));
}
int CAlgoControlBayerProc::FlashLsParamsFullImageSet(size_t ch, const void* config) {
    FORWARD(FlashLsParamsFullImageSet(c, config));
}
int CAlgoControlBayerProc::LSParamsCroppedImageSet(size_t ch, const void* params) {
    FORWARD(LSParamsCroppedImageSet(c, params));
}
int CAlgoControlBayerProc::ALSEnableSet(size_t ch, bool enable, uint32_t method) {
    FORWARD(ALSEnableSet(c, enable, method));
}
int CAlgoControlBayerProc::ALSCOperationModeSet(size_t ch, uint32_t mode) {
    FORWARD(ALSCOperationModeSet(c, mode));
}
int CAlgoControlBayerProc::ALSPolynomialTableSet(size_t ch, uint8_t index, uint8_t count,
                                                 uint32_t value, const int64_t* coefficients) {
    FORWARD(ALSPolynomialTableSet(c, index, count, value, coefficients));
}
int CAlgoControlBayerProc::ALSTestPatternSet(size_t ch, uint32_t pattern, uint8_t flag) {
    FORWARD(ALSTestPatternSet(c, pattern, flag));
}
int CAlgoControlBayerProc::ALS2ProfileSet(size_t ch, const void* profiles) {
    FORWARD(ALS2ProfileSet(c, profiles));
}
int CAlgoControlBayerProc::ALSFastmodeEnable(size_t ch, bool enable) {
    FORWARD(ALSFastmodeEnable(c, enable));
}
int CAlgoControlBayerProc::FlashLSCEnable(size_t ch, bool enable) {
    FORWARD(FlashLSCEnable(c, enable));
}

int CAlgoControlNoiClrProc::ComponentEnable(size_t ch, uint32_t component, bool enable, bool flag) {
    const uint32_t mapped = MapComponent(component);
    FORWARD(ComponentEnable(c, mapped, enable, flag));
}
int CAlgoControlNoiClrProc::ComponentRegionSet(size_t ch, uint32_t component, const sBTRect& rect,
                                               bool flag) {
    const uint32_t mapped = MapComponent(component);
    FORWARD(ComponentRegionSet(c, mapped, rect, flag));
}
int CAlgoControlNoiClrProc::CNFKnobSet(size_t ch, uint8_t knob) {
    FORWARD(CNFKnobSet(c, knob));
}
int CAlgoControlNoiClrProc::LuxAdaptationTableSet(size_t ch, uint32_t table, const sLATable* la,
                                                  const sLATableBias* bias) {
    FORWARD(LuxAdaptationTableSet(c, table, la, bias));
}
int CAlgoControlNoiClrProc::LuxAdaptationTableGet(size_t ch, uint32_t table, sLATable* la,
                                                  sLATableBias* bias) {
    int status = 0;
    Primary(ch, [&](CAlgoControl& a, size_t c) {
        status = a.LuxAdaptationTableGet(c, table, la, bias);
    });
    return status;
}
int CAlgoControlNoiClrProc::LuxAdaptationInputModeSet(size_t ch, uint32_t scale) {
    FORWARD(LuxAdaptationInputModeSet(c, scale));
}
int CAlgoControlNoiClrProc::LuxAdaptationInputModeGet(size_t ch, uint32_t* scale) {
    int status = 0;
    Primary(ch, [&](CAlgoControl& a, size_t c) { status = a.LuxAdaptationInputModeGet(c, scale); });
    return status;
}
int CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(size_t ch, uint32_t table, uint32_t mode) {
    FORWARD(LuxAdaptationOpModeSet(c, table, mode));
}
int CAlgoControlNoiClrProc::GammaMemAccess(size_t ch, uint16_t* table, uint16_t start,
                                           uint16_t component, uint16_t count, bool write,
                                           uint8_t flag) {
    FORWARD(GammaMemAccess(c, table, start, component, count, write, flag));
}
int CAlgoControlNoiClrProc::CSCConfigSet(size_t ch,
                                         const algocontrol::sCLRProcCSCSettings* settings,
                                         uint32_t flowType, uint8_t flag) {
    FORWARD(CSCConfigSet(c, settings, flowType, flag));
}
int CAlgoControlNoiClrProc::ThumbnailConfigSet(size_t ch, uint16_t index, bool enable,
                                               uint32_t generator, uint32_t input, uint8_t flag) {
    FORWARD(ThumbnailConfigSet(c, index, enable, generator, input, flag));
}
int CAlgoControlNoiClrProc::LTMGridConfig(size_t ch, int32_t phaseX, int32_t phaseY,
                                          uint16_t blockWidth, uint16_t blockHeight, uint8_t flag) {
    FORWARD(LTMGridConfig(c, phaseX, phaseY, blockWidth, blockHeight, flag));
}
int CAlgoControlNoiClrProc::LTMCompGainConfig(size_t ch, uint16_t first, uint16_t second,
                                              uint8_t flag) {
    FORWARD(LTMCompGainConfig(c, first, second, flag));
}
int CAlgoControlNoiClrProc::HITHBufferSizeGet(size_t ch, uint32_t* size) {
    FORWARD(HITHBufferSizeGet(c, size));
}

#undef FORWARD
