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
