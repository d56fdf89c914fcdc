// Peak tracking: probe three positions around the start to learn the slope, climb step by step
// while the score rises, and when it falls past the peak move smoothly to the position that the
// climb's history predicts.
#include <algorithm>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"

namespace {

constexpr uint32_t kAdaptiveSpeedEntry = 10;
constexpr uint32_t kMinClimbStep = 6;

// |a - b| x 100 / b, or 0 when b is 0: how far a lies from b in percent.
uint64_t PercentFrom(uint64_t a, uint64_t b) {
    if (b == 0)
        return 0;
    const unsigned __int128 d = a > b ? a - b : b - a;
    return static_cast<uint64_t>(d * 100 / b);
}

uint16_t ClampLens(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 255));
}

// The smooth approach: 64 codes a frame from 105 codes away, one code below two, landing on the
// target when the step reaches it.
uint16_t SmoothStepToward(uint16_t from, uint16_t to) {
    const int d = from > to ? from - to : to - from;
    const int v = 60 * d;
    const int step = v >= 6300 ? 64 : (v < 100 ? 1 : v / 100 + 1);
    if (step >= d)
        return to;
    return static_cast<uint16_t>(from > to ? from - step : from + step);
}

}  // namespace

void CAFAFE::PeakTrackingAFStart(eAFPeakTrackingType type, bool) {
    peakTrackingState = kPeakTrackingStart;
    scanStartTime = IspTimeCodeGet();
    posHistCount = 0;
    std::memset(posHist, 0, sizeof(posHist));
    std::fill(std::begin(weightedScoreHist), std::end(weightedScoreHist), 0);
    std::fill(std::begin(gravityX), std::end(gravityX), 0.0f);
    std::fill(std::begin(gravityY), std::end(gravityY), 0.0f);
    std::fill(std::begin(gravityZ), std::end(gravityZ), 0.0f);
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

uint32_t CAFAFE::CapProbeStep(uint32_t step) const {
    const sFocusPeakTrackingSpeedTable* t = speedTable;
    return t ? std::min(step, t->entries[kAdaptiveSpeedEntry].probeStep) : step;
}

uint32_t CAFAFE::CapTrackStep(uint32_t step) const {
    const sFocusPeakTrackingSpeedTable* t = speedTable;
    return t ? std::min(step, t->entries[kAdaptiveSpeedEntry].trackStep) : step;
}

void CAFAFE::ProcessSinglePeakTrackingAF(bool stepDamping, uint16_t dampingLevel,
                                         bool filterBankMode, bool adaptiveStep, bool tileMode,
                                         bool blurMMode, const sMetaData*, uint16_t start,
                                         uint32_t direction, uint32_t speedIndex,
                                         bool useObjectScore, bool holdFocus) {
    // The adaptive climb and the blur-metric tracking need the step and blur state that this
    // engine does not move; the fixed-step climb serves those requests.
    (void)adaptiveStep;
    (void)blurMMode;
    (void)tileMode;
    filterBankMode = filterBankMode && historySize != 0;
    m_trackFilterBank = filterBankMode;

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
        if (speedIndex & 0xF00)
            ptStepCustom = speedIndex & 0xFF;
        const sFocusPeakTrackingSpeedTable* t = speedTable;
        if (t && speedIndex < 11 && ptStepCustom == 0) {
            ptStepBase = t->entries[speedIndex].probeStep;
            ptStepTrack = t->entries[speedIndex].trackStep;
        } else {
            ptStepBase = 4;
            ptStepTrack = ptStepCustom;
        }
        bestScanPos = ClampLens(start);
        int16_t d;
        if (direction == 1)
            d = 1;
        else if (direction == 2)
            d = -1;
        else if (filterBankMode ? start <= ptStepTrack + matrixParams.defaultPosition : start < 150)
            d = 1;
        else
            d = -1;
        trackDir = d;
        probeCount = 3;
        ptStep = CapProbeStep(ptStepBase);
        ProbeSetUp(stepDamping, dampingLevel);
        break;
    }
    case kPeakTrackingProbeReversed:
    case kPeakTrackingProbeAgain:
        ptStep = CapProbeStep(ptStepBase);
        ProbeSetUp(stepDamping, dampingLevel);
        break;
    case kPeakTrackingProbing:
        ProbeStep(holdFocus);
        break;
    case kPeakTrackingStop:
        ptInterrupted = 1;
        peakTrackingState = kPeakTrackingToFinal;
        break;
    case kPeakTrackingSlopeFound:
    case kPeakTrackingEndMet:
        ptStep = CapTrackStep(ptStepTrack);
        if (stepDamping)
            ptStep = static_cast<uint32_t>(static_cast<float>(ptStep) /
                                           (dampingLevel < 16 ? 1.3f : 1.1f));
        ClimbStart();
        break;
    case kPeakTrackingClimbing:
        ClimbStep(holdFocus);
        break;
    case kPeakTrackingToFinal:
        bestScanPos = SmoothStepToward(bestScanPos, trackFinalPos);
        if (bestScanPos == trackFinalPos)
            peakTrackingState = kPeakTrackingArrived;
        break;
    case kPeakTrackingArrived:
        peakTrackingState = kPeakTrackingRecord;
        scanEndTime = IspTimeCodeGet();
        break;
    case kPeakTrackingRecord:
        if (!ptInterrupted) {
            scoreAtFocus = curMeasurement;
            std::copy_n(curMeasurementPerFilter, kFocusFilterCount, scoreAtFocusPerFilter);
            focusedPos = bestScanPos;
        }
        ptInterrupted = 0;
        peakTrackingState = kPeakTrackingIdle;
        break;
    default:
        break;
    }

    preMeasurement = curMeasurement;
    std::copy_n(curMeasurementPerFilter, kFocusFilterCount, preMeasurementPerFilter);
}

void CAFAFE::ProbeSetUp(bool stepDamping, uint16_t dampingLevel) {
    if (stepDamping)
        ptStep =
            static_cast<uint32_t>(static_cast<float>(ptStep) / (dampingLevel < 16 ? 1.3f : 1.1f));
    int s = bestScanPos;
    const int last = s + (probeCount - 1) * trackDir * static_cast<int>(ptStep);
    if (last < 0 || last > 255) {
        s = last < 0 ? 0 : 255;
        trackDir = last < 0 ? 1 : -1;
        ptProbeRounds = 0;
        ptTurns++;
    }
    for (uint32_t k = 0; k < probeCount && k < kFocusProbeEntries; k++)
        probePositions[k] = static_cast<uint16_t>(s + trackDir * static_cast<int>(k * ptStep));
    jitterStartPos = jitterTargetPos = static_cast<uint16_t>(s);
    jitterIndex = prevJitterIndex = -1;
    peakMeasurement = curMeasurement;
    std::copy_n(curMeasurementPerFilter, kFocusFilterCount, peakMeasurementPerFilter);
    trackPeakPos = static_cast<uint16_t>(s);
    if (peakTrackingState != kPeakTrackingProbeAgain) {
        std::fill(std::begin(probeMax), std::end(probeMax), 0);
        std::fill(std::begin(probeMin), std::end(probeMin), ~uint64_t{0});
        std::fill(std::begin(probeBlurMax), std::end(probeBlurMax), 0.0);
        std::fill(std::begin(probeBlurMin), std::end(probeBlurMin), 100.0);
        bestProbeIndex = 0;
    }
    peakTrackingState = kPeakTrackingProbing;
    jitterIndex = 0;
    jitterTargetPos = ClampLens(probePositions[0]);
}

void CAFAFE::EndTrackingAt(uint16_t position) {
    trackFinalPos = position;
    bestScanPos = SmoothStepToward(bestScanPos, trackFinalPos);
}

void CAFAFE::ProbeStep(bool holdFocus) {
    prevJitterIndex = jitterIndex;
    if (jitterIndex == -1) {
        jitterIndex = 0;
        jitterTargetPos = ClampLens(probePositions[0]);
    }
    const uint32_t idx = static_cast<uint32_t>(std::clamp<int>(jitterIndex, 0, 63));
    const uint64_t s = curMeasurement;
    const bool firstSweepStart = idx == 0 && ptProbeRounds == 0;
    if (s < probeMin[0] || firstSweepStart) {
        probeMin[0] = s;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, probeMin + 1);
        worstProbeIndex = static_cast<int16_t>(idx);
    }
    if (s > probeMax[0] || firstSweepStart) {
        probeMax[0] = s;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, probeMax + 1);
        bestProbeIndex = static_cast<int16_t>(idx);
    }
    StoreGravity(idx);
    probeScore[idx] = s;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        probeScorePerFilter[f][idx] = curMeasurementPerFilter[f];

    if (holdFocus) {
        peakTrackingState = kPeakTrackingStop;
        EndTrackingAt(focusedPos);
        return;
    }
    if (PercentFrom(s, probeMin[0]) > 4) {
        // The score rises along the probes: climb from here.
        bestScanPos = jitterTargetPos;
        peakTrackingState = kPeakTrackingSlopeFound;
        probeCount = static_cast<uint16_t>(idx + 1);
        return;
    }
    if (PercentFrom(s, probeMax[0]) < 5) {
        if (idx + 1 < probeCount) {
            jitterIndex = static_cast<int16_t>(idx + 1);
            jitterTargetPos = ClampLens(probePositions[idx + 1]);
            return;
        }
        if (ptTurns < 3 && ptProbeRounds < 9) {
            bestScanPos = jitterTargetPos;
            peakTrackingState = kPeakTrackingProbeAgain;
        } else {
            peakTrackingState = kPeakTrackingStop;
            EndTrackingAt(focusedPos);
        }
        ptProbeRounds++;
        return;
    }
    // The score falls along the probes: probe the other way.
    ptProbeRounds = 0;
    peakTrackingState = kPeakTrackingProbeReversed;
    ptTurns++;
    bestScanPos = jitterTargetPos;
    trackDir = static_cast<int16_t>(-trackDir);
}

void CAFAFE::ClimbStart() {
    if (peakTrackingState == kPeakTrackingEndMet) {
        ptCount = 1;
        ptScore[0] = curMeasurement;
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            ptScorePerFilter[f][0] = curMeasurementPerFilter[f];
        ptPos[0] = bestScanPos;
    } else {
        ptCount = std::min<uint32_t>(probeCount, kFocusProbeEntries);
        for (uint32_t i = 0; i < ptCount; i++) {
            ptPos[i] = probePositions[i];
            ptScore[i] = probeScore[i];
            for (uint32_t f = 0; f < kFocusFilterCount; f++)
                ptScorePerFilter[f][i] = probeScorePerFilter[f][i];
        }
    }
    peakMeasurement = probeMax[0];
    std::copy_n(probeMax + 1, kFocusFilterCount, peakMeasurementPerFilter);
    trackPeakPos = bestScanPos;
    peakTrackingState = kPeakTrackingClimbing;
    bestScanPos = ClampLens(bestScanPos + static_cast<int>(ptStep) * trackDir);
}

uint16_t CAFAFE::ClimbFinalPosition() {
    // The fixed-step climb ends on the best of the filter bank's curves, or on the main score.
    const uint32_t n = std::min<uint32_t>(ptCount, kFocusGravityEntries);
    uint16_t p;
    if (m_trackFilterBank) {
        sFilterBankHillTrackAFScoresPerFilter curves{};
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            curves.filter[f] = ptScorePerFilter[f];
        p = tensorSingleWinFocusLensPosPeakTracking(curves, ptPos, n, matrixParams, &matrixDebug,
                                                    false);
    } else {
        p = PeakPredict(ptScore, ptPos, static_cast<int>(n));
    }
    maxGravityAngle = GetMaxGravityAngle(gravityX, gravityY, gravityZ, ptCount);
    return p >= 1 && p <= 255 ? p : bestScanPos;
}

void CAFAFE::ClimbStep(bool holdFocus) {
    if (PercentFrom(curMeasurement, preMeasurement) > 6)
        ptStepTrack = ptStepTrack * 4 / 5;
    ptStepTrack = std::max(ptStepTrack, kMinClimbStep);
    ptStep = CapTrackStep(ptStepTrack);

    uint32_t at = ptCount;
    if (ptCount >= kFocusGravityEntries) {
        // The history slides: the oldest entry goes.
        std::memmove(ptScore, ptScore + 1, (kFocusGravityEntries - 1) * sizeof(ptScore[0]));
        std::memmove(ptPos, ptPos + 1, (kFocusGravityEntries - 1) * sizeof(ptPos[0]));
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            std::memmove(ptScorePerFilter[f], ptScorePerFilter[f] + 1,
                         (kFocusGravityEntries - 1) * sizeof(uint64_t));
        std::memmove(gravityX, gravityX + 1, (kFocusGravityEntries - 1) * sizeof(float));
        std::memmove(gravityY, gravityY + 1, (kFocusGravityEntries - 1) * sizeof(float));
        std::memmove(gravityZ, gravityZ + 1, (kFocusGravityEntries - 1) * sizeof(float));
        at = kFocusGravityEntries - 1;
    } else {
        ptCount++;
    }
    StoreGravity(at);
    ptScore[at] = curMeasurement;
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        ptScorePerFilter[f][at] = curMeasurementPerFilter[f];
    ptPos[at] = bestScanPos;

    if (holdFocus) {
        peakTrackingState = kPeakTrackingToFinal;
        EndTrackingAt(focusedPos);
        return;
    }
    if (curMeasurement <= peakMeasurement) {
        if (PercentFrom(curMeasurement, peakMeasurement) > 3) {
            peakTrackingState = kPeakTrackingToFinal;
            EndTrackingAt(ClimbFinalPosition());
            return;
        }
    } else {
        peakMeasurement = curMeasurement;
        std::copy_n(curMeasurementPerFilter, kFocusFilterCount, peakMeasurementPerFilter);
        trackPeakPos = bestScanPos;
    }
    int16_t dir = trackDir;
    uint32_t state = peakTrackingState;
    const int16_t next = CheckForPeakTrackingLimits(
        false, false, false, false,
        static_cast<int16_t>(bestScanPos + trackDir * static_cast<int>(ptStep)), ptCount, &dir,
        &state);
    trackDir = dir;
    peakTrackingState = state;
    if (state == kPeakTrackingToFinal)
        EndTrackingAt(static_cast<uint16_t>(next));
    else
        bestScanPos = ClampLens(next);
}

int16_t CAFAFE::CheckForPeakTrackingLimits(bool, bool, bool, bool, int16_t next, uint32_t count,
                                           int16_t* direction, uint32_t* state) {
    if (next >= 0 && next <= 255)
        return next;
    if (count < 3) {
        *direction = next < 0 ? 1 : -1;
        *state = kPeakTrackingEndMet;
        return next < 0 ? 0 : 255;
    }
    *state = kPeakTrackingToFinal;
    return static_cast<int16_t>(ClimbFinalPosition());
}
