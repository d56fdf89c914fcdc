// The detector's baseline acquisition under a low amplitude ratio: scans weighed by their noise
// until the estimate settles, unstable scans kept apart and corrected for compression, and an
// acquisition cut short by a return that rises above what it had seen. Expected values are the
// weighted means worked out here.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorhub/proximity/radar/TambourDetector.h"

namespace {

struct Fed {
    TambourDetector::Events last;
    uint32_t scans = 0;
};

class Acquisition : public testing::Test {
protected:
    void SetUp() override { detector.setupModel(TambourModelBlock{}, 0); }
    // One FULL scan of a low amplitude ratio with baseline tracking on.
    TambourDetector::Events Feed(float S, float sigma, bool largeA2 = false, bool fallback = false,
                                 float A2c = 500, float fraction = 0) {
        time += 16667;
        TambourDetector::Scan s{time, S,       A2c,      300,  sigma, false,
                                true, largeA2, fallback, true, false, fraction};
        TambourDetector::Events events;
        detector.run(s, &events);
        return events;
    }
    // Feeds until the acquisition ends; the number of scans it took.
    Fed FeedUntilEnd(const std::vector<float>& values, float sigma, bool largeA2 = false,
                     bool fallback = false, float A2c = 500, float fraction = 0) {
        Fed fed;
        for (size_t i = 0; i < 100 && !fed.last.acquisitionKey; ++i, ++fed.scans)
            fed.last = Feed(values[i % values.size()], sigma, largeA2, fallback, A2c, fraction);
        return fed;
    }

    TambourDetector detector;
    uint64_t time = 1000000;
};

TEST_F(Acquisition, WeighsScansUntilTheEstimateSettles) {
    // Sigma 2 each: the mean's sigma 2 / sqrt(n) reaches 1 at the fourth scan.
    const Fed fed = FeedUntilEnd({100, 104}, 2);
    EXPECT_EQ(fed.scans, 4u);
    EXPECT_EQ(fed.last.acquisitionKey, 28u) << "the first estimate alone, nothing rose above it";
    EXPECT_EQ(fed.last.acquisitionScans, 4.0f);
    EXPECT_FLOAT_EQ(detector.baseline, 102.0f);
    EXPECT_FLOAT_EQ(detector.baselineSigma, 1.0f);
    EXPECT_FALSE(detector.bits & TambourDetector::kAcquiring);
}

TEST_F(Acquisition, UnstableScansWithoutTheFallbackAreNotUsed) {
    for (int i = 0; i < 5; ++i) {
        const auto events = Feed(100, 2, /*largeA2=*/true);
        EXPECT_TRUE(events.unstable);
        EXPECT_EQ(events.acquisitionKey, 0u);
    }
    EXPECT_TRUE(detector.unstable);
    EXPECT_EQ(detector.countdown(), 1);
}

TEST_F(Acquisition, UnstableScansUnderTheFallbackFormTheSecondEstimate) {
    // Compressed by a fifth and with a very large second amplitude: each value is S / 0.8, its
    // sigma 2 / 0.8 and its weight a quarter of 1 / sigma^2 (0.04); the mean's sigma reaches 1
    // after 25 scans.
    const Fed fed = FeedUntilEnd({80, 88}, 2, true, true, 9000, 0.2f);
    EXPECT_EQ(fed.last.acquisitionKey, 29u);
    EXPECT_EQ(fed.scans, 25u);
    EXPECT_NEAR(detector.baseline, (13 * 80 + 12 * 88) / 25.0 / 0.8, 1e-3);
    EXPECT_FALSE(detector.unstable) << "the end of the acquisition clears it";
}

TEST_F(Acquisition, AReturnRisingAboveTheFirstEstimateEndsIt) {
    Feed(100, 2);
    Feed(100, 2);  // Estimate 100, sigma sqrt(2).
    const auto events = Feed(200, 2);
    EXPECT_EQ(events.acquisitionKey, 30u);
    EXPECT_EQ(events.acquisitionScans, 3.0f);
    EXPECT_FLOAT_EQ(detector.baseline, 100.0f);
    EXPECT_NEAR(detector.baselineSigma, std::sqrt(2.0f), 1e-5);
    EXPECT_TRUE(detector.bits & TambourDetector::kEndedAboveFirst);
}

}  // namespace
