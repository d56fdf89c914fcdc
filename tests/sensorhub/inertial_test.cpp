// The accelerometer and the gyroscope as the host subscribes to them: samples at the rate asked,
// in 16.16 units of g and °/s, checked against the trajectory that the inertial unit measures.

#include <cmath>
#include <map>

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

// A turn about z at 1638 counts of the ±2000 °/s range: 1638 × 3997 in 16.16 °/s, with the
// service's noise of at most ±1997 on each axis.
TEST_P(Vigil, GyroscopeReadsTheTurnRate) {
    const double dps = 1638 / 16.384;
    trajectory.Rotate(0, {0, 0, dps * M_PI / 180});
    Start();
    ASSERT_TRUE(BootUp());
    const auto r = Set(kGyro, kGyroId, 0, U32(5000));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    host->Drain(kGyro);
    const auto samples = host->ReportsOf(kGyro, kCodeGyroSample);
    ASSERT_GT(samples.size(), 40u) << LogText();
    for (const Report& sample : samples) {
        const AxisSamplePayload s = SampleOf(sample);
        EXPECT_NEAR(s.z, 6547086, 1997);
        EXPECT_NEAR(s.x, 0, 1997);
        EXPECT_NEAR(s.y, 0, 1997);
    }
}

// Four subscriptions at their own intervals and latencies, for ten minutes of virtual time: each
// sensor's samples come at its interval, none lost and none twice.
TEST_P(Vigil, EachClientGetsItsOwnRateForTenMinutes) {
    Start();
    ASSERT_TRUE(BootUp());
    struct Subscription {
        uint32_t endpoint, client, interval, latency;
        uint16_t code;
        uint32_t period;  // Of the chip at that interval, µs.
    };
    const Subscription subscriptions[] = {
        {kAccel, kAccelId, 10000, 0, kCodeAccelSample, 1250},
        {kGyro, kGyroId, 5000, 50000, kCodeGyroSample, 1250},
        {kCompass, kCompassId, 20000, 0, kCodeCompassSample, 20000},
        {kPressure, kPressureId, 40000, 200000, kCodeDataNotification, 40000},
    };
    for (const Subscription& s : subscriptions) {
        if (s.latency) {
            const auto l = Set(s.endpoint, s.client, 22, U32(s.latency));
            ASSERT_TRUE(l.has_value());
            ASSERT_EQ(l->status, 0u);
        }
        const auto r = Set(s.endpoint, s.client, 0, U32(s.interval));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u) << s.endpoint;
    }
    // The checks run as the reports arrive, so that ten minutes of samples need not be kept.
    struct Seen {
        uint64_t count = 0, last = 0, repeats = 0, gaps = 0, early = 0;
    };
    std::map<uint32_t, Seen> seen;
    const sim::Time settled = clock().now() + Seconds(1);
    host->OnReport([&](const Report& r) {
        for (const Subscription& s : subscriptions) {
            if (r.endpoint != s.endpoint || r.header.code != s.code)
                continue;
            Seen& v = seen[s.endpoint];
            const uint64_t t = r.header.timestamp;
            if (v.count && r.received > settled) {
                if (t <= v.last)
                    ++v.repeats;
                else if (t - v.last >= s.interval + s.period)
                    ++v.gaps;
                else if (t - v.last + s.period < s.interval)
                    ++v.early;
            }
            v.last = t;
            ++v.count;
        }
    });
    ASSERT_TRUE(RunFor(Seconds(600)));
    for (const Subscription& s : subscriptions) {
        host->Drain(s.endpoint);
        const Seen& v = seen[s.endpoint];
        SCOPED_TRACE(s.endpoint);
        EXPECT_NEAR(static_cast<double>(v.count), 600e6 / s.interval, 600e6 / s.interval * 0.01);
        EXPECT_EQ(v.repeats, 0u);
        EXPECT_EQ(v.gaps, 0u);
        EXPECT_EQ(v.early, 0u);
    }
}

}  // namespace
}  // namespace vigil_tests
