#include "camera/backend/FrameHistory/CFrameHistoryRing.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "camera/records/sMetaData.h"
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
                                                        &frame.number, false, enqueue, out, kept);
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

// The choice of the frame to keep, worked from the rules: a short newest exposure wins outright;
// the focus score, quartered without the scale flag and halved or quartered by the scale mode,
// is weighed by age in a deeper ring and by hold time (in fifteenths of a second) at depth 1.
TEST(PickBestFrameHistoryFrame, WeighsFocusByAgeOrHoldTime) {
    struct sCase {
        const char* name;
        size_t depth;
        std::vector<sFrameHistoryCandidate> frames;
        size_t expected;
    };
    // exposure, focus sum, scale flag, scale mode, held count, rate (Q8).
    const auto f = [](uint32_t us, int64_t sum, uint64_t held = 0, uint16_t flag = 1,
                      uint32_t mode = 0, uint16_t rate = 30 * 256) {
        return sFrameHistoryCandidate{us, sum, flag, mode, held, rate};
    };
    const sCase cases[] = {
        {"a newest exposure under 10 ms wins", 1, {f(20000, 1000), f(9999, 10)}, 1},
        {"the held frame, not yet held, keeps a tie", 1, {f(20000, 1000), f(20000, 1000)}, 0},
        {"held one fifteenth: 950 against 999", 1, {f(20000, 1000, 2), f(20000, 999)}, 1},
        {"held one fifteenth: 950 against 949", 1, {f(20000, 1000, 2), f(20000, 949)}, 0},
        {"held past three fifteenths weighs nothing", 1, {f(20000, 1000000, 8), f(20000, 1)}, 1},
        {"a rate of 0 counts no hold", 1, {f(20000, 1000, 8, 1, 0, 0), f(20000, 999)}, 0},
        {"no score at all: the newest", 1, {f(20000, 0), f(20000, 0)}, 1},
        {"a negative sum does not count", 1, {f(20000, -5), f(20000, 0)}, 1},
        {"no scale flag quarters: 250 against 300", 1, {f(20000, 1000, 0, 0), f(20000, 300)}, 1},
        {"scale mode 2 quarters again: 1000 against 225",
         1,
         {f(20000, 1000), f(20000, 3600, 0, 0, 2)},
         0},
        {"scale mode 1 halves: 1000 against 600", 1, {f(20000, 1000), f(20000, 1200, 0, 1, 1)}, 0},
        {"by age: 850, 950, 960", 3, {f(20000, 1000), f(20000, 1000), f(20000, 960)}, 2},
        {"by age: 850, 1045, 1000", 3, {f(20000, 1000), f(20000, 1100), f(20000, 1000)}, 1},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(PickBestFrameHistoryFrame(c.depth, c.frames), c.expected) << c.name;
}

// At depth 1 the held frame stays while it focuses better than each new one, and loses once it
// has been held too long, or to a store that replaces; the loser's image is handed out.
TEST_F(FrameHistoryRingTest, DepthOneKeepsTheBetterOfTheHeldAndTheNewFrame) {
    const size_t sizes[] = {sizeof(sMetaData)};
    const size_t alignments[] = {64};
    CBufferPoolStatic metas("metas", nullptr, 4, 1, sizes, alignments, nullptr);
    {
        CFrameHistoryRing ring(framePool, 4);
        ASSERT_EQ(ring.SetDepth(1), 0);
        sFrameHistoryEvicted evicted;
        // Frames of 20 ms at 30 frames a second whose windows sum to `score`.
        const auto store = [&](uint32_t number, uint64_t score, bool replace = false) {
            sFrame frame = Take(number);
            frame.slots[kHistoryMetaData] = metas.Get(0);
            auto* m = static_cast<sMetaData*>(frame.slots[kHistoryMetaData]->PlaneAddress(0));
            *m = sMetaData{};
            m->ae.exposureUs = 20000;
            m->frameRateQ8 = 30 * 256;
            m->af.windowScoreMain[3] = score;
            last = frame.slots[kHistoryRawImage];
            const bool kept =
                ring.PutFrameInFrameHistory(3, frame.slots.data(), sizeof number, &frame.number,
                                            replace, true, &evicted, nullptr);
            Drop(frame);
            return kept;
        };
        EXPECT_TRUE(store(1, 1000));
        CBuffer* first = last;
        EXPECT_FALSE(store(2, 999)) << "held once: still weighs 1000";
        EXPECT_EQ(evicted.image, last);
        ASSERT_EQ(ring.Count(), 1u);
        EXPECT_EQ(NumberOf(ring.Peek(0)), 1u);
        EXPECT_EQ(CFrameHistoryRing::HeldCount(ring.Peek(0)), 1u);
        EXPECT_TRUE(store(3, 999)) << "held twice: one fifteenth of a second, 950";
        EXPECT_EQ(evicted.image, first);
        ASSERT_EQ(ring.Count(), 1u);
        EXPECT_EQ(NumberOf(ring.Peek(0)), 3u);
        EXPECT_EQ(CFrameHistoryRing::HeldCount(ring.Peek(0)), 0u);
        // A replacing store weighs nothing: the far worse frame takes the held one's place.
        CBuffer* third = last;
        EXPECT_TRUE(store(4, 1, true));
        EXPECT_EQ(evicted.image, third);
        ASSERT_EQ(ring.Count(), 1u);
        EXPECT_EQ(NumberOf(ring.Peek(0)), 4u);
        EXPECT_EQ(CFrameHistoryRing::HeldCount(ring.Peek(0)), 0u);
        evicted.Release();
    }
    EXPECT_TRUE(PoolsFull());
    EXPECT_EQ(metas.BufferInPoolGet(), 4u);
}

}  // namespace
