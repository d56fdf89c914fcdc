// The phase records against fields worked by hand from the record layout: d = shift x m / 4 for
// the scene's gradient, a smaller gradient where the pair value would leave the 12-bit levels,
// and a blank scene's sites without an estimate.

#include "sim/devices/camera/isp/phase_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::camera {
namespace {

PhaseRecord At(const std::vector<uint8_t>& plane, size_t site) {
    return ReadPhaseRecord(std::span<const uint8_t, kPhaseRecordBytes>(
        plane.data() + site * kPhaseRecordBytes, kPhaseRecordBytes));
}

TEST(PhaseRecords, TheShiftIsTheDifferenceOverAQuarterOfTheGradient) {
    struct Case {
        double disparity, contrast;
        uint8_t flags;
        int16_t d, m;
    } const cases[] = {
        {1.0, 1.0, 0, 512, 2048},     // full contrast
        {-0.3, 0.5, 0, -77, 1024},    // -76.8, rounded
        {0.0, 1.0, 0, 0, 2048},       // in focus
        {20.0, 1.0, 0, 1020, 204},    // d within the 1023 levels above the brightest site
        {-40.0, 0.2, 0, -1840, 184},  // m 410 would take d past the 1842 levels of room
        {3.0, 0.0, 1, 0, 0},          // blank: no estimate
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> plane(4 * kPhaseRecordBytes + 5, 0xAB);
        WritePhaseRecords(plane, {c.disparity, c.contrast});
        for (size_t site = 0; site < 4; site++) {
            const PhaseRecord r = At(plane, site);
            EXPECT_EQ(r.flags, c.flags) << c.disparity;
            EXPECT_EQ(r.d, c.d) << c.disparity;
            EXPECT_EQ(r.m, c.m) << c.disparity;
            EXPECT_EQ(r.cls, 0u);
            EXPECT_EQ(r.samples, kPhaseSamples);
            EXPECT_EQ(r.weight, kPhaseWeight);
        }
        for (size_t at = 4 * kPhaseRecordBytes; at < plane.size(); at++)
            EXPECT_EQ(plane[at], 0u) << "a tail shorter than a record is cleared";
    }
}

TEST(PhaseRecords, TheLevelsSpreadWithTheContrast) {
    std::vector<uint8_t> textured(1000 * kPhaseRecordBytes), blank(textured.size());
    WritePhaseRecords(textured, {0.5, 1.0});
    WritePhaseRecords(blank, {0.5, 0.0});
    uint16_t low = 0xFFFF, high = 0;
    for (size_t site = 0; site < 1000; site++) {
        low = std::min(low, At(textured, site).pixel);
        high = std::max(high, At(textured, site).pixel);
        EXPECT_EQ(At(blank, site).pixel, 2048u);
    }
    EXPECT_GE(low, 1024u);
    EXPECT_LE(high, 3072u);
    EXPECT_GT(high - low, 1800) << "the levels cover most of their range";
}

// Each site's pair value, p + d on even channels and p - d on odd ones, is a 12-bit level however
// far the lens is from focus.
TEST(PhaseRecords, EveryPairValueIsALevel) {
    for (const double disparity : {-13.0, -2.9, 2.9, 4.8, 8.0, 40.0}) {
        for (const double contrast : {0.2, 1.0}) {
            std::vector<uint8_t> plane(1000 * kPhaseRecordBytes);
            WritePhaseRecords(plane, {disparity, contrast});
            for (size_t site = 0; site < 1000; site++) {
                const PhaseRecord r = At(plane, site);
                for (const int pair : {r.pixel + r.d, r.pixel - r.d}) {
                    ASSERT_GE(pair, 0) << disparity << " " << contrast << " site " << site;
                    ASSERT_LE(pair, 4095) << disparity << " " << contrast << " site " << site;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sim::camera
