#include "camera/common/util/compressed_layout.h"

#include <gtest/gtest.h>

#include "kfx/testing/FrameworkTest.h"

namespace {

using CompressedLayoutTest = kfx::testing::FrameworkTest;

// A raw plane's line headers come first and its payload after them; the plane holds both.
TEST(CompressedLayout, ARawPlaneHasItsLineHeadersBeforeItsPayload) {
    const sCompressBufferConfig c = CompressedRawLayout(128, 1080, 2880 * 1080);
    EXPECT_EQ(c.dataOffset, 0u);
    EXPECT_EQ(c.pitch, 128u);
    EXPECT_EQ(c.dataSize, 128u * 1080);
    EXPECT_EQ(c.headerOffset, 128u * 1080);
    EXPECT_EQ(c.headerSize, 2880u * 1080);
    EXPECT_EQ(c.compressType, 1u);
    EXPECT_EQ(CompressedPlaneBytes(c), 128u * 1080 + 2880u * 1080);
}

// Each field is read from its own 64-bit word; a pool without a layout, or with one of another
// type, reads as zeros (with its warning or error), and the record read is of type 1 either way.
TEST_F(CompressedLayoutTest, FieldsReadAsTheirWordsOrAsZeros) {
    const size_t none[] = {0, 0};
    CBufferPoolProxy pool("pool", nullptr, 1, 1, none, none, none);
    EXPECT_EQ(CompressedLayoutWordGet(&pool, 0, 3, 0), 0u) << "no layout yet";
    EXPECT_EQ(CompressedLayoutWordGet(nullptr, 0, 3, 0), 0u);
    sCompressBufferConfig planes[kBufferMaxPlanes] = {};
    planes[0] = CompressedLayout(1, 2, 3, 4, 5, 6, 7, 8);
    planes[1] = CompressedLayout(11, 12, 13, 14, 15, 16, 17, 18);
    pool.Configure(2, none, none, none, planes);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(CompressedLayoutWordGet(&pool, 0, i, 0), i + 1);
        EXPECT_EQ(CompressedLayoutWordGet(&pool, 1, i, 0), i + 11);
    }
    const sCompressBufferConfig read = CompressedLayoutGet(&pool, 1, 0);
    EXPECT_EQ(read.headerOffset, 16u);
    EXPECT_EQ(read.headerMode2, 18u);
    EXPECT_EQ(CompressedLayoutWordGet(&pool, 2, 0, 0), 0u) << "a plane without a layout";
    planes[0].compressType = 2;
    pool.Configure(2, none, none, none, planes);
    const sCompressBufferConfig other = CompressedLayoutGet(&pool, 0, 0);
    EXPECT_EQ(other.pitch, 0u);
    EXPECT_EQ(other.dataSize, 0u);
    EXPECT_EQ(other.compressType, 1u);
}

}  // namespace
