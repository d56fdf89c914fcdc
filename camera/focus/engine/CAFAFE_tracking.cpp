// Peak tracking: probe three positions around the start to learn the slope, climb step by step
// while the score rises, and when it falls past the peak move smoothly to the position that the
// climb's history predicts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"

namespace {

// Adaptive runs read their steps from this table row, and the same row is the ceiling that
// CapProbeStep and CapTrackStep put on runs at other speeds.
constexpr uint32_t kAdaptiveSpeedEntry = 10;
// The blur tiles' weights in the climb's selections: centre-weighted for the whole frame and a
// face, all alike for a touched target.
constexpr uint8_t kClimbBlurTileWeights[3][16] = {
    {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2, 1},
    {2, 8, 8, 2, 4, 16, 16, 4, 4, 16, 16, 4, 2, 8, 8, 2},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};
// Floor for the non-adaptive climb step, which ClimbStep keeps shrinking. The table cap is applied
// after it, so a smaller cap still wins.
constexpr uint32_t kMinClimbStep = 6;

// |a - b| x 100 / b, or 0 when b is 0: how far a lies from b in percent.
uint64_t PercentFrom(uint64_t a, uint64_t b) {
    // A zero reference reads as "no change", so callers that test for a rise or a drop see
    // neither.
    if (b == 0)
        return 0;
    // The larger value comes first because the operands are unsigned, and the 128-bit type keeps d
    // * 100 from overflowing for large scores.
    const unsigned __int128 d = a > b ? a - b : b - a;
    // The division truncates, so a test for "> 4" first passes at a full 5 percent: 1049 against
    // 1000 gives 4, 1050 gives 5.
    return static_cast<uint64_t>(d * 100 / b);
}

uint16_t ClampLens(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 255));
}

// The smooth approach: 64 codes a frame from 105 codes away, one code below two, landing on the
// target when the step reaches it.
uint16_t SmoothStepToward(uint16_t from, uint16_t to) {
    // The step is about 60 percent of the remaining distance, so the approach slows as it nears
    // the target. From 100 to 110 the distances 10, 3 and 1 give steps 7, 2 and 1: 107, 109, 110.
    const int d = from > to ? from - to : to - from;
    const int v = 60 * d;
    const int step = v >= 6300 ? 64 : (v < 100 ? 1 : v / 100 + 1);
    // Also covers a distance of 0, where the computed step is still 1 and would push the lens off
    // its target.
    if (step >= d)
        return to;
    return static_cast<uint16_t>(from > to ? from - step : from + step);
}

}  // namespace

// Arms a run without moving the lens: the first ProcessSinglePeakTrackingAF call then sees the
// Start state and picks step and direction. focusedPos is left alone here, because an interrupted
// run returns to it. The second argument is not used.
void CAFAFE::PeakTrackingAFStart(eAFPeakTrackingType type, bool) {
    peakTrackingState = kPeakTrackingStart;
    scanStartTime = IspTimeCodeGet();
    posHistCount = 0;
    std::memset(posHist, 0, sizeof(posHist));
    std::fill(std::begin(weightedScoreHist), std::end(weightedScoreHist), 0);
    std::fill(std::begin(gravityX), std::end(gravityX), 0.0f);
    std::fill(std::begin(gravityY), std::end(gravityY), 0.0f);
    std::fill(std::begin(gravityZ), std::end(gravityZ), 0.0f);
    // The matrix may not be allocated. The per-filter matrices are not cleared here; a climb
    // overwrites their entries as it fills the history.
    if (matrixScore)
        std::memset(matrixScore, 0, kFocusScanIndices * kStatAFWindowCount * sizeof(uint64_t));
    std::memset(probeScore, 0, sizeof(probeScore));
    ClearOptionalHistories();
    std::memset(ptScore, 0, sizeof(ptScore));
    std::memset(ptScorePerFilter, 0, sizeof(ptScorePerFilter));
    std::memset(ptBlur, 0, sizeof(ptBlur));
    std::memset(ptPos, 0, sizeof(ptPos));
    ptCount = 0;
    // A run's reversals and probe rounds count from its start, not from the last Initialize.
    ptTurns = 0;
    ptProbeRounds = 0;
    peakTrackingType = type;
    // The other focusing modes' states are reset as well, so that none of them is still marked as
    // running beside the tracking.
    pdafState = 0;
    pdafResultFlag = 0;
    oneShotState = kOneShotIdle;
    scanActive = 0;
    manualState = followState = 0;
    restartOnRoiChange = 0;
}

void CAFAFE::ProcessPeakTrackingAF(bool stepDamping, uint16_t dampingLevel, bool filterBankMode,
                                   bool adaptiveStep, bool tileMode, bool blurMMode,
                                   const sMetaData* meta, uint16_t start, uint32_t direction,
                                   uint32_t speedIndex, bool useObjectScore, bool holdFocus) {
    ProcessSinglePeakTrackingAF(stepDamping, dampingLevel, filterBankMode, adaptiveStep, tileMode,
                                blurMMode, meta, start, direction, speedIndex, useObjectScore,
                                holdFocus);
}

// Without a speed table the step passes through uncapped.
uint32_t CAFAFE::CapProbeStep(uint32_t step) const {
    const sFocusPeakTrackingSpeedTable* t = speedTable;
    return t ? std::min(step, t->entries[kAdaptiveSpeedEntry].probeStep) : step;
}

uint32_t CAFAFE::CapTrackStep(uint32_t step) const {
    const sFocusPeakTrackingSpeedTable* t = speedTable;
    return t ? std::min(step, t->entries[kAdaptiveSpeedEntry].trackStep) : step;
}

// One call advances the state machine by one state or one lens step, using the scores measured at
// the present position. The usual path is Start, Probing, SlopeFound, Climbing, ToFinal, Arrived,
// Record, Idle. ProbeReversed and ProbeAgain lead back into Probing, Stop leads to ToFinal, and
// EndMet starts the climb again from an end of the range.
void CAFAFE::ProcessSinglePeakTrackingAF(bool stepDamping, uint16_t dampingLevel,
                                         bool filterBankMode, bool adaptiveStep, bool tileMode,
                                         bool blurMMode, const sMetaData* meta, uint16_t start,
                                         uint32_t direction, uint32_t speedIndex,
                                         bool useObjectScore, bool holdFocus) {
    // The filter-bank, adaptive, tile and blur modes all work on history buffers. With historySize
    // 0 they are switched off together and the run becomes a plain climb on the total score.
    const bool histories = historySize != 0;
    // Keeps the caller's request before the gate below. Whenever blur mode is on, histories exist,
    // so this flag then equals m_trackAdaptive.
    m_trackRawAdaptive = adaptiveStep;
    filterBankMode = filterBankMode && histories;
    adaptiveStep = adaptiveStep && histories;
    blurMMode = blurMMode && histories;
    m_trackFilterBank = filterBankMode;
    m_trackAdaptive = adaptiveStep;
    m_trackBlur = blurMMode;
    m_trackTiles = tileMode && histories;
    m_trackMeta = meta;
    if (blurMMode) {
        // Must come before the copy, which picks its four values by blurMObjectId.
        SetBlurMObjectIdForAf();
        std::copy_n(blurObjectValue[std::min<uint32_t>(blurMObjectId, 3)], 4, curBlurMeasurement);
    }

    // Taken on each call, whatever the state.
    RoiSnapshotTake(roiSnapshot);
    if (peakTrackingState != kPeakTrackingStart)
        posHistCount++;
    curMeasurement = useObjectScore ? objectScoreAvg : weightedScore;
    if (filterBankMode)
        std::copy_n(useObjectScore ? objectScoreAvgPerFilter : weightedScorePerFilter,
                    kFocusFilterCount, curMeasurementPerFilter);

    switch (peakTrackingState) {
    case kPeakTrackingStart: {
        ptProbeRounds = 0;
        // Any of bits 8 to 11 marks the low byte as the caller's own climb step: 0x10C gives 12. A
        // nonzero custom step bypasses the table and fixes the base probe step at 4.
        if (speedIndex & 0xF00)
            ptStepCustom = speedIndex & 0xFF;
        const sFocusPeakTrackingSpeedTable* t = speedTable;
        // Adaptive runs take the adaptive entry whatever speed the caller asked for.
        const uint32_t entry = adaptiveStep ? kAdaptiveSpeedEntry : speedIndex;
        // The entry test keeps a caller's speedIndex inside the eleven rows 0 to 10.
        if (t && entry < 11 && ptStepCustom == 0) {
            ptStepBase = t->entries[entry].probeStep;
            ptStepTrack = t->entries[entry].trackStep;
        } else {
            ptStepBase = 4;
            ptStepTrack = ptStepCustom;
        }
        bestScanPos = ClampLens(start);
        // The caller can force the direction: 1 goes up, 2 goes down. Otherwise a start in the
        // lower part of the range goes up, where there is more room. The border depends on the
        // mode: start 130 goes up without the filter bank (below 150) but down with filter bank
        // and adaptive steps together (not below 128).
        int16_t d;
        if (direction == 1)
            d = 1;
        else if (direction == 2)
            d = -1;
        else if ((start < 128 && filterBankMode && adaptiveStep) ||
                 (!adaptiveStep && filterBankMode &&
                  start <= ptStepTrack + matrixParams.defaultPosition) ||
                 (!filterBankMode && start < 150))
            d = 1;
        else
            d = -1;
        trackDir = d;
        // Set to three here, and later cut to the number of probes really measured once a slope is
        // found.
        probeCount = 3;
        ptStep = CapProbeStep(ptStepBase);
        ProbeSetUp(stepDamping, dampingLevel);
        break;
    }
    case kPeakTrackingProbeReversed:
    case kPeakTrackingProbeAgain:
        // Taken afresh from ptStepBase, since ProbeSetUp damps ptStep in place. Reusing the old
        // ptStep would damp it again on each new sweep.
        ptStep = CapProbeStep(ptStepBase);
        ProbeSetUp(stepDamping, dampingLevel);
        break;
    case kPeakTrackingProbing:
        ProbeStep(holdFocus);
        break;
    case kPeakTrackingStop:
        // Marks the run as broken off, so that the Record state leaves focusedPos and its scores
        // as they were. The lens is already on its way, because EndTrackingAt took the first step
        // when ProbeStep chose to stop.
        ptInterrupted = 1;
        peakTrackingState = kPeakTrackingToFinal;
        break;
    case kPeakTrackingSlopeFound:
    case kPeakTrackingEndMet:
        if (adaptiveStep) {
            // The sample window is emptied so that slopes do not mix positions from before the
            // climb with new ones. ClimbSample must then run before the step is chosen.
            climbSamples = 0;
            std::fill(std::begin(stepSampleA), std::end(stepSampleA), 0);
            std::fill(std::begin(stepSampleB), std::end(stepSampleB), 0);
            std::fill(std::begin(stepSamplePos), std::end(stepSamplePos), 0);
            ResetBlurStepState();
            ClimbSample(true);
            if (blurMMode) {
                GetPeakTrackingStepSizeFromBlurMSharpnessCurve(climbSamples);
                ptStep = static_cast<uint32_t>(std::max<int16_t>(blurStep, 1));
            } else {
                // On this first sample the previous one is still zero, so the step comes out as
                // maxStep.
                GetPeakTrackingStepSizeFromFocusCurve(0);
                ptStep = static_cast<uint32_t>(std::max<int16_t>(scanStep, 1));
            }
            climbSamples++;
        } else {
            // The damping here applies to the first climb step alone: 12 becomes 9 with divisor
            // 1.3 and 10 with 1.1. ClimbStep computes its steps from ptStepTrack again, undamped.
            ptStep = CapTrackStep(ptStepTrack);
            if (stepDamping)
                ptStep = static_cast<uint32_t>(static_cast<float>(ptStep) /
                                               (dampingLevel < 16 ? 1.3f : 1.1f));
        }
        ClimbStart();
        break;
    case kPeakTrackingClimbing:
        ClimbStep(holdFocus);
        break;
    case kPeakTrackingToFinal:
        // One smooth step a call until the target is met. If EndTrackingAt has already landed, the
        // distance is 0 and this call just moves on to Arrived.
        bestScanPos = SmoothStepToward(bestScanPos, trackFinalPos);
        if (bestScanPos == trackFinalPos)
            peakTrackingState = kPeakTrackingArrived;
        break;
    case kPeakTrackingArrived:
        // Gives the lens one more call at rest, so the score stored by Record is measured after
        // the last move.
        peakTrackingState = kPeakTrackingRecord;
        scanEndTime = IspTimeCodeGet();
        break;
    case kPeakTrackingRecord:
        // A completed run makes this position and its scores the reference that later interrupted
        // runs return to.
        if (!ptInterrupted) {
            scoreAtFocus = curMeasurement;
            std::copy_n(curMeasurementPerFilter, kFocusFilterCount, scoreAtFocusPerFilter);
            focusedPos = bestScanPos;
        }
        // Cleared so that the next run starts out as one that may record its result.
        ptInterrupted = 0;
        peakTrackingState = kPeakTrackingIdle;
        break;
    default:
        break;
    }

    // Saved after the switch, so ClimbStep compares the current score with the one of the call
    // before.
    preMeasurement = curMeasurement;
    std::copy_n(curMeasurementPerFilter, kFocusFilterCount, preMeasurementPerFilter);
    if (blurMMode)
        std::copy_n(curBlurMeasurement, 4, preBlurMeasurement);
}

// Lays out one sweep of probePositions from bestScanPos along trackDir and points the lens at the
// first. It serves the first sweep, a reversed one and a repeated one, which differ in whether the
// extremes are kept.
void CAFAFE::ProbeSetUp(bool stepDamping, uint16_t dampingLevel) {
    if (!m_trackAdaptive && stepDamping)
        ptStep =
            static_cast<uint32_t>(static_cast<float>(ptStep) / (dampingLevel < 16 ? 1.3f : 1.1f));
    if (m_trackAdaptive) {
        InitAdaptiveStepSizeParams(m_trackMeta, 0, m_trackBlur, false);
        // The frame rate is in Q8, so 238 frames a second is 238 * 256. At that rate or above, or
        // with fastProbeFlag unset, probes are resetStep apart, otherwise minStep. Either way the
        // table step is replaced and held to at least 1.
        const bool fast = m_trackMeta && m_trackMeta->frameRateQ8 >= 238 * 256;
        ptStep = static_cast<uint32_t>(
            std::max<int16_t>(fast || !matrixParams.fastProbeFlag ? resetStep : minStep, 1));
    }
    int s = bestScanPos;
    // If the last probe would leave 0..255, the sweep starts at that end and runs back inward.
    // From 250 upward with step 4 it would reach 258, so the probes become 255, 251 and 247. This
    // counts as a turn, which limits how often a run can bounce.
    const int last = s + (probeCount - 1) * trackDir * static_cast<int>(ptStep);
    if (last < 0 || last > 255) {
        s = last < 0 ? 0 : 255;
        trackDir = last < 0 ? 1 : -1;
        // Zero also makes ProbeStep take its extremes anew from the first probe, even in a
        // repeated sweep whose old extremes are kept below.
        ptProbeRounds = 0;
        ptTurns++;
    }
    for (uint32_t k = 0; k < probeCount && k < kFocusProbeEntries; k++)
        probePositions[k] = static_cast<uint16_t>(s + trackDir * static_cast<int>(k * ptStep));
    jitterStartPos = jitterTargetPos = static_cast<uint16_t>(s);
    jitterIndex = prevJitterIndex = -1;
    peakMeasurement = curMeasurement;
    std::copy_n(curMeasurementPerFilter, kFocusFilterCount, peakMeasurementPerFilter);
    std::copy_n(curBlurMeasurement, 4, peakBlurMeasurement);
    trackPeakPos = static_cast<uint16_t>(s);
    // A repeated sweep keeps the extremes of the earlier ones, so a slope too weak for one sweep
    // adds up. Scores of 100, 102, 104 and 106 over several sweeps pass the 4 percent test against
    // the kept minimum of 100.
    if (peakTrackingState != kPeakTrackingProbeAgain) {
        std::fill(std::begin(probeMax), std::end(probeMax), 0);
        std::fill(std::begin(probeMin), std::end(probeMin), ~uint64_t{0});
        std::fill(std::begin(probeBlurMax), std::end(probeBlurMax), 0.0);
        std::fill(std::begin(probeBlurMin), std::end(probeBlurMin), 100.0);
        bestProbeIndex = 0;
    }
    peakTrackingState = kPeakTrackingProbing;
    // While probing, the wanted position is in jitterTargetPos; bestScanPos stays at the sweep's
    // origin until the sweep is decided.
    jitterIndex = 0;
    jitterTargetPos = ClampLens(probePositions[0]);
}

// Fixes the target and takes the first smooth step in the same call. The caller sets the state;
// ToFinal takes the remaining steps.
void CAFAFE::EndTrackingAt(uint16_t position) {
    trackFinalPos = position;
    bestScanPos = SmoothStepToward(bestScanPos, trackFinalPos);
}

void CAFAFE::ProbeVote(bool* rising, bool* falling) {
    // The sums come in pairs, falling then rising, for two curves A and B. One curve is enough for
    // a vote, so sums of 1, 2, 3, 1 set both flags: A rises and B falls. ProbeStep tests rising
    // first, so such a tie starts the climb. Equal sums vote for neither.
    jitterStep = static_cast<int16_t>(ptStep);
    DirectionDecide();
    const float fallingA = directionSums[0], risingA = directionSums[1];
    const float fallingB = directionSums[2], risingB = directionSums[3];
    *rising = risingA > fallingA || risingB > fallingB;
    *falling = fallingA > risingA || fallingB > risingB;
    if (m_trackBlur) {
        // The blur tiles must see the same slope.
        const int tiles = BlurTileDirection();
        *rising = *rising && tiles > 0;
        *falling = *falling && tiles < 0;
    }
}

// Measures the probe at jitterIndex, files it, and then decides between four outcomes: climb, next
// probe, another sweep further on, or a sweep the other way. Too many turns or sweeps send the
// lens back to focusedPos.
void CAFAFE::ProbeStep(bool holdFocus) {
    const bool adaptive = m_trackAdaptive, blurM = m_trackBlur;
    prevJitterIndex = jitterIndex;
    // A sweep whose index was withdrawn starts again at its first probe.
    if (jitterIndex == -1) {
        jitterIndex = 0;
        jitterTargetPos = ClampLens(probePositions[0]);
    }
    // A probe counts only with the blur result of its own lens position.
    if (blurM && !decideBlurMDataValid(m_trackMeta))
        return;
    const uint32_t idx = static_cast<uint32_t>(std::clamp<int>(jitterIndex, 0, 63));
    const uint64_t s = curMeasurement;
    const double blur = curBlurMeasurement[0];
    // Forces both extremes to this probe. That matters when a repeated sweep was turned round at
    // the range's end, where the extremes of the old direction would distort the comparison.
    const bool firstSweepStart = idx == 0 && ptProbeRounds == 0;
    // In blur mode the blur value picks the extreme and the scores are merely stored with it, so
    // probeMin[0] need not be the lowest score seen. Slot 0 holds the total, the slots after it
    // the filters.
    if ((blurM ? blur < probeBlurMin[0] : s < probeMin[0]) || firstSweepStart) {
        probeMin[0] = s;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, probeMin + 1);
        std::copy_n(curBlurMeasurement, 4, probeBlurMin);
        worstProbeIndex = static_cast<int16_t>(idx);
    }
    if ((blurM ? blur > probeBlurMax[0] : s > probeMax[0]) || firstSweepStart) {
        probeMax[0] = s;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, probeMax + 1);
        std::copy_n(curBlurMeasurement, 4, probeBlurMax);
        bestProbeIndex = static_cast<int16_t>(idx);
    }
    // Filed under the probe's index, which is also its index in the climb history. ClimbStart
    // therefore copies the scores but not the gravity.
    StoreGravity(idx);
    probeScore[idx] = s;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        probeScorePerFilter[f][idx] = curMeasurementPerFilter[f];
    if (m_trackFilterBank) {
        for (uint32_t v = 0; v < 4; v++)
            probeBlur[v][idx] = curBlurMeasurement[v];
        const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
        // Row 0 is the total score and row f + 1 is filter f. The rows are spaced by
        // kStatAFWindowCount whatever the number of windows in use, and the loop ends at the first
        // missing row.
        for (uint32_t r = 0; r < kFocusScoreRows && jitterMatrixHistory[r]; r++)
            for (uint32_t w = 0; w < windows; w++)
                jitterMatrixHistory[r][idx * kStatAFWindowCount + w] = windowScore[r][w];
        for (uint32_t set = 0; set < kFocusTileSets; set++)
            StoreJitterAFScoreHistoryPerObjAtSinglePos(set, idx);
        for (uint32_t o = 0; o < kBlurMObjectCount; o++)
            StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, idx);
    }
    // The vote needs three points, so an adaptive run decides nothing before the third probe and
    // simply goes on.
    bool rising = false, falling = false;
    if (adaptive && idx > 1)
        ProbeVote(&rising, &falling);

    if ((holdFocus && !adaptive) || (adaptive && ptTurns > 2)) {
        peakTrackingState = kPeakTrackingStop;
        EndTrackingAt(focusedPos);
        return;
    }
    // Measured against the lowest probe. With 100 at the first and 105 at the second, m is 5 and a
    // non-adaptive run climbs without using its third probe.
    const uint64_t m = PercentFrom(s, probeMin[0]);
    if ((m > 4 && !adaptive) || (adaptive && rising)) {
        // The score rises along the probes: climb from here.
        bestScanPos = jitterTargetPos;
        peakTrackingState = kPeakTrackingSlopeFound;
        // ClimbStart copies this many probes, so it must not count positions that were planned but
        // never measured.
        probeCount = static_cast<uint16_t>(idx + 1);
        return;
    }
    auto percent = [](double a, double b) { return b == 0 ? 0.0 : std::fabs(a - b) * 100 / b; };
    const double blurChange = percent(blur, probeBlurMax[0]);
    // For a plain score run, 96 against a best of 100 is still near and the probing goes on, while
    // 95 counts as a fall and turns it round. An adaptive run goes on unless the vote says
    // falling.
    const bool near = blurM || PercentFrom(s, probeMax[0]) < 5;
    const bool goOn = !(adaptive && falling) &&
                      (near ? blurChange <= 4 || !blurM || m_trackRawAdaptive : adaptive);
    if (goOn) {
        if (idx + 1 < probeCount) {
            jitterIndex = static_cast<int16_t>(idx + 1);
            jitterTargetPos = ClampLens(probePositions[idx + 1]);
            return;
        }
        // At most ten sweeps in a row go by without a turn: the first nine undecided ones lead to
        // another, the tenth stops the run.
        if (ptTurns < 3 && ptProbeRounds < 9) {
            // The next sweep starts at the last probe, so repeated sweeps travel along the range
            // instead of measuring the same three places.
            bestScanPos = jitterTargetPos;
            if (m < 5 && !blurM)
                peakTrackingState =
                    adaptive && rising ? kPeakTrackingSlopeFound : kPeakTrackingProbeAgain;
            else
                peakTrackingState =
                    (blurM && !m_trackRawAdaptive && percent(blur, probeBlurMin[0]) <= 4) ||
                            (adaptive && !rising)
                        ? kPeakTrackingProbeAgain
                        : kPeakTrackingSlopeFound;
            // Reached by a non-adaptive blur run whose last probe is more than 4 percent above its
            // lowest blur value. Adaptive runs with a rising vote have already left above.
            if (peakTrackingState == kPeakTrackingSlopeFound)
                probeCount = static_cast<uint16_t>(idx + 1);
        } else {
            peakTrackingState = kPeakTrackingStop;
            EndTrackingAt(focusedPos);
        }
        ptProbeRounds++;
        return;
    }
    // The score falls along the probes: probe the other way.
    ptProbeRounds = 0;
    // The reversed sweep starts from the present probe and heads back. This state, unlike
    // ProbeAgain, makes ProbeSetUp reset the extremes, since those of the old direction say
    // nothing about the new one.
    peakTrackingState = kPeakTrackingProbeReversed;
    ptTurns++;
    bestScanPos = jitterTargetPos;
    trackDir = static_cast<int16_t>(-trackDir);
}

// Pushes the current measurement into a window of three samples and derives slope and curvature
// from it. The step-size methods read the results, so this runs first. With seed set, the previous
// slopes equal the current ones and no change of sign can show.
void CAFAFE::ClimbSample(bool seed) {
    const int16_t pos = static_cast<int16_t>(bestScanPos);
    if (m_trackBlur) {
        BlurSamplesShift(pos, curBlurMeasurement);
        BlurSamplesShape(seed);
        // The shape says nothing until the samples span the climb.
        if (climbSamples <= 1)
            blurCurveConcave = blurPeakPassed = 0;
        else if (climbSamples <= 2)
            blurPeakPassed =
                (blurSlopeA < 0 && prevBlurSlopeA > 0) || (blurSlopeB < 0 && prevBlurSlopeB > 0);
        return;
    }
    // Index 0 is the oldest sample and 2 the newest; scores and positions must shift together.
    std::copy(stepSampleA + 1, stepSampleA + 3, stepSampleA);
    std::copy(stepSampleB + 1, stepSampleB + 3, stepSampleB);
    std::copy(stepSamplePos + 1, stepSamplePos + 3, stepSamplePos);
    // Filters 2 and 3 are the two curves that judge the climb's shape.
    stepSampleA[2] = curMeasurementPerFilter[2];
    stepSampleB[2] = curMeasurementPerFilter[3];
    stepSamplePos[2] = pos;
    // The distances are signed, so they are negative when the climb runs down the range.
    stepDeltaNew = static_cast<int16_t>(stepSamplePos[2] - stepSamplePos[1]);
    stepDeltaOld = static_cast<int16_t>(stepSamplePos[1] - stepSamplePos[0]);
    const double hn = stepDeltaNew, ho = stepDeltaOld;
    stepCurveShape(stepSampleA, hn, ho, &slopeA, &curvA);
    stepCurveShape(stepSampleB, hn, ho, &slopeB, &curvB);
    if (seed) {
        prevSlopeA = slopeA;
        prevSlopeB = slopeB;
        prevCurvA = curvA;
        prevCurvB = curvB;
    }
    // climbSamples counts the samples before this one, so above 1 means the window holds three
    // real samples. Either curve alone can signal the bend or the peak; the peak is a slope that
    // was positive one sample ago and is negative now.
    curveConcave = climbSamples > 1 && (curvA < 0 || curvB < 0 || slopeA < slopeB);
    peakPassed =
        climbSamples > 1 && ((slopeA < 0 && prevSlopeA > 0) || (slopeB < 0 && prevSlopeB > 0));
}

// Adapts scanStep from the shape found by ClimbSample: longer on an open slope, shorter near the
// top. Curve B's score and slope lead, and the argument is not used.
int16_t CAFAFE::GetPeakTrackingStepSizeFromFocusCurve(int16_t) {
    const uint64_t b = stepSampleB[2], a = stepSampleB[1];
    stepScoreB = b;
    prevStepScoreB = a;
    maxStepScoreB = std::max(maxStepScoreB, b);
    // Both candidates start from the last step and stay within minStep and maxStep. With a step of
    // 8, an increment of 4 and a maxStep of 10, up is 10.
    const int16_t up = static_cast<int16_t>(std::min<int>(scanStep + stepIncrement, maxStep));
    const int16_t down = static_cast<int16_t>(std::max<int>(scanStep - stepIncrement, minStep));
    // A zero score gives no slope to work with, so the lens crosses such a region at full step.
    if (a == 0 || b == 0) {
        scanStep = maxStep;
        declineSteps = 0;
        stepReduced = 0;
    } else if (peakPassed) {
        stepReduced = 0;
        scanStep = up;
        // declineSteps also keeps falls counted before the peak was seen, so one earlier fall plus
        // this one is enough to confirm it.
        declineSteps++;
        if (declineSteps >= 2)
            peakConfirmed = 1;
    } else {
        stepScoreChange = b - a;
        if (curveConcave) {
            // Remembered so that the steps go on shrinking while the curve still rises, even when
            // a later sample no longer looks concave.
            stepReduced = 1;
            scanStep = down;
            declineSteps = 0;
        } else if (slopeB > 0 && stepReduced) {
            scanStep = down;
            declineSteps = 0;
        } else if (slopeB < 0) {
            declineSteps++;
            if (stepReduced)
                scanStep = down;
            // After enough falling steps, fine steps no longer help; the step returns to
            // resetStep.
            if (declineSteps >= maxDeclineSteps) {
                scanStep = resetStep;
                stepReduced = 0;
            }
        } else {
            stepReduced = 0;
            scanStep = up;
            declineSteps = 0;
        }
    }
    // Saved last, because the next ClimbSample compares its new slopes with these to find the
    // peak.
    prevSlopeA = slopeA;
    prevSlopeB = slopeB;
    prevCurvA = curvA;
    prevCurvB = curvB;
    return scanStep;
}

void CAFAFE::GetPeakTrackingStepSizeFromBlurMSharpnessCurve(uint32_t counter) {
    // The counter is passed before it is incremented, so the third flag turns true at the fifth
    // sample of the climb.
    BlurStepDecide(true, true, counter > 3, trackDir, bestScanPos);
}

// Writes one entry across all parallel histories, where an index stands for one lens position. It
// must run before bestScanPos moves on, since the scores belong to the present position.
void CAFAFE::ClimbStore(uint32_t at) {
    StoreGravity(at);
    ptScore[at] = curMeasurement;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        ptScorePerFilter[f][at] = curMeasurementPerFilter[f];
    for (uint32_t v = 0; v < 4; v++)
        ptBlur[v][at] = curBlurMeasurement[v];
    ptPos[at] = bestScanPos;
    if (!m_trackFilterBank)
        return;
    // The climb's per-window curves live in the scan's matrices, one entry a history index.
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    // Entries are packed by the number of windows in use, not by kStatAFWindowCount, so that
    // number has to stay the same throughout a climb.
    for (uint32_t w = 0; w < windows && matrixScore; w++)
        matrixScore[at * windows + w] = windowScore[0][w];
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        for (uint32_t w = 0; w < windows; w++)
            matrixScorePerFilter[f][at * windows + w] = windowScore[f + 1][w];
    for (uint32_t set = 0; set < kFocusTileSets; set++)
        StoreAFScoreHistoryPerObjAtSinglePos(set, at);
    for (uint32_t o = 0; o < kBlurMObjectCount; o++)
        StoreBlurMScoreHistoryPerObjAtSinglePos(o, at);
}

// Drops entry 0 and moves the others down by one. The last entry keeps its old content until
// ClimbStore overwrites it, so the two calls belong together.
void CAFAFE::ClimbSlide() {
    constexpr uint32_t last = kFocusGravityEntries - 1;
    std::memmove(ptScore, ptScore + 1, last * sizeof(ptScore[0]));
    std::memmove(ptPos, ptPos + 1, last * sizeof(ptPos[0]));
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        std::memmove(ptScorePerFilter[f], ptScorePerFilter[f] + 1, last * sizeof(uint64_t));
    for (uint32_t v = 0; v < 4; v++)
        std::memmove(ptBlur[v], ptBlur[v] + 1, last * sizeof(double));
    std::memmove(gravityX, gravityX + 1, last * sizeof(float));
    std::memmove(gravityY, gravityY + 1, last * sizeof(float));
    std::memmove(gravityZ, gravityZ + 1, last * sizeof(float));
    if (!m_trackFilterBank)
        return;
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    if (matrixScore)
        std::memmove(matrixScore, matrixScore + windows, last * windows * sizeof(uint64_t));
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        std::memmove(matrixScorePerFilter[f], matrixScorePerFilter[f] + windows,
                     last * windows * sizeof(uint64_t));
    for (uint32_t i = 0; i < last; i++) {
        for (uint32_t set = 0; set < kFocusTileSets; set++)
            SaveAFScoreHistoryPerObjAtSinglePos(set, i);
        for (uint32_t o = 0; o < kBlurMObjectCount; o++)
            SaveBlurMScoreHistoryPerObjAtSinglePos(o, i);
    }
}

// Builds the start of the history and takes the first climb step. After a found slope, the probes
// become the first entries, which gives the peak prediction points from before the climb. After
// EndMet, the history starts afresh with the present position alone.
void CAFAFE::ClimbStart() {
    if (peakTrackingState == kPeakTrackingEndMet) {
        if (m_trackFilterBank) {
            const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
            if (matrixScore)
                std::fill_n(matrixScore, kFocusGravityEntries * windows, 0);
            for (uint64_t* m : matrixScorePerFilter)
                std::fill_n(m, kFocusGravityEntries * windows, 0);
        }
        ptCount = 1;
        // Stored while bestScanPos is still the measured position; the last line of this method
        // moves it.
        ClimbStore(0);
    } else {
        ptCount = std::min<uint32_t>(probeCount, kFocusProbeEntries);
        const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
        for (uint32_t i = 0; i < ptCount; i++) {
            ptPos[i] = probePositions[i];
            ptScore[i] = probeScore[i];
            for (uint32_t f = 0; f < kFocusFilterCount; f++)
                ptScorePerFilter[f][i] = probeScorePerFilter[f][i];
            for (uint32_t v = 0; v < 4; v++)
                ptBlur[v][i] = probeBlur[v][i];
            if (!m_trackFilterBank)
                continue;
            // Repacks from the probes' fixed spacing to the climb's tight one: with 9 windows,
            // window 2 of probe 1 goes from kStatAFWindowCount + 2 to index 11.
            for (uint32_t w = 0; w < windows; w++) {
                if (matrixScore)
                    matrixScore[i * windows + w] =
                        jitterMatrixHistory[0][i * kStatAFWindowCount + w];
                for (uint32_t f = 0; f < kFocusFilterCount; f++)
                    matrixScorePerFilter[f][i * windows + w] =
                        jitterMatrixHistory[f + 1][i * kStatAFWindowCount + w];
            }
            for (uint32_t set = 0; set < kFocusTileSets; set++)
                SaveJitterAFScoreHistoryPerObjAtSinglePos(set, i);
            for (uint32_t o = 0; o < kBlurMObjectCount; o++)
                SaveJitterBlurMScoreHistoryPerObjAtSinglePos(o, i);
        }
    }
    // The climb has to beat the best probe, not just the last one, before it counts a new peak.
    peakMeasurement = probeMax[0];
    std::copy_n(probeMax + 1, kFocusFilterCount, peakMeasurementPerFilter);
    std::copy_n(probeBlurMax, 4, peakBlurMeasurement);
    trackPeakPos = bestScanPos;
    peakTrackingState = kPeakTrackingClimbing;
    // The first step is clamped rather than checked for limits: 250 plus 12 stops at 255, and a
    // later ClimbStep deals with the end of the range.
    bestScanPos = ClampLens(bestScanPos + static_cast<int>(ptStep) * trackDir);
}

// Predicts the peak from one object's blur tile curves. It returns 0 when the object has no tiles,
// which ClimbFinalPosition treats as no result.
uint16_t CAFAFE::ClimbBlurPosition(uint32_t object, uint32_t n) {
    const uint32_t tiles = BlurObjectTiles(object);
    if (tiles == 0)
        return 0;
    sBlurMTileScores blur{};
    for (uint32_t a = 0; a < 4; a++)
        blur.value[a] = blurTileHistory[a];
    uint8_t weights[16];
    for (uint32_t t = 0; t < 16; t++)
        weights[t] = static_cast<uint8_t>(kClimbBlurTileWeights[std::min<uint32_t>(object, 2)][t]);
    return tensorFocusLensPositionBlurM(static_cast<uint16_t>(object), blur, 1, weights, tiles,
                                        ptPos, n, matrixParams, &matrixDebug);
}

// Chooses the prediction that fits the active modes: total score, blur curves, tiles, or the
// single window. It reads the whole stored climb, so the newest sample must be stored first.
uint16_t CAFAFE::ClimbFinalPosition() {
    const uint32_t n = std::min<uint32_t>(ptCount, kFocusGravityEntries);
    // Position 0 means "no result", so a prediction of 0 is not taken as a target.
    const auto valid = [](uint16_t p) { return p >= 1 && p <= 255; };
    uint16_t p;
    if (!m_trackFilterBank) {
        p = PeakPredict(ptScore, ptPos, static_cast<int>(n));
    } else if (m_trackAdaptive && m_trackBlur) {
        // The followed object's blur curves; a face that gives nothing falls back to the whole
        // frame, and two valid results meet halfway.
        p = ClimbBlurPosition(blurMObjectId, n);
        if (blurMObjectId == 1) {
            // A face position that comes with usedOverrideDefaultPos set counts as no result. When
            // both are valid, 120 and 131 meet at 125.
            const bool faceValid = valid(p) && !usedOverrideDefaultPos;
            const uint16_t frame = ClimbBlurPosition(0, n);
            if (!faceValid)
                p = frame;
            else if (valid(frame))
                p = static_cast<uint16_t>((p + frame) / 2);
        }
    } else if (m_trackAdaptive && tileScoreHistory[0] && decideAFTile4FD(m_trackTiles)) {
        // Tiles small enough for the window: the first tile set, else the whole-frame set.
        sFilterBankAFTileScores tiles{};
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            tiles.filter[f] = tileScoreHistory[f];
        auto select = [&](uint16_t set) {
            return tensorFocusLensPositionAFTiles(set, tiles, 0, windowWeight, kStatAFWindowCount,
                                                  ptPos, n, matrixParams, &matrixDebug, true, false,
                                                  false);
        };
        p = select(1);
        if (!valid(p))
            p = select(0);
    } else {
        sFilterBankHillTrackAFScoresPerFilter curves{};
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            curves.filter[f] = ptScorePerFilter[f];
        p = tensorSingleWinFocusLensPosPeakTracking(curves, ptPos, n, matrixParams, &matrixDebug,
                                                    m_trackAdaptive);
        // Adaptive runs get a second try with all weighted windows when the single window yields
        // no position of its own.
        if (m_trackAdaptive && (!valid(p) || usedOverrideDefaultPos)) {
            const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
            uint8_t weights[kStatAFWindowCount];
            CompactedWeights(weights);
            p = tensorFocusLensPosition(ScanBank(), windows, weights, windows, ptPos, n,
                                        matrixParams, &matrixDebug, false, false, false);
        }
    }
    maxGravityAngle = GetMaxGravityAngle(gravityX, gravityY, gravityZ, ptCount);
    // With no valid prediction the lens stays where it is.
    return valid(p) ? p : bestScanPos;
}

// One climb step: choose the step size, store the sample, decide whether the peak is behind, and
// otherwise move on.
void CAFAFE::ClimbStep(bool holdFocus) {
    const bool adaptive = m_trackAdaptive, blurM = m_trackBlur;
    if (!adaptive) {
        // A change of 7 percent or more in either direction shrinks the step to four fifths, and
        // it does not grow back during the climb: 20, 16, 12, 9, 7, then 6, where the floor holds.
        if (PercentFrom(curMeasurement, preMeasurement) > 6)
            ptStepTrack = ptStepTrack * 4 / 5;
        ptStepTrack = std::max(ptStepTrack, kMinClimbStep);
        ptStep = CapTrackStep(ptStepTrack);
    } else {
        // A blur result of another lens position says nothing about this step.
        if (blurM && !decideBlurMDataValid(m_trackMeta))
            return;
        // The order matters: sample, then step, then count, since both the shape tests and the
        // blur step use the count from before this sample.
        ClimbSample(false);
        if (blurM) {
            GetPeakTrackingStepSizeFromBlurMSharpnessCurve(climbSamples);
            ptStep = static_cast<uint32_t>(std::max<int16_t>(blurStep, 1));
        } else {
            GetPeakTrackingStepSizeFromFocusCurve(0);
            ptStep = static_cast<uint32_t>(std::max<int16_t>(scanStep, 1));
        }
        climbSamples++;
    }

    uint32_t at = ptCount;
    if (ptCount >= kFocusGravityEntries) {
        // The history slides: the oldest entry goes.
        ClimbSlide();
        at = kFocusGravityEntries - 1;
    } else {
        ptCount++;
    }
    // Comes before the decisions below, so that the prediction and the early-out tests see the
    // sample that fell past the peak.
    ClimbStore(at);

    bool armed = true;
    if (!adaptive) {
        if (holdFocus) {
            // This path does not set ptInterrupted, so Record later stores the score measured on
            // return to focusedPos.
            peakTrackingState = kPeakTrackingToFinal;
            EndTrackingAt(focusedPos);
            return;
        }
    } else {
        const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
        uint8_t weights[kStatAFWindowCount];
        CompactedWeights(weights);
        bool early = false;
        if (blurM && blurTileHistory[0]) {
            sBlurMTileScores blur{};
            for (uint32_t a = 0; a < 4; a++)
                blur.value[a] = blurTileHistory[a];
            uint8_t tileWeights[16];
            const uint32_t object = std::min<uint32_t>(blurMObjectId, 2);
            for (uint32_t t = 0; t < 16; t++)
                tileWeights[t] = static_cast<uint8_t>(kClimbBlurTileWeights[object][t]);
            early = tensorBlurMSharpnessEarlyOut(blurMObjectId, blur, 1, tileWeights,
                                                 BlurObjectTiles(object), ptPos, ptCount,
                                                 matrixParams, &matrixDebug);
        } else if (m_trackFilterBank) {
            early = tensorFocusEarlyOut(ScanBank(), windows, weights, windows, ptPos, ptCount,
                                        matrixParams, &matrixDebug, true, false);
        }
        if (ptTurns > 2) {
            peakTrackingState = kPeakTrackingToFinal;
            EndTrackingAt(focusedPos);
            return;
        }
        // An adaptive run needs a sign of the peak and at least five entries before it may end.
        // With three probes in the history, that is the second climb step at the earliest.
        armed = (early || (blurM ? blurPeakPassed : peakPassed)) && ptCount > 4;
    }
    auto percent = [](double a, double b) { return b == 0 ? 0.0 : std::fabs(a - b) * 100 / b; };
    const bool newPeak =
        blurM ? curBlurMeasurement[0] > peakBlurMeasurement[0] : curMeasurement > peakMeasurement;
    // Once armed, an adaptive run ends at the first sample that sets no new peak. Plain score runs
    // wait for a drop of 4 full percent: from a peak of 1000, 969 climbs on and 960 ends. Smaller
    // dips are taken as noise and the direction is kept.
    if (!newPeak) {
        const bool drop =
            blurM ? percent(curBlurMeasurement[0], peakBlurMeasurement[0]) >= 4 || adaptive
                  : adaptive || PercentFrom(curMeasurement, peakMeasurement) > 3;
        if (armed && drop) {
            peakTrackingState = kPeakTrackingToFinal;
            EndTrackingAt(ClimbFinalPosition());
            return;
        }
    } else {
        peakMeasurement = curMeasurement;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, peakMeasurementPerFilter);
        std::copy_n(curBlurMeasurement, 4, peakBlurMeasurement);
        trackPeakPos = bestScanPos;
    }
    // Local copies, because the limit check may change both direction and state through its
    // pointers.
    int16_t dir = trackDir;
    uint32_t state = peakTrackingState;
    const int16_t next = CheckForPeakTrackingLimits(
        m_trackFilterBank, adaptive, m_trackTiles, blurM,
        static_cast<int16_t>(bestScanPos + trackDir * static_cast<int>(ptStep)), ptCount, &dir,
        &state);
    trackDir = dir;
    peakTrackingState = state;
    // A final position is approached smoothly, whereas an ordinary climb step is taken at once.
    if (state == kPeakTrackingToFinal)
        EndTrackingAt(static_cast<uint16_t>(next));
    else
        bestScanPos = ClampLens(next);
}

// Decides what happens when the next step would leave 0..255. The four flags are not used.
int16_t CAFAFE::CheckForPeakTrackingLimits(bool, bool, bool, bool, int16_t next, uint32_t count,
                                           int16_t* direction, uint32_t* state) {
    if (next >= 0 && next <= 255)
        return next;
    // Fewer than three entries are too few to predict a peak, so the climb restarts from the end
    // in the other direction: a next position of 262 gives 255, direction -1 and EndMet. With more
    // entries, the end of the range ends the climb and the history gives the final position.
    if (count < 3) {
        *direction = next < 0 ? 1 : -1;
        *state = kPeakTrackingEndMet;
        return next < 0 ? 0 : 255;
    }
    *state = kPeakTrackingToFinal;
    return static_cast<int16_t>(ClimbFinalPosition());
}
