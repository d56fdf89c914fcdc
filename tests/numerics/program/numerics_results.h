#pragma once

// What the numerics self-test leaves for the host: each case's inputs as the firmware held them
// and what the camera's mathematics made of them, so that the host can hold the outputs against
// oracles of its own computed from the very same inputs. One record on the framework heap; its
// address goes out on "TERMINAL" once the marker is set.

#include <cstdint>

inline constexpr uint32_t kNumericsMarker = 0x4E554D53;
inline constexpr char kNumericsAnnouncement[] = "NUMERICS: results at ";

// The discrete model of a damped resonance at f0 Hz sampled every ts seconds.
struct sHoldCase {
    float f0;
    float damping;
    float ts;
    float model[6];  // a11, a12, a21, a22, b1, b2
};

// The smallest eigenpair of a symmetric positive-definite matrix of order n (by columns, the
// lower triangle read).
struct sEigenCase {
    uint32_t n;
    int32_t status;
    float matrix[16 * 16];
    float value;
    float vector[16];
};

// A x = b for a positive-definite A of order 3, two right-hand sides.
struct sSolveCase {
    float a[9];
    float b[6];
    int32_t status;
    float x[6];
};

// Where an estimated transform takes a few probe points.
struct sTransformCase {
    int32_t status;  // the fit's answer, or the estimator's inlier count
    float probeX[3];
    float probeY[3];
    float mappedX[3];
    float mappedY[3];
};

// Colour-matrix inverses and inverse-noise words in fixed point, where float-to-integer
// conversions saturate on the processor and must do so by design on the build machine too.
struct sFixedPointCase {
    int16_t inverse[3][9];  // of the invertible, the too-small and the singular matrix
    uint32_t noise[33];     // from the level-noise knots
    uint32_t multiScaleNoise[33];
};

struct sNumericsResults {
    uint32_t marker;
    uint32_t holdCount;
    sHoldCase hold[6];
    uint32_t eigenCount;
    sEigenCase eigen[4];
    sSolveCase solve;
    sTransformCase homography;
    sTransformCase ransac;
    sFixedPointCase fixedPoint;
};
