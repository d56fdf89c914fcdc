/*
 * Checks that each flag bit of byte 0 lets through its own value alone, and that the neutral
 * position also needs the calibration parser. The cases share the same record bytes and vary just
 * the flags and the parser.
 */
#include "camera/drivers/NVMParser/CNVMParserTorvexReCal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Byte 0, then F16 fudge factor 1.5 (0x3E00), neutral X 10.0 (0x4900) and Y 20.0 (0x4D00).
std::vector<uint8_t> Record(uint8_t first) {
    return {first, 0, 0x00, 0x3E, 0x00, 0x49, 0x00, 0x4D};
}

CNVMParserTorvexCalBase CrossedMinusX() {
    CNVMParserTorvexCalBase base;
    base.DetectHxBxAlignment({0, 270, 90, 0, 1, 1, 1, 1});  // crossed, signX -1, signY +1
    return base;
}

TEST(TorvexReCal, FlagsChooseWhatReplacesTheCalibration) {
    const CNVMParserTorvexCalBase tvx = CrossedMinusX();
    struct {
        uint8_t first;
        bool withTvx;
        float fudge;
        // With crossed axes X takes minus the stored Y, -20 * 256 = -5120, and Y takes the stored
        // X, 10 * 256 = 2560.
        int32_t neutral[2];
    } const cases[] = {
        {0x40, true, -1.0f, {7, 7}},  // no flags: nothing
        {0x46, true, 1.5f, {-5120, 2560}},
        {0x46, false, 1.5f, {7, 7}},  // no calibration parser to put it into Hall axes
        {0x44, true, 1.5f, {7, 7}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = Record(c.first);
        const CNVMParserTorvexReCalBase recal(CalibrationBlock{bytes});
        EXPECT_EQ(c.fudge, recal.GetFudgeFactor()) << int(c.first);
        sOisCalData cal{};
        // No case computes 7, so a field that still holds it was not written.
        cal.neutralHallPosition[0] = cal.neutralHallPosition[1] = 7;
        EXPECT_EQ(0, recal.GetOISCalData(&cal, c.withTvx ? &tvx : nullptr));
        EXPECT_EQ(c.neutral[0], cal.neutralHallPosition[0]) << int(c.first) << c.withTvx;
        EXPECT_EQ(c.neutral[1], cal.neutralHallPosition[1]) << int(c.first) << c.withTvx;
    }
}

}  // namespace
