#include "camera/controller/white_balance_commands.h"

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/algorithms/whitebalance/CAWBAFEFDAssistFennel.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "camera/flow/services/CTuningParamService.h"
#include "kfx/core/CLogger.h"

namespace white_balance_commands {
namespace {

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

template <class Call>
int OnWhiteBalance(CIspController& c, const uCIspCmd* frame, Call call) {
    const size_t ch = frame->hdrCh.channel;
    CAWBBase* awb = c.WhiteBalance(ch);
    if (!awb) {
        // Not a command for this channel: nothing is done, and only a warning level hears of it.
        if (c.Channels() && c.Channels()->ChannelsDebugLevel() >= kDbgLevelWarning)
            CLogger::Print("WRN: Cmd %hu is not valid for channel %zu\n", frame->hdr.id, ch);
        return 0;
    }
    return call(*awb, ch);
}

// The engine's own operations: the channels' white-balance filters are all of the Tovra engine.
template <class Call>
int OnEngine(CIspController& c, const uCIspCmd* frame, Call call) {
    return OnWhiteBalance(
        c, frame, [&](CAWBBase& awb, size_t ch) { return call(static_cast<CAWBTovra&>(awb), ch); });
}

uint8_t Byte(const uCIspCmd* frame, size_t at) {
    return FrameField<uint8_t>(frame, at);
}
uint16_t Half(const uCIspCmd* frame, size_t at) {
    return FrameField<uint16_t>(frame, at);
}

constexpr uint32_t kBracketingValues = 8;
constexpr uint8_t kSchemeLast = 4;
constexpr size_t kCcmEntries = 9;
constexpr size_t kCcm2DMatrices = 6;
static_assert(12 + kCcm2DMatrices * kCcmEntries * 2 == kCcm2DLength);
static_assert(sizeof(sAWBMixCCM) + 12 == kMixLightingCcmLength &&
              sizeof(sAWBTrimFilterV) + 12 == kTrimFilterVLength &&
              sizeof(sAWBTrimScale) + 12 == kTrimScaleLength &&
              sizeof(sAWBCalibrationMatrices) + 12 == kCalibrationMatrixReply &&
              sizeof(sCIspCmdTovraChAWBFlashProjectionConfigSetEntry) + 12 ==
                  kFlashProjectionConfigLength &&
              sizeof(sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry) + 12 ==
                  kColorMatchingModelLength &&
              sizeof(sSlaveCameraColorConfig) + 12 == kSlaveColorConfigLength);

}  // namespace

int Start(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnWhiteBalance(c, frame, [&](CAWBBase&, size_t ch) { return c.AWBEnable(ch, true); });
}
int Stop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnWhiteBalance(c, frame, [&](CAWBBase&, size_t ch) { return c.AWBEnable(ch, false); });
}

int CctGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t cct = 0;
        const int status = awb.CurrentCCTGet(ch, &cct);
        FrameFieldSet(frame, 12, cct);
        *replyLength = 16;
        return status;
    });
}

int CctManual(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualCCT cct{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualCCTSet(ch, &cct, true);
        CLogger::Print("[%s] CH = 0x%x   AWB CCT Manual %u, tag %u %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), cct.cct, cct.tag, Outcome(status));
        return status;
    });
}

int SecondGainManual(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManual2ndGain gain{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16),
                                  FrameField<uint32_t>(frame, 20), FrameField<uint32_t>(frame, 24)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.Manual2ndGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB 2nd Gain Manual %s %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), gain.enable != 0 ? "enabled" : "disabled",
                       Outcome(status));
        return status;
    });
}

int SecondGainGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t r = 0, g = 0, b = 0;
        const int status = awb.Current2ndGainGet(ch, &r, &g, &b);
        FrameFieldSet(frame, 12, r);
        FrameFieldSet(frame, 16, g);
        FrameFieldSet(frame, 20, b);
        *replyLength = 24;
        return status;
    });
}

int ManualWbGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualWBGain gain{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16),
                                 FrameField<uint32_t>(frame, 20), FrameField<uint32_t>(frame, 24)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualWBGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual WB Gain [R 0x%x, G 0x%x, B 0x%x] tag %u,  %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.g, gain.b,
                       gain.tag, Outcome(status));
        return status;
    });
}

int ManualCctRangeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t low = 0, high = 0;
        const int status = awb.ManualCCTRangeGet(ch, &low, &high);
        FrameFieldSet(frame, 12, low);
        FrameFieldSet(frame, 16, high);
        *replyLength = 20;
        return status;
    });
}

int ManualColorCalGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualColorCalGain gain{FrameField<uint32_t>(frame, 12),
                                       FrameField<uint32_t>(frame, 16)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualColorCalGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual ColorCal Gain [rg 0x%x, bg 0x%x] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.b,
                       Outcome(status));
        return status;
    });
}

int BracketingParamsSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const uint32_t count = FrameField<uint32_t>(frame, 12);
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        if (count == 0)
            return 0;
        // At most eight values, and those the host names lie in its frame.
        if (count > kBracketingValues || 16 + 4 * count > length)
            return -1;
        sAWBBracketingParams params{};
        params.frames = count;
        std::memcpy(params.reserved, FrameBytes(frame, 16), 4 * count);
        return awb.BracketingParamsSet(ch, &params, true);
    });
}

int FlashGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sBTRGB16 gains{Half(frame, 12), Half(frame, 14), Half(frame, 16)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        return awb.GainsUnderFlashSet(ch, &gains, true);
    });
}

namespace {

// The engine's updates stop or go on, and the algorithm control stops or resumes applying them
// whatever the engine answered. The first failure is the answer.
int UpdateSuspendSet(CIspController& c, uCIspCmd* frame, bool suspend) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int engine = suspend ? awb.UpdateSuspend(ch, true) : awb.UpdateResume(ch, true);
        CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
        const int control = algo ? algo->SuspendAWB(ch, suspend) : -1;
        return engine != 0 ? engine : control;
    });
}

}  // namespace

int UpdateSuspend(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return UpdateSuspendSet(c, frame, true);
}
int UpdateResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return UpdateSuspendSet(c, frame, false);
}

int SchemeSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t scheme = Byte(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        // A scheme the engine does not know is refused and the current one kept.
        return scheme > kSchemeLast ? 1 : awb.SchemeSet(ch, static_cast<eAWBScheme>(scheme));
    });
}

int SchemeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        eAWBScheme scheme{};
        const int status = awb.SchemeGet(ch, &scheme);
        const auto value = static_cast<uint32_t>(scheme);
        if (status != 0 || value > kSchemeLast)
            return status != 0 ? status : 1;
        FrameFieldSet(frame, 12, static_cast<uint8_t>(value));
        *replyLength = 13;
        return 0;
    });
}

int PreCcmGainGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        uint32_t r = 0, g = 0, b = 0;
        const int status = awb.PreCCMGainGet(ch, &r, &g, &b);
        FrameFieldSet(frame, 12, r);
        FrameFieldSet(frame, 16, g);
        FrameFieldSet(frame, 20, b);
        *replyLength = 24;
        return status;
    });
}

int CcmGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        int32_t ccm[kCcmEntries]{};
        const int status = awb.CCMGet(ch, ccm);
        std::memcpy(FrameBytes(frame, 12), ccm, sizeof ccm);
        *replyLength = 12 + sizeof ccm;
        return status;
    });
}

int TemporalCoherenceFilterSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.TemporalCoherenceFilterSet(ch, FrameField<uint32_t>(frame, 12) != 0);
    });
}

int SuspendUponAEStableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.SuspendUponAEStableSet(ch, Byte(frame, 12));
    });
}

int SuspendUponAEStableGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        uint8_t on = 0;
        const int status = awb.SuspendUponAEStableGet(ch, &on);
        FrameFieldSet(frame, 12, on);
        *replyLength = 13;
        return status;
    });
}

int MixLightingXLocSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.MixLightingXLocSet(ch, Half(frame, 12), Half(frame, 14), Half(frame, 16));
    });
}

int TileStatsYThresholdSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.TileStatsYThresholdSet(ch, Half(frame, 12), Half(frame, 14));
    });
}

int RatioSpace2ndGainThresholdSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.RatioSpace2ndGainThresholdSet(ch, Half(frame, 12), Half(frame, 14));
    });
}

int HistogramTrimFilterHSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimFilterHSet(ch, Half(frame, 12), Half(frame, 14), Half(frame, 16));
    });
}

int MixLightingCcmSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sAWBMixCCM ccm = FrameField<sAWBMixCCM>(frame, 12);
    return OnEngine(c, frame,
                    [&](CAWBTovra& awb, size_t ch) { return awb.MixLightingCCMSet(ch, ccm.m); });
}

int HistogramTrimFilterVSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sAWBTrimFilterV filter = FrameField<sAWBTrimFilterV>(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimFilterVSet(ch, filter.v);
    });
}

int HistogramTrimScaleProfileSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sAWBTrimScale profile = FrameField<sAWBTrimScale>(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimScaleProfileSet(ch, profile.v);
    });
}

int CalibrationMatrixGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        sAWBCalibrationMatrices m{};
        const int status = awb.CalibrationMatrixGet(ch, &m);
        FrameFieldSet(frame, 12, m.cct1);
        FrameFieldSet(frame, 16, m.cct2);
        FrameFieldSet(frame, 20, m.m1);
        FrameFieldSet(frame, 56, m.m2);
        *replyLength = kCalibrationMatrixReply;
        return status;
    });
}

namespace {

// A table of the engine: its count at +12, its entries from +16, all of them in the frame.
// A channel without a white-balance filter takes the command as done before its count is looked
// at. `entryBytes` is what the engine reads of each entry, where that is more than `Entry`.
template <class Entry, int (CAWBTovra::*Set)(uint64_t, uint32_t, const Entry*)>
int ListSet(CIspController& c, uCIspCmd* frame, uint32_t length,
            size_t entryBytes = sizeof(Entry)) {
    const uint32_t count = FrameField<uint32_t>(frame, 12);
    const auto* entries = reinterpret_cast<const Entry*>(FrameBytes(frame, 16));
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        if (uint64_t{count} * entryBytes > length - 16u)
            return -1;
        return (awb.*Set)(ch, count, entries);
    });
}

constexpr uint8_t kHistogramWeights = 6;

}  // namespace

int HistogramWeightSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const uint8_t count = FrameField<uint8_t>(frame, 12);
    const auto* entries = reinterpret_cast<const sAWBHistogramWeight*>(FrameBytes(frame, 16));
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        if (count > kHistogramWeights ||
            uint64_t{count} * sizeof(sAWBHistogramWeight) > length - 16u)
            return -1;
        return awb.HistogramWeightSet(ch, count, entries);
    });
}
int ProjectionPointSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::ProjectionPointSet>(c, frame, length);
}
int DaylightProjectionPointSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::DaylightProjectionPointSet>(c, frame, length);
}
int SnowSceneProjectionPointSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::SnowSceneProjectionPointSet>(c, frame, length);
}
int HistogramXToCctLutSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    return ListSet<sAWBCctEntry, &CAWBTovra::HistogramXToCCTLutSet>(c, frame, length);
}
int PostTintParamSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    return ListSet<sAWBPostTintEntry, &CAWBTovra::PostTintParamSet>(c, frame, length);
}
int SkinToWhiteLutSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    // The count names entries of four half-words each, and the engine reads every one of them:
    // the frame must hold them all.
    return ListSet<uint8_t, &CAWBTovra::SkinToWhiteLutSet>(c, frame, length,
                                                           sizeof(sAWBSkinToWhiteEntry));
}

int CcmLuxClipSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        // The channel's sensor tuning sees the clip first, and may adjust it for its sensor.
        uint16_t lux = Half(frame, 12);
        CTuningParamService* tuning = CTuningParamService::instance;
        if (CSensorTuningParam* params =
                tuning && ch < kServiceChannels ? tuning->ByChannel(ch) : nullptr)
            params->CCMLuxClipAdjust(&lux);
        return awb.CCMLuxClipSet(ch, lux);
    });
}

int RgbColorspaceSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint8_t value = Byte(frame, 12);
    const eAWBColorspace space = value == 2   ? eAWBColorspace::Rec2020
                                 : value == 1 ? eAWBColorspace::DisplayP3
                                              : eAWBColorspace::Srgb;
    return OnEngine(c, frame,
                    [&](CAWBTovra& awb, size_t ch) { return awb.RgbColorspaceSet(ch, space); });
}

int RgbColorspaceGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        eAWBColorspace space{};
        const int status = awb.RgbColorspaceGet(ch, &space);
        const auto value = static_cast<uint32_t>(space);
        if (status == 0 && value <= 2) {
            FrameFieldSet(frame, 12, static_cast<uint8_t>(value));
            *replyLength = 13;
        }
        return status;
    });
}

int StableGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        uint8_t stable = 0;
        const int status = awb.StableGet(ch, &stable);
        FrameFieldSet(frame, 12, stable);
        *replyLength = 13;
        CLogger::Print("[%s] CH = 0x%x   AWB Stable Get [%u]  %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), stable, Outcome(status));
        return status;
    });
}

int Ccm2DSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // Six matrices of nine, one after the other from +12.
    int16_t m[kCcm2DMatrices][kCcmEntries];
    std::memcpy(m, FrameBytes(frame, 12), sizeof m);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.CCM2DCoefficientSet(ch, m[0], m[1], m[2], m[3], m[4], m[5]);
    });
}

int FlashProjectionConfigSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const auto entry = FrameField<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.FlashProjectionConfigSet(ch, &entry);
    });
}

int SlaveCameraColorMatchingModelSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const auto entry =
        FrameField<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.SlaveCameraColorMatchingModelSet(ch, &entry);
    });
}

int SlaveCameraColorConfigSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // The other camera's colour configuration, in the form the engine reads it.
    const auto entry = FrameField<sSlaveCameraColorConfig>(frame, 12);
    return OnEngine(c, frame, [&](CAWBTovra& awb, size_t ch) {
        return awb.SlaveCameraColorConfigSet(ch, &entry);
    });
}

int SlaveCameraListColorMatchingModelSet(CIspController& c, uCIspCmd* frame, uint32_t length,
                                         uint32_t*) {
    using Entry = sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry;
    const size_t ch = frame->hdrCh.channel;
    // Not one of the commands that a channel without a white-balance filter takes as done: there
    // it is refused.
    auto* awb = static_cast<CAWBTovra*>(c.WhiteBalance(ch));
    const uint32_t count = FrameField<uint32_t>(frame, 12);
    if (!awb || count > kAWBColorMatchingCameras || 16 + count * sizeof(Entry) > length)
        return -1;
    Entry entries[kAWBColorMatchingCameras];
    std::memcpy(entries, FrameBytes(frame, 16), count * sizeof(Entry));
    return awb->SlaveCameraListColorMatchingModelSet(ch, count, entries);
}

}  // namespace white_balance_commands
