/*
 * Checks the calculations that need no controller: the bias ratios and their printed report, the
 * calibration answered to the host, and the choice of the dual-camera values. Records and hardware
 * information are built by hand with distinct values, so that an expected result shows which
 * source each word came from. The calls that walk the channels and drive a white balance are not
 * exercised here.
 */
#include "camera/controller/color_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>

namespace {

std::array<uint16_t, 4> Biases(const sChannelColorCal& cal, const sAbsColorCal& module,
                               bool* produced) {
    // The filler is a value that no case computes, so finding it afterwards proves that the
    // function left the array alone.
    std::array<uint16_t, 4> b{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    *produced = GetAbsColorCalBias(cal, module, b.data(), true);
    return b;
}

// The warnings and the override's report are the host's to ask for, with printing.
TEST(ColorCalibration, TheReportIsPrintedOnlyWithPrinting) {
    const sChannelColorCal cal{.ideal = {0x4000, 0x4000, 0x4000, 0x4000},
                               .idealSet = true,
                               .absOverride = {0x4400, 0x3C00, 0, 0x4000},
                               .absOverrideSet = true};
    // The same input runs both ways, so any difference in the captured output comes from `print`
    // alone.
    for (const bool print : {false, true}) {
        uint16_t b[4];
        ::testing::internal::CaptureStdout();
        // The module is empty here, which makes the override the only source and lets the call
        // succeed.
        EXPECT_TRUE(GetAbsColorCalBias(cal, {}, b, print));
        const std::string log = ::testing::internal::GetCapturedStdout();
        // Comparing the search result with `print` covers both directions: the text must appear
        // when printing is on and be absent when it is off.
        EXPECT_EQ(log.find("WARNING: hiCCTrgBias defaulted to 1.0\n") != std::string::npos, print);
        EXPECT_EQ(log.find("biases:    4400  3c00  4000  4000\n") != std::string::npos, print);
        // The third source value is 0, and it has to become 1.0 in the silent run as well.
        EXPECT_EQ(b[2], 0x4000);
    }
}

TEST(ColorCalibration, BiasesAreTheSourceOverTheIdealInQ14) {
    using B = std::array<uint16_t, 4>;
    // The last row walks the division with a constant source of 0x1000: ideals of 0x2000, 0x4000
    // and 0x8000 give 2.0, 1.0 and 0.5 times the source, while an ideal of 0 gives 0 without
    // dividing.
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
        // Set only inside `Biases`, so the comparison of the biases has to run before the check of
        // the flag.
        bool produced;
        EXPECT_EQ(Biases(k.cal, k.module, &produced), k.biases);
        EXPECT_EQ(produced, k.produced);
    }
}

// The host reads back its override over the module's calibration, and zeros when there is none.
TEST(ColorCalibration, TheAbsoluteCalibrationAnswerIsTheOverrideOverTheModule) {
    using V = std::array<uint16_t, 5>;
    // Packs the fifth word behind the four values so that one comparison covers the whole answer.
    const auto answer = [](const sChannelColorCal& cal, const sAbsColorCal& module) {
        const sAbsColorCal a = AbsColorCalAnswer(cal, module);
        return V{a.values[0], a.values[1], a.values[2], a.values[3], a.present};
    };
    // The two middle override values stay 0, which shows that they are not replaced by the
    // module's 0x2200 and 0x2300.
    sChannelColorCal overridden{};
    overridden.absOverride[0] = 0x3000;
    overridden.absOverride[3] = 0x5000;
    overridden.absOverrideSet = true;
    const sAbsColorCal module{{0x2100, 0x2200, 0x2300, 0x2400}, 1};
    // Keeps non-zero values beside a fifth word of 0, so an answer of zeros can only come from
    // that word.
    const sAbsColorCal none{{0x2100, 0x2200, 0x2300, 0x2400}, 0};
    EXPECT_EQ(answer(overridden, module), (V{0x3000, 0, 0, 0x5000, 1}));
    EXPECT_EQ(answer(overridden, none), (V{0x3000, 0, 0, 0x5000, 1}));
    EXPECT_EQ(answer({}, module), (V{0x2100, 0x2200, 0x2300, 0x2400, 1}));
    EXPECT_EQ(answer({}, none), (V{0, 0, 0, 0, 0})) << "an absent calibration reads as zeros";
}

// A module of a dual-camera pair: its absolute calibration, and its re-calibration record (kind,
// pair, two further values) where the hardware information carries it.
sCICHwInfo DualModule(uint32_t kind) {
    sCICHwInfo hw{};
    hw.sensorPresent = 1;
    hw.colorCalKind = 1;
    const uint16_t absolute[4] = {0x2100, 0x2200, 0x2300, 0x2400};
    std::copy(std::begin(absolute), std::end(absolute), hw.absColorCal);
    const uint16_t recal[4] = {0x4100, 0x3F00, 0x4080, 0x3F80};
    // The kind fills the first four bytes and the four ratios follow directly, the layout that
    // `DualColorReCalOf` copies into its record.
    std::memcpy(hw.dualColorReCal, &kind, 4);
    std::memcpy(hw.dualColorReCal + 4, recal, sizeof recal);
    return hw;
}

TEST(ColorCalibration, TheDualCameraReCalibrationChoosesItsPairByKind) {
    using V = std::array<uint16_t, 4>;
    EXPECT_FALSE(DualColorReCalOf(DualModule(0))) << "no re-calibration";
    // Kind 1 stands for every kind other than 0 and 2: the first pair comes from `absColorCal`,
    // the second from the re-calibration.
    EXPECT_EQ(DualColorReCalOf(DualModule(1)), (V{0x2100, 0x2200, 0x4080, 0x3F80}))
        << "the absolute pair";
    EXPECT_EQ(DualColorReCalOf(DualModule(2)), (V{0x4100, 0x3F00, 0x4080, 0x3F80}))
        << "the re-calibration pair";
    // A re-calibration kind of 0 does not affect the absolute calibration, which is still reported
    // as present.
    const sAbsColorCal module = AbsColorCalOf(DualModule(0));
    EXPECT_EQ(module.values[3], 0x2400);
    EXPECT_EQ(module.present, 1);
    sCICHwInfo none{};
    EXPECT_EQ(AbsColorCalOf(none).present, 0) << "no absolute calibration: no bias";
}

}  // namespace
