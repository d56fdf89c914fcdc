/*
 * Fills the pixel engine's context for one update from the sensor descriptor, the frame's data and
 * the tuning. UpdateSetup first writes the pattern and the chunk and tile sizes in units of the
 * focus grid, then takes either the shift map branch or the phase pixel branch, and last adds the
 * mini map. Both branches read those sizes back out of the context, so they must be written first.
 * On the phase pixel branch the correlation plans come before SetupBuffers, which sizes the
 * scratch buffers from them. Only the shift map branch can make the result false.
 */
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"
#include "camera/records/CPDAFResult.h"

namespace PDAF {

namespace {

// Truncates toward zero and gives 0 for a zero divisor, so an empty area or a missing pitch yields
// 0 instead of a trap. The quotient must fit 32 bits.
int32_t Div(int64_t a, int64_t b) {
    return b == 0 ? 0 : static_cast<int32_t>(a / b);
}

// The shift map's cells of the region's rectangle: false when they would not fit the tile grid.
bool SetupShiftMap(const Sensor& sensor, const Update& u, PixelEngine::Context& c) {
    const FrameInfo::ShiftMap& m = u.frame.shiftMap;
    const int64_t cols = m.columns, rows = m.rows, w = m.areaWidth, h = m.areaHeight;
    // Rounds a sensor coordinate to the nearest cell edge, held between `low` and n. With 32
    // columns over a width of 4000, an offset of 1000 gives (32000 + 2000) / 4000 = 8. Passing the
    // first edge as `low` for the second keeps x1 >= x0 and y1 >= y0.
    const auto edge = [](int64_t n, int64_t at, int64_t origin, int64_t extent, int64_t low) {
        return std::min<int64_t>(
            std::max<int64_t>(Div(n * (at - origin) + extent / 2, extent), low), n);
    };
    const int64_t x0 = edge(cols, u.roi.x, m.originX, w, 0);
    const int64_t y0 = edge(rows, u.roi.y, m.originY, h, 0);
    const int64_t x1 = edge(cols, int64_t{u.roi.x} + u.roi.width, m.originX, w, x0);
    const int64_t y1 = edge(rows, int64_t{u.roi.y} + u.roi.height, m.originY, h, y0);
    // Map cells per tile, rounded to nearest; a tile under half a cell gives 0, which is refused
    // below.
    int64_t cellW = Div(cols * u.tileSize.x + w / 2, w);
    int64_t cellH = Div(rows * u.tileSize.y + h / 2, h);
    const int64_t gridX = u.tileGrid.x, gridY = u.tileGrid.y;
    // Too many tiles for the grid: take the narrowest cell width that fits. 33 cells at width 4
    // need 9 tiles; for a grid of 8 the width becomes (33 - 1 + 8) / 8 = 5, and 7 tiles cover
    // them.
    if (Div(x1 - x0 - 1 + cellW, cellW) > gridX)
        cellW = Div(x1 - x0 - 1 + gridX, gridX);
    if (Div(y1 - y0 - 1 + cellH, cellH) > gridY)
        cellH = Div(y1 - y0 - 1 + gridY, gridY);
    // The engine addresses a cell as row x tiles across + column within 128 cells: a window
    // whose cells leave the chunk's grid would be read out of its table.
    const int64_t across = cellW > 0 ? (x1 - x0 + cellW - 1) / cellW : 0;
    const int64_t down = cellH > 0 ? (y1 - y0 + cellH - 1) / cellH : 0;
    // Refusal comes before anything is written to the context. The UINT16_MAX bounds keep the
    // narrowing casts below from wrapping.
    if (x0 < 0 || y0 < 0 || cellW <= 0 || cellH <= 0 || across > c.tilesAcross ||
        down > c.tilesDown || across * down > PixelEngine::kMaxTiles || x1 > UINT16_MAX ||
        y1 > UINT16_MAX || cellW > UINT16_MAX || cellH > UINT16_MAX)
        return false;
    // Left, top, right, bottom; the right and bottom edges are exclusive.
    c.shiftMapWindow[0] = static_cast<uint16_t>(x0);
    c.shiftMapWindow[1] = static_cast<uint16_t>(y0);
    c.shiftMapWindow[2] = static_cast<uint16_t>(x1);
    c.shiftMapWindow[3] = static_cast<uint16_t>(y1);
    c.shiftMapRowBytes = m.rowBytes;
    c.shiftMapCellWidth = static_cast<uint16_t>(cellW);
    c.shiftMapCellHeight = static_cast<uint16_t>(cellH);
    c.shiftOffset = 0.15f;
    c.shiftGain = 2.5f;
    c.defocusScale = sensor.binningX >= 2 && sensor.binningY >= 2 ? 3.8f : 3.7f;
    c.shiftMapEnable = 1;
    c.shiftMapMinCount = 24;
    c.shiftMapPercent = 85;
    c.shiftMapOffset = static_cast<int16_t>(-static_cast<int32_t>(m.offset));
    c.shiftMapScale = m.scale;
    c.shiftMapSpan = 3;
    return true;
}

// One correlation axis: `count` tile rows (or columns) cut into parts, `extent` rows of the chunk,
// lines of `lineLength` samples, tiles `other` samples long, `tiles` of them along the line.
PixelEngine::CorrPlan MakePlan(uint32_t count, uint32_t extent, uint32_t lineLength, uint32_t other,
                               uint32_t tiles, uint32_t span, uint32_t pitch) {
    PixelEngine::CorrPlan p{};
    if (count != 0) {
        p.minPart = std::min(count, span);
        p.parts = 1;
        // Picks the largest number of parts whose shortest part still reaches minPart. With a span
        // of 7, 30 rows give 30 / 4 = 7, so four parts of 8, 8, 7 and 7, while 20 rows give two of
        // 10. A count no greater than the span stays whole.
        for (uint32_t n : {4u, 3u, 2u})
            if (count / n >= p.minPart) {
                p.parts = n;
                break;
            }
        for (uint32_t k = 0; k < p.parts; k++)
            p.partLength[k] = count / p.parts + (k < count % p.parts ? 1 : 0);
        // Counts the parts that fit the extent: those of whole tiles, then those the remainder
        // holds, then a cut one if at least minPart is left. An extent of 100 with the 30-row tile
        // above gives 3 x 4 = 12, plus one part of 8 out of the remaining 10; the last 2 are too
        // few, so 13.
        uint32_t r = extent % count;
        uint32_t n = extent / count * p.parts;
        for (uint32_t k = 0; k < p.parts; k++)
            if (r >= p.partLength[k]) {
                n++;
                r -= p.partLength[k];
            }
        p.windows = n + (r >= p.minPart ? 1 : 0);
    }
    p.lineLength = lineLength;
    p.halfPitch = pitch / 2;
    // The half pitch is 4 or 2 here, so the product is even and `| 1` adds the closing sample: 100
    // samples at half pitch 4 span 99 x 4 + 1 = 397.
    p.lineSpan = ((lineLength - 1) * p.halfPitch) | 1;
    if (tiles != 0 && p.halfPitch != 0) {
        // Both half pitches give a margin of 8 upsampled positions: 2 samples of 4 or 4 samples of
        // 2.
        const uint32_t k = 8 / p.halfPitch;
        p.margin = k * p.halfPitch;
        p.usable = (lineLength - k - 1) * p.halfPitch;
        p.tileSpan = other * p.halfPitch;
        // A remainder longer than 15 positions earns one more step. 100 samples at half pitch 4
        // leave 97 x 4 = 388 usable; tiles of 16 samples span 64, so 6 steps with 4 positions left
        // over. Tiles spanning under 16 positions get none.
        p.steps =
            p.tileSpan < 16 ? 0 : p.usable / p.tileSpan + (p.usable % p.tileSpan > 15 ? 1 : 0);
    }
    return p;
}

// The two correlation axes of a pattern kind; an axis the kind does not correlate keeps only its
// line span of 1.
void SetupPlans(PixelEngine::Context& c) {
    // Value-initialised, an Axis is unplanned, which is what the final arm of each selection below
    // relies on.
    struct Axis {
        bool planned;
        uint32_t span, pitch;
    };
    const uint32_t kind = c.pattern;
    const Axis across = kind <= 2 ? Axis{true, 7, 8} : kind <= 4 ? Axis{true, 12, 8} : Axis{};
    const Axis down = kind == 1   ? Axis{true, 7, 8}
                      : kind == 3 ? Axis{true, 6, 4}
                      : kind == 4 ? Axis{true, 6, 8}
                                  : Axis{};
    // Axis 0 cuts tile rows and correlates along the width; axis 1 is the same plan with the roles
    // of width and height swapped.
    c.axis[0] = across.planned ? MakePlan(c.tileHeight, c.chunkHeight, c.chunkWidth, c.tileWidth,
                                          c.tilesAcross, across.span, across.pitch)
                               : PixelEngine::CorrPlan{};
    c.axis[1] = down.planned ? MakePlan(c.tileWidth, c.chunkWidth, c.chunkHeight, c.tileHeight,
                                        c.tilesDown, down.span, down.pitch)
                             : PixelEngine::CorrPlan{};
    for (int a = 0; a < 2; a++)
        if (!(a == 0 ? across : down).planned)
            c.axis[a].lineSpan = 1;
}

// Saturating float-to-integer conversion; NaN gives 0.
uint32_t ToU32(float v, uint32_t high) {
    // The negated comparison is what catches NaN, since `v <= 0` would let it through to the cast.
    if (!(v > 0.0f))
        return 0;
    return v >= static_cast<float>(high) ? high : static_cast<uint32_t>(v);
}

void SetupPhasePixels(const SensorDescr& d, unsigned layout, uint8_t roiType, bool refine,
                      uint8_t flowReplacePolicy, Update& u) {
    PixelEngine::Context& c = u.context;
    const FocusTuning::Engine& engine = d.tuning.engine;
    const FrameInfo& frame = u.frame;
    // Refinement needs both the tuning's permission and the caller's request.
    c.refine = engine.refineAllowed != 0 && refine ? 1 : 0;
    const Rect afe[2] = {u.frame.afe.first, u.frame.afe.second};
    const Rect fpc[2] = {u.frame.fpc.first, u.frame.fpc.second};
    GetPixelEngineInputGeometryForCrop(d, layout, u.frame.afe.mode, u.sensorRect, afe, fpc, c.afe);
    // Must precede SetupBuffers, which reads the axes. Without refinement the axes keep what the
    // context already held.
    if (c.refine)
        SetupPlans(c);
    PixelEngine::SetupBuffers(&c);
    c.shiftOffset = d.shiftOffset;
    c.shiftGain = d.shiftGain;
    c.defocusScale = d.defocusScale * d.defocusScale2;
    c.paramOne = 1;

    // The flare limit follows the exposure's distance from its target.
    const float a = frame.aeParam0 > 0.0f ? frame.aeParam0 : -frame.aeParam1;
    // The second operand keeps x from going negative when aeParam0 is not positive: aeParam1 = 80
    // gives max(-80, 20) = 20, while -80 gives 80.
    const float x = std::max(a, 0.25f * std::fabs(frame.aeParam1));
    static constexpr CurvePoint kFlareCurve[] = {{0, 20}, {50, 15}, {75, 6}, {100, 3}, {200, 2}};
    const float flareLimit = EstimateCurve(kFlareCurve, 5, x);

    // The noise sigma x 64 at signal level 32768: the read noise, (cA)^2 at gain 1 and (8cB)^2 at
    // gain 8 interpolated in the square of the gain, and the shot noise.
    const float nA = frame.noiseCoef[0], nB = frame.noiseCoef[1], nc = frame.noiseCoef[2];
    const float gain = frame.sensorGain;
    const float read1 = (nc * nA) * (nc * nA), read8 = (8 * nc * nB) * (8 * nc * nB);
    // At gain 1 the terms reduce to read1 and at gain 8 to read8; outside that range the same line
    // is extrapolated.
    const float base =
        (read1 * 64.0f / 63.0f - read8 / 63.0f) + gain * gain * (read8 - read1) / 63.0f;
    // A negative sum makes pow return NaN, which ToU32 turns into 0. The cap of 65535 keeps noise
    // * noise within 32 bits further down. With no read noise, nc = 1 and gain 2, this is
    // sqrt(1024) x 64 = 2048.
    const uint32_t noise = ToU32(std::pow(base + nc * gain * 512.0f, 0.5f) * 64.0f + 0.5f, 65535);

    c.flowReplacePolicy = flowReplacePolicy;
    if (d.pattern >= 0 && d.pattern <= 4) {
        c.textureCheck = 1;
        c.rangeCheck = 1;
        c.rangeMin = 5;
        c.rangeMax = INT32_MAX;
        // Pattern 4 counts both as coarse here and as fine for the texture limits below.
        const bool coarse = d.pattern == 2 || d.pattern == 4;
        const uint32_t divisor = d.pattern >= 3 ? 2 : 1, scale = coarse ? 768 : 256;
        c.confidenceTests[0] = {1, divisor, scale, 2048, 384};
        c.confidenceTests[1] = {1, divisor, scale, 1024, 200};
        c.flareCheck = 1;
        // The curve is in percent, the limit a fraction like the gain errors: 20 becomes 0.2.
        c.flareLimit = flareLimit / 100.0f;
        c.flareLimitFlared = 0.075f;
    }

    // The blending curves, scaled for the frame's overall gain.
    static_assert(sizeof c.descrBlock == sizeof engine.descrBlock);
    // The curves are scaled in the context's copy, so one frame's gain never carries over into the
    // tuning.
    std::memcpy(&c.descrBlock, &engine.descrBlock, sizeof c.descrBlock);
    const float overall = nc * gain * frame.ispGain;
    if (c.descrBlock.blend) {
        const float fa =
            frame.lux < 16 ? 1.0f : EstimateCurve(engine.confidenceGainCurve, 8, overall);
        const float fb = EstimateCurve(engine.corrGainCurve, 8, overall);
        // Confidences are held at 1 after scaling (0.8 x 1.5 gives 1, not 1.2); the correlation
        // curve below has no such cap.
        for (auto& point : c.descrBlock.confidenceCurve)
            point.y = std::min(point.y * fa, 1.0f);
        for (auto& point : c.descrBlock.corrLargerCurve)
            point.y *= fb;
        // A threshold of 0 switches this off, although any non-negative gain would reach it.
        c.descrBlock.blendNeedsCorr =
            engine.corrGainThreshold != 0.0f && overall >= engine.corrGainThreshold ? 1 : 0;
    }
    static constexpr CurvePoint kGainWeight[] = {
        {0.1f, 0.25f}, {0.2f, 0.4f}, {0.5f, 0.55f}, {0.9f, 0.7f}, {2.6f, 0.85f},
        {3.7f, 1},     {4.4f, 1},    {6.1f, 1},     {8.9f, 1},    {10, 1}};
    // A weight of 0 leaves the flow estimate a plain weighted mean of its bins.
    c.gainWeight = frame.channel != 0 ? 0.0f : EstimateCurve(kGainWeight, 10, overall);

    c.flowShift = 4;
    const float ratio = d.shiftGain / 2.5f;
    // Proportional to the noise variance and to the square of the shift gain relative to 2.5.
    // Noise 2048 at ratio 1 gives 2^22 / 32768 x 4 = 512, which pattern 2 halves to 256.
    c.noiseFloor = static_cast<float>(noise) * static_cast<float>(noise) * (1.0f / 32768.0f) *
                   4.0f * ratio * ratio;
    static constexpr float kFloorByPattern[] = {3.0f, 3.0f, 0.5f, 6.0f, 1.0f};
    if (d.pattern >= 0 && d.pattern <= 4)
        c.noiseFloor *= kFloorByPattern[d.pattern];
    u.zeroShiftDefocus = -(d.defocusScale * d.defocusScale2 * d.shiftGain * d.shiftOffset);
    c.flowWindows[0] = d.tuning.engine.flowWindows[0];
    c.flowWindows[1] = d.tuning.engine.flowWindows[1];
    // The class is the high four bits: type 0x21 is class 2 and an object region, 0x31 is not.
    const unsigned roiClass = (roiType >> 4) & 15;
    c.objectRegion = roiClass == 1 || roiClass == 2;
    const bool fine = d.pattern == 3 || d.pattern == 4;
    // Four {bound, threshold} pairs; the finer patterns have tighter bounds.
    const int16_t limits[8] = {fine ? int16_t{2} : int16_t{5},
                               200,
                               fine ? int16_t{5} : int16_t{10},
                               50,
                               fine ? int16_t{10} : int16_t{20},
                               10,
                               -1,
                               3};
    std::memcpy(c.textureLimits, limits, sizeof limits);

    // The correlation pass.
    const bool checks = engine.saturationCheck >= 1;
    // Sixteen shift entries, both ends included.
    c.shiftMin = -8;
    c.shiftMax = 7;
    c.refineNoise = (noise * noise) >> 10;
    c.saturationCheck = checks;
    c.saturationLevel = 56000;
    c.saturationCount = 4;
    c.peakChecks = checks;
    c.secondaryPeakMargin = -0.005f;
    c.ambiguityMargin = 0.01f;
    c.flatPeakMargin = 0.009f;
    c.minCorrelationRange = 0.02f;
    c.poolWindow = static_cast<int16_t>(engine.poolWindow);
    c.contrastScale = c.poolWindow == 3 ? 0x2047 : 0xB33;
    c.validOnly = checks;
    c.minRecordContrast = 450;
    c.minRecordConfidence = 0.7f;
    c.pooledContrastHigh = 1000;
    c.pooledContrastLow = 640;
    c.confidenceKnee = 0.6f;

    // Flare statistics, with thresholds by the scene's light; -1 switches a threshold off.
    c.flareStatsEnable = 1;
    static constexpr uint8_t kPercentiles[PixelEngine::kFlarePercentiles] = {10, 25, 50, 75, 90};
    std::memcpy(c.flarePercentiles, kPercentiles, sizeof kPercentiles);
    static constexpr float kBright[20] = {0, 0, 0.04f, 0.06f, 0.08f, 0, 0, 0.05f, 0.075f, 0.1f,
                                          0, 0, 0.08f, 0.1f,  0.15f, 0, 0, 0.2f,  0.3f,   0.5f};
    // Four rows of five, one threshold per percentile. From 1001 lux all rows apply; from 251 only
    // the first, so 500 lux keeps 0, 0, 0.04, 0.06, 0.08 and turns the other fifteen off; below
    // that all are off.
    for (int i = 0; i < 20; i++)
        c.flareThresholds[i] = frame.lux >= 1001           ? kBright[i]
                               : frame.lux >= 251 && i < 5 ? kBright[i]
                                                           : -1.0f;
}

void SetupMiniMap(const MiniMap& map, const Update& u, PixelEngine::Context& c) {
    // An empty map only clears the valid flag; the other mini map fields keep their old values.
    if (map.width == 0 || map.height == 0 || map.stride == 0) {
        c.miniMapValid = 0;
        return;
    }
    c.miniMapValid = 1;
    c.miniMapWidth = static_cast<uint16_t>(map.width);
    c.miniMapHeight = static_cast<uint16_t>(map.height);
    c.miniMapStride = static_cast<uint16_t>(map.stride);
    const int64_t w = map.width, h = map.height;
    // Origins and steps are in 1/256 of a map cell. With 64 cells over a width of 4000, an offset
    // of 1000 gives 64 x 256 x 1000 / 4000 = 4096, which is cell 16.
    c.miniMapOriginX = Div(w * 256 * (int64_t{u.sensorRect.x} - map.rect.x), map.rect.width);
    c.miniMapOriginY = Div(h * (int64_t{u.sensorRect.y} - map.rect.y) * 256, map.rect.height);
    c.miniMapStepX = Div(w * 256 * u.tileSize.x, map.rect.width);
    c.miniMapStepY = Div(int64_t{u.tileSize.y} * 256 * h, map.rect.height);
    c.miniMapLow = map.low;
    c.miniMapHigh = map.high;
    // The copy is cut to the context's table; map.cells must hold at least the bytes copied.
    const uint64_t bytes =
        std::min<uint64_t>(map.stride * static_cast<uint64_t>(map.height), sizeof c.miniMapCells);
    std::memcpy(c.miniMapCells, map.cells, bytes);
}

}  // namespace

namespace PixelEngine {

void SetupBuffers(Context* ctx) {
    // Zeroed first, so a buffer not placed below has size 0.
    std::memset(ctx->buffers, 0, sizeof ctx->buffers);
    const auto roundUp8 = [](uint64_t v) { return (v + 7) & ~uint64_t{7}; };
    uint64_t lineBytes = 0, spanBytes = 0;
    // Each size is the larger of the two axes' needs, so one set of buffers serves both. A line of
    // 100 samples needs 2 x roundUp8(364) = 736 bytes.
    for (const CorrPlan& p : ctx->axis) {
        if (p.lineLength != 0)
            lineBytes = std::max(lineBytes, 2 * roundUp8(uint64_t{p.lineLength} + 264));
        if (p.lineSpan != 0)
            spanBytes = std::max(
                spanBytes, 2 * roundUp8(uint64_t{p.lineSpan} + 4 * uint64_t{p.halfPitch} + 256));
    }
    // Buffers beyond the scratch area are left out; the kernel checks each against it.
    const auto u32 = [](uint64_t v) {
        // Saturates instead of wrapping, because a wrapped offset could appear to lie inside the
        // scratch area.
        return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    };
    // Offsets count from the start of scratch, and this pad of 1 to 16 bytes brings the first to a
    // 16-byte address. Both sizes are twice a multiple of 8, so the later buffers stay aligned
    // too. The pad depends on where the context lies, so a copy at a different alignment needs
    // this run again.
    const uint64_t pad = 16 - reinterpret_cast<uintptr_t>(ctx->scratch) % 16;
    uint64_t next = pad;
    if (lineBytes != 0) {
        // The index is also the position, and three lines are skipped afterwards, so the gather
        // buffers must be indexes 0 to 2.
        for (int i = kGatherLeft; i <= kGatherSaturation; i++)
            ctx->buffers[i] = {u32(pad + i * lineBytes), u32(lineBytes), u32(lineBytes)};
        next = pad + 3 * lineBytes;
    }
    if (spanBytes != 0) {
        ctx->buffers[kUpLeft] = {u32(next), u32(spanBytes), u32(spanBytes)};
        ctx->buffers[kUpRight] = {u32(next + spanBytes), u32(spanBytes), u32(spanBytes)};
    }
}

}  // namespace PixelEngine

// Without a descriptor the pitches are 0, so the chunk and tile sizes become 0 and the phase pixel
// branch is skipped, yet the result is true.
bool UpdateSetup(const Sensor& sensor, unsigned layout, uint8_t roiType, bool refine,
                 uint8_t flowReplacePolicy, const MiniMap& miniMap, Update& update) {
    PixelEngine::Context& c = update.context;
    const SensorDescr* d = sensor.descr;
    c.version = PixelEngine::kContextVersion;
    c.layout = layout;
    c.engine = 0;
    c.lensPosition = update.frame.lensPosition;
    const int32_t pitchX = d ? d->focusGrid.pitchX : 0;
    const int32_t pitchY = d ? d->focusGrid.pitchY : 0;
    // A negative pattern becomes a huge unsigned value, which gets no correlation axis and which
    // the statistics pass does not visit.
    c.pattern = d ? static_cast<uint32_t>(d->pattern) : 0;
    c.chunkWidth = static_cast<uint32_t>(Div(update.sensorRect.width, pitchX));
    c.chunkHeight = static_cast<uint32_t>(Div(update.sensorRect.height, pitchY));
    c.tileWidth = static_cast<uint32_t>(Div(update.tileSize.x, pitchX));
    c.tileHeight = static_cast<uint32_t>(Div(update.tileSize.y, pitchY));
    // The shift map branch checks its cells against these two, so they are set before it runs.
    c.tilesAcross = static_cast<uint16_t>(std::clamp(update.chunk.width, 0, 0xFFFF));
    c.tilesDown = static_cast<uint16_t>(std::clamp(update.chunk.height, 0, 0xFFFF));
    bool ok = true;
    if (layout == kLayoutShiftMap)
        ok = SetupShiftMap(sensor, update, c);
    else if (layout < kLayoutShiftMap && d)
        SetupPhasePixels(*d, layout, roiType, refine, flowReplacePolicy, update);
    SetupMiniMap(miniMap, update, c);
    return ok;
}

}  // namespace PDAF
