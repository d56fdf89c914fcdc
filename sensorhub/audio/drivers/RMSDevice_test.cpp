// The level meter against the mean square of its input, computed in double precision.

#include "sensorhub/audio/drivers/RMSDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kScale = 17.782794100389228 / 32768;  // 10^1.25 / 32768

TEST(RMSMeter, BlocksOfASineConvergeOnItsScaledMeanSquare) {
    RMSMeter meter;
    meter.scale = static_cast<float>(kScale);
    // 1 kHz at 16 kHz, amplitude 16384, four equal channels, 1 s in blocks of 448 frames.
    std::vector<int16_t> block(448 * 4);
    uint32_t t = 0;
    for (int b = 0; b < 35; ++b) {
        for (int f = 0; f < 448; ++f, ++t)
            for (int c = 0; c < 4; ++c)
                block[f * 4 + c] = static_cast<int16_t>(
                    std::lround(16384 * std::sin(2 * M_PI * 1000 * t / 16000)));
        meter.block(block.data(), 448, 4);
    }
    const double oracle = 16384.0 * 16384.0 / 2 * kScale * kScale;  // 39.5
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(meter.levels[c], oracle, oracle * 0.02) << c;
}

TEST(RMSMeter, ABlockWeighsByItsLengthAgainstTheAveragingLength) {
    RMSMeter meter;
    meter.scale = static_cast<float>(kScale);
    std::vector<int16_t> full(160 * 4, 32767);
    meter.block(full.data(), 160, 4);
    const double square = 32767.0 * 32767.0 * kScale * kScale;  // about 316
    EXPECT_NEAR(meter.levels[0], square * 0.16, 0.01);
    // Mono: four frames to a group, one level.
    RMSMeter mono;
    mono.scale = static_cast<float>(kScale);
    mono.block(full.data(), 640, 1);
    EXPECT_NEAR(mono.levels[0], square * 0.64, 0.05);
    EXPECT_EQ(mono.levels[1], 0.0f);
}

}  // namespace
