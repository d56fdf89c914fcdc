#pragma once

// The compass calibration's arithmetic: the sphere fit of magnetometer samples (an algebraic fit
// refined by Gauss-Newton steps), the metrics that describe how well the samples cover the
// sphere, and the grade of a calibration. Field values are µT; a calibration maps a raw sample m
// to c = A·m + t, which lies at unit distance from the origin when the calibration is right.

#include <cstddef>
#include <cstdint>

#include "sensorhub/motion/QVUtilities.h"

// The calibration record, payload of the compass calibration result channel and of the host's
// report of it.
struct QVCompassCalibrationRecord {
    float confidence;  // final grade, 0..1
    float modelProbability;
    float radiusError;         // relative to the expected field; −1 when none is known
    float rmsResidual;         // µT
    float horizontalCoverage;  // 0..1
    float solidAngleCoverage;  // 0..1
    float meanNormalisedResidual;
    float thickness;    // variance along the least principal axis
    uint8_t consensus;  // bit 0: the estimate history agrees (level at least 0.2)
    uint8_t kind;       // QVCompassKind
    float gravity[3];   // gravity reference (unit) at the time of the fit
    float A[9];         // row-major
    float t[3];
    float expectedField;  // µT used for grading, 0 when none
    uint8_t resetCount;   // resets since the last publication
    uint8_t hostField;    // 1 once the host gave a geomagnetic field magnitude
    uint8_t hostAwake;
    uint64_t lastSampleTime;  // µs
    float temperature[4];     // last, minimum, maximum, mean since the last publication (°C)
};
static_assert(sizeof(QVCompassCalibrationRecord) == 128);
static_assert(offsetof(QVCompassCalibrationRecord, kind) == 33 &&
              offsetof(QVCompassCalibrationRecord, gravity) == 36 &&
              offsetof(QVCompassCalibrationRecord, A) == 48 &&
              offsetof(QVCompassCalibrationRecord, t) == 84 &&
              offsetof(QVCompassCalibrationRecord, expectedField) == 96 &&
              offsetof(QVCompassCalibrationRecord, resetCount) == 100 &&
              offsetof(QVCompassCalibrationRecord, lastSampleTime) == 104 &&
              offsetof(QVCompassCalibrationRecord, temperature) == 112);

// What the estimate history keeps of a record: everything before the module's own bytes.
constexpr size_t kQVCompassRecordEstimateBytes = offsetof(QVCompassCalibrationRecord, resetCount);

enum QVCompassKind : uint8_t {
    kQVCompassCleared = 0,
    kQVCompassGradedWithoutField = 2,
    kQVCompassPublished = 4,
    kQVCompassGradedWithField = 5,
    kQVCompassFreshFit = 6,
};

// A record with A = I, t = 0, every metric 0 but the two residuals, which are the largest float.
QVCompassCalibrationRecord QVCompassClearedRecord();

// The field magnitude of a calibration: the mean of the reciprocals of A's diagonal, 0 when one
// of them is not positive.
float QVCompassRadius(const QVCompassCalibrationRecord& record);
// The hard-iron offset o of a calibration of the form A = (1/R)·I, t = −o/R.
QVVector3 QVCompassOffset(const QVCompassCalibrationRecord& record);
// c = A·m + t.
QVVector3 QVCompassApply(const QVCompassCalibrationRecord& record, const QVVector3& m);

// Eigenvalues and eigenvectors of a symmetric n×n matrix (n ≤ 5, row-major, destroyed) by cyclic
// Jacobi rotations, at most 10 sweeps. Column k of `vectors` is the eigenvector of `values[k]`.
void QVJacobiEigen(float* matrix, int n, float* values, float* vectors);

enum class QVSphereFitResult {
    Ok,
    NoSphere,       // the algebraic fit found no real sphere
    InvalidRadius,  // the radius came out not positive
};
enum class QVRefinementStop {
    Converged,
    NotPositiveDefinite,
    Semidefinite,
};

struct QVSphereFit {
    QVVector3 centre;   // µT
    float radius;       // µT
    float residualSum;  // Σ (‖mᵢ − centre‖ − radius)², µT²
    QVRefinementStop refinementStop;
    size_t pivot;  // the factorisation's failing pivot when the refinement stopped on one
    int steps;     // accepted refinement steps
};

// Sphere through `count` samples: the algebraic fit around the samples' mean, then refinement.
QVSphereFitResult QVFitSphere(const QVVector3* samples, size_t count, QVSphereFit* fit);

// Σ (‖mᵢ − centre‖ − radius)².
float QVSphereResidualSum(const QVVector3* samples, size_t count, const QVVector3& centre,
                          float radius);

// The metrics of a calibration over its fit samples, in order (kind becomes fresh fit).
void QVCompassMetrics(const QVVector3* samples, size_t count, const QVVector3& gravity,
                      float residualSum, QVCompassCalibrationRecord* record);

// Model probability and confidence of a record from its metrics, against the expected field
// magnitude `field` (µT; 0 or less when none is known). Sets the kind given.
void QVCompassGrade(QVCompassCalibrationRecord* record, float field, uint8_t kind);

// The mean of |‖A·mᵢ + t‖ − 1| over the samples; 0 without samples.
float QVCompassMeanNormalisedResidual(const QVCompassCalibrationRecord& record,
                                      const QVVector3* samples, size_t count);
