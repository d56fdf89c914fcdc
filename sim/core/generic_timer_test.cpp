/*
 * Drives the timer's registers directly, with no firmware, and checks its output line, status bit
 * and pending event at chosen virtual times. The fixture holds a clock, a bus and an idle core. A
 * test sets the time through At, writes registers between moves and then looks at the output.
 */
#include "sim/core/generic_timer.h"

#include <gtest/gtest.h>

#include "sim/core/bus.h"
#include "sim/core/core.h"

namespace sim {
namespace {

// A core that only keeps time, as a running core moves ahead of the chip.
class IdleCore : public Core {
public:
    using Core::Core;
    void Boot(const Firmware&) override {}
    void Reset() override {}
    void RunUntil(Time) override {}
    void MoveTo(Time time) { SetTime(time); }
};

struct TimerTest : testing::Test {
    Clock clock;
    Bus bus{"core"};
    IdleCore core{"core", clock, bus};  // 24 MHz: 3 ticks every 125 ns
    GenericTimer timer{core};

    // Both have to move: the registers are read at the core's time, while the output's rise is an
    // event on the clock.
    void At(Time time) {
        clock.AdvanceTo(time);
        core.MoveTo(time);
    }
};

TEST_F(TimerTest, RisesAtTheFirstNanosecondTheCounterReachesTheCompareValue) {
    At(1000);                              // counter 24
    timer.Write(GenericTimer::kValue, 3);  // compare 27: reached at 1125 ns
    timer.Write(GenericTimer::kControl, GenericTimer::kEnable);
    EXPECT_EQ(timer.Read(GenericTimer::kCompare), 27u);
    At(1124);
    EXPECT_FALSE(timer.output().high());
    EXPECT_EQ(timer.Read(GenericTimer::kControl), GenericTimer::kEnable);
    At(1125);
    EXPECT_TRUE(timer.output().high());
    EXPECT_EQ(timer.Read(GenericTimer::kControl), GenericTimer::kEnable | GenericTimer::kStatus);
    // The value counts on past zero, as a signed 32-bit distance.
    At(1250);
    // The counter is at 30 now, so the value is 27 - 30 = -3, which is 0xFFFFFFFD in 32 bits.
    EXPECT_EQ(timer.Read(GenericTimer::kValue), 0xFFFFFFFDu);
}

TEST_F(TimerTest, MaskAndDisableKeepTheOutputLow) {
    At(5000);
    timer.Write(GenericTimer::kCompare, 0);  // already passed
    timer.Write(GenericTimer::kControl, GenericTimer::kEnable | GenericTimer::kMask);
    EXPECT_FALSE(timer.output().high());
    // Masking holds back the output alone; the status still tells that the compare value was
    // passed.
    EXPECT_TRUE(timer.Read(GenericTimer::kControl) & GenericTimer::kStatus);
    timer.Write(GenericTimer::kControl, GenericTimer::kEnable);
    EXPECT_TRUE(timer.output().high());
    timer.Write(GenericTimer::kControl, 0);
    EXPECT_FALSE(timer.output().high());
    EXPECT_FALSE(clock.NextEvent());
}

TEST_F(TimerTest, AMovedCompareValueReplacesTheEarlierOne) {
    // Compare is still 0, which the counter has reached, so the writes below must also bring the
    // output down again.
    timer.Write(GenericTimer::kControl, GenericTimer::kEnable);
    timer.Write(GenericTimer::kCompare, 24);   // 1 us
    timer.Write(GenericTimer::kCompare, 240);  // 10 us
    // The counter is at 120, past 24 but short of 240: an event left over from the first compare
    // value would show here.
    At(Microseconds(5));
    EXPECT_FALSE(timer.output().high());
    At(Microseconds(10));
    EXPECT_TRUE(timer.output().high());
}

}  // namespace
}  // namespace sim
