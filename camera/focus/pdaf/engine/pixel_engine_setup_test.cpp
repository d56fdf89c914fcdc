// The engine parameters an update's setup derives, computed by hand from the rules: the shift
// map's window and cells for a region, the cell size narrowed to the region's tiles, the binned
// scale, the mini map's origin and steps in 8.8 cells, and for phase pixels the correlation plans,
// the scratch layout, the noise, flare and blending parameters.

#include "camera/focus/pdaf/engine/pixel_engine_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace PDAF {
namespace {

std::unique_ptr<Update> ShiftMapUpdate(const Rect& roi, Vector2 tileSize, Vector2 grid) {
    auto u = std::make_unique<Update>();
    std::memset(static_cast<void*>(u.get()), 0, sizeof(Update));
    u->roi = roi;
    u->sensorRect = roi;
    u->tileSize = tileSize;
    u->tileGrid = grid;
    u->chunk = {0, 0, grid.x, grid.y};
    u->frame.lensPosition = 77;
    u->frame.shiftMap = {200, {}, 0, 0, 4000, 3000, 100, 75, 512, 1024};
    return u;
}

TEST(PixelEngineSetup, ShiftMapWindowAndCellsOfTheRegion) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    MiniMap none{};
    struct {
        const char* name;
        Rect roi;
        Vector2 tileSize, grid;
        int32_t binning;
        uint16_t window[4], cellW, cellH;
        float defocusScale;
    } cases[] = {
        // (100 x 1000 + 2000) / 4000 = 25; (100 x 2120 + 2000) / 4000 = 53; (75 x 750 + 1500)
        // / 3000 = 19; (75 x 1230 + 1500) / 3000 = 31; cells of 160 px: 4, seven across.
        {"whole tiles",
         {1000, 750, 1120, 480},
         {160, 160},
         {7, 3},
         1,
         {25, 19, 53, 31},
         4,
         4,
         3.7f},
        // 28 columns in cells of 4 would need 7 > 5 tiles: (28 - 1 + 5) / 5 = 6.
        {"narrowed to the grid",
         {1000, 750, 1120, 480},
         {160, 160},
         {5, 3},
         1,
         {25, 19, 53, 31},
         6,
         4,
         3.7f},
        {"binned", {1000, 750, 1120, 480}, {160, 160}, {7, 3}, 2, {25, 19, 53, 31}, 4, 4, 3.8f},
        // A region past the map's edge is held at the last column and row.
        {"clipped", {3800, 2900, 400, 300}, {160, 160}, {3, 2}, 1, {95, 73, 100, 75}, 4, 4, 3.7f},
    };
    for (const auto& k : cases) {
        auto u = ShiftMapUpdate(k.roi, k.tileSize, k.grid);
        s.binningX = s.binningY = k.binning;
        ASSERT_TRUE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, none, *u)) << k.name;
        const PixelEngine::Context& c = u->context;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.shiftMapWindow[i], k.window[i]) << k.name << " " << i;
        EXPECT_EQ(c.shiftMapCellWidth, k.cellW) << k.name;
        EXPECT_EQ(c.shiftMapCellHeight, k.cellH) << k.name;
        EXPECT_FLOAT_EQ(c.defocusScale, k.defocusScale) << k.name;
        EXPECT_EQ(c.shiftMapOffset, -512) << k.name;
        EXPECT_EQ(c.shiftMapScale, 1024) << k.name;
        EXPECT_EQ(c.shiftMapRowBytes, 200) << k.name;
        EXPECT_EQ(c.shiftMapEnable, 1u) << k.name;
        EXPECT_EQ(c.lensPosition, 77u) << k.name;
        EXPECT_EQ(c.version, PixelEngine::kContextVersion) << k.name;
        EXPECT_EQ(c.miniMapValid, 0) << k.name;
    }
}

TEST(PixelEngineSetup, AMapWithoutColumnsIsRefused) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    MiniMap none{};
    // No columns gives cells without width; negative columns a window before the map.
    for (int32_t columns : {0, -100}) {
        auto u = ShiftMapUpdate({1000, 750, 1200, 600}, {160, 160}, {7, 3});
        u->frame.shiftMap.columns = columns;
        EXPECT_FALSE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, none, *u)) << columns;
        EXPECT_EQ(u->context.shiftMapEnable, 0u) << columns;
        EXPECT_EQ(u->context.shiftMapWindow[0], 0) << columns;
        EXPECT_EQ(u->context.shiftMapWindow[2], 0) << columns;
    }
}

TEST(PixelEngineSetup, MiniMapOriginAndStepsInEighthsOfACell) {
    Sensor s{};
    s.descr = &SENSORDESCR_XJ_IMX353_2X1HHC;
    static MiniMap map{};
    const uint8_t cells[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    map.set(0, 9, {4, 3}, 4, {0, 0, 4000, 3000}, 10, 200, cells);
    auto u = ShiftMapUpdate({1000, 750, 1200, 600}, {160, 160}, {7, 3});
    ASSERT_TRUE(UpdateSetup(s, kLayoutShiftMap, 15, false, 0, map, *u));
    const PixelEngine::Context& c = u->context;
    EXPECT_EQ(c.miniMapValid, 1);
    EXPECT_EQ(c.miniMapWidth, 4);
    EXPECT_EQ(c.miniMapStride, 4);
    EXPECT_EQ(c.miniMapOriginX, 4 * 256 * 1000 / 4000);  // 256: one cell
    EXPECT_EQ(c.miniMapOriginY, 3 * 750 * 256 / 3000);
    EXPECT_EQ(c.miniMapStepX, 4 * 256 * 160 / 4000);
    EXPECT_EQ(c.miniMapStepY, 160 * 256 * 3 / 3000);
    EXPECT_EQ(c.miniMapLow, 10);
    EXPECT_EQ(c.miniMapHigh, 200);
    EXPECT_EQ(c.miniMapCells[11], 12);
    EXPECT_EQ(c.miniMapCells[12], 0);
}

// A pattern-4 sensor (both axes correlated) whose focus cells are 8 x 8 pixels, refining, with
// flat blending curves: a 320 x 160 chunk of 3 x 4 tiles of 104 x 40 pixels.
struct PhasePixelUpdate {
    SensorDescr descr = SENSORDESCR_XJ_IMX353_2X1HHC;
    Sensor sensor{};
    std::unique_ptr<Update> u = std::make_unique<Update>();
    PhasePixelUpdate() {
        descr.pattern = 4;
        descr.focusGrid = {0, 0, 501, 376, 8, 8};
        descr.shiftGain = 2.5f;
        FocusTuning::Engine& e = descr.tuning.engine;
        e.refineAllowed = 1;
        e.saturationCheck = 1;
        e.poolWindow = 3;
        e.descrBlock.blend = 1;
        for (int i = 0; i < 8; i++) {
            const float x = static_cast<float>(i);
            e.descrBlock.confidenceCurve[i] = {x, 0.8f};
            e.descrBlock.corrLargerCurve[i] = {x, 1.5f};
            e.confidenceGainCurve[i] = {x, 1.5f};
            e.corrGainCurve[i] = {x, 2.0f};
        }
        e.corrGainThreshold = 0.05f;
        sensor.descr = &descr;
        sensor.windowWidth = 4000;
        sensor.windowHeight = 3000;
        std::memset(static_cast<void*>(u.get()), 0, sizeof(Update));
        u->sensorRect = u->roi = {800, 800, 320, 160};
        u->tileSize = {104, 40};
        u->tileGrid = {3, 4};
        u->chunk = {0, 0, 3, 4};
        u->frame.noiseCoef[0] = 1.0f;
        u->frame.noiseCoef[1] = 1.0f;
        u->frame.noiseCoef[2] = 0.1f;
        u->frame.sensorGain = 1.0f;
        u->frame.ispGain = 1.0f;
        u->frame.aeParam0 = 60.0f;
    }
    const PixelEngine::Context& Setup(uint16_t lux, uint8_t channel = 0, bool refine = true) {
        u->frame.lux = lux;
        u->frame.channel = channel;
        static const MiniMap none{};
        EXPECT_TRUE(UpdateSetup(sensor, kLayoutAfe, 15, refine, 0, none, *u));
        return u->context;
    }
};

TEST(PixelEngineSetup, CorrelationPlansCutTilesIntoPartsAndLinesIntoSegments) {
    PhasePixelUpdate p;
    const PixelEngine::Context& c = p.Setup(500);
    ASSERT_EQ(c.refine, 1u);
    struct {
        uint32_t parts, minPart, length0, length1, windows, lineLength, halfPitch, lineSpan, margin,
            usable, tileSpan, steps;
    } const want[2] = {
        // Across: rows of 5 cells in one part, 20 rows give 4 lines; 40-sample lines of 13-cell
        // tiles give 148 / 52 = 2 segments and a remainder of 44 (> 15): 3.
        {1, 5, 5, 0, 4, 40, 4, 157, 8, 148, 52, 3},
        // Down: columns of 13 cells in two parts of 7 and 6; 40 columns give 3 x 2 lines and a
        // remainder of 1 that fits no part; 68 / 20 gives 3 segments, the remainder 8 none.
        {2, 6, 7, 6, 6, 20, 4, 77, 8, 68, 20, 3},
    };
    for (int a = 0; a < 2; a++) {
        const PixelEngine::CorrPlan& g = c.axis[a];
        const auto& w = want[a];
        EXPECT_EQ(g.parts, w.parts) << a;
        EXPECT_EQ(g.minPart, w.minPart) << a;
        EXPECT_EQ(g.partLength[0], w.length0) << a;
        EXPECT_EQ(g.partLength[1], w.length1) << a;
        EXPECT_EQ(g.partLength[2], 0u) << a;
        EXPECT_EQ(g.windows, w.windows) << a;
        EXPECT_EQ(g.lineLength, w.lineLength) << a;
        EXPECT_EQ(g.halfPitch, w.halfPitch) << a;
        EXPECT_EQ(g.lineSpan, w.lineSpan) << a;
        EXPECT_EQ(g.margin, w.margin) << a;
        EXPECT_EQ(g.usable, w.usable) << a;
        EXPECT_EQ(g.tileSpan, w.tileSpan) << a;
        EXPECT_EQ(g.steps, w.steps) << a;
    }
    // Three line buffers of 2 x (40 + 264) bytes, then two span buffers of 2 x (157 + 16 + 256)
    // rounded to 8, from 16 bytes past an aligned start.
    const uint32_t pad = 16 - reinterpret_cast<uintptr_t>(c.scratch) % 16;
    const uint32_t offsets[5] = {pad, pad + 608, pad + 1216, pad + 1824, pad + 2688};
    const uint32_t sizes[5] = {608, 608, 608, 864, 864};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(c.buffers[i].offset, offsets[i]) << i;
        EXPECT_EQ(c.buffers[i].size, sizes[i]) << i;
        EXPECT_EQ(c.buffers[i].capacity, sizes[i]) << i;
    }

    // Without refinement there are neither plans nor buffers.
    PhasePixelUpdate q;
    const PixelEngine::Context& none = q.Setup(500, 0, false);
    EXPECT_EQ(none.axis[0].lineSpan, 0u);
    EXPECT_EQ(none.buffers[3].size, 0u);
}

TEST(PixelEngineSetup, NoiseFlareAndBlendingFollowTheFrame) {
    PhasePixelUpdate p;
    const PixelEngine::Context& c = p.Setup(10);
    // Read noise 0.01 at gain 1 and shot noise 0.1 x 512: sigma 7.156 x 64 gives 458.
    EXPECT_EQ(c.refineNoise, 458u * 458 >> 10);
    EXPECT_NEAR(c.noiseFloor, 458.0f * 458 / 32768 * 4, 1e-3);  // pattern 4 keeps it
    // The exposure 60 above its target lies between (50, 15) and (75, 6).
    EXPECT_NEAR(c.flareLimit, 0.114f, 1e-6);
    EXPECT_FLOAT_EQ(c.flareLimitFlared, 0.075f);
    EXPECT_EQ(c.confidenceTests[0].countDivisor, 2u);
    EXPECT_EQ(c.confidenceTests[0].scale, 768u);
    EXPECT_EQ(c.confidenceTests[1].minWeight, 1024u);
    EXPECT_EQ(c.confidenceTests[1].minCount, 200u);
    EXPECT_EQ(c.rangeMax, INT32_MAX);
    // A dark scene keeps the confidence curve; the correlation curve doubles at gain 0.1, which
    // is above the threshold.
    EXPECT_FLOAT_EQ(c.descrBlock.confidenceCurve[3].y, 0.8f);
    EXPECT_FLOAT_EQ(c.descrBlock.corrLargerCurve[3].y, 3.0f);
    EXPECT_EQ(c.descrBlock.blendNeedsCorr, 1);
    EXPECT_FLOAT_EQ(c.gainWeight, 0.25f);
    EXPECT_EQ(c.contrastScale, 0x2047);
    EXPECT_EQ(c.saturationCheck, 1);
    EXPECT_EQ(c.saturationLevel, 56000u);
    EXPECT_EQ(c.flarePercentiles[4], 90);

    struct {
        uint16_t lux;
        uint8_t channel;
        float confidence, gainWeight, threshold2, threshold19;
    } const cases[] = {
        {10, 1, 0.8f, 0.0f, -1.0f, -1.0f},    // only channel 0 weighs the gain
        {500, 0, 1.0f, 0.25f, 0.04f, -1.0f},  // lit: the confidence curve is capped at 1
        {2000, 0, 1.0f, 0.25f, 0.04f, 0.5f},
    };
    for (const auto& k : cases) {
        PhasePixelUpdate r;
        const PixelEngine::Context& g = r.Setup(k.lux, k.channel);
        EXPECT_FLOAT_EQ(g.descrBlock.confidenceCurve[0].y, k.confidence) << k.lux;
        EXPECT_FLOAT_EQ(g.gainWeight, k.gainWeight) << k.lux;
        EXPECT_FLOAT_EQ(g.flareThresholds[2], k.threshold2) << k.lux;
        EXPECT_FLOAT_EQ(g.flareThresholds[19], k.threshold19) << k.lux;
        EXPECT_FLOAT_EQ(g.flareThresholds[5], k.lux >= 1001 ? 0.0f : -1.0f) << k.lux;
    }
}

}  // namespace
}  // namespace PDAF
