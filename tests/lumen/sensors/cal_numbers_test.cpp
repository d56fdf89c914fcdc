// The calibration memories' packed numbers.

#include "camera/sensors/common/cal_numbers.h"

#include <gtest/gtest.h>

namespace {

using namespace cal_numbers;

TEST(CalNumbers, WordsAreSignExtendedFromTheirWidth) {
    EXPECT_EQ(ConvertWord(0xFF, 8, 0xFE00, 8), -2) << "a signed 16-bit word";
    EXPECT_EQ(ConvertWord(0x7F, 8, 0xFF00, 8), 0x7FFF);
    EXPECT_EQ(ConvertWord(0x80, 16, 0x0001, 16), 0x00800001) << "a byte and a word: 24 bits";
    EXPECT_EQ(ConvertWord(0x7F, 8, 0xFFC0, 10), 0x1FFFF) << "18 bits, positive";
    EXPECT_EQ(ConvertWord(0x80, 8, 0x0000, 10), -131072) << "18 bits, negative";
    EXPECT_EQ(ConvertWord(0xFFFF, 16, 0xFFFE, 16), -2) << "32 bits as they stand";
    EXPECT_EQ(ConvertWord(0xFF, 8, 0x9C00, 8), -100);
}

TEST(CalNumbers, SignedAndSignMagnitudeFixedPoint) {
    EXPECT_FLOAT_EQ(ConvertQS(0x0140, 10, 6), 5.0f);
    EXPECT_FLOAT_EQ(ConvertQS(0xFFC0, 10, 6), -1.0f);
    EXPECT_FLOAT_EQ(ConvertQS(0x4000, 2, 14, 8), 1.0f / 256);
    EXPECT_FLOAT_EQ(ConvertQS(0x8000, 16, 0), -32768.0f);
    EXPECT_FLOAT_EQ(ConvertQS(0xFF9C, 16, 0), -100.0f);
    EXPECT_FLOAT_EQ(ConvertQS(0x1800, 4, 12), 1.5f);
    EXPECT_FLOAT_EQ(ConvertQS(0xF800, 4, 12), -0.5f);
    EXPECT_FLOAT_EQ(ConvertAS(0xC001, 1, 14, 1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(ConvertAS(0x4001, 1, 14, 1.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ(ConvertAS(0x8000, 1, 14, 1.0f, 0.0f), -1.0f / 16384);
    // Bit 2 set: positive; whole part 1, fraction field 3 of 4.
    EXPECT_FLOAT_EQ(ConvertAS(0b111, 1, 1, 1.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(ConvertAS(0b011, 1, 1, 1.0f, 4.0f), 3.0f) << "negative whole part";
    EXPECT_FLOAT_EQ(ConvertAS(0b011, 0, 2, 1.0f, 0.0f), -0.5f) << "fraction only";
}

}  // namespace
