// The step rule of a focus move: how far a step goes and how long it waits.

#include "camera/lens/laws/focus_steps.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t Q(double position) {
    return static_cast<int64_t>(position * 65536);
}

struct sCase {
    const char* name;
    double current;
    double target;
    int startDistance;
    bool fast;
    bool allowed;
    uint8_t enable;  // both directions' multistep flags
    // Expected:
    double next;
    uint32_t delayUs;
    bool final;
};

// Down step delay 3000 us, maximum step 3; up step delay 1000 us.
constexpr sCase kCases[] = {
    // Two positions down, soft landing: a quarter of the distance after 0.95 x 0.25 x 3000 us.
    {"QuarterStepDown", 102, 100, 2, false, true, 1, 101.5, 712, false},
    {"QuarterStepUpUsesTheDownDelay", 99, 100, 1, false, true, 1, 99.25, 712, false},
    // The last quarter lands on the target, never past it.
    {"LastQuarterStopsAtTheTarget", 100.25, 100, 2, false, true, 1, 100, 712, true},
    // A far move is one step with its direction's delay.
    {"FarDownIsOneStep", 130, 0, 130, false, true, 1, 0, 3000, true},
    {"FarUpIsOneStep", 10, 200, 190, false, true, 1, 200, 1000, true},
    // Without every soft-landing condition a short move is one step too.
    {"ShortWithoutRingingControl", 102, 100, 2, false, false, 1, 100, 712, true},
    {"ShortWithoutMultistep", 102, 100, 2, false, true, 0, 100, 712, true},
    // A fast move waits the larger of the two delays.
    {"FastMove", 130, 0, 130, true, true, 1, 0, 3000, true},
    {"AtTheTarget", 100, 100, 0, false, true, 1, 100, focus_steps::kAtTargetDelayUs, true},
};

class FocusSteps : public testing::TestWithParam<sCase> {};

TEST_P(FocusSteps, NextStep) {
    const sCase& c = GetParam();
    sLCAfMoveSettings down = focus_steps::kDownDefaults;
    sLCAfMoveSettings up = focus_steps::kUpDefaults;
    down.stepControl = up.stepControl = c.enable;
    const focus_steps::sStep step = focus_steps::NextStep(
        {Q(c.current), Q(c.target), c.startDistance, c.fast, c.allowed, down, up});
    EXPECT_EQ(int64_t{step.position} * 65536 + step.fraction, Q(c.next));
    EXPECT_EQ(step.delayUs, c.delayUs);
    EXPECT_EQ(step.final, c.final);
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusSteps, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<sCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
