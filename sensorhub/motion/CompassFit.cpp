/*
 * Fits a sphere to magnetometer samples, measures how well they cover it, and turns those measures
 * into a probability and a confidence. QVFitSphere solves an eigenvector problem for a first
 * centre and radius, then refines them while the residual sum falls. QVCompassMetrics reads the
 * record's A and t through QVCompassApply, so these must be filled in before it runs, and
 * QVCompassGrade reads the metrics, so it comes last. Nothing is kept between calls: all data
 * passes through the arguments.
 */
#include "sensorhub/motion/CompassFit.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265f;
constexpr int kJacobiSweeps = 10;
constexpr int kRefinementSteps = 100;
// An accepted step is followed by another only while it lowered the residual sum by at least
// this share of the new sum; smaller gains mean the refinement has converged.
constexpr float kRefinementGain = 0.01f;

float dot(const QVVector3& a, const QVVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
QVVector3 sub(const QVVector3& a, const QVVector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
QVVector3 add(const QVVector3& a, const QVVector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
QVVector3 scale(const QVVector3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float length(const QVVector3& a) {
    return std::sqrt(dot(a, a));
}

QVVector3 mean(const QVVector3* samples, size_t count) {
    QVVector3 sum{0, 0, 0};
    for (size_t i = 0; i < count; ++i)
        sum = add(sum, samples[i]);
    return scale(sum, 1.0f / static_cast<float>(count));
}

// Turns one pair of elements by the Jacobi angle. With tau = s / (1 + c), g − s·(h + g·tau) equals
// c·g − s·h, but written as a small correction to g it loses less to rounding.
void rotate(float* a, int n, int i, int j, int k, int l, float s, float tau) {
    const float g = a[i * n + j];
    const float h = a[k * n + l];
    a[i * n + j] = g - s * (h + g * tau);
    a[k * n + l] = h + s * (g - h * tau);
}

// L·D·Lᵀ of a symmetric 4×4 matrix in packed lower-triangular form (row i holds i + 1 entries),
// then the solution of M·x = b. Returns false with the failing pivot's index.
bool solveLdl(const float* packed, const float* b, float* x, QVRefinementStop* stop,
              size_t* pivot) {
    constexpr int n = 4;
    float l[10];
    float d[n];
    auto at = [](int i, int j) { return i * (i + 1) / 2 + j; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            float sum = packed[at(i, j)];
            for (int k = 0; k < j; ++k)
                sum -= l[at(i, k)] * l[at(j, k)] * d[k];
            if (i == j) {
                // A zero pivot means the samples leave some direction undetermined, for example
                // the z step when they and the centre share one z. A NaN passes both pivot tests,
                // and refine then rejects the step because its residual sum compares false.
                if (sum == 0) {
                    *stop = QVRefinementStop::Semidefinite;
                    *pivot = static_cast<size_t>(i);
                    return false;
                }
                if (sum < 0) {
                    *stop = QVRefinementStop::NotPositiveDefinite;
                    *pivot = static_cast<size_t>(i);
                    return false;
                }
                d[i] = sum;
                l[at(i, i)] = 1;
            } else {
                l[at(i, j)] = sum / d[j];
            }
        }
    }
    float y[n];
    for (int i = 0; i < n; ++i) {
        y[i] = b[i];
        for (int k = 0; k < i; ++k)
            y[i] -= l[at(i, k)] * y[k];
    }
    // Forward substitution has solved L·y = b; this divides by D and solves with Lᵀ, from the last
    // unknown up because each needs those after it.
    for (int i = n - 1; i >= 0; --i) {
        x[i] = y[i] / d[i];
        for (int k = i + 1; k < n; ++k)
            x[i] -= l[at(k, i)] * x[k];
    }
    return true;
}

// Gauss-Newton steps on (centre, radius) that lower Σ (‖mᵢ − centre‖ − radius)².
void refine(const QVVector3* samples, size_t count, QVSphereFit* fit) {
    fit->refinementStop = QVRefinementStop::Converged;
    fit->steps = 0;
    while (fit->steps < kRefinementSteps) {
        float normal[10] = {};
        float right[4] = {};
        for (size_t i = 0; i < count; ++i) {
            const QVVector3 d = sub(samples[i], fit->centre);
            const float r = length(d);
            // A sample exactly on the centre has no direction to it, so it gives no equation here,
            // though it still counts in the residual sum.
            if (r == 0)
                continue;
            // Moving the centre by s along the unit direction shortens the distance by about s,
            // and a larger radius lowers the residual one for one. Hence the step solving these
            // equations is added, not subtracted.
            const float row[4] = {d.x / r, d.y / r, d.z / r, 1};
            const float residual = r - fit->radius;
            for (int a = 0, k = 0; a < 4; ++a) {
                for (int b = 0; b <= a; ++b, ++k)
                    normal[k] += row[a] * row[b];
                right[a] += row[a] * residual;
            }
        }
        float step[4];
        if (!solveLdl(normal, right, step, &fit->refinementStop, &fit->pivot))
            return;
        const QVVector3 centre = add(fit->centre, {step[0], step[1], step[2]});
        const float radius = fit->radius + step[3];
        const float sum = QVSphereResidualSum(samples, count, centre, radius);
        if (!(sum < fit->residualSum))
            return;
        const float gain = fit->residualSum - sum;
        fit->centre = centre;
        fit->radius = radius;
        fit->residualSum = sum;
        ++fit->steps;
        // The small last step is kept: going from 50 to 49.6 gains 0.4, less than 0.496, so
        // refinement ends at 49.6.
        if (gain < kRefinementGain * sum)
            return;
    }
}

}  // namespace

QVCompassCalibrationRecord QVCompassClearedRecord() {
    QVCompassCalibrationRecord record;
    std::memset(&record, 0, sizeof record);
    // The largest residuals make QVCompassGrade give a cleared record probability 0, with or
    // without a known field.
    record.rmsResidual = FLT_MAX;
    record.meanNormalisedResidual = FLT_MAX;
    record.A[0] = record.A[4] = record.A[8] = 1;
    return record;
}

float QVCompassRadius(const QVCompassCalibrationRecord& record) {
    // Written as a negation so that a NaN on the diagonal also gives 0. A diagonal of 0.02 gives
    // 50 µT.
    if (!(record.A[0] > 0 && record.A[4] > 0 && record.A[8] > 0))
        return 0;
    return (1 / record.A[0] + 1 / record.A[4] + 1 / record.A[8]) / 3;
}

// With A's diagonal at 0.02 and t[0] = −0.4, the radius is 50 and the x offset 20 µT. A radius of
// 0 gives a zero offset.
QVVector3 QVCompassOffset(const QVCompassCalibrationRecord& record) {
    const float r = QVCompassRadius(record);
    return {-record.t[0] * r, -record.t[1] * r, -record.t[2] * r};
}

QVVector3 QVCompassApply(const QVCompassCalibrationRecord& record, const QVVector3& m) {
    const float* a = record.A;
    return {a[0] * m.x + a[1] * m.y + a[2] * m.z + record.t[0],
            a[3] * m.x + a[4] * m.y + a[5] * m.z + record.t[1],
            a[6] * m.x + a[7] * m.y + a[8] * m.z + record.t[2]};
}

// Only the part of the matrix above the diagonal is read and rotated; the current diagonal lives
// in `values`. The results are not sorted, so callers look for the order they need.
void QVJacobiEigen(float* a, int n, float* values, float* vectors) {
    float b[5];
    float z[5];
    for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q)
            vectors[p * n + q] = p == q ? 1.0f : 0.0f;
        b[p] = values[p] = a[p * n + p];
        z[p] = 0;
    }
    for (int sweep = 1; sweep <= kJacobiSweeps; ++sweep) {
        float sum = 0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q)
                sum += std::fabs(a[p * n + q]);
        if (sum == 0)
            return;
        // Early sweeps leave the small elements alone: the large ones go first.
        const float threshold = sweep < 4 ? 0.2f * sum / static_cast<float>(n * n) : 0.0f;
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const float apq = a[p * n + q];
                const float g = 100.0f * std::fabs(apq);
                // After four sweeps, an element too small to change either eigenvalue even when
                // multiplied by 100 is set to zero, which lets the sum reach 0 and end the loop.
                if (sweep > 4 && std::fabs(values[p]) + g == std::fabs(values[p]) &&
                    std::fabs(values[q]) + g == std::fabs(values[q])) {
                    a[p * n + q] = 0;
                    continue;
                }
                // From the fourth sweep the threshold is 0, so this still skips zero elements and
                // keeps the division by apq below defined.
                if (std::fabs(apq) <= threshold)
                    continue;
                float h = values[q] - values[p];
                float t;
                // When the eigenvalues lie far apart, theta would be huge and its square could
                // overflow; t = 1 / (2·theta) is then accurate enough.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = apq / h;
                } else {
                    const float theta = 0.5f * h / apq;
                    // Takes the smaller root, so the turn is at most 45 degrees. For values 1 and
                    // 3 with apq = 1, theta is 1 and t 0.414, giving 0.586 and 3.414.
                    t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
                    if (theta < 0)
                        t = -t;
                }
                const float c = 1.0f / std::sqrt(1 + t * t);
                const float s = t * c;
                const float tau = s / (1.0f + c);
                h = t * apq;
                z[p] -= h;
                z[q] += h;
                values[p] -= h;
                values[q] += h;
                a[p * n + q] = 0;
                // Three ranges keep each access above the diagonal: where a column index would
                // fall below the row index, the symmetric element is used instead.
                for (int j = 0; j < p; ++j)
                    rotate(a, n, j, p, j, q, s, tau);
                for (int j = p + 1; j < q; ++j)
                    rotate(a, n, p, j, j, q, s, tau);
                for (int j = q + 1; j < n; ++j)
                    rotate(a, n, p, j, q, j, s, tau);
                for (int j = 0; j < n; ++j)
                    rotate(vectors, n, j, p, j, q, s, tau);
            }
        }
        // The sweep's changes are added to the saved diagonal in one go, which limits the rounding
        // error built up by many small updates.
        for (int p = 0; p < n; ++p) {
            b[p] += z[p];
            values[p] = b[p];
            z[p] = 0;
        }
    }
}

float QVSphereResidualSum(const QVVector3* samples, size_t count, const QVVector3& centre,
                          float radius) {
    float sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const float r = length(sub(samples[i], centre)) - radius;
        sum += r * r;
    }
    return sum;
}

// `count` must not be 0. NoSphere leaves *fit untouched, while a refinement stopped by a bad pivot
// still returns Ok with the last accepted sphere.
QVSphereFitResult QVFitSphere(const QVVector3* samples, size_t count, QVSphereFit* fit) {
    const QVVector3 centreOfMass = mean(samples, count);
    // Around the mean, a sphere is a·‖d‖² + b·d + c = 0: the eigenvector of the scatter of
    // (‖d‖², d, 1) with the smallest eigenvalue holds (a, b, c).
    float scatter[25] = {};
    for (size_t i = 0; i < count; ++i) {
        const QVVector3 d = sub(samples[i], centreOfMass);
        const float u[5] = {dot(d, d), d.x, d.y, d.z, 1};
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                scatter[r * 5 + c] += u[r] * u[c];
    }
    float values[5];
    float vectors[25];
    QVJacobiEigen(scatter, 5, values, vectors);
    int least = 0;
    for (int k = 1; k < 5; ++k)
        if (values[k] < values[least])
            least = k;
    const float a = vectors[0 * 5 + least];
    const QVVector3 b{vectors[1 * 5 + least], vectors[2 * 5 + least], vectors[3 * 5 + least]};
    const float c = vectors[4 * 5 + least];
    const float discriminant = dot(b, b) - 4 * a * c;
    // The eigenvector's scale cancels out. For a = 1, b = (0, 0, −4), c = −2496 the discriminant
    // is 10000, so the radius is 50 and the centre lies 2 above the mean. With a = 0 the equation
    // describes a plane.
    if (discriminant <= 0 || a == 0)
        return QVSphereFitResult::NoSphere;
    const float radius = std::sqrt(discriminant) / (2 * std::fabs(a));
    if (!(radius > 0))
        return QVSphereFitResult::InvalidRadius;
    // The eigenvector's sign is arbitrary: of the centre and its mirror keep the closer fit.
    const QVVector3 offset = scale(b, -1.0f / (2 * std::fabs(a)));
    const QVVector3 plus = add(centreOfMass, offset);
    const QVVector3 minus = sub(centreOfMass, offset);
    const float sumPlus = QVSphereResidualSum(samples, count, plus, radius);
    const float sumMinus = QVSphereResidualSum(samples, count, minus, radius);
    fit->centre = sumPlus <= sumMinus ? plus : minus;
    fit->residualSum = sumPlus <= sumMinus ? sumPlus : sumMinus;
    fit->radius = radius;
    fit->pivot = 0;
    refine(samples, count, fit);
    // A refinement step is accepted on its residual sum alone, so the radius has to be checked
    // again.
    if (!(fit->radius > 0))
        return QVSphereFitResult::InvalidRadius;
    return QVSphereFitResult::Ok;
}

// `count` must not be 0, and `gravity` must be a unit vector, or subtracting the projection would
// not leave the horizontal part.
void QVCompassMetrics(const QVVector3* samples, size_t count, const QVVector3& gravity,
                      float residualSum, QVCompassCalibrationRecord* record) {
    record->rmsResidual = std::sqrt(residualSum / static_cast<float>(count));

    // Horizontal coverage: the path length of the horizontal directions, against a full turn.
    float path = 0;
    bool havePrevious = false;
    QVVector3 previous{};
    for (size_t i = 0; i < count; ++i) {
        const QVVector3 u = QVCompassApply(*record, samples[i]);
        // Samples far off the unit sphere, and below those pointing nearly along gravity, have no
        // reliable heading. They are left out and the path joins their neighbours.
        if (std::fabs(length(u) - 1) > 0.3f)
            continue;
        const QVVector3 h = sub(u, scale(gravity, dot(u, gravity)));
        const float len = length(h);
        if (!(len > 0.342f))
            continue;
        const QVVector3 direction = scale(h, 1 / len);
        // Adds chords in sample order, so swinging to and fro counts as well. Headings 0, 90, 180
        // and 270 degrees give three chords of 1.414, a coverage of 0.675.
        if (havePrevious)
            path += length(sub(direction, previous));
        previous = direction;
        havePrevious = true;
    }
    record->horizontalCoverage = std::fmin(path / (2 * kPi), 1.0f);

    float scatter[9] = {};
    for (size_t i = 0; i < count; ++i) {
        const QVVector3 u = QVCompassApply(*record, samples[i]);
        const float v[3] = {u.x, u.y, u.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[r * 3 + c] += v[r] * v[c];
    }
    float values[3];
    float vectors[9];
    QVJacobiEigen(scatter, 3, values, vectors);
    // Sorts the axes by falling eigenvalue: the first two span the principal plane, and the last
    // is the direction in which the samples spread least.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (values[order[j]] > values[order[i]]) {
                const int swap = order[i];
                order[i] = order[j];
                order[j] = swap;
            }
    auto axis = [&](int k) {
        return QVVector3{vectors[0 * 3 + order[k]], vectors[1 * 3 + order[k]],
                         vectors[2 * 3 + order[k]]};
    };
    const QVVector3 major = axis(0), middle = axis(1), least = axis(2);

    // Solid-angle coverage: the span of the unwrapped angle in the principal plane times the
    // span of heights along the least axis, against the whole sphere.
    float angleLow = 0, angleHigh = 0, heightLow = 0, heightHigh = 0;
    float previousAngle = 0, heightSum = 0, heightSquares = 0, residualTotal = 0;
    for (size_t i = 0; i < count; ++i) {
        const QVVector3 u = QVCompassApply(*record, samples[i]);
        float angle = std::atan2(dot(u, middle), dot(u, major));
        const float height = dot(u, least);
        if (i == 0) {
            angleLow = angleHigh = angle;
            heightLow = heightHigh = height;
        } else {
            // Shifts the angle to within half a turn of the previous one, so crossing ±π makes no
            // jump: −3.0 after 3.0 becomes 3.28. Sample order therefore matters, and several turns
            // can exceed 2π, hence the cap below.
            while (angle - previousAngle >= kPi)
                angle -= 2 * kPi;
            while (angle - previousAngle <= -kPi)
                angle += 2 * kPi;
            angleLow = std::fmin(angleLow, angle);
            angleHigh = std::fmax(angleHigh, angle);
            heightLow = std::fmin(heightLow, height);
            heightHigh = std::fmax(heightHigh, height);
        }
        previousAngle = angle;
        heightSum += height;
        heightSquares += height * height;
        residualTotal += std::fabs(length(u) - 1);
    }
    const float n = static_cast<float>(count);
    const float span = std::fmin(angleHigh - angleLow, 2 * kPi);
    // On a unit sphere a patch's area is its angle times its height, so heights are clipped to ±1.
    // Half a turn with a height span of 0.4 covers 0.1 of the sphere.
    const float heightSpan =
        std::fmax(std::fmin(heightHigh, 1.0f) - std::fmax(heightLow, -1.0f), 0.0f);
    record->solidAngleCoverage = span * heightSpan / (4 * kPi);
    const float heightMean = heightSum / n;
    // Rounding can push the difference just below zero when the heights are nearly equal.
    record->thickness = std::fmax(heightSquares / n - heightMean * heightMean, 0.0f);
    record->meanNormalisedResidual = residualTotal / n;
    record->kind = kQVCompassFreshFit;
    record->gravity[0] = gravity.x;
    record->gravity[1] = gravity.y;
    record->gravity[2] = gravity.z;
}

void QVCompassGrade(QVCompassCalibrationRecord* record, float field, uint8_t kind) {
    float p;
    if (field > 0) {
        const float error = std::fmin(std::fabs(QVCompassRadius(*record) - field) / field, 1.0f);
        // With thickness 0, coverage 0.1 and an RMS of 0.5 µT, z is 0.647 and p 0.656. A radius of
        // 36 against a field of 48 is off by 0.25, which cuts p to 0.341.
        const float z = 0.6325f - 6.7581f * record->thickness +
                        4.9363f * record->solidAngleCoverage - 0.9593f * record->rmsResidual;
        p = 1 / (1 + std::exp(-z));
        if (error >= 0.2f)
            p *= 0.52f;
        record->radiusError = error;
        record->expectedField = field;
    } else {
        // The −1 marks a grade made without a field; the estimate history tests for it and then
        // demands a higher probability.
        record->radiusError = -1;
        record->expectedField = 0;
        p = (record->solidAngleCoverage + 1 - std::fmin(record->rmsResidual / 4, 1.0f)) / 2;
    }
    record->modelProbability = p;
    record->kind = kind;
    if (kind == kQVCompassGradedWithoutField) {
        // Judges by the turn in the horizontal plane, and gives 0 above 5 µT RMS or at a coverage
        // of 0.15 or less. An RMS of 2 with coverage 0.6 gives (0.6 + 0.8) / 2 = 0.7.
        const float q = std::fmin(record->rmsResidual / 10, 1.0f);
        record->confidence = q <= 0.5f && record->horizontalCoverage > 0.15f
                                 ? (record->horizontalCoverage + 1 - q) / 2
                                 : 0;
    } else {
        record->confidence = p;
    }
}

// Works for any samples, not just those of the fit. A cleared record leaves samples unscaled, so a
// 48 µT sample adds 47.
float QVCompassMeanNormalisedResidual(const QVCompassCalibrationRecord& record,
                                      const QVVector3* samples, size_t count) {
    if (count == 0)
        return 0;
    float sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += std::fabs(length(QVCompassApply(record, samples[i])) - 1);
    return sum / static_cast<float>(count);
}
