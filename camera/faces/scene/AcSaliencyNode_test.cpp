#include "camera/faces/scene/AcSaliencyNode.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// An 8-bit map of w x h with rectangles of a value on zero.
struct Map {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Map(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(w_ * h_, 0) {}
    void Fill(uint32_t x, uint32_t y, uint32_t bw, uint32_t bh, uint8_t v) {
        for (uint32_t r = y; r < y + bh; ++r)
            for (uint32_t c = x; c < x + bw; ++c)
                px[r * w + c] = v;
    }
    BmBuffer View() { return {px.data(), h, w, w, kBmTypeU8}; }
};

struct Search {
    std::vector<uint8_t> work;
    AcRect box{};
    bool nothing = true;
    int32_t Run(Map& m, const AcObject& previous = {}) {
        work.assign(AcSaliencyNode::WorkBytes(m.w, m.h), 0);
        return getInitialPos(m.View(), previous, work.data(), work.size(), 63, &box, &nothing);
    }
};

TEST(Saliency, TheLargestConnectedBlobIsFoundAndTiesGoToTheLaterOne) {
    struct Case {
        const char* story;
        std::vector<std::array<uint32_t, 4>> blobs;
        AcRect expected;
    } cases[] = {
        {"the larger blob", {{2, 2, 3, 3}, {10, 4, 4, 4}}, {10, 4, 4, 4}},
        {"equal blobs: the later label", {{2, 2, 3, 3}, {10, 4, 3, 3}}, {10, 4, 3, 3}},
        // A U whose arms meet at the bottom: one region, joined through the label parents.
        {"arms joined below", {{1, 1, 2, 6}, {6, 1, 2, 6}, {1, 6, 7, 1}}, {1, 1, 7, 6}},
        {"blob at the border", {{0, 0, 4, 3}, {13, 7, 3, 3}}, {0, 0, 4, 3}},
    };
    for (const Case& c : cases) {
        Map m(16, 10);
        for (const auto& b : c.blobs)
            m.Fill(b[0], b[1], b[2], b[3], 200);
        Search s;
        ASSERT_EQ(s.Run(m), kAcOk) << c.story;
        ASSERT_FALSE(s.nothing) << c.story;
        EXPECT_FLOAT_EQ(s.box.x, c.expected.x) << c.story;
        EXPECT_FLOAT_EQ(s.box.y, c.expected.y) << c.story;
        EXPECT_FLOAT_EQ(s.box.w, c.expected.w) << c.story;
        EXPECT_FLOAT_EQ(s.box.h, c.expected.h) << c.story;
    }
}

TEST(Saliency, APreviousRegionHoldingMoreThanHalfThePeakIsTheStart) {
    Map m(16, 10);
    m.Fill(10, 4, 4, 4, 200);  // the largest blob
    m.Fill(1, 1, 2, 2, 101);   // the previous region's peak: just over half of 200
    AcObject previous{};
    previous.x = 1;
    previous.y = 1;
    previous.w = 2;
    previous.h = 2;
    previous.score = 4;
    Search s;
    ASSERT_EQ(s.Run(m, previous), kAcOk);
    EXPECT_FLOAT_EQ(s.box.x, 1.0f);
    // Half of the peak or less: a new search.
    m.Fill(1, 1, 2, 2, 100);
    ASSERT_EQ(s.Run(m, previous), kAcOk);
    EXPECT_FLOAT_EQ(s.box.x, 10.0f);
    // A previous region without score is no start either.
    m.Fill(1, 1, 2, 2, 150);
    previous.score = 0;
    ASSERT_EQ(s.Run(m, previous), kAcOk);
    EXPECT_FLOAT_EQ(s.box.x, 10.0f);
}

TEST(Saliency, NothingIsFoundOnAnEmptyMapAndATooSmallWorkAreaIsRefused) {
    Map m(16, 10);
    Search s;
    ASSERT_EQ(s.Run(m), kAcOk);
    EXPECT_TRUE(s.nothing);
    m.Fill(3, 3, 2, 2, 40);  // below the region threshold 63
    ASSERT_EQ(s.Run(m), kAcOk);
    EXPECT_TRUE(s.nothing);
    m.Fill(3, 3, 2, 2, 90);
    std::vector<uint8_t> small(100);
    AcRect box;
    bool nothing;
    EXPECT_EQ(getInitialPos(m.View(), {}, small.data(), small.size(), 63, &box, &nothing),
              kAcNoRoom);
}

TEST(Saliency, AMapLargerThanTheResultHoldsIsRefused) {
    AcSaliencyNode node;
    AcNodeStateWords state{1, kAcNodeCreated, 0};
    AcSaliencyNodeConfig config = kAcSaliencyNodeConfigDefaultRawData;
    config.mapWidth = 81;  // rows of the result's map are 80 bytes
    EXPECT_EQ(node.init(&config, state), kAcBadArgument);
    config = kAcSaliencyNodeConfigDefaultRawData;
    config.mapHeight = 57;  // 4480 bytes hold 56 rows
    EXPECT_EQ(node.init(&config, state), kAcBadArgument);
    EXPECT_EQ(node.init(nullptr, state), kAcOk);
    EXPECT_EQ(state.tag, kAcNodeReady);
    EXPECT_EQ(state.frameCounter, 0xDE7u);
}

}  // namespace
