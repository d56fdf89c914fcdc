#include "camera/focus/pdaf/engine/pixel_engine.h"

#include <algorithm>
#include <cstring>

#include "camera/focus/pdaf/engine/pixel_engine_gather.h"

namespace PDAF::PixelEngine {
namespace {

bool SetupWalks(const Context& ctx, PlaneWalk walks[2]) {
    if (ctx.layout <= kLayoutFpcAfeDual)
        return SetupPlanes(ctx.pattern, ctx.afe, walks);
    SetupPlanesAFE(ctx.pattern, ctx.afe, walks);
    return true;
}

// A scratch buffer as 16-bit samples, or null when it does not lie inside `scratch` whole.
uint16_t* ScratchLine(Context& ctx, int index, size_t samples) {
    const ScratchBuffer& b = ctx.buffers[index];
    if (b.offset % 2 != 0 || b.offset > kScratchBytes || b.size > kScratchBytes - b.offset ||
        b.size / 2 < samples)
        return nullptr;
    return reinterpret_cast<uint16_t*>(ctx.scratch + b.offset);
}

void CorrelationPass(const Plane fpc[2], const Plane afe[2], Context& ctx) {
    const uint32_t pattern = ctx.pattern;
    const uint32_t axes = pattern == 1 || pattern == 3 || pattern == 4 ? 2 : 1;
    const Engine engine = ctx.engine == NEON64 ? NEON64 : SCALAR;
    const GatherParams gather = {
        ctx.layout <= kLayoutFpcAfeDual,
        pattern,
        ctx.chunkWidth,
        static_cast<uint16_t>(std::min<uint32_t>(ctx.saturationLevel, 0xFFFF)),
        ctx.saturationCount,
        ctx.saturationCheck != 0};
    for (uint32_t a = 0; a < axes; a++) {
        const CorrPlan& plan = ctx.axis[a];
        const uint32_t positions = a == 0 ? ctx.chunkWidth : ctx.chunkHeight;
        const uint32_t lineLength = std::min(plan.lineLength, positions);
        uint16_t* left = ScratchLine(ctx, kGatherLeft, positions);
        uint16_t* right = ScratchLine(ctx, kGatherRight, positions);
        uint16_t* saturation = ScratchLine(ctx, kGatherSaturation, positions);
        uint16_t* upLeft = ScratchLine(ctx, kUpLeft, 0);
        uint16_t* upRight = ScratchLine(ctx, kUpRight, 0);
        if (!left || !right || !saturation || !upLeft || !upRight || plan.parts == 0 ||
            plan.parts > 4 || plan.steps == 0)
            continue;
        const size_t upLength = std::min(ctx.buffers[kUpLeft].size, ctx.buffers[kUpRight].size) / 2;
        const CorrLinePlan line = {plan.halfPitch, lineLength,  plan.margin,
                                   plan.tileSpan,  plan.usable, plan.steps};
        PlaneWalk walks[2];
        SetupWalks(ctx, walks);
        uint32_t remaining = a == 0 ? ctx.chunkHeight : ctx.chunkWidth;
        uint32_t firstColumn = 0;
        for (uint32_t y = 0; y < plan.windows; y++) {
            const uint32_t n = plan.partLength[y % plan.parts];
            const uint32_t count = std::min(n, remaining);
            const uint64_t first = uint64_t{y} * plan.steps;
            if (first + plan.steps > kCorrRecords)
                break;
            for (int b = 0; b < kScratchCount; b++)
                std::memset(ctx.scratch + ctx.buffers[b].offset, 0, ctx.buffers[b].size);
            if (a == 0) {
                GatherLineAxis0(gather, count, fpc, afe, walks, left, right, saturation);
            } else {
                // Every line down the chunk starts at its top.
                SetupWalks(ctx, walks);
                GatherLineAxis1(gather, firstColumn, count, positions, fpc, afe, walks, left, right,
                                saturation);
                firstColumn += n;
            }
            remaining -= count;
            CorrelateLines(engine, line, ctx.shiftMin, ctx.shiftMax, left, right, upLeft, upRight,
                           upLength, &ctx.corr[a][first]);
        }
    }
}

uint16_t Sample(const Plane& plane, size_t at) {
    return static_cast<uint16_t>(plane.data[at] | plane.data[at + 1] << 8);
}

// The bin of a shift-map sample by the signed bit length of its offset value.
int ShiftMapBin(int32_t v) {
    int m;
    if (v >= 0) {
        m = 0;
        for (uint32_t u = static_cast<uint32_t>(v); u != 0; u >>= 1)
            m++;
    } else {
        int bits = 0;
        for (uint32_t u = static_cast<uint32_t>(-v - 1); u != 0; u >>= 1)
            bits++;
        m = -bits - 1;
    }
    return std::clamp(m + 7, 0, kFlowBins - 1);
}

void ShiftMap(const Plane& plane, Context& ctx) {
    std::memset(ctx.shiftMapCells, 0, sizeof ctx.shiftMapCells);
    const uint32_t x0 = ctx.shiftMapWindow[0], y0 = ctx.shiftMapWindow[1];
    const uint32_t x1 = ctx.shiftMapWindow[2], y1 = ctx.shiftMapWindow[3];
    const uint32_t cw = ctx.shiftMapCellWidth, ch = ctx.shiftMapCellHeight;
    const uint32_t across = ctx.tilesAcross, down = ctx.tilesDown;
    // A window whose cells would not fit the chunk's tile grid (or the 128-cell table) is refused
    // whole: its samples would land in other tiles' cells.
    const uint32_t rowBytes = ctx.shiftMapRowBytes;
    const bool fits = cw != 0 && ch != 0 && rowBytes != 0 && x1 > x0 && y1 > y0 &&
                      (x1 - x0 + cw - 1) / cw <= across && (y1 - y0 + ch - 1) / ch <= down &&
                      across * down <= kMaxTiles;
    if (fits && plane.data) {
        // Rows and columns past the plane's bytes hold no samples.
        const uint32_t rows = std::min<uint32_t>(
            y1, static_cast<uint32_t>(std::min<size_t>(plane.size / rowBytes + 1, UINT16_MAX)));
        const uint32_t columns = std::min<uint32_t>(x1, rowBytes / 2 + 1);
        for (uint32_t y = y0; y < rows; y++) {
            for (uint32_t x = x0; x < columns; x++) {
                const size_t at = size_t{y} * rowBytes + 2 * size_t{x};
                if (at + 2 > plane.size)
                    continue;
                const uint16_t s = Sample(plane, at);
                if (s == kShiftMapMissing)
                    continue;
                const int bin = ShiftMapBin(int32_t{s} + ctx.shiftMapOffset);
                auto& cell = ctx.shiftMapCells[(y - y0) / ch * across + (x - x0) / cw][bin];
                cell.sum += s;
                cell.count++;
            }
        }
    }
    // Neighbours beyond the grid add nothing, so the neighbourhood need not reach further.
    const int span = std::min<int>(ctx.shiftMapSpan >> 1, std::max(across, down));
    const float p = (100.0f - static_cast<float>(ctx.shiftMapPercent)) / 200.0f, q = 1 - p;
    for (uint32_t i = 0; i < down; i++) {
        for (uint32_t j = 0; j < across; j++) {
            if (i * across + j >= kMaxTiles)
                break;
            uint64_t sum[kFlowBins] = {}, count[kFlowBins] = {}, total = 0;
            for (int64_t ii = int64_t{i} - span; ii <= int64_t{i} + span; ii++)
                for (int64_t jj = int64_t{j} - span; jj <= int64_t{j} + span; jj++) {
                    if (ii < 0 || jj < 0 || ii >= down || jj >= across ||
                        ii * across + jj >= kMaxTiles)
                        continue;
                    for (int k = 0; k < kFlowBins; k++) {
                        sum[k] += ctx.shiftMapCells[ii * across + jj][k].sum;
                        count[k] += ctx.shiftMapCells[ii * across + jj][k].count;
                        total += ctx.shiftMapCells[ii * across + jj][k].count;
                    }
                }
            float c[kFlowBins] = {};
            uint64_t running = 0;
            for (int k = 0; k < kFlowBins; k++) {
                running += count[k];
                c[k] = total == 0 ? 0 : static_cast<float>(running) / static_cast<float>(total);
            }
            int low = 0;
            for (int k = 0; k < kFlowBins; k++)
                if (c[k] > p) {
                    low = k;
                    break;
                }
            int high = kFlowBins - 1;
            for (int k = 1; k < kFlowBins; k++)
                if (c[k - 1] < q && q <= c[k]) {
                    high = k;
                    break;
                }
            uint64_t C = 0;
            float sumOfSums = 0;  // the bins' sums added as floats
            for (int k = low; k <= high; k++) {
                C += count[k];
                sumOfSums += static_cast<float>(sum[k]);
            }
            float u = 0;
            if (C != 0) {
                const float m = sumOfSums / static_cast<float>(C);
                u = static_cast<float>(ctx.shiftMapScale) * (1.0f / 32768.0f) *
                    -(m + static_cast<float>(ctx.shiftMapOffset));
            }
            Estimate& e = ctx.output.tiles[i * across + j].flow;
            const bool enough = C >= ctx.shiftMapMinCount;
            e = {};
            e.score = static_cast<uint32_t>(std::min<uint64_t>(C, UINT32_MAX));
            e.confidence = enough ? kShiftMapMissing : 0;
            e.defocus = ctx.defocusScale * (ctx.shiftGain * (u - ctx.shiftOffset));
            e.flags = enough ? kCorrValidFlags : kCorrInvalidFlags;
        }
    }
    SetTileSaliency(ctx);
}

// Clears the output for a run; false when the context's tile grid is larger than its tables,
// which leaves only the cleared output.
bool Begin(Context& ctx) {
    std::memset(&ctx.output, 0, sizeof ctx.output);
    ctx.output.lensPosition = ctx.lensPosition;
    return uint32_t{ctx.tilesAcross} * ctx.tilesDown <= kMaxTiles;
}

}  // namespace

void Process(const Plane fpcPlanes[2], const Plane afePlanes[2], Context& ctx) {
    if (uint32_t{ctx.tilesAcross} * ctx.tilesDown > kMaxTiles)
        return;
    if (ctx.layout <= kLayoutAfeDual) {
        StatsParams stats{};
        stats.layout = ctx.layout;
        stats.engine = ctx.engine;
        stats.pattern = ctx.pattern;
        stats.chunkWidth = ctx.chunkWidth;
        stats.chunkHeight = ctx.chunkHeight;
        stats.tileWidth = ctx.tileWidth;
        stats.tileHeight = ctx.tileHeight;
        stats.tilesAcross = ctx.tilesAcross;
        stats.tilesDown = ctx.tilesDown;
        stats.flowShift = ctx.flowShift;
        PlaneWalk walks[2];
        SetupWalks(ctx, walks);
        AccumulateStatistics(stats, fpcPlanes, afePlanes, walks, ctx.tileStats);
        if (ctx.refine)
            CorrelationPass(fpcPlanes, afePlanes, ctx);
    }
    ComputeResults(ctx);
}

void Process_x1(const Plane& plane, Context& ctx) {
    if (!Begin(ctx))
        return;
    const Plane none[2] = {};
    if (ctx.layout == kLayoutAfe) {
        const Plane afe[2] = {plane, {}};
        Process(none, afe, ctx);
    } else if (ctx.layout == kLayoutShiftMap && ctx.shiftMapEnable) {
        ShiftMap(plane, ctx);
    }
}

void Process_x2(const Plane& p0, const Plane& p1, Context& ctx) {
    if (!Begin(ctx))
        return;
    if (ctx.layout == kLayoutFpcAfe) {
        const Plane fpc[2] = {p0, {}}, afe[2] = {p1, {}};
        Process(fpc, afe, ctx);
    } else if (ctx.layout == kLayoutAfeDual) {
        const Plane fpc[2] = {}, afe[2] = {p0, p1};
        Process(fpc, afe, ctx);
    }
}

void Process_x4(const Plane& p0, const Plane& p1, const Plane& p2, const Plane& p3, Context& ctx) {
    if (!Begin(ctx))
        return;
    if (ctx.layout == kLayoutFpcAfeDual) {
        const Plane fpc[2] = {p0, p2}, afe[2] = {p1, p3};
        Process(fpc, afe, ctx);
    }
}

}  // namespace PDAF::PixelEngine
