// Positions that somebody else gives: the host's manual position, the master camera's (follow) and
// the phase-detection target of the frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/engine/CAFAFE.h"

namespace {

constexpr uint32_t kManualRequested = 1, kManualAt = 2;
constexpr uint32_t kFollowRequested = 1, kFollowAt = 2, kFollowDone = 3;

}  // namespace

// Positions from the host and the master camera are lens codes; anything beyond the range is
// taken as its end.
void CAFAFE::ManualPositionSet(uint32_t tag, uint16_t position, bool clearHistories) {
    manualState = kManualRequested;
    manualPos = static_cast<int16_t>(std::min<uint16_t>(position, 255));
    manualTag = tag;
    PositioningStart(clearHistories);
}

void CAFAFE::FollowPositionSet(uint16_t position, bool clearHistories) {
    followState = kFollowRequested;
    followPos = static_cast<int16_t>(std::min<uint16_t>(position, 255));
    const uint32_t manual = manualState;
    PositioningStart(clearHistories);
    followState = kFollowRequested;
    manualState = manual;
}

void CAFAFE::PositioningStart(bool clearHistories) {
    posHistCount = 0;
    std::memset(posHist, 0, sizeof(posHist));
    if (matrixScore)
        std::memset(matrixScore, 0, kFocusScanIndices * kStatAFWindowCount * sizeof(uint64_t));
    if (clearHistories && historySize != 0) {
        for (uint64_t* h : matrixScorePerFilter)
            std::memset(h, 0, kFocusScanIndices * kStatAFWindowCount * sizeof(uint64_t));
        for (uint64_t* h : tileScoreHistory)
            std::memset(h, 0, kFocusScanIndices * kFocusTileSlots * sizeof(uint64_t));
        for (double* h : blurTileHistory)
            std::memset(h, 0, kFocusScanIndices * kFocusTileSlots * sizeof(double));
    }
    peakTrackingState = kPeakTrackingIdle;
    pdafState = 0;
    pdafResultFlag = 0;
    oneShotState = kOneShotIdle;
    scanActive = 0;
    restartOnRoiChange = 0;
    followState = 0;
}

void CAFAFE::ProcessManualPosition(bool filterBankMode) {
    if (manualState == kManualRequested) {
        bestScanPos = static_cast<uint16_t>(manualPos);
        manualState = kManualAt;
    } else if (manualState == kManualAt) {
        scoreAtFocus = weightedScore;
        if (filterBankMode)
            std::copy_n(weightedScorePerFilter, kFocusFilterCount, scoreAtFocusPerFilter);
        focusedPos = bestScanPos;
        manualState = 0;
    }
}

void CAFAFE::ProcessFollowPosition(bool filterBankMode) {
    if (followState == kFollowRequested) {
        bestScanPos = static_cast<uint16_t>(followPos);
        followState = kFollowAt;
    } else if (followState == kFollowAt) {
        scoreAtFocus = weightedScore;
        if (filterBankMode)
            std::copy_n(weightedScorePerFilter, kFocusFilterCount, scoreAtFocusPerFilter);
        focusedPos = bestScanPos;
        followState = kFollowDone;
    }
}

void CAFAFE::UpdatePDAF(const CPDAFResult& result) {
    const float c = result.moveFactor;
    const float t = result.targetPosition;
    pdafConfidence = c;
    pdafTarget = t;
    if (pdafSmoothed == -1.0f || c <= 0) {
        pdafSmoothed = t;
        if (c == -1.0f)
            pdafTarget = pdafSmoothed = bestScanPos;
    } else {
        pdafSmoothed = (t + pdafSmoothed * c) / (c + 1);
    }
    const uint32_t status = result.status;
    if (status == PDAF::kStatusNotAvailable || status == PDAF::kStatusNoData ||
        status == PDAF::kStatusLocked) {
        pdafPos = static_cast<int16_t>(result.focusPos);
        return;
    }
    // A target that is no number leaves the lens where it is.
    const float rounded = std::isfinite(pdafSmoothed) ? std::round(pdafSmoothed) : bestScanPos;
    pdafPos = static_cast<int16_t>(std::clamp(rounded, 0.0f, 255.0f));
}

void CAFAFE::ProcessPDAF(const CPDAFResult* result, int16_t, uint32_t) {
    if (!result)
        return;
    const int p = bestScanPos;
    const int t = pdafPos < 0 ? p : pdafPos;
    const int d = p - t;
    const float w = PDAF::EstimateCurve(result->approachCurve, kPDAFApproachPoints,
                                        static_cast<float>(std::abs(d)));
    const float blended = w * static_cast<float>(t) + (1 - w) * static_cast<float>(p);
    int n = std::isfinite(blended) ? static_cast<int>(std::clamp(blended, -1024.0f, 1024.0f)) : p;
    const int nearLimit = static_cast<int16_t>(result->minStep);
    if (nearLimit != 0) {
        if (std::abs(d) <= nearLimit)
            n = t;
        else if (std::abs(n - p) < nearLimit)
            n = n < p ? p - nearLimit : p + nearLimit;
    }
    const int maxMove = static_cast<int16_t>(result->maxStep);
    if (maxMove != 0)
        n = std::clamp(n, p - std::abs(maxMove), p + std::abs(maxMove));
    n = std::min(n, 255);
    pdafPrevPos = static_cast<uint16_t>(p);
    const uint32_t status = result->status;
    if (status < 5) {
        n = std::max(n, 0);
        if (status == PDAF::kStatusTracking || status == PDAF::kStatusPending) {
            bestScanPos = static_cast<uint16_t>(n);
        } else {
            scoreAtFocus = objectScoreAvg;
            std::copy_n(objectScoreAvgPerFilter, kFocusFilterCount, scoreAtFocusPerFilter);
            focusedPos = static_cast<uint16_t>(n);
        }
    }
    pdafState = status;
    pdafResultFlag = result->focusStable;
}

bool CAFAFE::ResetPdafState(PDAF::Status status) {
    pdafState = status;
    if (status < 2)
        pdafResultFlag = 0;
    return true;
}

void CAFAFE::EnableContinuousFocus(bool enable) {
    continuousFocusEnabled = enable;
    if (!enable) {
        pdafState = 0;
        pdafResultFlag = 0;
    }
}
