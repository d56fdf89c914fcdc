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
