// A sensor service's clients and test modes as the host sees them: the report of the requests in
// the sensor's table (command 57, one entry at a time: the report of all of them needs more than
// a command's reply holds), and the test modes of property 80, one mode at a time.

#include <algorithm>
#include <array>
#include <cstring>

#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint16_t kClientReport = 57;
constexpr uint32_t kTestMode = 80;
constexpr size_t kRecord = 36;

class SensorClients : public Vigil {
protected:
    void Watch() {
        host->OnReport([this](const Report& report) {
            if (report.endpoint != kPressure || report.header.code != kCodeDataNotification)
                return;
            const uint64_t t = report.header.timestamp;
            times.push_back(t);
        });
    }
    // The intervals of the table's entries that a client holds. A record: a 12-byte name, the
    // interval and latency asked for, whether a client holds it.
    std::vector<uint32_t> Requests() {
        std::vector<uint32_t> intervals;
        for (uint32_t i = 0; i < 8; i++) {
            const auto r = Ask(kPressure, kPressureId, kClientReport, U32(i));
            EXPECT_TRUE(r.has_value());
            if (!r)
                break;
            EXPECT_EQ(r->status, 0u) << i;
            if (r->reply.size() == kRecord && r->reply[20] == 1) {
                uint32_t interval = 0;
                std::memcpy(&interval, r->reply.data() + 12, 4);
                intervals.push_back(interval);
            }
        }
        return intervals;
    }
    static bool Has(const std::vector<uint32_t>& v, uint32_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }
    std::vector<uint64_t> times;
};

TEST_P(SensorClients, TheReportListsEachClientsRequest) {
    Start();
    ASSERT_TRUE(BootUp());
    EXPECT_FALSE(Has(Requests(), 30000u));
    ASSERT_EQ(Set(kPressure, kPressureId, 0, U32(30000))->status, 0u);
    EXPECT_TRUE(Has(Requests(), 30000u));
    // Past the table's eight entries is refused.
    const auto r = Ask(kPressure, kPressureId, kClientReport, U32(8));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, kSNXErrorBadArgument);
    EXPECT_TRUE(r->reply.empty());
}

TEST_P(SensorClients, TestModesRunTheSensorOneAtATime) {
    Start();
    ASSERT_TRUE(BootUp());
    Watch();
    // Mode 4 runs the sensor at the interval it names, as a client of its own.
    ASSERT_EQ(
        Set(kPressure, kPressureId, kTestMode, Bytes(std::array<uint32_t, 2>{4, 20000}))->status,
        0u);
    EXPECT_TRUE(Has(Requests(), 20000u));
    // Another mode while one runs is refused; the same one again is not; a short value is.
    EXPECT_EQ(Set(kPressure, kPressureId, kTestMode, U32(2))->status, kSNXErrorExclusive);
    EXPECT_EQ(
        Set(kPressure, kPressureId, kTestMode, Bytes(std::array<uint32_t, 2>{4, 20000}))->status,
        0u);
    EXPECT_EQ(Set(kPressure, kPressureId, kTestMode, {1, 0})->status, kSNXErrorBadArgument);

    // Mode 0 ends it: its request is withdrawn. Modes that do not exist here are refused.
    ASSERT_EQ(Set(kPressure, kPressureId, kTestMode, U32(0))->status, 0u);
    EXPECT_FALSE(Has(Requests(), 20000u));
    for (uint32_t unsupported : {1u, 3u, 6u, 7u, 10u})
        EXPECT_EQ(Set(kPressure, kPressureId, kTestMode, U32(unsupported))->status,
                  kSNXErrorUnsupported)
            << unsupported;

    // Mode 2 holds a client's samples back until it ends.
    ASSERT_EQ(Set(kPressure, kPressureId, 0, U32(40000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    ASSERT_GT(times.size(), 3u) << LogText();
    ASSERT_EQ(Set(kPressure, kPressureId, kTestMode, U32(2))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(50)));
    const size_t held = times.size();
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    EXPECT_EQ(times.size(), held);
    ASSERT_EQ(Set(kPressure, kPressureId, kTestMode, U32(0))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(200)));
    EXPECT_GT(times.size(), held + 3);
}

}  // namespace
SCENARIO_ON_BOTH_CORES(SensorClients);
}  // namespace vigil_tests
