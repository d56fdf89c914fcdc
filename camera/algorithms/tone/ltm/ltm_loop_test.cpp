// Local tone mapping and the global tone curve on statistics closed through the simulated world:
// each frame's picture comes from the scene with the exposure that the sensor really applied.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/algorithms/tone/CToneCurveDrv.h"
#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "tests/camera/closed_loop/closed_loop.h"
#include "tests/camera/closed_loop/colour_statistics.h"

namespace {

using algorithms::testing::ColourStatistics;
using algorithms::testing::ExposureLoop;

class LtmLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        algorithms::testing::FrameworkHeapInit();
        drv = std::make_unique<CLTMDrvLTM52>("LTMDev", nullptr);
        drv->ResetParams(2048, 1536);
        loop.Run(40);
    }
    // One frame through exposure, then its statistics through the driver.
    void Frame() {
        loop.Step();
        colour.Measure(loop.scene, loop.sensor, loop.frame, {1, 1, 1});
        loop.meta.ltm.temporalFilter = 1;
        loop.meta.ltm.ltmGain = 1;
        loop.meta.ae.lux = loop.result.lux;
        loop.meta.ae.brightnessValue = loop.result.brightnessValue;
        drv->Process(&colour.stat, &loop.meta, buffer.get());
    }
    const uint16_t* Cell(size_t cell) const {
        const uint32_t stride = buffer->rowStride;
        return reinterpret_cast<const uint16_t*>(buffer->cells + cell / 8 * stride +
                                                 cell % 8 * (stride == 1472 ? 184 : 130));
    }
    void ExpectValidCurves() {
        for (size_t cell = 0; cell < 48; cell++) {
            const uint16_t* c = Cell(cell);
            EXPECT_EQ(c[0], 0) << cell;
            EXPECT_EQ(c[64], 65535) << cell;
            for (int j = 1; j < 65; j++)
                ASSERT_GE(c[j], c[j - 1]) << cell << " " << j;
        }
        for (int j = 1; j < 257; j++) {
            ASSERT_GE(buffer->globalCurve[j], buffer->globalCurve[j - 1]) << j;
            ASSERT_TRUE(std::isfinite(drv->FilteredOutput().rgbToneCurve[j]));
        }
    }

    ExposureLoop loop;
    ColourStatistics colour;
    std::unique_ptr<CLTMDrvLTM52> drv;
    std::unique_ptr<sLTMMetaDataBuffer> buffer = std::make_unique<sLTMMetaDataBuffer>();
};

TEST_F(LtmLoopTest, RunningGivesRisingCurvesAndStoppedTheNeutralOnes) {
    for (int i = 0; i < 10; i++)
        Frame();
    EXPECT_EQ(buffer->valid, 1);
    ExpectValidCurves();
    // A textured mid-grey scene: the curves lift it, none is the identity.
    EXPECT_GT(Cell(20)[16], 16 * 65535 / 64);

    drv->PropertyWrite(kLtmUpdateStop, 0);
    for (int i = 0; i < 40; i++)
        Frame();
    for (size_t cell = 0; cell < 48; cell += 7)
        for (int j = 0; j < 65; j++)
            ASSERT_NEAR(Cell(cell)[j], j * 65535 / 64, 1) << cell << " " << j;
    for (int j = 0; j < 257; j++) {
        const double v = std::round(j / 256.0 * 1e6) / 1e6;
        const double bt709 = v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099;
        ASSERT_NEAR(buffer->rgbToneCurve[j], bt709 * 65535, 1) << j;
    }
}

// As a stream runs: no temporal filter, so each result comes from its own frame's statistics, and
// every frame carries the peak of the curves it was given, as the hand-off to the flows writes it
// (1 before the first curve). That peak is the curves' own output and no gain of the statistics: on
// a still scene every later result keeps the curves of the first, with the local histograms
// measured and with them off (the colour block then writes zeros).
TEST_F(LtmLoopTest, TheCurvesOfAStillSceneDoNotFollowThePeakTheFramesCarry) {
    for (const bool localHistograms : {true, false}) {
        drv->Reset();
        float peak = 1;
        std::vector<double> lift;
        for (int i = 0; i < 8; i++) {
            loop.Step();
            colour.Measure(loop.scene, loop.sensor, loop.frame, {1, 1, 1});
            if (!localHistograms)
                std::fill(colour.local.begin(), colour.local.end(), 0);
            loop.meta.ltm.temporalFilter = 0;
            loop.meta.ltm.ltmGain = 1;
            loop.meta.ltm.ltmHistScale = 1;
            loop.meta.ltm.ltmLocalHistScale = 1;
            loop.meta.ltm.ltmPeak = peak;
            loop.meta.ae.lux = loop.result.lux;
            loop.meta.ae.brightnessValue = loop.result.brightnessValue;
            drv->Process(&colour.stat, &loop.meta, buffer.get());
            peak = buffer->maxSecondPoint;
            double sum = 0;
            for (size_t cell = 0; cell < 48; cell++)
                sum += Cell(cell)[16];
            lift.push_back(sum / 48);
        }
        ExpectValidCurves();
        ASSERT_LT(peak, 0.1f);
        for (size_t i = 1; i < lift.size(); i++)
            EXPECT_NEAR(lift[i], lift[0], 0.01 * lift[0]) << localHistograms << " " << i;
    }
}

TEST_F(LtmLoopTest, BlackSaturatedAndFlatScenesGiveFiniteLegalCurves) {
    for (const double lux : {0.0, 1e6}) {
        loop.scene.lux = lux;
        loop.scene.pattern = sim::world::Scene::Flat(0.5);
        for (int i = 0; i < 30; i++)
            Frame();
        ExpectValidCurves();
        for (int j = 0; j < 257; j++)
            ASSERT_TRUE(std::isfinite(drv->FilteredOutput().globalCurve[j])) << lux;
    }
}

TEST_F(LtmLoopTest, ToneCurveOfTheSettledSceneIsLegal) {
    CToneCurveDrv tone("Dev", nullptr);
    tone.Reset();
    tone.Initialize(0);
    for (int i = 0; i < 20; i++) {
        Frame();
        tone.BuildHistogram(&colour.rgb, eHistSelSrc::Rggb, false);
        tone.Process(static_cast<uint16_t>(loop.result.luxEstimate), 256);
    }
    const auto& s = tone.State();
    EXPECT_GE(s.slope0, 25);
    EXPECT_LE(s.slope1, 307);
    EXPECT_GT(s.scale, 200);
    for (int k = 1; k < 256; k++)
        ASSERT_GE(tone.Curve()[k], tone.Curve()[k - 1]);
}

}  // namespace
