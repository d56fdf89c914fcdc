// White balance closed through the simulated scene: a grey under light of any colour temperature
// from warm incandescent to overcast daylight comes out grey.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tests/camera/closed_loop/closed_loop.h"

namespace {

using algorithms::testing::WhiteBalanceLoop;

struct Case {
    eAWBScheme scheme;
    double kelvin;
};

class GreyTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { algorithms::testing::FrameworkHeapInit(); }
};

// The default scheme balances the grey to within 1 %.
TEST_P(GreyTest, ComesOutGrey) {
    const Case c = GetParam();
    WhiteBalanceLoop loop(c.scheme);
    loop.exposure.scene.kelvin = c.kelvin;
    loop.Run(40);
    const auto grey = loop.BalancedGrey();
    EXPECT_NEAR(grey[0] / grey[1], 1.0, 0.01) << c.kelvin << " K";
    EXPECT_NEAR(grey[2] / grey[1], 1.0, 0.01) << c.kelvin << " K";
    EXPECT_TRUE(loop.engine->Stable());
}

INSTANTIATE_TEST_SUITE_P(Illuminants, GreyTest,
                         ::testing::Values(Case{eAWBScheme::GreyWorld, 2800},
                                           Case{eAWBScheme::GreyWorld, 4000},
                                           Case{eAWBScheme::GreyWorld, 5500},
                                           Case{eAWBScheme::GreyWorld, 7500}));

// The engine reads the statistics block's chroma histogram through the same mapping: a colour's
// bin is where the block puts it, whatever luma weights the colour conversion holds.
TEST_F(GreyTest, TheEngineMapsAColourToTheBinOfTheStatisticsBlock) {
    sim::world::ColourCalibration converted = sim::world::CalibrateChroma();
    const int16_t weights[3] = {989, 2994, 113};
    std::copy(std::begin(weights), std::end(weights), converted.csc.lumaWeight);
    for (const sim::world::ColourCalibration& c : {sim::world::CalibrateChroma(), converted}) {
        SCOPED_TRACE(c.csc.lumaWeight[1]);
        CAWBAFEFennel engine("AWB", nullptr);
        engine.UpdateCSCConfig(&c.csc);
        engine.UpdateColorHistConfig(&c.histogram);
        for (const double kelvin : {2800.0, 6500.0}) {
            const sim::world::Rgb light = sim::world::IlluminantRgb(kelvin);
            const sim::world::Rgb raw = {100 * light[0], 100 * light[1], 100 * light[2]};
            double x = 0, y = 0;
            ASSERT_TRUE(sim::world::ChromaBin(c, raw, x, y));
            const float means[3] = {static_cast<float>(raw[0]), static_cast<float>(raw[1]),
                                    static_cast<float>(raw[2])};
            float ex = 0, ey = 0;
            engine.GetBinIndices(&ex, &ey, means, eAWBStatState::Means);
            EXPECT_NEAR(ex, x, 0.25) << kelvin << " K";
            EXPECT_NEAR(ey, y, 0.25) << kelvin << " K";
        }
    }
}

// The automatic search works on histogram bins: its white point lies within half a bin of the
// grey's chroma while the grey lies inside the polygon of plausible illuminants.
class SearchTest : public GreyTest {};

TEST_P(SearchTest, FindsTheGreyWithinHalfABin) {
    const Case c = GetParam();
    WhiteBalanceLoop loop(c.scheme);
    loop.exposure.scene.kelvin = c.kelvin;
    loop.Run(40);
    sim::world::Rgb grey = sim::world::IlluminantRgb(c.kelvin);
    for (double& v : grey)
        v *= 100;
    double x = 0, y = 0;
    ASSERT_TRUE(sim::world::ChromaBin(loop.exposure.colour, grey, x, y));
    EXPECT_NEAR(loop.engine->WhitePoint().x, x, 0.5) << c.kelvin << " K";
    EXPECT_NEAR(loop.engine->WhitePoint().y, y, 0.5) << c.kelvin << " K";
    EXPECT_NEAR(loop.engine->Cct(), c.kelvin, 0.06 * c.kelvin);
}

INSTANTIATE_TEST_SUITE_P(Illuminants, SearchTest,
                         ::testing::Values(Case{eAWBScheme::Auto, 2800},
                                           Case{eAWBScheme::Auto, 4000},
                                           Case{eAWBScheme::Auto, 5500},
                                           Case{eAWBScheme::Auto, 6500}));

}  // namespace
