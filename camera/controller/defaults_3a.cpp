/*
 * Gives a channel's image filters their starting values, partly fixed constants and partly the
 * sensor's tuning, and prepares the control loop and the duty cycle of the decimation. A missing
 * filter or tuning is no error: the calls that depend on it are left out and the status stays 0. A
 * setter that fails does not stop the ones after it; the set-up functions return the first failure
 * once the rest have run.
 */
#include "camera/controller/defaults_3a.h"

#include <algorithm>

#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/color_calibration.h"
#include "camera/controller/decimation.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/focus/filter/CAFBase.h"
#include "kfx/core/CLogger.h"

namespace {

// The sensor whose exposure switches context at a transition point of its own.
constexpr uint32_t kSensorContextTransition = 329;

// Answers 0 when the channel has no capture or no sensor, so a comparison with a particular
// sensor's number simply fails.
uint32_t SensorIdOf(CIspController& c, size_t channel) {
    CICBase* capture = c.Capture(channel);
    const CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
    return sensor ? sensor->IDGet() : 0;
}

// The channel's sensor tuning; null where the channel has none.
const CSensorTuningParam* TuningOf(size_t channel) {
    // A missing tuning service looks the same to callers as a channel without tuning, so one null
    // test covers both.
    return CTuningParamService::instance ? CTuningParamService::instance->ByChannel(channel)
                                         : nullptr;
}

// The tone curve's lux bounds of the exposure ratio.
constexpr uint32_t kToneExposureLimitLow = 2593;
constexpr uint32_t kToneExposureLimitHigh = 2594;

// Keeps the first failure of a run of calls.
struct sFirstFailure {
    int status = 0;
    // The setter on the right has already run when its status gets here, so a failure never skips
    // later calls. Statuses 0, -2 and -5 in a row leave -2.
    void operator+=(int s) {
        if (status == 0)
            status = s;
    }
};

}  // namespace

int DefaultSetupAE(CIspController& c, size_t channel) {
    CAEBase* ae = c.Exposure(channel);
    if (!ae)
        return 0;
    sFirstFailure s;
    s += ae->StabilityToUnstableSet(channel, 8, true);
    s += ae->EVMinusMinMaxSet(channel, 2083, 7692, true);  // us
    s += ae->ConvergenceSpeedSet(channel, 128, 128, true);
    // The tuning may lack either record, so each is tested on its own and a missing one leaves
    // that filter setting alone.
    if (const CSensorTuningParam* tuning = TuningOf(channel)) {
        if (const sLuxCalcParams* lux = tuning->LuxCalcParams())
            s += ae->LuxCalcParamsSet(channel, lux, true);
        if (const sAntiFlickerTuningParamters* flicker = tuning->FlickerParameters())
            s += ae->FlickerDetectionTuningParamsConfigure(channel, flicker);
    }
    // Other sensors, and a channel without one (number 0), keep the filter's own transition point.
    if (SensorIdOf(c, channel) == kSensorContextTransition)
        s += ae->ContextSwitchTransitionPointSet(channel, 50);
    return s.status;
}

int DefaultSetupAWB(CIspController& c, size_t channel) {
    CAWBBase* base = c.WhiteBalance(channel);
    if (!base)
        return 0;
    // The cast is not checked at run time, so the controller's white balance filter must really be
    // a CAWBTovra. A different subclass would need this line and the one in ControlLoopInit
    // changed together.
    auto& awb = static_cast<CAWBTovra&>(*base);
    sFirstFailure s;
    // The sensor's calibration biases are the colour calibration's, given with the control loop.
    const CSensorTuningParam* tuning = TuningOf(channel);
    // Null tuning and tuning without white balance parameters both skip the whole block; the
    // preflash and flash settings after it still go in.
    if (const sAWBTuningParams* p = tuning ? tuning->AWBParameters() : nullptr) {
        s += awb.CCMDesatThresholdSet(channel, p->ccmDesatThreshold[0], p->ccmDesatThreshold[1],
                                      p->ccmDesatThreshold[2]);
        s += awb.PFMixThresholdSet(channel, p->pfMixThreshold[0], p->pfMixThreshold[1]);
        s += awb.FDAWBEnableSet(channel, p->fdAwbEnable);
        s += awb.SpatialCCMEnableSet(channel, p->spatialCcmEnable);
        s += awb.FlickerAWBEnableSet(channel, p->flickerAwbEnable);
        s += awb.UnlockWPEnableSet(channel, p->unlockWpEnable);
        // This curve and the strength curve below are optional within the parameters, and a null
        // pointer means that no call is made.
        if (const sTuningCurvePoint* blend = p->lowLightWpBlending)
            s += awb.LowLightWPBlendingSet(channel, blend->count, blend->x, blend->y);
        if (const sTuningCurvePoint* strength = p->ccmStrength)
            s += awb.CCMStrengthTuningTableSet(channel, strength->count, strength->x, strength->y);
        s += awb.CCMDesatForSkinEnableSet(channel, p->ccmDesatForSkinEnable,
                                          p->ccmDesatForSkinStrength);
    }
    s += awb.PreflashRunCntSet(channel, 1, 1, true);
    // Under the flash: 1.664, 1.0 and 1.578 (Q12).
    const sBTRGB16 flash{0x1AA0, 0x1000, 0x1940};
    s += awb.GainsUnderFlashSet(channel, &flash, true);
    return s.status;
}

int DefaultSetupAF(CIspController& c, size_t channel) {
    // The default focus window covers the frame but a margin of 5 per cent.
    sChannelFocus& focus = c.FocusRecord(channel);
    // In thousandths of the frame, as start and size: 50 + 900 = 950 leaves 50 on the far side
    // too. Read as corners, the far margin would be 100, twice the stated 5 per cent.
    constexpr uint16_t kDefaultWindow[4] = {50, 50, 900, 900};
    std::copy(std::begin(kDefaultWindow), std::end(kDefaultWindow), focus.defaultWindow);
    // The record is filled before the filter and tuning are tested, so a channel that lacks either
    // still has its default window.
    focus.defaultWindowEnable = true;
    CAFBase* af = c.Focus(channel);
    const CSensorTuningParam* tuning = TuningOf(channel);
    const sFocusPeakTrackingSpeedTable* table = tuning ? tuning->PeakTrackingSpeedTable() : nullptr;
    if (!af || !table)
        return 0;
    return af->FocusPeakTrackingSpeedTableSet(channel, table);
}

int DefaultSetupLSC(CIspController& c, size_t channel) {
    CLSC* lsc = c.Channels() ? c.Channels()->ChannelLensShading(channel) : nullptr;
    if (!lsc)
        return 0;
    sFirstFailure s;
    s += lsc->LensShadingEnableSet(true, true);
    const CSensorTuningParam* tuning = TuningOf(channel);
    if (const sLSCModulationTable* table = tuning ? tuning->LSCModulationTable() : nullptr) {
        const sLSCLuxModulationTable* lux = tuning->LSCLuxModulationTable();
        // Without a lux table an empty one is passed, so the modulation table still takes effect.
        // The lux argument is a temporary in both cases and ends with this statement.
        s += lsc->LensShadingModulationTableSet(*table, lux ? *lux : sLSCLuxModulationTable{});
    }
    s += lsc->ALSCOperationModeSet(eALSCOpMode::AllReferences, true);
    s += lsc->ALSCCTFilterSet(eALSCCCTFilter::Smooth, true);
    s += lsc->ALSCCTThresholdSet(50, true);  // kelvin
    s += lsc->ALSCCTConvSpeedSet(64, 256, true);
    // The enable goes in as false while the method is still named; the ALSC mode, filter,
    // threshold and speed above are given regardless.
    s += lsc->ALSEnableSet(false, eCIspALSMethod::ColourTemperature, true);
    return s.status;
}

int DefaultSetupToneCurve(CIspController& c, size_t channel) {
    CToneCurve* curve = c.Channels() ? c.Channels()->ChannelToneCurve(channel) : nullptr;
    const CSensorTuningParam* tuning = TuningOf(channel);
    // Everything below comes from the tuning, so without it there is nothing to set, even when the
    // curve exists.
    if (!curve || !tuning)
        return 0;
    sFirstFailure s;
    // Both getters answer one record for each curve parameter.
    const sToneCurveLuxAdapationTable* tables = tuning->ToneCurveLuxAdapationTable();
    const sToneCurveLuxAdapationTableBias* biases = tuning->ToneCurveLuxAdaptationTableBias();
    // Table i and bias i belong to the same curve parameter, so neither array is of use without
    // the other. The index is also cast to the enum, which therefore has to number its parameters
    // from 0 without gaps.
    if (tables && biases) {
        for (uint32_t i = 0; i < kToneCurveParamCount; i++)
            s +=
                curve->LuxAdaptationTableSet(static_cast<eToneCurveParam>(i), tables[i], biases[i]);
    }
    int low = 0, high = 0;
    // The bounds are written only when the tuning reports success; otherwise both properties keep
    // their values. The casts carry a negative bound over as its bit pattern, so -1 would arrive
    // as 0xFFFFFFFF.
    if (tuning->ExposureLimit(&low, &high) == 0) {
        s += curve->PropertyWrite(kToneExposureLimitLow, static_cast<uint32_t>(low), -1);
        s += curve->PropertyWrite(kToneExposureLimitHigh, static_cast<uint32_t>(high), -1);
    }
    return s.status;
}

int DefaultSetup3A(CIspController& c, size_t channel) {
    sFirstFailure s;
    s += DefaultSetupAE(c, channel);
    s += DefaultSetupAWB(c, channel);
    s += DefaultSetupAF(c, channel);
    s += DefaultSetupLSC(c, channel);
    s += DefaultSetupToneCurve(c, channel);
    return s.status;
}

int ControlLoopInit(CIspController& c, size_t channel) {
    sFirstFailure s;
    if (CAEBase* ae = c.Exposure(channel))
        s += ae->MaxDGSet(channel, 256);  // 1.0 in Q8
    CICBase* capture = c.Capture(channel);
    CAWBBase* base = c.WhiteBalance(channel);
    // The clock needs the capture, its sensor and a white balance filter together. The colour
    // calibration below is called whether or not they exist.
    if (capture && capture->ImageSensorGet() && base) {
        sCICInfo info{};
        // A failed query only leaves the clock unset; it is not added to the returned status.
        if (capture->InfoGet(channel, &info) == 0)
            s += static_cast<CAWBTovra*>(base)->SensorClockFreqSet(channel, info.clock);
    }
    s += ConfigABSColorCal(c, channel);
    s += ConfigDualColorReCalData(c, channel);
    s += GetIdealColorCalData(c, channel);
    return s.status;
}

int PipelineDutyCyclControlInit(CPipelineDecimationService& decimation, size_t channel,
                                const sDSCProcessingDutyCycleConfig* entries, size_t count,
                                int dutyCycleId, uint16_t previewFrameRate) {
    int unused = -1, table = dutyCycleId;
    int status = 0;
    // Captures by reference, so each entry goes out with the same table variable that the checks
    // below read, and a failure here reaches the returned status.
    const auto add = [&](uint32_t id, uint32_t pattern, uint32_t period) {
        if (decimation.AddOrModifyOneConfig(id, channel, pattern, period, unused, table) == -1) {
            CLogger::Print("Duty cycle control configuration failed!\n");
            status = -1;
        }
    };
    // With a count of 0 the entries pointer is never read and may be null.
    for (size_t i = 0; i < count; i++)
        add(entries[i].id, entries[i].pattern, entries[i].period);
    // Table 0 ends here as well, so its preview slot is left as the entries made it, even when the
    // host has set a rate.
    if (previewFrameRate == kNoPreviewFrameRate || table == 0)
        return status;
    // The table's rate over the preview's whole frames a second; a preview below one frame a
    // second keeps every frame.
    const uint32_t whole = previewFrameRate >> 8;
    // Stays 0 for a table that the switch does not list, which the call below turns into a period
    // of 1.
    uint32_t rate = 0;
    switch (table) {
    case 1:
        rate = 240;
        break;
    case 2:
        rate = 60;
        break;
    case 3:
        rate = 120;
        break;
    default:
        break;
    }
    // Pattern 1 has one bit set, so one frame of each period runs. Table 1 with a 30 fps preview
    // gets 240 / 30 = 8; with 250 fps the division gives 0 and is raised to 1. Testing whole first
    // avoids a division by zero.
    add(kPreviewDecimationSlot, 1,
        rate != 0 && whole != 0 ? std::max<uint32_t>(rate / whole, 1) : 1);
    return status;
}
