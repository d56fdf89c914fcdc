/*
 * Checks the logarithm, the table look-up with its biases, the refusal of bad tables and ids, and
 * the shared pixel-filter selection. The curve test uses the unconverted scale, so its light
 * values compare directly with the table points. Its steps build on each other, because the level
 * and the bias stay in the controller between calls.
 */
#include "camera/statistics/CLuxAdaptiveController.h"

#include <gtest/gtest.h>

#include "tests/isp/IspBench.h"

namespace {

class LuxControl : public isp::testing::IspBench {
protected:
    sLATable Curve(std::initializer_list<std::pair<uint16_t, uint8_t>> points) {
        sLATable t{};
        for (const auto& [light, knob] : points) {
            t.lightLevel[t.numPoints] = light;
            // The index moves on only after the second write, so both arrays get the point at the
            // same place.
            t.knobLevel[t.numPoints++] = knob;
        }
        return t;
    }
};

TEST(LuxLog2, SixteenTimesLog2Truncated) {
    const std::pair<uint32_t, uint8_t> cases[] = {{0, 0},     {1, 0},      {2, 16},     {3, 25},
                                                  {100, 106}, {1000, 159}, {65535, 255}};
    for (const auto& [v, expected] : cases) {
        EXPECT_EQ(CLuxAdaptiveController::EstimateLog2(v), expected) << v;
    }
}

TEST_F(LuxControl, CurveLookUpAndBiases) {
    CLuxAdaptiveController lux("LUX_CTRL0", nullptr);
    lux.SetLuxScale(kLuxScaleAsGiven);
    const sLATable curve = Curve({{100, 0}, {200, 255}});
    ASSERT_TRUE(lux.SetLATable(kLACNF, &curve));
    struct Case {
        uint16_t light;
        uint8_t knob;
    };
    // Covers both sides of the range, both end points and the middle, where 127.5 is cut to 127.
    for (const Case c :
         {Case{50, 0}, Case{100, 0}, Case{150, 127}, Case{200, 255}, Case{900, 255}}) {
        lux.SetLuxLevel(c.light);
        EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLACNF), c.knob) << c.light;
    }

    // A light-level bias moves the stored level each time.
    sLATableBias add{.biasType = 1, .value = 10};
    ASSERT_TRUE(lux.SetLABias(kLACNF, &add));
    // Two look-ups add 10 each: 120 becomes 130, then 140.
    lux.SetLuxLevel(120);
    lux.CalculateKnobFromCurrentLux(kLACNF);
    lux.CalculateKnobFromCurrentLux(kLACNF);
    uint16_t level = 0;
    lux.GetLuxLevel(level);
    EXPECT_EQ(level, 140);

    sLATableBias scale{.biasType = 4, .value = 512};
    lux.SetLABias(kLACNF, &scale);
    lux.SetLuxLevel(180);  // knob 204
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLACNF), 255);
    sLATableBias down{.biasType = 3, .value = static_cast<uint16_t>(-300)};
    // The level is still 180, so the knob is 204 again, and 204 - 300 is held at 0.
    lux.SetLABias(kLACNF, &down);
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLACNF), 0);
}

TEST_F(LuxControl, UnsetTablesGiveTheDefaultKnobAndBadInputIsRefused) {
    CLuxAdaptiveController lux("LUX_CTRL1", nullptr);
    // The default scale is logarithmic, so 1000 is stored as 159.
    lux.SetLuxLevel(1000);
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLADRC), 128);

    const sLATable empty = Curve({});
    sLATable nine = Curve({{1, 1}});
    // Only the count is raised, to one more than a table may have.
    nine.numPoints = 9;
    const sLATable one = Curve({{5, 7}});
    EXPECT_FALSE(lux.SetLATable(kLADRC, &empty));
    EXPECT_FALSE(lux.SetLATable(kLADRC, &nine));
    // Id 5 equals kLATables, the first value past the valid ids.
    EXPECT_FALSE(lux.SetLATable(static_cast<eLATableID>(5), &one));
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(static_cast<eLATableID>(5)), 0);
    ASSERT_TRUE(lux.SetLATable(kLADRC, &one));
    EXPECT_EQ(lux.CalculateKnobFromCurrentLux(kLADRC), 7) << "one point: its knob everywhere";
}

TEST(PixelFilterSelection, OneDefaultForEveryChannel) {
    const sPixelFilterSelectionConfig* a = GetPixelFilterSeletionConfig(0, 0);
    EXPECT_EQ(a, GetPixelFilterSeletionConfig(3, 1));
    EXPECT_EQ(a->awbAe[3].select[0], 1);
    EXPECT_EQ(a->awbAe[4].select[0], 0);
    EXPECT_EQ(a->tile.select[1], 2);
    EXPECT_EQ(a->tile.select[2], 1);
}

}  // namespace
