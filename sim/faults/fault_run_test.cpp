#include "sim/faults/fault_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace sim::faults {
namespace {

// A seed gives one plan, inside its shape and in order of time; other seeds give others.
TEST(FaultPlan, ASeedGivesOnePlanWithinItsShape) {
    const Shape shape{.count = 5,
                      .span = Milliseconds(50),
                      .shortest = Microseconds(100),
                      .longest = Milliseconds(2)};
    std::set<std::vector<size_t>> kinds;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        const std::vector<Injection> plan = Plan(seed, 4, shape);
        EXPECT_EQ(plan, Plan(seed, 4, shape));
        ASSERT_EQ(plan.size(), 5u);
        std::vector<size_t> order;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_LT(plan[i].fault, 4u);
            EXPECT_LE(plan[i].at, shape.span);
            EXPECT_GE(plan[i].length, shape.shortest);
            EXPECT_LE(plan[i].length, shape.longest);
            if (i > 0)
                EXPECT_LE(plan[i - 1].at, plan[i].at);
            order.push_back(plan[i].fault);
        }
        kinds.insert(order);
    }
    EXPECT_GT(kinds.size(), 15u) << "twenty seeds pick nearly twenty different runs";
    EXPECT_TRUE(Plan(1, 0, shape).empty());
}

// Armed on a clock, each fault begins and ends at its planned time after the arming; a fault
// without an end counts as over when its time has passed.
TEST(FaultRun, BeginsAndEndsEachFaultOnTheClock) {
    Clock clock;
    clock.AdvanceTo(Milliseconds(7));
    std::vector<std::pair<char, Time>> seen;
    FaultRun run(clock, 42,
                 {{"lasting", [&] { seen.push_back({'+', clock.now()}); },
                   [&] { seen.push_back({'-', clock.now()}); }},
                  {"momentary", [&] { seen.push_back({'!', clock.now()}); }}},
                 {.count = 4});
    const Time armed = clock.now();
    run.Arm();
    EXPECT_FALSE(run.over());
    clock.AdvanceTo(run.end());
    EXPECT_TRUE(run.over());
    std::vector<std::pair<char, Time>> expected;
    for (const Injection& i : run.plan()) {
        expected.push_back({i.fault == 0 ? '+' : '!', armed + i.at});
        if (i.fault == 0)
            expected.push_back({'-', armed + i.at + i.length});
    }
    // In time order, as the clock runs them.
    auto byTime = [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    };
    std::sort(expected.begin(), expected.end(), byTime);
    std::sort(seen.begin(), seen.end(), byTime);
    EXPECT_EQ(seen, expected) << run.Describe();
}

}  // namespace
}  // namespace sim::faults
