// The blur metric's run over a prepared context: each enabled object's windows are copied out of
// the chosen pyramid level, widened to 16 bits and analysed; the results land in the result area.

#include <cstdint>
#include <cstring>

#include "camera/focus/blur/BlurMContext.h"
#include "kfx/core/CLogger.h"

namespace BlurM {
namespace {

// Indexed by the object number that also indexes the geometry and result arrays, so the order here
// has to follow that numbering.
const char* const kObjectNames[kBlurMObjectCount] = {"DEFAULT", "FD", "TTF", "OTHER"};

void LogInputs(const Context& ctx, const uint8_t* const pyramid[kBlurMLevelCount]) {
    CLogger::Print("BlurM: #%08d (%4d x %4d) inputCount = %d\n", ctx.frameNumber, ctx.imageWidth,
                   ctx.imageHeight, ctx.inputCount);
    // The count is taken from the context as it stands, while inputs and pyramid are walked with
    // the same index, so the smaller of the two numbers bounds the loop.
    const uint32_t count = ctx.inputCount < kBlurMLevelCount ? ctx.inputCount : kBlurMLevelCount;
    for (size_t k = 0; k < count; k++) {
        const sBlurMInputPlane& in = ctx.inputs[k];
        CLogger::Print("BlurM: input[%zu] = %p (level = %d) %d x %d, stride = %d, size = %d\n", k,
                       static_cast<const void*>(pyramid[k]), in.level, in.width, in.height,
                       in.stride, in.size);
        // A row prints its first and last four bytes, and both width - 4 and height - 4 are
        // unsigned and would wrap on a smaller plane. A null level is still listed above, but its
        // picture is not read.
        if (pyramid[k] == nullptr || in.width < 4 || in.height < 4)
            continue;
        const auto row = [&](uint32_t r) {
            const uint8_t* p = pyramid[k] + static_cast<size_t>(r) * in.stride;
            const uint32_t e = in.width - 4;
            CLogger::Print("BlurM: %3d %3d %3d %3d ... %3d %3d %3d %3d\n", p[0], p[1], p[2], p[3],
                           p[e], p[e + 1], p[e + 2], p[e + 3]);
        };
        for (uint32_t r = 0; r < 4; r++)
            row(r);
        CLogger::Print("BlurM: ... ... ... ... ... ... ... ... ...\n");
        for (uint32_t r = in.height - 4; r < in.height; r++)
            row(r);
    }
}

void LogOutputs(const Context& ctx, const sBlurMLevelGeometry& g) {
    struct sQuantity {
        const char* header;
        // A pointer to a member array lets one loop print all four quantities: q.values picks the
        // array, k the window and o the object.
        const float (sBlurMWindowResult::*values)[kBlurMObjectCount];
    };
    static const sQuantity kQuantities[] = {
        {"BlurM: sharpnessL1 = [\n", &sBlurMWindowResult::sharpnessL1},
        {"BlurM: sharpnessL2 = [\n", &sBlurMWindowResult::sharpnessL2},
        {"BlurM: blurConf = [\n", &sBlurMWindowResult::blurConf},
        {"BlurM: blurExtent = [\n", &sBlurMWindowResult::blurExtent},
    };
    for (size_t o = 0; o < kBlurMObjectCount; o++) {
        if (g.enabled[o] != 1)
            continue;
        CLogger::Print("BlurM: Output[OBJ=%s]:\n", kObjectNames[o]);
        for (const sQuantity& q : kQuantities) {
            CLogger::Print("%s", q.header);
            for (size_t k = 0; k < kBlurMWindowCount; k++)
                CLogger::Print("BlurM: [%2zu %010.6f];\n", k,
                               static_cast<double>((ctx.results[k].*q.values)[o]));
            CLogger::Print("BlurM: ];\n");
        }
    }
}

// Whether a w x h window at (x, y) lies inside the plane as its size and stride describe it.
bool InsidePlane(const sBlurMInputPlane& in, int x, int y, int w, int h) {
    // Negative values go first, so that the casts to unsigned types below keep their meaning.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || static_cast<uint32_t>(w) > in.stride)
        return false;
    // The offset one past the last byte of the window's bottom row, in 64 bits so that the product
    // cannot wrap. A 128 x 128 window at (205, 126) with stride 960 gives 205 + 960 * 253 + 128 =
    // 243213, which fits a plane of 288000 bytes; at y = 204 it gives 318093 and is refused.
    const uint64_t last = static_cast<uint64_t>(x) + uint64_t{in.stride} * (y + h - 1) + w;
    // A row may reach into the padding up to the stride, but must not run on into the next row.
    return static_cast<uint64_t>(x) + w <= in.stride && last <= in.size;
}

}  // namespace

// The bounds of each window come from ctx.inputs, so the caller has to pass for the chosen level a
// buffer at least as large as the size given there.
void Process(Context& ctx, const uint8_t* const pyramid[kBlurMLevelCount]) {
    const bool log = (ctx.logFlags & kLogDebug) != 0;
    // Tested before anything but the status is written: on a mismatch the results of an earlier
    // run stay as they were.
    if (ctx.version != kContextVersion) {
        ctx.status = 1;
        if (log)
            CLogger::Print("BlurM: incompatible context version (expected %d, got %d)\n",
                           kContextVersion, ctx.version);
        return;
    }
    if (log)
        LogInputs(ctx, pyramid);

    // Disabled objects, slots past the last tile and skipped windows are not written below, so
    // this clearing is what makes them read as 0.
    std::memset(ctx.results, 0, kResultAreaBytes);
    // Has to follow the clearing, because CopyOutput hands out the area from results onwards as
    // one block and the tile geometry reaches the output through it.
    std::memcpy(ctx.geometryCopy, &ctx.geometry[0], kGeometryCopyBytes);

    // A level number outside the pyramid falls back to level 0.
    const size_t level = ctx.useLevel < kBlurMLevelCount ? ctx.useLevel : 0;
    sBlurMLevelGeometry g;
    std::memcpy(&g, &ctx.geometry[level], sizeof(g));
    const sBlurMInputPlane& plane = ctx.inputs[level];
    const uint8_t* base = pyramid[level];
    // Both tiles sit at fixed offsets in the context's buffers and are overwritten by each window,
    // so one context can serve only one run at a time.
    uint8_t* bytes = ctx.buffers + kByteTileOffset;
    auto* samples = reinterpret_cast<int16_t*>(ctx.buffers + kSampleTileOffset);

    for (size_t o = 0; o < kBlurMObjectCount; o++) {
        if (g.enabled[o] != 1)
            continue;
        const int w = static_cast<int>(g.subWinWidthNearestPow2[o]);
        const int h = static_cast<int>(g.subWinHeightNearestPow2[o]);
        // Held to 16 tiles along each axis; a count of zero or less simply gives no windows.
        const int32_t cols = g.TileNumX[o] < 16 ? g.TileNumX[o] : 16;
        const int32_t rows = g.TileNumY[o] < 16 ? g.TileNumY[o] : 16;
        size_t k = 0;
        for (int32_t iy = 0; iy < rows; iy++) {
            // The slot number k advances in the loop header, so a skipped window still uses up its
            // slot and slot k stays tile iy * cols + ix. With 5 x 3 tiles, the first window of the
            // second row is results[5].
            for (int32_t ix = 0; ix < cols; ix++, k++) {
                const int x = static_cast<int>(g.tiles[o].TileStartX[ix]);
                const int y = static_cast<int>(g.tiles[o].TileStartY[iy]);
                // A window outside the plane it names is left with zero results.
                if (k >= kBlurMWindowCount || base == nullptr || w > int{kMaxWindowSide} ||
                    h > int{kMaxWindowSide} || !InsidePlane(plane, x, y, w, h))
                    continue;
                // The rows are packed w bytes apart, without the plane's stride, because the
                // analysis is told only w and h.
                for (int r = 0; r < h; r++)
                    std::memcpy(bytes + r * w,
                                base + x + plane.stride * static_cast<uint32_t>(y + r),
                                static_cast<size_t>(w));
                // Adds four fraction bits: 255 becomes 4080, which an int16_t holds easily.
                for (int i = 0; i < w * h; i++)
                    samples[i] = static_cast<int16_t>(bytes[i] << 4);
                // The bytes are printed from the plane and the samples from the packed tile, hence
                // the different strides in the two calls.
                if (log) {
                    CLogger::Print("BlurM: PYRYU8[%dx%df][OBJ=%d][Y=%d][X=%d]=[\n", w, h,
                                   static_cast<int>(o), iy, ix);
                    printPyrRoiU8(base, x, y, w, h, static_cast<int>(plane.stride));
                    CLogger::Print("BlurM: ];\n");
                    CLogger::Print("BlurM: ROIS16[%dx%df][OBJ=%d][Y=%d][X=%d]=[\n", w, h,
                                   static_cast<int>(o), iy, ix);
                    print2dRoiDBL(samples, 0, 0, w, h, w);
                    CLogger::Print("BlurM: ];\n");
                }
                const sWindowResult r =
                    AnalyseWindow(samples, w, h, g.blurTh[o], ctx.buffers, ctx.logFlags);
                ctx.results[k].sharpnessL1[o] = r.sharpnessL1;
                ctx.results[k].sharpnessL2[o] = r.sharpnessL2;
                ctx.results[k].blurConf[o] = r.blurConf;
                ctx.results[k].blurExtent[o] = r.blurExtent;
            }
        }
    }
    if (log)
        LogOutputs(ctx, g);
    // Also 0 when windows were skipped; those can be told only by their zero results.
    ctx.status = 0;
}

// A plain block copy, which relies on sBlurMOutput having the same layout as the context's result
// area. It is meant to follow Process, which fills that area.
void CopyOutput(const Context& ctx, sBlurMOutput& out) {
    std::memcpy(&out, ctx.results, kResultAreaBytes);
}

// Prints the corners of a window given in plane coordinates. Heights of 4 to 7 print some rows
// twice, since the first four and the last four then overlap.
void printPyrRoiU8(const uint8_t* p, int x, int y, int width, int height, int stride) {
    if (width < 4 || height < 4)
        return;
    const auto row = [&](int r) {
        const uint8_t* q = p + static_cast<ptrdiff_t>(r) * stride + x;
        const int e = width - 4;
        CLogger::Print("BlurM: [%3d %3d %3d %3d ... %3d %3d %3d %3d]\n", q[0], q[1], q[2], q[3],
                       q[e], q[e + 1], q[e + 2], q[e + 3]);
    };
    for (int r = y; r < y + 4; r++)
        row(r);
    CLogger::Print("BlurM: [... ... ... ... ... ... ... ... ...]\n");
    for (int r = y + height - 4; r < y + height; r++)
        row(r);
}

// The stride counts samples, not bytes, and the values appear with their four fraction bits, so a
// picture byte of 255 shows as 4080.
void print2dRoiDBL(const int16_t* p, int x, int y, int width, int height, int stride) {
    if (width < 4 || height < 4)
        return;
    const auto row = [&](int r) {
        const int16_t* q = p + static_cast<ptrdiff_t>(r) * stride + x;
        const int e = width - 4;
        CLogger::Print("BlurM: [%6d %6d %6d %6d ... %6d %6d %6d %6d]\n", q[0], q[1], q[2], q[3],
                       q[e], q[e + 1], q[e + 2], q[e + 3]);
    };
    for (int r = y; r < y + 4; r++)
        row(r);
    CLogger::Print("BlurM: [...... ...... ...... ...... ... ...... ...... ...... ......]\n");
    for (int r = y + height - 4; r < y + height; r++)
        row(r);
}

}  // namespace BlurM
