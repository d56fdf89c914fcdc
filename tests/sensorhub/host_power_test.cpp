// The host's sleep and wake: a wake that the firmware schedules, and what the sensors produce
// while the host sleeps, which reaches it in order once it wakes.

#include <algorithm>

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/abi/endpoint.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

class HostPower : public Vigil {
protected:
    bool Received(uint32_t endpoint, uint8_t type, uint64_t value) {
        const auto& m = host->endpoint(endpoint).messages;
        return std::find(m.begin(), m.end(), EndpointMessage(type, value)) != m.end();
    }
};

// A wake in 1 s, then the host sleeps: the firmware acknowledges, rings the host at the time,
// and once the host is awake the "scheduled wake" report is in ring A before the awake ack.
TEST_P(HostPower, ScheduledWakeRingsTheSleepingHost) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto r = Ask(kMisc, 0, 33, U32(1));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    const sim::Time asked = clock().now();
    host->Sleep(kMisc);
    ASSERT_TRUE(RunUntil([&] { return Received(kMisc, kEndpointAsleepAck, 0); }, Milliseconds(50)));
    ASSERT_TRUE(RunUntil([&] { return Received(kMisc, kEndpointDoorbell, 1); }, Seconds(2)));
    EXPECT_NEAR(static_cast<double>(clock().now() - asked), 1e9, 5e6);
    EXPECT_TRUE(host->ReportsOf(kMisc, kCodeScheduledWake).empty());
    host->Wake(kMisc);
    ASSERT_TRUE(RunUntil([&] { return Received(kMisc, kEndpointAwakeAck, 0); }, Milliseconds(50)));
    // Read when the acknowledgement came, so it was written before it.
    const auto& seen = host->reports();
    const size_t before = host->endpoint(kMisc).reportsAtAwake;
    EXPECT_EQ(std::count_if(seen.begin(), seen.begin() + before,
                            [](const Report& r) {
                                return r.endpoint == kMisc && r.header.code == kCodeScheduledWake;
                            }),
              1);
    host->Drain(kMisc);
    const auto wake = host->ReportsOf(kMisc, kCodeScheduledWake);
    ASSERT_EQ(wake.size(), 1u);
    EXPECT_EQ(wake[0].ring, "A");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wake[0].payload.data()) + 1),
              "scheduled wake");
}

// The accelerometer with a 64 KiB history ring: 2 s of sleep at 10 ms, then every sample
// made meanwhile arrives after the wake, in order, none missing.
TEST_P(HostPower, SamplesMadeDuringSleepArriveInOrder) {
    Config config;
    config.accelHistory = 0x10000;
    Start(config);
    ASSERT_TRUE(BootUp());
    const auto r = Set(kAccel, kAccelId, 0, U32(10000));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    host->Drain(kAccel);
    const size_t before = host->ReportsOf(kAccel, kCodeAccelSample).size();
    ASSERT_GT(before, 10u);
    host->Sleep(kAccel);
    ASSERT_TRUE(
        RunUntil([&] { return Received(kAccel, kEndpointAsleepAck, 0); }, Milliseconds(50)));
    ASSERT_TRUE(RunFor(Seconds(2)));
    host->Wake(kAccel);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    host->Drain(kAccel);
    const auto samples = host->ReportsOf(kAccel, kCodeAccelSample);
    ASSERT_GT(samples.size(), before + 200) << LogText();
    for (size_t i = 1; i < samples.size(); ++i) {
        const uint64_t t = samples[i].header.timestamp, previous = samples[i - 1].header.timestamp;
        ASSERT_GT(t, previous) << i;
        EXPECT_LT(t - previous, 10000u + 1250u) << i;
    }
}

}  // namespace
SCENARIO_ON_BOTH_CORES(HostPower);
}  // namespace vigil_tests
