#include "camera/backend/FrameHistory/CFrameHistoryRing.h"

#include <gtest/gtest.h>

#include <array>

#include "kfx/core/CBuffer.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class FrameHistoryRingTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr size_t kFrames = 8;

    void SetUp() override {
        FrameworkTest::SetUp();
        const size_t sizes[] = {64};
        const size_t alignments[] = {64};
        const size_t strides[] = {64};
        images = new CBufferPoolStatic("images", nullptr, kFrames, 1, sizes, alignments, strides);
        hostMeta =
            new CBufferPoolStatic("hostMeta", nullptr, kFrames, 1, sizes, alignments, strides);
        framePool = new CPool(4, CFrameHistoryRing::kEntryBytes, 8);
    }
    void TearDown() override {
        delete framePool;
        delete hostMeta;
        delete images;
        FrameworkTest::TearDown();
    }

    // A frame with an image in slots 0 and 5 and a host-metadata block; the caller's references
    // are given back once the ring has taken its own.
    struct sFrame {
        std::array<CBuffer*, kHistorySlots> slots{};
        uint32_t number;
    };
    sFrame Take(uint32_t number) {
        sFrame frame{{}, number};
        frame.slots[kHistoryRawImage] = images->Get(0);
        frame.slots[kHistoryHostMeta] = hostMeta->Get(0);
        return frame;
    }
    static void Drop(sFrame& frame) {
        for (CBuffer*& b : frame.slots)
            if (b)
                b->Release();
    }
    bool Store(CFrameHistoryRing& ring, uint32_t number, bool enqueue, sFrameHistoryEvicted* out,
               sFrameDescriptor** kept = nullptr) {
        sFrame frame = Take(number);
        last = frame.slots[kHistoryRawImage];
        const bool result = ring.PutFrameInFrameHistory(3, frame.slots.data(), sizeof number,
                                                        &frame.number, enqueue, out, kept);
        Drop(frame);
        return result;
    }
    static uint32_t NumberOf(sFrameDescriptor* entry) {
        uint32_t number;
        std::memcpy(&number, CMsgQueue::Extra(entry), sizeof number);
        return number;
    }
    bool PoolsFull() const {
        return images->BufferInPoolGet() == kFrames && hostMeta->BufferInPoolGet() == kFrames &&
               framePool->Outstanding() == 0;
    }

    CBufferPoolStatic* images = nullptr;
    CBufferPoolStatic* hostMeta = nullptr;
    CPool* framePool = nullptr;
    CBuffer* last = nullptr;
};

TEST_F(FrameHistoryRingTest, DepthZeroKeepsNothingAndHandsTheFrameOut) {
    {
        CFrameHistoryRing ring(framePool, 4);
        sFrameHistoryEvicted evicted;
        EXPECT_FALSE(Store(ring, 1, true, &evicted));
        EXPECT_EQ(ring.Count(), 0u);
        EXPECT_EQ(evicted.image, last);
        EXPECT_NE(evicted.hostMeta, nullptr);
        evicted.Release();
    }
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryRingTest, FullRingEvictsTheOldestInOrder) {
    {
        CFrameHistoryRing ring(framePool, 4);
        ASSERT_EQ(ring.SetDepth(3), 0);
        sFrameHistoryEvicted evicted;
        CBuffer* first = nullptr;
        for (uint32_t n = 1; n <= 3; ++n) {
            EXPECT_TRUE(Store(ring, n, true, &evicted));
            if (n == 1)
                first = last;
            EXPECT_EQ(evicted.image, nullptr);
        }
        EXPECT_TRUE(Store(ring, 4, true, &evicted));
        EXPECT_EQ(evicted.image, first);
        ASSERT_EQ(ring.Count(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(NumberOf(ring.Peek(i)), i + 2);
        EXPECT_EQ(CMsgQueue::Buffers(ring.Peek(2))[kHistoryRawImage], last);
        EXPECT_EQ(CFrameHistoryRing::HeldCount(ring.Peek(0)), 0u);
        evicted.Release();
        // The evicted frame's buffers are free once its holder gives them back.
        EXPECT_EQ(images->BufferInPoolGet(), kFrames - 3);
        // A smaller depth drops the oldest frames.
        ASSERT_EQ(ring.SetDepth(1), 0);
        ASSERT_EQ(ring.Count(), 1u);
        EXPECT_EQ(NumberOf(ring.Peek(0)), 4u);
    }
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryRingTest, DepthIsBoundedByTheCapacity) {
    CFrameHistoryRing ring(framePool, 4);
    ASSERT_EQ(ring.SetDepth(2), 0);
    EXPECT_EQ(ring.SetDepth(5), -1);
    EXPECT_EQ(ring.Depth(), 2u);
    EXPECT_EQ(ring.SetDepth(4), 0);
}

TEST_F(FrameHistoryRingTest, FrameNotQueuedIsKeptOutsideTheRing) {
    {
        CFrameHistoryRing ring(framePool, 4);
        ASSERT_EQ(ring.SetDepth(2), 0);
        sFrameHistoryEvicted evicted;
        sFrameDescriptor* kept = nullptr;
        EXPECT_TRUE(Store(ring, 7, false, &evicted, &kept));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(ring.Count(), 0u);
        EXPECT_EQ(NumberOf(kept), 7u);
        EXPECT_EQ(evicted.image, last);
        ring.ReleaseOneFrame(kept);
        evicted.Release();
    }
    EXPECT_TRUE(PoolsFull());
}

TEST_F(FrameHistoryRingTest, SharedFramePoolRunningDryPassesTheFrameOn) {
    // Two channels share four entries: the second ring finds none left and keeps nothing.
    {
        CFrameHistoryRing a(framePool, 4);
        CFrameHistoryRing b(framePool, 4);
        ASSERT_EQ(a.SetDepth(4), 0);
        ASSERT_EQ(b.SetDepth(4), 0);
        sFrameHistoryEvicted evicted;
        for (uint32_t n = 1; n <= 4; ++n)
            ASSERT_TRUE(Store(a, n, true, &evicted));
        EXPECT_FALSE(Store(b, 5, true, &evicted));
        EXPECT_EQ(b.Count(), 0u);
        EXPECT_EQ(evicted.image, last);
        evicted.Release();
        // A ring as deep as the whole pool still turns over: its oldest frame makes room.
        CBuffer* oldest = CMsgQueue::Buffers(a.Peek(0))[kHistoryRawImage];
        EXPECT_TRUE(Store(a, 6, true, &evicted));
        EXPECT_EQ(evicted.image, oldest);
        EXPECT_EQ(NumberOf(a.Peek(0)), 2u);
        EXPECT_EQ(NumberOf(a.Peek(3)), 6u);
        evicted.Release();
    }
    EXPECT_TRUE(PoolsFull());
}

}  // namespace
