// The defocus histogram's bin mapping, smoothing, shifting and queries against values worked by
// hand from its bin layout (4 lens codes a bin, bin 46 at 0).

#include "camera/focus/pdaf/engine/pdaf_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace PDAF {
namespace {

std::unique_ptr<Histogram> With(std::initializer_list<std::pair<int, float>> counts,
                                float confidence = 1.0f) {
    auto h = std::make_unique<Histogram>();
    for (auto [bin, count] : counts) {
        h->bins[bin].count = count;
        h->bins[bin].weightedCount = 2 * count;
        h->bins[bin].confidence = confidence * count;
    }
    h->refresh();
    return h;
}

TEST(PdafHistogram, LocationsMapToTheLowerBinAndAFraction) {
    const struct {
        float x;
        int bin;
        float fraction;
    } cases[] = {
        {0, 46, 0},   {2, 46, 0.5f},    {-1, 45, 0.75f}, {-4, 44, 1},    {500, 91, 1},
        {-500, 0, 0}, {183, 91, 0.75f}, {-184, 0, 0},    {1e30f, 91, 1}, {NAN, 46, 0},
    };
    Histogram h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        int bin = -1;
        float fraction = -1;
        h.GetBinsForLocation(c.x, &bin, &fraction);
        EXPECT_EQ(bin, c.bin);
        EXPECT_FLOAT_EQ(fraction, c.fraction);
    }
    EXPECT_FLOAT_EQ(h.bins[0].location, -184);
    EXPECT_FLOAT_EQ(h.bins[92].location, 184);
}

TEST(PdafHistogram, AnEmptyHistogramAnswersNeutrally) {
    Histogram h;
    float spread = -1;
    for (unsigned which : {0u, 1u}) {
        EXPECT_FLOAT_EQ(h.getPercentileForLocation(17, which), 50);
        EXPECT_FLOAT_EQ(h.getLocationOfPercentile(30, &spread, which), 0);
        EXPECT_FLOAT_EQ(spread, 0);
        EXPECT_FLOAT_EQ(h.getLocationOfTruncatedAverage(30, which), 0);
    }
    // A mass selector that does not exist reads as empty.
    auto full = With({{46, 1}});
    EXPECT_FLOAT_EQ(full->getPercentileForLocation(0, 7), 50);
}

TEST(PdafHistogram, OffsetMovesTheMassAndFilterSpreadsItToOccupiedNeighbours) {
    auto h = With({{46, 3}});
    h->total = 5;
    h->offset(8);
    EXPECT_FLOAT_EQ(h->bins[46].count, 0);
    EXPECT_FLOAT_EQ(h->bins[48].count, 3);
    EXPECT_FLOAT_EQ(h->firstLocation, 8);
    EXPECT_FLOAT_EQ(h->total, 5);
    h->offset(2);  // half way to the next bin
    EXPECT_FLOAT_EQ(h->bins[48].count, 1.5f);
    EXPECT_FLOAT_EQ(h->bins[49].count, 1.5f);

    auto single = With({{10, 4}});
    single->filter();
    EXPECT_FLOAT_EQ(single->bins[10].count, 4);
    EXPECT_FLOAT_EQ(single->bins[9].count, 0);
    // Each of two neighbours gives the other a quarter and keeps three quarters.
    auto pair = With({{46, 4}, {47, 8}});
    pair->filter();
    EXPECT_FLOAT_EQ(pair->bins[46].count, 5);
    EXPECT_FLOAT_EQ(pair->bins[47].count, 7);
    EXPECT_FLOAT_EQ(pair->bins[47].weightedCount, 14);
    pair->refresh();
    // At 2: half of bin 46's running sum (5) and half of bin 47's (12), of 12.
    EXPECT_NEAR(pair->getPercentileForLocation(2, Histogram::kCount), 8.5f * 100 / 12, 1e-4);
    // The end bins have one neighbour: the missing quarter stays.
    auto edge = With({{0, 4}, {1, 4}});
    edge->filter();
    EXPECT_FLOAT_EQ(edge->bins[0].count, 4);
}

TEST(PdafHistogram, PercentilesAndTruncatedAverage) {
    float spread = -1;
    // One sample at 0: the median falls mid-bin (-2) and is held to the occupied range.
    auto one = With({{46, 1}});
    EXPECT_FLOAT_EQ(one->getLocationOfPercentile(50, &spread, Histogram::kCount), 0);
    EXPECT_FLOAT_EQ(spread, 0.5f);

    // Bins at 0 and 8 with confidence 1 and 3: the mass above the 25th percentile is half of
    // bin 46 (weight 0.5 at 0) and bin 48 (weight 3 at 8).
    auto h = std::make_unique<Histogram>();
    h->bins[46] = {0, 1, 1, 1, 0, 0};
    h->bins[48] = {8, 3, 1, 1, 0, 0};
    h->refresh();
    EXPECT_NEAR(h->getLocationOfTruncatedAverage(25, Histogram::kCount), 24.0f / 3.5f, 1e-5);
    EXPECT_FLOAT_EQ(h->getLocationOfPercentile(75, &spread, Histogram::kCount), 6);
    EXPECT_FLOAT_EQ(spread, 0.5f);
    EXPECT_FLOAT_EQ(h->getLocationOfPercentile(100, &spread, Histogram::kWeighted), 8);
    EXPECT_FLOAT_EQ(spread, 0);
}

TEST(PdafHistogram, WeightedSumAddsScaledBinsAndTotals) {
    auto a = With({{46, 2}});
    auto b = With({{50, 1}});
    a->total = 10;
    b->total = 4;
    Histogram inputs[3] = {*a, *b, *a};
    const float weights[3] = {0.5f, 2, 0};
    Histogram out;
    Histogram::WeightedSum(inputs, weights, 3, out);
    EXPECT_FLOAT_EQ(out.bins[46].count, 1);
    EXPECT_FLOAT_EQ(out.bins[50].count, 2);
    EXPECT_FLOAT_EQ(out.total, 13);
    EXPECT_FLOAT_EQ(out.totalValid, 3);
    EXPECT_FLOAT_EQ(out.totalWeighted, 6);
    EXPECT_FLOAT_EQ(out.lastLocation, 16);
}

}  // namespace
}  // namespace PDAF
