// The focus engine's curve arithmetic: pure functions of their arguments, so that any selection
// can run them on a curve of any origin (main scores, the filter bank, tiles, blur values). A
// curve holds one value for each scan index in scan order; a position array the lens position of
// each index.
#pragma once

#include <cstdint>

// Two-tap mean with the previous unsmoothed value, in place; the u64 form truncates.
void focusCurveSmooth(uint64_t* curve, int16_t n);
void focusCurveSmoothDBL(double* curve, int16_t n);
// A curve with a minimum becomes one with a maximum: each value becomes max - value.
void blurCurveFlipDBL(double* curve, int16_t n);
// The percentile P (0 to 100) of values ranked highest first, or -1. A percentile below 150 / n
// finds no rank and gives -1 too; callers decide what that means.
float computePercentile(const uint64_t* values, uint64_t n, uint16_t percentile);
double computePercentileDBL(const double* values, uint64_t n, uint16_t percentile);
// The gradient of n bytes (the array holds at least two).
void diff1d(const uint8_t* values, uint32_t n, float* out);
// How clearly a curve has an interior peak: the product of the percentage drops on either side,
// 0 to 10000.
uint64_t focusCurveQualityCheck(const uint64_t* curve, int16_t n);
double focusCurveQualityCheckDBL(const double* curve, int16_t n);
// The vertex of the parabola through the highest score and its nearest neighbours on either
// side, in integer arithmetic; the peak's own position when it has no neighbour on one side.
uint16_t PeakPredict(const uint64_t* curve, const uint16_t* positions, int n);
// The top of a Gaussian through the peak and its neighbours, unclamped (it lies between the two
// neighbours, or is the peak's own position when one side is mirrored); 0 when none fits.
int PeakPredictGauss(const uint64_t* curve, const uint16_t* positions, int n);
// The same on doubles, with the fit's quality (dB) and error; the position is 0 to 255.
int PeakPredictGaussDBL(const double* curve, const uint16_t* positions, int n, double* quality,
                        double* error);
// The largest angle in radians between two of the first `count` gravity vectors (at most 65);
// vectors of zero length take part in no pair.
float GetMaxGravityAngle(const float* gx, const float* gy, const float* gz, uint32_t count);
// Slope and curvature of three samples (oldest first) normalised by the newest, with hn and ho
// the newer and the older position difference. A zero newest sample or a repeated position
// gives a flat, straight curve.
template <typename T>
void stepCurveShape(const T v[3], double hn, double ho, double* slope, double* curv) {
    if (v[2] == 0 || hn == 0 || ho == 0) {
        *slope = *curv = 0;
        return;
    }
    const double r1 = static_cast<double>(v[1]) / static_cast<double>(v[2]);
    const double r0 = static_cast<double>(v[0]) / static_cast<double>(v[2]);
    *slope = ((1 - r1) / hn + (r1 - r0) / ho) * 0.5;
    *curv = 1 / hn + r0 / ho - r1 * ((hn + ho) / (hn * ho));
}
