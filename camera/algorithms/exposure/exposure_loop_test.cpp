// The exposure loop closed through a simulated scene and a sensor that latches its settings two
// frames late: the statistics come from the scene and the exposure really applied.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::ExposureLoop;

constexpr uint32_t kBand = 8;  // The engine's default stability band.

// The loops are built inside the test bodies, after SetUp has run; a loop held as a fixture member
// would be constructed before the heap call.
class ExposureLoopTest : public ::testing::Test {
protected:
    void SetUp() override { algorithms::testing::FrameworkHeapInit(); }
};

// Frames from the step until the engine calls the exposure stable within the band, and how often
// the brightness error changed sign by more than the band on the way.
struct StepResponse {
    // -1 means the step did not settle within the frames given, which a check for a value above 0
    // catches.
    int framesToSettle = -1;
    int overshoots = 0;
};

// Continues from the state the loop is already in, so consecutive calls measure the steps between
// their light levels.
StepResponse RunStep(ExposureLoop& loop, double lux, int frames) {
    loop.scene.lux = lux;
    StepResponse r;
    int sign = 0;
    for (int i = 0; i < frames; i++) {
        loop.Step();
        const int error =
            static_cast<int>(loop.brightness.back()) - static_cast<int>(loop.target.back());
        const int s =
            error > static_cast<int>(kBand) ? 1 : (error < -static_cast<int>(kBand) ? -1 : 0);
        // sign holds the last side outside the band, and a pass through the band does not clear
        // it. Errors of -40, -3 and 12 count one overshoot; -40, -3 and 5 count none, as 5 lies
        // inside the band.
        if (s != 0 && sign != 0 && s != sign)
            r.overshoots++;
        if (s != 0)
            sign = s;
        // Records only the first stable frame, counted from 1. The loop still runs to the end, so
        // a later swing is counted as an overshoot.
        if (r.framesToSettle < 0 && loop.result.isStable &&
            std::abs(error) <= static_cast<int>(kBand))
            r.framesToSettle = i + 1;
    }
    return r;
}

TEST_F(ExposureLoopTest, SettlesAfterEightfoldStepsWithoutRinging) {
    ExposureLoop loop;
    // Brings the loop from start-up to 400 lux; the result is dropped, as this is not one of the
    // eightfold steps.
    RunStep(loop, 400, 40);
    for (const double lux : {3200.0, 400.0, 50.0, 400.0}) {
        // With a limit of 30 out of 40 frames, a passing step leaves at least ten frames before
        // the updateFlags check below.
        const StepResponse r = RunStep(loop, lux, 40);
        EXPECT_GT(r.framesToSettle, 0) << "at " << lux << " lux";
        EXPECT_LE(r.framesToSettle, 30) << "at " << lux << " lux";
        EXPECT_EQ(r.overshoots, 0) << "at " << lux << " lux";
        // Settled means the brightness stays put: no update is sent any more.
        EXPECT_EQ(loop.result.updateFlags, 0) << "at " << lux << " lux";
    }
}

struct FlickerCase {
    double mainsHz;
    eCAEAntiFlickeringMode assumed;
};

class FlickerLockTest : public ExposureLoopTest,
                        public ::testing::WithParamInterface<FlickerCase> {};

TEST_P(FlickerLockTest, LocksOntoTheMainsAndExposesWholePeriods) {
    const FlickerCase c = GetParam();
    // The engine starts from the wrong mains assumption, so a pass requires it to detect the real
    // one and switch.
    ExposureLoop loop({}, 2, c.assumed);
    loop.scene.lux = 50;
    loop.scene.mainsHz = c.mainsHz;
    loop.scene.flickerDepth = 0.5;
    loop.Run(80);
    const auto mains = static_cast<uint32_t>(c.mainsHz);
    // The frequency is compared in 16.16 form: 50 Hz is 50 << 16, or 3276800.
    EXPECT_EQ(loop.engine->FlickerFrequency(), mains << 16);
    const uint32_t expected = mains == 60 ? 1 : 0;
    EXPECT_EQ(static_cast<uint32_t>(loop.detector->Mode()), expected);
    // The light's period: half a mains cycle.
    const double period = loop.sensor.timing().pixelClock / (2 * c.mainsHz);
    const double periods = loop.frame.applied.exposure / period;
    // Without this bound an exposure near zero would pass the next check, since zero is a whole
    // number too.
    EXPECT_GE(periods, 1.0);
    EXPECT_NEAR(periods, std::round(periods), 0.004);
    EXPECT_TRUE(loop.result.isStable);
}

INSTANTIATE_TEST_SUITE_P(Mains, FlickerLockTest,
                         ::testing::Values(FlickerCase{50, eCAEAntiFlickeringMode::Mains60Hz},
                                           FlickerCase{60, eCAEAntiFlickeringMode::Mains50Hz}));

struct DegenerateScene {
    const char* name;
    double lux;
    bool flat;
};

class DegenerateSceneTest : public ExposureLoopTest,
                            public ::testing::WithParamInterface<DegenerateScene> {};

TEST_P(DegenerateSceneTest, GivesFiniteLegalSettings) {
    const DegenerateScene c = GetParam();
    ExposureLoop loop;
    loop.scene.lux = c.lux;
    if (c.flat)
        loop.scene.pattern = sim::world::Scene::Flat(0.18);
    const auto& t = loop.sensor.timing();
    // The limits are checked on each frame from the first, so an illegal setting on the way to the
    // final exposure fails as well.
    for (int i = 0; i < 60; i++) {
        loop.Step();
        const sAEMetaData& r = loop.result;
        EXPECT_GE(r.exposure, t.lineLength) << c.name << " frame " << i;
        EXPECT_LE(r.exposure, uint64_t{t.maxFrameLines} * t.lineLength) << c.name << " frame " << i;
        EXPECT_GE(r.analogGain, 0x100) << c.name << " frame " << i;
        EXPECT_LE(r.analogGain, 0x1000) << c.name << " frame " << i;
        EXPECT_GE(r.digitalGain, 0x100) << c.name << " frame " << i;
        EXPECT_GE(r.ispGain, 0x100u) << c.name << " frame " << i;
        EXPECT_GT(r.eit, 0u) << c.name << " frame " << i;
        EXPECT_LE(r.eit, loop.engine->MaximumEIT()) << c.name << " frame " << i;
        EXPECT_LE(r.vFrameSize, t.maxFrameLines) << c.name << " frame " << i;
        EXPECT_TRUE(std::isfinite(r.lux)) << c.name << " frame " << i;
    }
}

// The scene's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, DegenerateSceneTest,
                         ::testing::Values(DegenerateScene{"black", 0, false},
                                           DegenerateScene{"saturated", 1e7, false},
                                           DegenerateScene{"flat", 400, true},
                                           DegenerateScene{"flat_black", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExposureLoopTest, DarknessDrivesTheExposureToItsLimitAndGlareToItsFloor) {
    ExposureLoop dark;
    dark.scene.lux = 0;
    dark.Run(60);
    // Integer form of at least 99% of the maximum: with a maximum of 1000, 990 passes and 989
    // fails.
    EXPECT_GE(dark.engine->CurrentEIT() * 100, dark.engine->MaximumEIT() * 99);
    EXPECT_EQ(dark.result.analogGain, 0x1000);

    ExposureLoop glare;
    glare.scene.lux = 1e7;
    glare.Run(60);
    EXPECT_EQ(glare.result.exposure, glare.sensor.timing().lineLength);
    // Allows one step above the 0x100 floor that DegenerateSceneTest checks.
    EXPECT_LE(glare.result.analogGain, 0x101);
}

}  // namespace
