// The motion service "qva" from the host: commands of message 32 answered by reports, and bad
// commands and property values refused with the protocol's error while the service goes on.

#include "sensorhub/abi/motion.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kQva = 0x26;
constexpr uint32_t kQvaId = 0x10000016;

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

std::vector<Report> MotionReports(sim::host::sensorhub::VigilHost& host, uint8_t type) {
    std::vector<Report> out;
    for (const Report& r : host.ReportsOf(kQva, kCodeDataNotification))
        if (!r.payload.empty() && r.payload[0] == type)
            out.push_back(r);
    return out;
}

TEST_P(Vigil, MotionServiceAnswersAPing) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto ping =
        Ask(kQva, kQvaId, kQVMessageCommand, {kQVCommandPing, 0x78, 0x56, 0x34, 0x12});
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    host->Drain(kQva);
    const auto replies = MotionReports(*host, kQVReportPing);
    ASSERT_EQ(replies.size(), 1u) << LogText();
    ASSERT_EQ(replies[0].payload.size(), 8u);
    EXPECT_EQ(U32At(replies[0].payload, 1), 0x12345678u);
    EXPECT_EQ(replies[0].payload[5] | replies[0].payload[6] | replies[0].payload[7], 0);
}

// What the host may get wrong: a command's length or code, a property's size. Each is refused
// with the protocol's error, and the service answers the next good command.
TEST_P(Vigil, MotionServiceRefusesBadHostInput) {
    Start();
    ASSERT_TRUE(BootUp());
    struct Case {
        const char* what;
        uint32_t endpoint, client;
        uint16_t message;
        std::vector<uint8_t> data;
        uint32_t status;
    };
    std::vector<uint8_t> property214(4 + 21, 0);
    property214[0] = 214;
    constexpr uint32_t kDm6 = 0x31, kDm6Id = 0x10000015;
    const Case cases[] = {
        {"ping of 4 bytes", kQva, kQvaId, kQVMessageCommand, {kQVCommandPing, 1, 2, 3}, 0xe00002c7},
        {"code 0", kQva, kQvaId, kQVMessageCommand, {0, 1, 2, 3, 4}, 0xe00002c7},
        {"code 66", kQva, kQvaId, kQVMessageCommand, {66, 1, 2}, 0xe00002c7},
        {"code never accepted", kQva, kQvaId, kQVMessageCommand, {7}, 0xe00002c7},
        {"configure of 48 bytes", kQva, kQvaId, kQVMessageCommand,
         std::vector<uint8_t>(48, kQVCommandConfigure), 0xe00002c7},
        {"other message", kQva, kQvaId, 33, {kQVCommandPing, 1, 2, 3, 4}, 0xe00002c7},
        {"ISP enable of 2 bytes", kQva, kQvaId, 4, {212, 0, 0, 0, 1, 0}, 0xe00002c2},
        {"ISP interval of 5 bytes", kQva, kQvaId, 4, {213, 0, 0, 0, 1, 0, 0, 0, 0}, 0xe00002c2},
        {"property 214 of 21 bytes", kQva, kQvaId, 4, property214, 0xe00002c2},
        {"property 216", kQva, kQvaId, 4, {216, 0, 0, 0, 1, 0, 0, 0}, 0xe00002c7},
        {"device-motion interval of 2 bytes", kDm6, kDm6Id, 4, {0, 0, 0, 0, 1, 0}, 0xe00002c2},
        {"device-motion property 5", kDm6, kDm6Id, 4, {5, 0, 0, 0, 1, 0, 0, 0}, 0xe00002c7},
        {"device-motion configuration of 2 bytes",
         kDm6,
         kDm6Id,
         kQVMessageCommand,
         {2, 1},
         0xe00002c7},
        {"device-motion command 3", kDm6, kDm6Id, kQVMessageCommand, {3, 1, 1}, 0xe00002c7},
    };
    for (const Case& c : cases) {
        const auto r = Ask(c.endpoint, c.client, c.message, c.data);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    // The board management unit's 17 bytes are taken.
    std::vector<uint8_t> short214(4 + 17, 0);
    short214[0] = 214;
    EXPECT_EQ(Ask(kQva, kQvaId, 4, short214)->status, 0u);
    const auto interval = Set(kQva, kQvaId, 213, U32(2500));
    ASSERT_TRUE(interval.has_value());
    EXPECT_EQ(interval->status, 0u);
    const auto read = Get(kQva, kQvaId, 213);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->reply.size(), 4u);
    EXPECT_EQ(U32At(read->reply, 0), 2500u);
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, {kQVCommandPing, 9, 0, 0, 0})->status, 0u);
    // An interval above an hour suspends the pushes: taken, and read back as none.
    EXPECT_EQ(Set(kDm6, kDm6Id, 0, U32(3600000001u))->status, 0u);
    EXPECT_EQ(U32At(Get(kDm6, kDm6Id, 0)->reply, 0), 0u);
    // The other services go on.
    EXPECT_EQ(Set(kAccel, kAccelId, 0, U32(10000))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(100)));
    host->Drain(kQva);
    host->Drain(kAccel);
    EXPECT_EQ(MotionReports(*host, kQVReportPing).size(), 1u);
    EXPECT_FALSE(host->ReportsOf(kAccel, kCodeAccelSample).empty());
}

// A configuration with the threshold set is refused with report 6; a good one with sendState
// answers with the version report.
TEST_P(Vigil, MotionServiceConfiguration) {
    Start();
    ASSERT_TRUE(BootUp());
    QVConfigureCommand c{};
    c.code = kQVCommandConfigure;
    c.enableThreshold = 1;
    c.sendState = 1;
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, Bytes(c))->status, 0u);
    c.enableThreshold = 0;
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, Bytes(c))->status, 0u);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    host->Drain(kQva);
    EXPECT_EQ(MotionReports(*host, kQVReportConfigurationRejected).size(), 1u);
    const auto version = MotionReports(*host, kQVReportVersion);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].payload.size(), 128u);
    EXPECT_STREQ(reinterpret_cast<const char*>(version[0].payload.data() + 1), "vigil");
    // Its log level (0) lets the motion log's words go to the host: 72-byte packets numbered one
    // after the other, each drain ending with a packet that says so.
    const auto logs = MotionReports(*host, kQVReportLog);
    ASSERT_FALSE(logs.empty());
    size_t words = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        ASSERT_EQ(logs[i].payload.size(), 72u);
        if (i > 0)
            EXPECT_EQ(U32At(logs[i].payload, 4), U32At(logs[i - 1].payload, 4) + 1) << i;
        const uint16_t count = logs[i].payload[2] | logs[i].payload[3] << 8;
        EXPECT_LE(count, 16);
        words += count;
    }
    EXPECT_TRUE(logs.back().payload[1] & 1);
    EXPECT_GT(words, 3u);
}

}  // namespace
}  // namespace vigil_tests

namespace vigil_tests {
namespace {

// The gyroscope reads 8 counts on x at rest (±2000 °/s: 8 / 16.384 °/s). With a zero temperature
// model and the host asking for the bias, the reports converge on that offset.
TEST_P(Vigil, GyroBiasConvergesOnTheOffsetAtRest) {
    const double offset = 8 / 16.384 * M_PI / 180;  // rad/s
    trajectory.setGyroBias({offset, 0, 0});
    Start();
    ASSERT_TRUE(BootUp());
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, model)->status, 0u);
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, {kQVCommandGyroBiasReporting, 1})->status, 0u);
    const sim::Time asked = clock().now();
    ASSERT_TRUE(RunFor(Seconds(5)));
    host->Drain(kQva);
    const auto reports = MotionReports(*host, kQVReportGyroBias);
    ASSERT_GE(reports.size(), 2u) << LogText();
    const Report& last = reports.back();
    ASSERT_EQ(last.payload.size(), 32u);
    EXPECT_LE(last.received, asked + Seconds(5));
    float bias[3], variance[3];
    std::memcpy(bias, last.payload.data() + 4, sizeof bias);
    std::memcpy(variance, last.payload.data() + 16, sizeof variance);
    EXPECT_EQ(last.payload[1], 1);  // Ready.
    EXPECT_NEAR(bias[0], 0.00852, 0.0002);
    EXPECT_NEAR(bias[1], 0, 0.0002);
    EXPECT_NEAR(bias[2], 0, 0.0002);
    EXPECT_LT(variance[0], 7e-6);
    // At most one report a second.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].header.timestamp - reports[i - 1].header.timestamp, 1000000u);
}

}  // namespace
}  // namespace vigil_tests

namespace vigil_tests {
namespace {

constexpr uint32_t kDevmotion6 = 0x31;
constexpr uint32_t kDevmotion6Id = 0x10000015;

// Still at 30° of tilt about x, with the zero temperature model: "devmotion6" at 10000 µs sends
// six-axis reports at 100 Hz whose down(q) lies within 1° of the gravity the accelerometer
// measures (the motion library's frame: its down is the accelerometer's direction).
TEST_P(Vigil, DeviceMotionSettlesOnTheTilt) {
    trajectory.setAttitude(sim::world::Quaternion::FromAxisAngle({1, 0, 0}, M_PI / 6));
    Start();
    ASSERT_TRUE(BootUp());
    std::vector<uint8_t> model(28, 0);
    model[0] = kQVCommandGyroBiasLinearFit;
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, model)->status, 0u);
    const auto set = Set(kDevmotion6, kDevmotion6Id, 0, U32(10000));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->status, 0u);
    const auto interval = Get(kDevmotion6, kDevmotion6Id, 0);
    ASSERT_TRUE(interval.has_value());
    EXPECT_EQ(U32At(interval->reply, 0), 10000u);
    ASSERT_TRUE(RunFor(Seconds(6)));
    host->Drain(kDevmotion6);
    const auto reports = host->ReportsOf(kDevmotion6, kCodeDataNotification);
    ASSERT_GT(reports.size(), 300u) << LogText();
    const sim::world::Vector3 f = trajectory.SpecificForce(clock().now());
    const double n = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    size_t checked = 0;
    for (size_t i = 1; i < reports.size(); ++i) {
        const Report& r = reports[i];
        ASSERT_EQ(r.payload.size(), 52u);
        ASSERT_EQ(r.payload[0], 3);
        const uint64_t gap = r.header.timestamp - reports[i - 1].header.timestamp;
        EXPECT_NEAR(static_cast<double>(gap), 10000, 1250) << i;
        if (r.header.timestamp < reports.front().header.timestamp + 5000000)
            continue;
        float q[4];
        std::memcpy(q, r.payload.data() + 12, sizeof q);
        const double down[3] = {2 * (q[3] * q[1] - q[0] * q[2]), 2 * (-q[1] * q[2] - q[0] * q[3]),
                                2 * (q[0] * q[0] + q[1] * q[1]) - 1};
        const double c = (down[0] * f[0] + down[1] * f[1] + down[2] * f[2]) / n;
        EXPECT_LT(std::acos(std::min(1.0, c)) * 180 / M_PI, 1.0) << i;
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace vigil_tests
