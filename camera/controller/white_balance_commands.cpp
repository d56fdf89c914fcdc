#include "camera/controller/white_balance_commands.h"

#include <cstring>
#include <iterator>
#include <span>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/algorithms/whitebalance/CAWBAFEFDAssistFennel.h"
#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/typed_handler.h"
#include "camera/flow/services/CTuningParamService.h"
#include "kfx/core/CLogger.h"

namespace white_balance_commands {
namespace {

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

template <class Call>
int OnWhiteBalance(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const size_t ch = hdr.channel;
    CAWBBase* awb = c.WhiteBalance(ch);
    if (!awb) {
        // Not a command for this channel: nothing is done, and only a warning level hears of it.
        if (c.Channels() && c.Channels()->ChannelsDebugLevel() >= kDbgLevelWarning)
            CLogger::Print("WRN: Cmd %hu is not valid for channel %zu\n", hdr.id, ch);
        return 0;
    }
    return call(*awb, ch);
}

// The engine's own operations: the channels' white-balance filters are all of the Tovra engine.
template <class Call>
int OnEngine(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    return OnWhiteBalance(
        c, hdr, [&](CAWBBase& awb, size_t ch) { return call(static_cast<CAWBTovra&>(awb), ch); });
}

constexpr uint32_t kBracketingValues = 8;
constexpr uint8_t kSchemeLast = 4;
// The engine's records follow the header at once, as the host lays them out.
static_assert(sizeof(sMixLightingCcmSet) == 12 + 9 * 2 && sizeof(sTrimFilterVSet) == 12 + 13 * 2 &&
              sizeof(sTrimScaleProfileSet) == 12 + 32 * 2 &&
              sizeof(sFlashProjectionConfigSet) == 12 + 444 &&
              sizeof(sColorMatchingModelSet) == 12 + 76 && sizeof(sSlaveColorConfigSet) == 12 + 48);
ASSERT_OFFSET(sFlashProjectionConfigSet, entry, 12);
// The engine's matrices are those the host answers and sends.
static_assert(sizeof(sCIspCmdTovraChAwbCcm::ccm) == sizeof(sAWBCCM::m) &&
              sizeof(sCIspCmdTovraChAwbCalibrationMatrix::m1) ==
                  sizeof(sAWBCalibrationMatrices::m1));

}  // namespace

int Start(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnWhiteBalance(c, frame->hdrCh,
                          [&](CAWBBase&, size_t ch) { return c.AWBEnable(ch, true); });
}
int Stop(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return OnWhiteBalance(c, frame->hdrCh,
                          [&](CAWBBase&, size_t ch) { return c.AWBEnable(ch, false); });
}

int CctGet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        uint32_t cct = 0;
        const int status = awb.CurrentCCTGet(ch, &cct);
        r.value = cct;
        *replyLength = sizeof r;
        return status;
    });
}

int CctManual(CIspController& c, sCIspCmdChAwbCctManual& r, uint32_t, uint32_t*) {
    const sCAWBManualCCT cct{r.cct, r.tag};
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualCCTSet(ch, &cct, true);
        CLogger::Print("[%s] CH = 0x%x   AWB CCT Manual %u, tag %u %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), cct.cct, cct.tag, Outcome(status));
        return status;
    });
}

int SecondGainManual(CIspController& c, sCIspCmdChAwbSecondGainManual& r, uint32_t, uint32_t*) {
    const sCAWBManual2ndGain gain{r.enable, r.r, r.g, r.b};
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.Manual2ndGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB 2nd Gain Manual %s %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), gain.enable != 0 ? "enabled" : "disabled",
                       Outcome(status));
        return status;
    });
}

int SecondGainGet(CIspController& c, sCIspCmdChAwbGains& gains, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, gains.hdr, [&](CAWBBase& awb, size_t ch) {
        uint32_t r = 0, g = 0, b = 0;
        const int status = awb.Current2ndGainGet(ch, &r, &g, &b);
        gains.r = r;
        gains.g = g;
        gains.b = b;
        *replyLength = sizeof gains;
        return status;
    });
}

int ManualWbGainSet(CIspController& c, sCIspCmdChAwbManualWbGain& r, uint32_t, uint32_t*) {
    const sCAWBManualWBGain gain{r.r, r.g, r.b, r.tag};
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualWBGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual WB Gain [R 0x%x, G 0x%x, B 0x%x] tag %u,  %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.g, gain.b,
                       gain.tag, Outcome(status));
        return status;
    });
}

int ManualCctRangeGet(CIspController& c, sCIspCmdChAwbCctRange& r, uint32_t,
                      uint32_t* replyLength) {
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        uint32_t low = 0, high = 0;
        const int status = awb.ManualCCTRangeGet(ch, &low, &high);
        r.low = low;
        r.high = high;
        *replyLength = sizeof r;
        return status;
    });
}

int ManualColorCalGainSet(CIspController& c, sCIspCmdChAwbColorCalGain& r, uint32_t, uint32_t*) {
    const sCAWBManualColorCalGain gain{r.r, r.b};
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualColorCalGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual ColorCal Gain [rg 0x%x, bg 0x%x] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.b,
                       Outcome(status));
        return status;
    });
}

int BracketingParamsSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length, uint32_t*) {
    const uint32_t count = r.count;
    const std::span<uint8_t> values = TailOf(r, length);
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        if (count == 0)
            return 0;
        // At most eight values, and those the host names lie in its frame.
        if (count > kBracketingValues || 4 * count > values.size())
            return -1;
        sAWBBracketingParams params{};
        params.frames = count;
        std::memcpy(params.reserved, values.data(), 4 * count);
        return awb.BracketingParamsSet(ch, &params, true);
    });
}

int FlashGainSet(CIspController& c, sCIspCmdChAwbFlashGain& r, uint32_t, uint32_t*) {
    const sBTRGB16 gains{r.r, r.g, r.b};
    return OnWhiteBalance(c, r.hdr, [&](CAWBBase& awb, size_t ch) {
        return awb.GainsUnderFlashSet(ch, &gains, true);
    });
}

namespace {

// The engine's updates stop or go on, and the algorithm control stops or resumes applying them
// whatever the engine answered. The first failure is the answer.
int UpdateSuspendSet(CIspController& c, const uCIspCmd* frame, bool suspend) {
    return OnWhiteBalance(c, frame->hdrCh, [&](CAWBBase& awb, size_t ch) {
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

int SchemeSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t scheme = r.value;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        // A scheme the engine does not know is refused and the current one kept.
        return scheme > kSchemeLast ? 1 : awb.SchemeSet(ch, static_cast<eAWBScheme>(scheme));
    });
}

int SchemeGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        eAWBScheme scheme{};
        const int status = awb.SchemeGet(ch, &scheme);
        const auto value = static_cast<uint32_t>(scheme);
        if (status != 0 || value > kSchemeLast)
            return status != 0 ? status : 1;
        r.value = static_cast<uint8_t>(value);
        *replyLength = sizeof r;
        return 0;
    });
}

int PreCcmGainGet(CIspController& c, sCIspCmdChAwbGains& gains, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, gains.hdr, [&](CAWBTovra& awb, size_t ch) {
        uint32_t r = 0, g = 0, b = 0;
        const int status = awb.PreCCMGainGet(ch, &r, &g, &b);
        gains.r = r;
        gains.g = g;
        gains.b = b;
        *replyLength = sizeof gains;
        return status;
    });
}

int CcmGet(CIspController& c, sCIspCmdTovraChAwbCcm& r, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        int32_t ccm[std::size(sCIspCmdTovraChAwbCcm{}.ccm)]{};
        const int status = awb.CCMGet(ch, ccm);
        std::memcpy(r.ccm, ccm, sizeof ccm);
        *replyLength = sizeof r;
        return status;
    });
}

int TemporalCoherenceFilterSet(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.TemporalCoherenceFilterSet(ch, r.value != 0);
    });
}

int SuspendUponAEStableSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.SuspendUponAEStableSet(ch, r.value);
    });
}

int SuspendUponAEStableGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        uint8_t on = 0;
        const int status = awb.SuspendUponAEStableGet(ch, &on);
        r.value = on;
        *replyLength = sizeof r;
        return status;
    });
}

int MixLightingXLocSet(CIspController& c, sCIspCmdTovraChAwbTriple& r, uint32_t, uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.MixLightingXLocSet(ch, r.first, r.second, r.third);
    });
}

int TileStatsYThresholdSet(CIspController& c, sCIspCmdTovraChAwbThresholds& r, uint32_t,
                           uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.TileStatsYThresholdSet(ch, r.low, r.high);
    });
}

int RatioSpace2ndGainThresholdSet(CIspController& c, sCIspCmdTovraChAwbThresholds& r, uint32_t,
                                  uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.RatioSpace2ndGainThresholdSet(ch, r.low, r.high);
    });
}

int HistogramTrimFilterHSet(CIspController& c, sCIspCmdTovraChAwbTriple& r, uint32_t, uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimFilterHSet(ch, r.first, r.second, r.third);
    });
}

int MixLightingCcmSet(CIspController& c, sMixLightingCcmSet& r, uint32_t, uint32_t*) {
    const sAWBMixCCM ccm = r.entry;
    return OnEngine(c, r.hdr,
                    [&](CAWBTovra& awb, size_t ch) { return awb.MixLightingCCMSet(ch, ccm.m); });
}

int HistogramTrimFilterVSet(CIspController& c, sTrimFilterVSet& r, uint32_t, uint32_t*) {
    const sAWBTrimFilterV filter = r.entry;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimFilterVSet(ch, filter.v);
    });
}

int HistogramTrimScaleProfileSet(CIspController& c, sTrimScaleProfileSet& r, uint32_t, uint32_t*) {
    const sAWBTrimScale profile = r.entry;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.HistogramTrimScaleProfileSet(ch, profile.v);
    });
}

int CalibrationMatrixGet(CIspController& c, sCIspCmdTovraChAwbCalibrationMatrix& r, uint32_t,
                         uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        sAWBCalibrationMatrices m{};
        const int status = awb.CalibrationMatrixGet(ch, &m);
        r.cct1 = m.cct1;
        r.cct2 = m.cct2;
        std::memcpy(r.m1, m.m1, sizeof m.m1);
        std::memcpy(r.m2, m.m2, sizeof m.m2);
        *replyLength = sizeof r;
        return status;
    });
}

namespace {

// A table of the engine: its count, its entries after the record, all of them in the frame.
// A channel without a white-balance filter takes the command as done before its count is looked
// at. `entryBytes` is what the engine reads of each entry, where that is more than `Entry`.
template <class Entry, int (CAWBTovra::*Set)(uint64_t, uint32_t, const Entry*)>
int ListSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length,
            size_t entryBytes = sizeof(Entry)) {
    const uint32_t count = r.count;
    const std::span<uint8_t> tail = TailOf(r, length);
    const auto* entries = reinterpret_cast<const Entry*>(tail.data());
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        if (uint64_t{count} * entryBytes > tail.size())
            return -1;
        return (awb.*Set)(ch, count, entries);
    });
}

constexpr uint8_t kHistogramWeights = 6;

}  // namespace

int HistogramWeightSet(CIspController& c, sCIspCmdTovraChAwbHistogramWeight& r, uint32_t length,
                       uint32_t*) {
    const uint8_t count = r.count;
    const std::span<uint8_t> tail = TailOf(r, length);
    const auto* entries = reinterpret_cast<const sAWBHistogramWeight*>(tail.data());
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        if (count > kHistogramWeights ||
            uint64_t{count} * sizeof(sAWBHistogramWeight) > tail.size())
            return -1;
        return awb.HistogramWeightSet(ch, count, entries);
    });
}
int ProjectionPointSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length, uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::ProjectionPointSet>(c, r, length);
}
int DaylightProjectionPointSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length,
                               uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::DaylightProjectionPointSet>(c, r, length);
}
int SnowSceneProjectionPointSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length,
                                uint32_t*) {
    return ListSet<sAWBPoint, &CAWBTovra::SnowSceneProjectionPointSet>(c, r, length);
}
int HistogramXToCctLutSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length, uint32_t*) {
    return ListSet<sAWBCctEntry, &CAWBTovra::HistogramXToCCTLutSet>(c, r, length);
}
int PostTintParamSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length, uint32_t*) {
    return ListSet<sAWBPostTintEntry, &CAWBTovra::PostTintParamSet>(c, r, length);
}
int SkinToWhiteLutSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length, uint32_t*) {
    // The count names entries of four half-words each, and the engine reads every one of them:
    // the frame must hold them all.
    return ListSet<uint8_t, &CAWBTovra::SkinToWhiteLutSet>(c, r, length,
                                                           sizeof(sAWBSkinToWhiteEntry));
}

int CcmLuxClipSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        // The channel's sensor tuning sees the clip first, and may adjust it for its sensor.
        uint16_t lux = r.value;
        CTuningParamService* tuning = CTuningParamService::instance;
        if (CSensorTuningParam* params =
                tuning && ch < kServiceChannels ? tuning->ByChannel(ch) : nullptr)
            params->CCMLuxClipAdjust(&lux);
        return awb.CCMLuxClipSet(ch, lux);
    });
}

int RgbColorspaceSet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    const uint8_t value = r.value;
    const eAWBColorspace space = value == 2   ? eAWBColorspace::Rec2020
                                 : value == 1 ? eAWBColorspace::DisplayP3
                                              : eAWBColorspace::Srgb;
    return OnEngine(c, r.hdr,
                    [&](CAWBTovra& awb, size_t ch) { return awb.RgbColorspaceSet(ch, space); });
}

int RgbColorspaceGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        eAWBColorspace space{};
        const int status = awb.RgbColorspaceGet(ch, &space);
        const auto value = static_cast<uint32_t>(space);
        if (status == 0 && value <= 2) {
            r.value = static_cast<uint8_t>(value);
            *replyLength = sizeof r;
        }
        return status;
    });
}

int StableGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        uint8_t stable = 0;
        const int status = awb.StableGet(ch, &stable);
        r.value = stable;
        *replyLength = sizeof r;
        CLogger::Print("[%s] CH = 0x%x   AWB Stable Get [%u]  %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), stable, Outcome(status));
        return status;
    });
}

int Ccm2DSet(CIspController& c, sCIspCmdTovraChAwbCcm2D& r, uint32_t, uint32_t*) {
    // Six matrices of nine, one after the other.
    int16_t m[6][9];
    static_assert(sizeof m == sizeof r.m);
    std::memcpy(m, r.m, sizeof m);
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.CCM2DCoefficientSet(ch, m[0], m[1], m[2], m[3], m[4], m[5]);
    });
}

int FlashProjectionConfigSet(CIspController& c, sFlashProjectionConfigSet& r, uint32_t, uint32_t*) {
    const auto entry = r.entry;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.FlashProjectionConfigSet(ch, &entry);
    });
}

int SlaveCameraColorMatchingModelSet(CIspController& c, sColorMatchingModelSet& r, uint32_t,
                                     uint32_t*) {
    const auto entry = r.entry;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.SlaveCameraColorMatchingModelSet(ch, &entry);
    });
}

int SlaveCameraColorConfigSet(CIspController& c, sSlaveColorConfigSet& r, uint32_t, uint32_t*) {
    // The other camera's colour configuration, in the form the engine reads it.
    const auto entry = r.entry;
    return OnEngine(c, r.hdr, [&](CAWBTovra& awb, size_t ch) {
        return awb.SlaveCameraColorConfigSet(ch, &entry);
    });
}

int SlaveCameraListColorMatchingModelSet(CIspController& c, sCIspCmdChAwbList& r, uint32_t length,
                                         uint32_t*) {
    using Entry = sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry;
    const size_t ch = r.hdr.channel;
    // Not one of the commands that a channel without a white-balance filter takes as done: there
    // it is refused.
    auto* awb = static_cast<CAWBTovra*>(c.WhiteBalance(ch));
    const uint32_t count = r.count;
    const std::span<uint8_t> tail = TailOf(r, length);
    if (!awb || count > kAWBColorMatchingCameras || count * sizeof(Entry) > tail.size())
        return -1;
    Entry entries[kAWBColorMatchingCameras];
    std::memcpy(entries, tail.data(), count * sizeof(Entry));
    return awb->SlaveCameraListColorMatchingModelSet(ch, count, entries);
}

}  // namespace white_balance_commands
