#include "camera/controller/exposure_commands.h"

#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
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
    return U32Set<&CAEBase::GainCapSet, kGainCap, kPropertyGainCap>(c, f, l, r);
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

}  // namespace exposure_commands
