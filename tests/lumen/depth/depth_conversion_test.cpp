// Disparity to inverse depth for the three kinds of preset, with values worked by hand, and the
// split and interpolation units' switches.
#include <gtest/gtest.h>

#include <memory>

#include "camera/depth/config/depth_conversion.h"

namespace {

TEST(DepthConversion, CoefficientsAndTheirFixedPointWords) {
    struct Case {
        const char* name;
        DepthConversionInputs in;
        double intercept, slope;
    };
    const Case cases[] = {
        // Structured light: a = -slope, b = 1/500 - 1e-5 * 20.
        {"light", {1, false, 0, 0, 0, 0, 0, 0, 0, 500, 1e-5, 20}, 0.0018, -1e-5},
        // Own-camera stereo: c = 3 * 10, n = ceil(30 / (0.001 * 100)) = 300, a = 0.001 / 30.
        {"own cameras", {29, true, 0.001, 3, 10, 100, 0, 0, 0, 0, 0, 0}, 0.01, 0.001 / 30},
        // Pair stereo, camera 2 right: s = 0.5, d = 48, n = ceil(96 * 3/1024) = 1.
        {"pair", {12, true, 0, 0, 0, 256, 12, 0.4, 4, 1024, 0, 0}, 0.5 / 48 + 1.0 / 1024, 0.5 / 48},
        // Camera 2 left: n = ceil(-96 * (-1/1024 + 1e-5)) + 10 = 11.
        {"pair left",
         {12, true, 0, 0, 0, 256, -12, 0.4, 4, 1024, 0, 0},
         -11 * 0.5 / 48 + 1.0 / 1024,
         -0.5 / 48},
    };
    for (const Case& c : cases) {
        auto regs = std::make_unique<DepthRegisterWords>();
        const DepthConversion k = ProduceS2dConfig(*regs, c.in);
        EXPECT_NEAR(k.intercept, c.intercept, 1e-15) << c.name;
        EXPECT_NEAR(k.slope, c.slope, 1e-15) << c.name;
        EXPECT_EQ(regs->Read(0x1B038) & 3, c.slope < 0 ? 3u : 1u) << c.name;
    }
    auto regs = std::make_unique<DepthRegisterWords>();
    ProduceS2dConfig(*regs, cases[0].in);
    EXPECT_EQ(regs->Read(0x1B03C), 0xFFD60E95u);  // -2748779, nearest(-1e-5 * 2^38), low 32 bits
    EXPECT_EQ(regs->Read(0x1B040), 966368u);      // nearest(0.0018 * 2^29)
    DepthConversionInputs flat = cases[0].in;
    flat.depthSlope = 0;
    ProduceS2dConfig(*regs, flat);
    EXPECT_EQ(regs->Read(0x1B038) & 3, 1u);
}

TEST(DepthConversion, SplitUnitOnlyWhenEnabledAndBothInterpolationUnits) {
    auto regs = std::make_unique<DepthRegisterWords>();
    for (uint32_t& w : regs->words)
        w = 0xFFFFFFFF;
    ProducePsbConfig(*regs, false);
    EXPECT_EQ(regs->Read(0x08000), 0xFFFFFFFFu);
    ProducePsbConfig(*regs, true);
    EXPECT_EQ(regs->Read(0x08000), 0xFFFFFCFFu);
    EXPECT_EQ(regs->Read(0x08010), 0xFFFF0000u);
    EXPECT_EQ(regs->Read(0x08030), 0x3FC00000u);
    ProduceSipConfig(*regs);
    EXPECT_EQ(regs->Read(0x0B000), 0xFFF6FEFFu);
    EXPECT_EQ(regs->Read(0x0B800), 0xFFF7FFFFu);
    EXPECT_EQ(regs->Read(0x0B804), 0xFD8D32E0u);  // 32, 50 and 397 in bits 0-5, 8-15, 16-25
}

}  // namespace
