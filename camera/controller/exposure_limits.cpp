// The exposure commands that depend on the channel's selected configuration or on the state of
// its exposure control: the frame-rate limits, the integration time and the manual exposure, the
// convergence speeds and modes that reach the tone mapping too, the bracketing mode and the
// exposure's gain tables.

#include <algorithm>
#include <cstring>
#include <span>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/algocontrol_commands.h"
#include "camera/algorithms/exposure/filter/CAEBase.h"
#include "camera/algorithms/filter/CAFilterBase.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/exposure_commands.h"
#include "camera/controller/multicam_commands.h"
#include "camera/controller/typed_handler.h"
#include "camera/focus/filter/CAFBase.h"
#include "kfx/core/CLogger.h"
#include "platform/registers.h"

namespace exposure_commands {
namespace {

constexpr int kRefused = -1;
// The configuration number of a channel that has none selected; the commands below test for it
// before they ask the capture for a configuration.
constexpr uint32_t kNoConfig = 0xFFFF;
// The channel whose frame rate only its sensor keeps.
constexpr size_t kSensorOnlyChannel = 5;
// One frame at a rate in Q8, in microseconds: 256 000 000 / rate.
constexpr uint64_t kFrameMicrosQ8 = 256'000'000;
// The tone mapping's filter strength after a change of convergence speed.
constexpr uint32_t kLtmStrength = 128;
constexpr uint32_t kLtmPropertyPanorama = 515;
constexpr uint32_t kToneCurveRatioSuspend = 0xA01;
constexpr uint32_t kToneCurveRatioResume = 0xA02;
// The strobe: the front camera's external flash select, and the capture's and the frame history's
// properties of the channels flashed together.
constexpr size_t kExternalFlashChannel = 2;
constexpr RegisterBlock kExternalFlashSelect{0x22BAE800C};
constexpr uint32_t kPropertyFlashChannels = 1446;
constexpr uint32_t kHistoryFlashChannels = 3335;
// The shortest last exposure of a table that avoids flicker: 1/90 s.
constexpr uint64_t kFlickerFreeNs = 11'111'111;
// Valid table types are 0 to 8; the table commands refuse larger ones before the exposure filter
// sees them.
constexpr uint32_t kTableTypes = 9;
// The one table type whose host entries are also kept in the channel's exposure record.
constexpr uint32_t kTableKept = 4;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

// Missing channels read the same as a channel without a configuration, so callers need one test
// for both.
uint32_t ConfigNumber(CIspController& c, size_t ch) {
    return c.Channels() ? c.Channels()->ChannelConfigNumber(ch) : kNoConfig;
}

// The selected configuration of the channel's sensor; false without one.
bool SelectedConfig(CIspController& c, size_t ch, sCICConfigurationGet* config) {
    const uint32_t number = ConfigNumber(c, ch);
    CICBase* capture = c.Capture(ch);
    *config = {};
    // The tests run left to right, so the capture is asked only when there is both a number and a
    // capture. The record was cleared above, so nothing of the caller's old contents survives a
    // failure.
    return number != kNoConfig && capture &&
           capture->ConfigurationGet(ch, number, config, eContextSwitchConfiguration{}) == 0;
}

// Shared by both getters. A limit stored by the host wins over the configuration's own rate, and a
// stored 0 falls back to the configuration. The command answers success even when the channel has
// no configuration.
int FrameRateGet(CIspController& c, sCIspCmdChWord& r, uint32_t* replyLength, bool maximum) {
    const size_t ch = r.hdr.channel;
    sCICConfigurationGet config;
    const sChannelExposure& e = c.ExposureRecord(ch);
    // Without a configuration the word is answered as it came.
    uint32_t value = r.value;
    if (SelectedConfig(c, ch, &config)) {
        const uint16_t stored = maximum ? e.frameRateMax : e.frameRateMin;
        value = stored != 0 ? stored : maximum ? config.maxFrameRate : config.minFrameRate;
    }
    r.value = value;
    *replyLength = sizeof r;
    if (maximum)
        CLogger::Print("[%s] CH = 0x%x   AE Frame Rate Max Get [0x%x] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), value, Outcome(0));
    else
        CLogger::Print("[%s] CH = 0x%x   AE Frame Rate Min Get [0x%x] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), value, Outcome(0));
    return 0;
}

// The tone mapping follows a change of the exposure's convergence speed.
int LtmFollows(CIspController& c, size_t ch, int status) {
    // The tone mapping is touched only after the exposure took the speed. A failed status passes
    // through unchanged, and a channel without local tone mapping keeps the exposure's success.
    CLTM* ltm = c.Channels() ? c.Channels()->ChannelLocalToneMapping(ch) : nullptr;
    return status == 0 && ltm ? ltm->FilterStrengthSet(kLtmStrength, true) : status;
}

// Suspend and resume are two separate properties, each triggered by writing 1, so the caller's
// choice of property carries the meaning. A channel without a tone curve refuses.
int ToneCurveProperty(CIspController& c, const uCIspCmd* frame, uint32_t property) {
    CToneCurve* curve =
        c.Channels() ? c.Channels()->ChannelToneCurve(frame->hdrCh.channel) : nullptr;
    return curve ? curve->PropertyWrite(property, 1, -1) : kRefused;
}

}  // namespace

int FrameRateMaxGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* replyLength) {
    return FrameRateGet(c, r, replyLength, true);
}
int FrameRateMinGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* replyLength) {
    return FrameRateGet(c, r, replyLength, false);
}

int FrameRateMaxSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t value = r.value;
    // Both cases answer success without storing or logging anything, so the stored limit stays as
    // it was. The test also guarantees that Channels() exists for the call below, since
    // ConfigNumber gives kNoConfig without it.
    if (ch == kSensorOnlyChannel || ConfigNumber(c, ch) == kNoConfig)
        return 0;
    CICBase* capture = c.Capture(ch);
    // A limit of 0 leaves the exposure's frame lengths as they are.
    int status = value != 0 ? c.Channels()->AEMinMaxFrameRateSet(ch, value, true) : 0;
    // The sensor hears the rate only after the exposure accepted it, and it hears a 0 too, which
    // the exposure is not given.
    if (status == 0)
        status = capture ? capture->InitFrameRateSet(ch, value) : kRefused;
    if (status == 0) {
        // Stored only when exposure and sensor both took the rate. Storing 0 makes FrameRateMaxGet
        // answer the configuration's maximum again.
        c.ExposureRecord(ch).frameRateMax = static_cast<uint16_t>(value);
        // A slave skips down from its master's new rate, and the pipeline's clock follows.
        if (value != 0) {
            c.SlaveCameraFrameSkippingControl(ch);
            c.PipelineFrequencyRequest(ch);
        }
    }
    CLogger::Print("[%s] CH = 0x%x   AE Frame Rate Max Set [0x%x] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), value, Outcome(status));
    return status;
}

int FrameRateMinSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t value = r.value;
    int status = 0;
    // The minimum splits by channel: the sensor-only channel passes it to its sensor and stores
    // nothing, while the others pass it to the exposure alone and store it. A channel without a
    // configuration does neither and answers success.
    if (ch == kSensorOnlyChannel) {
        CICBase* capture = c.Capture(ch);
        status = capture ? capture->InitFrameRateSet(ch, value) : kRefused;
    } else if (ConfigNumber(c, ch) != kNoConfig) {
        // Unlike the maximum, a minimum of 0 is handed to the exposure as well.
        status = c.Channels()->AEMinMaxFrameRateSet(ch, value, false);
        if (status == 0)
            c.ExposureRecord(ch).frameRateMin = static_cast<uint16_t>(value);
    }
    CLogger::Print("[%s] CH = 0x%x   AE Frame Rate Min Set [0x%x] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), value, Outcome(status));
    return status;
}

int IntegrationTimeSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    uint32_t value = r.value;
    CAEBase* ae = c.Exposure(ch);
    CICBase* capture = c.Capture(ch);
    if (!ae || !capture)
        return kRefused;
    if (c.Streaming(ch)) {
        // At most one frame at the configuration's lowest rate.
        sCICConfigurationGet config;
        if (!SelectedConfig(c, ch, &config))
            return kRefused;
        // At a lowest rate of 30 fps, 7680 in Q8, a frame lasts 256000000 / 7680 = 33333
        // microseconds, so a request for 50000 is cut to 33333. A rate of 0 skips the limit, which
        // would otherwise divide by zero.
        if (config.minFrameRate != 0)
            value = static_cast<uint32_t>(
                std::min<uint64_t>(value, kFrameMicrosQ8 / config.minFrameRate));
    }
    int status;
    // Exposure control counts as running only when it is enabled and not suspended; then the
    // filter alone is told, and the sensor is not written from here.
    if (c.ExposureRecord(ch).aeEnabled && !c.ExposureSuspended(ch)) {
        status = ae->IntegrationTimeSet(ch, value, true);
    } else {
        // Without running exposure control the sensor takes the time itself.
        status = capture->ManualExposureTimeSet(ch, value, true);
        // The filter is given the same time once the sensor has accepted it, so its idea of the
        // exposure matches what the sensor was set to. If the sensor refuses, the filter keeps its
        // old time.
        if (status == 0)
            status = ae->IntegrationTimeSet(ch, value, true);
    }
    CLogger::Print("[%s] CH = 0x%x   AE Integration Time Set [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), value, Outcome(status));
    return status;
}

int SensorIntegrationTimeMinGet(CIspController& c, sCIspCmdChWord& r, uint32_t,
                                uint32_t* replyLength) {
    sCICConfigurationGet config;
    // The bound comes from the selected configuration, not from the running exposure. Without a
    // configuration the command is refused and both the word and the reply length stay untouched.
    if (!SelectedConfig(c, r.hdr.channel, &config))
        return kRefused;
    r.value = config.minExposure;
    *replyLength = sizeof r;
    return 0;
}

int SensorIntegrationTimeMaxGet(CIspController& c, sCIspCmdChWord& r, uint32_t,
                                uint32_t* replyLength) {
    sCICConfigurationGet config;
    if (!SelectedConfig(c, r.hdr.channel, &config))
        return kRefused;
    // Same path as the minimum, with the other end of the configuration's exposure range.
    r.value = config.maxExposure;
    *replyLength = sizeof r;
    return 0;
}

int IntegrationGainSet(CIspController& c, sCIspCmdChAeIntegrationGain& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    uint32_t exposure = r.exposure;
    const uint16_t analog = r.analogGain;
    const uint16_t isp = r.ispGain;
    const uint16_t digital = r.digitalGain;
    const uint32_t tag = r.tag;
    const uint32_t rate = r.frameRate;  // Q8; 0 keeps the rate
    // The gains are 8.8 fixed point, so each product is divided by 256 to stay in that format: ISP
    // 512 (2x) and analog 512 (2x) give 1024, and digital 256 (1x) leaves 1024, or 4x. The first
    // factor is widened to 64 bits so the products cannot wrap.
    const uint32_t total = static_cast<uint32_t>(uint64_t{isp} * analog / 256 * digital / 256);
    CLogger::Print(
        "[%s] CH = %u cfg %d, Manual AE  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: "
        "0x%x), FRAMERATE %f fps, tag %u]\n",
        c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(ConfigNumber(c, ch)),
        static_cast<int>(exposure), total, analog, isp, digital, static_cast<double>(rate) / 256.0,
        tag);
    CAEBase* ae = c.Exposure(ch);
    CICBase* capture = c.Capture(ch);
    if (!ae || !capture)
        return kRefused;
    const bool streaming = c.Streaming(ch);
    // The rate and exposure limits apply only to a streaming channel; otherwise the host's values
    // go on unchecked against the configuration.
    if (streaming) {
        sCICConfigurationGet config;
        if (!SelectedConfig(c, ch, &config))
            return kRefused;
        // The highest rate is rounded to a whole number of frames per second, so a configuration
        // of 29.97 fps still accepts a request for 30: (7672 + 128) / 256 = 30, times 256 is 7680.
        const uint32_t highest = (config.maxFrameRate + 128u) / 256u * 256u;
        // A given rate must lie within the configuration's range and leave room for the exposure:
        // at 7680 the longest is 33333 microseconds. A rate of 0 short-circuits all of this, which
        // also keeps the division from seeing a zero divisor.
        const bool outside = rate != 0 && (rate > highest || rate < config.minFrameRate ||
                                           uint64_t{exposure} > kFrameMicrosQ8 / rate);
        if (outside) {
            CLogger::Print("[%s] CH = 0x%x   Manual AE set %s\n", c.ChannelsName(),
                           static_cast<unsigned>(ch), Outcome(kRefused));
            return kRefused;
        }
        // This matters for a rate of 0. With a given rate the test above already held the exposure
        // to one frame at that rate, which is no longer than one at the lowest rate.
        if (config.minFrameRate != 0)
            exposure = static_cast<uint32_t>(
                std::min<uint64_t>(exposure, kFrameMicrosQ8 / config.minFrameRate));
    }
    const bool aeOn = c.ExposureRecord(ch).aeEnabled;
    const bool suspended = c.ExposureSuspended(ch);
    int status;
    // Three cases follow. Running control refuses the command; control that is enabled but
    // suspended on a streaming channel takes the values through the filter; in the remaining cases
    // the sensor is set directly.
    if (aeOn && !suspended) {
        // Running exposure control owns the exposure.
        status = kRefused;
    } else if (aeOn && streaming) {
        status = ae->ManualExposureGainSet(ch, exposure, analog, isp, digital, rate, tag, true);
    } else {
        status =
            capture->ManualExposureGainSet(ch, exposure, analog, isp, digital, rate, tag, true);
        // The filter follows the sensor with the exposure and the combined gain. The bitwise or
        // does not short-circuit, so both calls are made even when one fails, and either failure
        // makes the status nonzero.
        if (status == 0)
            status = ae->IntegrationTimeSet(ch, exposure, true) |
                     ae->GainSet(ch, static_cast<uint16_t>(total), true);
    }
    if (status != 0)
        CLogger::Print("[%s] CH = 0x%x   Manual AE set %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), Outcome(status));
    return status;
}

int SpeedSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint8_t speed = r.value;
    CAEBase* ae = c.Exposure(ch);
    // One speed serves both directions, towards dark and towards bright. Without an exposure
    // filter the refusal passes through LtmFollows, so the tone mapping stays as it is.
    const int status =
        LtmFollows(c, ch, ae ? ae->ConvergenceSpeedSet(ch, speed, speed, true) : kRefused);
    CLogger::Print("[%s] CH = 0x%x   AE Speed Set [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), speed, Outcome(status));
    return status;
}

int TwoWaySpeedSet(CIspController& c, sCIspCmdChAeTwoWaySpeed& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint8_t toDark = r.toDark;
    const uint8_t toBright = r.toBright;
    CAEBase* ae = c.Exposure(ch);
    // The order of the two speeds matters: towards dark first, towards bright second. Swapped, the
    // exposure would converge at the wrong speed in each direction.
    const int status =
        LtmFollows(c, ch, ae ? ae->ConvergenceSpeedSet(ch, toDark, toBright, true) : kRefused);
    CLogger::Print("[%s] CH = 0x%x   AE Two Way Speed Set: l2s [%u], s2l [%u] %s\n",
                   c.ChannelsName(), static_cast<unsigned>(ch), toDark, toBright, Outcome(status));
    return status;
}

int ModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint16_t mode = r.value;
    // A panorama holds the local tone mapping still across the sweep, streaming or not; the
    // answer is the exposure's.
    if (IIspChannels* channels = c.Channels())
        if (CAlgoControl* algo = channels->ChannelAlgoControl(ch))
            algo->PropertyWrite(ch, algocontrol::kPropLtmHold,
                                mode == static_cast<uint16_t>(eAEMode::Panorama) ? 1 : 0);
    // The mode only changes on a streaming channel.
    if (!c.Streaming(ch))
        return 0;
    CAEBase* ae = c.Exposure(ch);
    CLTM* ltm = c.Channels() ? c.Channels()->ChannelLocalToneMapping(ch) : nullptr;
    // The tone mapping is told first whether the mode is 1, and its failure keeps the mode from
    // reaching the exposure. A channel without local tone mapping counts as success, so the
    // exposure alone decides.
    int status = ltm ? ltm->PropertyWrite(kLtmPropertyPanorama, mode == 1, -1) : 0;
    if (status == 0)
        status = ae ? ae->OperationModeSet(ch, static_cast<eAEMode>(mode), true) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   AE Mode %d %s\n", c.ChannelsName(), static_cast<unsigned>(ch),
                   mode, Outcome(status));
    return status;
}

int ExposureRatioUpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // Pairs with ExposureRatioUpdateResume, which writes the other property to the same tone
    // curve.
    return ToneCurveProperty(c, frame, kToneCurveRatioSuspend);
}
int ExposureRatioUpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return ToneCurveProperty(c, frame, kToneCurveRatioResume);
}

int BracketingModeSet(CIspController& c, sCIspCmdChAeBracketingMode& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    sChannelExposure& e = c.ExposureRecord(ch);
    const uint16_t pending = r.pending;
    const uint32_t mode = r.mode;
    // The pending value is kept here and for the master below before the mode is checked, so it
    // stays stored even when the mode is refused.
    e.pendingBracketingMode = pending;
    // The master of a synchronised group takes the group's captures: it keeps the mode too.
    const size_t master = CSystemConfigurator::MasterChannelGet(ch);
    // The record is looked up only for a master that is another channel and lies within the
    // channel count, so a master number out of range never indexes a record.
    if (c.SyncGroups().on && master != ch && master < c.ChannelCount())
        c.ExposureRecord(master).pendingBracketingMode = pending;
    int status = 0;
    // Accepted modes are 0 to 2 and 4 to 9. A refused mode leaves the channel's earlier bracketing
    // mode in place.
    if (mode > 9 || mode == 3) {
        CLogger::Print("Invalid OIS bracketing mode  0x%08x\n", mode);
        status = kRefused;
    } else {
        e.bracketingMode = mode;
        // Without channels the mode is still recorded and the command succeeds.
        if (c.Channels())
            c.Channels()->ExposureBracketingModeSet(ch, mode);
    }
    CLogger::Print("[%s] CH = 0x%x   AE Bracketing Mode %d, TorvexMode %d %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), pending, static_cast<int>(mode), Outcome(status));
    return status;
}

int IntegrationTableSet(CIspController& c, sCIspCmdChAeIntegrationTable& r, uint32_t length,
                        uint32_t*) {
    using Entry = sCIspCmdChAeIntegrationTableEntry;
    const size_t ch = r.hdr.channel;
    const uint32_t type = r.type;
    const uint16_t count = r.count;
    const uint8_t format = r.format;
    const char* name = c.ChannelsName();
    const std::span<uint8_t> tail = TailOf(r, length);
    // A table holds 16 entries, and the host's must lie in its frame.
    const bool given = format == 1;
    // The count limit holds for every format, because count later indexes the fixed arrays and is
    // handed to the filter. The frame's length matters only for format 1, where the entries come
    // from the host.
    if (type >= kTableTypes || count > kExpGainEntries ||
        (given && sizeof(Entry) * count > tail.size())) {
        CLogger::Print("[%s] CH = 0x%x AE ExpGainTable Set invalid type %u, count %u, %d, %s\n",
                       name, static_cast<unsigned>(ch), type, count, format, Outcome(kRefused));
        return kRefused;
    }
    CAEBase* ae = c.Exposure(ch);
    if (!ae)
        return kRefused;
    // Both arrays start zeroed. For formats other than 1 the filter therefore receives zero
    // entries along with the count and the format.
    sCAEExpGainEntry entries[kExpGainEntries]{};
    sExpGainHostEntry host[kExpGainEntries]{};
    if (given)
        for (uint16_t i = 0; i < count; i++) {
            Entry entry;
            // The entries are copied out byte by byte because the tail is a plain byte range that
            // need not be aligned for an Entry.
            std::memcpy(&entry, tail.data() + sizeof entry * i, sizeof entry);
            host[i] = {entry.exposureNs, entry.gain};
            entries[i].exposureNs = host[i].exposureNs;
            entries[i].gain = host[i].gain;
            CLogger::Print("[%s] CH = 0x%x AE ExpGainTable Set exp %llu,  gain 0x%x\n", name,
                           static_cast<unsigned>(ch),
                           static_cast<unsigned long long>(host[i].exposureNs), host[i].gain);
        }
    const int status =
        ae->ExpGainTableSet(ch, static_cast<eCAETableType>(type), count, entries, format);
    // Only a table the filter accepted is kept. The whole host array is copied, not just count
    // entries, so a shorter table leaves zeros behind it and no remains of a longer predecessor.
    if (status == 0 && type == kTableKept) {
        sChannelExposure& e = c.ExposureRecord(ch);
        e.tableCount = count;
        e.tableFormat = format;
        std::copy(std::begin(host), std::end(host), std::begin(e.table));
    }
    // This runs whatever the filter answered. Type 4 with format 3 selects modulation mode 1, and
    // any other table sets the mode back to 0.
    if (CLSC* lsc = c.Channels() ? c.Channels()->ChannelLensShading(ch) : nullptr)
        lsc->LensShadingModulationModeSelect(
            static_cast<eLSModulationMode>(type == kTableKept && format == 3 ? 1 : 0));
    // A warning only; the status is unaffected. The test on count comes first so that count - 1
    // cannot index before the array. A last entry of 10000000 ns warns, one of 20000000 ns does
    // not.
    if (count > 0 && host[count - 1].exposureNs <= kFlickerFreeNs && given)
        CLogger::Print(
            "[%s] CH = 0x%x AE ExpGainTable Set range too small to be flicker free!!! "
            "last entry exp %llu ns smaller than 1/90s\n",
            name, static_cast<unsigned>(ch),
            static_cast<unsigned long long>(host[count - 1].exposureNs));
    CLogger::Print("[%s] CH = 0x%x AE ExpGainTable Set type %u, count %u, %d, %s\n", name,
                   static_cast<unsigned>(ch), type, count, format, Outcome(status));
    return status;
}

int IntegrationTableGet(CIspController& c, sCIspCmdChAeIntegrationTable& r, uint32_t length,
                        uint32_t* replyLength) {
    using Entry = sCIspCmdChAeIntegrationTableEntry;
    const size_t ch = r.hdr.channel;
    const uint32_t type = r.type;
    CAEBase* ae = c.Exposure(ch);
    // The type is checked before it is cast to the enumeration and given to the filter.
    if (type >= kTableTypes || !ae)
        return kRefused;
    sCAEExpGainEntry entries[kExpGainEntries]{};
    uint16_t count = 0;
    uint8_t format = 0;
    const int status =
        ae->ExpGainTableGet(ch, static_cast<eCAETableType>(type), &count, entries, &format);
    const std::span<uint8_t> tail = TailOf(r, length);
    // A failure of the filter is passed on with its own status, while a table that does not fit
    // the host's frame is refused. Both happen before the record is written, so the host never
    // gets a partial table.
    if (status != 0 || count > kExpGainEntries || sizeof(Entry) * count > tail.size())
        return status != 0 ? status : kRefused;
    r.count = count;
    r.format = format;
    for (uint16_t i = 0; i < count; i++) {
        const Entry entry{entries[i].exposureNs, entries[i].gain};
        // The reply reuses the request's frame: the entries go into the tail behind the fixed
        // record, and the reply length covers the record and exactly count entries.
        std::memcpy(tail.data() + sizeof entry * i, &entry, sizeof entry);
    }
    *replyLength = static_cast<uint32_t>(sizeof r + sizeof(Entry) * count);
    CLogger::Print("[%s] CH = 0x%x AE ExpGainTable Get type %u, count %u, %d, %s\n",
                   c.ChannelsName(), static_cast<unsigned>(ch), type, count, format, Outcome(0));
    return 0;
}

int StrobeParamSet(CIspController& c, sCIspCmdChAeStrobeParam& r, uint32_t length, uint32_t*) {
    const size_t ch = r.hdr.channel;
    // Not streaming: nothing to flash for.
    if (!c.Streaming(ch))
        return 0;
    // The capture master flashes for a synchronised group: the statistics master when that mode
    // is on, else the channel's master.
    size_t master = ch;
    // Statistics master mode takes precedence over the channel's own master. A missing
    // configurator falls to the channel's master as well.
    if (c.SyncGroups().on) {
        const CSystemConfigurator* s = CSystemConfigurator::instance;
        master = s && s->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE
                     ? static_cast<size_t>(s->StatsMasterGet())
                     : CSystemConfigurator::MasterChannelGet(ch);
        // A master outside the channel count falls back to the channel itself, so the flash still
        // goes out for the addressed channel.
        if (master >= c.ChannelCount())
            master = ch;
    }
    // From here two channels are in play: capture and exposure belong to the master, while focus,
    // the prepared flag and the external flash select belong to the addressed channel.
    CICBase* capture = c.Capture(master);
    CAEBase* ae = c.Exposure(master);
    if (!capture || !ae)
        return kRefused;
    // The front camera's external flash path takes the board's strobe select.
    if (ch == kExternalFlashChannel) {
        sExternalFlashParams external{};
        if (CICBase* own = c.Capture(ch); own && own->ExternalStrobeParamGet(ch, &external) == 0)
            kExternalFlashSelect.Write(Register32{0}, external.externalEnable ? 0x41 : 0);
    }
    uint32_t bracketing = r.bracketing;
    // Unlike BracketingModeSet, a bad mode does not refuse the command: it is logged and replaced
    // by 0, and the flash goes on. Mode 9 is out of range here.
    if (bracketing == 3 || bracketing > 8) {
        CLogger::Print("Invalid OIS bracketing mode  0x%08x\n", bracketing);
        bracketing = 0;
    }
    const bool group = r.hdr.IsMultiChannel();
    // One bit for each channel flashed together; a single request for channel 2 gives 1 << 2 = 4.
    const uint32_t mask =
        group ? multicam_commands::AddressedChannels(c, reinterpret_cast<const uCIspCmd*>(&r))
              : 1u << ch;
    // The focus filter's pre-flash advice decides the flash; a filter that cannot advise leaves
    // it to whether its hint started a scan (property 1847) or the host's request. Its property
    // 1846 is set either way.
    uint8_t decision = r.flashRequest != 0 ? 1 : 0;
    if (CAFBase* af = c.Focus(ch)) {
        constexpr uint32_t kPropHintStartedScan = 1847, kPropHoldRequest = 1846;
        size_t streaming = 0;
        // The loop stops at 32 channels because the mask has 32 bits and a larger shift would be
        // undefined. With mask 5 and channels 0 and 2 streaming the count is 2, so the filter is
        // told that several channels take part.
        for (size_t i = 0; i < c.ChannelCount() && i < 32; i++)
            streaming += (mask >> i) & 1 && c.Streaming(i) ? 1 : 0;
        uint8_t advice = 0;
        uint32_t started = 0;
        // Advice replaces the host's request outright and can turn the flash off. The fallback can
        // only add to it: a started scan turns the flash on, but none leaves the host's request
        // standing.
        if (af->FocusNowHintPreFlashFWGet(ch, streaming >= 2, &advice) == 0)
            decision = advice;
        else if (af->PropertyRead(ch, kPropHintStartedScan, &started) == 0)
            decision = started != 0 || decision ? 1 : 0;
        af->PropertyWrite(ch, kPropHoldRequest, 1, true);
    }
    sAEFlashManualExposure manual{};
    manual.enable = r.manualEnable;
    manual.integrationTimeUs = r.integrationTimeUs;
    manual.analogGain = r.analogGain;
    manual.digitalGain = r.digitalGain;
    // From here failures are gathered with a bitwise or, so the later steps, the flash included,
    // still run after one fails and the command reports nonzero at the end.
    int status = ae->ManualFlashExposureSet(master, &manual, true);
    sChannelExposure& e = c.ExposureRecord(ch);
    // A channel whose capture is already prepared skips this convergence once. The flag is cleared
    // right after, so the next strobe converges again unless the flag has been set anew.
    if (!e.capturePrepared)
        status |= ae->ConvergeAndSaveAEParams(master, false, true);
    e.capturePrepared = false;
    status |= capture->PropertyWrite(master, kPropertyFlashChannels, mask);
    // The frame history learns the mask only for a group request, whereas the capture gets it for
    // a single channel too.
    if (group)
        if (CFrameHistory* history = c.FrameHistory(master))
            status |= history->PropertyWrite(master, kHistoryFlashChannels, mask);
    // The request as the capture keeps it: the group flag, the decision, the bracketing mode,
    // then the host's fields in their order.
    sCICFlashParam flash{};
    flash.flashType = group ? 1 : 0;
    flash.preflashWithFocus = decision;
    flash.lensMode = bracketing;
    flash.delayMs = r.delayMs;
    flash.current = static_cast<uint16_t>(r.current);
    flash.maxLoad = r.maxLoad;
    flash.preflashOn[0] = r.preflashOn;
    flash.preflashOn[1] = r.manualEnable;
    // A command shorter than the full record carries no flashValue, so the field is read only when
    // the length covers it, and 0 is used otherwise.
    flash.flashValue = length >= sizeof r ? r.flashValue : 0;
    status |= capture->DoFlash(master, &flash);
    CLogger::Print(
        "[%s] CH = 0x%x (IC %d, AE %d)  Flash Param Set [AF %u, Torvex %u camML: 0x%x] %s\n",
        c.ChannelsName(), static_cast<unsigned>(ch), static_cast<int>(master),
        static_cast<int>(master), decision, bracketing, flash.maxLoad, Outcome(status));
    return status;
}

}  // namespace exposure_commands
