// The scene lux that the white balance takes from the tiles when a flash lights the frame.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "tests/camera/closed_loop/closed_loop.h"

namespace {

// Unity gains and a Q14 luma summing to 1: a tile's value is half its grey level.
sSceneLuxInputs Unity() {
    return {.g1 = 256,
            .g2 = 256,
            .g3 = 256,
            .wbR = 16384,
            .wbB = 16384,
            .fR = 4096,
            .fG = 8192,
            .fB = 4096,
            .exposure = 1000000,
            .luxConstant = 1000,
            .shift = 0,
            .finalFactor = 256,
            .sensorClock = 1000000000};
}

_TILE_Stat_Elem Grey(uint32_t level, uint32_t count = 100) {
    _TILE_Stat_Elem t{};
    t.red[0] = t.green[0] = t.blue[0] = level * count;
    t.count[0] = count;
    return t;
}

// With these constants lux = 10 x value. Sixteen tiles of values 4, 8, ... 64, out of order: the
// quartiles are the 4th and 12th smallest (16 and 48), the mean leaves out the 4 brightest
// (min(4, 4)) and is 26.
TEST(SceneLux, QuartilesAndMeanOfTheSortedTiles) {
    std::array<_TILE_Stat_Elem, 16> tiles{};
    for (size_t i = 0; i < tiles.size(); i++)
        tiles[i] = Grey(8 * static_cast<uint32_t>((i * 7) % 16 + 1));
    const sSceneLux lux = EstimateSceneLuxFromTiles(Unity(), tiles.data(), 16, 4, 4);
    EXPECT_FLOAT_EQ(lux.luxF, 260);
    EXPECT_EQ(lux.lux, 260);
    EXPECT_EQ(lux.luxLow, 160);
    EXPECT_EQ(lux.luxHigh, 480);
}

TEST(SceneLux, DegenerateInputsGiveZeroOrTheCeiling) {
    std::array<_TILE_Stat_Elem, 4> tiles{Grey(100), Grey(100), Grey(100), Grey(100)};
    sSceneLuxInputs noExposure = Unity();
    noExposure.exposure = 0;
    EXPECT_EQ(EstimateSceneLuxFromTiles(noExposure, tiles.data(), 4, 2, 2).lux, 0);
    EXPECT_EQ(EstimateSceneLuxFromTiles(Unity(), tiles.data(), 0, 2, 2).lux, 0);
    EXPECT_EQ(EstimateSceneLuxFromTiles(Unity(), nullptr, 4, 2, 2).lux, 0);
    // Empty tiles count as black.
    std::array<_TILE_Stat_Elem, 4> empty{};
    EXPECT_EQ(EstimateSceneLuxFromTiles(Unity(), empty.data(), 4, 2, 2).lux, 0);
    // A bright scene at a short exposure stops at 65535; the shift is cut to five bits.
    sSceneLuxInputs bright = Unity();
    bright.exposure = 1;
    bright.shift = 32 + 31;
    const sSceneLux lux = EstimateSceneLuxFromTiles(bright, tiles.data(), 4, 2, 2);
    EXPECT_EQ(lux.lux, 65535);
    EXPECT_EQ(lux.luxLow, 65535);
    EXPECT_FLOAT_EQ(lux.luxF, 65535);
}

// Closed loop: once the white balance has settled, flash frames' exposure results carry the
// flash's lux; the white balance takes the scene's from each frame's own tiles instead, so twice
// and a half times the light at the same exposure gives two and a half times the lux (within the
// tile values' whole steps).
TEST(SceneLux, UnderAFlashTheWhiteBalanceTakesTheLuxFromTheTiles) {
    algorithms::testing::FrameworkHeapInit();
    algorithms::testing::WhiteBalanceLoop loop(eAWBScheme::Auto);
    algorithms::testing::ExposureLoop& x = loop.exposure;
    x.scene.lux = 400;
    loop.Run(40);
    sMetaData& meta = x.meta;
    loop.engine->SetSensorClockFreq(meta.ae.sensorClock);
    loop.engine->SetFlashStateForHistAWB(1, 800, 0x1234, 0x0567);
    const auto flashFrame = [&](double lux) {
        x.scene.lux = lux;
        const auto& stats = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(
            &x.sensor.Statistics(x.scene, x.frame, x.colour, meta));
        // What the exposure result carries to the frame: luma weights (here Q14, 1 in all),
        // lux constants and the flash's lux.
        meta.ae.pseudoYWeights[0] = 4096;
        meta.ae.pseudoYWeights[1] = 10240;
        meta.ae.pseudoYWeights[2] = 2048;
        meta.ae.luxCalcParams[0] = 472;
        meta.ae.luxCalcParams[1] = 3;
        meta.ae.lux = 5000;
        meta.ae.luxEstimate = meta.ae.luxSecond = meta.ae.luxThird = 5000;
        loop.engine->SetStats(&stats, nullptr);
        loop.engine->Process(&meta);
        sAWBMetaData r{};
        sCIspMetaDataSharedAWB host{};
        loop.engine->GetMetaData(&r, &host);
        EXPECT_LE(r.luxLow, r.lux);
        EXPECT_GE(r.luxHigh, r.lux);
        // Both records say what flash lit the frame.
        EXPECT_EQ(r.flashLux, 800u);
        EXPECT_EQ(host.flashLux, 800u);
        EXPECT_EQ(r.flashStates[0], 0x1234u);
        EXPECT_EQ(r.flashStates[1], 0x0567u);
        EXPECT_EQ(host.flashStates[0], 0x1234u);
        EXPECT_EQ(host.flashStates[1], 0x0567u);
        return r.lux;
    };
    const uint32_t dim = flashFrame(400);
    const uint32_t bright = flashFrame(1000);
    ASSERT_GT(dim, 0u);
    EXPECT_LT(bright, 5000u / 10);
    EXPECT_NEAR(static_cast<double>(bright) / dim, 2.5, 0.3);
}

}  // namespace
