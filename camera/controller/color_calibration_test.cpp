#include "camera/controller/color_calibration.h"

#include <gtest/gtest.h>

#include <array>

namespace {

std::array<uint16_t, 4> Biases(const sChannelColorCal& cal, const sAbsColorCal& module,
                               bool* produced) {
    std::array<uint16_t, 4> b{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    *produced = GetAbsColorCalBias(cal, module, b.data());
    return b;
}

TEST(ColorCalibration, BiasesAreTheSourceOverTheIdealInQ14) {
    using B = std::array<uint16_t, 4>;
    struct {
        const char* what;
        sChannelColorCal cal;
        sAbsColorCal module;
        bool produced;
        B biases;
    } const cases[] = {
        {"no module calibration, no override",
         {},
         {{0x4000, 0x4000, 0x4000, 0x4000}, 0},
         false,
         {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD}},
        {"the module's, without ideal values",
         {},
         {{0x4400, 0x3C00, 1, 2}, 1},
         true,
         {0x4000, 0x4000, 0x4000, 0x4000}},
        {"the override over unity ideals, a zero defaults to 1.0",
         {.ideal = {0x4000, 0x4000, 0x4000, 0x4000},
          .idealSet = true,
          .absOverride = {0x4400, 0x3C00, 0, 0x4000},
          .absOverrideSet = true},
         {},
         true,
         {0x4400, 0x3C00, 0x4000, 0x4000}},
        {"an ideal value of 0 gives 0",
         {.ideal = {0, 0x2000, 0x4000, 0x8000}, .idealSet = true},
         {{0x1000, 0x1000, 0x1000, 0x1000}, 1},
         true,
         {0, 0x2000, 0x1000, 0x0800}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bool produced;
        EXPECT_EQ(Biases(k.cal, k.module, &produced), k.biases);
        EXPECT_EQ(produced, k.produced);
    }
}

}  // namespace
