#include "kfx/channels/CIOPRingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kfx/testing/FrameworkTest.h"

namespace {

class RingTest : public kfx::testing::FrameworkTest {
protected:
    // A writer and a reader over one region of `bytes`.
    void Make(size_t bytes) {
        region = _kfxMalloc(bytes);
        writer = new CIOPRingBuffer("w", nullptr, region, bytes, false, -1, 0, 0, 0, true, nullptr);
        reader = new CIOPRingBuffer("r", nullptr, region, bytes, true, -1, 0, 0, 0, false, nullptr);
        header = static_cast<sIOPRingHeader*>(region);
    }
    void TearDown() override {
        delete writer;
        delete reader;
        _kfxFree(region);
        FrameworkTest::TearDown();
    }
    int Write(size_t length, uint32_t a = 0) {
        std::vector<uint8_t> data(length, static_cast<uint8_t>(length));
        return writer->WriteMessage(data.data(), length, a + 1, a);
    }
    void* region = nullptr;
    CIOPRingBuffer* writer = nullptr;
    CIOPRingBuffer* reader = nullptr;
    sIOPRingHeader* header = nullptr;
};

TEST_F(RingTest, ItemsTakeWholeLinesAndCarryTheirWords) {
    Make(192 + 256);
    EXPECT_EQ(header->size, 256u);
    EXPECT_EQ(header->version, 0x00070000u);
    EXPECT_EQ(CIOPRingBuffer::ItemBytes(48), 64u);
    EXPECT_EQ(CIOPRingBuffer::ItemBytes(49), 128u);
    ASSERT_EQ(Write(48, 7), 0);
    EXPECT_EQ(header->writeOffset, 64u);
    ASSERT_EQ(Write(49, 9), 0);
    EXPECT_EQ(header->writeOffset, 192u);
    uint8_t buffer[64];
    size_t length = sizeof(buffer);
    uint64_t a = 0, b = 0;
    uint32_t version = 0;
    ASSERT_EQ(reader->ReadMessage(buffer, length, false, &a, &b, &version), 0);
    EXPECT_EQ(length, 48u);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 8u);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(buffer[47], 48);
    length = 10;  // too small: the item stays
    EXPECT_EQ(reader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(header->readOffset, 64u);
    reader->DiscardAllMessage();
    length = sizeof(buffer);
    EXPECT_EQ(reader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr), -1);
}

TEST_F(RingTest, FullAndWrappingRings) {
    Make(200);  // data area of 8 bytes: nothing fits
    EXPECT_EQ(Write(0), -1);
    delete writer;
    delete reader;
    _kfxFree(region);

    Make(192 + 256);
    // rd = 0 and an item that would end exactly at the end: refused, or the ring looks empty.
    header->readOffset = header->writeOffset = 0;
    ASSERT_EQ(Write(100), 0);  // 128 bytes, at 0
    EXPECT_EQ(Write(100), -1);
    // rd = wr = 192 and a 128-byte item: the header at 192 marks the wrap, the item goes at 0.
    header->readOffset = header->writeOffset = 192;
    ASSERT_EQ(Write(100, 3), 0);
    EXPECT_EQ(header->writeOffset, 128u);
    uint8_t buffer[128];
    size_t length = sizeof(buffer);
    uint64_t a = 0;
    ASSERT_EQ(reader->ReadMessage(buffer, length, false, &a, nullptr, nullptr), 0);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(header->readOffset, 128u);
}

TEST_F(RingTest, OffsetsAndLengthsFromThePeerAreChecked) {
    Make(192 + 256);
    header->readOffset = 1000;  // outside the data area
    EXPECT_EQ(Write(10), -1);
    header->readOffset = 0;
    ASSERT_EQ(Write(10), 0);
    header->writeOffset = 70;  // not an item boundary
    uint8_t buffer[256];
    size_t length = sizeof(buffer);
    EXPECT_EQ(reader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr), -1);
    header->writeOffset = 64;
    reinterpret_cast<sIOPRingItem*>(header + 1)->length = 5000;  // runs past what was written
    EXPECT_EQ(reader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr), -1);
}

}  // namespace
