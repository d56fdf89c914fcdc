// Motion alarms driven by hand-made context records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "sensorhub/motion/Alarms.h"

namespace {

// Wake requests and reports go into one list, so a test checks their order as well as their
// content.
struct Host final : QVAlarmsHost {
    bool awake = true;
    std::vector<std::string> events;  // "wake <reason>" and "report <trigger> <elapsed> <awake>"
    bool hostAwake() override { return awake; }
    void requestHostWake(uint32_t reason) override {
        events.push_back("wake " + std::to_string(reason));
    }
    void sendReport(const void* data, uint32_t size) override {
        // The size check comes first: on a mismatch ASSERT_EQ returns, and the copy below never
        // reads past a shorter payload.
        ASSERT_EQ(size, sizeof(QVAlarmReport));
        QVAlarmReport r;
        std::memcpy(&r, data, sizeof r);
        EXPECT_EQ(r.reportClass, 5);
        events.push_back("report " + std::to_string(r.trigger) + " " + std::to_string(r.elapsed) +
                         " " + std::to_string(r.hostAwake));
    }
};

constexpr uint64_t kSecond = 1000000;

// Both time fields get the same t and the bytes not set here stay zero, so a test varies only
// time, class word and level.
void Context(QVAlarms& alarms, uint64_t t, uint32_t classWord, uint8_t level = 0) {
    uint8_t record[QVContextRecord::kSize] = {};
    std::memcpy(record + QVContextRecord::kTime, &t, 8);
    std::memcpy(record + QVContextRecord::kClass, &classWord, 4);
    std::memcpy(record + QVContextRecord::kContextTime, &t, 8);
    record[QVContextRecord::kLevel] = level;
    alarms.onContext(record, sizeof record);
}

TEST(Alarms, ATriggerFiresOnceItsConditionHasHeldForItsDuration) {
    Host host;
    uint64_t durations[QVAlarms::kTriggers];
    // kNone marks a trigger as disarmed, so only those a test sets afterwards can fire.
    std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
    QVAlarms alarms(&host, durations);
    alarms.setDuration(0, 0);             // class bits 0..1, at once
    alarms.setDuration(16, 2 * kSecond);  // level byte at least 2, for 2 s
    Context(alarms, 1 * kSecond, 1, 2);   // both start here: nothing yet
    EXPECT_TRUE(host.events.empty());
    Context(alarms, 2 * kSecond, 1, 2);
    Context(alarms, 3 * kSecond, 1, 2);
    // The record that starts a condition does not report, even with a duration of 0: trigger 0
    // fires on the next one, 2 s - 1 s = 1000000 µs after its start. Trigger 16 reaches its 2 s at
    // the 3 s record.
    EXPECT_EQ(host.events, (std::vector<std::string>{"report 0 1000000 1", "report 16 2000000 1"}));
    // Disarmed once fired.
    Context(alarms, 9 * kSecond, 1, 2);
    EXPECT_EQ(host.events.size(), 2u);
    EXPECT_EQ(alarms.duration(0), QVAlarms::kNone);
}

TEST(Alarms, AConditionThatStopsStartsAfresh) {
    Host host;
    uint64_t durations[QVAlarms::kTriggers];
    std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
    QVAlarms alarms(&host, durations);
    alarms.setDuration(2, 3 * kSecond);
    Context(alarms, 0, 16);
    Context(alarms, 2 * kSecond, 16);
    // Had the condition held, the trigger would be due on this very record, 3 s after the first.
    Context(alarms, 3 * kSecond, 0);  // broken: start forgotten
    Context(alarms, 4 * kSecond, 16);
    // Only 2 s after the new start at 4 s, although 6 s after the first one; the record at 7 s
    // completes the 3 s.
    Context(alarms, 6 * kSecond, 16);
    EXPECT_TRUE(host.events.empty());
    Context(alarms, 7 * kSecond, 16);
    EXPECT_EQ(host.events, (std::vector<std::string>{"report 2 3000000 1"}));
}

TEST(Alarms, TriggerNineCountsFromTheFirstRecordWhateverItsClass) {
    Host host;
    uint64_t durations[QVAlarms::kTriggers];
    std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
    QVAlarms alarms(&host, durations);
    alarms.setDuration(9, 5 * kSecond);
    Context(alarms, 10 * kSecond, 0);
    Context(alarms, 12 * kSecond, 0x7300);
    // 15 s - 10 s = 5 s: the class changed on each record without restarting the count.
    Context(alarms, 15 * kSecond, 3);
    EXPECT_EQ(host.events, (std::vector<std::string>{"report 9 5000000 1"}));
}

TEST(Alarms, TriggerElevenNeedsALongRunAndAShortGap) {
    struct Case {
        uint64_t gap;
        bool fires;
    };
    for (const Case c : {Case{59 * kSecond, true}, Case{61 * kSecond, false}}) {
        Host host;
        uint64_t durations[QVAlarms::kTriggers];
        std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
        QVAlarms alarms(&host, durations);
        alarms.setDuration(11, 0);
        uint64_t t = 0;
        for (; t <= 16 * kSecond; t += kSecond)
            Context(alarms, t, 12);  // a run of class 12 from 0 s, ended by the record at 17 s
        const uint64_t end = t;
        // The loop above leaves t at 17 s, so class 0 lasts from there until class 32 begins at 76
        // s (gap 59) or 78 s (gap 61), which puts the limit between the two.
        for (; t < end + c.gap; t += kSecond)
            Context(alarms, t, 0);
        Context(alarms, t, 32);  // B starts: S[11] is set when the gap is short enough
        // A second record is needed because the one that starts a condition does not report.
        Context(alarms, t + kSecond, 32);
        EXPECT_EQ(!host.events.empty(), c.fires) << c.gap;
    }
}

TEST(Alarms, ASleepingHostIsWokenBeforeTheReport) {
    Host host;
    host.awake = false;
    uint64_t durations[QVAlarms::kTriggers];
    std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
    QVAlarms alarms(&host, durations);
    alarms.setDuration(3, kSecond);
    Context(alarms, 0, 64);
    Context(alarms, kSecond, 64);
    // The last 0 is the awake flag: this host stays asleep after the wake request, as nothing here
    // sets awake.
    EXPECT_EQ(host.events, (std::vector<std::string>{"wake 1", "report 3 1000000 0"}));
    alarms.sendReport(20);  // the elevation module's trigger
    // A report sent directly has no condition start behind it, so its elapsed time is 0.
    EXPECT_EQ(host.events.back(), "report 20 0 0");
}

TEST(Alarms, AShortRecordOrTriggerOutOfRangeChangesNothing) {
    Host host;
    uint64_t durations[QVAlarms::kTriggers];
    std::fill(std::begin(durations), std::end(durations), QVAlarms::kNone);
    QVAlarms alarms(&host, durations);
    alarms.setDuration(22, 0);
    alarms.setDuration(9, 0);
    uint8_t record[QVContextRecord::kSize - 1] = {};
    alarms.onContext(record, sizeof record);
    // Trigger 9 starts on the first record whatever its class, so a start still at kNone shows
    // that the record one byte short was dropped.
    EXPECT_EQ(alarms.start(9), QVAlarms::kNone);
}

}  // namespace
