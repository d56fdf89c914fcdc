// The compass calibration's sphere fit, metrics and grade, against values worked out in double
// precision here.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "sensorhub/motion/CompassFit.h"

namespace {

struct Sphere {
    double cx, cy, cz, r;
};

// Samples on a sphere between the polar angles given (radians from +z), with Gaussian noise.
std::vector<QVVector3> SphereSamples(const Sphere& s, int count, double polarFrom, double polarTo,
                                     double noise, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> gauss(0, noise);
    std::vector<QVVector3> out;
    for (int i = 0; i < count; ++i) {
        const double cosFrom = std::cos(polarFrom), cosTo = std::cos(polarTo);
        const double cz = cosFrom + (cosTo - cosFrom) * unit(random);
        const double sz = std::sqrt(1 - cz * cz);
        const double az = 2 * M_PI * unit(random);
        out.push_back({static_cast<float>(s.cx + s.r * sz * std::cos(az) + gauss(random)),
                       static_cast<float>(s.cy + s.r * sz * std::sin(az) + gauss(random)),
                       static_cast<float>(s.cz + s.r * cz + gauss(random))});
    }
    return out;
}

double ResidualSum(const std::vector<QVVector3>& m, const double p[4]) {
    double sum = 0;
    for (const auto& v : m) {
        const double r = std::hypot(v.x - p[0], v.y - p[1], v.z - p[2]) - p[3];
        sum += r * r;
    }
    return sum;
}

// The least-squares sphere in double precision: Gauss-Newton run to convergence from `start`.
void ReferenceFit(const std::vector<QVVector3>& m, double p[4]) {
    for (int step = 0; step < 200; ++step) {
        double n[4][4] = {}, b[4] = {};
        for (const auto& v : m) {
            const double d[3] = {v.x - p[0], v.y - p[1], v.z - p[2]};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double row[4] = {d[0] / len, d[1] / len, d[2] / len, 1};
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j)
                    n[i][j] += row[i] * row[j];
                b[i] += row[i] * (len - p[3]);
            }
        }
        // Gaussian elimination; the matrix is small and well conditioned here.
        for (int i = 0; i < 4; ++i)
            for (int k = i + 1; k < 4; ++k) {
                const double f = n[k][i] / n[i][i];
                for (int j = i; j < 4; ++j)
                    n[k][j] -= f * n[i][j];
                b[k] -= f * b[i];
            }
        double x[4];
        for (int i = 3; i >= 0; --i) {
            x[i] = b[i];
            for (int j = i + 1; j < 4; ++j)
                x[i] -= n[i][j] * x[j];
            x[i] /= n[i][i];
        }
        for (int i = 0; i < 4; ++i)
            p[i] += x[i];
    }
}

TEST(CompassFit, FindsTheSphereOfAFullTurn) {
    const Sphere truth{20, -10, 5, 48};
    const auto samples = SphereSamples(truth, 256, 0, M_PI, 0.3, 1);
    QVSphereFit fit;
    ASSERT_EQ(QVFitSphere(samples.data(), samples.size(), &fit), QVSphereFitResult::Ok);
    EXPECT_NEAR(fit.centre.x, 20, 0.1);
    EXPECT_NEAR(fit.centre.y, -10, 0.1);
    EXPECT_NEAR(fit.centre.z, 5, 0.1);
    EXPECT_NEAR(fit.radius, 48, 0.1);
    EXPECT_NEAR(std::sqrt(fit.residualSum / 256), 0.3, 0.05);  // the radial share of the noise
}

// A cap of 60° biases the algebraic fit; the refinement must run until it has converged onto
// the least-squares sphere, not stop after its first large gain.
TEST(CompassFit, RefinementReachesTheLeastSquaresSphereOfACap) {
    const Sphere truth{-30, 12, 40, 45};
    const auto samples = SphereSamples(truth, 200, 0, M_PI / 3, 2.0, 7);
    QVSphereFit fit;
    ASSERT_EQ(QVFitSphere(samples.data(), samples.size(), &fit), QVSphereFitResult::Ok);
    double reference[4] = {fit.centre.x, fit.centre.y, fit.centre.z, fit.radius};
    ReferenceFit(samples, reference);
    const double best = ResidualSum(samples, reference);
    EXPECT_LT(fit.residualSum, best * 1.0002);
    EXPECT_NEAR(fit.radius, reference[3], 0.1);
    EXPECT_GT(fit.steps, 1);
}

TEST(CompassFit, RefusesSamplesThatSpanNoSphere) {
    // Points on a line leave the scatter with a null space that holds no real sphere.
    std::vector<QVVector3> line;
    for (int i = 0; i < 20; ++i)
        line.push_back({static_cast<float>(i), 2.0f * i, 0});
    QVSphereFit fit;
    EXPECT_NE(QVFitSphere(line.data(), line.size(), &fit), QVSphereFitResult::Ok);
}

TEST(CompassFit, JacobiDiagonalisesASymmetricMatrix) {
    // Eigenvalues of this matrix worked out by hand: 2 − √2, 2, 2 + √2.
    float m[9] = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    const float copy[9] = {2, -1, 0, -1, 2, -1, 0, -1, 2};
    float values[3], vectors[9];
    QVJacobiEigen(m, 3, values, vectors);
    std::vector<float> sorted(values, values + 3);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], 2 - std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(sorted[1], 2, 1e-5);
    EXPECT_NEAR(sorted[2], 2 + std::sqrt(2.0), 1e-5);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) {
            float mv = 0;
            for (int c = 0; c < 3; ++c)
                mv += copy[r * 3 + c] * vectors[c * 3 + k];
            EXPECT_NEAR(mv, values[k] * vectors[r * 3 + k], 1e-5);
        }
}

QVCompassCalibrationRecord RecordOf(const QVSphereFit& fit) {
    QVCompassCalibrationRecord record = QVCompassClearedRecord();
    record.A[0] = record.A[4] = record.A[8] = 1 / fit.radius;
    record.t[0] = -fit.centre.x / fit.radius;
    record.t[1] = -fit.centre.y / fit.radius;
    record.t[2] = -fit.centre.z / fit.radius;
    return record;
}

TEST(CompassFit, MetricsTellAFullSphereFromAFlatTurn) {
    const Sphere truth{20, -10, 5, 48};
    const QVVector3 down{0, 0, 1};
    struct Case {
        double polarFrom, polarTo;
        float minSolid, maxSolid, maxThickness;
    };
    // A whole sphere covers nearly all the solid angle; a band around the equator, turned in
    // the horizontal plane, covers a thin slice and is flat along its least axis.
    const Case cases[] = {{0, M_PI, 0.8f, 1.0f, 0.4f},
                          {M_PI / 2 - 0.05, M_PI / 2 + 0.05, 0, 0.1f, 0.01f}};
    for (const Case& c : cases) {
        const auto samples = SphereSamples(truth, 256, c.polarFrom, c.polarTo, 0.2, 3);
        QVSphereFit fit;
        fit.centre = {20, -10, 5};
        fit.radius = 48;
        QVCompassCalibrationRecord record = RecordOf(fit);
        const float sum = QVSphereResidualSum(samples.data(), samples.size(), fit.centre, 48);
        QVCompassMetrics(samples.data(), samples.size(), down, sum, &record);
        EXPECT_GE(record.solidAngleCoverage, c.minSolid);
        EXPECT_LE(record.solidAngleCoverage, c.maxSolid);
        EXPECT_LE(record.thickness, c.maxThickness);
        EXPECT_NEAR(record.horizontalCoverage, 1.0f, 1e-6);  // both go round many times
        EXPECT_LT(record.meanNormalisedResidual, 0.01f);
        EXPECT_EQ(record.kind, kQVCompassFreshFit);
    }
}

TEST(CompassFit, GradeFollowsTheExpectedField) {
    QVCompassCalibrationRecord record = QVCompassClearedRecord();
    record.A[0] = record.A[4] = record.A[8] = 1 / 50.0f;  // radius 50 µT
    record.thickness = 0.3f;
    record.solidAngleCoverage = 0.9f;
    record.rmsResidual = 0.5f;
    record.horizontalCoverage = 0.6f;
    const double z = 0.6325 - 6.7581 * 0.3 + 4.9363 * 0.9 - 0.9593 * 0.5;
    const double p = 1 / (1 + std::exp(-z));

    QVCompassGrade(&record, 48, kQVCompassGradedWithField);
    EXPECT_NEAR(record.radiusError, 2.0 / 48, 1e-6);
    EXPECT_NEAR(record.modelProbability, p, 1e-5);
    EXPECT_NEAR(record.confidence, p, 1e-5);
    EXPECT_EQ(record.expectedField, 48);

    QVCompassGrade(&record, 30, kQVCompassGradedWithField);  // 67 % off: penalised
    EXPECT_NEAR(record.radiusError, 20.0 / 30, 1e-6);
    EXPECT_NEAR(record.modelProbability, p * 0.52, 1e-5);

    QVCompassGrade(&record, 0, kQVCompassGradedWithoutField);
    EXPECT_EQ(record.radiusError, -1);
    EXPECT_NEAR(record.modelProbability, (0.9 + 1 - 0.5 / 4) / 2, 1e-6);
    EXPECT_NEAR(record.confidence, (0.6 + 1 - 0.05) / 2, 1e-6);
    EXPECT_EQ(record.expectedField, 0);

    record.horizontalCoverage = 0.1f;  // too little of a turn for a confidence without a field
    QVCompassGrade(&record, 0, kQVCompassGradedWithoutField);
    EXPECT_EQ(record.confidence, 0);
}

TEST(CompassFit, OffsetAndRadiusComeBackFromTheRecord) {
    QVSphereFit fit;
    fit.centre = {20, -10, 5};
    fit.radius = 48;
    const QVCompassCalibrationRecord record = RecordOf(fit);
    EXPECT_NEAR(QVCompassRadius(record), 48, 1e-4);
    const QVVector3 o = QVCompassOffset(record);
    EXPECT_NEAR(o.x, 20, 1e-4);
    EXPECT_NEAR(o.y, -10, 1e-4);
    EXPECT_NEAR(o.z, 5, 1e-4);
    QVCompassCalibrationRecord bad = record;
    bad.A[4] = 0;
    EXPECT_EQ(QVCompassRadius(bad), 0);
}

}  // namespace
