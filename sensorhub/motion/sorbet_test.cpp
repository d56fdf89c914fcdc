// The impact trigger: its command states, an impact found in a simulated drive, stream faults,
// and a recording from its delay rings.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensorhub/motion/Sorbet.h"

namespace {

struct Host final : QVSorbetHost {
    std::vector<QVSorbetReport> reports;
    std::vector<uint32_t> wakes;
    bool awake = true;
    bool listening = false;
    uint32_t rate = 200, range = 16;
    uint64_t time = 1000;
    void sendReport(const QVSorbetReport& r, uint64_t) override { reports.push_back(r); }
    bool hostAwake() override { return awake; }
    void requestHostWake(uint32_t reason) override { wakes.push_back(reason); }
    void enableListeners(bool on) override { listening = on; }
    bool getFastAccelProperty(uint32_t id, uint32_t* v) override {
        *v = id == 4 ? rate : range;
        return true;
    }
    void setFastAccelProperty(uint32_t id, uint32_t v) override { (id == 4 ? rate : range) = v; }
    uint64_t now() override { return time; }

    std::vector<int> kinds() const {
        std::vector<int> k;
        for (const auto& r : reports)
            k.push_back(r.kind);
        return k;
    }
};

std::vector<uint8_t> Command(uint32_t sub, std::vector<uint32_t> args = {}) {
    std::vector<uint8_t> c(5 + 4 * args.size());
    c[0] = QVSNXSorbet::kCommand;
    std::memcpy(&c[1], &sub, 4);
    for (size_t i = 0; i < args.size(); ++i)
        std::memcpy(&c[5 + 4 * i], &args[i], 4);
    return c;
}

void Send(QVSNXSorbet& s, const std::vector<uint8_t>& c) {
    s.handleCommand(c.data(), static_cast<uint32_t>(c.size()));
}

TEST(Sorbet, CommandsAreTakenOnlyInTheirStates) {
    Host host;
    QVSNXSorbet s(&host);
    Send(s, Command(4));                   // arm while idle: ignored
    Send(s, Command(3, {1, 2, 3, 4, 5}));  // configure while idle: ignored
    Send(s, Command(5));                   // simulate while idle: ignored
    EXPECT_EQ(s.state(), QVSNXSorbet::kIdle);
    EXPECT_TRUE(host.reports.empty());
    Send(s, Command(2));
    EXPECT_EQ(s.state(), QVSNXSorbet::kEnabled);
    EXPECT_TRUE(host.listening);
    Send(s, Command(3, {1, 2, 3, 4}));  // one argument short: ignored
    EXPECT_EQ(s.configuration().fastAccel, 48960u);
    Send(s, Command(3, {20, 5, 12, 4, 1000}));
    Send(s, Command(4));
    EXPECT_EQ(s.state(), QVSNXSorbet::kArmed);
    EXPECT_EQ(s.remaining().fastAccel, 20u);
    Send(s, Command(5));
    EXPECT_EQ(s.state(), QVSNXSorbet::kTriggered);
    EXPECT_TRUE(s.recording());
    ASSERT_EQ(host.kinds(), (std::vector<int>{0, 0, 0, 7}));
    QVSorbetTriggerRecord trigger;
    std::memcpy(&trigger, host.reports.back().body, sizeof trigger);
    EXPECT_EQ(trigger.simulated, 1);
    EXPECT_EQ(trigger.time, 1000u);
    EXPECT_EQ(trigger.path, 0u);
    Send(s, Command(9));  // unknown: ignored
    Send(s, Command(0));
    EXPECT_EQ(s.state(), QVSNXSorbet::kIdle);
    EXPECT_FALSE(s.recording());
    EXPECT_FALSE(host.listening);
    EXPECT_EQ(s.remaining().fastAccel, 48960u);
    // Fast rate: 400 Hz, 32 g.
    Send(s, Command(8));
    EXPECT_EQ(host.rate, 400u);
    EXPECT_EQ(host.range, 32u);
}

// A level drive at 800 Hz with an attitude record every 10 ms; from `brakeFrom` on, a
// deceleration of `brake` g along x for 0.3 s.
struct Drive {
    QVSNXSorbet& sorbet;
    uint64_t t = 1250;
    uint64_t nextMotion = 0;
    void run(double seconds, float brake = 0, uint64_t brakeFor = 0) {
        const uint64_t end = t + static_cast<uint64_t>(seconds * 1e6);
        const uint64_t brakeEnd = t + brakeFor;
        while (t < end) {
            QVSorbetAccelSample batch[QVSNXSorbet::kFastBatch];
            for (auto& a : batch) {
                while (nextMotion <= t + 5000) {
                    uint8_t sample[56] = {};
                    const float w = 1;
                    std::memcpy(sample + 12, &w, 4);
                    std::memcpy(sample + 48, &nextMotion, 8);
                    sorbet.onDeviceMotion(sample, sizeof sample);
                    nextMotion += 10000;
                }
                a = {t < brakeEnd ? -brake : 0.0f, 0, 1, t};
                t += 1250;
            }
            sorbet.onFastAccelerometer(batch, QVSNXSorbet::kFastBatch);
        }
    }
};

TEST(Sorbet, AHardBrakeTriggersOnceWarmedUp) {
    Host host;
    QVSNXSorbet s(&host);
    Send(s, Command(2));
    Drive drive{s};
    drive.run(2.0);
    drive.run(0.4, 0.5f, 300000);  // 0.5 g is below the coupled threshold of 0.75 g
    EXPECT_EQ(s.state(), QVSNXSorbet::kEnabled);
    drive.run(0.4, 1.0f, 300000);
    ASSERT_EQ(s.state(), QVSNXSorbet::kTriggered);
    ASSERT_EQ(host.kinds().back(), 7);
    QVSorbetTriggerRecord trigger;
    std::memcpy(&trigger, host.reports.back().body, sizeof trigger);
    EXPECT_EQ(trigger.path, 1u);
    EXPECT_GE(trigger.coupledDeceleration, 0.75f);
    EXPECT_LE(trigger.coupledDeceleration, 1.0f);
    EXPECT_EQ(trigger.simulated, 0);
    EXPECT_EQ(host.reports[host.reports.size() - 2].kind, kQVSorbetState);
    EXPECT_EQ(s.counter(QVSNXSorbet::kAccelGaps), 0u);
    EXPECT_EQ(s.counter(QVSNXSorbet::kOldAccel), 0u);
}

TEST(Sorbet, NothingIsTestedBeforeTheWindowsHaveFilled) {
    Host host;
    QVSNXSorbet s(&host);
    Send(s, Command(2));
    Drive drive{s};
    drive.run(0.85, 1.0f, 300000);  // 680 samples: not yet warmed up
    EXPECT_EQ(s.state(), QVSNXSorbet::kEnabled);
    drive.run(0.1);  // at 720 the window still holds the brake
    EXPECT_EQ(s.state(), QVSNXSorbet::kTriggered);
}

TEST(Sorbet, GapsAreFilledOrResetTheDetector) {
    struct Case {
        uint64_t dt;
        uint32_t fills, gaps;
    };
    for (const Case c : {Case{3124, 0, 0}, Case{3125, 1, 0}, Case{4374, 1, 0}, Case{4375, 0, 1}}) {
        Host host;
        QVSNXSorbet s(&host);
        QVSorbetAccelSample a[2] = {{0, 0, 1, 10000}, {0, 0, 1, 10000 + c.dt}};
        s.onFastAccelerometer(a, 2);
        EXPECT_EQ(s.counter(QVSNXSorbet::kAccelGapFills), c.fills) << c.dt;
        EXPECT_EQ(s.counter(QVSNXSorbet::kAccelGaps), c.gaps) << c.dt;
        EXPECT_EQ(s.counter(QVSNXSorbet::kResets), c.gaps) << c.dt;
    }
}

TEST(Sorbet, ARecordingEndsWhenItsCountsAreSentOrItsTimeIsOut) {
    struct Case {
        uint32_t timeout;
        QVSNXSorbet::State end;
        std::vector<int> tail;
    };
    const Case cases[] = {{1000, QVSNXSorbet::kTriggered, {1, 5}},  // 2nd fast report finishes
                          {15, QVSNXSorbet::kTimedOut, {0, 6, 1}}};
    for (const Case& c : cases) {
        Host host;
        host.awake = false;
        QVSNXSorbet s(&host);
        Send(s, Command(2));
        Send(s, Command(3, {20, 5, 12, 4, c.timeout}));
        Send(s, Command(4));
        Drive drive{s};
        drive.run(0.05);  // fills the delay rings' first entries
        QVSorbetAccelSample slow[5] = {};
        QVSorbetPressureSample pressure[12] = {};
        s.onAccelerometer(slow, 5);
        s.onPressure(pressure, 12);
        Send(s, Command(5));
        s.onAccelerometer(slow, 5);
        s.onPressure(pressure, 12);
        drive.run(0.03);  // device motion: 4 records; fast accelerometer: 3 batches
        EXPECT_EQ(s.state(), c.end);
        const auto kinds = host.kinds();
        ASSERT_GE(kinds.size(), c.tail.size());
        EXPECT_EQ(std::vector<int>(kinds.end() - c.tail.size(), kinds.end()), c.tail);
        EXPECT_FALSE(s.recording());
        EXPECT_FALSE(host.wakes.empty());
        EXPECT_EQ(host.wakes[0], QVSNXSorbet::kWakeReason);
    }
}

// A recording that starts before a delay ring holds anything sends no entries that were never
// written: the first fast report carries none, the next the batch that came in between.
TEST(Sorbet, ARecordingSendsOnlyWhatItsRingsHold) {
    Host host;
    QVSNXSorbet s(&host);
    Send(s, Command(2));
    Send(s, Command(3, {20, 5, 12, 4, 1000}));
    Send(s, Command(4));
    Send(s, Command(5));
    QVSorbetAccelSample batch[QVSNXSorbet::kFastBatch];
    for (int i = 0; i < QVSNXSorbet::kFastBatch; ++i)
        batch[i] = {0, 0, 1, 1000000u + 1250u * i};
    s.onFastAccelerometer(batch, QVSNXSorbet::kFastBatch);
    s.onFastAccelerometer(batch, QVSNXSorbet::kFastBatch);
    std::vector<uint32_t> counts;
    for (const auto& r : host.reports)
        if (r.kind == kQVSorbetFastAccel)
            counts.push_back(uint32_t{r.count});
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 10}));
    EXPECT_EQ(s.remaining().fastAccel, 10u);
}

// A recording that starts while a delay ring is still filling sends each entry once, oldest
// first: the samples held at the trigger, then those that followed.
TEST(Sorbet, ARecordingFromAFillingRingSendsEachSampleOnce) {
    Host host;
    QVSNXSorbet s(&host);
    Send(s, Command(2));
    Send(s, Command(3, {60, 5, 12, 4, 1000}));
    Send(s, Command(4));
    uint64_t t = 1000000;
    const auto batch = [&] {
        QVSorbetAccelSample b[QVSNXSorbet::kFastBatch];
        for (QVSorbetAccelSample& a : b)
            a = {0, 0, 1, t += 1250};
        s.onFastAccelerometer(b, QVSNXSorbet::kFastBatch);
    };
    for (int k = 0; k < 3; ++k)
        batch();
    Send(s, Command(5));
    for (int k = 0; k < 6; ++k)
        batch();
    std::vector<uint64_t> times;
    for (const auto& r : host.reports)
        if (r.kind == kQVSorbetFastAccel)
            for (uint32_t i = 0; i < r.count; ++i) {
                QVSorbetAccelSample a;
                std::memcpy(&a, r.body + i * sizeof a, sizeof a);
                times.push_back(uint64_t{a.time});
            }
    ASSERT_EQ(times.size(), 60u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], 1000000u + 1250u * (i + 1)) << i;
}

}  // namespace
