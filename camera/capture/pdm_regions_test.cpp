#include "camera/capture/pdm_regions.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace {

// A layout of `regions` grids side by side: 4 x 3 points 16 and 32 pixels apart from (100 + 8i,
// 40), types cycling through H0..V1.
std::unique_ptr<PDAF::SensorDescr> Layout(int regions) {
    auto d = std::make_unique<PDAF::SensorDescr>();
    *d = {};
    d->sizeX = 4000;
    d->sizeY = 3000;
    d->focusLayout.count = regions;
    for (int i = 0; i < regions; i++)
        d->focusLayout.regions[i] = {i % 4, {100 + 8 * i, 40, 4, 3, 16, 32}};
    return d;
}

// Each region's words: on, its type and pitches; its place in the window; its point counts. A
// second exposure repeats the first regions one window height down, as far as 16 go.
TEST(PhaseDetectionRegions, TheLayoutsRegionsOverTheWindowAreWrittenAndStackedOnce) {
    const auto ten = Layout(10);
    const PDAF::Sensor sensor{ten.get(), nullptr, 60, 20, 4000, 3000, 1, 1};
    CSensorInterface::PDMParams p{};
    EXPECT_EQ(PhaseDetectionRegions(sensor, 1, nullptr, p), 10 * 12);
    for (uint32_t i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.config[i], 1u | (i % 4) << 1 | 16u << 4 | 32u << 16);
        EXPECT_EQ(p.position[i], (40 + 8 * i) | 20u << 16) << "relative to the window";
        EXPECT_EQ(p.size[i], 4u | 3u << 16);
    }
    EXPECT_EQ(p.config[10], 0u);

    const sBTRect half{0, 0, 2000, 1500};
    EXPECT_EQ(PhaseDetectionRegions(sensor, 2, &half, p), 10 * 12) << "copies add no area";
    for (uint32_t i = 10; i < 16; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.config[i], p.config[i - 10]);
        EXPECT_EQ(p.size[i], p.size[i - 10]);
        EXPECT_EQ(p.position[i], (40 + 8 * (i - 10)) | (20u + 1500) << 16);
    }

    const auto sixteen = Layout(16);
    const PDAF::Sensor full{sixteen.get(), nullptr, 0, 0, 4000, 3000, 2, 2};
    EXPECT_EQ(PhaseDetectionRegions(full, 2, nullptr, p), 16 * 12) << "no room for copies";
    EXPECT_EQ(p.config[15] >> 4 & 0xFFF, 8u) << "binned pitch";
    EXPECT_EQ(p.config[15] >> 16 & 0x1FFF, 16u);

    // A window off the layout, and no layout at all, give nothing.
    const sBTRect away{1900, 1400, 50, 50};
    EXPECT_EQ(PhaseDetectionRegions(full, 1, &away, p), 0);
    EXPECT_EQ(p.config[0], 0u);
    // The host's crops may place the rectangle anywhere: far off the array it holds nothing.
    const sBTRect wild{INT32_MIN, INT32_MAX, 0xFFFFFFFF, 100};
    EXPECT_EQ(PhaseDetectionRegions(full, 2, &wild, p), 0);
    EXPECT_EQ(PhaseDetectionRegions(PDAF::Sensor{}, 2, nullptr, p), 0);
    EXPECT_EQ(p.size[0], 0u);
}

}  // namespace
