#include "camera/controller/exposure_commands.h"

#include <cstring>
#include <iterator>

#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "camera/controller/property_commands.h"
#include "kfx/core/CLogger.h"

namespace exposure_commands {
namespace {

constexpr int kRefused = -1;
constexpr size_t kValue = 12;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

template <class Call>
int OnExposure(CIspController& c, const uCIspCmd* frame, Call call) {
    const size_t ch = frame->hdrCh.channel;
    CAEBase* ae = c.Exposure(ch);
    if (!ae) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx CMD = %#04x: no exposure filter\n", c.ChannelsName(), ch,
                       static_cast<unsigned>(frame->hdr.id));
        return kRefused;
    }
    return call(*ae, ch);
}

// One u32 of the exposure, asked for and answered at +12.
template <int (CAEBase::*Get)(uint64_t, uint32_t*)>
int U32Get(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint32_t value = FrameField<uint32_t>(frame, kValue);
        const int status = (ae.*Get)(ch, &value);
        FrameFieldSet(frame, kValue, value);
        *replyLength = kValue + sizeof value;
        return status;
    });
}

// One byte of the exposure, asked for and answered at +12.
template <int (CAEBase::*Get)(uint64_t, uint8_t*)>
int U8Get(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint8_t value = 0;
        const int status = (ae.*Get)(ch, &value);
        FrameFieldSet(frame, kValue, value);
        *replyLength = kValue + sizeof value;
        return status;
    });
}

// The host's records as the table's least lengths count them.
static_assert(sizeof(sLuxCalcParams) == 8 && sizeof(sCAESceneDynamicMeteringParams) == 40 &&
              sizeof(sCAEFDExposureParameters) == 24);

// A record of the exposure, copied from +12 on.
template <class Record, int (CAEBase::*Set)(uint64_t, const Record*, bool)>
int RecordSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const Record record = FrameField<Record>(frame, kValue);
    return OnExposure(c, frame,
                      [&](CAEBase& ae, size_t ch) { return (ae.*Set)(ch, &record, true); });
}

// An operation of the exposure without a payload.
template <int (CAEBase::*Run)(uint64_t, bool)>
int Operation(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) { return (ae.*Run)(ch, true); });
}

// After the exposure took a limit, the capture's property of the same limit follows it
// (property 0: none does).
int CaptureFollows(CIspController& c, size_t ch, int status, uint32_t property, uint32_t value) {
    CICBase* capture = property != 0 ? c.Capture(ch) : nullptr;
    if (status != 0 || !capture)
        return status;
    return capture->PropertyWrite(ch, property, value);
}

// One u32 of the exposure from +12, logged as "<label>value]", and the capture property that
// follows it.
template <int (CAEBase::*Set)(uint64_t, uint32_t, bool), const char* Label, uint32_t Property = 0>
int U32Set(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t value = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = CaptureFollows(c, ch, (ae.*Set)(ch, value, true), Property, value);
        CLogger::Print("[%s] CH = 0x%x   %s%u] %s\n", c.ChannelsName(), static_cast<unsigned>(ch),
                       Label, value, Outcome(status));
        return status;
    });
}

// One of the sensor's own digital gains from +12: they go to the capture, not the exposure.
template <int (CICBase::*Set)(uint64_t, uint16_t, bool), const char* Label>
int CaptureGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    const uint16_t gain = FrameField<uint16_t>(frame, 12);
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

int ClipGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::OutlierClipCountGet>(c, f, l, r);
}
int ClipSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::OutlierClipCountSet, kClip>(c, f, l, r);
}
int TargetGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::TargetBrightnessGet>(c, f, l, r);
}
int TargetSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::TargetBrightnessSet, kTarget>(c, f, l, r);
}
int StabilityGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::StabilityToUnstableGet>(c, f, l, r);
}
int StabilitySet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::StabilityToUnstableSet, kStability>(c, f, l, r);
}
int StabilityToStableGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::StabilityToStableGet>(c, f, l, r);
}
int StabilityToStableSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::StabilityToStableSet, kStability>(c, f, l, r);
}
int GainCapMinGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::GainCapMinGet>(c, f, l, r);
}
int GainCapMinSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::GainCapMinSet, kGainCapMin>(c, f, l, r);
}
int GainCapWithExposureGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::GainCapInIntegrationGet>(c, f, l, r);
}
int GainCapWithExposureSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::GainCapInIntegrationSet, kGainCapWithExposure>(c, f, l, r);
}
int GainCapOffGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::GainCapMinOffExpTimeGet>(c, f, l, r);
}
int GainCapOffSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::GainCapMinOffExpTimeSet, kGainCapOff>(c, f, l, r);
}
int GainCapGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::GainCapGet>(c, f, l, r);
}
int IntegrationTimeMaxGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::MaxIntegrationTimeGet>(c, f, l, r);
}

int GainCapSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    const int status = U32Set<&CAEBase::GainCapSet, kGainCap, kPropertyGainCap>(c, f, l, r);
    if (status == 0)
        c.ExposureRecord(f->hdrCh.channel).gainCap = FrameField<uint32_t>(f, kValue);
    return status;
}
int IntegrationTimeMaxSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Set<&CAEBase::MaxIntegrationTimeSet, kIntegrationTimeMax,
                  kPropertyIntegrationTimeMax>(c, f, l, r);
}

int BiasGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint16_t bias = 0;
        const int status = ae.ExposureBiasGet(ch, &bias);
        FrameFieldSet(frame, kValue, bias);
        *replyLength = 14;
        return status;
    });
}

int BiasSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t bias = FrameField<uint16_t>(frame, 12);
    const uint32_t value = FrameField<uint32_t>(frame, 16);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.ExposureBiasSet(ch, bias, value, true);
        CLogger::Print("[%s] CH = 0x%x   AE Bias Exposure Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), bias, Outcome(status));
        return status;
    });
}

int SensorDigitalGainSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return CaptureGainSet<&CICBase::ManualSensorDigitalGainSet, kSensorDigitalGain>(c, f, l, r);
}
int DigitalGainSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return CaptureGainSet<&CICBase::ManualDigitalGainSet, kDigitalGain>(c, f, l, r);
}

int ManualModeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const auto mode =
        FrameField<uint8_t>(frame, 12) == 1 ? eAEManualMode::FixedIntegration : eAEManualMode::Auto;
    return OnExposure(c, frame,
                      [&](CAEBase& ae, size_t ch) { return ae.ManualModeSet(ch, mode, true); });
}

int EvMinusGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint16_t min = 0, max = 0;
        const int status = ae.EVMinusMinMaxGet(ch, &min, &max);
        FrameFieldSet(frame, 12, min);
        FrameFieldSet(frame, 14, max);
        *replyLength = 16;
        return status;
    });
}

int EvMinusSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t min = FrameField<uint16_t>(frame, 12), max = FrameField<uint16_t>(frame, 14);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.EVMinusMinMaxSet(ch, min, max, true);
        CLogger::Print("[%s] CH = 0x%x   AE EVMinus Set [%u, %u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), min, max, Outcome(status));
        return status;
    });
}

int StableGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint8_t stable = 0, under = 0, over = 0;
        const int status = ae.StableGet(ch, &stable, &under, &over);
        FrameFieldSet(frame, 12, stable);
        FrameFieldSet(frame, 13, under);
        FrameFieldSet(frame, 14, over);
        *replyLength = 15;
        CLogger::Print("[%s] CH = 0x%x   AE Stable Get [stable:%u under:%u over:%u] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), stable, under, over,
                       Outcome(status));
        return status;
    });
}

int SlowSyncFlashGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        bool on = false;
        const int status = ae.SlowSyncFlashGet(ch, &on);
        FrameFieldSet<uint8_t>(frame, 12, on ? 1 : 0);
        *replyLength = 13;
        return status;
    });
}

int SlowSyncFlashSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t on = FrameField<uint8_t>(frame, 12);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.SlowSyncFlashSet(ch, on != 0, true);
        CLogger::Print("[%s] CH = 0x%x   Slow Sync Flash Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), on, Outcome(status));
        return status;
    });
}

int SpeedGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        // Both directions answer into the one byte: the host reads a single speed.
        uint8_t speed = 0;
        const int status = ae.ConvergenceSpeedGet(ch, &speed, &speed);
        FrameFieldSet(frame, 12, speed);
        *replyLength = 13;
        return status;
    });
}

int TwoWaySpeedGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint8_t toDark = 0, toBright = 0;
        const int status = ae.ConvergenceSpeedGet(ch, &toDark, &toBright);
        FrameFieldSet(frame, 12, toDark);
        FrameFieldSet(frame, 13, toBright);
        *replyLength = 14;
        return status;
    });
}

int AgcSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t gain = FrameField<uint16_t>(frame, 12);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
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

int ModeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        eAEMode mode = eAEMode::Normal;
        const int status = ae.OperationModeGet(ch, &mode);
        FrameFieldSet(frame, kValue, static_cast<uint32_t>(mode));
        *replyLength = kValue + sizeof(uint32_t);
        return status;
    });
}

int PanoLimitSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const int16_t up = FrameField<int16_t>(frame, 12), down = FrameField<int16_t>(frame, 14);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.PanoAELimitSet(ch, down, up, true);
        CLogger::Print("[%s] CH = 0x%x   Pano Limits [up %d, down %d] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), up, down, Outcome(status));
        return status;
    });
}

int PanoMaxExposureAdjustmentSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t value = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.PropertyWrite(ch, kPropertyPanoMaxExposureAdjustment, value, 1);
        CLogger::Print("[%s] CH = 0x%x   Max Exposure Adjustment %d %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), static_cast<int>(value), Outcome(status));
        return status;
    });
}

int PanoMaxExposureAdjustmentGet(CIspController& c, uCIspCmd* frame, uint32_t,
                                 uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        uint32_t value = 0;
        const int status = ae.PropertyRead(ch, kPropertyPanoMaxExposureAdjustment, &value);
        FrameFieldSet(frame, kValue, value);
        *replyLength = kValue + sizeof value;
        return status;
    });
}

namespace {

// The exposure's updates stop or go on; not while a channel that follows another is starting,
// when the exposure holds its own suspension.
int Suspension(CIspController& c, uCIspCmd* frame, bool suspend) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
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

int StageDetectEnableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t on = FrameField<uint8_t>(frame, kValue);
    return OnExposure(c, frame,
                      [&](CAEBase& ae, size_t ch) { return ae.StageDetectEnableSet(ch, on); });
}
int StageDetectEnableGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U8Get<&CAEBase::StageDetectEnableGet>(c, f, l, r);
}

int FdaeWeightMultiplierSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const int32_t multiplier = FrameField<int32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        const int status = ae.FdaeWeightMultiplierSet(ch, multiplier, true);
        CLogger::Print("[%s] CH = 0x%x   Fdae Weight Multiplier Set [%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), static_cast<unsigned>(multiplier),
                       Outcome(status));
        return status;
    });
}

int MaxFrameRateGainLimitSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t limit = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        return ae.MaxFrameRateGainLimitSet(ch, limit, true);
    });
}
int MaxFrameRateGainLimitGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U32Get<&CAEBase::MaxFrameRateGainLimitGet>(c, f, l, r);
}

int TilesMatrixMetaDataEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t on = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame,
                      [&](CAEBase& ae, size_t ch) { return ae.TilesMatrixMetaDataEnable(ch, on); });
}

int BinningGainLuxThresholdSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t a = FrameField<uint32_t>(frame, 12), b = FrameField<uint32_t>(frame, 16);
    return OnExposure(
        c, frame, [&](CAEBase& ae, size_t ch) { return ae.BinningGainLuxThresholdSet(ch, a, b); });
}

int PseudoYWeightSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t r = FrameField<uint16_t>(frame, 12), g = FrameField<uint16_t>(frame, 14),
                   b = FrameField<uint16_t>(frame, 16);
    return OnExposure(c, frame,
                      [&](CAEBase& ae, size_t ch) { return ae.PseudoYWeightSet(ch, r, g, b); });
}

int GainConvergenceNormalizationSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t on = FrameField<uint8_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        return ae.GainConvergenceNormalizationSet(ch, on);
    });
}
int GainConvergenceNormalizationGet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return U8Get<&CAEBase::GainConvergenceNormalizationGet>(c, f, l, r);
}

int LuxCalcParamsSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return RecordSet<sLuxCalcParams, &CAEBase::LuxCalcParamsSet>(c, f, l, r);
}
int DynamicSceneMeteringConfigSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return RecordSet<sCAESceneDynamicMeteringParams, &CAEBase::DynamicSceneMeteringConfigSet>(c, f,
                                                                                              l, r);
}
int FaceMeteringConfigSet(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return RecordSet<sCAEFDExposureParameters, &CAEBase::FDMeteringConfigSet>(c, f, l, r);
}
int DynamicSceneMeteringStart(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return Operation<&CAEBase::DynamicSceneMeteringStart>(c, f, l, r);
}
int DynamicSceneMeteringStop(CIspController& c, uCIspCmd* f, uint32_t l, uint32_t* r) {
    return Operation<&CAEBase::DynamicSceneMeteringStop>(c, f, l, r);
}

int WindowWeightSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    uint8_t weights[sizeof(sAEWindowWeightFields::weights)];
    std::memcpy(weights, FrameBytes(frame, kValue), sizeof weights);
    return OnExposure(
        c, frame, [&](CAEBase& ae, size_t ch) { return ae.WindowWeightSet(ch, weights, true); });
}

int FaceMeteringConfigGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        sCAEFDExposureParameters params{};
        const int status = ae.FDMeteringConfigGet(ch, &params);
        FrameFieldSet(frame, kValue, params);
        *replyLength = kValue + sizeof params;
        return status;
    });
}

int MeteringModeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        sAEControlParam param{};
        const int status = ae.ControlParamGet(ch, &param);
        // A mode the host does not know is not answered: the byte stays as the host sent it.
        if (status == 0 && param.meteringMode <= static_cast<uint32_t>(MeteringMode::Faces))
            FrameFieldSet(frame, kValue, static_cast<uint8_t>(param.meteringMode));
        *replyLength = kValue + 1;
        return status;
    });
}

int ParamGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        sAEControlParam p{};
        const int status = ae.ControlParamGet(ch, &p);
        const uint32_t answer[] = {p.brightnessConvSpeed, p.stableRangeGoOut, p.outlierClipCnt,
                                   p.maxEITOfOneFrameMs,  p.maxAGC,           p.flickerFreq};
        FrameFieldSet(frame, kValue, answer);
        *replyLength = kValue + sizeof answer;
        return status;
    });
}

// The host's current flicker frequency (16.16 Hz) becomes the exposure's frequency in use: one
// detected sample with that frequency and no photometer counts.
int FlickerFreqUpdateCurrentSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t frequency = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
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
int FlickerFreqSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr size_t kSamples = 2;
    const size_t ch = frame->hdrCh.channel;
    const uint8_t photometer = FrameField<uint8_t>(frame, 12);
    const uint8_t detection = FrameField<uint8_t>(frame, 13);
    const uint16_t count = FrameField<uint16_t>(frame, 14);
    uint32_t values[kSamples];
    uint16_t sampleCounts[kSamples], secondCounts[kSamples];
    for (size_t i = 0; i < kSamples; i++) {
        values[i] = FrameField<uint32_t>(frame, 16 + 4 * i);
        sampleCounts[i] = FrameField<uint16_t>(frame, 24 + 2 * i);
        secondCounts[i] = FrameField<uint16_t>(frame, 28 + 2 * i);
    }
    const auto aeStatus =
        static_cast<eAEPhotometerDataStatus>(photometer >= 1 && photometer <= 4 ? photometer : 0);
    const auto awbStatus =
        static_cast<eAWBFlickerDetectionStatus>(detection >= 1 && detection <= 3 ? detection : 0);
    const int exposure = OnExposure(c, frame, [&](CAEBase& ae, size_t channel) {
        return ae.FlickerFreqSet(channel, aeStatus, count, values, sampleCounts, secondCounts, true,
                                 true);
    });
    // The white balance's answer stands for both, unless the exposure refused the samples.
    int status = exposure;
    if (CAWBBase* awb = c.WhiteBalance(ch)) {
        const int32_t data[2] = {FrameField<int32_t>(frame, 32), FrameField<int32_t>(frame, 36)};
        status = static_cast<CAWBTovra*>(awb)->FlickerDetectionResultSet(
            ch, awbStatus, data, FrameField<int32_t>(frame, 40), sampleCounts[0], secondCounts[0],
            sampleCounts[1]);
    }
    return exposure != 0 ? exposure : status;
}

// The exposure's tile weights, columns x rows bytes from +24 of the frame.
int TileWeightSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    constexpr size_t kWeights = 24;
    const uint32_t columns = FrameField<uint32_t>(frame, 16);
    const uint32_t rows = FrameField<uint32_t>(frame, 20);
    if (columns == 0 || rows == 0 || uint64_t{columns} * rows > length - kWeights)
        return -1;
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
        return ae.TileWeightsSet(ch, columns, rows, FrameBytes(frame, kWeights));
    });
}

int PreflashParamSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t word = FrameField<uint32_t>(frame, kValue);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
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

int MeteringModeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t mode = FrameField<uint8_t>(frame, 12);
    return OnExposure(c, frame, [&](CAEBase& ae, size_t ch) {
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

int ZidStart(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    static constexpr const char* kModes[] = {"AUTHENTICATION", "ENROLLMENT", "ATTENTION",
                                             "AUTH_W_COACHING_3DOD"};
    const size_t ch = frame->hdrCh.channel;
    const uint8_t mode = FrameField<uint8_t>(frame, 12);
    const uint32_t rate = FrameField<uint32_t>(frame, 16);  // Q8
    const uint32_t retry = FrameField<uint32_t>(frame, 20);
    const uint32_t session = FrameField<uint32_t>(frame, 24);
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
    }
    // TODO(faces): the face-detection network's property 0x180C takes the mode, the detection
    // network's 0x190C the mode and 0x190A the retry count.
    CLogger::Print("[%s] CH = 0x%zx  ZID (%s), fps %.3f, sessionID %u, reTry %u %s\n",
                   c.ChannelsName(), ch, known ? kModes[mode] : "INVALID",
                   static_cast<double>(rate) / 256.0, session, retry, Outcome(status));
    return status;
}

// The networks' arguments go to the controller's properties on channel 3.
namespace {
int NetworkArgumentSet(CIspController& c, const uCIspCmd* frame, const char* format,
                       uint32_t property) {
    constexpr size_t kIdentificationChannel = 3;
    const uint16_t value = FrameField<uint16_t>(frame, 12);
    CLogger::Print(format, c.ChannelsName(), static_cast<unsigned>(frame->hdrCh.channel),
                   static_cast<int>(value));
    if (kIdentificationChannel < c.ChannelCount())
        property_commands::PropertyWrite(c, kIdentificationChannel, property, value);
    return 0;
}
}  // namespace

int ZidAlgoArgsSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr uint32_t kPropertyZidFeature = 0x1703;
    return NetworkArgumentSet(c, frame, "[%s] CH = 0x%x  ZID ARGS set feature %d\n",
                              kPropertyZidFeature);
}

int FdAlgoArgsSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr uint32_t kPropertyFdAttribute = 0x1902;
    return NetworkArgumentSet(c, frame, "[%s] CH = 0x%x FD ARGS set attr %d\n",
                              kPropertyFdAttribute);
}

}  // namespace exposure_commands
