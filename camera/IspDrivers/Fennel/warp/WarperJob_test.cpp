#include "camera/IspDrivers/Fennel/warp/WarperJob.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace warp;

struct Stream {
    std::vector<uint32_t> words;
    size_t next = 0;
    uint32_t Read() {
        EXPECT_LT(next, words.size()) << "the job read past its stream";
        return next < words.size() ? words[next++] : 0;
    }
};
struct Sink {
    std::vector<int32_t> coordinates;
    void Write(int32_t v) { coordinates.push_back(v); }
};

uint32_t Head0(uint16_t type, uint8_t across, uint8_t rows) {
    return type | uint32_t{across} << 16 | uint32_t{rows} << 24;
}
uint32_t Head1(uint8_t perCell, uint8_t rowsPerCell) {
    return perCell | uint32_t{rowsPerCell} << 8;
}

// Runs a job's start and `rows` row requests; returns the points as (x, y) pairs.
std::vector<int32_t> RunJob(Stream& s, uint32_t rows) {
    auto job = std::make_unique<sJobContext>();
    JobStart(*job, s);
    Sink out;
    for (uint32_t r = 0; r < rows; r++) {
        RowRequest(*job, s, out);
    }
    return out.coordinates;
}

TEST(WarperJob, FourCornersSpanAGridOfFiveRows) {
    // One cell of 4 x 4 tiles: two edges, corners (0,0) (1600,0) / (0,800) (1600,1600).
    Stream s{{Head0(0, 4, 4), Head1(4, 4), 0, 0, 1600, 0, 0, 800, 1600, 1600}};
    const auto xy = RunJob(s, 5);
    ASSERT_EQ(xy.size(), 5u * 5 * 2);
    EXPECT_EQ(s.next, s.words.size());
    for (uint32_t r = 0; r <= 4; r++) {
        for (uint32_t c = 0; c <= 4; c++) {
            const double u = c / 4.0, v = r / 4.0;
            const double x = 1600 * u;
            const double y = 800 * v + 800 * u * v;  // the bottom-right corner sits lower
            EXPECT_NEAR(xy[2 * (5 * r + c)], x, 1) << r << "," << c;
            EXPECT_NEAR(xy[2 * (5 * r + c) + 1], y, 1) << r << "," << c;
        }
    }
}

TEST(WarperJob, UnitWeightsLeaveThePointsAndDoubleWeightsHalveThem) {
    for (const uint32_t w : {0u, 65536u}) {
        Stream s{{Head0(kJobWeights, 1, 1), Head1(1, 1), 1600, 800, w, 3200, 800, w, 1600, 1600, w,
                  3200, 1600, w}};
        const auto xy = RunJob(s, 2);
        ASSERT_EQ(xy.size(), 2u * 2 * 2);
        const double scale = w ? 0.5 : 1.0;
        EXPECT_NEAR(xy[0], 1600 * scale, 1);
        EXPECT_NEAR(xy[1], 800 * scale, 1);
        EXPECT_NEAR(xy[6], 3200 * scale, 1);
        EXPECT_NEAR(xy[7], 1600 * scale, 1);
    }
}

TEST(WarperJob, StripsConsumeOneMoreRowOfEdgesThanThereAreStrips) {
    // Three strips of one tile row, two cells of two tiles across: three edges per row.
    Stream s{{Head0(kJobOffsets, 4, 3), Head1(2, 1)}};
    for (uint32_t row = 0; row < 4; row++) {
        for (uint32_t e = 0; e < 3; e++) {
            s.words.push_back(800 * e);    // x
            s.words.push_back(400 * row);  // y
        }
    }
    // Offsets: the first strip's rows move their points by (+3, -2) each; reads interleave.
    auto job = std::make_unique<sJobContext>();
    JobStart(*job, s);
    EXPECT_EQ(job->edgeCount, 3u);
    Sink out;
    std::vector<uint32_t> offsets(5, (static_cast<uint32_t>(-2) << 16) | 3u);
    for (uint32_t r = 0; r < 4; r++) {
        Stream withOffsets{offsets};
        // The row's offset words come first, then any next row of edges.
        withOffsets.words.insert(withOffsets.words.end(), s.words.begin() + s.next, s.words.end());
        RowRequest(*job, withOffsets, out);
        s.next += withOffsets.next - offsets.size();
    }
    EXPECT_EQ(s.next, s.words.size()) << "four rows of edges for three strips";
    ASSERT_EQ(out.coordinates.size(), 4u * 5 * 2);
    // Row 3 is the bottom edge of the last strip: y = 1200, x every 400.
    for (uint32_t c = 0; c < 5; c++) {
        EXPECT_NEAR(out.coordinates[2 * (15 + c)], 400 * c + 3, 1) << c;
        EXPECT_NEAR(out.coordinates[2 * (15 + c) + 1], 1200 - 2, 1) << c;
    }
}

TEST(WarperJob, RadialTableAndHeaderComeWithTheJob) {
    Stream s{{Head0(kJobCorrection | kJobTable, 1, 1), Head1(1, 1), 0, 0,
              8u | 8u << 8 | 15u << 16 | 8u << 24}};
    for (uint32_t i = 0; i < 128; i++) {
        s.words.push_back(i == 127 ? (64u << 16) | 64u : 0u);
    }
    // A point at the centre stays; one far out takes the last entry, 4 pixels outwards.
    const int32_t far = 400 * 16;
    for (const int32_t y : {0, 0}) {
        s.words.insert(s.words.end(), {0u, static_cast<uint32_t>(y), static_cast<uint32_t>(far),
                                       static_cast<uint32_t>(y)});
    }
    const auto xy = RunJob(s, 1);
    ASSERT_EQ(xy.size(), 4u);
    EXPECT_EQ(xy[0], 0);
    EXPECT_EQ(xy[1], 0);
    EXPECT_NEAR(xy[2], far + 64, 1);
}

}  // namespace
