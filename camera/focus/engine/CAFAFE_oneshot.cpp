// The single-shot scan: one lens position a frame through the host's search positions, the scores
// of each recorded, and the end at the best position, the highest score's or the predicted peak.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"
#include "kfx/os/heap.h"

namespace {

// Where the lens stood for the frame, as the lens controller reports it: a lens code, taken as
// the last code when it lies beyond.
uint16_t FrameLensPos(const sMetaData* meta) {
    // A reported 300 becomes 255. Without a frame record the result is 0, which is also a real
    // lens code, so a caller that must tell the two apart has to test meta itself.
    return meta ? std::min<uint16_t>(meta->af.lensPos, 255) : 0;
}

}  // namespace

// Only files the request. The next ProcessSingleAF call sees kOneShotRequested and chooses between
// direction finding and a plain scan, because that choice needs the frame's modes and light level.
void CAFAFE::SingleAF(bool restartOnRoi, bool, bool, bool) {
    oneShotState = kOneShotRequested;
    restartOnRoiChange = restartOnRoi;
    StartSingleAF(false, false, false);
}

// Clears what a scan has measured. bestScanPos is left alone on purpose of the command:
// GetMetaData still sends the lens there while the request is pending. scanPos also keeps the
// positions it was given.
void CAFAFE::ClearScanRecords() {
    declineCount = 0;
    std::fill(std::begin(declineCountPerFilter), std::end(declineCountPerFilter), 0);
    bestScanPositionIndex = 0;
    std::fill(std::begin(bestIndexPerFilter), std::end(bestIndexPerFilter), 0);
    std::fill(std::begin(bestPosPerFilter), std::end(bestPosPerFilter), 0);
    posHistCount = 0;
    peakMeasurement = preMeasurement = curMeasurement = earlyOutThreshold = 0;
    std::fill(std::begin(peakMeasurementPerFilter), std::end(peakMeasurementPerFilter), 0);
    std::fill(std::begin(preMeasurementPerFilter), std::end(preMeasurementPerFilter), 0);
    std::fill(std::begin(earlyOutThresholdPerFilter), std::end(earlyOutThresholdPerFilter), 0);
    std::fill(std::begin(peakBlurMeasurement), std::end(peakBlurMeasurement), 0.0);
    std::fill(std::begin(preBlurMeasurement), std::end(preBlurMeasurement), 0.0);
    std::memset(score, 0, sizeof(score));
    // The whole allocation is cleared, not windows times positions, since the row stride may
    // differ from one scan to the next.
    if (matrixScore)
        std::memset(matrixScore, 0, kFocusScanIndices * kStatAFWindowCount * sizeof(uint64_t));
    ClearOptionalHistories();
    std::memset(blurMLensPos, 0, sizeof(blurMLensPos));
    std::memset(blurMFrameId, 0, sizeof(blurMFrameId));
    std::memset(scanFrameId, 0, sizeof(scanFrameId));
}

// Puts the scan back before its first position. oneShotState is not touched: both callers set it
// before the call and rely on it surviving. The three parameters are unused.
void CAFAFE::StartSingleAF(bool, bool, bool) {
    scanStartTime = IspTimeCodeGet();
    scanActive = 1;
    blurMWaitStartTime = blurMWaitEndTime = 0;
    blurMWaitDuration = 0;
    blurWaitTimedOut = blurEndWaitTimedOut = blurPosMismatch = blurUnreliable = 0;
    // Index -1 makes ScanStep spend its first pass on moving the lens without recording a score.
    curScanPositionIndex = nextScanPositionIndex = blurMWaitIndex = -1;
    // Starting values; an adaptive scan replaces these steps with the module's own in
    // InitAdaptiveStepSizeParams.
    minStep = 20;
    resetStep = 40;
    maxStep = 60;
    stepIncrement = 5;
    scanDir = 1;
    scanStep = blurStep = 20;
    stepDeltaNew = stepDeltaOld = 20;
    declineSteps = 0;
    stepReduced = peakConfirmed = 0;
    stepScoreB = prevStepScoreB = stepScoreChange = maxStepScoreB = 0;
    std::fill(std::begin(stepSampleA), std::end(stepSampleA), 0);
    std::fill(std::begin(stepSampleB), std::end(stepSampleB), 0);
    std::fill(std::begin(stepSamplePos), std::end(stepSamplePos), 0);
    slopeA = slopeB = prevSlopeA = prevSlopeB = curvA = curvB = prevCurvA = prevCurvB = 0;
    curveConcave = peakPassed = 0;
    ResetBlurStepState();
    blurConstA = 25;
    blurConstB = 13;
    maxDeclineSteps = 2;
    jitterSubState = 0;
    dirDecided = startBottom = startTop = skipNextUpdate = 0;
    ClearScanRecords();
    // A single scan takes over the lens, so peak tracking, PDAF, manual and follow are all dropped
    // here.
    peakTrackingState = kPeakTrackingIdle;
    pdafState = 0;
    pdafResultFlag = 0;
    manualState = followState = 0;
}

// Starts the scan over within the running frame. It makes the same choice as the request branch of
// ProcessSingleAF, so a change to the rule belongs in both places. With a restartThreshold of 200,
// adaptive stepping with probing and no blur mode finds the direction first at lux 200 but scans
// straight away at 199.
void CAFAFE::RestartSingleAF(bool restartOnRoi, bool, bool adaptive, bool jitter, bool blurM,
                             bool lowLightSelect, uint16_t lux) {
    if ((adaptive && jitter && lux >= matrixParams.restartThreshold) ||
        (blurM && !lowLightSelect)) {
        jitterSubState = 0;
        oneShotState = kOneShotDirection;
        jitterOrigin = scanPos[0];
    } else {
        oneShotState = kOneShotScanning;
        matrixParams.percentile = lowLightSelect ? 66 : 75;
        matrixParams.qualityPercentile = 75;
    }
    restartOnRoiChange = restartOnRoi;
    StartSingleAF(false, false, false);
}

// Packs the region of interest into five half-words, low half first: an origin of 0x00140008 gives
// 8 and then 20. A flat array has no padding, which is what lets ProcessSingleAF compare two
// snapshots with memcmp.
void CAFAFE::RoiSnapshotTake(uint16_t out[5]) const {
    out[0] = roiWindowOrigin & 0xFFFF;
    out[1] = roiWindowOrigin >> 16;
    out[2] = roiWindowMode & 0xFFFF;
    out[3] = roiWindowMode >> 16;
    out[4] = roiWindowIndex;
}

// Advances the single-shot search by one frame. It takes up a request, restarts on a changed
// region, records the score of a finished scan, then runs either a direction probe or a scan step.
// GetMetaData afterwards turns the resulting state into a lens command.
void CAFAFE::ProcessSingleAF(bool filterBankMode, bool kaleidoMode, bool adaptiveStep,
                             bool directionJitter, bool tileMode, bool blurMMode, bool lowLightScan,
                             bool lowLightSelect, const sMetaData* meta, uint32_t direction) {
    // Modes that need the optional histories are switched off when there are none, which allows
    // the code further down to use those arrays. lowLightSelect must be settled before
    // adaptiveStep and directionJitter, because it turns both of them off.
    const bool histories = historySize != 0;
    tileMode = tileMode && histories;
    blurMMode = blurMMode && histories;
    lowLightSelect = lowLightSelect && histories;
    adaptiveStep = adaptiveStep && histories && !lowLightSelect;
    lowLightScan = lowLightScan && histories;
    directionJitter = directionJitter && histories && !lowLightSelect;
    // The low-light start needs the frame's focus hint, which the frame record does not carry:
    // a low-light scan starts as any other.
    lowLightScan = false;

    if (oneShotState == kOneShotRequested) {
        // The region at the start of the search is the reference that later frames are compared
        // with.
        RoiSnapshotTake(roiSnapshot);
        restarted = 0;
        matrixWindowId = -1;
        const uint16_t lux = meta ? meta->ae.luxEstimate : 0;
        // The same rule as in RestartSingleAF. The light level counts only for the adaptive case;
        // blur mode without low-light selection finds the direction at any level.
        if ((adaptiveStep && directionJitter && lux >= matrixParams.restartThreshold) ||
            (blurMMode && !lowLightSelect)) {
            jitterSubState = 0;
            oneShotState = kOneShotDirection;
            jitterOrigin = scanPos[0];
        } else {
            oneShotState = kOneShotScanning;
            matrixParams.percentile = lowLightSelect ? 66 : 75;
            matrixParams.qualityPercentile = 75;
        }
    } else {
        uint16_t now[5];
        RoiSnapshotTake(now);
        // The restarted flag allows one restart per request, as only a new request clears it.
        // Without it, a region that keeps moving would send the scan back to its start again and
        // again.
        if (!restarted && restartOnRoiChange && std::memcmp(now, roiSnapshot, sizeof(now)) != 0) {
            std::memcpy(roiSnapshot, now, sizeof(now));
            restarted = 1;
            // The first argument is plainly true because restartOnRoiChange has just been tested,
            // and the restart stores it again.
            RestartSingleAF(true, filterBankMode, adaptiveStep, directionJitter, blurMMode,
                            lowLightSelect, meta ? meta->ae.luxEstimate : 0);
        }
        // The scan ended on an earlier call, so bestScanPos could already be commanded since then.
        // This frame's score is kept as the score at focus, from the slave window if there is one.
        if (oneShotState == kOneShotEnded) {
            const bool slave = slaveWindowId != -1;
            scoreAtFocus = slave ? slaveScore : weightedScore;
            if (filterBankMode)
                std::copy_n(slave ? slaveScorePerFilter : weightedScorePerFilter, kFocusFilterCount,
                            scoreAtFocusPerFilter);
            oneShotState = kOneShotRecorded;
            focusedPos = bestScanPos;
            scanEndTime = IspTimeCodeGet();
        }
    }
    // Ends the call when no scan is running, including the frames after the end on which only the
    // state above moves on.
    if (!scanActive)
        return;
    // Direction finding handles one probe per call and returns while it is unfinished. On the
    // frame that settles the direction the state is already kOneShotScanning, so the scan step
    // follows at once without losing a frame.
    if (oneShotState == kOneShotDirection && adaptiveStep && directionJitter) {
        if (blurMMode)
            GetScanDirectionFromBlurCurve(meta, direction, filterBankMode, tileMode, blurMMode,
                                          lowLightScan);
        else
            GetScanDirectionFromFocusCurve(meta, direction, filterBankMode, tileMode, blurMMode,
                                           lowLightScan);
        if (oneShotState != kOneShotScanning)
            return;
    }
    // Set when InitScanAfterJitter has taken over the probe points. Index 2 then comes round a
    // second time although its scores are already stored.
    const bool skip = adaptiveStep && directionJitter && skipNextUpdate;
    ScanStep(filterBankMode, kaleidoMode, adaptiveStep, tileMode, blurMMode, lowLightScan, meta,
             skip, directionJitter);
}

// One frame of the scan: make the commanded index the current one, store its scores, test for the
// end, then prepare the next position. Returning early leaves nextScanPositionIndex as it is, so
// the same position is tried again on the next frame.
void CAFAFE::ScanStep(bool filterBankMode, bool kaleidoMode, bool adaptiveStep, bool tileMode,
                      bool blurMMode, bool lowLightScan, const sMetaData* meta, bool skip,
                      bool directionJitter) {
    const uint16_t lens = FrameLensPos(meta);
    if (oneShotState == kOneShotBlurWait) {
        // The scan has ended; only the blur result of its last position is outstanding.
        if (BlurMSynchronised(meta, curScanPositionIndex, true)) {
            // blurMScanIndex was set by the call above and may name an earlier position than the
            // last one.
            UpdateOneShotBlurMScanData(blurMScanIndex);
            scanActive = 0;
            oneShotState = kOneShotEnded;
            ScanFinalPosition(filterBankMode, adaptiveStep, tileMode, kaleidoMode, blurMMode);
        }
        return;
    }
    // The position commanded on the previous frame is the one this frame measured.
    curScanPositionIndex = nextScanPositionIndex;
    const int16_t cur = curScanPositionIndex;
    if (cur == -1) {
        // The lens moves to the first position; nothing is measured on this frame.
        if (filterBankMode && adaptiveStep && !dirDecided) {
            // The first two host positions give the direction. If they are equal, scanDir keeps
            // the 1 that StartSingleAF set.
            if (scanPos[1] != scanPos[0])
                scanDir = scanPos[1] > scanPos[0] ? 1 : -1;
            InitAdaptiveStepSizeParams(meta, 0, blurMMode, lowLightScan);
            // Too near an end to turn: the scan starts from that end.
            const bool bottom = scanPos[0] == 0 || (scanDir == -1 && 3 * scanStep > scanPos[0]);
            // With scanStep 20 the margin is 60 codes. A downward scan from 50 starts at the
            // bottom because 60 is more than 50, and an upward scan from 200 starts at the top
            // because 200 is more than 195. Both then sweep away from that end.
            const bool top = !bottom && scanDir == 1 && scanPos[0] > 255 - 3 * scanStep;
            if (bottom || top) {
                dirDecided = 1;
                startBottom = bottom;
                startTop = top;
                blurStep = meta ? meta->af.stepSizeB : blurStep;
                scanDir = bottom ? 1 : -1;
                reuseJitterPoints = 0;
                // Moves scanPos[0] to the chosen end, and the next index of 0 then makes
                // GetMetaData send the lens there.
                InitScanAfterJitter(meta, tileMode, blurMMode, lowLightScan);
            }
        }
        nextScanPositionIndex = 0;
        // The mark is not counted, so the first measured position overwrites it.
        if (posHistCount < kFocusScanIndices)
            posHist[posHistCount] = kFocusNoPosition;
        return;
    }
    // No blur result for a scan position yet: the indices stay, and with them the lens, until one
    // arrives or the wait times out.
    if (blurMMode && !BlurMSynchronised(meta, cur, false))
        return;
    // The first frame after reused probe points repeats the third of them: nothing is recorded.
    if (!skip) {
        // Must precede the end test, which reads score[0][cur] and the matrix rows of this
        // position.
        UpdateOneShotScanData(cur, filterBankMode, tileMode, meta);
        if (blurMMode)
            UpdateOneShotBlurMScanData(blurMScanIndex);
    }

    // Matrix mode ends when enough window weight has passed its peak; any other scan ends on the
    // main score.
    bool earlyOut = false;
    if (MatrixSelects()) {
        // Only a running value here. In matrix mode the real choice is made over all positions by
        // ScanFinalPosition.
        bestScanPositionIndex = static_cast<uint16_t>(cur);
        bestScanPos = scanPos[cur];
        const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
        uint8_t weights[kStatAFWindowCount];
        // The matrix columns are compacted, so the weights have to be brought into the same order
        // before the two are used together.
        CompactedWeights(weights);
        const sFilterBankMatrixAFScores bank = ScanBank();
        // cur + 1 is the number of positions recorded so far. Without the filter bank's histories
        // the test falls back to the main score matrix.
        earlyOut = filterBankMode && bank.filter[0]
                       ? tensorFocusEarlyOut(bank, windows, weights, windows, nullptr, cur + 1,
                                             matrixParams, &matrixDebug, true, false)
                       : matrixFocusEarlyOut(matrixScore, windows, weights, windows, nullptr,
                                             cur + 1, matrixParams);
    } else {
        // Strictly greater, so of several equal scores the first position is kept.
        if (score[0][cur] > peakMeasurement) {
            peakMeasurement = score[0][cur];
            bestScanPositionIndex = static_cast<uint16_t>(cur);
            bestScanPos = scanPos[cur];
            // Divides before multiplying to keep large scores from overflowing, at the cost of the
            // remainder. A peak of 6400 with parameter 48 gives 100 * 48 = 4800, which is 75
            // percent of the peak.
            earlyOutThreshold = (peakMeasurement / 64) * earlyOutParam[3];
        }
        if (filterBankMode)
            UpdateWeightedSumModeDataPerFilter();
        // A zero in entry 0 disables the early end, and so does a best position of 0.
        if (earlyOutParam[0] != 0 && bestScanPos != 0)
            earlyOut = filterBankMode ? peakPredictTensorEarlyOut(&matrixDebug, true, false)
                                      : peakPredictEarlyOut();
    }
    // On the frame after reused probes the third probe has already gone into the step calculation.
    // A second pass would see a move of zero codes, so only the flag is cleared.
    if (adaptiveStep && directionJitter && skipNextUpdate) {
        skipNextUpdate = 0;
    } else if (adaptiveStep) {
        GetStepSizeFromFocusCurve(cur);
        // On a downward scan, from searchPositions[4] downwards the step is pinned to the module's
        // medium step, whatever the curve suggested, and is at least 1 so that the lens keeps
        // moving.
        if (scanDir == -1 && !lowLightScan && lens <= matrixParams.searchPositions[4] && meta)
            scanStep = std::max<int16_t>(meta->af.stepSizeB, 1);
    }
    UpdateScanPrevMeasurement(cur, filterBankMode);

    // No scan outruns its table; a fixed scan also ends at the host's last position.
    const bool atEnd =
        (scanPos[cur] == 0 && scanDir == -1) || (scanPos[cur] == 255 && scanDir == 1);
    // An adaptive scan ignores the early end until index 5, its sixth position, while a fixed scan
    // accepts it at any index. Kaleido mode ignores it in both. A fixed scan of 12 positions ends
    // at index 11.
    const bool ended = cur + 1 >= static_cast<int>(kFocusScanIndices) ||
                       (adaptiveStep ? (earlyOut && cur > 4 && !kaleidoMode) || atEnd
                                     : (earlyOut && !kaleidoMode) || cur + 1 >= numScanPositions);
    if (ended) {
        // The blur result just stored may belong to an earlier position. In that case the scan
        // stays active in kOneShotBlurWait, and the first branch of ScanStep closes it.
        if (!blurMMode || blurMScanIndex == static_cast<uint16_t>(cur)) {
            scanActive = 0;
            oneShotState = kOneShotEnded;
            ScanFinalPosition(filterBankMode, adaptiveStep, tileMode, kaleidoMode, blurMMode);
        } else {
            oneShotState = kOneShotBlurWait;
            blurMWaitIndex = -1;
            BlurMSynchronised(meta, cur, true);
        }
    }
    // Capped at the last slot, so the index stays usable even when the table is full.
    nextScanPositionIndex = static_cast<int16_t>(std::min<int>(cur + 1, kFocusScanIndices - 1));
    // A fixed scan already has its positions from the host; an adaptive one writes each when it is
    // needed. From 240 with step 20 upwards the sum is clamped to 255, and measuring there makes
    // atEnd true.
    if (adaptiveStep && scanActive && nextScanPositionIndex != cur)
        scanPos[nextScanPositionIndex] =
            static_cast<uint16_t>(std::clamp(scanPos[cur] + scanStep * scanDir, 0, 255));
    // The third probe is already counted, so its entry is replaced with the lens code of this
    // frame instead of adding a fourth.
    if (skip && posHistCount > 0)
        posHist[posHistCount - 1] = lens;
    else if (posHistCount < kFocusScanIndices)
        posHist[posHistCount++] = lens;
}

// Tells whether the scan may go on: true when the newest blur result fits a scan position, or when
// the wait has lasted too long. blurMScanIndex is set in every case and names the position the
// result should be stored under.
bool CAFAFE::BlurMSynchronised(const sMetaData* meta, int16_t index, bool endOfScan) {
    const uint16_t lens = FrameLensPos(meta);
    blurMScanIndex = static_cast<uint16_t>(index);
    if (blurMOutput && blurMOutput->lensPosition == lens) {
        blurMWaitIndex = -1;
        return true;
    }
    if (blurMOutput) {
        // A result can lag behind the lens. With scanPos 0, 20, 40, the lens at 40 and a result
        // from 20, it is credited to index 1 and the scan continues. If a code occurs twice, the
        // first one is taken.
        for (int16_t i = 0; i <= index; i++)
            if (scanPos[i] == blurMOutput->lensPosition) {
                blurMScanIndex = static_cast<uint16_t>(i);
                blurMWaitIndex = -1;
                return true;
            }
    }
    // Each wait is timed from its own first frame, so that a late wait is not cut short by an
    // earlier one of the same scan.
    if (blurMWaitIndex == -1) {
        // The first frame without a match only starts the clock.
        blurMWaitStartTime = IspTimeCodeGet();
        blurMWaitEndTime = 0;
        blurMWaitIndex = index;
        return false;
    }
    blurMWaitEndTime = IspTimeCodeGet();
    uint64_t start, end;
    uint32_t waited;
    GetAFScanBlurmSyncTimes(&start, &end, &waited);
    if (waited <= kFocusBlurWaitLimitUs)
        return false;
    // Giving up closes this wait, so the next one starts its own clock. blurMScanIndex still
    // equals index, so the caller stores the unmatched result there, and the flag set below makes
    // ScanSelection treat the blur values as unreliable.
    blurMWaitIndex = -1;
    if (endOfScan)
        blurEndWaitTimedOut = 1;
    else
        blurWaitTimedOut = 1;
    return true;
}

// Turns the recorded scan into bestScanPos. ScanStep calls it once, when the scan is closed.
void CAFAFE::ScanFinalPosition(bool filterBankMode, bool adaptiveStep, bool tileMode,
                               bool kaleidoMode, bool blurMMode) {
    const int16_t cur = curScanPositionIndex;
    // With neither matrix mode nor peak prediction, the position of the highest score that
    // ScanStep tracked stands.
    if (matrixMode != 1 && !peakPredictionEnable)
        return;
    // A scan that stopped at its first position has nothing to choose between.
    if (cur <= 0) {
        bestScanPos = scanPos[0];
        maxGravityAngle = 0;
        return;
    }
    const uint16_t p = ScanSelection(filterBankMode, tileMode, kaleidoMode, blurMMode, cur + 1);
    // An adaptive scan takes 0 and codes above 255 as no answer and uses the default. For a
    // selection of 300 it goes to defaultPosition, while a fixed scan goes to 255.
    if (adaptiveStep && (p < 1 || p > 255)) {
        usedOverrideDefaultPos = 1;
        bestScanPos = std::min<uint16_t>(matrixParams.defaultPosition, 255);
    } else {
        // A fallback position beyond the lens codes (the filter's override or default) is taken
        // as the last code.
        bestScanPos = std::min<uint16_t>(p, 255);
    }
    maxGravityAngle = GetMaxGravityAngle(gravityX, gravityY, gravityZ, cur + 1);
}

// A slave window or a region of interest has one score of its own, held in score[0], so choosing
// per window applies only without either.
bool CAFAFE::MatrixSelects() const {
    return matrixMode == 1 && slaveWindowId == -1 && roiWindowMode == 0;
}

// The weights of the windows that hold a score, in the compacted column order of the histories.
void CAFAFE::CompactedWeights(uint8_t out[kStatAFWindowCount]) const {
    // With windows 0 and 2 valid and weights 5, 7, 9 the result is 5, 9, 0 and so on. The zeros
    // keep unused columns from counting.
    uint32_t j = 0;
    for (uint32_t k = 0; k < kStatAFWindowCount; k++)
        if (windowValid[k])
            out[j++] = windowWeight[k];
    while (j < kStatAFWindowCount)
        out[j++] = 0;
}

// Passes on the history pointers and copies no scores, so the result sees later writes and must
// not outlive the histories. Entries are null where a history is absent.
sFilterBankMatrixAFScores CAFAFE::ScanBank() const {
    sFilterBankMatrixAFScores bank{};
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        bank.filter[f] = matrixScorePerFilter[f];
    for (uint32_t a = 0; a < 4; a++)
        bank.aux[a] = windowAuxHistory[a];
    return bank;
}

// Picks a position from the first n recorded ones. Matrix mode comes first, with blur values if
// they exist; otherwise the choice falls to peak prediction on the main score, to the tiles, or to
// the single-window scores of the filter bank. A result of 0 or above 255 is for ScanFinalPosition
// to handle.
uint16_t CAFAFE::ScanSelection(bool filterBankMode, bool tileMode, bool kaleidoMode, bool blurMMode,
                               int n) {
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    uint8_t weights[kStatAFWindowCount];
    CompactedWeights(weights);
    // The filter bank's per-window histories are optional; without them the bank's selections
    // have nothing to choose from.
    const sFilterBankMatrixAFScores bank = ScanBank();
    // The first filter's pointer is taken to speak for all of them.
    const bool haveBank = bank.filter[0] != nullptr;
    const bool haveBlur = blurMMode && blurTileHistory[0] != nullptr;
    sBlurMTileScores blur{};
    for (uint32_t a = 0; a < 4; a++)
        blur.value[a] = blurTileHistory[a];
    if (haveBlur) {
        // Blur values that were late, or measured at another lens position than the scan's,
        // leave the choice to the filter bank.
        for (int i = 0; i < n; i++)
            blurPosMismatch = blurPosMismatch || blurMLensPos[i] != scanPos[i];
        // A single position out of step marks the whole scan, because the blur curve is only used
        // as a whole.
        blurUnreliable = blurWaitTimedOut || blurEndWaitTimedOut || blurPosMismatch;
    }
    if (MatrixSelects() && filterBankMode && haveBank && haveBlur) {
        // An object without tiles has no blur curve. The window count then stands in for the tile
        // count, and the unreliable flag tells the hybrid selection so.
        uint32_t tiles = BlurObjectTiles(blurMObjectId);
        if (tiles == 0) {
            blurUnreliable = 1;
            tiles = windows;
        }
        uint16_t p = tensorFocusLensPositionHybrid(
            blurMObjectId, blur, bank, windows, weights, tiles, scanPos, static_cast<uint64_t>(n),
            matrixParams, &matrixDebug, false, blurUnreliable != 0);
        // When auxiliary histories exist, the kaleido choice replaces the one just made.
        if (kaleidoMode && bank.aux[0])
            p = kaleidoFocusLensPosition(bank, windows, weights, windows, scanPos,
                                         static_cast<uint64_t>(n), matrixParams, &matrixDebug);
        return p;
    }
    if (MatrixSelects()) {
        uint16_t p =
            filterBankMode && haveBank
                ? tensorFocusLensPosition(bank, windows, weights, windows, scanPos,
                                          static_cast<uint64_t>(n), matrixParams, &matrixDebug,
                                          true, false, false)
                : matrixFocusLensPosition(matrixScore, windows, weights, windows, scanPos,
                                          static_cast<uint64_t>(n), matrixParams, &matrixDebug);
        if (kaleidoMode && haveBank && bank.aux[0])
            p = kaleidoFocusLensPosition(bank, windows, weights, windows, scanPos,
                                         static_cast<uint64_t>(n), matrixParams, &matrixDebug);
        return p;
    }
    if (!filterBankMode)
        return PeakPredict(score[0], scanPos, n);
    // 0 is a real lens code but is read here as no answer, so a selection at the very bottom also
    // leads to the fallbacks below.
    auto valid = [](uint16_t p) { return p >= 1 && p <= 255; };
    if (tileScoreHistory[0] && decideAFTile4FD(tileMode)) {
        sFilterBankAFTileScores tiles{};
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            tiles.filter[f] = tileScoreHistory[f];
        if (haveBlur) {
            auto select = [&](uint16_t set) {
                return tensorFocusLensPositionHybridAFTiles(
                    blurMObjectId, blur, set, tiles, 0, windowWeight, kStatAFWindowCount, scanPos,
                    static_cast<uint64_t>(n), matrixParams, &matrixDebug, false,
                    blurUnreliable != 0);
            };
            // Tile set 1 is asked first, and set 0 only when set 1 gives no acceptable answer.
            uint16_t p = select(1);
            // In median mode a valid position is accepted even if the selection flagged a default,
            // and the flag is cleared. In other modes the flag alone sends the choice on to set 0.
            // For 120 with the flag set, median keeps 120 and the others ask again.
            const bool median = matrixParams.bestPosSelectMode == kAFTensorMedian;
            if (median && usedOverrideDefaultPos && valid(p))
                usedOverrideDefaultPos = 0;
            if (!valid(p) || (usedOverrideDefaultPos && !median))
                p = select(0);
            return p;
        }
        uint16_t p = tensorFocusLensPositionAFTiles(1, tiles, 0, windowWeight, kStatAFWindowCount,
                                                    scanPos, static_cast<uint64_t>(n), matrixParams,
                                                    &matrixDebug, true, false, false);
        // The same acceptance rule as in the blur case above; the two should be changed together.
        const bool median = matrixParams.bestPosSelectMode == kAFTensorMedian;
        if (median && usedOverrideDefaultPos && valid(p))
            usedOverrideDefaultPos = 0;
        if (!valid(p) || (usedOverrideDefaultPos && !median))
            p = tensorFocusLensPositionAFTiles(0, tiles, 0, windowWeight, kStatAFWindowCount,
                                               scanPos, static_cast<uint64_t>(n), matrixParams,
                                               &matrixDebug, true, false, false);
        return p;
    }
    sFilterBankScanPosAFScores rows{};
    // Row 0 of score is the main score, so filter f is in row f + 1.
    for (uint32_t f = 0; f < kFocusFilterCount; f++)
        rows.filter[f] = score[f + 1];
    uint16_t p = tensorSingleWinFocusLensPos(rows, scanPos, static_cast<uint64_t>(n), matrixParams,
                                             &matrixDebug, true, false);
    // When the single window gives no usable peak, the choice falls back to the per-window
    // histories, if they are kept.
    if ((!valid(p) || usedOverrideDefaultPos) && haveBank)
        p = tensorFocusLensPosition(bank, windows, weights, windows, scanPos,
                                    static_cast<uint64_t>(n), matrixParams, &matrixDebug, true,
                                    false, false);
    return p;
}

// Sets the limits and the starting step of an adaptive scan from the module's three step sizes and
// the frame rate. Without a frame record all three are 0, and the lower bounds at the end turn
// them into 1. The unnamed parameters are unused.
void CAFAFE::InitAdaptiveStepSizeParams(const sMetaData* meta, uint32_t, bool, bool lowLightScan) {
    const int16_t small = meta ? meta->af.stepSizeA : 0;
    const int16_t medium = meta ? meta->af.stepSizeB : 0;
    const int16_t large = meta ? meta->af.stepSizeC : 0;
    // The largest step count whose time, T + (2T + 16) x k ms, stays under 900 ms gives the
    // fastest step that still sweeps the range in time.
    const double fps = meta ? meta->frameRateQ8 / 256.0 : 0;
    int16_t fastest = 1;
    if (fps > 0) {
        const double t = 1000 / fps;
        // Counts down, so the first k that fits is the largest. At 30 frames a second t is 33.3
        // ms, k becomes 10 and the step 25. At 60, k is 17 and the step 15. If not even one step
        // fits, fastest stays 1.
        for (int k = 256; k >= 1; k--)
            if (t + (2 * t + 16) * k < 900) {
                fastest = static_cast<int16_t>(std::min(256 / k, 25));
                break;
            }
    }
    // Without the restriction the scan works between the medium and large steps and starts with
    // the large one. With it, the range begins at the small step and the scan starts with the
    // medium one.
    if (!matrixParams.restrictFilters) {
        if (lowLightScan) {
            minStep = resetStep = maxStep = 10;
            stepIncrement = 2;
            scanStep = 10;
        } else {
            minStep = medium;
            resetStep = large;
            maxStep = std::max(fastest, large);
            // Reaches the reset step from the smallest in about three increments: medium 6 and
            // large 18 give 4. For a difference of 5 or less the increment is 2.
            stepIncrement = large - medium > 5 ? static_cast<int16_t>((large - medium) / 3) : 2;
            scanStep = large;
        }
    } else {
        minStep = small;
        resetStep = medium;
        maxStep = std::max(fastest, large);
        stepIncrement = medium - small > 5 ? static_cast<int16_t>((medium - small) / 3) : 2;
        scanStep = medium;
    }
    // Step sizes that the module leaves at 0 or below would hold the lens still.
    minStep = std::max<int16_t>(minStep, 1);
    // Must come before the clamp below, since std::clamp requires its lower bound not to exceed
    // the upper.
    maxStep = std::max(maxStep, minStep);
    scanStep = std::clamp(scanStep, minStep, maxStep);
    peakConfirmed = 0;
    blurConstA = 25;
    blurConstB = 10;
    maxDeclineSteps = 2;
}

// Fits the last three samples of two filters and adapts scanStep: longer where the curve is flat
// or rises steadily, shorter near a peak. Both direction finding and the scan call it, once per
// new position and in order, because it compares with the values of the previous call. Returns the
// distance of the last move.
int16_t CAFAFE::GetStepSizeFromFocusCurve(int16_t index) {
    const int i = std::clamp<int>(index, 0, kFocusScanIndices - 1);
    // The three slots run from oldest to newest. Shifting first frees slot 2 for the new sample.
    std::copy(stepSampleA + 1, stepSampleA + 3, stepSampleA);
    std::copy(stepSampleB + 1, stepSampleB + 3, stepSampleB);
    std::copy(stepSamplePos + 1, stepSamplePos + 3, stepSamplePos);
    stepSampleA[2] = score[3][i];
    stepSampleB[2] = score[4][i];
    // During probing the positions are in jitterPositions; scanPos receives them only if the
    // probes are reused.
    stepSamplePos[2] =
        static_cast<int16_t>(m_findingDirection && i <= 2 ? jitterPositions[i] : scanPos[i]);
    stepScoreB = stepSampleB[2];
    stepDeltaNew = static_cast<int16_t>(stepSamplePos[2] - stepSamplePos[1]);
    stepDeltaOld = static_cast<int16_t>(stepSamplePos[1] - stepSamplePos[0]);
    const double hn = stepDeltaNew, ho = stepDeltaOld;
    stepCurveShape(stepSampleA, hn, ho, &slopeA, &curvA);
    stepCurveShape(stepSampleB, hn, ho, &slopeB, &curvB);
    // The first sample has no predecessor. Setting the previous values equal to the current ones
    // rules out a sign change, so no peak can be reported here.
    if (i == 0) {
        prevSlopeA = slopeA;
        prevSlopeB = slopeB;
        prevCurvA = curvA;
        prevCurvB = curvB;
        prevStepScoreB = maxStepScoreB = stepScoreB;
    }
    curveConcave = curvA < 0 || curvB < 0 || slopeA < slopeB;
    // A peak is passed when the slope of either filter turns from positive to negative between two
    // calls.
    peakPassed = (slopeA < 0 && prevSlopeA > 0) || (slopeB < 0 && prevSlopeB > 0);
    // One increment longer or shorter, kept within the limits. From step 18 with increment 4 and a
    // maximum of 20, up is 20; with a minimum of 6, down is 14.
    const int16_t up = static_cast<int16_t>(std::min<int>(scanStep + stepIncrement, maxStep));
    const int16_t down = static_cast<int16_t>(std::max<int>(scanStep - stepIncrement, minStep));
    // With no score now or at the previous position there is no curve to follow, so the lens
    // crosses the stretch at the largest step.
    if (stepScoreB == 0 || prevStepScoreB == 0) {
        scanStep = maxStep;
        declineSteps = 0;
        stepReduced = 0;
    } else if (peakPassed && i >= 3) {
        stepReduced = 0;
        scanStep = up;
        // Beyond the peak the step grows again. The count is shared with the falling branch below,
        // and reaching 2 here confirms the peak.
        declineSteps++;
        if (declineSteps >= 2)
            peakConfirmed = 1;
    } else {
        stepScoreChange = stepScoreB - prevStepScoreB;
        // A curve bending over suggests the peak is near, so positions are placed closer together.
        // Two samples cannot show a bend, hence the wait until index 2.
        if (i >= 2 && curveConcave) {
            scanStep = down;
            stepReduced = 1;
            declineSteps = 0;
        } else if (slopeB > 0 && stepReduced) {
            // Once shortened, the step goes on shrinking while the score still rises.
            scanStep = down;
            declineSteps = 0;
        } else if (slopeB >= 0) {
            stepReduced = 0;
            scanStep = up;
            declineSteps = 0;
        } else {
            // A first falling step leaves the length alone, or shortens it further if it was
            // already reduced. At maxDeclineSteps in a row, normally 2, the scan returns to
            // resetStep.
            declineSteps++;
            if (stepReduced)
                scanStep = down;
            if (declineSteps >= maxDeclineSteps) {
                scanStep = resetStep;
                stepReduced = 0;
            }
        }
    }
    // Stored last, since the comparisons above need the values of the previous call.
    prevStepScoreB = stepScoreB;
    maxStepScoreB = std::max(maxStepScoreB, stepScoreB);
    prevSlopeA = slopeA;
    prevSlopeB = slopeB;
    prevCurvA = curvA;
    prevCurvB = curvB;
    return stepDeltaNew;
}

// Stores one position's scores. The main score and the filter scores come from the same source,
// the first that applies: slave window, object window while PDAF is on, region of interest, or the
// weighted sum. An index outside the table is ignored.
void CAFAFE::UpdateOneShotScanData(int16_t index, bool filterBankMode, bool tileMode,
                                   const sMetaData* meta) {
    if (index < 0 || index >= static_cast<int>(kFocusScanIndices))
        return;
    const uint32_t i = static_cast<uint32_t>(index);
    scanFrameId[i] = meta ? meta->frameNumber : 0;
    StoreGravity(i);
    const uint64_t* perFilter = weightedScorePerFilter;
    if (slaveWindowId != -1) {
        score[0][i] = slaveScore;
        perFilter = slaveScorePerFilter;
    } else if (objectWindowEnabled && pdafState) {
        score[0][i] = objectScoreAvg;
        perFilter = objectScoreAvgPerFilter;
    } else if (roiWindowMode) {
        score[0][i] = roiScore;
        perFilter = roiScorePerFilter;
    } else {
        score[0][i] = weightedScore;
    }
    if (filterBankMode)
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            score[f + 1][i] = perFilter[f];
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    // windowScore is already in compacted order. With 5 scored windows, column 2 of position 3
    // goes to slot 17. Readers must use the same stride.
    for (uint32_t w = 0; w < windows && matrixScore; w++)
        matrixScore[i * windows + w] = windowScore[0][w];
    if (filterBankMode && historySize != 0) {
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            for (uint32_t w = 0; w < windows; w++)
                matrixScorePerFilter[f][i * windows + w] = windowScore[f + 1][w];
        for (uint32_t a = 0; a < 4; a++)
            for (uint32_t w = 0; w < windows; w++)
                windowAuxHistory[a][i * windows + w] = windowAux[a][w];
    }
    // ProcessSingleAF clears tileMode when the histories are absent, so the tile arrays exist
    // here.
    if (tileMode)
        for (uint32_t set = 0; set < kFocusTileSets; set++)
            StoreAFScoreHistoryPerObjAtSinglePos(set, i);
}

// index can be an earlier position than the current one, when a result arrives late.
void CAFAFE::UpdateOneShotBlurMScanData(uint16_t index) {
    if (index >= kFocusScanIndices)
        return;
    StoreGravity(index);
    for (uint32_t o = 0; o < kBlurMObjectCount; o++)
        StoreBlurMScoreHistoryPerObjAtSinglePos(o, index);
    if (blurMOutput) {
        blurMFrameId[index] = blurMOutput->frameNumber;
        // ScanSelection compares these with scanPos. A position that never got a result keeps the
        // 0 from ClearScanRecords and so counts as a mismatch, unless its own code is 0.
        blurMLensPos[index] = blurMOutput->lensPosition;
    }
}

void CAFAFE::UpdateScanPrevMeasurement(int16_t index, bool filterBankMode) {
    if (index < 0 || index >= static_cast<int>(kFocusScanIndices))
        return;
    preMeasurement = score[0][index];
    if (filterBankMode)
        for (uint32_t f = 0; f < kFocusFilterCount; f++)
            preMeasurementPerFilter[f] = score[f + 1][index];
}

// Keeps for each filter the peak that ScanStep keeps for the main score, with the same rules: the
// first of equal scores wins, and the threshold is divided before it is multiplied.
void CAFAFE::UpdateWeightedSumModeDataPerFilter() {
    const int16_t cur = curScanPositionIndex;
    if (cur < 0)
        return;
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        const uint64_t s = score[f + 1][cur];
        if (s > peakMeasurementPerFilter[f]) {
            peakMeasurementPerFilter[f] = s;
            bestIndexPerFilter[f] = static_cast<uint16_t>(cur);
            bestPosPerFilter[f] = scanPos[cur];
            earlyOutThresholdPerFilter[f] = earlyOutParam[3] * (s / 64);
        }
    }
}

// Gives 2 for a region of interest, 1 for matrix mode with a weight on all windows, and 0
// otherwise, and keeps the value in roiType.
uint32_t CAFAFE::GetSingleAFRoiType() {
    uint32_t type = 0;
    if (roiWindowMode != 0) {
        type = 2;
    } else if (matrixMode == 1 && slaveWindowId == -1) {
        type = std::all_of(std::begin(windowWeight), std::end(windowWeight),
                           [](uint8_t w) { return w != 0; })
                   ? 1
                   : 0;
    }
    roiType = static_cast<int32_t>(type);
    return type;
}

bool CAFAFE::decideAFTile4FD(bool tileMode) const {
    if (!tileMode || !stats || stats->denseAF.roiEnabled[1] != 1 ||
        stats->denseAF.cellCount[1] == 0)
        return false;
    // The window's size word holds the width in its low half and the height in its high half.
    const float windowW = static_cast<float>(stats->fdRectSize.Word() & 0xFFFF);
    const float windowH = static_cast<float>(stats->fdRectSize.Word() >> 16);
    const float tileW = static_cast<float>(stats->denseAF.tileWidth);
    const float tileH = static_cast<float>(stats->denseAF.tileHeight);
    const float tileDiagonal = std::sqrt(tileW * tileW + tileH * tileH);
    const float windowDiagonal = std::sqrt(windowW * windowW + windowH * windowH);
    // The window's diagonal must be at least 10.8 tile diagonals. Tiles of 30 by 40 have a
    // diagonal of 50 and need 540: a window of 400 by 400, about 566, qualifies, while 300 by 400,
    // exactly 500, does not.
    return tileDiagonal * 12.0f * 0.9f <= windowDiagonal;
}

// Needs an exact match of lens codes; without a frame record the comparison is with 0.
bool CAFAFE::decideBlurMDataValid(const sMetaData* meta) const {
    return blurMOutput && blurMOutput->lensPosition == FrameLensPos(meta);
}

uint16_t CAFAFE::SetBlurMObjectIdForAf() {
    blurMObjectId = 0;
    if (!blurMOutput)
        return 0;
    // The level is capped at 2, which keeps a bad useLevel from indexing past the third entry.
    const sBlurMLevelGeometry& level =
        blurMOutput->levels[std::min<uint32_t>(blurMOutput->useLevel, 2)];
    if (blurMOutput->isTTF && level.enabled[2] == 1)
        blurMObjectId = 2;
    // Tested second so that object 1 wins when both are enabled. Object 0 is the fallback.
    if (blurMOutput->isFD && level.enabled[1] == 1)
        blurMObjectId = 1;
    return blurMObjectId;
}

// Direction finding.

void CAFAFE::DirectionPoint(uint32_t index, bool filterBankMode, bool tileMode,
                            const sMetaData* meta) {
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    for (uint32_t w = 0; w < windows; w++) {
        // These rows use the fixed stride kStatAFWindowCount, and DirectionDecide and the debug
        // block read them with the same one.
        jitterMatrixHistory[3][index * kStatAFWindowCount + w] = windowScore[3][w];
        jitterMatrixHistory[4][index * kStatAFWindowCount + w] = windowScore[4][w];
    }
    // The probes are also stored as scan positions 0 to 2, so a scan that goes on from them
    // already has their scores. InitScanAfterJitter clears them in the other cases.
    UpdateOneShotScanData(static_cast<int16_t>(index), filterBankMode, tileMode, meta);
}

// Finds the scan direction from three probes, one sub-state per call: 0 sets them up and measures
// the first, 1 measures it again, 2 the second, and the last measures the third and decides.
// Between calls GetMetaData sends the lens to jitterTargetPos.
void CAFAFE::GetScanDirectionFromFocusCurve(const sMetaData* meta, uint32_t direction,
                                            bool filterBankMode, bool tileMode, bool blurM,
                                            bool lowLightScan) {
    const uint16_t lens = FrameLensPos(meta);
    jitterLensPos = lens;
    dirDecided = 0;
    // Makes GetStepSizeFromFocusCurve read jitterPositions. All cases leave through break and not
    // return, so the line after the switch resets it.
    m_findingDirection = true;
    switch (jitterSubState) {
    case 0: {
        jitterIndex = 0;
        InitAdaptiveStepSizeParams(meta, 0, blurM, lowLightScan);
        std::fill(std::begin(windowSlopeA), std::end(windowSlopeA), 0.0);
        std::fill(std::begin(windowSlopeB), std::end(windowSlopeB), 0.0);
        jitterStep = minStep;
        jitterStepLimit = speedTable ? static_cast<int16_t>(speedTable->entries[10].trackStep) : 0;
        // Direction 1 probes upwards and 2 downwards. Any other value heads for the farther end of
        // the range.
        const int16_t d = direction == 1 ? 1 : direction == 2 ? -1 : (lens < 127 ? 1 : -1);
        trackDir = jitterDir = d;
        jitterPositions[0] = lens;
        probeCount = 3;
        // All three probes must fit. With step 10, probing up from 240 would reach 260, so the
        // scan starts at 255 and goes down; probing down from 15 would reach -5, so it starts at 0
        // and goes up.
        const int last = lens + 2 * jitterStep * d;
        if (last < 0 || last >= 255) {
            // Too near an end for the probes: start the scan from that end.
            const bool bottom = last < 0;
            scanPos[0] = bottom ? 0 : 255;
            scanDir = bottom ? 1 : -1;
            dirDecided = 1;
            startBottom = bottom;
            startTop = !bottom;
            reuseJitterPoints = extendFromJitter = 0;
            jitterSubState = 0;
            // Lets ProcessSingleAF go on to ScanStep in the same call, with the index still at -1.
            oneShotState = kOneShotScanning;
            InitScanAfterJitter(meta, tileMode, blurM, lowLightScan);
            break;
        }
        DirectionPoint(0, filterBankMode, tileMode, meta);
        UpdateScanPrevMeasurement(0, filterBankMode);
        GetStepSizeFromFocusCurve(0);
        if (m_blurDirection)
            GetStepSizeFromBlurMSharpnessCurve(0);
        for (int k = 1; k <= 2; k++)
            jitterPositions[k] =
                static_cast<uint16_t>(std::clamp(jitterPositions[0] + d * k * jitterStep, 0, 255));
        jitterSubState = 1;
        prevJitterIndex = 0;
        // The target is still the first position, so the lens stays put for the repeated
        // measurement in sub-state 1.
        jitterStartPos = jitterTargetPos = jitterPositions[0];
        break;
    }
    case 1:
        // Probe 0 again, now that the lens has settled.
        DirectionPoint(0, filterBankMode, tileMode, meta);
        jitterTargetPos = jitterPositions[1];
        jitterSubState = 2;
        break;
    case 2:
        DirectionPoint(1, filterBankMode, tileMode, meta);
        GetStepSizeFromFocusCurve(1);
        if (m_blurDirection)
            GetStepSizeFromBlurMSharpnessCurve(1);
        jitterTargetPos = jitterPositions[2];
        jitterSubState = 3;
        break;
    default:
        DirectionPoint(2, filterBankMode, tileMode, meta);
        GetStepSizeFromFocusCurve(2);
        if (m_blurDirection) {
            GetStepSizeFromBlurMSharpnessCurve(2);
            // The scan turns or goes on only when the blur tiles agree with the windows.
            const int vote = DirectionDecide();
            // If windows and blur tiles disagree the vote becomes 0, and the scan starts from the
            // nearer end instead of trusting either.
            DirectionApply(vote == BlurTileDirection() ? vote : 0);
        } else {
            DirectionApply(DirectionDecide());
        }
        // Reads scanDir and the start flags, so it must follow DirectionApply.
        InitScanAfterJitter(meta, tileMode, blurM, lowLightScan);
        oneShotState = kOneShotScanning;
        dirDecided = 1;
        break;
    }
    m_findingDirection = false;
}

// Lets the scored windows vote with their weights on whether sharpness grows along the probing
// direction. Returns 1 for rising, -1 for falling and 0 for no decision.
int CAFAFE::DirectionDecide() {
    std::fill(std::begin(directionSums), std::end(directionSums), 0.0f);
    const uint32_t windows = std::min<uint32_t>(numScoreWindows, kStatAFWindowCount);
    const double h = jitterStep;
    for (uint32_t j = 0; j < windows; j++) {
        for (uint32_t set = 0; set < 2; set++) {
            const uint64_t* history = jitterMatrixHistory[3 + set];
            const double s0 = static_cast<double>(history[j]);
            const double s1 = static_cast<double>(history[kStatAFWindowCount + j]);
            const double s2 = static_cast<double>(history[2 * kStatAFWindowCount + j]);
            // A window that saw nothing at the last point, or probes that did not move, cast no
            // vote.
            if (s2 == 0 || h == 0)
                continue;
            // The average of the two steps, relative to the last score. Scores 80, 90, 100 with h
            // 10 give (0.01 + 0.01) * 0.5 = 0.01. h has no sign, so positive means rising the way
            // the probes went, not towards higher codes.
            const double slope = ((1 - s1 / s2) / h + (s1 / s2 - s0 / s2) / h) * 0.5;
            (set == 0 ? windowSlopeA : windowSlopeB)[j] = slope;
            const float weight = (set == 0 ? jitterWeightA : jitterWeightB)[j];
            // Each set has a falling slot and then a rising one; a slope of exactly 0 is counted
            // as rising.
            directionSums[set * 2 + (slope < 0 ? 0 : 1)] += weight;
        }
    }
    const float fallingA = directionSums[0], risingA = directionSums[1];
    const float fallingB = directionSums[2], risingB = directionSums[3];
    // Falling is tested first and one set is enough. Set A with 5 falling against 3 rising gives
    // -1 even if set B only rises.
    if (fallingA > risingA || fallingB > risingB)
        return -1;
    if (fallingA < risingA || fallingB < risingB)
        return 1;
    return 0;
}

// Turns the vote into a scan direction and a starting point. r, three steps, is the margin within
// which an end counts as near.
void CAFAFE::DirectionApply(int vote) {
    const int p = jitterLensPos;
    const int r = 3 * scanStep;
    startBottom = startTop = 0;
    reuseJitterPoints = extendFromJitter = 0;
    if (vote < 0) {
        // The curve falls the way the probes went: scan the other way.
        if (jitterDir == -1) {
            // The probes went down and the score fell, so the scan should go up. Within r of the
            // top there is too little room: with scanStep 20 and p 210, above 195, it starts at
            // 255 and comes down.
            scanDir = p > 255 - r ? -1 : 1;
            startTop = p > 255 - r;
        } else {
            scanDir = p < r ? 1 : -1;
            startBottom = p < r;
        }
    } else if (vote > 0) {
        // It rises: go on from the probes, unless that end is too near.
        const bool endNear = jitterDir == 1 ? p > 255 - r : p < r;
        if (endNear) {
            // The scan starts at the near end and sweeps back, crossing the probed stretch on its
            // way.
            scanDir = static_cast<int16_t>(-jitterDir);
            startTop = jitterDir == 1;
            startBottom = jitterDir == -1;
        } else {
            scanDir = jitterDir;
            reuseJitterPoints = extendFromJitter = 1;
        }
    } else {
        // No vote: start at the nearer end and sweep the whole range. The two tests complement
        // each other, so exactly one flag is set; 126 starts at the bottom, 127 at the top.
        startTop = p > 126;
        startBottom = p < 127;
        scanDir = p < 127 ? 1 : -1;
    }
}

// Prepares the first scan position and step once the direction is known: from the bottom, from the
// top, onwards from the probes, or back from the last probe. Apart from the reuse case, it wipes
// the probes' records.
void CAFAFE::InitScanAfterJitter(const sMetaData* meta, bool tileMode, bool blurMMode, bool) {
    const uint16_t lens = FrameLensPos(meta);
    const uint16_t threshold = restartOnRoiChange ? 79 : 100;
    const int16_t small = meta ? meta->af.stepSizeA : 0;
    const int16_t medium = meta ? meta->af.stepSizeB : 0;
    const int16_t large = meta ? meta->af.stepSizeC : 0;
    // Settings for downward scans. They are written into matrixParams itself, so they stay in
    // force after this call.
    auto tweak = [&] {
        matrixParams.percentile = 50;
        matrixParams.qualityPercentile = 75;
        matrixParams.qualityFloor = 20000.0f;
        matrixParams.bestPosSelectMode = kAFTensorMedian;
    };
    if (startBottom) {
        scanPos[0] = 0;
        scanStep = small;
    } else if (startTop) {
        scanPos[0] = 255;
        scanStep = matrixParams.mediumStepFlag ? medium : large;
        if (scanDir == -1)
            tweak();
    } else if (reuseJitterPoints) {
        // The probes become the first three scan positions. With next index 2 the scan resumes at
        // the last of them: probes at 100, 110, 120 with step 15 upwards put scanPos[3] at 135.
        std::copy(std::begin(jitterPositions), std::end(jitterPositions), scanPos);
        std::copy(std::begin(jitterPositions), std::end(jitterPositions), posHist);
        posHistCount = 3;
        curScanPositionIndex = nextScanPositionIndex = 2;
        scanPos[3] = static_cast<uint16_t>(
            std::clamp(jitterPositions[2] + std::max<int16_t>(scanStep, 1) * scanDir, 0, 255));
        skipNextUpdate = 1;
        if (scanDir == -1 && lens >= threshold)
            tweak();
        // Returning here keeps the scores of positions 0 to 2, which the clearing below would
        // erase.
        return;
    } else {
        // The lens stands at the last probe, so the scan turns round from there.
        scanPos[0] = jitterPositions[2];
        scanStep = lens < 128 ? small : (matrixParams.mediumStepFlag ? medium : large);
        if (scanDir == -1 && lens >= threshold)
            tweak();
    }
    // A step the module cannot take would stall the scan: it moves by one code at least.
    scanStep = std::max<int16_t>(scanStep, 1);
    skipNextUpdate = 0;
    // The probe scores lie in the first three positions and would otherwise pass for points of the
    // new scan.
    for (uint32_t i = 0; i < 3; i++) {
        gravityX[i] = gravityY[i] = gravityZ[i] = 0;
        for (auto& row : score)
            row[i] = 0;
        // Clears three rows of the widest stride, which covers the first three positions for any
        // smaller number of columns.
        if (matrixScore)
            std::fill_n(matrixScore + i * kStatAFWindowCount, kStatAFWindowCount, 0);
        if (tileMode)
            for (uint64_t* h : tileScoreHistory)
                std::fill_n(h + i * kFocusTileSlots, kFocusTileSlots, 0);
    }
    if (blurMMode)
        InitScanAfterJitterBlurM();
    ResetBlurStepState();
    // The peak and the sample window start afresh, so that the first real position is not judged
    // against the probes.
    peakMeasurement = preMeasurement = 0;
    std::fill(std::begin(preMeasurementPerFilter), std::end(preMeasurementPerFilter), 0);
    std::fill(std::begin(peakMeasurementPerFilter), std::end(peakMeasurementPerFilter), 0);
    std::fill(std::begin(stepSampleA), std::end(stepSampleA), 0);
    std::fill(std::begin(stepSampleB), std::end(stepSampleB), 0);
    std::fill(std::begin(stepSamplePos), std::end(stepSamplePos), 0);
    stepDeltaNew = stepDeltaOld = 20;
}
