// The compass calibration from the host's side: a device tumbled in a field of 48 µT, with a
// hard-iron offset in its magnetometer, reports the offset to the host in report 24.

#include <cmath>

#include "sensorhub/abi/motion.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kQva = 0x26;

TEST_P(Vigil, ATumbleCalibratesTheCompass) {
    trajectory.setMagneticField({0, 24, -41.569219});  // 48 µT at 60° of dip
    trajectory.setMagnetometerOffset({20, -10, 5});
    // Turns about changing axes, so that the field is seen from every direction.
    const sim::world::Vector3 rates[] = {{1.1, 0.3, 0.0},  {0.2, 1.3, 0.4},  {0.5, -0.4, 1.2},
                                         {-0.9, 0.6, 0.7}, {0.3, 0.2, -1.4}, {1.0, -1.0, 0.2}};
    for (int i = 0; i < 8; ++i)
        trajectory.Rotate(Seconds(1 + 4 * i), rates[i % 6]);
    Start();
    ASSERT_TRUE(BootUp());
    ASSERT_TRUE(RunFor(Seconds(32)));
    host->Drain(kQva);
    std::vector<Report> reports;
    for (const Report& r : host->ReportsOf(kQva, kCodeDataNotification))
        if (!r.payload.empty() && r.payload[0] == kQVReportCompassCalibration)
            reports.push_back(r);
    ASSERT_FALSE(reports.empty()) << LogText();
    const Report& last = reports.back();
    ASSERT_EQ(last.payload.size(), 77u);
    float offset[3];
    std::memcpy(offset, last.payload.data() + 5, sizeof offset);
    EXPECT_NEAR(offset[0], 20, 1.0);
    EXPECT_NEAR(offset[1], -10, 1.0);
    EXPECT_NEAR(offset[2], 5, 1.0);
    EXPECT_NE(last.payload[1], 0);  // a calibration, not a cleared record
}

}  // namespace
}  // namespace vigil_tests

namespace vigil_tests {
namespace {

constexpr uint32_t kDevmotion = 0x27;
constexpr uint32_t kDevmotionId = 0x10000019;

// Turned about until the compass is calibrated, then held still: "devmotion" reports a heading
// whose accuracy has come down from the 180° of an unknown north.
TEST_P(Vigil, TheNineAxisFilterFindsNorth) {
    trajectory.setMagneticField({0, 24, -41.569219});
    trajectory.setMagnetometerOffset({20, -10, 5});
    const sim::world::Vector3 rates[] = {{1.1, 0.3, 0.0},  {0.2, 1.3, 0.4},  {0.5, -0.4, 1.2},
                                         {-0.9, 0.6, 0.7}, {0.3, 0.2, -1.4}, {1.0, -1.0, 0.2}};
    for (int i = 0; i < 6; ++i)
        trajectory.Rotate(Seconds(1 + 4 * i), rates[i]);
    trajectory.Rotate(Seconds(25), {0, 0, 0});
    Start();
    ASSERT_TRUE(BootUp());
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    EXPECT_EQ(Ask(0x26, 0x10000016, kQVMessageCommand, model)->status, 0u);
    const auto set = Set(kDevmotion, kDevmotionId, 0, U32(10000));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->status, 0u);
    ASSERT_TRUE(RunFor(Seconds(32)));
    host->Drain(kDevmotion);
    const auto reports = host->ReportsOf(kDevmotion, kCodeDataNotification);
    ASSERT_FALSE(reports.empty()) << LogText();
    const auto& last = reports.back().payload;
    ASSERT_EQ(last.size(), 88u);
    EXPECT_EQ(last[0], 2);
    uint16_t status;
    std::memcpy(&status, last.data() + 2, 2);
    EXPECT_TRUE(status & 0x2000) << status;  // heading and accuracy available
    float heading, accuracy;
    std::memcpy(&heading, last.data() + 68, 4);
    std::memcpy(&accuracy, last.data() + 72, 4);
    EXPECT_GE(heading, 0.0f);
    EXPECT_LT(heading, 360.0f);
    EXPECT_GT(accuracy, 0.0f);
    EXPECT_LT(accuracy, 180.0f);
}

}  // namespace
}  // namespace vigil_tests
