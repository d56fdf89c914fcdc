#include "camera/capture/script_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using capture_script::kModeDecimal;
using capture_script::kModeInteger;
using capture_script::ParseScriptCmd;

constexpr int32_t kUntouched = 0x5A5A5A5A;

struct Case {
    const char* line;
    int count;
    int mode;
    int result;
    std::vector<int32_t> ints;  // the slots after the call, from slot 0
};

float FloatOf(int32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The result counts a value only when a blank follows it, or when it is the last one asked for
// and a blank follows; the value ending the line is still stored.
TEST(ScriptLine, IntegerLinesStoreAndCountAsTheBlanksSay) {
    const Case cases[] = {
        {"  # a comment", 3, kModeInteger, 0, {kUntouched}},
        {"\t// another", 3, kModeInteger, 0, {kUntouched}},
        {"1 2 3", 3, kModeInteger, 2, {1, 2, 3, kUntouched}},
        {"1 2 3 ", 3, kModeInteger, 3, {1, 2, 3, kUntouched}},
        {" \t7   8", 5, kModeInteger, 1, {7, 8, kUntouched}},
        // Past the last value of a shorter line an empty one reads as 0 and ends it.
        {"4 5 ", 5, kModeInteger, 2, {4, 5, 0, kUntouched}},
        {"0x1F -12 +-3 -+3", 4, kModeInteger, 3, {31, -12, 3, -3}},
        {"1 2 3", 0, kModeInteger, 0, {kUntouched}},
        // A tab separates nothing: the line holds one value as the parser sees it.
        {"1\t2 ", 2, kModeInteger, 1, {1, 0}},
        // Any other mode steps over the values and stores nothing.
        {"1 2 3 ", 3, 7, 3, {kUntouched, kUntouched, kUntouched}},
    };
    for (const Case& c : cases) {
        int32_t slots[8];
        std::fill(std::begin(slots), std::end(slots), kUntouched);
        EXPECT_EQ(ParseScriptCmd(c.line, slots, c.count, c.mode), c.result) << c.line;
        for (size_t i = 0; i < c.ints.size(); ++i)
            EXPECT_EQ(slots[i], c.ints[i]) << c.line << " slot " << i;
    }
}

TEST(ScriptLine, DecimalModeStoresSinglePrecisionFloats) {
    int32_t slots[6];
    std::fill(std::begin(slots), std::end(slots), kUntouched);
    EXPECT_EQ(ParseScriptCmd("-1.5 2.25 +7 .5 -0.125 3.1.4", slots, 6, kModeDecimal), 5);
    const float expected[] = {-1.5f, 2.25f, 7.0f, 0.5f, -0.125f, 3.1f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(FloatOf(slots[i]), expected[i]) << "slot " << i;

    // More fraction digits than a float holds, and a whole part past any integer, stay finite
    // and close.
    EXPECT_EQ(ParseScriptCmd("0.333333333333333333333333333333333333333333 "
                             "123456789012345678901234567890 ",
                             slots, 2, kModeDecimal),
              2);
    EXPECT_FLOAT_EQ(FloatOf(slots[0]), 1.0f / 3);
    EXPECT_NEAR(FloatOf(slots[1]) / 1.2345679e29f, 1.0f, 1e-5f);
}

}  // namespace
