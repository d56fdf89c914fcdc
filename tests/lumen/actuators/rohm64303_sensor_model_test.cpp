// The ROHM64303's sensor model: its tables are read at their ends as the model says, a reading
// beyond a table's range stays on the end segment, and the position is the mean of the sensors.

#include "camera/actuators/focus/rohm64303_sensor_model.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace {

// A sensor whose height is its reading (C1 = 2^14), with no temperature terms.
sApsElementModel Identity() {
    sApsElementModel m{};
    m.C[1] = 16384;
    return m;
}

TEST(Rohm64303SensorModel, TheSensorTableIsReadAtItsEndsByItsEntries) {
    sApsElementModel m = Identity();
    m.C[2] = 3000;  // a curved table, so that interpolation shows
    rohm64303::sSensorTables t;
    rohm64303::TablesBuild(m, &t);
    const auto* table = t.sensor.data();
    EXPECT_EQ(rohm64303::Interpolate(table, t.sensor.size(), -2048.0f), table[0].y);
    ASSERT_EQ(table[409].x, 2042.0f);
    ASSERT_EQ(table[410].x, 2052.0f);
    EXPECT_FLOAT_EQ(rohm64303::Interpolate(table, t.sensor.size(), 2047.0f),
                    table[409].y + (table[410].y - table[409].y) * 0.5f);
}

TEST(Rohm64303SensorModel, AReadingBeyondATableStaysOnItsEndSegment) {
    rohm64303::sSensorTables t;
    rohm64303::TablesBuild(Identity(), &t);
    for (const float v : {-30000.0f, -2100.0f, 2100.0f, 30000.0f})
        EXPECT_NEAR(rohm64303::Interpolate(t.sensor.data(), t.sensor.size(), v), v,
                    1e-3f * std::abs(v))
            << v;
    // The correction table of a sensor without temperature sensitivity is 0 wherever read.
    EXPECT_EQ(rohm64303::Interpolate(t.correction.data(), t.correction.size(), 900.0f), 0.0f);
}

// Module memory whose fifth-order terms overflow single precision gives tables of infinities, and
// a reading corrected through them is not a number: it is read on the first segment, not at an
// index made from it.
TEST(Rohm64303SensorModel, AReadingThatIsNotANumberStaysInTheTable) {
    sApsElementModel m = Identity();
    m.C[5] = 32767;
    m.A[4] = -32767;
    m.A[3] = 32767;
    m.lambda = 1;
    m.reference = -256;
    rohm64303::sSensorTables t;
    rohm64303::TablesBuild(m, &t);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(rohm64303::Interpolate(t.sensor.data(), t.sensor.size(), nan)));
}

TEST(Rohm64303SensorModel, ThePositionIsTheMeanOfTheTwoSensorsHeights) {
    const sApsElementModel west = Identity();
    sApsElementModel east = Identity();
    rohm64303::sSensorTables tw, te;
    rohm64303::TablesBuild(west, &tw);
    rohm64303::TablesBuild(east, &te);
    EXPECT_EQ(rohm64303::Position(west, tw, east, te, 100, 200), 150 * 256);
    // The east sensor's offset term: chi x (-K / 256) moves its reading by 2 with K = -256.
    east.chi = 2;
    east.reference = -256;
    EXPECT_EQ(rohm64303::Position(west, tw, east, te, 100, 200), (100 + 198) * 128);
}

}  // namespace
