// The swing detection of the stabiliser's samples and the camera alignment's decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "camera/capture_early/CImageCaptureAlder.h"

namespace {

// Rings whose X axis swings `crossings` times, a crossing every 4 samples from the ring's start,
// then holds its last side; the Y axis never leaves its mean.
sNoGelRings Swinging(int crossings) {
    sNoGelRings rings;
    // The samples' first place after the newest is the ring's start.
    rings.current = {sNoGelRings::kSamples - 1, sNoGelRings::kSamples - 1};
    float sum = 0;
    for (size_t k = 0; k < sNoGelRings::kSamples; k++) {
        const size_t block = std::min<size_t>(k / 4, static_cast<size_t>(crossings));
        rings.samples[0][k] = block % 2 == 0 ? 100 : -100;
        sum += rings.samples[0][k];
    }
    rings.sum[0] = sum;
    return rings;
}

TEST(NoGel, ASwingOf23To54LargeCrossingsOnAnAxisIsFound) {
    const struct {
        int crossings;
        bool found;
    } cases[] = {{0, false}, {4, false}, {22, false}, {23, true}, {54, true}, {55, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crossings);
        EXPECT_EQ(NoGelSwingFound(Swinging(c.crossings)), c.found);
    }
    EXPECT_FALSE(NoGelSwingFound(sNoGelRings{})) << "the rings as made: no crossing";
}

TEST(NoGel, SmallCrossingsDoNotCount) {
    sNoGelRings rings = Swinging(30);
    for (auto& s : rings.samples[0])
        s = static_cast<int16_t>(s / 10);  // +-10 around a mean near 0
    rings.sum[0] /= 10;
    EXPECT_FALSE(NoGelSwingFound(rings));
}

TEST(CameraAlignment, ValuesAreSignAndMagnitudeIn2ToTheMinus11WhenTheKeyMatches) {
    uint8_t record[31] = {0, 0x08, 0x00, 0x88, 0x00, 0x00, 0x00};
    uint8_t memory[24];
    for (size_t i = 0; i < sizeof memory; i++)
        record[7 + i] = memory[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(CameraAlignmentDecode(record, memory), (std::array<float, 3>{1.0f, -1.0f, 0.0f}));
    memory[23] ^= 1;
    EXPECT_EQ(CameraAlignmentDecode(record, memory), (std::array<float, 3>{}))
        << "a key the calibration memory does not hold";
}

}  // namespace
