/*
 * Checks histograms from the descriptor word up to the registered channel, with a recording port
 * and registry in place of the firmware. Decoding and bucket choice are tested on the shape alone;
 * the later tests create histograms through a table, record into them and compare counts, entries
 * and state names. Time is passed in or set on the port, so the residency figures are exact.
 */
#include "power/report/histogram.h"

#include <gtest/gtest.h>

#include "kit/abi/statreport.h"
#include "power/testing/fake_port_test_support.h"

namespace warden {
namespace {

using testing::RecordingPort;
using testing::RecordingRegistry;

TEST(HistogramShape, DecodesEveryField) {
    // Residency, 2 x 10 buckets, width 5 x 100, offset mode, offset 3 x 1000, index 17.
    const uint32_t d =
        1 | 2 << 1 | 1 << 7 | 5 << 8 | 2 << 14 | 1 << 16 | 3 << 17 | 3 << 23 | 17 << 25;
    const HistogramShape s = HistogramShape::Decode(d);
    EXPECT_TRUE(s.residency);
    EXPECT_EQ(s.buckets, 20u);
    EXPECT_EQ(s.width, 500u);
    EXPECT_TRUE(s.offset_mode);
    EXPECT_EQ(s.offset, 3000u);
    EXPECT_EQ(s.index, 17u);
    // The builder encodes this width as 50 x 10, not 5 x 100 as in the word above; both decode to
    // 500.
    EXPECT_EQ(HistogramShape::Decode(HistogramDescriptor(17, true, 20, 500, 3000)).width, 500u);
}

struct BucketCase {
    uint32_t descriptor;
    uint64_t value;
    uint32_t bucket;
};
class Buckets : public ::testing::TestWithParam<BucketCase> {};
TEST_P(Buckets, Index) {
    EXPECT_EQ(HistogramShape::Decode(GetParam().descriptor).BucketOf(GetParam().value),
              GetParam().bucket);
}
// In offset mode these cover a value below the offset, one exactly on it, one inside (250 / 100
// gives 2), one past the last bucket, and a width of 0, which puts every value in bucket 0.
INSTANTIATE_TEST_SUITE_P(
    Values, Buckets,
    ::testing::Values(BucketCase{HistogramDescriptor(0, false, 10, 100, 1000), 999, 0},
                      BucketCase{HistogramDescriptor(0, false, 10, 100, 1000), 1000, 0},
                      BucketCase{HistogramDescriptor(0, false, 10, 100, 1000), 1250, 2},
                      BucketCase{HistogramDescriptor(0, false, 10, 100, 1000), 99999, 9},
                      BucketCase{HistogramDescriptor(0, false, 10, 0, 0), 12345, 0},
                      // Shift mode: the value is shifted by o, and buckets start at 0.
                      BucketCase{HistogramDescriptor(0, false, 8, 1, 4, false), 0x35, 3}));

// The table keeps references to the port and registry and frees through the port when destroyed,
// so both must be declared before it.
struct Table {
    RecordingPort port;
    RecordingRegistry registry;
    HistogramTable table{port, registry, kDefaultHistogramLimit};
};

TEST(Histogram, SamplesCountAndChannelsAreNamed) {
    Table t;
    Histogram* h = pm_histogram_create(
        t.table, {HistogramDescriptor(7, false, 4, 250), "ISP", "MB"}, "Bandwidth");
    ASSERT_NE(h, nullptr);
    // With a width of 250, 0 and 100 fall in bucket 0 and 300 in bucket 1; 5000 gives 20 and is
    // held to bucket 3.
    for (uint64_t v : {0u, 100u, 300u, 5000u, 5000u})
        pm_histogram_add(t.port, h, v);
    EXPECT_EQ(h->count(0), 2u);
    EXPECT_EQ(h->count(1), 1u);
    EXPECT_EQ(h->count(3), 2u);
    const auto& channel = t.registry.channels.at(PLX_statreport_pack("WDNHI007"));
    EXPECT_EQ(channel.group, "Bandwidth");
    EXPECT_EQ(channel.name, "ISP");
    EXPECT_EQ(channel.states.at(0), " 250MB") << "each state shows its bucket's upper bound";
    EXPECT_EQ(channel.states.at(3), "1000MB");
    EXPECT_EQ(HistogramChannelId(112), PLX_statreport_pack("WDNHI1;2"));
}

TEST(Histogram, NothingIsMadeBeyondTheLimitOrWithoutBuckets) {
    Table t;
    // Index 46 equals the default limit, and the limit itself is already out of range.
    EXPECT_EQ(pm_histogram_create(t.table, {HistogramDescriptor(46, false, 4, 1), "x"}, "g"),
              nullptr);
    // A residency histogram needs at least two buckets.
    EXPECT_EQ(pm_histogram_create(t.table, {HistogramDescriptor(1, true, 1, 1), "x"}, "g"),
              nullptr);
    EXPECT_TRUE(t.registry.channels.empty());
}

TEST(Histogram, ResidencyCountsTimeInUnitsOf2048Ticks) {
    Table t;
    Histogram* h = pm_histogram_create(t.table, {HistogramDescriptor(2, true, 3, 1), "SOC"},
                                       "State Residency");
    ASSERT_NE(h, nullptr);
    // Bucket 0 is current from the start, so this call starts the timing without counting an
    // entry.
    h->Residency(t.port, 0, 1000);
    h->Residency(t.port, 0, 5000);  // The same bucket: nothing changes now.
    EXPECT_EQ(h->count(0), 0u);
    h->Residency(t.port, 2, 1000 + 4096 * 3);
    // 12288 ticks passed since time 1000, and 12288 / 2048 is 6.
    EXPECT_EQ(h->count(0), 6u);
    EXPECT_EQ(h->transitions(2), 1u);
    // A read of the current bucket carries the time up to the read.
    t.port.now = 1000 + 4096 * 3 + 2048 * 5;
    uint64_t entries = 0;
    EXPECT_EQ(h->Read(t.port, 2, &entries), 5u);
    EXPECT_EQ(entries, 1u);
    // Leaving stops the timing.
    h->Residency(t.port, 2, kResidencyLeave);
    t.port.now += 2048 * 100;
    // The count stays at 5 although 100 more units have passed, since no bucket is being timed.
    EXPECT_EQ(h->Read(t.port, 2, &entries), 5u);
}

}  // namespace
}  // namespace warden
