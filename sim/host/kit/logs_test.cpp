/*
 * Builds a slot by hand, byte by byte, and checks both the decoded records and the printed text,
 * so a change to the bit layout or to the line format fails here.
 */
#include "sim/host/kit/logs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim::host::kit {
namespace {

// One entry of two records, as a coalescing buffer leaves it in a slot.
std::vector<uint8_t> Slot() {
    // Tag a 2, tag b 1, then the count 2 as a little-endian 32-bit value.
    std::vector<uint8_t> slot = {2, 1, 2, 0, 0, 0};
    auto record = [&](uint32_t level, uint64_t ticks, std::vector<uint8_t> payload) {
        const uint64_t header = level | ticks << 3 | uint64_t(payload.size()) << 47;
        for (int i = 0; i < 7; ++i)
            slot.push_back(static_cast<uint8_t>(header >> (8 * i)));
        slot.insert(slot.end(), payload.begin(), payload.end());
    };
    // 22 payload bytes: format 0x10, a flags byte, count 2, the scalar 42 in four bytes, then a
    // string item with offset 0 and length 4, pointing at the bytes after the items.
    record(3, 1000,
           {0x10, 0, 0, 0, 0, 2, 0x00, 4, 42, 0, 0, 0, 0x20, 4, 0, 0, 4, 0, 'g', 'y', 'r', 'o'});
    // Type 3 is neither scalar nor string, so its bytes print as hex.
    record(2, 2000, {0x20, 0, 0, 0, 0, 1, 0x30, 2, 0xAB, 0xCD});
    return slot;
}

TEST(StructuredLogText, RecordsWithTheirArguments) {
    const auto records = DecodeStructuredSlot(Slot());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tagA, 2);
    EXPECT_EQ(records[0].ticks, 1000u);
    EXPECT_EQ(records[0].arguments, (std::vector<std::string>{"42 (0x2a)", "\"gyro\""}));
    EXPECT_EQ(records[1].arguments, (std::vector<std::string>{"abcd"}));
    // Knows only 0x10, so the second record falls back to its offset.
    const std::string text = FormatStructuredLog(records, [](uint32_t format) {
        return format == 0x10 ? std::string("reading %u from %s") : std::string();
    });
    EXPECT_EQ(text, "1000 [3] reading %u from %s 42 (0x2a) \"gyro\"\n2000 [2] format@0x20 abcd\n");
}

TEST(SystemLogText, LocationLevelAndText) {
    EXPECT_EQ(FormatSystemLog({{3, "main.cpp:7", "up"}, {2u | 1u << 31, "a.cpp:1", "long"}}),
              "main.cpp:7 [3] up\na.cpp:1 [2] long (cut)\n");
}

}  // namespace
}  // namespace sim::host::kit
