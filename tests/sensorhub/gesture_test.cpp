// The gesture service from the host: malformed and refused commands get the protocol's error,
// timed events and control modes are answered, a queued hold start reaches the host once, and a
// lift of the device from the table is reported as a detection.

#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kAggregate1 = 0x25;
constexpr uint32_t kGesture = 0;  // its channel on the aggregate endpoint
constexpr uint16_t kCommand = 32;
constexpr double kRadians = 3.14159265358979 / 180;

uint32_t ResultOf(const sim::host::sensorhub::Response& r) {
    uint32_t v = ~0u;
    if (r.reply.size() == 4)
        std::memcpy(&v, r.reply.data(), 4);
    return v;
}

std::vector<uint8_t> TimedEvent(uint8_t kind, uint64_t delay) {
    std::vector<uint8_t> d{3, kind};
    for (int i = 0; i < 8; ++i)
        d.push_back(static_cast<uint8_t>(delay >> (8 * i)));
    return d;
}

// The gesture messages {6, kind, …} the host has received.
std::vector<std::vector<uint8_t>> Messages(sim::host::sensorhub::VigilHost& host) {
    host.Drain(kAggregate1);
    std::vector<std::vector<uint8_t>> out;
    for (const Report& r : host.ReportsOf(kAggregate1, kCodeDataNotification))
        if (r.client == kGesture && r.payload.size() == 8 && r.payload[0] == 6)
            out.push_back(r.payload);
    return out;
}

TEST_P(Vigil, GestureAnswersItsHostAndRefusesBadCommands) {
    // Lying face up, then lifted to look at the screen.
    trajectory.Turn(Seconds(5), Milliseconds(400), {1, 0, 0}, 50 * kRadians);
    Start();
    ASSERT_TRUE(BootUp());
    struct Case {
        const char* what;
        uint16_t message;
        std::vector<uint8_t> data;
        uint32_t status;
    };
    const Case cases[] = {
        {"code 0", kCommand, {0, 0, 0, 0}, 0xe00002c7},
        {"code 7", kCommand, {7, 0, 0, 0}, 0xe00002c7},
        {"control mode of 3 bytes", kCommand, {5, 5, 0}, 0xe00002c7},
        {"timed event of 9 bytes", kCommand, {3, 5, 0, 0, 0, 0, 0, 0, 0}, 0xe00002c7},
        {"refused code 1", kCommand, {1, 0, 0, 0, 0}, 0xe00002c7},
        {"refused code 2", kCommand, std::vector<uint8_t>(16, 2), 0xe00002c7},
        {"refused code 4", kCommand, {4, 0, 0, 0}, 0xe00002c7},
        {"refused code 6", kCommand, {6, 0, 0, 0, 0, 0, 0, 0}, 0xe00002c7},
        {"other message", 33, {5, 5, 0, 0}, 0xe00002c7},
    };
    for (const Case& c : cases) {
        const auto r = Ask(kAggregate1, kGesture, c.message, c.data);
        ASSERT_TRUE(r.has_value()) << c.what << LogText();
        EXPECT_EQ(r->status, c.status) << c.what;
    }
    // Sixteen slots hold fifteen events; kind 0 empties the queue.
    for (int i = 1; i <= 17; ++i) {
        const auto r = Ask(kAggregate1, kGesture, kCommand, TimedEvent(6, 100000000));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, 0u);
        EXPECT_EQ(ResultOf(*r), i <= 15 ? 1u : 0u) << i;
    }
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, TimedEvent(0, 0))), 1u);
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, {5, 3, 0, 0})), 1u);
    // With the host awake, a hold start due at once reaches it once, however long it stays the
    // current event.
    host->Wake(kAggregate1);
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, TimedEvent(5, 0))), 1u);
    ASSERT_TRUE(RunFor(Milliseconds(300)));
    EXPECT_EQ(Messages(*host), (std::vector<std::vector<uint8_t>>{{6, 5, 0, 0, 0, 1, 0, 0}}))
        << LogText();
    // A delay at the end of time stays queued, ahead of the lift: the hold end (which would stop
    // the accelerometer) never comes.
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, TimedEvent(6, ~uint64_t{0}))), 1u);
    // The lift at 5 s: a pre-detection, then the detection from start pose 1 to end pose 1.
    ASSERT_TRUE(RunUntil(
        [&] {
            const auto m = Messages(*host);
            return !m.empty() && m.back()[1] == 1;
        },
        Seconds(8)))
        << LogText();
    const auto all = Messages(*host);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1][1], 4);
    EXPECT_EQ(all[2], (std::vector<uint8_t>{6, 1, 1, 1, 1, 1, 0, 0}));
}

// A timed event falls due its delay after the one queued before it, not after the command.
TEST_P(Vigil, GestureTimedEventsCountFromTheOneBefore) {
    Start();
    ASSERT_TRUE(BootUp());
    host->Wake(kAggregate1);
    // Kinds 3 and 2 change nothing but the message the host receives.
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, TimedEvent(3, 200000))), 1u);
    EXPECT_EQ(ResultOf(*Ask(kAggregate1, kGesture, kCommand, TimedEvent(2, 200000))), 1u);
    ASSERT_TRUE(RunFor(Milliseconds(700)));
    host->Drain(kAggregate1);
    std::vector<Report> due;
    for (const Report& r : host->ReportsOf(kAggregate1, kCodeDataNotification))
        if (r.client == kGesture && r.payload.size() == 8 && r.payload[0] == 6)
            due.push_back(r);
    ASSERT_EQ(due.size(), 2u) << LogText();
    EXPECT_EQ(due[0].payload[1], 3);
    EXPECT_EQ(due[1].payload[1], 2);
    const uint64_t first = due[0].header.timestamp, second = due[1].header.timestamp;
    EXPECT_GE(second, first + 190000);
}

}  // namespace
}  // namespace vigil_tests
