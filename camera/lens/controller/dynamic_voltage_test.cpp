// The actuator supply's model against the worked values and a double-precision evaluation.

#include "camera/lens/controller/dynamic_voltage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace lens;

TEST(DynamicVoltage, IdleCoilsNeedOnlyTheFloor) {
    const auto c = DogwoodCoefficients(160);
    ASSERT_TRUE(c);
    // 0.3 V of head-room and 0.2 V of margin: 0.5 V, raised to 1.8 V.
    const float v = DynamicVoltageLevel(*c, {}, {}, 25, 0.2f);
    EXPECT_FLOAT_EQ(v, 1.8f);
    EXPECT_EQ(DogwoodVoltageCode(v), 0u);
    EXPECT_EQ(FennelVoltageMillivolts(v), 1800u);
}

TEST(DynamicVoltage, AHighDemandIsHeldAtTheCeiling) {
    const auto c = FennelCoefficients(172);
    ASSERT_TRUE(c);
    const sDynamicVoltageCurrent full{1024, -1024, 1024};
    const float v = DynamicVoltageLevel(*c, full, full, 60, 0.2f);
    EXPECT_FLOAT_EQ(v, 3.0f);
    EXPECT_EQ(DogwoodVoltageCode(v), 192u);
    EXPECT_EQ(FennelVoltageMillivolts(v), 3000u);
}

TEST(DynamicVoltage, OneModulesFocusCoilSetsTheLevel) {
    const auto c = DogwoodCoefficients(160);
    ASSERT_TRUE(c);
    // 512 counts = 75 mA in the focus coil (16 ohm) at 45 C.
    const double i = 512 * 0.15 / 1024, f = (45 - 25) * 0.00404 + 1;
    const double path = 0.002 + 0.113 + 0.117 + 0.0653 + 0.1362;
    const double expected = 0.2 + 0.1 + (i * f * 0.097 + i * f * path) + f * i * 16 + 0.1;
    const float v = DynamicVoltageLevel(*c, {0, 0, 512}, {0, 0, 0}, 45, 0.1f);
    EXPECT_NEAR(v, std::max(expected, 1.8), 1e-5);
    const float high = DynamicVoltageLevel(*c, {0, 0, 600}, {0, 0, 0}, 45, 0.1f);
    const double ih = 600 * 0.15 / 1024;
    const double expectedHigh = 0.3 + ih * f * (0.097 + path) + f * ih * 16 + 0.1;
    EXPECT_NEAR(high, expectedHigh, 1e-5);
    EXPECT_EQ(DogwoodVoltageCode(high), static_cast<uint32_t>((high - 1.8) / 0.00625));
}

TEST(DynamicVoltage, UnknownPlatformsHaveNoCoefficients) {
    for (uint32_t p : {0u, 163u, 171u, 176u})
        EXPECT_FALSE(DogwoodCoefficients(p) || FennelCoefficients(p)) << p;
    EXPECT_TRUE(DogwoodCoefficients(164));
    EXPECT_FALSE(FennelCoefficients(160)) << "each generation knows its own boards";
}

}  // namespace
