#include "camera/controller/exposure_commands.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/property_commands.h"
#include "camera/controller/typed_handler.h"
#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"
#include "kfx/core/CLogger.h"

namespace exposure_commands {
namespace {

constexpr int kRefused = -1;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

template <class Call>
int OnExposure(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const size_t ch = hdr.channel;
    CAEBase* ae = c.Exposure(ch);
    if (!ae) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx CMD = %#04x: no exposure filter\n", c.ChannelsName(), ch,
                       static_cast<unsigned>(hdr.id));
        return kRefused;
    }
    return call(*ae, ch);
}

// One word of the exposure, asked for and answered in place.
template <int (CAEBase::*Get)(uint64_t, uint32_t*)>
int U32Get(CIspController& c, sCIspCmdChWord& r, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint32_t value = r.value;
        const int status = (ae.*Get)(ch, &value);
        r.value = value;
        *replyLength = sizeof r;
        return status;
    });
}

// One byte of the exposure, answered in place.
template <int (CAEBase::*Get)(uint64_t, uint8_t*)>
int U8Get(CIspController& c, sCIspCmdChByte& r, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint8_t value = 0;
        const int status = (ae.*Get)(ch, &value);
        r.value = value;
        *replyLength = sizeof r;
        return status;
    });
}

// The host's records hold the exposure's own, field for field.
static_assert(sizeof(sCIspCmdTovraChAeDynamicSceneMetering) - sizeof(sCIspControllerCmdHdrCh) ==
                  sizeof(sCAESceneDynamicMeteringParams) &&
              sizeof(sCIspCmdTovraChAeFaceMetering) - sizeof(sCIspControllerCmdHdrCh) ==
                  sizeof(sCAEFDExposureParameters) &&
              sizeof(sCIspCmdTovraChAeWindowWeight::weights) ==
                  sizeof(sAEWindowWeightFields::weights));

// An operation of the exposure without a payload.
template <int (CAEBase::*Run)(uint64_t, bool)>
int Operation(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnExposure(c, frame->hdrCh, [&](CAEBase& ae, size_t ch) { return (ae.*Run)(ch, true); });
}

// After the exposure took a limit, the capture's property of the same limit follows it
// (property 0: none does).
int CaptureFollows(CIspController& c, size_t ch, int status, uint32_t property, uint32_t value) {
    CICBase* capture = property != 0 ? c.Capture(ch) : nullptr;
    if (status != 0 || !capture)
        return status;
    return capture->PropertyWrite(ch, property, value);
}

// One word of the exposure, logged as "<label>value]", and the capture property that follows it.
template <int (CAEBase::*Set)(uint64_t, uint32_t, bool), const char* Label, uint32_t Property = 0>
int U32Set(CIspController& c, const sCIspCmdChWord& r) {
    const uint32_t value = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = CaptureFollows(c, ch, (ae.*Set)(ch, value, true), Property, value);
        CLogger::Print("[%s] CH = 0x%x   %s%u] %s\n", c.ChannelsName(), static_cast<unsigned>(ch),
                       Label, value, Outcome(status));
        return status;
    });
}

// One of the sensor's own digital gains: they go to the capture, not the exposure.
template <int (CICBase::*Set)(uint64_t, uint16_t, bool), const char* Label>
int CaptureGainSet(CIspController& c, const sCIspCmdChHalf& r) {
    const size_t ch = r.hdr.channel;
    const uint16_t gain = r.value;
    CICBase* capture = c.Capture(ch);
    const int status = capture ? (capture->*Set)(ch, gain, true) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   %s%u] %s\n", c.ChannelsName(), static_cast<unsigned>(ch),
                   Label, gain, Outcome(status));
    return status;
}

constexpr char kClip[] = "AE Clip Set [";
constexpr char kTarget[] = "AE Target Set [";
constexpr char kStability[] = "AE Stability Set [";
constexpr char kGainCapMin[] = "AE Gain Cap Min Set [";
constexpr char kGainCapWithExposure[] = "AE Gain Cap Max w/ EXP Set [";
constexpr char kGainCapOff[] = "AE Gain Cap Off Time Set [";
constexpr char kGainCap[] = "AE Gain Cap Set [";
constexpr char kIntegrationTimeMax[] = "AE Integration Time Max Set [";
constexpr char kSensorDigitalGain[] = "AE SDGC param Set [";
constexpr char kDigitalGain[] = "AE DGC param Set [";

}  // namespace

int ClipGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::OutlierClipCountGet>(c, r, reply);
}
int ClipSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::OutlierClipCountSet, kClip>(c, r);
}
int TargetGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::TargetBrightnessGet>(c, r, reply);
}
int TargetSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::TargetBrightnessSet, kTarget>(c, r);
}
int StabilityGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::StabilityToUnstableGet>(c, r, reply);
}
int StabilitySet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::StabilityToUnstableSet, kStability>(c, r);
}
int StabilityToStableGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::StabilityToStableGet>(c, r, reply);
}
int StabilityToStableSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::StabilityToStableSet, kStability>(c, r);
}
int GainCapMinGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::GainCapMinGet>(c, r, reply);
}
int GainCapMinSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::GainCapMinSet, kGainCapMin>(c, r);
}
int GainCapWithExposureGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::GainCapInIntegrationGet>(c, r, reply);
}
int GainCapWithExposureSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::GainCapInIntegrationSet, kGainCapWithExposure>(c, r);
}
int GainCapOffGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::GainCapMinOffExpTimeGet>(c, r, reply);
}
int GainCapOffSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::GainCapMinOffExpTimeSet, kGainCapOff>(c, r);
}
int GainCapGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::GainCapGet>(c, r, reply);
}
int IntegrationTimeMaxGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::MaxIntegrationTimeGet>(c, r, reply);
}

int GainCapSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const int status = U32Set<&CAEBase::GainCapSet, kGainCap, kPropertyGainCap>(c, r);
    if (status == 0)
        c.ExposureRecord(r.hdr.channel).gainCap = r.value;
    return status;
}
int IntegrationTimeMaxSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return U32Set<&CAEBase::MaxIntegrationTimeSet, kIntegrationTimeMax,
                  kPropertyIntegrationTimeMax>(c, r);
}

int BiasGet(CIspController& c, sCIspCmdChAeBias& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint16_t bias = 0;
        const int status = ae.ExposureBiasGet(ch, &bias);
        r.bias = bias;
        *replyLength = offsetof(sCIspCmdChAeBias, bias) + sizeof r.bias;
        return status;
    });
}

int BiasSet(CIspController& c, sCIspCmdChAeBias& r, uint32_t, uint32_t*) {
    const uint16_t bias = r.bias;
    const uint32_t value = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = ae.ExposureBiasSet(ch, bias, value, true);
        CLogger::Print("[%s] CH = 0x%x   AE Bias Exposure Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), bias, Outcome(status));
        return status;
    });
}

int SensorDigitalGainSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    return CaptureGainSet<&CICBase::ManualSensorDigitalGainSet, kSensorDigitalGain>(c, r);
}
int DigitalGainSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    return CaptureGainSet<&CICBase::ManualDigitalGainSet, kDigitalGain>(c, r);
}

int ManualModeSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const auto mode = r.value == 1 ? eAEManualMode::FixedIntegration : eAEManualMode::Auto;
    return OnExposure(c, r.hdr,
                      [&](CAEBase& ae, size_t ch) { return ae.ManualModeSet(ch, mode, true); });
}

int EvMinusGet(CIspController& c, sCIspCmdChAeEvMinus& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint16_t min = 0, max = 0;
        const int status = ae.EVMinusMinMaxGet(ch, &min, &max);
        r.min = min;
        r.max = max;
        *replyLength = sizeof r;
        return status;
    });
}

int EvMinusSet(CIspController& c, sCIspCmdChAeEvMinus& r, uint32_t, uint32_t*) {
    const uint16_t min = r.min, max = r.max;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = ae.EVMinusMinMaxSet(ch, min, max, true);
        CLogger::Print("[%s] CH = 0x%x   AE EVMinus Set [%u, %u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), min, max, Outcome(status));
        return status;
    });
}

int StableGet(CIspController& c, sCIspCmdChAeStable& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint8_t stable = 0, under = 0, over = 0;
        const int status = ae.StableGet(ch, &stable, &under, &over);
        r.stable = stable;
        r.under = under;
        r.over = over;
        *replyLength = sizeof r;
        CLogger::Print("[%s] CH = 0x%x   AE Stable Get [stable:%u under:%u over:%u] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), stable, under, over,
                       Outcome(status));
        return status;
    });
}

int SlowSyncFlashGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        bool on = false;
        const int status = ae.SlowSyncFlashGet(ch, &on);
        r.value = on ? 1 : 0;
        *replyLength = sizeof r;
        return status;
    });
}

int SlowSyncFlashSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t on = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = ae.SlowSyncFlashSet(ch, on != 0, true);
        CLogger::Print("[%s] CH = 0x%x   Slow Sync Flash Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), on, Outcome(status));
        return status;
    });
}

int SpeedGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        // Both directions answer into the one byte: the host reads a single speed.
        uint8_t speed = 0;
        const int status = ae.ConvergenceSpeedGet(ch, &speed, &speed);
        r.value = speed;
        *replyLength = sizeof r;
        return status;
    });
}

int TwoWaySpeedGet(CIspController& c, sCIspCmdChAeTwoWaySpeed& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint8_t toDark = 0, toBright = 0;
        const int status = ae.ConvergenceSpeedGet(ch, &toDark, &toBright);
        r.toDark = toDark;
        r.toBright = toBright;
        *replyLength = sizeof r;
        return status;
    });
}

int AgcSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const uint16_t gain = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        // The sensor applies the analogue gain; the exposure then counts with it.
        CICBase* capture = c.Capture(ch);
        int status = capture ? capture->ManualAnalogGainSet(ch, gain, true) : kRefused;
        if (status == 0)
            status = ae.GainSet(ch, gain, true);
        CLogger::Print("[%s] CH = 0x%x   AE AGC param Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), gain, Outcome(status));
        return status;
    });
}

int ModeGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        eAEMode mode = eAEMode::Normal;
        const int status = ae.OperationModeGet(ch, &mode);
        r.value = static_cast<uint32_t>(mode);
        *replyLength = sizeof r;
        return status;
    });
}

int PanoLimitSet(CIspController& c, sCIspCmdChAePanoLimit& r, uint32_t, uint32_t*) {
    const int16_t up = r.up, down = r.down;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = ae.PanoAELimitSet(ch, down, up, true);
        CLogger::Print("[%s] CH = 0x%x   Pano Limits [up %d, down %d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), up, down, Outcome(status));
        return status;
    });
}

int PanoMaxExposureAdjustmentSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t value = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status =
            ae.PropertyWrite(ch, kPropertyPanoMaxExposureAdjustment, value, kfx::os::kWaitForever);
        CLogger::Print("[%s] CH = 0x%x   Max Exposure Adjustment %d %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), static_cast<int>(value), Outcome(status));
        return status;
    });
}

int PanoMaxExposureAdjustmentGet(CIspController& c, sCIspCmdChWord& r, uint32_t,
                                 uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        uint32_t value = 0;
        const int status = ae.PropertyRead(ch, kPropertyPanoMaxExposureAdjustment, &value);
        r.value = value;
        *replyLength = sizeof r;
        return status;
    });
}

namespace {

// The exposure's updates stop or go on; not while a channel that follows another is starting,
// when the exposure holds its own suspension.
int Suspension(CIspController& c, const uCIspCmd* frame, bool suspend) {
    return OnExposure(c, frame->hdrCh, [&](CAEBase& ae, size_t ch) {
        uint8_t mask = 0;
        int status = ae.suspendMaskGet(ch, &mask);
        if (status != 0)
            return status;
        if (mask != 0) {
            CLogger::Print(suspend ? "WRN:AE suspend not supported during startup of slave "
                                     "channel (autoSuspendMask = 0x%x)\n"
                                   : "WRN:AE resume not supported during startup of slave "
                                     "channel (autoSuspendMask = 0x%x)\n",
                           mask);
            return 0;
        }
        status = suspend ? ae.UpdateSuspend(ch, true) : ae.UpdateResume(ch, true);
        if (status == 0)
            c.ExposureSuspendedSet(ch, suspend);
        return status;
    });
}

}  // namespace

int UpdateSuspend(CIspController& c, uCIspCmd* f, uint32_t, uint32_t*) {
    return Suspension(c, f, true);
}
int UpdateResume(CIspController& c, uCIspCmd* f, uint32_t, uint32_t*) {
    return Suspension(c, f, false);
}

int Start(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return c.AEEnable(frame->hdrCh.channel, true);
}
int Stop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return c.AEEnable(frame->hdrCh.channel, false);
}

int StageDetectEnableSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t on = r.value;
    return OnExposure(c, r.hdr,
                      [&](CAEBase& ae, size_t ch) { return ae.StageDetectEnableSet(ch, on); });
}
int StageDetectEnableGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* reply) {
    return U8Get<&CAEBase::StageDetectEnableGet>(c, r, reply);
}

int FdaeWeightMultiplierSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const auto multiplier = static_cast<int32_t>(r.value);
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const int status = ae.FdaeWeightMultiplierSet(ch, multiplier, true);
        CLogger::Print("[%s] CH = 0x%x   Fdae Weight Multiplier Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), static_cast<unsigned>(multiplier),
                       Outcome(status));
        return status;
    });
}

int MaxFrameRateGainLimitSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t limit = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        return ae.MaxFrameRateGainLimitSet(ch, limit, true);
    });
}
int MaxFrameRateGainLimitGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* reply) {
    return U32Get<&CAEBase::MaxFrameRateGainLimitGet>(c, r, reply);
}

int TilesMatrixMetaDataEnable(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t on = r.value;
    return OnExposure(c, r.hdr,
                      [&](CAEBase& ae, size_t ch) { return ae.TilesMatrixMetaDataEnable(ch, on); });
}

int BinningGainLuxThresholdSet(CIspController& c, sCIspCmdTovraChAeBinningThreshold& r, uint32_t,
                               uint32_t*) {
    const uint32_t a = r.first, b = r.second;
    return OnExposure(
        c, r.hdr, [&](CAEBase& ae, size_t ch) { return ae.BinningGainLuxThresholdSet(ch, a, b); });
}

int PseudoYWeightSet(CIspController& c, sCIspCmdTovraChAePseudoYWeight& w, uint32_t, uint32_t*) {
    const uint16_t r = w.r, g = w.g, b = w.b;
    return OnExposure(c, w.hdr,
                      [&](CAEBase& ae, size_t ch) { return ae.PseudoYWeightSet(ch, r, g, b); });
}

int GainConvergenceNormalizationSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t on = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        return ae.GainConvergenceNormalizationSet(ch, on);
    });
}
int GainConvergenceNormalizationGet(CIspController& c, sCIspCmdChByte& r, uint32_t,
                                    uint32_t* reply) {
    return U8Get<&CAEBase::GainConvergenceNormalizationGet>(c, r, reply);
}

int LuxCalcParamsSet(CIspController& c, sCIspCmdChAeLuxCalcParams& r, uint32_t, uint32_t*) {
    const sLuxCalcParams params{r.calibration, r.exponent};
    return OnExposure(
        c, r.hdr, [&](CAEBase& ae, size_t ch) { return ae.LuxCalcParamsSet(ch, &params, true); });
}
int DynamicSceneMeteringConfigSet(CIspController& c, sCIspCmdTovraChAeDynamicSceneMetering& r,
                                  uint32_t, uint32_t*) {
    sCAESceneDynamicMeteringParams params;
    std::memcpy(&params, &r.centreWeight, sizeof params);
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        return ae.DynamicSceneMeteringConfigSet(ch, &params, true);
    });
}
int FaceMeteringConfigSet(CIspController& c, sCIspCmdTovraChAeFaceMetering& r, uint32_t,
                          uint32_t*) {
    sCAEFDExposureParameters params;
    std::memcpy(&params, &r.sceneTargetDefault, sizeof params);
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        return ae.FDMeteringConfigSet(ch, &params, true);
    });
}
int DynamicSceneMeteringStart(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return Operation<&CAEBase::DynamicSceneMeteringStart>(c, f, l, r);
}
int DynamicSceneMeteringStop(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return Operation<&CAEBase::DynamicSceneMeteringStop>(c, f, l, r);
}

int WindowWeightSet(CIspController& c, sCIspCmdTovraChAeWindowWeight& r, uint32_t, uint32_t*) {
    uint8_t weights[sizeof r.weights];
    std::memcpy(weights, r.weights, sizeof weights);
    return OnExposure(
        c, r.hdr, [&](CAEBase& ae, size_t ch) { return ae.WindowWeightSet(ch, weights, true); });
}

int FaceMeteringConfigGet(CIspController& c, sCIspCmdTovraChAeFaceMetering& r, uint32_t,
                          uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        sCAEFDExposureParameters params{};
        const int status = ae.FDMeteringConfigGet(ch, &params);
        std::memcpy(&r.sceneTargetDefault, &params, sizeof params);
        *replyLength = sizeof r;
        return status;
    });
}

int MeteringModeGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        sAEControlParam param{};
        const int status = ae.ControlParamGet(ch, &param);
        // A mode the host does not know is not answered: the byte stays as the host sent it.
        if (status == 0 && param.meteringMode <= static_cast<uint32_t>(MeteringMode::Faces))
            r.value = static_cast<uint8_t>(param.meteringMode);
        *replyLength = sizeof r;
        return status;
    });
}

int ParamGet(CIspController& c, sCIspCmdChAeParam& r, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        sAEControlParam p{};
        const int status = ae.ControlParamGet(ch, &p);
        r.brightnessConvSpeed = p.brightnessConvSpeed;
        r.stableRangeGoOut = p.stableRangeGoOut;
        r.outlierClipCnt = p.outlierClipCnt;
        r.maxEITOfOneFrameMs = p.maxEITOfOneFrameMs;
        r.maxAGC = p.maxAGC;
        r.flickerFreq = p.flickerFreq;
        *replyLength = sizeof r;
        return status;
    });
}

// The host's current flicker frequency (16.16 Hz) becomes the exposure's frequency in use: one
// detected sample with that frequency and no photometer counts.
int FlickerFreqUpdateCurrentSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t frequency = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        const uint16_t none[1] = {0};
        const int status = ae.FlickerFreqSet(ch, eAEPhotometerDataStatus::FlickerDetected, 1,
                                             &frequency, none, none, true, false);
        CLogger::Print("[%s] CH = 0x%x AE FlickerFreqUpdateCurrentSet freq=%d %s \n",
                       c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(frequency),
                       Outcome(status));
        return status;
    });
}

// The photometer's flicker measurement as it sends it: its status and its samples (a count of at
// most two, then their frequencies in 16.16 Hz and their two counts each) to the exposure, and the
// detection result to the white balance, which weighs the light source by it.
int FlickerFreqSet(CIspController& c, sCIspCmdTovraChAeFlickerFreq& r, uint32_t, uint32_t*) {
    constexpr size_t kSamples = std::size(sCIspCmdTovraChAeFlickerFreq{}.frequencies);
    const size_t ch = r.hdr.channel;
    const uint8_t photometer = r.photometer;
    const uint8_t detection = r.detection;
    const uint16_t count = r.count;
    uint32_t values[kSamples];
    uint16_t sampleCounts[kSamples], secondCounts[kSamples];
    for (size_t i = 0; i < kSamples; i++) {
        values[i] = r.frequencies[i];
        sampleCounts[i] = r.sampleCounts[i];
        secondCounts[i] = r.secondCounts[i];
    }
    const auto aeStatus =
        static_cast<eAEPhotometerDataStatus>(photometer >= 1 && photometer <= 4 ? photometer : 0);
    const auto awbStatus =
        static_cast<eAWBFlickerDetectionStatus>(detection >= 1 && detection <= 3 ? detection : 0);
    const int exposure = OnExposure(c, r.hdr, [&](CAEBase& ae, size_t channel) {
        return ae.FlickerFreqSet(channel, aeStatus, count, values, sampleCounts, secondCounts, true,
                                 true);
    });
    // The white balance's answer stands for both, unless the exposure refused the samples.
    int status = exposure;
    if (CAWBBase* awb = c.WhiteBalance(ch)) {
        const int32_t data[2] = {r.detectionData[0], r.detectionData[1]};
        status = static_cast<CAWBTovra*>(awb)->FlickerDetectionResultSet(
            ch, awbStatus, data, r.detectionValue, sampleCounts[0], secondCounts[0],
            sampleCounts[1]);
    }
    return exposure != 0 ? exposure : status;
}

// The exposure's tile weights, columns x rows bytes after the record.
int TileWeightSet(CIspController& c, sCIspCmdTovraChTileWeight& r, uint32_t length, uint32_t*) {
    const uint32_t columns = r.columns;
    const uint32_t rows = r.rows;
    const std::span<uint8_t> weights = TailOf(r, length);
    if (columns == 0 || rows == 0 || uint64_t{columns} * rows > weights.size())
        return -1;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        return ae.TileWeightsSet(ch, columns, rows, weights.data());
    });
}

int PreflashParamSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const uint32_t word = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        // The host's word is the first of the main-flash parameters: the preflash frame counts.
        sAEMainFlashParams params{};
        int status = ae.MainFlashParamsGet(ch, &params);
        if (status != 0)
            return status;
        static_assert(sizeof params.preflashFrames == sizeof word);
        std::memcpy(params.preflashFrames, &word, sizeof word);
        return ae.MainFlashParamsSet(ch, &params, true);
    });
}

int MeteringModeSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t mode = r.value;
    return OnExposure(c, r.hdr, [&](CAEBase& ae, size_t ch) {
        // A mode the exposure does not know is left unapplied, and the host is not told so.
        const int status = mode <= static_cast<uint8_t>(MeteringMode::Faces)
                               ? ae.MeteringModeSet(ch, static_cast<MeteringMode>(mode), true)
                               : 0;
        CLogger::Print("[%s] CH = 0x%x   AE Metering Mode Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), mode, Outcome(status));
        return status;
    });
}

// ---- Face identification -------------------------------------------------------------------

int ZidStart(CIspController& c, sCIspCmdChZidStart& r, uint32_t, uint32_t*) {
    static constexpr const char* kModes[] = {"AUTHENTICATION", "ENROLLMENT", "ATTENTION",
                                             "AUTH_W_COACHING_3DOD"};
    const size_t ch = r.hdr.channel;
    const uint8_t mode = r.mode;
    const uint32_t rate = r.rate;  // Q8
    const uint32_t retry = r.retry;
    const uint32_t session = r.session;
    // The identification runs the channel's configuration at the host's rate: the exposure's
    // limits and the capture's start rate take it, and the slave and the pipeline clock follow.
    IIspChannels* channels = c.Channels();
    constexpr uint32_t kNoConfiguration = 0xFFFF;
    if (rate != 0 && channels && channels->ChannelConfigNumber(ch) != kNoConfiguration) {
        int status = channels->AEMinMaxFrameRateSet(ch, rate, false);
        status |= channels->AEMinMaxFrameRateSet(ch, rate, true);
        CICBase* capture = c.Capture(ch);
        status |= capture ? capture->InitFrameRateSet(ch, rate) : kRefused;
        if (status == 0) {
            c.CaptureRecord(ch).faceIdRate = static_cast<uint16_t>(rate);
            c.SlaveCameraFrameSkippingControl(ch);
            c.PipelineFrequencyRequest(ch);
        }
    }
    const bool known = mode < std::size(kModes);
    int status = kRefused;
    if (known) {
        CAEBase* ae = c.Exposure(ch);
        status = ae ? ae->ZIDStart(ch, mode, rate, retry, session) : kRefused;
        // The channel now streams for analysis: its frames' vision images go to face detection.
        if (CICBase* capture = c.Capture(ch))
            capture->VisionModeSet(1);
        // The networks learn the identification's mode, the attention network its retries too.
        if (CFDDcnProcEbony* faces = CFDDcnProcEbony::instance)
            faces->PropertyWrite(ch, kPropertyFaceIdMode, mode);
        if (CDcnAttnEbony* attention = CDcnAttnEbony::instance) {
            attention->PropertyWrite(ch, kPropertyAttentionIdMode, mode);
            attention->PropertyWrite(ch, kPropertyAttentionIdRetry, retry);
        }
    }
    CLogger::Print("[%s] CH = 0x%zx  ZID (%s), fps %.3f, sessionID %u, reTry %u %s\n",
                   c.ChannelsName(), ch, known ? kModes[mode] : "INVALID",
                   static_cast<double>(rate) / 256.0, session, retry, Outcome(status));
    return status;
}

// The networks' arguments go to the controller's properties on channel 3.
namespace {
int NetworkArgumentSet(CIspController& c, const sCIspCmdChHalf& r, const char* format,
                       uint32_t property) {
    constexpr size_t kIdentificationChannel = 3;
    const uint16_t value = r.value;
    CLogger::Print(format, c.ChannelsName(), static_cast<unsigned>(r.hdr.channel),
                   static_cast<int>(value));
    if (kIdentificationChannel < c.ChannelCount())
        property_commands::PropertyWrite(c, kIdentificationChannel, property, value);
    return 0;
}
}  // namespace

int ZidAlgoArgsSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    constexpr uint32_t kPropertyZidFeature = 0x1703;
    return NetworkArgumentSet(c, r, "[%s] CH = 0x%x  ZID ARGS set feature %d\n",
                              kPropertyZidFeature);
}

int FdAlgoArgsSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    constexpr uint32_t kPropertyFdAttribute = 0x1902;
    return NetworkArgumentSet(c, r, "[%s] CH = 0x%x FD ARGS set attr %d\n", kPropertyFdAttribute);
}

}  // namespace exposure_commands
