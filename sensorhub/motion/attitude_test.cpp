// The attitude filter: its two-vector initialisation, its covariance propagation against a
// double-precision oracle, and a tilted, turning device against the truth of its motion.

#include <gtest/gtest.h>

#include <cmath>

#include "sensorhub/motion/QVAttitude.h"

namespace {

TEST(QVTwoVectorAttitude, FlatDeviceAndItsCovariance) {
    QVTwoVectorResult r;
    ASSERT_TRUE(QV_two_vector_attitude({1, 0, 0}, {0, 0, -1}, {1, 0, 0}, 4, 4, &r));
    EXPECT_NEAR(r.q.w, 1, 1e-6);
    EXPECT_NEAR(QV_angle(r.q), 0, 1e-3);
    // About gravity (z) and north (x) 1/w, about the third axis 1/(2w).
    EXPECT_NEAR(r.covariance[0], 0.25, 1e-6);
    EXPECT_NEAR(r.covariance[4], 0.125, 1e-6);
    EXPECT_NEAR(r.covariance[8], 0.25, 1e-6);
    // North within 10° of gravity: refused.
    EXPECT_FALSE(QV_two_vector_attitude({0.1f, 0, -1}, {0, 0, -1}, {1, 0, 0}, 1, 1, &r));
    // A tilted body: the attitude turns its gravity onto world down.
    const QVVector3 g = QV_normalise(QVVector3{0.5f, 0, -0.866f});
    ASSERT_TRUE(QV_two_vector_attitude({0, 1, 0}, g, {0, 1, 0}, 1, 1, &r));
    const QVVector3 down = QV_down(r.q);
    EXPECT_NEAR(down.x, g.x, 1e-5);
    EXPECT_NEAR(down.z, g.z, 1e-5);
}

// A window at rest with gravity measured along `g`, its bias known.
void still_window(QVRotationWindow& w, const QVVector3& g, uint32_t samples, uint64_t* t) {
    const float zero[3] = {};
    w.setBias(zero, zero);
    for (uint32_t i = 0; i < samples; ++i) {
        w.pushAccel(g);
        w.pushGyro({}, *t += 5000);
    }
}

TEST(QVAttitudeFilter, CovariancePropagationMatchesRtPRPlusQ) {
    QVRotationWindow w;
    uint64_t t = 0;
    still_window(w, {0, 0, -1}, 40, &t);
    QVAttitudeFilter f(&w);
    ASSERT_FALSE(f.updateGravity({}, t));  // Initialises only.
    ASSERT_TRUE(f.initialised());
    double p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = f.errorCovariance().element(i, j);
    const QVVector3 rate{0.4f, -0.2f, 1.1f};
    const double dt = 0.005;
    f.predict(rate, t + 5000);
    // v = rate·dt (the previous raw rate is zero, the bias zero: the mean is rate/2).
    const double v[3] = {rate.x / 2 * dt, rate.y / 2 * dt, rate.z / 2 * dt};
    const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double k[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double k2 = 0;
            for (int m = 0; m < 3; ++m)
                k2 += k[i][m] * k[m][j];
            r[i][j] = (i == j) + std::sin(theta) / theta * k[i][j] +
                      (1 - std::cos(theta)) / (theta * theta) * k2;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double e = i == j ? dt * 8e-9 : 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    e += r[a][i] * p[a][b] * r[b][j];
            EXPECT_NEAR(f.errorCovariance().element(i, j), e, 1e-7) << i << j;
        }
}

// Gravity 30° off the body's z axis: down(q) settles on it; a quarter turn about the body's z at
// 90°/s for one second turns q by 90°.
TEST(QVAttitudeFilter, TiltSettlesAndATurnIntegrates) {
    QVRotationWindow w;
    QVAttitudeFilter f(&w);
    const QVVector3 g{0.5f, 0, -0.8660254f};
    uint64_t t = 0;
    const float zero[3] = {};
    w.setBias(zero, zero);
    for (int i = 0; i < 500; ++i) {
        w.pushAccel(g);
        f.predict({}, t + 5000);
        w.pushGyro({}, t += 5000);
        f.updateGravity(g, t);
    }
    const QVVector3 down = QV_down(*f.attitude());
    EXPECT_LT(std::acos(QV_dot(down, g)) * 57.29578f, 1.0f);

    const QVQuaternion before = *f.attitude();
    const QVVector3 rate{0, 0, static_cast<float>(M_PI / 2)};
    for (int i = 0; i < 200; ++i) {
        f.predict(rate, t + 5000);
        w.pushGyro(rate, t += 5000);
    }
    f.predict({}, t + 5000);  // The last sample's half step.
    const QVQuaternion turn = QV_multiply(QV_conjugate(before), *f.attitude());
    EXPECT_NEAR(QV_angle(turn) * 57.29578f, 90, 0.5);
}

}  // namespace
