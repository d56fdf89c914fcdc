// The planes the pixel engine reads come from the front end's DMA, or from the host in remote
// runs, and the geometry from the update set-up: whatever the bytes and whatever the geometry,
// the walks, the statistics pass, the gatherers and the correlation read only inside the planes
// and write only inside their tables; and a whole run, over whatever context parameters, stays
// inside its planes and its context.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/pixel_engine_corr.h"
#include "camera/focus/pdaf/engine/pixel_engine_gather.h"
#include "camera/focus/pdaf/engine/pixel_engine_rows.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

using namespace PDAF::PixelEngine;

using kfx::testing::Bytes;

// A geometry within the sizes an update can have, so that the walks stay short.
Geometry::AFE TakeGeometry(Bytes& in) {
    Geometry::AFE g{};
    g.planeWidth = in.Take<uint8_t>();
    g.planeRows = in.Take<uint8_t>();
    g.left = in.Take<uint8_t>();
    g.top = in.Take<uint8_t>();
    g.right = g.left + in.Take<uint8_t>() % 64;
    g.bottom = g.top + in.Take<uint8_t>() % 32;
    g.channelA = in.Take<uint8_t>() % 5 - 1;
    g.channelB = in.Take<uint8_t>() % 5 - 1;
    g.fpcOffset = in.Take<uint16_t>();
    g.fpcStride0 = in.Take<uint16_t>();
    g.fpcStride1 = in.Take<uint16_t>();
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const uint32_t layout = in.Take<uint8_t>() % 4;
    const uint32_t pattern = in.Take<uint8_t>() % 6;
    const Engine engine = in.Take<uint8_t>() & 1 ? NEON64 : SCALAR;
    const Geometry::AFE geometry[2] = {TakeGeometry(in), TakeGeometry(in)};
    StatsParams params{};
    params.layout = layout;
    params.engine = engine;
    params.pattern = pattern;
    params.chunkWidth = in.Take<uint8_t>();
    params.chunkHeight = in.Take<uint8_t>() % 32;
    params.tileWidth = in.Take<uint8_t>();
    params.tileHeight = in.Take<uint8_t>() % 8;
    params.tilesAcross = in.Take<uint8_t>();
    params.tilesDown = in.Take<uint8_t>();
    params.flowShift = in.Take<int8_t>();

    // The rest are the planes: FPC and AFE of each half, a quarter each, in exact-size buffers.
    const size_t rest = size - std::min(size, in.next);
    const size_t quarter = rest / 4;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    Plane planes[4];
    for (int i = 0; i < 4; i++) {
        buffers.push_back(std::make_unique<uint8_t[]>(quarter + 1));
        std::memcpy(buffers.back().get(), data + in.next + quarter * i, quarter);
        planes[i] = {quarter != 0 ? buffers.back().get() : nullptr, quarter};
    }
    const Plane fpc[2] = {planes[0], planes[1]};
    const Plane afe[2] = {planes[2], planes[3]};

    PlaneWalk walks[2];
    const bool fpcLayout = layout <= 1;
    if (fpcLayout)
        SetupPlanes(pattern, geometry, walks);
    else
        SetupPlanesAFE(pattern, geometry, walks);
    auto tiles = std::make_unique<TileStats[]>(kMaxTiles);
    AccumulateStatistics(params, fpc, afe, walks, tiles.get());

    if (fpcLayout)
        SetupPlanes(pattern, geometry, walks);
    else
        SetupPlanesAFE(pattern, geometry, walks);
    const GatherParams gather = {fpcLayout,           pattern,
                                 params.chunkWidth,   in.Take<uint16_t>(),
                                 in.Take<uint16_t>(), (in.Take<uint8_t>() & 1) != 0};
    std::vector<uint16_t> left(params.chunkWidth), right(params.chunkWidth),
        saturation(params.chunkWidth);
    GatherLineAxis0(gather, in.Take<uint8_t>() % 8, fpc, afe, walks, left.data(), right.data(),
                    saturation.data());

    CorrLinePlan plan{};
    plan.halfPitch = in.Take<uint8_t>() % 5;
    plan.lineLength = params.chunkWidth;
    plan.margin = in.Take<uint8_t>();
    plan.tileSpan = in.Take<uint8_t>();
    plan.usable = in.Take<uint16_t>() % 1200;
    plan.steps = in.Take<uint8_t>() % 8;
    const size_t upLength = params.chunkWidth * 4 + 16;
    std::vector<uint16_t> upLeft(upLength), upRight(upLength);
    std::vector<CorrTile> records(plan.steps + 1);
    const int32_t lo = in.Take<int8_t>() % 9, hi = in.Take<int8_t>() % 9;
    CorrelateLines(engine, plan, lo, hi, left.data(), right.data(), upLeft.data(), upRight.data(),
                   upLength, records.data());

    // A whole run: the parameter area of the context from the input, the chunk kept to the
    // sizes an update can have, then an entry point by the layout.
    auto ctx = std::make_unique<Context>();
    std::memset(ctx.get(), 0, sizeof(Context));
    const size_t parameters = offsetof(Context, tileStats);
    std::memcpy(ctx.get(), data, std::min(size, parameters));
    for (size_t i = 0; i < sizeof ctx->buffers; i++)
        reinterpret_cast<uint8_t*>(ctx->buffers)[i] = in.Take<uint8_t>();
    ctx->layout %= 6;
    ctx->chunkWidth %= 256;
    ctx->chunkHeight %= 64;
    for (Geometry::AFE& g : ctx->afe)
        g = TakeGeometry(in);
    const Plane& p0 = planes[0];
    switch (ctx->layout) {
    case kLayoutFpcAfeDual:
        Process_x4(planes[0], planes[1], planes[2], planes[3], *ctx);
        break;
    case kLayoutAfe:
    case kLayoutShiftMap:
        Process_x1(p0, *ctx);
        break;
    default:
        Process_x2(planes[0], planes[1], *ctx);
        break;
    }
    return 0;
}
