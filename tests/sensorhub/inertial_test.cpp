// The accelerometer and the gyroscope as the host subscribes to them: samples at the rate asked,
// in 16.16 units of g and °/s, checked against the trajectory that the inertial unit measures.

#include <cmath>

#include "sensorhub/abi/axis_sample.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

AxisSamplePayload SampleOf(const Report& r) {
    AxisSamplePayload s{};
    std::memcpy(&s, r.payload.data(), std::min(sizeof s, r.payload.size()));
    return s;
}

// Face down at rest: the accelerometer reads −1 g on z, −4096 counts at ±8 g.
TEST_P(Vigil, AccelerometerFaceDownReadsMinusOneG) {
    trajectory.setAttitude(sim::world::Quaternion::FromAxisAngle({1, 0, 0}, M_PI));
    Start();
    ASSERT_TRUE(BootUp());
    const auto r = Set(kAccel, kAccelId, 0, U32(10000));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(500)));
    host->Drain(kAccel);
    const auto samples = host->ReportsOf(kAccel, kCodeAccelSample);
    ASSERT_GT(samples.size(), 30u) << LogText();
    EXPECT_TRUE(host->ReportsOf(kAccel, kCodeLocalAccelSample).empty());
    // Past the filter's settling, every sample is −1 g within the noise the service adds (±7).
    for (size_t i = 5; i < samples.size(); ++i) {
        const AxisSamplePayload s = SampleOf(samples[i]);
        EXPECT_NEAR(s.z, -65536, 10) << i;
        EXPECT_NEAR(s.x, 0, 10) << i;
        EXPECT_NEAR(s.y, 0, 10) << i;
        const uint64_t gap = samples[i].header.timestamp - samples[i - 1].header.timestamp;
        EXPECT_NEAR(static_cast<double>(gap), 10000, 1250) << i;
    }
}

}  // namespace
}  // namespace vigil_tests
