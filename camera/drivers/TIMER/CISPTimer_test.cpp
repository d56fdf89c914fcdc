#include "camera/drivers/TIMER/CISPTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/camera/isp_timers.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kTimerBase = 0x2'2BAE'8000;
constexpr unsigned kLine = 60;
constexpr uint32_t kClockHz = 24'000'000;

class TimerTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kTimerBase, sim::camera::IspTimers::kSize, model);
        model.interrupt(1).Watch([this](bool high) { lines[kLine].Set(high); });
        timer = new CISPTimerFennel("ISPTimer1", root(), RegisterBlock(kTimerBase + 0x20), kLine,
                                    kClockHz);
    }
    void TearDown() override {
        delete timer;
        BoardBench::TearDown();
    }

    static void Record(uint64_t count, void* argument) {
        static_cast<std::vector<uint64_t>*>(argument)->push_back(count);
    }

    sim::camera::IspTimers model{clock, kClockHz};
    CISPTimerFennel* timer = nullptr;
};

TEST(TimerPeriods, FollowTheClock) {
    EXPECT_EQ(CISPTimer::MinPeriodNs(kClockHz), 42u);
    EXPECT_EQ(CISPTimer::MaxPeriodNs(kClockHz), 0xFFFFFFFFu);
    EXPECT_EQ(CISPTimer::TargetTicks(1'000'000, kClockHz), 24'000u);
    EXPECT_EQ(CISPTimer::MinPeriodNs(0), 0u);
}

TEST_F(TimerTest, CountedRunStopsItselfAndCanStartAgain) {
    std::vector<uint64_t> counts;
    ASSERT_EQ(timer->Start(1'000'000, 3, &Record, &counts, TIMER_FREE_RUNNING,
                           TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_KEEP),
              0u);
    EXPECT_EQ(timer->Start(1'000'000, 3, &Record, &counts, TIMER_FREE_RUNNING,
                           TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_KEEP),
              CISPTimer::kRefused);
    Sleep(10);
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_FALSE(timer->IsStarted());
    EXPECT_FALSE(LineUnmasked(kLine));
    EXPECT_EQ(timer->Start(0, -1, &Record, &counts, TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_0,
                           TIMER_EDGE_KEEP),
              0u);
    EXPECT_EQ(timer->PeriodGet(), 42u);  // Raised to the minimum.
    timer->Stop();
    EXPECT_EQ(timer->Start(1000, 0, nullptr, nullptr, TIMER_FREE_RUNNING, TIMER_TRIGGER_SOURCE_0,
                           TIMER_EDGE_KEEP),
              CISPTimer::kRefused);
}

TEST_F(TimerTest, IndefiniteRunGoesOnUntilStopped) {
    std::vector<uint64_t> counts;
    ASSERT_EQ(timer->Start(2'000'000, -1, &Record, &counts, TIMER_FREE_RUNNING,
                           TIMER_TRIGGER_SOURCE_0, TIMER_EDGE_KEEP),
              0u);
    Sleep(21);
    EXPECT_EQ(counts.size(), 10u);
    timer->Stop();
    Sleep(10);
    EXPECT_EQ(counts.size(), 10u);
}

TEST_F(TimerTest, ExternalTriggerStartsTheCount) {
    std::vector<uint64_t> counts;
    ASSERT_EQ(timer->Start(1'000'000, 1, &Record, &counts, TIMER_EXTERNAL_TRIGGER,
                           TIMER_TRIGGER_SOURCE_3A, TIMER_EDGE_1),
              0u);
    Sleep(5);
    EXPECT_TRUE(counts.empty());
    model.Trigger(2);  // The field value of source 0x300001.
    Sleep(3);
    EXPECT_EQ(counts, (std::vector<uint64_t>{1}));
}

TEST_F(TimerTest, FennelTriggerSelectKeepsTheFieldForTheFirstLayoutsSources) {
    timer->TriggerSelect(TIMER_TRIGGER_SOURCE_3B, TIMER_EDGE_0);
    timer->TriggerSelect(TIMER_TRIGGER_SOURCE_1, TIMER_EDGE_1);
    const uint32_t config = bus.Read(kTimerBase + 0x20, 4);
    EXPECT_EQ(config >> 20 & 0x1F, 3u);
    EXPECT_EQ(config >> 25 & 1, 1u);
}

}  // namespace
