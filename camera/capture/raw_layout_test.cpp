#include "camera/capture/raw_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(RawLayout, TheSecondExposureFollowsTheFirstOrIsTheWholeCompressedBuffer) {
    struct Case {
        const char* what;
        uint64_t bufferBytes;
        uint32_t lines, stride;
        bool compressed;
        bool lent;
        uint64_t offset, size;
    };
    // 1188 lines of 4224 bytes are 5,018,112 bytes.
    const Case cases[] = {
        {"room for both", 2 * 5018112, 1188, 4224, false, true, 5018112, 5018112},
        {"room for both and more", 2 * 5018112 + 64, 1188, 4224, false, true, 5018112, 5018112},
        {"one byte short of the second", 2 * 5018112 - 1, 1188, 4224, false, false, 0, 0},
        {"room for one exposure only", 5018112, 1188, 4224, false, false, 0, 0},
        {"no lines", 2 * 5018112, 0, 4224, false, false, 0, 0},
        {"compressed: the whole buffer", 3000000, 1188, 4224, true, true, 0, 3000000},
        {"compressed, an empty buffer", 0, 1188, 4224, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto view =
            raw_layout::SecondExposureView(c.bufferBytes, c.lines, c.stride, c.compressed);
        ASSERT_EQ(view.has_value(), c.lent);
        if (view) {
            EXPECT_EQ(view->offset, c.offset);
            EXPECT_EQ(view->size, c.size);
        }
    }
}

}  // namespace

namespace {

TEST(RawLayout, OnlyHalfBuffersWithASensorThatKeepsTheSecondFramesLeaveThemOutOfTheDma) {
    struct Case {
        const char* what;
        raw_layout::sSifrFrameInputs in;
        bool disabled;
    };
    const Case cases[] = {
        {"no second exposure", {false, true, 1, false}, false},
        {"full buffers", {true, false, 1, false}, false},
        {"half buffers, the sensor keeps the frames", {true, true, 0, false}, true},
        {"half buffers, a skip ratio in force", {true, true, 2, true}, true},
        {"half buffers, the sensor drops the frames", {true, true, 0, true}, false},
        {"half buffers, a bracket's frame with both in one buffer",
         {true, true, 2, true, true},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw_layout::SifrFrameDisabled(c.in), c.disabled);
    }
    // The lines that the output writes are the lines that the buffer is checked for.
    EXPECT_EQ(raw_layout::OutputLines(3024, true), 1512u);
    EXPECT_EQ(raw_layout::OutputLines(3024, false), 3024u);
}

TEST(RawLayout, ABufferIsWrittenAtItsOwnStrideWhereTheDmaCanTakeIt) {
    struct Case {
        const char* what;
        uint64_t bufferStride;
        uint32_t lineBytes;
        uint32_t stride;
    };
    const Case cases[] = {
        {"no stride given: the line in whole bursts", 0, 1260, 1280},
        {"the buffer's own, wider than the line", 1344, 1260, 1344},
        {"the buffer's own, exactly the line", 4224, 4224, 4224},
        {"not whole bursts, which the DMA cannot program", 1260, 1260, 1280},
        {"shorter than the line", 1216, 1260, 1280},
        {"past the DMA's register", 0x10000, 1260, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw_layout::DmaLineStride(c.bufferStride, c.lineBytes), c.stride);
    }
}

TEST(RawLayout, AHostsSensorRegionIsTakenOnlyInsideTheFrame) {
    EXPECT_TRUE(raw_layout::RegionInsideFrame({0, 0, 4032, 3024}, 4032, 3024));
    EXPECT_TRUE(raw_layout::RegionInsideFrame({16, 8, 4016, 3016}, 4032, 3024));
    EXPECT_FALSE(raw_layout::RegionInsideFrame({16, 0, 4032, 3024}, 4032, 3024));
    EXPECT_FALSE(raw_layout::RegionInsideFrame({0, 0, 4032, 3025}, 4032, 3024));
    EXPECT_FALSE(raw_layout::RegionInsideFrame({65535, 0, 2, 2}, 4032, 3024));
    EXPECT_FALSE(raw_layout::RegionInsideFrame({0, 0, 0, 3024}, 4032, 3024));
}

// A read-out window is held to the frame from both sides: a negative origin is outside it.
TEST(RawLayout, AReadOutWindowLiesWithinTheFrameFromItsOrigin) {
    EXPECT_TRUE(raw_layout::WindowInsideFrame({0, 0, 4032, 3024}, 4032, 3024));
    EXPECT_FALSE(raw_layout::WindowInsideFrame({-16, 0, 2016, 1512}, 4032, 3024));
    EXPECT_FALSE(raw_layout::WindowInsideFrame({0, -1, 2016, 1512}, 4032, 3024));
    EXPECT_FALSE(raw_layout::WindowInsideFrame({2017, 0, 2016, 1512}, 4032, 3024));
    EXPECT_FALSE(raw_layout::WindowInsideFrame({0, 0, 0xFFFFFFFFu, 1512}, 4032, 3024));
}

}  // namespace
