// The gyroscope's filter design, the bias estimator's resets and the binned temperature model.

#include <gtest/gtest.h>

#include <cmath>

#include "sensorhub/motion/QVGyroBias.h"
#include "sensorhub/motion/QVGyroHistory.h"

namespace {

TEST(QVGyroFilterDesign, NearestRateAndItsWindow) {
    struct Case {
        uint32_t period, design, lower, upper;
        bool passThrough;
    } const cases[] = {
        {2000, 2500, 1875, 3750, false},  // |2500 − 2000| < |1250 − 2000|.
        {1, 1000, 0, 1125, false},
        {1125, 1000, 0, 1125, false},  // A tie takes the smaller.
        {20000, 20000, 15000, 65535, false},
        {30000, 30000, 28571, 65535, true},
    };
    for (const Case& c : cases) {
        const QVGyroFilterDesign d = QV_gyro_filter_design(c.period);
        EXPECT_EQ(d.period, c.design) << c.period;
        EXPECT_EQ(d.lower, c.lower) << c.period;
        EXPECT_EQ(d.upper, c.upper) << c.period;
        EXPECT_EQ(d.passThrough, c.passThrough) << c.period;
    }
}

TEST(QVGyroBiasEstimator, WarmAndColdStarts) {
    QVPlainGyroBiasEstimator e;
    e.dbias[0] = 0.01f;
    e.P[0] = 1e-6f;
    e.tbiasValid = 1;
    e.reset(QVGyroBiasEstimator::kWarmGap - 1);
    EXPECT_EQ(e.dbias[0], 0.01f);
    EXPECT_NEAR(e.P[0], 1e-6 + 3.5e-6, 1e-9);
    EXPECT_EQ(e.tbiasValid, 1);
    e.reset(QVGyroBiasEstimator::kWarmGap);
    EXPECT_EQ(e.dbias[0], 0);
    EXPECT_EQ(e.P[0], 0.004f);
    EXPECT_EQ(e.tbiasValid, 0);

    // Converged once the largest variance falls below 7e-6, and worst case only before.
    e.worstCaseRequested = 1;
    e.P[0] = e.P[1] = e.P[2] = 6e-6f;
    e.feedGyro(0);
    EXPECT_EQ(e.converged, 1);
    EXPECT_EQ(e.worstCase, 0);
    e.P[0] = 1;  // One-way until a reset.
    e.feedGyro(0);
    EXPECT_EQ(e.converged, 1);
}

QVBinnedBiasModel binned_model() {
    QVBinnedBiasModel m{};
    for (int bin = 0; bin < 8; ++bin)
        for (int k = 0; k < 3; ++k) {
            SNX_write(m.bytes, 0.0f, 4 + 24 * bin + 4 * k);                          // Slope.
            SNX_write(m.bytes, static_cast<float>(bin), 4 + 24 * bin + 12 + 4 * k);  // °/s
        }
    for (int i = 0; i < 7; ++i)
        SNX_write(m.bytes, 10.0f * (i + 1), 196 + 4 * i);  // 10, 20, … 70 °C
    SNX_write(m.bytes, 2.0f, 224);
    for (int i = 0; i < 18; ++i)
        m.bytes[228 + i] = static_cast<uint8_t>(10 * i);
    return m;
}

TEST(QVBinnedBiasModel, SmoothStepsBetweenBinsAndTabulatedError) {
    const QVBinnedBiasModel m = binned_model();
    constexpr double kRad = 0.017453292;
    // Far from a boundary: the bin's own value; at a boundary: half way.
    EXPECT_NEAR(m.at(15).x, 1 * kRad, 1e-7);
    EXPECT_NEAR(m.at(20).x, 1.5 * kRad, 1e-7);
    EXPECT_NEAR(m.at(80).x, 7 * kRad, 1e-7);
    // 1 °C past the boundary: u = 0.75, s = u²(3 − 2u) = 0.84375.
    EXPECT_NEAR(m.at(21).x, (1 + 0.84375) * kRad, 1e-6);
    // Errors in 0.01 °/s every 4 °C from 2 °C; below 2 the first, from 70 the last.
    EXPECT_NEAR(m.error(0), 0, 1e-9);
    EXPECT_NEAR(m.error(8), 15 * 0.00017453292, 1e-8);
    EXPECT_NEAR(m.error(75), 170 * 0.00017453292, 1e-8);
}

}  // namespace
