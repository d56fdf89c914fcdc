#include "gpu/pstate_control.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/raster.h"

namespace raster {
namespace {

struct LevelCase {
    uint32_t level, mode, lower, upper;
    float fraction;
};

TEST(ChooseLevel, SplitsALevelIntoModeAndStates) {
    const LevelCase cases[] = {
        {250, 1, 2, 3, 0.5f},  // Dither: half the period in each.
        {300, 0, 3, 3, 1.0f},  // Exact.
        {60, 2, 0, 1, 0.6f},   // Below the lowest state: powered 60% of the period.
        {400, 0, 4, 4, 1.0f},  // The top state.
        {999, 0, 4, 4, 1.0f},  // Above it: the top state.
    };
    for (const auto& c : cases) {
        const LevelChoice got = ChooseLevel(c.level, 4);
        EXPECT_EQ(got.mode, c.mode) << c.level;
        EXPECT_EQ(got.lower, c.lower) << c.level;
        EXPECT_EQ(got.upper, c.upper) << c.level;
        EXPECT_FLOAT_EQ(got.fraction, c.fraction) << c.level;
    }
}

abi::sControllerRecord Controller() {
    abi::sControllerRecord c{};
    c.c = 0.5f;
    c.g = 0.5f;
    c.ki = 0.1f;
    c.kp = 1.0f;
    c.outMin = 0;
    c.outMax = 100;
    c.target = 5000;
    c.limitMax = 400;
    return c;
}
constexpr uint32_t kThresholds[5] = {0, 25, 50, 75, 100};

TEST(ControllerUpdate, IdleInputDecaysTheFilterByCToThePeriods) {
    auto c = Controller();
    c.filtered = 800;
    ControllerUpdate(c, 0, 3, kThresholds, 4);
    EXPECT_FLOAT_EQ(c.filtered, 800 * 0.125f);
}

// Over several periods the input is folded in once per period; with c = 1 the sum has no
// closed form's denominator and is a x g x x.
TEST(ControllerUpdate, SeveralPeriodsFoldTheInputOncePerPeriod) {
    for (const float cc : {0.5f, 1.0f}) {
        auto c = Controller();
        c.c = cc;
        c.filtered = 800;
        ControllerUpdate(c, 100, 3, kThresholds, 4);
        double m = 800;
        for (int k = 0; k < 3; k++)
            m = 0.5 * 100 + cc * m;
        EXPECT_NEAR(c.filtered, m, 1e-3) << cc;
    }
}

TEST(ControllerUpdate, OutputLowersTheLimitThroughTheThresholds) {
    auto c = Controller();
    c.filtered = 6000;  // Above the target: the output rises.
    const uint32_t limit = ControllerUpdate(c, 6000, 1, kThresholds, 4);
    // m = 6000, error 1000, integral clamped to 100, output 100: v = 0, the lowest level.
    EXPECT_EQ(c.output, 100.0f);
    EXPECT_EQ(limit, 0u);
    c = Controller();
    c.filtered = 5020;
    c.integral = 0;
    const uint32_t partial = ControllerUpdate(c, 5020, 1, kThresholds, 4);
    // m = 5020, integral 2, output 22: v = 78, between T[3] = 75 and T[4] = 100.
    EXPECT_NEAR(c.output, 22.0f, 1e-3);
    EXPECT_EQ(partial, 300u + (78 - 75) * 100 / 25);
}

TEST(ControllerUpdate, OverridesWin) {
    auto c = Controller();
    c.limitOverride = 123;
    EXPECT_EQ(ControllerUpdate(c, 9000, 1, kThresholds, 4), 123u);
    c = Controller();
    c.limitMin = 150;
    c.filtered = 9000;
    EXPECT_EQ(ControllerUpdate(c, 9000, 1, kThresholds, 4), 150u);
}

TEST(UtilisationStep, FollowsTheDoubleRecurrence) {
    abi::sUtilisationController c{};
    c.target = 70;
    c.filterLength = 1;
    c.a = 0.6f;
    c.b = 0.4f;
    c.ki = 0.3f;
    c.kp = 1.5f;
    c.clampMax = 500;
    c.scale = 1.0f;
    c.levelMin = 100;
    c.levelMax = 400;
    double f = 0, integral = 0;
    const uint32_t load[] = {100, 100, 90, 100, 40, 0, 0, 100, 100, 100};
    for (uint32_t u : load) {
        const uint32_t got = UtilisationStep(c, u, 0, 0, false);
        f = 0.4 * u + 0.6 * f;
        integral = std::clamp(integral + 0.3 * (f - 70), 0.0, 500.0);
        const double output = std::clamp(integral + 1.5 * (f - 70), 0.0, 500.0);
        const double want = std::clamp(output, 100.0, 400.0);
        EXPECT_NEAR(got, want, 1.0) << "load " << u;
    }
}

TEST(UtilisationStep, AHostLevelReplacesTheController) {
    abi::sUtilisationController c{};
    c.target = 70;
    c.filterLength = 1;
    c.levelMin = 100;
    c.levelMax = 400;
    EXPECT_EQ(UtilisationStep(c, 100, 0, 250, false), 250u);
}

TEST(MissedPeriods, DecayThePowerFilterOverTheMissedPeriodsOrItsWindow) {
    struct Case {
        uint64_t periods;
        uint32_t window;
        float filtered;     // Of the power controller, from 1000 with c = 0.5.
        float utilisation;  // Its filter, from 40.
    } cases[] = {
        {1, 0, 1000, 40},    // On time: nothing missed.
        {3, 0, 250, 40},     // Two missed periods.
        {3, 1, 500, 40},     // A window shorter than the gap.
        {7, 0, 15.625f, 0},  // Six missed: the utilisation filter starts again.
    };
    for (const auto& c : cases) {
        abi::sControllerRecord power{};
        power.c = 0.5f;
        power.maxPeriods = c.window;
        power.filtered = 1000;
        abi::sUtilisationController utilisation{};
        utilisation.filtered = 40;
        MissedPeriods(power, utilisation, c.periods);
        EXPECT_FLOAT_EQ(power.filtered, c.filtered) << c.periods;
        EXPECT_FLOAT_EQ(utilisation.filtered, c.utilisation) << c.periods;
    }
}

TEST(Faults, RequestorClassesNameTheDataMasters) {
    struct Case {
        uint32_t requestor, cls;
    } cases[] = {{0, 0},    {1, 1},    {3, 2},    {7, 4},    {12, 3},
                 {0x26, 2}, {0x22, 3}, {0x24, 1}, {0x2F, 0}, {0x90, 0},
                 {241, 1},  {243, 4},  {245, 3},  {250, 0},  {253, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(RequestorClass(c.requestor), c.cls) << c.requestor;
}

TEST(Faults, AHangIsRecoveredOnlyWhenEveryRunningSlotIsJudgedSinceTheNewestStart) {
    struct Case {
        uint32_t running, waiting, reported;
        bool stale;
        uint32_t state;
    } cases[] = {
        {2, 1, 1, false, abi::kRecoveryRunning},    // One suspected, one stalled.
        {1, 0, 1, false, abi::kRecoveryRunning},    // A slot that never moved since its start.
        {1, 0, 1, true, abi::kRecoverySuspected},   // Judged before a later start.
        {2, 2, 0, false, abi::kRecoverySuspected},  // Only suspicion.
        {3, 0, 2, false, abi::kRecoverySuspected},  // One running slot not judged yet.
        {0, 0, 0, false, abi::kRecoverySuspected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AssessedState(c.running, c.waiting, c.reported, c.stale), c.state)
            << c.running << " " << c.waiting << " " << c.reported << " " << c.stale;
}

TEST(Banner, NamesTheCoreVersion) {
    EXPECT_STREQ(CoreVersionName(12), "Schist-QSC5");
    EXPECT_STREQ(CoreVersionName(13), "Unknown QSC version");
    EXPECT_STREQ(CoreVersionName(0), "INVALID");
}

}  // namespace
}  // namespace raster
