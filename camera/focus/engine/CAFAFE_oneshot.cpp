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

uint16_t FrameLensPos(const sMetaData* meta) {
    return meta ? meta->af.lensPos : 0;
}

}  // namespace

void CAFAFE::SingleAF(bool restartOnRoi, bool, bool, bool) {
    oneShotState = kOneShotRequested;
    restartOnRoiChange = restartOnRoi;
    StartSingleAF(false, false, false);
}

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
    if (matrixScore)
        std::memset(matrixScore, 0, kFocusScanIndices * kStatAFWindowCount * sizeof(uint64_t));
    ClearOptionalHistories();
    std::memset(blurMLensPos, 0, sizeof(blurMLensPos));
    std::memset(blurMFrameId, 0, sizeof(blurMFrameId));
    std::memset(scanFrameId, 0, sizeof(scanFrameId));
}

void CAFAFE::StartSingleAF(bool, bool, bool) {
    scanStartTime = IspTimeCodeGet();
    scanActive = 1;
    blurMWaitStartTime = blurMWaitEndTime = 0;
    blurMWaitDuration = 0;
    blurWaitTimedOut = blurEndWaitTimedOut = blurPosMismatch = blurUnreliable = 0;
    curScanPositionIndex = nextScanPositionIndex = blurMWaitIndex = -1;
    minStep = 20;
    resetStep = 40;
    maxStep = 60;
    stepIncrement = 5;
    scanDir = 1;
    scanStep = blurStep = 20;
    jitterSubState = 0;
    ClearScanRecords();
    peakTrackingState = kPeakTrackingIdle;
    pdafState = 0;
    pdafResultFlag = 0;
    manualState = followState = 0;
}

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

void CAFAFE::RoiSnapshotTake(uint16_t out[5]) const {
    out[0] = roiWindowOrigin & 0xFFFF;
    out[1] = roiWindowOrigin >> 16;
    out[2] = roiWindowMode & 0xFFFF;
    out[3] = roiWindowMode >> 16;
    out[4] = roiWindowIndex;
}

void CAFAFE::ProcessSingleAF(bool filterBankMode, bool kaleidoMode, bool adaptiveStep,
                             bool directionJitter, bool tileMode, bool blurMMode, bool lowLightScan,
                             bool lowLightSelect, const sMetaData* meta, uint32_t) {
    const bool histories = historySize != 0;
    tileMode = tileMode && histories;
    blurMMode = blurMMode && histories;
    lowLightSelect = lowLightSelect && histories;
    // The adaptive step and direction finding choose positions of their own; this engine scans
    // the host's positions, so a request for them scans those too.
    (void)adaptiveStep;
    (void)directionJitter;
    (void)lowLightScan;

    if (oneShotState == kOneShotRequested) {
        RoiSnapshotTake(roiSnapshot);
        restarted = 0;
        matrixWindowId = -1;
        if (blurMMode && !lowLightSelect) {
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
        if (!restarted && restartOnRoiChange && std::memcmp(now, roiSnapshot, sizeof(now)) != 0) {
            std::memcpy(roiSnapshot, now, sizeof(now));
            restarted = 1;
            RestartSingleAF(true, filterBankMode, false, false, blurMMode, lowLightSelect,
                            meta ? meta->ae.luxEstimate : 0);
        }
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
    if (!scanActive)
        return;
    ScanStep(filterBankMode, kaleidoMode, tileMode, blurMMode, meta);
}

void CAFAFE::ScanStep(bool filterBankMode, bool kaleidoMode, bool tileMode, bool blurMMode,
                      const sMetaData* meta) {
    const uint16_t lens = FrameLensPos(meta);
    if (oneShotState == kOneShotBlurWait) {
        // The scan has ended; only the blur result of its last position is outstanding.
        if (BlurMSynchronised(meta, curScanPositionIndex, true)) {
            UpdateOneShotBlurMScanData(blurMScanIndex);
            scanActive = 0;
            oneShotState = kOneShotEnded;
            ScanFinalPosition(filterBankMode);
        }
        return;
    }
    curScanPositionIndex = nextScanPositionIndex;
    const int16_t cur = curScanPositionIndex;
    if (cur == -1) {
        // The lens moves to the first position; nothing is measured on this frame.
        nextScanPositionIndex = 0;
        if (posHistCount < kFocusScanIndices)
            posHist[posHistCount] = kFocusNoPosition;
        return;
    }
    if (blurMMode && !BlurMSynchronised(meta, cur, false))
        return;
    UpdateOneShotScanData(cur, filterBankMode, tileMode, meta);
    if (blurMMode)
        UpdateOneShotBlurMScanData(blurMScanIndex);

    // The per-window early out of matrix mode belongs to the multi-window selection; until it
    // is there, a matrix-mode scan ends on the main score like any other.
    bool earlyOut = false;
    if (score[0][cur] > peakMeasurement) {
        peakMeasurement = score[0][cur];
        bestScanPositionIndex = static_cast<uint16_t>(cur);
        bestScanPos = scanPos[cur];
        earlyOutThreshold = (peakMeasurement / 64) * earlyOutParam[3];
    }
    if (filterBankMode)
        UpdateWeightedSumModeDataPerFilter();
    if (earlyOutParam[0] != 0 && bestScanPos != 0)
        earlyOut = filterBankMode ? peakPredictTensorEarlyOut(&matrixDebug, true, false)
                                  : peakPredictEarlyOut();
    UpdateScanPrevMeasurement(cur, filterBankMode);

    // Positions that the host left unset are never visited, and no scan outruns its table.
    const bool ended = (earlyOut && !kaleidoMode) || cur + 1 >= numScanPositions ||
                       cur + 1 >= static_cast<int>(kFocusScanIndices);
    if (ended) {
        if (!blurMMode || blurMScanIndex == static_cast<uint16_t>(cur)) {
            scanActive = 0;
            oneShotState = kOneShotEnded;
            ScanFinalPosition(filterBankMode);
        } else {
            oneShotState = kOneShotBlurWait;
            blurMWaitIndex = -1;
            BlurMSynchronised(meta, cur, true);
        }
    }
    nextScanPositionIndex = static_cast<int16_t>(std::min<int>(cur + 1, kFocusScanIndices - 1));
    if (posHistCount < kFocusScanIndices)
        posHist[posHistCount++] = lens;
}

bool CAFAFE::BlurMSynchronised(const sMetaData* meta, int16_t index, bool endOfScan) {
    const uint16_t lens = FrameLensPos(meta);
    blurMScanIndex = static_cast<uint16_t>(index);
    if (blurMOutput && blurMOutput->lensPosition == lens) {
        blurMWaitIndex = -1;
        return true;
    }
    if (blurMOutput) {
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
    blurMWaitIndex = -1;
    if (endOfScan)
        blurEndWaitTimedOut = 1;
    else
        blurWaitTimedOut = 1;
    return true;
}

void CAFAFE::ScanFinalPosition(bool) {
    const int16_t cur = curScanPositionIndex;
    if (matrixMode != 1 && !peakPredictionEnable)
        return;
    if (cur <= 0) {
        bestScanPos = scanPos[0];
        maxGravityAngle = 0;
        return;
    }
    // The tensor and matrix selections choose from the per-window and filter-bank histories;
    // without them the main score's predicted peak is the result.
    bestScanPos = PeakPredict(score[0], scanPos, cur + 1);
    maxGravityAngle = GetMaxGravityAngle(gravityX, gravityY, gravityZ, cur + 1);
}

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
    if (tileMode)
        for (uint32_t set = 0; set < kFocusTileSets; set++)
            StoreAFScoreHistoryPerObjAtSinglePos(set, i);
}

void CAFAFE::UpdateOneShotBlurMScanData(uint16_t index) {
    if (index >= kFocusScanIndices)
        return;
    StoreGravity(index);
    for (uint32_t o = 0; o < kBlurMObjectCount; o++)
        StoreBlurMScoreHistoryPerObjAtSinglePos(o, index);
    if (blurMOutput) {
        blurMFrameId[index] = blurMOutput->frameNumber;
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
    return tileDiagonal * 12.0f * 0.9f <= windowDiagonal;
}

bool CAFAFE::decideBlurMDataValid(const sMetaData* meta) const {
    return blurMOutput && blurMOutput->lensPosition == FrameLensPos(meta);
}

uint16_t CAFAFE::SetBlurMObjectIdForAf() {
    blurMObjectId = 0;
    if (!blurMOutput)
        return 0;
    const sBlurMLevelGeometry& level =
        blurMOutput->levels[std::min<uint32_t>(blurMOutput->useLevel, 2)];
    if (blurMOutput->isTTF && level.enabled[2] == 1)
        blurMObjectId = 2;
    if (blurMOutput->isFD && level.enabled[1] == 1)
        blurMObjectId = 1;
    return blurMObjectId;
}
