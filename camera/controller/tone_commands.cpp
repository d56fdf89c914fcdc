#include "camera/controller/tone_commands.h"

#include <cstring>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/sensor_characterisation.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/typed_handler.h"
#include "kfx/core/CLogger.h"

namespace tone_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint16_t kLtmModeLast = 4;
// A sensor of this kind has no tone mapping of its own to run.
constexpr uint32_t kSensorWithoutLtm = 3;
// The capture's property of the sensor's own context switching.
constexpr uint32_t kPropertySensorContextSwitch = 1330;
static_assert(kNoiseModelRows == CSensorCharacterisation::kModes);

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}
const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

CLTM* Ltm(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelLocalToneMapping(ch) : nullptr;
}
CToneCurve* Curve(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelToneCurve(ch) : nullptr;
}

// The record keeps the mode and the exposure switches to it. An enable leaves a quad-pixel
// sensor, which switches its contexts itself, to its own (`viaQuadCheck`); a disable or a set
// goes to the exposure all the same.
int ContextSwitchTo(CIspController& c, size_t ch, uint32_t mode, bool viaQuadCheck) {
    sChannelTone& t = c.ToneRecord(ch);
    t.contextSwitchMode = mode;
    if (viaQuadCheck && t.quadPixelMode == 1)
        return 0;
    CAEBase* ae = c.Exposure(ch);
    return ae ? ae->ContextSwitchConfig(ch, static_cast<eContextSwitchMode>(mode), true) : kRefused;
}

}  // namespace

int ToneCurveEnable(CIspController& c, size_t ch, bool on) {
    sChannelTone& t = c.ToneRecord(ch);
    t.toneCurveEnabled = on;
    if (t.ltmRgbToneCurve) {
        CLTM* ltm = Ltm(c, ch);
        return ltm ? (on ? ltm->StartRGBToneCurve() : ltm->StopRGBToneCurve()) : kRefused;
    }
    CToneCurve* curve = Curve(c, ch);
    return curve ? (on ? curve->UpdateResume(true) : curve->UpdateSuspend(true)) : kRefused;
}

int LTMRGBToneCurveEnable(CIspController& c, size_t ch, bool on) {
    CLTM* ltm = Ltm(c, ch);
    CToneCurve* curve = Curve(c, ch);
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    if (!ltm || !curve || !algo)
        return kRefused;
    const sChannelTone& t = c.ToneRecord(ch);
    int status = ltm->EnableRGBToneCurve(on) | algo->LTMRGBToneCurveEnable(ch, on);
    // The curve that the host keeps running moves between the two blocks.
    const bool curveRuns = t.toneCurveEnabled && !t.toneCurveSuspended;
    if (on) {
        if (curveRuns)
            status |= curve->UpdateSuspend(true) | ltm->StartRGBToneCurve();
    } else {
        if (curveRuns)
            status |= curve->UpdateResume(true);
        status |= ltm->StopRGBToneCurve();
    }
    return status;
}

// ---- Tone mapping ------------------------------------------------------------------------------

int LtmStart(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    sChannelTone& t = c.ToneRecord(ch);
    CICBase* capture = c.Capture(ch);
    sCICSensorInfo info{};
    if (capture && capture->SensorInfoGet(ch, &info) == 0 && info.sensorType == kSensorWithoutLtm) {
        t.ltmRunning = false;
        return 0;
    }
    CLTM* ltm = Ltm(c, ch);
    if (!ltm || ltm->Start() != 0)
        return kRefused;
    t.ltmRunning = true;
    return t.ltmRgbToneCurve ? LTMRGBToneCurveEnable(c, ch, true) : 0;
}

int LtmStop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    sChannelTone& t = c.ToneRecord(ch);
    CLTM* ltm = Ltm(c, ch);
    if (!ltm)
        return kRefused;
    int status = t.ltmRgbToneCurve ? LTMRGBToneCurveEnable(c, ch, false) : 0;
    const int stopped = ltm->Stop();
    if (stopped == 0)
        t.ltmRunning = false;
    return status | stopped;
}

int LtmModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t mode = r.value;
    CLTM* ltm = Ltm(c, ch);
    // A mode past the last is not applied.
    const int status = mode > kLtmModeLast ? 0
                       : ltm               ? ltm->ModeSet(static_cast<eLTMMode>(mode))
                                           : kRefused;
    CLogger::Print("[%s] CH = 0x%x   LTM Mode Set [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), mode, Outcome(status));
    return status;
}

int LtmRgbToneCurveEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const bool on = r.value != 0;
    const int status = LTMRGBToneCurveEnable(c, ch, on);
    c.ToneRecord(ch).ltmRgbToneCurve = on;
    return status;
}

int LtmHlgGammaCurveEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    CLTM* ltm = Ltm(c, r.hdr.channel);
    return ltm ? ltm->EnableHLGGammaCurve(r.value != 0) : kRefused;
}

// ---- Context switching and noise models
// ----------------------------------------------------------

int ContextSwitchEnable(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t value = r.value;
    if (!c.ConfigSelected(ch))
        return kRefused;
    CLogger::Print("[%s] CH = 0x%x   Context Switch Mode Enable [%u]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), value);
    return ContextSwitchTo(c, ch, value == 1 ? 2 : value == 2 ? 3 : 1, true);
}

int ContextSwitchDisable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ContextSwitchTo(c, Channel(frame), 0, false);
}

int ContextSwitchSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t value = r.value;
    CLogger::Print("[%s] CH = 0x%x   Context Switch Mode Set [%u]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), value);
    switch (value) {
    case 1:
    case 2:
        return ContextSwitchTo(c, ch, value + 1, false);
    case 3:
    case 4: {
        // The sensor's own switching goes on or off.
        CICBase* capture = c.Capture(ch);
        if (capture)
            capture->PropertyWrite(ch, kPropertySensorContextSwitch, value == 3);
        return 0;
    }
    default:
        return kRefused;
    }
}

int NoiseModelSet(CIspController& c, sCIspCmdTovraChNoiseModel& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t index = r.index;
    // The capture keeps a model for each of its configuration modes, and no more.
    if (index >= kNoiseModelRows)
        return kRefused;
    uint32_t(&model)[4] = c.ToneRecord(ch).noiseModel[index];
    // The host sends the third and fourth words of the model swapped.
    static constexpr size_t kFromHost[4] = {0, 1, 3, 2};
    for (size_t i = 0; i < 4; i++)
        model[kFromHost[i]] = r.model[i];
    sSensorNoiseModel noise;
    static_assert(sizeof noise == sizeof model);
    std::memcpy(&noise, model, sizeof noise);
    CICBase* capture = c.Capture(ch);
    return capture ? capture->SensorChareterizationSet(ch, static_cast<uint8_t>(index), &noise)
                   : kRefused;
}

int NoiseModelGet(CIspController& c, sCIspCmdTovraChNoiseModel& r, uint32_t,
                  uint32_t* replyLength) {
    const uint32_t index = r.index;
    if (index >= kNoiseModelRows)
        return kRefused;
    const uint32_t(&model)[4] = c.ToneRecord(r.hdr.channel).noiseModel[index];
    static constexpr size_t kToHost[4] = {0, 1, 3, 2};
    for (size_t i = 0; i < 4; i++)
        r.model[i] = model[kToHost[i]];
    *replyLength = sizeof r;
    return 0;
}

// ---- Highlight recovery -------------------------------------------------------

int HrUpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CAWBBase* awb = c.WhiteBalance(ch);
    return awb ? awb->HRUpdateSuspend(ch, true) : kRefused;
}
int HrUpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CAWBBase* awb = c.WhiteBalance(ch);
    return awb ? awb->HRUpdateResume(ch, true) : kRefused;
}

int HrParamsSet(CIspController& c, sCIspCmdChHrParams& r, uint32_t length, uint32_t*) {
    // The filter takes the parameters where they stand in the frame, before it is answered.
    const size_t ch = r.hdr.channel;
    CAWBBase* awb = c.WhiteBalance(ch);
    return awb ? awb->HRParamSet(ch, TailOf(r, length).data(), true) : kRefused;
}

// ---- The tone curve's adaptation --------------------------------------------------------------

int ToneCurveAdaptationStart(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ToneCurveEnable(c, Channel(frame), true);
}

int ToneCurveAdaptationStop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ToneCurveEnable(c, Channel(frame), false);
}

int ToneCurveParamSet(CIspController& c, sCIspCmdTovraChToneCurveParam& r, uint32_t, uint32_t*) {
    CToneCurve* curve = Curve(c, r.hdr.channel);
    if (!curve)
        return kRefused;
    sToneCurveParams params;
    params.blackLevel = r.blackLevel;
    params.whiteWeight = r.whiteWeight;
    params.linearityWhite = r.linearityWhite;
    params.maxAdjustment = r.maxAdjustment;
    params.linearityBlack = r.linearityBlack;
    return curve->CurveParamSet(params);
}

int ToneCurveParamGet(CIspController& c, sCIspCmdTovraChToneCurveParam& r, uint32_t,
                      uint32_t* replyLength) {
    CToneCurve* curve = Curve(c, r.hdr.channel);
    if (!curve)
        return kRefused;
    sToneCurveParams params{};
    const int status = curve->CurveParamGet(&params);
    r.blackLevel = params.blackLevel;
    r.whiteWeight = params.whiteWeight;
    r.linearityWhite = params.linearityWhite;
    r.maxAdjustment = params.maxAdjustment;
    r.linearityBlack = params.linearityBlack;
    *replyLength = sizeof r;
    return status;
}

// While the tone mapping runs the RGB curve, the tone curve's updates are not its own to stop.
template <bool kSuspend>
int ToneCurveUpdateSwitch(CIspController& c, uCIspCmd* frame) {
    const size_t ch = Channel(frame);
    sChannelTone& t = c.ToneRecord(ch);
    if (t.ltmRgbToneCurve && t.ltmRunning)
        return 0;
    CToneCurve* curve = Curve(c, ch);
    if (!curve)
        return kRefused;
    const int status = kSuspend ? curve->UpdateSuspend(true) : curve->UpdateResume(true);
    if (status == 0)
        t.toneCurveSuspended = kSuspend;
    return status;
}
int ToneCurveUpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ToneCurveUpdateSwitch<true>(c, frame);
}
int ToneCurveUpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ToneCurveUpdateSwitch<false>(c, frame);
}

namespace {
int ToneCurveProperty(CIspController& c, const sCIspCmdChWord& r, uint32_t property) {
    CToneCurve* curve = Curve(c, r.hdr.channel);
    return curve ? curve->PropertyWrite(property, r.value, -1) : kRefused;
}
}  // namespace

int HdrClipScoreStrengthSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return ToneCurveProperty(c, r, 0xA41);
}
int HdrClipSensitivitySet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return ToneCurveProperty(c, r, 0xA42);
}
int HdrRatioManualSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return ToneCurveProperty(c, r, 0xA51);
}

}  // namespace tone_commands
