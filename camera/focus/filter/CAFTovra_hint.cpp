// The focus filter's own runs: the focus hint that watches a focused scene for a lasting change,
// its tuning, the set-up of the scans it (and the focus-now requests) start, and the frame's run
// triggers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_focus_debug.h"
#include "camera/abi/statistics.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/proc_windows.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/log.h"

namespace {

// Turns frame records and window statistics into autofocus runs. For a channel's frame,
// RunTriggers first handles flash requests and bracket focus, then refreshes the hint's tuning and
// lets the hint compare recent window means with the bands taken after the last scan. A lasting
// change prepares search positions and raises a flag, which RunTriggers weighs against phase
// detection, waits and the partner camera before it starts the engine. The stages share the
// channel's sCAFFocusHint, so their order matters: tuning before the hint, the hint before the
// decision, and the decision before the run. FocusNowCompletion and the host metadata export read
// the state this leaves behind.
constexpr float kPi = 3.14159265f;

// Reversed timestamps give 0 rather than a huge unsigned difference. Ticks are capped before the
// narrowing cast, because a wrapped value would make a very long wait look short to the timers
// built on this.
uint32_t MicrosBetween(uint64_t from, uint64_t to) {
    const uint64_t ticks = to > from ? to - from : 0;
    return ClockToMicroSecondConvert(static_cast<uint32_t>(std::min<uint64_t>(ticks, 0xFFFFFFFF)));
}

bool CaptureIntentStill(uint32_t m) {
    return m == 1 || m == 2;
}

// What the hint reads of a frame, with the frame's own names.
struct sHintFrame {
    uint16_t gain[3] = {256, 256, 256};
    uint16_t lux = 0;
    uint16_t frameRate = 0;
    uint32_t afSettleMode = 0;
    uint8_t masterFocusWordSrc[2] = {};
    uint16_t faceRefHeight = 0;
    int16_t faceRefMarker = -1;
    uint16_t faceRefWidth = 0;
    const sAFMetaData* af = nullptr;
};

// Without metadata the defaults stand for a neutral frame: three gains of 256, which multiply to
// an exposure of 1.0, no reference face (marker -1) and no focus record. The `af` pointer is
// borrowed from the metadata, so the result must not outlive it.
sHintFrame FrameOf(const sMetaData* meta) {
    sHintFrame f;
    if (meta == nullptr)
        return f;
    f.gain[0] = meta->ae.analogGain;
    f.gain[1] = meta->ae.sensorDigitalGain;
    f.gain[2] = meta->ae.digitalGain;
    f.lux = meta->ae.luxEstimate;
    f.frameRate = meta->frameRateQ8;
    f.afSettleMode = meta->af.focusStatus;
    std::memcpy(f.masterFocusWordSrc, &meta->af.channelBusy, 2);
    f.faceRefWidth = meta->af.roiSnapshotOut[2];
    f.faceRefHeight = meta->af.roiSnapshotOut[3];
    f.faceRefMarker = static_cast<int16_t>(meta->af.roiSnapshotOut[4]);
    f.af = &meta->af;
    return f;
}

template <typename T, size_t N>
void PushFront(T (&row)[N], T value) {
    for (size_t k = N - 1; k > 0; k--)
        row[k] = row[k - 1];
    row[0] = value;
}

}  // namespace

// ---- Initial values, reset and tuning -----------------------------------------------------------

void CAFTovra::ChannelInitFocusHintParams(sCAFCameraFocusState& s) {
    sCAFFocusHint& h = s.hint;
    // Clearing the whole struct first means that the assignments below need to name just the
    // fields whose start value is not zero. The bands, histories, timers and flags all start from
    // zero.
    h = sCAFFocusHint{};
    h.scanAngleLimit = 0.044f;
    h.scoreLowK = h.scoreHighK = 325;
    h.scoreLowFrac = 85;
    h.ratioLowK = h.ratioHighK = 325.0f;
    h.ratioLowFrac = 85.0f;
    h.featLowKA = h.featHighKA = h.featLowK = h.featHighK = 3.0;
    h.featLowFrac = 85.0;
    h.scoreSteadyTol = h.ratioSteadyTol = 7.0f;
    h.featSteadyTol[0] = h.featSteadyTol[1] = h.featSteadyTol[2] = 20.0f;
    h.warmFrames = 7;
    h.bandDelay = 3;
    h.triggerFrames = 5;
    h.exposureProduct = 1.0f;
    h.voteFraction = 0.666f;
    h.searchCount = 13;
    h.lensMax = 255;
    h.scanEnd = 255;
    h.scanFarLimit = 13;
    h.scanFromStart = 1;
    const uint16_t matrix[5] = {75, 2, 56, 20, 42};
    std::copy(std::begin(matrix), std::end(matrix), h.matrixParam);
    h.peakPredictEnable = 1;
    h.lensModelPivot = 70.0f;
    h.lensModelSlope = 1.2f;
    h.lensModelScale = 1.0f;
    h.hintLimitFrames = 15;
    h.motionThreshold = 0.02f;
    h.restrictEnd = 1.0f;
    h.scoreBandScale = 1.0f;
    h.ratioBandScale = 5.0f;
    h.facePosTol = 20.0f;
    h.hintWord0 = 85;
    h.hintWord2 = h.hintWord3 = 0xFFFFFFFF;
}

// Clears the counters and flags but keeps the tuning, histories, orientation and band values. With
// bandsReady at 0 the old bands are not voted on, and with warmCount at 0 the histories take in
// new frames before the means are used again. scanBusySeen also survives, so a scan that was
// noticed before the reset can still open the gate for new bands. hintFired is left alone, since
// the decision step calls this while acting on it.
void CAFTovra::ResetFocusHintParams(sCAFCameraFocusState& s) {
    sCAFFocusHint& h = s.hint;
    h.gateCount = h.warmCount = h.gravitySampleCount = 0;
    h.maxScanAngle = 0;
    h.bandsReady = 0;
    h.triggerCount = h.triggerCountPrev = 0;
    h.scoreSteadyFrames = h.ratioSteadyFrames = 0;
    h.hintHoldStart = h.hintHoldNow = 0;
    h.hintHoldElapsed = 0;
    h.hintRoleChanged = h.faceNew = h.motionSeen = h.preFlashHint = 0;
    h.pdafConfirming = 0;
    h.pdafConfirmSum = 0;
    h.pdafConfirmCount = 0;
    h.hintWaiting = 0;
}

namespace {

// The platforms whose other cameras than channel 1 take the A750 set when no phase detection
// leads.
bool A750Platform(uint32_t p) {
    return p >= 80 && p <= 83;
}

// One row of the version 1 threshold sets.
struct sHintSet {
    uint64_t scoreK;  // 0: the illuminance curve's value.
    uint64_t lowFrac;
    float voteFraction;
    float steadyTol;
    float angleLimit, motionThreshold;
    uint32_t bandDelay, warmFrames;  // 0xFF: left as they are.
};

enum eHintSet { kP300, kLux95, kLux90, kS450, kA750, kB240 };

constexpr sHintSet kHintSets[] = {
    {300, 85, 0.666f, 7.0f, 0.088f, 0.02f, 0xFF, 0xFF},  // P300
    {0, 95, 0.0f, 1.5f, 0.088f, 0.02f, 0xFF, 0xFF},      // LUX95 (K, vote by lux)
    {0, 90, 0.0f, 2.5f, 0.088f, 0.02f, 0xFF, 0xFF},      // LUX90
    {0, 85, 0.666f, 7.0f, 0.088f, 0.02f, 0xFF, 0xFF},    // S450 (K450)
    {750, 85, 0.5f, 10.0f, 0.066f, 0.007f, 0, 5},        // A750
    {240, 85, 0.5f, 10.0f, 0.066f, 0.007f, 0, 5},        // B240
};

// One row of the version 3 feature sets.
struct sFeatureSet {
    double lowKA;  // 0: the curve K3.
    double lowK;   // 0: K3 times `lowKScale`.
    float lowKScale;
    float lowFrac;
    float steadyTol;
    uint32_t triggerPer30;  // 0: five frames.
};

}  // namespace

// Runs before the hint on the frames the hint looks at, so whatever the hint changes in these
// fields lasts for one frame. The intent, light level, frame rate and phase detection's mute flag
// choose one row of kHintSets, and the code after the choice fills in what the row leaves to the
// light level or the frame rate.
void CAFTovra::UpdateFocusHintTuningV1(size_t channel, const sMetaData* meta,
                                       sCAFCameraFocusState& s) {
    sCAFFocusHint& h = s.hint;
    const sHintFrame f = FrameOf(meta);
    const uint32_t M = s.focusNowParams.captureIntent;
    const uint32_t L = f.lux;
    const float F = static_cast<float>(f.frameRate) / 256.0f;
    const bool mute = s.pdafResult.muteFocusHint != 0;
    h.bandDelay = 1;
    h.warmFrames = 7;
    h.facePosTol = 20.0f;

    float K = 300.0f, K450 = 300.0f;
    if (CaptureIntentStill(M)) {
        h.facePct = 98;
        h.faceFrameFactor = 2;
        h.faceBandScale = L < 3 || prop1865 ? 1.0 : 1.75;
        const float b = prop1865 ? 650.0f : (L < 3 ? 250.0f : 325.0f);
        const float o = (450.0f - b) / 10.0f;
        // Runs in a straight line between lux 5 and 15 and is flat outside. With b at 325, o is
        // 12.5, so lux 10 gives 125 - 187.5 + 450 = 387.5; lux 5 gives 325 again and lux 15 gives
        // 450, so there is no step at either end.
        K = L >= 16 ? 450.0f : (L <= 4 ? b : o * static_cast<float>(L) - 15.0f * o + 450.0f);
        K450 = 450.0f;
    } else if (channel == 1 && multiCamFocus && !s.lastMasterFlag && h.hintRoleChanged) {
        h.facePct = 98;
        h.faceBandScale = static_cast<double>(0.95f);
        h.faceFrameFactor = 1;
    } else {
        h.facePct = 80;
        h.faceBandScale = 2.0;
        h.faceFrameFactor = 2;
    }

    // Zoom: the band widens with the digital zoom of the processed area.
    const uint32_t width = meta ? meta->rawWidth : 0, height = meta ? meta->rawHeight : 0;
    const auto h1 = static_cast<uint16_t>(height), w1 = static_cast<uint16_t>(width);
    float z = 1.0f;
    if (h1 != 0 || w1 != 0)
        z = std::sqrt(static_cast<float>(height) * height + static_cast<float>(width) * width) /
            std::sqrt(static_cast<float>(h1) * h1 + static_cast<float>(w1) * w1);
    // The negated comparison also catches NaN, which would otherwise pass into both band scales.
    if (!(z >= 0.0f) || z >= 11.0f)
        z = 1.0f;
    const bool pairSlave = channel == 1 && multiCamFocus;
    const float lo = pairSlave ? 2.5f : 5.0f, hi = pairSlave ? 5.0f : 10.0f,
                k = pairSlave ? 0.04f : 0.02f;
    // The slopes meet the flat parts at both ends: 5 * 0.02 + 0.9 is 1.0 and 10 * 0.02 + 0.9 is
    // 1.1. For channel 1 of a camera pair the same rise lies between 2.5 and 5.
    h.scoreBandScale = z > hi ? 1.1f : (z >= lo ? z * k + 0.9f : 1.0f);
    h.ratioBandScale = h.scoreBandScale * (CaptureIntentStill(M) ? 7.0f : 5.0f);

    if (CaptureIntentStill(M)) {
        // 256 is a gain of 1.0 in the 8-bit fraction used here. It stays the cap when there is no
        // registry or no tuning for this sensor.
        uint32_t cap = 256;
        if (auto* registry = CSensorTuningSource::Provider())
            if (CSensorTuningParam* tuning = registry->TuningParamsByID(meta ? meta->tuningId : 0))
                tuning->MaxGainCap(meta ? meta->configIndex : 0, &cap);
        // The exposure's gain floor of the frame lifts the cap.
        if (meta)
            cap = std::max<uint32_t>(cap, meta->ae.maxAnalogGain);
        // Each gain has 8 fraction bits, so the product has 24 and the shift leaves 8. Three gains
        // of 256 give 2^24 >> 16 = 256, which is 1.0. The 64-bit start keeps the product from
        // overflowing.
        const uint64_t total = (uint64_t{f.gain[0]} * f.gain[1] * f.gain[2]) >> 16;
        const uint64_t g = std::min<uint64_t>(total, cap);
        const float G = static_cast<float>(g % 65536) / 256.0f;
        if (G > 120.0f) {
            h.scoreBandScale *= 1.6f;
            h.ratioBandScale *= 1.2f;
        } else if (G >= 64.0f) {
            // Both lines join the steps around them: at a gain of 64 the factors are 1.0, and at
            // 120 they reach 1.6 and 1.2. Changing one constant alone would put a jump into the
            // bands where the gain crosses a limit.
            h.scoreBandScale *= G * 0.010714286f + 0.31428576f;
            h.ratioBandScale *= G * 0.0035714295f + 0.77142847f;
        }
    }

    // Other intents keep the thresholds of the last row that was chosen; the delay, warm-up, face
    // values and band scales above have already been refreshed for them.
    if (M >= 3)
        return;
    eHintSet set = kP300;
    uint32_t trigger = 5, limit = 15;
    if (M == 0) {
        trigger = 5;
        // The limit counts the frames that RunTriggers waits for phase detection to confirm a
        // hint. That wait is entered while the hint is muted, so the value 15 is the one that
        // matters there.
        limit = mute ? 15 : 1;
    } else if (!mute) {
        if (F < 238.0f && s.focusNowParams.usePdaf)
            set = L < 16 ? kLux95 : kS450;
        else if (channel != 1 && A750Platform(platformId))
            set = kA750;
        else
            set = kB240;
    } else if (F < 238.0f && s.focusNowParams.usePdaf) {
        set = L < 16 ? kLux90 : kS450;
    } else {
        // At 240 frames per second this gives 30 frames, and at 30 it gives 3, which the lower
        // bound lifts to 5.
        trigger = std::max(5, static_cast<int>(F * 30.0f / 238.0f));
        limit = 15;
    }
    const sHintSet& row = kHintSets[set];
    // A row with its own K uses it for both measures. Otherwise the score gets the curve cut to an
    // integer and the ratio keeps the fraction, for example 387 and 387.5.
    const uint64_t scoreK =
        row.scoreK != 0 ? row.scoreK : static_cast<uint64_t>(set == kS450 ? K450 : K);
    h.scoreLowK = h.scoreHighK = scoreK;
    h.scoreLowFrac = row.lowFrac;
    h.ratioLowK = h.ratioHighK =
        row.scoreK != 0 ? static_cast<float>(row.scoreK) : (set == kS450 ? K450 : K);
    h.ratioLowFrac = static_cast<float>(row.lowFrac);
    h.voteFraction = row.voteFraction;
    // These two rows carry a vote of 0, which would let almost any changed window win, so the real
    // share has to be set here after the row is copied.
    if (set == kLux95)
        h.voteFraction = prop1865 ? 0.66f : (L < 6 ? 0.45f : 0.55f);
    if (set == kLux90)
        h.voteFraction = prop1865 ? 0.66f : (L < 6 ? 0.35f : 0.4f);
    h.scoreSteadyTol = h.ratioSteadyTol = row.steadyTol;
    h.scanAngleLimit = row.angleLimit;
    h.motionThreshold = row.motionThreshold;
    // A delay of 0 lets the bands be taken as soon as the warm-up is over, without a busy word
    // having been seen. The rows marked 0xFF keep the delay of 1 and warm-up of 7 set at the top.
    if (row.bandDelay != 0xFF) {
        h.bandDelay = row.bandDelay;
        h.warmFrames = row.warmFrames;
    }
    switch (set) {
    case kP300:
        h.triggerFrames = trigger;
        h.hintLimitFrames = limit;
        break;
    case kLux95:
        // Scaling by the frame rate keeps the time constant: 7 frames at 30 frames per second and
        // 14 at 60. The other two rows below work the same way with 9 and 15.
        h.triggerFrames = static_cast<uint32_t>(F * 7.0f / 30.0f);
        h.hintLimitFrames = 0;
        break;
    case kLux90:
        h.triggerFrames = static_cast<uint32_t>(F * 9.0f / 30.0f);
        h.hintLimitFrames = 15;
        break;
    case kS450:
        h.triggerFrames = static_cast<uint32_t>(F * 15.0f / 30.0f);
        h.hintLimitFrames = 15;
        break;
    case kA750:
    case kB240:
        h.triggerFrames = 5;
        h.hintLimitFrames = 0;
        break;
    }
}

// Fills the feature thresholds from one table row. The score and ratio thresholds are fixed here,
// because the feature bands carry the vote when the blur statistics are on. The band scales are
// not touched, so they keep their earlier values.
void CAFTovra::UpdateFocusHintTuningV3(size_t channel, const sMetaData* meta,
                                       sCAFCameraFocusState& s) {
    sCAFFocusHint& h = s.hint;
    const sHintFrame f = FrameOf(meta);
    const uint32_t M = s.focusNowParams.captureIntent;
    const uint32_t L = f.lux;
    const float F = static_cast<float>(f.frameRate) / 256.0f;
    const bool mute = s.pdafResult.muteFocusHint != 0;
    h.bandDelay = 1;
    h.warmFrames = 7;
    h.facePct = 80;
    h.faceBandScale = 2.0;
    h.faceFrameFactor = 2;
    h.facePosTol = 20.0f;
    float K3 = 3.0f;
    if (CaptureIntentStill(M)) {
        const float m = prop1865 ? 3.25f : 4.0f;
        const float o = (3.0f - m) / 10.0f;
        // Falls from m at lux 5 to 3.0 at lux 15. With m at 4.0, o is -0.1, so lux 10 gives -1.0 +
        // 1.5 + 3.0 = 3.5.
        K3 = L >= 16 ? 3.0f : (L <= 4 ? m : o * static_cast<float>(L) - 15.0f * o + 3.0f);
    }
    h.scoreLowK = h.scoreHighK = 300;
    h.scoreLowFrac = 85;
    h.ratioLowK = h.ratioHighK = 300.0f;
    h.ratioLowFrac = 85.0f;
    h.ratioSteadyTol = 7.0f;
    if (M >= 3)
        return;

    // Rows by mode and scene, one for channel 1 and one for the others.
    static constexpr sFeatureSet kSets[][2] = {
        {{3.0, 10.0, 0, 0.5f, 20.0f, 0}, {2.0, 9.0, 0, 0.7f, 20.0f, 0}},      // preview
        {{3.0, 10.0, 0, 0.5f, 11.0f, 0}, {2.0, 9.0, 0, 0.7f, 11.0f, 0}},      // still, steady
        {{0, 0, 3.33f, 0.55f, 4.0f, 9}, {0, 0, 4.5f, 0.75f, 4.0f, 9}},        // dim, muted
        {{0, 0, 3.33f, 0.6f, 2.5f, 7}, {0, 0, 4.5f, 0.8f, 2.5f, 7}},          // dim
        {{3.0, 9.99f, 0, 0.5f, 11.0f, 15}, {3.0, 13.5, 0, 0.7f, 11.0f, 15}},  // bright
    };
    size_t row = 0;
    if (CaptureIntentStill(M)) {
        if (F >= 238.0f || !s.focusNowParams.usePdaf)
            row = 1;
        else if (L < 16)
            row = mute ? 2 : 3;
        else
            row = 4;
    }
    const sFeatureSet& set = kSets[row][channel == 1 ? 0 : 1];
    // A zero in the row is a marker for the light curve, not a threshold. For a dim scene at lux
    // 10, K3 is 3.5, so channel 1 gets 3.5 here and 3.5 * 3.33 = 11.655 on the next line.
    h.featLowKA = h.featHighKA = set.lowKA != 0 ? set.lowKA : static_cast<double>(K3);
    h.featLowK = h.featHighK = set.lowK != 0 ? set.lowK : static_cast<double>(K3 * set.lowKScale);
    h.featLowFrac = static_cast<double>(set.lowFrac);
    h.featSteadyTol[0] = h.featSteadyTol[1] = h.featSteadyTol[2] = set.steadyTol;
    h.triggerFrames = set.triggerPer30 != 0
                          ? static_cast<uint32_t>(F * static_cast<float>(set.triggerPer30) / 30.0f)
                          : 5;
    h.voteFraction = 0.666f;
    h.scanAngleLimit = 0.088f;
    h.motionThreshold = 0.02f;
    h.scoreSteadyTol = 7.0f;
    // While muted, a fired hint waits up to 15 frames for phase detection's positions. When not
    // muted the wait is not entered, so 0 has no effect on that path.
    h.hintLimitFrames = mute ? 15 : 0;
}

// ---- Bands and search positions -----------------------------------------------------------------

void CAFTovra::SetAcceptableFocusBands(sCAFCameraFocusState& s) {
    FocusBands(s.hint, false);
}

void CAFTovra::SetAcceptableFocusBandsV3(sCAFCameraFocusState& s) {
    FocusBands(s.hint, true);
    FocusFeatureBands(s.hint);
}

void CAFTovra::getDefaultFocusScanRange(sCAFCameraFocusState& s, bool newStats) {
    sCAFFocusHint& h = s.hint;
    // The classic statistics skip the lowest lens positions: with lensMin 0 and the limit at its
    // initial 13, the scan starts at 13. Orientation 4, gravity mostly along negative z, keeps the
    // full range, as do the new statistics.
    h.scanStart = h.lensMin;
    if (!newStats && h.hintOrientation != 4 && h.lensMin < h.scanFarLimit)
        h.scanStart = h.scanFarLimit;
    // The first position begins equal to the start, which setupSearchPositions then reports as a
    // scan from the start.
    h.scanFirst = h.scanStart;
}

void CAFTovra::computeAFSearchPositions(sCAFCameraFocusState& s) {
    FocusClassicPositions(s.hint, focusRangeRestrictionMode);
}

void CAFTovra::computeNewStatsAFSearchPositions(size_t, const sMetaData* meta,
                                                sCAFCameraFocusState& s,
                                                const _FE_3A_Stats_Fennel* stats) {
    // Entry 7 is the last one used, whatever index the statistics carry, and entry 0 serves a
    // frame without statistics.
    const size_t index = stats ? std::min<size_t>(stats->afBandPassIndex, 7) : 0;
    const bool built =
        FocusNewStatsPositions(s.hint, focusStepTuning[index], meta ? meta->af.afSensitivity : 0.0f,
                               focusRangeRestrictionMode);
    if (!built)
        KFX_WARN("%s: focus step of tuning entry %zu does not span the lens", Name(), index);
    // Has to follow the normal positions, since it works on the same hint state for a scan lit by
    // the digital flash.
    if (digitalFlashActive && meta)
        FocusFineScan(s.hint, meta->af.hyperfocalPosition, meta->af.lensPos);
}

// Expects scanStart and scanFirst from getDefaultFocusScanRange. It builds the positions first,
// then derives the engine's parameters from the frame, and hands both to the engine at the end.
// Nothing starts here; the run is started later by RunTriggers.
void CAFTovra::setupSearchPositions(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                                    const _FE_3A_Stats_Fennel* stats, bool newStats) {
    sCAFFocusHint& h = s.hint;
    // The upper limit is applied last, so if the start lay beyond the end, the end would win and
    // the line below would no longer report a scan from the start.
    h.scanFirst = std::min(std::max(h.scanFirst, h.scanStart), h.scanEnd);
    h.scanFromStart = h.scanStart == h.scanFirst ? 1 : 0;
    switch (focusRangeRestrictionMode) {
    case 1:
        h.restrictStart = 0.5f, h.restrictEnd = 1.0f;
        break;
    case 2:
        h.restrictStart = 0.0f, h.restrictEnd = 0.4f;
        break;
    default:
        h.restrictStart = 0.0f, h.restrictEnd = 1.0f;
        break;
    }
    if (newStats)
        computeNewStatsAFSearchPositions(channel, meta, s, stats);
    else
        computeAFSearchPositions(s);

    const uint16_t lux = FrameOf(meta).lux;
    h.matrixParam[1] = digitalFlashActive ? 10 : 2;
    h.matrixParam[2] = 56;
    h.tensorSetting = 75;
    h.matrixParam[0] = newCBAFSearch && lux < 51 ? 50 : 75;
    // The total gain stays below 2^24, so the value fits 32 bits; it is kept in 16.
    const float gainTerm = std::round(h.exposureProduct * (-1.0f / 6.0f) + 21.0f);
    h.matrixParam[3] = static_cast<uint16_t>(
        std::isfinite(gainTerm) ? static_cast<int32_t>(std::clamp(gainTerm, -1e9f, 1e9f)) : 0);
    if (meta) {
        const sAFMetaData& af = meta->af;
        // Moves from the low to the high reference as gravity z goes from -1 to 1. With references
        // 40 and 60, no offset and z at 0, the result is 10 + 40 = 50.
        const float e =
            std::round((af.lensRefPosHigh - af.lensRefPosLow) * 0.5f * (h.gravity[2] + 1.0f) +
                       af.lensRefPosLow + af.lensRefOffset);
        const auto ei = std::isfinite(e) ? static_cast<int32_t>(std::clamp(e, -1e6f, 1e6f)) : -1;
        // The unsigned comparison rejects negative values together with those of 127 and more: -1,
        // also used for a result that is not finite, becomes a huge number and falls back to 42.
        h.matrixParam[4] = static_cast<uint32_t>(ei) < 127 ? static_cast<uint16_t>(ei) : 42;
    } else {
        h.matrixParam[4] = 42;
    }
    if (newStats) {
        h.tensorParam = 0;
        h.tensorTuningWord = 0;
        if (newCBAFSearch && meta) {
            const auto low = static_cast<uint16_t>(meta->af.hyperfocalPosition & 0xFFFF);
            // Replaces the value derived from gravity when the low 16 bits lie in 1 to 126; with 0
            // or 127 and above, the earlier value stays.
            h.matrixParam[4] = low >= 1 && low <= 126 ? low : h.matrixParam[4];
        }
        h.tensorApsFlag = 0;
        const bool still = CaptureIntentStill(s.focusNowParams.captureIntent);
        h.tensorSceneAlt = still ? 1 : 0;
        if (still && !newPeakTracking)
            h.tensorParam = 100.0f;
        // A face on either camera of a pair sets the flag, so both cameras use face settings even
        // if one of them has no face in its own statistics.
        uint8_t peer = h.faceSeen;
        if (multiCamFocus && peer == 0)
            if (sCAFCameraFocusState* p = Partner(channel))
                peer = p->hint.faceSeen;
        h.tensorPeerFlag = peer;
        if (newPeakTracking && peer == 0 && still) {
            // These override the 75 or 50 chosen further up, so this block must stay after it and
            // before the engine calls that read the values.
            h.tensorSetting = 75;
            h.matrixParam[0] = 50;
            h.tensorParam = 20000.0f;
        }
    }
    CAFAFEFennel& engine = *s.afEngine;
    // The frame metadata carries no pass-through byte for the tensor configuration: it is 0.
    if (newStats)
        engine.TensorModeConfigSet(
            h.tensorParam, h.tensorPeerFlag != 0, 4250.0f, kAFTensorPercentile, lux,
            h.tensorSceneAlt != 0, h.tensorTuningWord, h.basePositions, h.baseCount,
            h.tensorSetting, s.focusNowParams.usePdaf != 0, h.tensorApsFlag != 0, 0);
    engine.PeakPredictionEnable(h.peakPredictEnable != 0);
    // The third byte does not follow matrixParam[1] in the newer search modes: with the digital
    // flash active the matrix gets 10 while this byte stays 2.
    const uint8_t early[4] = {
        1, h.scanFromStart,
        static_cast<uint8_t>(newCBAFSearch || newPeakTracking ? 2 : h.matrixParam[1]),
        static_cast<uint8_t>(h.matrixParam[2])};
    engine.SetEarlyOutParam(early);
    engine.MatrixModeConfigSet(h.matrixParam[0], h.matrixParam[1], h.matrixParam[2],
                               h.matrixParam[3], h.matrixParam[4]);
    // With the new search, positions are passed on only while the engine accepts them. Otherwise
    // they stay in the hint state and the engine keeps what it has.
    if (!newCBAFSearch || engine.CanSetOneShotSearchPositions())
        engine.SetSearchPosition(h.searchPositions, static_cast<uint16_t>(h.searchCount));
    if (newCBAFSearch) {
        // Weights are compared after being cut to integers, so 0.4 counts as zero. If no window
        // keeps a weight of at least 1 in size, both sets become 1 and the windows count equally.
        bool allZero = true;
        for (float w : h.jitterWeightA)
            allZero = allZero && static_cast<int>(w) == 0;
        if (allZero)
            for (size_t i = 0; i < kHintWindows; i++)
                h.jitterWeightA[i] = h.jitterWeightB[i] = 1.0f;
        engine.SetOneShotJitterWinWeights(h.jitterWeightA, h.jitterWeightB,
                                          static_cast<uint16_t>(h.hintWindowCount));
    }
}

// ---- The focus hint -----------------------------------------------------------------------------

void CAFTovra::GetFocusHint(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                            const _FE_3A_Stats_Fennel* stats, bool newStats) {
    FocusHintCore(1, channel, meta, s, stats, newStats);
}

void CAFTovra::GetFocusHintV2(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                              const _FE_3A_Stats_Fennel* stats, bool newStats) {
    FocusHintCore(2, channel, meta, s, stats, newStats);
}

void CAFTovra::GetFocusHintV3(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                              const _FE_3A_Stats_Fennel* stats, bool newStats) {
    FocusHintCore(3, channel, meta, s, stats, newStats);
}

// The fired path of the hint. It differs from ResetFocusHintParams in that it leaves the phase
// detection confirmation and the focus-now wait running, which RunTriggers decides about
// afterwards. It also raises hintFired and notes the time from which the start delay is measured.
void CAFTovra::PrepareHintScan(int version, size_t channel, const sMetaData* meta,
                               sCAFCameraFocusState& s, const _FE_3A_Stats_Fennel* stats,
                               bool newStats) {
    sCAFFocusHint& h = s.hint;
    h.narrowRequest = 0;
    getDefaultFocusScanRange(s, newStats);
    setupSearchPositions(channel, meta, s, stats, newStats);
    h.hintRescanTime = IspTimeCodeGet();
    // The bands describe the scene at the old lens position, so they must be taken again once the
    // new scan has settled.
    h.bandsReady = 0;
    h.hintFired = 1;
    h.preFlashHint = 0;
    h.gateCount = h.warmCount = h.gravitySampleCount = 0;
    h.maxScanAngle = 0;
    h.triggerCount = h.triggerCountPrev = 0;
    h.scoreSteadyFrames = h.ratioSteadyFrames = 0;
    h.hintHoldStart = h.hintHoldNow = 0;
    h.hintHoldElapsed = 0;
    h.hintRoleChanged = 0;
    if (version >= 2)
        h.faceNew = h.motionSeen = 0;
}

// Works in stages, each of which may end the frame: count the windows, follow the face, read
// gravity, leave if focus is busy, fill the histories, form the means, take the bands, then vote.
// The order keeps motion and exposure current even on frames that return early. The versions share
// these stages but differ in the score they follow and in how motion, faces and blur features
// enter the vote.
void CAFTovra::FocusHintCore(int version, size_t channel, const sMetaData* meta,
                             sCAFCameraFocusState& s, const _FE_3A_Stats_Fennel* stats,
                             bool newStats) {
    sCAFFocusHint& h = s.hint;
    CAFAFEFennel& engine = *s.afEngine;
    const sHintFrame f = FrameOf(meta);
    const bool lock = s.focusNowParams.lockWhenDone != 0;
    const uint32_t M = s.focusNowParams.captureIntent;
    auto prepare = [&] { PrepareHintScan(version, channel, meta, s, stats, newStats); };

    // 1-2. The windows taking part.
    h.hintFired = 0;
    h.preFlashHint = 0;
    h.flashScanHandled = h.flashScanStarted = 0;
    h.hintWindowCount = 0;
    h.hintLayout16 = 0;
    const bool face = stats && !stats->fdRectSize.IsEmpty();
    if (stats && !face) {
        // The floating window is left out of the count. hintLayout16 is then set only if none of
        // the kHintWindows windows was empty or floating.
        for (size_t i = 0; i < kHintWindows; i++)
            if (!stats->afWindowSize[i].IsEmpty() && i != stats->floatingWindowIndex)
                h.hintWindowCount++;
        if (h.hintWindowCount >= kHintWindows)
            h.hintLayout16 = 1;
    } else if (stats) {
        // With a face present the hint follows a single window, or none at all if the face has no
        // usable window index.
        h.hintWindowCount = stats->fdWindowIndex < kHintWindows &&
                                    stats->fdWindowIndex != stats->floatingWindowIndex
                                ? 1
                                : 0;
    }
    const uint16_t faceHeight = stats ? stats->fdRectSize.height : 0;
    const uint16_t fdWindow = stats ? stats->fdWindowIndex : kStatNoWindow;

    // Versions 2 and 3: the face's track over seven frames.
    if (version >= 2) {
        const float now[4] = {stats ? static_cast<float>(stats->fdRectX) : 0.0f,
                              stats ? static_cast<float>(stats->fdRectY) : 0.0f,
                              stats ? static_cast<float>(stats->fdRectSize.width) : 0.0f,
                              static_cast<float>(faceHeight)};
        for (size_t k = 0; k < 4; k++)
            PushFront(h.faceHist[k], now[k]);
        // The previous means must be saved before the new ones are formed, as the position test
        // below compares the two.
        std::copy_n(h.faceMeanPos, 2, h.faceMeanPosPrev);
        std::copy_n(h.faceMeanSize, 2, h.faceMeanSizePrev);
        float sums[4] = {};
        for (size_t k = 0; k < 4; k++)
            for (float v : h.faceHist[k])
                sums[k] += v;
        h.faceMeanPos[0] = sums[0] / 7.0f, h.faceMeanPos[1] = sums[1] / 7.0f;
        h.faceMeanSize[0] = sums[2] / 7.0f, h.faceMeanSize[1] = sums[3] / 7.0f;
        h.faceSizeMagPrev = h.faceSizeMag;
        h.facePosMagPrev = h.facePosMag;
        h.faceSizeMag = std::hypot(h.faceMeanSize[1], h.faceMeanSize[0]);
        h.facePosMag = std::hypot(h.faceMeanPos[0], h.faceMeanPos[1]);
        h.faceSeenPrev = h.faceSeen;
        h.faceSizeStable = h.facePosStable = 0;
        if (!face || fdWindow >= kHintWindows) {
            h.faceSeen = 0;
        } else {
            h.faceSeen = 1;
            const float r =
                std::hypot(static_cast<float>(f.faceRefWidth), static_cast<float>(f.faceRefHeight));
            const float pct = static_cast<float>(h.facePct) / 100.0f;
            // Stable means that neither size is below pct of the other. At 80 percent and a mean
            // of 100, references from 80 to 125 pass: 79 is too small, and at 126 the mean is
            // below 100.8.
            h.faceSizeStable = r < h.faceSizeMag * pct || h.faceSizeMag < r * pct ? 0 : 1;
            h.facePosStable = std::fabs(h.facePosMag - h.facePosMagPrev) <=
                              h.facePosMagPrev / 100.0f * h.facePosTol;
            // Stays set after the first frame of a face until a scan is prepared or the hint is
            // reset, so a new face is followed through even if it is stable from then on.
            if (!h.faceSeenPrev)
                h.faceNew = 1;
        }
        // Repeated on each frame because the tuning step writes triggerFrames again before every
        // look.
        if (h.faceNew)
            h.triggerFrames = 10;
    }
    if (version == 3 && meta) {
        // The layout of the pyramid windows decides the count of the vote.
        if (meta->af.layoutFifteen)
            h.hintWindowCount = 15;
        // Tested second, so 16 wins when several layout flags are set. Both replace the count made
        // from the statistics, including the single window of a face.
        if (meta->af.layoutFace || meta->af.layoutSixteen)
            h.hintWindowCount = 16;
    }
    const size_t n = std::min<size_t>(h.hintWindowCount, kHintWindows);

    // 3. Exposure.
    h.exposureProduct = static_cast<float>(
        static_cast<double>(uint64_t{f.gain[0]} * f.gain[1] * f.gain[2]) / 16777216.0);
    h.hintLux = f.lux;
    h.hintFrameRate = f.frameRate;

    // 4. Gravity, when the motion service has a sample.
    _sVector3d g{};
    // Without a sample the ring does not advance, so the motion limits further down go on judging
    // the last readings.
    if (CAFAFE::gravitySource && CAFAFE::gravitySource(&g) == 0) {
        h.gravity[0] = g.x, h.gravity[1] = g.y, h.gravity[2] = g.z;
        const float dx = h.gravityPrev[0] - g.x, dy = h.gravityPrev[1] - g.y,
                    dz = h.gravityPrev[2] - g.z;
        const float d = dx * dx + dy * dy + dz * dz;
        h.motionRing[h.motionIndex % kHintMotionRing] = d;
        const float g2 = g.x * g.x + g.y * g.y + g.z * g.z;
        // The bounds are 0.85 and 1.15 squared: a reading this close to 1 g is mostly gravity, so
        // its direction can be trusted to tell how the device is held.
        if (g2 > 0.7225f && g2 < 1.3225f) {
            h.orientIndex = (h.orientIndex + 1) % kHintOrientRing;
            uint8_t cls;
            // The squared share of 0.81 means that z holds more than nine tenths of the length.
            // The device then lies nearly flat and an angle in the x-y plane would be unstable, so
            // classes 4 and 5 take over.
            if (g.z * g.z / g2 > 0.80999994f) {
                cls = g.z > 0 ? 5 : 4;
            } else {
                const float x = channel <= 1 ? -g.x : g.x;
                float a = std::atan2(g.y, x);
                if (a < 0)
                    a += 2 * kPi;
                // The factor is 2 / pi, so the angle becomes quarter turns. An angle of 350
                // degrees gives 3.89, rounds to 4 and wraps to class 0, the same as 10 degrees.
                int c = static_cast<int>(std::round(a * 0.63661975f));
                if (c >= 4)
                    c -= 4;
                cls = static_cast<uint8_t>(std::clamp(c, 0, 3));
            }
            h.orientRing[h.orientIndex] = cls;
            uint32_t votes[6] = {};
            for (uint8_t c : h.orientRing)
                if (c < 6)
                    votes[c]++;
            // A class needs at least five entries to win, so one odd reading does not turn the
            // orientation. Without a winner the last one stays.
            for (uint8_t c = 0; c < 6; c++)
                if (votes[c] > 4)
                    h.hintOrientation = c;
        }
        const float limit = 4.0f * h.motionThreshold * h.motionThreshold;
        // Maps small motion to between 0.9 and 1.0. With a threshold of 0.02 the limit is 0.0016,
        // and d at 0.0008 gives 0.95. Larger motion leaves the last scale in place.
        if (d < limit && limit > 0)
            h.motionScale = d * (0.1f / limit) + 0.9f;
        if (f.afSettleMode) {
            // The samples are gathered while the focus settles; starting a new series clears the
            // old one so that a short scan leaves no stale tail. Once the rows are full, further
            // samples are dropped.
            if (h.gravitySampleCount == 0)
                std::memset(h.gravitySamples, 0, sizeof h.gravitySamples);
            if (h.gravitySampleCount < kHintGravitySamples) {
                h.gravitySamples[0][h.gravitySampleCount] = g.x;
                h.gravitySamples[1][h.gravitySampleCount] = g.y;
                h.gravitySamples[2][h.gravitySampleCount] = g.z;
                h.gravitySampleCount++;
            }
        }
        std::copy_n(h.gravity, 3, h.gravityPrev);
        // The index now points one past the newest entry, which is why ringMotion counts its first
        // step back from it.
        h.motionIndex = (h.motionIndex + 1) % kHintMotionRing;
    }

    // The busy word comes back only in the frames of the scan, whose focus is still settling: it
    // is kept until the bands are taken, so that the bands follow the channel's own scan once
    // the lens has settled.
    if (f.masterFocusWordSrc[0] || f.masterFocusWordSrc[1])
        h.scanBusySeen = 1;
    // 5. Busy: a run or a lens move resets the count.
    const bool busy = engine.IsOneShotFocusInProcess() || engine.IsPeakTrackingFocusInProcess() ||
                      (version == 1 && engine.IsPDAFInProcess()) || f.afSettleMode != 0;
    // Frames taken while the lens moves would mix different focus positions, so all progress is
    // dropped. scanBusySeen is kept on purpose, as it is what lets the bands be taken after the
    // scan. A phase detection run counts as busy for version 1 alone.
    if (busy) {
        h.triggerCount = h.triggerCountPrev = 0;
        h.maxScanAngle = 0;
        h.gateCount = h.warmCount = 0;
        h.bandsReady = 0;
        h.scoreSteadyFrames = h.ratioSteadyFrames = 0;
        h.hintHoldStart = h.hintHoldNow = 0;
        h.hintHoldElapsed = 0;
        return;
    }
    const uint64_t now = IspTimeCodeGet();
    // Set once per hold: 0 means not started, and the busy branch and the resets put it back to 0.
    if (lock && h.hintHoldStart == 0)
        h.hintHoldStart = now;

    // Looks back over the newest entries. The largest value answers whether there was motion in
    // any of these frames, the smallest whether it went on through all of them.
    auto ringMotion = [&](size_t frames, bool largest) {
        float v = largest ? 0.0f : INFINITY;
        for (size_t k = 1; k <= frames; k++) {
            const float m = h.motionRing[(h.motionIndex + kHintMotionRing - k) % kHintMotionRing];
            v = largest ? std::max(v, m) : std::min(v, m);
        }
        return v;
    };
    const float limit2 = h.motionThreshold * h.motionThreshold;
    h.maxMotion = ringMotion(3, true);
    // Version 1 does not vote while the device moves. If the bands exist, motion makes them
    // worthless, so they are replaced below with ones that no value can lie in.
    if (version == 1 && h.maxMotion > limit2) {
        if (h.bandsReady)
            for (size_t i = 0; i < n; i++) {
                // With the low end at 2 and the high end at 0, each integer is either below 2 or
                // above 0, so the window counts as changed as soon as it is steady. Once the
                // motion ends, the hint thus asks for a new scan. Weight 1 makes the windows
                // equal.
                h.scoreBandLow[i] = 2, h.scoreBandHigh[i] = 0;
                h.windowWeight[i] = 1;
            }
        return;
    }
    if (version >= 2) {
        h.minMotion = ringMotion(20, false);
        // Motion before the bands exist is remembered, since they would be taken from a scene that
        // has been moving. The flag later makes version 2 windows, and the blur features of
        // version 3, count as changed.
        if ((h.minMotion > limit2 || h.maxMotion > limit2) && !h.bandsReady)
            h.motionSeen = 1;
    }

    // 8. The histories, newest first.
    const sAFMetaData* af = f.af;
    // Versions 2 and 3 follow the second filter of the window bank, which only the new
    // statistics score; a frame whose record has none of those scores leaves them nothing to
    // vote on, rather than bands and votes taken on zeros.
    if (version >= 2 && (af == nullptr || std::all_of(af->windowScoreF2, af->windowScoreF2 + n,
                                                      [](uint64_t v) { return v == 0; })))
        return;
    for (size_t i = 0; i < n; i++) {
        const uint64_t score =
            af ? (version == 1 ? af->windowScoreMain[i] : af->windowScoreF2[i]) : 0;
        PushFront(h.scoreHistory[i], score);
        PushFront(h.ratioHistory[i], af ? af->windowInfoOut[0][i] : 0.0f);
        if (version == 3) {
            const auto& r = s.blurMResult.results[i];
            PushFront(h.featHistory[0][i], static_cast<double>(r.blurExtent[0] - r.blurConf[0]));
            PushFront(h.featHistory[1][i], static_cast<double>(r.sharpnessL1[0]));
            PushFront(h.featHistory[2][i], static_cast<double>(r.sharpnessL2[0]));
        }
    }
    // The histories fill but nothing is judged yet. With the usual seven frames, the eighth is the
    // first to be used, and by then all seven slots hold frames from after the reset. With five,
    // the sixth frame still has one older entry in its mean.
    if (h.warmCount < h.warmFrames) {
        h.warmCount++;
        return;
    }
    if (version == 1 && s.panning)
        return;

    // 11. The short means.
    for (size_t i = 0; i < n; i++) {
        // Two means in a row share six of their seven frames, so they differ by a seventh of the
        // gap between the newest and the dropped value. A score that jumps from 1000 to 1700 moves
        // the mean to 1100, or 10 percent, which fails a tolerance of 7.
        h.scoreMeanPrev[i] = h.scoreMeanShort[i];
        h.ratioMeanPrev[i] = h.ratioMeanShort[i];
        uint64_t sum = 0;
        for (uint64_t v : h.scoreHistory[i])
            sum += v;
        h.scoreMeanShort[i] = sum / kHintHistory;
        float rs = 0.0f;
        for (float v : h.ratioHistory[i])
            rs += v;
        // The literal 7 is the history length. It must change together with kHintHistory, which
        // the score mean uses by name; the feature and face means also divide by a literal.
        h.ratioMeanShort[i] = rs / 7.0f;
        if (version == 3)
            for (size_t k = 0; k < 3; k++) {
                h.featMeanPrev[k][i] = h.featMeanShort[k][i];
                double fs = 0;
                for (double v : h.featHistory[k][i])
                    fs += v;
                h.featMeanShort[k][i] = fs / 7.0;
            }
    }

    // 12. The bands, once the lens has settled after the scan.
    const bool gate = f.masterFocusWordSrc[0] || f.masterFocusWordSrc[1] || masterFocusWord[0] ||
                      masterFocusWord[1] || h.scanBusySeen;
    // Counts frames in a row with the gate open. The master's busy word opens it too, so a camera
    // that does not scan itself can take its bands when the master has focused.
    h.gateCount = gate ? h.gateCount + 1 : 0;
    // Taken once per scan. The check for a settled focus repeats the busy test above and keeps
    // this block correct on its own.
    if (h.gateCount >= h.bandDelay && f.afSettleMode == 0 && !h.bandsReady) {
        engine.GetAfMaxScanAngle(&h.maxScanAngle);
        engine.GetAFScanTimes(&h.scanStartTime, &h.scanEndTime, &h.scanDuration);
        // The sample count is handed over before it is cleared, so the next scan starts a new
        // series while the exported count still tells about this one.
        h.scanGravitySamples = h.gravitySampleCount;
        h.gravitySampleCount = 0;
        h.scanBusySeen = 0;
        if (version == 3)
            SetAcceptableFocusBandsV3(s);
        else
            SetAcceptableFocusBands(s);
        h.bandsReady = 1;
        // The device turned too far during the scan for its result to serve as a reference.
        // Version 1 therefore uses bands that always fail, 3 to 0, and the later versions raise
        // the motion flag, so either way a new scan is likely.
        if (h.maxScanAngle > h.scanAngleLimit) {
            if (version == 1)
                for (size_t i = 0; i < n; i++) {
                    h.scoreBandLow[i] = 3, h.scoreBandHigh[i] = 0;
                    h.windowWeight[i] = 1;
                }
            else
                h.motionSeen = 1;
        }
    }
    // Once taken, the bands keep the vote going even after the gate has closed again. Without them
    // the hint waits for bandDelay frames; a delay of 0 never stops here.
    if (h.gateCount < h.bandDelay && !h.bandsReady)
        return;

    // 13. A locked focus only keeps the hold timer.
    if (lock) {
        // Returning here means that a locked focus cannot fire, although its histories and bands
        // have been kept up to date.
        h.hintHoldNow = now;
        h.hintHoldElapsed = MicrosBetween(h.hintHoldStart, now);
        return;
    }

    if (version == 1) {
        h.minMotion = ringMotion(20, false);
        // 15-16. The face rule.
        if (f.faceRefMarker != -1 && fdWindow != kStatNoWindow && faceHeight != 0) {
            // At 80 percent and a face height of 100, a reference of up to 80 or from 125 counts
            // as a change in size. The face is then noted, and unless a role change asks for a
            // scan at once, the general vote below decides.
            const uint32_t pct = h.facePct;
            if (f.faceRefHeight <= pct * faceHeight / 100 ||
                faceHeight <= pct * f.faceRefHeight / 100) {
                h.faceSeen = 1;
                if (h.hintRoleChanged)
                    return prepare();
            } else {
                // The face kept its size, so window 0 alone decides. Its band is widened by fs on
                // both sides, which makes a tracked face harder to refocus than a plain scene.
                const double fs = h.faceBandScale;
                const auto sm = FocusBandValue(static_cast<double>(h.scoreMeanShort[0]));
                if (FocusBandValue(static_cast<double>(h.scoreBandLow[0]) / fs) <= sm &&
                    sm <= FocusBandValue(fs * static_cast<double>(h.scoreBandHigh[0]))) {
                    h.faceSeen = 1;
                    h.triggerCount = 0;
                    return;
                }
                const double p0 = static_cast<double>(h.scoreMeanPrev[0]);
                const double r0 = h.ratioMeanShort[0], q0 = h.ratioMeanPrev[0];
                // The scene must come to rest before frames are counted, else the scan would run
                // on a moving face. With fs at 2 and a tolerance of 7, the mean may move by 14
                // percent of the previous one.
                if (std::fabs(static_cast<double>(sm) - p0) > fs * h.scoreSteadyTol * p0 / 100 ||
                    std::fabs(r0 - q0) > fs * h.ratioSteadyTol * q0 / 100) {
                    h.faceSeen = 1;
                    h.triggerCount = 0;
                    return;
                }
                h.faceSeen = 1;
                // With 7 trigger frames and a factor of 2, the face must stay changed for 14 looks
                // in a row, since either return above sets the count back to 0.
                if (++h.triggerCount >= h.triggerFrames * h.faceFrameFactor)
                    return prepare();
                return;
            }
        } else if (f.faceRefMarker == -1 && fdWindow != kStatNoWindow && faceHeight != 0) {
            // There is a face now but no reference from an earlier focus, so the scan is prepared
            // at once, without a count.
            h.faceSeen = 1;
            return prepare();
        } else {
            h.faceSeen = 0;
        }
    } else {
        if (h.minMotion > limit2 && h.bandsReady)
            h.motionSeen = 1;
        // Recent motion is noted for the vote, but the vote itself waits until the last three
        // readings are quiet, so that the scan does not start in mid-movement.
        if (h.maxMotion > limit2) {
            if (h.bandsReady)
                h.motionSeen = 1;
            return;
        }
        if (s.panning)
            return;
    }

    // 17. The vote.
    h.totalWeight = h.changedWeight = h.scoreSteadyWeight = h.ratioSteadyWeight = 0;
    for (size_t k = 0; k < 3; k++)
        h.featChangedWeight[k] = h.featSteadyWeight[k] = 0;
    for (size_t i = 0; i < n; i++) {
        // The weight belongs to the index, as do the bands; windows from n on take no part,
        // whatever their arrays still hold.
        const uint64_t w = h.windowWeight[i];
        const auto sMean = static_cast<double>(h.scoreMeanShort[i]);
        const auto p = static_cast<double>(h.scoreMeanPrev[i]);
        const float r = h.ratioMeanShort[i], q = h.ratioMeanPrev[i];
        h.totalWeight += w;
        // The tolerance is a share of the previous mean. A mean that was 0 is therefore steady
        // only if it is still 0.
        const bool scoreSteady = std::fabs(sMean - p) <= p / 100.0 * h.scoreSteadyTol;
        const bool ratioSteady = std::fabs(r - q) <= q / 100.0f * h.ratioSteadyTol;
        bool changed;
        if (version == 1) {
            const auto sv = FocusBandValue(static_cast<double>(h.scoreMeanShort[i]));
            // Leaving the band is not enough for version 1: both measures must have settled, so a
            // passing change does not count.
            changed =
                (sv < h.scoreBandLow[i] || sv > h.scoreBandHigh[i]) && scoreSteady && ratioSteady;
        } else {
            // The stored bands are widened here and not when they are taken, so a change of gain
            // or intent acts on them at once, without a new scan.
            const bool scoreOut =
                sMean < static_cast<double>(h.scoreBandLow[i]) / h.scoreBandScale ||
                sMean > h.scoreBandScale * static_cast<double>(h.scoreBandHigh[i]);
            const bool ratioOut = r < h.ratioBandLow[i] / h.ratioBandScale ||
                                  r > h.ratioBandScale * h.ratioBandHigh[i];
            // Reduces to this: the ratio is steady, and either the ratio is out of its band or a
            // steady score is out of its own.
            const bool byScores = (scoreOut && scoreSteady && ratioSteady) ||
                                  (ratioOut && ratioSteady && (!scoreOut || !scoreSteady));
            if (version == 3 && blurMStats) {
                bool any = false;
                for (size_t k = 0; k < 3; k++) {
                    const double a = h.featMeanShort[k][i], a0 = h.featMeanPrev[k][i];
                    const bool out = a < h.featBandLow[k][i] || a > h.featBandHigh[k][i];
                    // For stills a feature must be out and steady, so its own tolerance matters.
                    // In the other intents being out is enough, and steadiness feeds just the
                    // steady counters.
                    const float tol = CaptureIntentStill(M) ? h.featSteadyTol[k] : h.scoreSteadyTol;
                    const bool steady = std::fabs(a - a0) <= a0 * tol / 100.0;
                    const bool featChanged = CaptureIntentStill(M) ? (out && steady) || h.motionSeen
                                                                   : out || h.motionSeen;
                    if (featChanged)
                        h.featChangedWeight[k] += w;
                    if (steady)
                        h.featSteadyWeight[k] += w;
                    any = any || featChanged;
                }
                // One changed feature is enough, and the window's weight then enters changedWeight
                // once even if all three changed.
                changed = any;
            } else if (version == 3) {
                changed = byScores;
            } else {
                changed = byScores || h.motionSeen;
            }
        }
        if (changed)
            h.changedWeight += w;
        if (scoreSteady)
            h.scoreSteadyWeight += w;
        if (ratioSteady)
            h.ratioSteadyWeight += w;
    }

    // 18-19. The decision.
    const auto t = static_cast<uint64_t>(h.voteFraction * static_cast<float>(h.totalWeight));
    // The threshold is cut down and must be exceeded: 16 windows of weight 1 at 0.666 give 10, so
    // 11 must agree. With one such window the threshold is 0 and that window decides. If nothing
    // carries weight, the frame counts as steady.
    h.scoreSteadyFrames =
        h.totalWeight == 0 || h.scoreSteadyWeight > t ? h.scoreSteadyFrames + 1 : 0;
    h.ratioSteadyFrames =
        h.totalWeight == 0 || h.ratioSteadyWeight > t ? h.ratioSteadyFrames + 1 : 0;
    if (version == 3)
        for (size_t k = 0; k < 3; k++)
            h.featSteadyFrames[k] =
                h.totalWeight == 0 || h.featSteadyWeight[k] > t ? h.featSteadyFrames[k] + 1 : 0;
    // The frame rate divided by 256 is the number of frames in a second, so after a role change
    // about one second of steady scores is enough to scan without waiting for the full trigger
    // count.
    const bool roleSecond =
        h.hintRoleChanged && h.scoreSteadyFrames >= static_cast<uint32_t>(f.frameRate / 256);
    // Without any weight the vote counts as changed, so a scene that gives version 1 no windows
    // still ends in a scan after triggerFrames looks.
    const bool changedVote = h.totalWeight == 0 || h.changedWeight > t;
    if (version == 1) {
        if (!changedVote) {
            h.triggerCount = 0;
            return;
        }
        // The frames must follow each other, as one look without a changed vote sets the count
        // back to 0. A role change can cut the count short.
        if (++h.triggerCount < h.triggerFrames && !roleSecond)
            return;
        return prepare();
    }
    if (changedVote) {
        // Counted before the stable-face check below. While that check holds the scan back the
        // count goes on growing, so the scan can follow at once when the face is lost and the
        // scene is still changed.
        h.triggerCount++;
        if (!h.faceNew && h.faceSeen && h.faceSizeStable && h.maxScanAngle <= h.scanAngleLimit)
            return;
    } else if (!h.faceNew) {
        h.triggerCount = 0;
        return;
    } else {
        // For a new face frames count whether or not the vote sees a change, so it gets its scan
        // after at most ten such looks.
        h.triggerCount++;
    }
    if (h.triggerCount >= h.triggerFrames || roleSecond)
        prepare();
}

// ---- Run triggers -------------------------------------------------------------------------------

void CAFTovra::SetUpScan(size_t channel, const sMetaData* meta, sCAFCameraFocusState& s,
                         const _FE_3A_Stats_Fennel* stats, bool narrow) {
    // Written before the positions are built, since those functions receive the whole hint state
    // and PrepareHintScan may have left this at 0.
    s.hint.narrowRequest = narrow ? 1 : 0;
    getDefaultFocusScanRange(s, newCBAFStats);
    setupSearchPositions(channel, meta, s, stats, newCBAFStats);
}

void CAFTovra::RunTriggers(size_t channel, const sAFFrameInputs& in, sAFMetaData* out) {
    sCAFCameraFocusState& s = focusStates[channel];
    sCAFFocusHint& h = s.hint;
    CAFAFEFennel& engine = *s.afEngine;
    const sMetaData* meta = in.meta;
    const bool master = meta ? meta->isMaster : true;
    const bool primary = meta ? meta->isMetaMaster : true;
    const CPDAFResult& r = s.pdafResult;
    const bool lock = s.focusNowParams.lockWhenDone != 0;
    const uint32_t intent = s.focusNowParams.captureIntent;
    sCAFCameraFocusState* partner = Partner(channel);
    const uint64_t now = IspTimeCodeGet();
    auto setUp = [&](bool narrow) { SetUpScan(channel, meta, s, in.stats, narrow); };
    // The main flash lights this frame: its statistics say nothing of the unlit scene.
    const bool strobeActive = meta && meta->flash.flashFrame != 0;
    // The frame holds the focus (no run starts, the hint starts afresh) or only its hint.
    const bool afHold = meta && meta->afHold, hintHold = meta && meta->hintHold;

    // Step 7: the flash, acted on when its request comes: a request stays on the frames until the
    // capture has the scan's end, and starting the scan again on each of them would never let it
    // end. A scan request that follows a bare flash request starts the flash's scan.
    const uint8_t flashRequests = meta ? static_cast<uint8_t>((meta->af.flashScanRequest ? 1 : 0) |
                                                              (meta->af.flashRequest ? 2 : 0))
                                       : s.flashRequestsSeen;
    // Bits that are set now but were not on the last frame. Going from 2 to 3 gives 1, so a scan
    // request that joins a flash request still counts as new. Without metadata the old bits are
    // reused, which gives no new request.
    const bool flashRequestCame = (flashRequests & ~s.flashRequestsSeen) != 0;
    s.flashRequestsSeen = flashRequests;
    if (flashRequestCame) {
        // Uses `meta` without a check, which holds because a new request can only come from
        // metadata. A normal one-shot run is stopped first so that it does not compete with the
        // flash's scan.
        auto flash = [&](sCAFCameraFocusState& c) {
            CAFAFEFennel& e = *c.afEngine;
            if (e.IsOneShotFocusInProcess())
                e.AbortFocus();
            c.bInFlash = 1;
            if (meta->af.flashScanRequest && c.historyBufferCount != 0) {
                // With continuous focus off, no ordinary run can start further down in this
                // function, and the pending request and wait are dropped so that they do not fire
                // later.
                c.cafEnabled = 0;
                e.EnableContinuousFocus(false);
                c.refocusRequest = 0;
                c.hint.hintWaiting = 0;
                e.SingleAF(true, newCBAFStats, newCBAFSearch, newJitter);
                c.hint.flashScanStarted = 1;
            }
        };
        flash(s);
        for (size_t i = 0; i < cafChannelTot; i++)
            focusStates[i].bAFDonePreflashCh = 0;
        // With cameras that follow the master, the flash waits for the slave's scan, or the
        // partner focuses for the flash alike.
        if (multiCamFocus && (slaveAfterMaster || slaveRangeFromMaster)) {
            // Either the master is told to wait or the partner gets the same flash treatment,
            // never both. The partner must be another channel and have an engine of its own.
            if (multiCamBehavior == 0)
                masterWaitsSlave = 1;
            else if (partner && partner != &s && partner->afEngine)
                flash(*partner);
        }
    }

    // Step 9: the bracket's focus, then its suspension. The output says what the flash and the
    // bracket left.
    BracketFocusAndSuspend(channel, meta);
    out->cafEnabled = s.cafEnabled;
    out->pdafEnabled = s.pdafEnabled;
    out->bracketFocusDone = s.bracketFocusDone;

    bool fired = false;
    // Step 11: the firmware focus hint.
    bool toDecision = true;
    if (focusNowHintFW) {
        if (s.firstFrame) {
            s.firstFrame = 0;
            setUp(false);
            h.flashScanHandled = 0;
            h.partnerRefocusRequest = h.partnerRefocusSeen = 0;
        }
        // The first lit frame of the flash's scan sets up its search positions, once; what the
        // hint had gathered before the flash starts again.
        if (strobeActive && h.flashScanStarted && !h.flashScanHandled) {
            setUp(false);
            h.flashScanHandled = 1;
            s.refocusRequest = 0;
            h.partnerRefocusRequest = h.partnerRefocusSeen = 0;
            ResetFocusHintParams(s);
        }
        if (afHold || hintHold) {
            // A held frame: the hint starts afresh, and notes when the hold was and how long
            // after the last scan.
            h.partnerRefocusRequest = h.partnerRefocusSeen = 0;
            h.heldFrameTime = now;
            h.heldSinceScanEnd = MicrosBetween(h.scanEndTime, now);
            // A hold of just the hint does not skip the look below. The counters are cleared on
            // each such frame, so the hint never gets past its warm-up and cannot fire.
            ResetFocusHintParams(s);
        } else if (s.bracketFocusDone) {
            h.partnerRefocusRequest = h.partnerRefocusSeen = 0;
            ResetFocusHintParams(s);
        }
        if (!s.bracketFocusDone && !afHold && !strobeActive) {
            // An unlit frame: the hint looks at the scene.
            h.flashScanHandled = h.flashScanStarted = 0;
            // Without the new tuning, version 1 does both jobs. With it, the blur statistics
            // decide: without them the version 1 thresholds serve the version 2 hint, and with
            // them version 3 supplies both.
            if (!newHintTuning) {
                UpdateFocusHintTuningV1(channel, meta, s);
                GetFocusHint(channel, meta, s, in.stats, newCBAFStats);
            } else if (!blurMStats) {
                UpdateFocusHintTuningV1(channel, meta, s);
                GetFocusHintV2(channel, meta, s, in.stats, newCBAFStats);
            } else {
                UpdateFocusHintTuningV3(channel, meta, s);
                GetFocusHintV3(channel, meta, s, in.stats, newCBAFStats);
            }
        }
        // Copied after the look, so the master's own hint has just used the word of an earlier
        // frame. The other channels read it from here to open their gate.
        if (multiCamFocus && master && meta)
            std::memcpy(masterFocusWord, &meta->af.channelBusy, sizeof masterFocusWord);
        toDecision = primary;
    } else {
        toDecision = false;
    }

    // Step 12: the primary camera decides whether to refocus, on a frame the hint looked at (a
    // focus-now wait that would fire on a lit frame fires on the next unlit one instead of
    // lapsing).
    if (toDecision && !s.bracketFocusDone && !afHold && !strobeActive) {
        // Each set-up of this step also resets the hint and ends a confirmation.
        auto setUp = [&](bool narrow) {
            SetUpScan(channel, meta, s, in.stats, narrow);
            ResetFocusHintParams(s);
        };
        const bool panning = s.panning != 0;
        const int16_t count = r.searchPosCount;
        if ((!h.hintFired && !h.pdafConfirming) || s.focusNowPending) {
            s.refocusRequest = 0;
            // Nothing has fired, but phase detection leads and offers positions, so a short scan
            // around them is prepared. Panning or a locked focus prevents it.
            if (r.muteFocusHint && count != 0 && !panning && !lock) {
                setUp(true);
                s.refocusRequest = 1;
            }
        } else if (!r.muteFocusHint) {
            // Phase detection does not lead, so there is nothing to wait for and the full range is
            // scanned. This also ends a confirmation that was running when the mute was lifted.
            setUp(false);
            s.refocusRequest = 1;
        } else {
            // The flag brings the next frames back into this branch although hintFired lasts for
            // one look. Positions end the wait with a narrow scan, whose set-up clears the three
            // confirmation fields again.
            h.pdafConfirming = 1;
            h.pdafConfirmSum = static_cast<int16_t>(h.pdafConfirmSum + count);
            h.pdafConfirmCount++;
            if (h.pdafConfirmCount < h.hintLimitFrames) {
                if (count != 0 && !panning && !lock) {
                    setUp(true);
                    s.refocusRequest = 1;
                } else {
                    s.refocusRequest = 0;
                }
            } else if (h.pdafConfirmSum == 0) {
                // Phase detection offered no positions during the whole wait. With a limit of 15
                // this happens on the fifteenth frame, and the full range is scanned instead.
                setUp(false);
                s.refocusRequest = 1;
            } else if (!panning && !lock) {
                setUp(true);
                s.refocusRequest = 1;
            }
        }

        // d. The focus-now wait.
        const bool transition =
            (r.status == PDAF::kStatusNoData && s.prevPdafStatus == PDAF::kStatusTracking &&
             !s.prevMarginalTracking) ||
            (!r.muteFocusHint && s.prevMuteFocusHint) || s.focusNowPending;
        // Starts one wait and does not restart it while it runs, so a repeated transition cannot
        // push the end further away.
        if (transition && !lock && s.cafEnabled && !h.hintWaiting) {
            h.hintWaiting = 1;
            h.hintWaitStart = now;
        }
        if (h.hintWaiting) {
            const uint32_t t = MicrosBetween(h.hintWaitStart, now);
            const bool pending = s.focusNowPending != 0;
            // A pending request fires after 1.5 s, or after 0.5 s on channel 1 with a non-zero
            // intent. Without one the wait is 1 s for intent 0 and 2.5 s for the others. The
            // bounds at 1.5 s only hand over from one line to the next and leave no gap.
            const bool fire =
                (t > 500000 && t <= 1500000 && channel == 1 && pending && intent != 0) ||
                (t > 1000000 && t <= 1500000 && !pending && intent == 0) ||
                (t > 1500000 && pending) ||
                (t > 1500000 && !pending && (intent == 0 || t > 2500000));
            if (fire && !lock && s.cafEnabled) {
                s.refocusRequest = 1;
                h.hintWaiting = 0;
                // The start condition below refuses to run while panning, so for intent 0 the flag
                // is cleared to let the expired wait through.
                if (intent == 0)
                    s.panning = 0;
                s.focusNowPending = 0;
                setUp(false);
                fired = true;
            }
        }
        // e. The wait is dropped.
        if (h.hintWaiting && (s.refocusRequest || r.status > PDAF::kStatusNoData ||
                              (r.muteFocusHint && !s.focusNowPending))) {
            // Something else has taken over: a scan is already requested, or phase detection has a
            // better status or leads again. Keeping the wait would start a second scan later.
            h.hintWaiting = 0;
            s.focusNowPending = 0;
        }
        // f. Forced by phase detection, or a locking focus-now without it.
        if (r.forcedTrigger && !r.muteFocusHint && s.cafEnabled) {
            h.hintWaiting = 0;
            s.refocusRequest = 1;
            setUp(false);
            fired = false;
        } else if ((!s.focusNowParams.usePdaf || r.status == PDAF::kStatusNotAvailable) && lock &&
                   s.focusNowPending) {
            // Phase detection cannot serve this request, so a contrast scan is asked for at once
            // rather than after the wait.
            s.focusNowPending = 0;
            h.hintWaiting = 0;
            s.refocusRequest = 1;
            setUp(false);
            fired = false;
        }
        // g. The partner hand-off.
        if (!multiCamFocus) {
            h.partnerRefocusRequest = h.partnerRefocusSeen = 0;
        } else if (partner) {
            // The request travels in two steps: what was stored on an earlier pass becomes seen
            // now, and this frame's request is stored for the next. The partner's scan thus
            // follows one pass behind, and step 13 acts on the seen flag.
            if (partner->hint.partnerRefocusRequest) {
                partner->hint.partnerRefocusSeen = 1;
                partner->hint.partnerRefocusRequest = 0;
            }
            if (multiCamBehavior == 1)
                partner->hint.partnerRefocusRequest = s.refocusRequest;
            else
                partner->hint.partnerRefocusRequest = partner->hint.partnerRefocusSeen = 0;
        }
    }

    // Step 13: a run starts.
    const bool mayRun = s.cafEnabled && !s.bracketFocusDone && !afHold &&
                        (!s.pdafEnabled || r.status == PDAF::kStatusNoData);
    if (mayRun) {
        const bool notPanning = !s.panning;
        const uint32_t mode = s.focusNowParams.cbafMode;
        // A variant that is set wins over the focus-now mode. Kind 1 starts a one-shot scan and
        // kind 2 peak tracking.
        s.runKind = s.cafVariant != 0 ? s.cafVariant : (mode == 2 || mode == 3 ? 2 : 1);
        // The master may always run. Another camera may run if the pair acts together and is not
        // independent, or if it neither waits for the master nor takes its range from it.
        const bool roleAllows = !multiCamFocus || master ||
                                (multiCamBehavior != 0 && !multiCamIndependent) ||
                                (!slaveAfterMaster && !slaveRangeFromMaster);
        bool start = (s.runKind == 1 || s.runKind == 2) && notPanning &&
                     (fired || s.refocusRequest || r.forcedTrigger) && roleAllows;
        if (focusNowHintFW && multiCamFocus && multiCamBehavior == 1 && h.partnerRefocusSeen) {
            const bool accepts = engine.CanSetOneShotSearchPositions();
            // Uses the outer set-up, which does not reset the hint, hence the separate reset after
            // it.
            if (accepts) {
                setUp(false);
                h.flashScanHandled = 0;
                s.refocusRequest = 1;
                ResetFocusHintParams(s);
            }
            h.partnerRefocusSeen = 0;
            // Replaces the earlier result in both directions: the partner's hand-off starts a run
            // even while panning, and an engine that does not accept positions blocks one. The
            // hand-off is used up either way.
            start = accepts;
        }
        // No run starts on a frame the main flash lights.
        if (start && !strobeActive && !holdActive) {
            s.focusNowPending = 0;
            if (focusNowHintFW) {
                h.runStartTime = now;
                h.runStartDelay = MicrosBetween(h.hintRescanTime, now);
                h.runStartMuted = r.muteFocusHint;
            }
            // A run in progress is left to finish. The pending request and the start times above
            // have been dealt with all the same.
            if (!engine.IsOneShotFocusInProcess() && !engine.IsPeakTrackingFocusInProcess()) {
                s.trackDirection = 0;
                if (r.status == PDAF::kStatusNoData) {
                    // Direction 1 leads to higher positions and 2 to lower ones; 0 is undecided.
                    // Search positions take priority over the goal: a position of 40 with a goal
                    // of 60 gives 1, but search positions 70 and 50 turn it into 2.
                    const auto pos = static_cast<int16_t>(r.focusPos),
                               goal = static_cast<int16_t>(r.focusPosGoal);
                    s.trackDirection = pos < goal ? 1 : (pos > goal ? 2 : 0);
                    if (r.searchPosCount != 0) {
                        const int d = int{r.searchPos[1]} - int{r.searchPos[0]};
                        s.trackDirection = d > 0 ? 1 : (d < 0 ? 2 : 0);
                    }
                }
                s.focusRoiPdaf = HeldRegion(r.roiRects[0]);
                // The other cameras must follow the region the master has just been given, so this
                // comes after the assignment above.
                if (master && multiCamFocus)
                    MapMasterRegion(channel, meta, s.focusRoiPdaf);
                if (s.runKind == 1) {
                    s.hintStartedScan = 1;
                    engine.SingleAF(false, newCBAFStats, newCBAFSearch, newJitter);
                } else {
                    engine.PeakTrackingAFStart(
                        static_cast<eAFPeakTrackingType>(s.pdafEnabled ? 2 : 0), newCBAFStats);
                }
                // FocusNowCompletion reads this to learn that a run was started for the request it
                // is watching.
                s.focusStarted = 1;
            }
        }
    }
    // A request lasts for one pass, whether or not a run came of it. The partner's copy was taken
    // before this.
    s.refocusRequest = 0;
}

// Returns false and leaves `out` untouched for a scale that cannot be used; NaN and infinity fail
// the first test. `out` must not be null.
bool MasterRegionInView(const sCIspRect& region, float scale, sCIspRect* out) {
    // Below a thousandth the view's edges lie beyond what the mapping can hold in floats.
    if (!std::isfinite(scale) || !(scale >= 0.001f))
        return false;
    // Thousandths beyond the 16-bit normalised range are held at its end.
    auto narrow = [](uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF)); };
    // Holding the values matters because a plain cast would wrap: 70000 would become 4464 and move
    // the region, whereas here it becomes 65535.
    const sCIspRectNormalized from{narrow(region.x), narrow(region.y), narrow(region.width),
                                   narrow(region.height)};
    sCIspRectNormalized to{};
    ProcWindowMapRawNormalizedRect(scale, from, &to);
    *out = {to.x, to.y, to.width, to.height};
    return true;
}

// The master's subject becomes the same region of every other camera that focuses by contrast:
// each camera's view is the master's scaled about the centre. Frames that carry no scale leave
// the other cameras' subjects as they were.
void CAFTovra::MapMasterRegion(size_t channel, const sMetaData* meta, const sCIspRect& region) {
    if (meta == nullptr)
        return;
    const float scale = masterCh == 0 ? meta->af.masterRoiScale0 : meta->af.masterRoiScale;
    sCIspRect mapped{};
    if (!MasterRegionInView(region, scale, &mapped))
        return;
    ForOtherContrastChannels(channel, [&](sCAFCameraFocusState& o) { o.focusRoiPdaf = mapped; });
}

void CAFTovra::FocusNowCompletion(sCAFCameraFocusState& s) {
    // Equal ids mean that no request is open, so a finished one is not completed twice.
    if (s.focusNowId == s.focusNowIdDone)
        return;
    // Remembered for the rest of the request, so completion does not depend on focusStarted still
    // being set on a later frame.
    if (s.focusStarted)
        s.focusNowRunStarted = 1;
    CAFAFEFennel& engine = *s.afEngine;
    const bool running = engine.IsOneShotFocusInProcess() || engine.IsPeakTrackingFocusInProcess();
    const uint32_t t = MicrosBetween(s.focusNowTime, IspTimeCodeGet());
    // The limit is given in milliseconds and gets half a second on top: 2000 becomes 2,500,000
    // microseconds. The sum is 64 bits wide, so a large limit does not wrap to a short one.
    const uint64_t limit = uint64_t{s.focusNowParams.timeLimit} * 1000 + 500000;
    const PDAF::Status status = s.pdafResult.status;
    // Without a lock the request is done at once. With one it ends when phase detection locks,
    // when a started or satisfied focus is at rest and phase detection has no data, when contrast
    // focus works alone and is idle, or at the latest when the time is up.
    if (!s.focusNowParams.lockWhenDone || (s.pdafEnabled && status == PDAF::kStatusLocked) ||
        ((s.focusNowRunStarted || s.focusNowSatisfied) && status == PDAF::kStatusNoData &&
         !running) ||
        (!s.pdafEnabled && !running) || t > limit) {
        s.focusNowIdDone = s.focusNowId;
        s.focusNowRunStarted = s.focusNowSatisfied = 0;
    }
}

// ---- Host metadata ------------------------------------------------------------------------------

void CAFTovra::UpdateFocusHintHostMetaData(sCIspMetaDataSharedAF* host,
                                           sCIspMetaDataSharedCBAFDebug* cbafDebug,
                                           uint8_t* blurAFDebug,
                                           const sCAFCameraFocusState& s) const {
    // The pointer serves as a switch for the whole export; nothing is written through it in this
    // function.
    if (host == nullptr)
        return;
    const sCAFFocusHint& h = s.hint;
    // Narrow fields land zero-extended in 32-bit slots.
    const uint32_t wide[] = {h.hintLayout16,   h.hintOrientation,   h.bandsReady,
                             h.scanFromStart,  h.peakPredictEnable, h.pdafConfirming,
                             h.hintLux,        h.narrowRequest,     h.flashScanHandled,
                             h.restrictActive, h.hintFrameRate,     h.runStartMuted,
                             h.faceSizeStable, h.hintByte1};
    // Four flags that share one 32-bit slot in this order.
    const uint8_t flags[4] = {h.hintFired, h.preFlashHint, h.partnerRefocusRequest,
                              h.partnerRefocusSeen};
    const uint32_t tensorWord = 1;
    const uint32_t digitalFlashWord = digitalFlashCh;
    struct sField {
        uint32_t offset;
        const void* source;
        uint32_t bytes;
    };
    if (cbafDebug) {
        // Each row is an offset, a source and a byte count, and the count must match the field:
        // scoreHistory is 16 windows of 7 frames at 8 bytes, or 896. The `wide` entries are
        // addressed by index, so inserting one there shifts the rows that follow it. One-byte
        // copies from them rely on a little-endian layout.
        const sField fields[] = {
            {0x024, &h.hintWindowCount, 4},
            {0x028, &wide[0], 1},
            {0x02C, h.gravity, 12},
            {0x038, h.gravityPrev, 12},
            {0x044, h.motionRing, 128},
            {0x0C4, &h.motionIndex, 4},
            {0x0C8, h.orientRing, 8},
            {0x0D0, &h.orientIndex, 4},
            {0x0D4, &wide[1], 1},
            {0x0D8, &h.motionScale, 4},
            {0x0DC, h.gravitySamples[0], 64},
            {0x11C, h.gravitySamples[1], 64},
            {0x15C, h.gravitySamples[2], 64},
            {0x19C, &h.maxScanAngle, 4},
            {0x1A0, &h.scanAngleLimit, 4},
            {0x1A4, &h.gravitySampleCount, 4},
            {0x1A8, &h.scoreLowK, 8},
            {0x1B0, &h.scoreHighK, 8},
            {0x1B8, h.scoreBandLow, 128},
            {0x238, h.scoreBandHigh, 128},
            {0x2B8, h.windowWeight, 128},
            {0x338, &wide[2], 1},
            {0x33C, &h.gateCount, 4},
            {0x340, &h.warmCount, 4},
            {0x344, &h.triggerCountPrev, 4},
            {0x348, &h.triggerCount, 4},
            {0x34C, &h.minMotion, 4},
            {0x350, &h.maxMotion, 4},
            {0x354, &h.bandDelay, 4},
            {0x358, &h.exposureProduct, 4},
            {0x35C, &h.triggerFrames, 4},
            {0x360, &h.voteFraction, 4},
            {0x364, &h.totalWeight, 8},
            {0x36C, &h.changedWeight, 8},
            {0x374, &h.searchCount, 4},
            {0x378, &h.lensMin, 4},
            {0x37C, &h.lensMax, 4},
            {0x380, &h.scanStart, 4},
            {0x384, &h.scanEnd, 4},
            {0x388, &h.scanFirst, 4},
            {0x38C, &h.scanFarLimit, 4},
            {0x390, &wide[3], 1},
            {0x392, h.matrixParam, 10},
            {0x39C, h.searchPositions, 16},
            {0x3AC, &wide[4], 1},
            {0x3B0, &h.lensModelPivot, 4},
            {0x3B4, &h.lensModelSlope, 4},
            {0x3B8, &h.lensModelScale, 4},
            {0x3BC, flags, 4},
            {0x3C0, &h.hintWord0, 4},
            {0x3C4, &h.hintByte1, 1},
            {0x3C8, &h.hintWord2, 4},
            {0x3CC, &h.hintWord3, 4},
            {0x3D0, &h.hintWide4, 8},
            {0x3D8, &h.hintWide5, 8},
            {0x3E0, &wide[5], 1},
            {0x3E2, &h.pdafConfirmSum, 2},
            {0x3E4, &h.pdafConfirmCount, 4},
            {0x3E8, &h.hintLimitFrames, 4},
            {0x6448, &h.scoreLowFrac, 8},
            {0x6450, &h.ratioLowK, 4},
            {0x6454, &h.ratioHighK, 4},
            {0x6458, &h.ratioLowFrac, 4},
            {0x645C, h.scoreHistory, 896},
            {0x67DC, h.scoreMeanShort, 128},
            {0x685C, h.scoreMeanPrev, 128},
            {0x68DC, &h.scoreSteadyTol, 4},
            {0x68E0, h.ratioHistory, 448},
            {0x6AA0, h.ratioMeanShort, 64},
            {0x6AE0, h.ratioMeanPrev, 64},
            {0x6B20, &h.ratioSteadyTol, 4},
            {0x6B24, h.scoreMean, 128},
            {0x6BA4, h.scoreSpread, 128},
            {0x6C24, h.ratioMean, 64},
            {0x6C64, h.ratioSpread, 64},
            {0x6CA4, h.ratioBandLow, 64},
            {0x6CE4, h.ratioBandHigh, 64},
            {0x6D24, &h.warmFrames, 4},
            {0x6D28, &h.scoreSteadyFrames, 4},
            {0x6D2C, &h.ratioSteadyFrames, 4},
            {0x6D30, &wide[6], 4},
            {0x6D34, &h.scoreSteadyWeight, 8},
            {0x6D3C, &h.ratioSteadyWeight, 8},
            {0x6D44, &h.tensorParam, 4},
            {0x6D48, &tensorWord, 4},
            {0x6D4C, &wide[7], 4},
            {0x6D50, &h.motionThreshold, 4},
            {0x6D54, &wide[8], 4},
            {0x6D58, &h.restrictEnd, 4},
            {0x6D5C, &h.restrictStart, 4},
            {0x6D60, &wide[9], 4},
            {0x6D64, &h.scanStartTime, 8},
            {0x6D6C, &h.scanEndTime, 8},
            {0x6D74, &h.scanDuration, 4},
            {0x6D78, &h.hintHoldStart, 8},
            {0x6D80, &h.hintHoldNow, 8},
            {0x6D88, &h.hintHoldElapsed, 4},
            {0x6D8C, &h.heldFrameTime, 8},
            {0x6D94, &h.heldSinceScanEnd, 4},
            {0x6D98, &h.scanGravitySamples, 4},
            {0x6D9C, &wide[10], 4},
            {0x6DA0, &h.hintRescanTime, 8},
            {0x6DA8, &h.runStartTime, 8},
            {0x6DB0, &h.runStartDelay, 4},
            {0x6DB4, &wide[11], 4},
            {0x75C0, &h.facePct, 4},
            {0x75C4, &h.faceBandScale, 8},
            {0x75CC, &h.faceFrameFactor, 4},
            {0x75D0, &wide[12], 4},
            {0x1F9E4, &digitalFlashWord, 4},
        };
        // The record is written as raw bytes with memcpy, since several 8-byte values sit at
        // offsets that are not multiples of 8, such as 0x364.
        auto* bytes = reinterpret_cast<uint8_t*>(cbafDebug);
        for (const sField& field : fields)
            if (field.offset + field.bytes <= sizeof(sCIspMetaDataSharedCBAFDebug))
                std::memcpy(bytes + field.offset, field.source, field.bytes);
    }
    if (blurAFDebug && blurMStats) {
        const uint32_t filled = 1, realTime = blurMRealTime;
        // Gathered into one array so that a single 40-byte row can copy all five.
        const double factors[5] = {h.featLowKA, h.featHighKA, h.featLowK, h.featHighK,
                                   h.featLowFrac};
        const sField head[] = {
            {0x000, &filled, 4},
            {0x004, &realTime, 4},
            {0x008, factors, 40},
            {0x030, h.featHistory[0], 896},
            {0x3B0, h.featMeanShort[0], 128},
            {0x430, h.featMeanPrev[0], 128},
            {0x4B0, h.featHistory[1], 896},
            {0x830, h.featMeanShort[1], 128},
            {0x8B0, h.featMeanPrev[1], 128},
            {0x930, h.featHistory[2], 896},
            {0xCB0, h.featMeanShort[2], 128},
            {0xD30, h.featMeanPrev[2], 128},
            {0xDB0, h.featMean[0], 128},
            {0xE30, h.featSpread[0], 128},
            {0xEB0, h.featMean[1], 128},
            {0xF30, h.featSpread[1], 128},
            {0xFB0, h.featMean[2], 128},
            {0x1030, h.featSpread[2], 128},
            {0x10B0, h.featBandLow[0], 128},
            {0x1130, h.featBandHigh[0], 128},
            {0x11B0, h.featBandLow[1], 128},
            {0x1230, h.featBandHigh[1], 128},
            {0x12B0, h.featBandLow[2], 128},
            {0x1330, h.featBandHigh[2], 128},
            {0x13B0, h.featSteadyFrames, 12},
            {0x13BC, h.featChangedWeight, 24},
            {0x13D4, h.featSteadyWeight, 24},
            {0x13EC, &h.motionSeen, 1},
        };
        // Unlike the copy above, this one has no size to test against. The writes reach up to
        // offset 0x13EF, so the caller's buffer must hold at least 0x13F0 bytes, which is 5104.
        for (const sField& field : head)
            std::memcpy(blurAFDebug + field.offset, field.source, field.bytes);
        // Fills the rest of the 32-bit slot whose first byte is motionSeen, so that the slot reads
        // as 0 or 1.
        blurAFDebug[0x13ED] = blurAFDebug[0x13EE] = blurAFDebug[0x13EF] = 0;
    }
}
