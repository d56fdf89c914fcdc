// White balance closed through the simulated scene: a grey under light of any colour temperature
// from warm incandescent to overcast daylight comes out grey.

#include <gtest/gtest.h>

#include <cstdio>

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
