// The blur metric's part in the adaptive scan: the step from the followed object's sharpness and
// blur-difference curves, with the line through the difference curve pulling the step toward where
// it crosses zero, and direction finding that asks the blur tiles to agree with the windows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/focus_curves.h"

namespace {

// Window weights of the probe vote while the blur metric follows an object: a centre-weighted
// grid for the whole frame, the first window for a face, all alike for a touched target.
constexpr float kBlurWindowWeights[3][16] = {
    {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2, 1},
    {16, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};
constexpr float kBlurTileWeights[3][16] = {
    {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2, 1},
    {2, 8, 8, 2, 4, 16, 16, 4, 4, 16, 16, 4, 2, 8, 8, 2},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

}  // namespace

void CAFAFE::ResetBlurStepState() {
    std::fill(std::begin(blurSampleA), std::end(blurSampleA), 0.0);
    std::fill(std::begin(blurSampleB), std::end(blurSampleB), 0.0);
    std::fill(std::begin(blurSampleD), std::end(blurSampleD), 0.0);
    std::fill(std::begin(blurSamplePos), std::end(blurSamplePos), 0);
    blurSlopeA = blurSlopeB = blurSlopeD = 0;
    prevBlurSlopeA = prevBlurSlopeB = prevBlurSlopeD = 0;
    blurCurvA = blurCurvB = blurCurvD = 0;
    prevBlurCurvA = prevBlurCurvB = prevBlurCurvD = 0;
    blurFourth = prevBlurFourth = blurThird = prevBlurThird = 0;
    blurFirst = prevBlurFirst = blurFirstChange = maxBlurFirst = 0;
    blurLineSlope = blurLineIntercept = blurZeroCrossPos = 0;
    blurCurveConcave = blurPeakPassed = 0;
}

void CAFAFE::BlurSamplesShift(int16_t pos, const double q[4]) {
    std::copy(blurSampleA + 1, blurSampleA + 3, blurSampleA);
    std::copy(blurSampleB + 1, blurSampleB + 3, blurSampleB);
    std::copy(blurSampleD + 1, blurSampleD + 3, blurSampleD);
    std::copy(blurSamplePos + 1, blurSamplePos + 3, blurSamplePos);
    blurSampleA[2] = q[1];
    blurSampleB[2] = q[0];
    blurSampleD[2] = q[3] - q[2];
    blurSamplePos[2] = pos;
    prevBlurFirst = blurFirst;
    prevBlurThird = blurThird;
    prevBlurFourth = blurFourth;
    blurFirst = q[0];
    blurThird = q[2];
    blurFourth = q[3];
    // The shape of the last step becomes the previous one before this step's is taken.
    prevBlurSlopeA = blurSlopeA;
    prevBlurSlopeB = blurSlopeB;
    prevBlurSlopeD = blurSlopeD;
    prevBlurCurvA = blurCurvA;
    prevBlurCurvB = blurCurvB;
    prevBlurCurvD = blurCurvD;
}

void CAFAFE::BlurSamplesShape(bool first) {
    const double hn = blurSamplePos[2] - blurSamplePos[1];
    const double ho = blurSamplePos[1] - blurSamplePos[0];
    stepCurveShape(blurSampleA, hn, ho, &blurSlopeA, &blurCurvA);
    stepCurveShape(blurSampleB, hn, ho, &blurSlopeB, &blurCurvB);
    stepCurveShape(blurSampleD, hn, ho, &blurSlopeD, &blurCurvD);
    if (first) {
        prevBlurSlopeA = blurSlopeA;
        prevBlurSlopeB = blurSlopeB;
        prevBlurSlopeD = blurSlopeD;
        prevBlurCurvA = blurCurvA;
        prevBlurCurvB = blurCurvB;
        prevBlurCurvD = blurCurvD;
        prevBlurFirst = maxBlurFirst = blurFirst;
        prevBlurThird = blurThird;
        prevBlurFourth = blurFourth;
    }
    blurCurveConcave = blurCurvA < 0 || blurCurvB < 0 || blurSlopeA < blurSlopeB;
    blurPeakPassed = (blurSlopeA < 0 && prevBlurSlopeA > 0) ||
                     (blurSlopeB < 0 && prevBlurSlopeB > 0) ||
                     (blurSlopeD > 0 && prevBlurSlopeD < 0);

    // The line through the difference curve: the mean of its two difference quotients, and the
    // mean intercept. Positions that did not move give no quotient; a level line crosses nowhere
    // and leaves the last crossing.
    double q = 0;
    int quotients = 0;
    for (int k = 0; k < 2; k++) {
        const double dp = blurSamplePos[k + 1] - blurSamplePos[k];
        if (dp != 0) {
            q += (blurSampleD[k + 1] - blurSampleD[k]) / dp;
            quotients++;
        }
    }
    if (quotients == 0)
        return;
    q /= 2;
    double c = 0;
    for (int k = 0; k < 3; k++)
        c += blurSampleD[k] - q * blurSamplePos[k];
    c /= 3;
    blurLineSlope = q;
    blurLineIntercept = c;
    if (q != 0 && std::isfinite(c / q))
        blurZeroCrossPos = std::clamp(-c / q, 0.0, 255.0);
}

void CAFAFE::BlurStepDecide(bool peakGate, bool concaveGate, bool zeroCrossGate, int16_t dir,
                            int pos) {
    const int16_t up = static_cast<int16_t>(std::min<int>(blurStep + stepIncrement, maxStep));
    const int16_t down = static_cast<int16_t>(std::max<int>(blurStep - stepIncrement, minStep));
    // Without sharpness, or with the picture this blurred, the curve says nothing: the widest step.
    if (blurFirst <= 0 || prevBlurFirst <= 0 || blurFourth >= 0.75 || prevBlurFourth >= 0.75 ||
        blurThird <= 0 || prevBlurThird <= 0) {
        blurStep = maxStep;
        declineSteps = 0;
        stepReduced = 0;
    } else if (blurPeakPassed && peakGate) {
        stepReduced = 0;
        blurStep = up;
        declineSteps++;
        if (declineSteps > 1)
            peakConfirmed = 1;
    } else {
        blurFirstChange = blurFirst - prevBlurFirst;
        if (concaveGate && blurCurveConcave) {
            blurStep = down;
            stepReduced = 1;
            declineSteps = 0;
        } else if (blurSlopeB > 0 && stepReduced) {
            blurStep = down;
            declineSteps = 0;
        } else if (blurSlopeB >= 0) {
            stepReduced = 0;
            blurStep = up;
            declineSteps = 0;
        } else {
            declineSteps++;
            if (stepReduced)
                blurStep = down;
            if (declineSteps >= maxDeclineSteps) {
                blurStep = resetStep;
                stepReduced = 0;
            }
        }
    }
    maxBlurFirst = std::max(maxBlurFirst, blurFirst);
    blurStep = std::clamp(blurStep, minStep, std::max(minStep, maxStep));
    // Moving toward where the blur difference crosses zero, the step reaches for it.
    if (zeroCrossGate && blurThird >= 0) {
        const bool toward =
            (dir > 0 && pos < blurZeroCrossPos) || (dir < 0 && pos > blurZeroCrossPos);
        if (toward) {
            const int d = static_cast<int>(std::fabs(blurZeroCrossPos - pos));
            blurStep =
                d == 0 ? minStep : static_cast<int16_t>((blurStep + std::min(2 * maxStep, d)) / 2);
        }
    }
}

void CAFAFE::GetStepSizeFromBlurMSharpnessCurve(int16_t index) {
    const int i = std::clamp<int>(index, 0, kFocusScanIndices - 1);
    const uint32_t object = std::min<uint32_t>(blurMObjectId, 3);
    double q[4] = {};
    if (blurObjectHistory[0])
        for (uint32_t v = 0; v < 4; v++)
            q[v] = blurObjectHistory[v][i * 4 + object];
    const int16_t pos =
        static_cast<int16_t>(m_findingDirection && i <= 2 ? jitterPositions[i] : scanPos[i]);
    BlurSamplesShift(pos, q);
    BlurSamplesShape(i == 0);
    BlurStepDecide(i >= 3, i >= 2, i > 3, scanDir, pos);
}

void CAFAFE::InitScanAfterJitterBlurM() {
    for (uint32_t i = 0; i < 3; i++) {
        for (double* h : blurTileHistory)
            if (h)
                std::fill_n(h + i * kFocusTileSlots, kFocusTileSlots, 0.0);
        for (double* h : blurObjectHistory)
            if (h)
                std::fill_n(h + i * 4, 4, 0.0);
        blurMLensPos[i] = 0;
        blurMFrameId[i] = 0;
    }
}

void CAFAFE::UpdateOneShotJitterBlurMData(uint16_t index) {
    if (index >= kFocusProbeEntries)
        return;
    for (uint32_t o = 0; o < kBlurMObjectCount; o++)
        StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, index);
}

int CAFAFE::BlurTileDirection() {
    std::fill(std::begin(blurTileSlopeA), std::end(blurTileSlopeA), 0.0);
    std::fill(std::begin(blurTileSlopeB), std::end(blurTileSlopeB), 0.0);
    std::fill(std::begin(blurTileSums), std::end(blurTileSums), 0.0f);
    if (!jitterBlurTileHistory[0])
        return 0;
    const uint32_t object = std::min<uint32_t>(blurMObjectId, 2);
    const uint32_t tiles = std::min<uint32_t>(BlurObjectTiles(object), 16);
    const double h = jitterStep;
    float* sums = blurTileSums;  // Falling A, rising A, falling B, rising B.
    for (uint32_t t = 0; t < tiles && h != 0; t++) {
        for (uint32_t set = 0; set < 2; set++) {
            const double* history = jitterBlurTileHistory[set];
            const uint32_t e = t * 4 + object;
            const double s0 = history[e];
            const double s1 = history[kFocusTileSlots + e];
            const double s2 = history[2 * kFocusTileSlots + e];
            if (s2 == 0)
                continue;
            const double slope = ((1 - s1 / s2) / h + (s1 / s2 - s0 / s2) / h) * 0.5;
            (set == 0 ? blurTileSlopeA : blurTileSlopeB)[t] = slope;
            sums[set * 2 + (slope < 0 ? 0 : 1)] += kBlurTileWeights[object][t];
        }
    }
    if (sums[1] < sums[0] || sums[2] > sums[3])
        return -1;
    if (sums[0] < sums[1] || sums[2] < sums[3])
        return 1;
    return 0;
}

void CAFAFE::GetScanDirectionFromBlurCurve(const sMetaData* meta, uint32_t direction,
                                           bool filterBankMode, bool tileMode, bool blurM,
                                           bool lowLightScan) {
    // A probe is measured only once the blur result belongs to the lens position it stands at.
    if ((jitterSubState == 2 || jitterSubState == 3) && !decideBlurMDataValid(meta))
        return;
    SetBlurMObjectIdForAf();
    const uint32_t object = std::min<uint32_t>(blurMObjectId, 2);
    if (jitterSubState == 3) {
        std::copy_n(kBlurWindowWeights[object], kStatAFWindowCount, jitterWeightA);
        std::copy_n(kBlurWindowWeights[object], kStatAFWindowCount, jitterWeightB);
    }
    const uint16_t probe =
        static_cast<uint16_t>(jitterSubState <= 1 ? 0 : std::min<uint32_t>(jitterSubState - 1, 2));
    UpdateOneShotJitterBlurMData(probe);
    UpdateOneShotBlurMScanData(probe);
    for (uint32_t v = 0; v < 4; v++)
        preBlurMeasurement[v] = blurObjectValue[object][v];
    // The probes and the windows' vote are the focus curve's; the blur step follows each focus
    // step and the tiles must agree with the windows' vote.
    m_blurDirection = true;
    GetScanDirectionFromFocusCurve(meta, direction, filterBankMode, tileMode, blurM, lowLightScan);
    m_blurDirection = false;
}
