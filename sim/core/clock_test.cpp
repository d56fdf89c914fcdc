/*
 * Checks the order in which events run, the refusal to go back in time, and a timer's restart and
 * stop. Each test drives its own clock by hand, so the results depend on virtual time alone.
 */
#include "sim/core/clock.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/core/failure.h"

namespace sim {
namespace {

TEST(Clock, RunsEventsInTimeThenSchedulingOrder) {
    Clock clock;
    std::string order;
    clock.At(20, [&] { order += 'c'; });
    clock.At(10, [&] { order += 'a'; });
    // Runs at 10 and schedules for 10 + 5 = 15, so "15" lands before the 'c' due at 20.
    clock.At(10, [&] {
        order += 'b';
        // Scheduled while running, still due before the end of the advance.
        clock.After(5, [&] { order += std::to_string(clock.now()); });
    });
    auto cancelled = clock.At(15, [&] { order += 'x'; });
    clock.Cancel(cancelled);
    clock.AdvanceTo(30);
    EXPECT_EQ(order, "ab15c");
    EXPECT_EQ(clock.now(), 30u);
    EXPECT_FALSE(clock.NextEvent());
}

TEST(Clock, RefusesThePast) {
    Clock clock;
    clock.AdvanceTo(100);
    EXPECT_THROW(clock.At(99, [] {}), Failure);
    EXPECT_THROW(clock.AdvanceTo(50), Failure);
}

TEST(Timer, RestartReplacesTheDeadlineAndStopForgetsIt) {
    Clock clock;
    int fired = 0;
    Timer timer(clock, [&] { fired++; });
    timer.Start(100);
    timer.Start(300);
    // Passes 100, where the replaced setting would have fired.
    clock.AdvanceTo(200);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.running());
    clock.AdvanceTo(300);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.running());
    timer.Start(10);
    timer.Stop();
    clock.AdvanceTo(1000);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace sim
