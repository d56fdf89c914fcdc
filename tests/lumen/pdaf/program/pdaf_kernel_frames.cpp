/*
 * Builds synthetic statistics updates for the pixel engine and runs the engine on them. A build
 * clears the context and both planes, then one frame function fills in the settings, the
 * correlation plans, the plane bytes and the plane descriptors. Only after that can the scratch
 * buffers be laid out, because their sizes come from the plans. The run chooses the one-plane or
 * two-plane entry point from the layout left in the context. Plane bytes come from integer
 * arithmetic and a seeded generator, so equal arguments give equal planes.
 */
#include "tests/lumen/pdaf/program/pdaf_kernel_frames.h"

#include <cmath>
#include <cstring>

namespace {

using namespace PDAF::PixelEngine;

// Stores the low byte first whatever the machine's byte order, and needs no alignment: 0x1234
// becomes 0x34, 0x12. The position counts bytes, not words.
void Put16(uint8_t* p, size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A linear congruential generator modulo 2^32. The low bits of such a state repeat after short
// periods, so they are shifted out and 24 bits remain. The number and order of draws are part of a
// frame: one more draw changes everything after it.
struct Random {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// A texture of 12-bit levels along a row, `lag` upsampled samples (four to a site) behind the
// unlagged one: two sinusoids, integer arithmetic free of the platform's libm.
uint16_t Texture(uint32_t x, int32_t lag) {
    static constexpr int16_t kSine[32] = {0,     195,  383,  556,  707,  831,  924,  981,
                                          1000,  981,  924,  831,  707,  556,  383,  195,
                                          0,     -195, -383, -556, -707, -831, -924, -981,
                                          -1000, -981, -924, -831, -707, -556, -383, -195};
    // 32 samples make a period, so the texture repeats every 8 sites. Unsigned wrap-around is
    // harmless, since 32 divides 2^32. For x = 0 and lag 6, t is 58: entry 26 gives -924, entry
    // 174 % 32 = 14 gives 383 / 4 = 95, and the level is 1171. Levels stay within 750 to 3250.
    const uint32_t t = static_cast<uint32_t>(4 * static_cast<int32_t>(x) + 64 - lag);
    return static_cast<uint16_t>(2000 + kSine[t % 32] + kSine[(3 * t) % 32] / 4);
}

// A correlation plan by the update set-up's rule.
CorrPlan Plan(uint32_t count, uint32_t extent, uint32_t lineLength, uint32_t other, uint32_t tiles,
              uint32_t span, uint32_t pitch) {
    // The count must not be zero, the pitch must be at least 2, and with tiles the line must be
    // longer than k sites, or the divisions and unsigned subtractions below break down.
    CorrPlan p{};
    p.minPart = count < span ? count : span;
    p.parts = 1;
    // Takes the largest split, at most four, whose parts all keep the minimum length. With a span
    // of 7, 16 lines give 4 and 5 for n = 4 and 3, so they split in two; 8 lines stay whole.
    for (uint32_t n : {4u, 3u, 2u})
        if (count / n >= p.minPart) {
            p.parts = n;
            break;
        }
    for (uint32_t k = 0; k < p.parts; k++)
        p.partLength[k] = count / p.parts + (k < count % p.parts ? 1 : 0);
    // Whole groups give `parts` windows each; the remainder then adds every part that still fits,
    // and a last shorter window if at least minPart lines are left. With parts of 8 and 8, an
    // extent of 24 gives 2 windows, then 1 for the remaining 8.
    uint32_t r = extent % count, n = extent / count * p.parts;
    for (uint32_t k = 0; k < p.parts; k++)
        if (r >= p.partLength[k]) {
            n++;
            r -= p.partLength[k];
        }
    p.windows = r >= p.minPart ? n + 1 : n;
    p.lineLength = lineLength;
    p.halfPitch = pitch / 2;
    // For an even halfPitch this counts the samples from the first site to the last, both
    // included: 40 sites at 4 give 39 * 4 + 1 = 157.
    p.lineSpan = ((lineLength - 1) * p.halfPitch) | 1;
    const uint32_t k = 8 / p.halfPitch;
    if (tiles != 0) {
        p.margin = k * p.halfPitch;
        p.usable = (lineLength - k - 1) * p.halfPitch;
        p.tileSpan = other * p.halfPitch;
        // A partial last step counts only if more than 15 samples remain. For 64 sites in tiles of
        // 16, usable is 244 and tileSpan 64, so 3 steps and a rest of 52 give 4. For 8 sites in
        // tiles of 4, 20 against 16 leaves 4, and the result is 1.
        p.steps = p.tileSpan < 16 ? 0 : p.usable / p.tileSpan + (p.usable % p.tileSpan > 15);
    }
    return p;
}

void Scratch(Context& ctx) {
    const auto roundUp8 = [](uint32_t v) { return (v + 7) / 8 * 8; };
    uint32_t line = 0, span = 0;
    // The larger need of the two axes sizes the buffers they share. An axis without a plan has
    // lineLength 0 and is passed over for the line buffers; its lineSpan of 1 still counts for the
    // span buffers. A line of 40 sites gives 2 * 304 = 608, and its span of 157 gives 2 * 432 =
    // 864.
    for (const CorrPlan& p : ctx.axis) {
        if (p.lineLength != 0 && 2 * roundUp8(p.lineLength + 264) > line)
            line = 2 * roundUp8(p.lineLength + 264);
        if (p.lineSpan != 0 && 2 * roundUp8(p.lineSpan + 4 * p.halfPitch + 256) > span)
            span = 2 * roundUp8(p.lineSpan + 4 * p.halfPitch + 256);
    }
    // The offset is 1 to 16, so an address that is already a multiple of 16 moves on by a full 16.
    // Both sizes are multiples of 16, so the later buffers keep the alignment of the first, and
    // `next` runs on through both loops so that none overlap.
    uint32_t next = 16 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx.scratch) % 16);
    for (int i = 0; i < 3; i++, next += line)
        ctx.buffers[i] = {next, line, line};
    for (int i = 3; i < 5; i++, next += span)
        ctx.buffers[i] = {next, span, span};
}

void Common(Context& ctx, uint32_t pattern, uint32_t width, uint32_t rows, uint32_t tileWidth,
            uint32_t tileHeight) {
    ctx.version = kContextVersion;
    ctx.pattern = pattern;
    ctx.chunkWidth = width;
    ctx.chunkHeight = rows;
    ctx.tileWidth = tileWidth;
    ctx.tileHeight = tileHeight;
    // The division drops a partial tile, and the saliency steps below divide by these counts, so a
    // tile must not be larger than the chunk.
    ctx.tilesAcross = static_cast<uint16_t>(width / tileWidth);
    ctx.tilesDown = static_cast<uint16_t>(rows / tileHeight);
    ctx.lensPosition = 400;
    ctx.shiftOffset = 0.428f;
    ctx.shiftGain = 2.5f;
    ctx.defocusScale = 5;
    ctx.paramOne = 1;
    ctx.flowShift = 4;
    ctx.noiseFloor = 24;
    ctx.flowWindows[0] = 1;
    ctx.flowWindows[1] = 2;
    ctx.gainWeight = 0.5f;
    const int16_t limits[8] = {5, 200, 10, 50, 20, 10, -1, 3};
    // Copied as raw bytes, so the field must hold int16_t elements in this same order.
    std::memcpy(ctx.textureLimits, limits, sizeof limits);
    ctx.textureCheck = ctx.rangeCheck = 1;
    ctx.rangeMin = 5;
    ctx.rangeMax = 0x7FFFFFFF;
    ctx.confidenceTests[0] = {1, 1, 256, 2048, 384};
    ctx.confidenceTests[1] = {1, 1, 256, 1024, 200};
    ctx.flareCheck = 1;
    ctx.flareLimit = 0.15f;
    ctx.flareLimitFlared = 0.075f;
    ctx.descrBlock.blend = 1;
    for (int i = 0; i < 8; i++) {
        ctx.descrBlock.confidenceCurve[i] = {125.0f * i, i / 7.0f};
        ctx.descrBlock.flowLargerCurve[i] = {float(1 << i), -2.0f + 0.25f * i};
        ctx.descrBlock.corrLargerCurve[i] = {float(1 << i), -1.0f};
    }
    ctx.refine = 1;
    ctx.shiftMin = -8;
    ctx.shiftMax = 7;
    ctx.refineNoise = 900;
    ctx.saturationCheck = ctx.peakChecks = ctx.validOnly = 1;
    ctx.saturationLevel = 56000;
    ctx.saturationCount = 4;
    ctx.secondaryPeakMargin = -0.005f;
    ctx.ambiguityMargin = 0.01f;
    ctx.flatPeakMargin = 0.009f;
    ctx.minCorrelationRange = 0.02f;
    ctx.poolWindow = 3;
    ctx.contrastScale = 8263;
    ctx.minRecordContrast = 450;
    ctx.minRecordConfidence = 0.7f;
    ctx.pooledContrastHigh = 1000;
    ctx.pooledContrastLow = 640;
    ctx.confidenceKnee = 0.6f;
    ctx.flareStatsEnable = 1;
    const uint8_t percent[5] = {10, 25, 50, 75, 90};
    std::memcpy(ctx.flarePercentiles, percent, sizeof percent);
    for (int i = 0; i < 20; i++)
        ctx.flareThresholds[i] = i < 5 ? 0.01f * i : -1;
    // A saliency map of 8 x 8 cells, rising to the right.
    ctx.miniMapValid = 1;
    ctx.miniMapWidth = ctx.miniMapHeight = ctx.miniMapStride = 8;
    ctx.miniMapHigh = 255;
    // The map's 8 cells, at 256 to a cell, are spread over the tiles: 4 tiles across give a step
    // of 512, two cells for each tile.
    ctx.miniMapStepX = 8 * 256 / ctx.tilesAcross;
    ctx.miniMapStepY = 8 * 256 / ctx.tilesDown;
    for (int i = 0; i < 64; i++)
        ctx.miniMapCells[i] = static_cast<uint8_t>(32 * (i % 8));
}

// A random AFE record's three words, clear of the engines' two differences.
void Record(Random& r, uint8_t* p) {
    // Each record takes six draws in separate statements, which fixes their order. The count is
    // drawn even when it is then zeroed, so the flags do not shift the values of later records.
    uint16_t flags = static_cast<uint16_t>(r.Next() % 8);
    // The remainder is 0 to 8190, so the result is -4095 to 4095 and a magnitude of 4096 cannot
    // occur. Shifted up by 3 it still fits 16 signed bits, with the low three left for the flags:
    // -1 with flags 5 is stored as 0xFFFD.
    int32_t d = static_cast<int32_t>(r.Next() % 8191) - 4095;
    int32_t m = static_cast<int32_t>(r.Next() % 8191) - 4095;
    uint16_t count = static_cast<uint16_t>(r.Next() % 16);
    if (flags & 1)
        count = 0;
    Put16(p, 0, static_cast<uint16_t>(flags | (d << 3)));
    Put16(p, 2, static_cast<uint16_t>(r.Next() % 8 | (m << 3)));
    Put16(p, 4, static_cast<uint16_t>(count | (r.Next() % 4096) << 4));
}

// 40 x 7 sites of two 8-byte records in the AFE layout, the horizontal two-pixel pattern: the
// left pixel the texture, the right one lagging `lag` upsampled samples. With `records` the two
// records carry pseudo-random phase estimates; without, the second is marked excluded, so only
// the lines' levels count.
void LagFrame(Context& ctx, Random& random, uint8_t* plane0, Plane planes[2], int32_t lag,
              bool records) {
    constexpr uint32_t kWidth = 40, kRows = 7;
    Common(ctx, 2, kWidth, kRows, kWidth, kRows);
    ctx.layout = kLayoutAfe;
    ctx.afe[0] = {kWidth, kRows, 0, 0, kWidth, kRows, 0, -1, 0, 0, 0, 0};
    ctx.axis[0] = Plan(kRows, kRows, kWidth, kWidth, 1, 7, 8);
    ctx.axis[1].lineSpan = 1;
    for (uint32_t y = 0; y < kRows; y++)
        for (uint32_t x = 0; x < kWidth; x++) {
            uint8_t* site = plane0 + (size_t{y} * kWidth + x) * 16;
            if (records) {
                Record(random, site);
                Record(random, site + 8);
            } else {
                // Only bit 2 of the second record's first word is set. The other record words stay
                // zero because the planes were cleared before this function ran.
                Put16(site, 8, 4);
            }
            Put16(site, 6, Texture(x, 0));
            Put16(site, 14, Texture(x, lag));
        }
    planes[0] = {plane0, size_t{kWidth} * kRows * 16};
    planes[1] = {};
}

// 64 sites by 16 geometry rows in tiles of 16 x 8 in the FPC+AFE layout; the FPC rows alternate
// the two sub-channels (A then B for pattern 1, B then A for pattern 3; pattern 0 takes every
// row as A).
void FpcFrame(Context& ctx, Random& random, uint8_t* plane0, uint8_t* plane1, Plane planes[2],
              uint32_t pattern) {
    constexpr uint32_t kWidth = 64, kRows = 16;
    Common(ctx, pattern, kWidth, kRows, 16, 8);
    ctx.layout = kLayoutFpcAfe;
    ctx.afe[0] = {kWidth, kRows, 0,          0,         kWidth, kRows, 0, pattern == 0 ? -1 : 2,
                  0,      0,     kWidth * 4, kWidth * 4};
    ctx.axis[0] = Plan(8, kRows, kWidth, 16, ctx.tilesAcross, 7, 8);
    if (pattern == 0)
        ctx.axis[1].lineSpan = 1;
    else
        ctx.axis[1] = Plan(16, kWidth, kRows, 8, ctx.tilesDown, 7, 8);
    for (uint32_t row = 0; row < 2 * kRows; row++)
        for (uint32_t x = 0; x < kWidth; x++) {
            // Adding the row moves the texture by one site per row, so it varies down the columns
            // too and the second axis has something to correlate. Odd rows lag by 3 samples, three
            // quarters of a site.
            const uint16_t level = Texture(x + row, row % 2 == 0 ? 0 : 3);
            // The noise adds at most 63, so a pixel is at most 3313 and still fits 12 bits; the
            // shift by 4 below then loses nothing.
            const uint16_t pixel = static_cast<uint16_t>(level + random.Next() % 64);
            const size_t at = (size_t{row} * kWidth + x) * 4;
            Put16(plane0, at, static_cast<uint16_t>(pixel << 4));
            Put16(plane0, at + 2, static_cast<uint16_t>(level << 4));
            Record(random, plane1 + (size_t{row} * kWidth + x) * 6);
        }
    planes[0] = {plane0, size_t{2} * kRows * kWidth * 4};
    planes[1] = {plane1, size_t{2} * kRows * kWidth * 6};
}

// The vertical-pair pattern in the AFE layout: 32 sites by 8 geometry rows of two rows each, in
// tiles of 8 x 4, every site two 8-byte records (the flow record, then the level record).
void Pattern4Frame(Context& ctx, Random& random, uint8_t* plane0, Plane planes[2]) {
    constexpr uint32_t kWidth = 32, kRows = 8;
    Common(ctx, 4, kWidth, kRows, 8, 4);
    ctx.layout = kLayoutAfe;
    ctx.afe[0] = {kWidth, kRows, 0, 0, kWidth, kRows, 0, 2, 0, 0, 0, 0};
    ctx.axis[0] = Plan(4, kRows, kWidth, 8, ctx.tilesAcross, 7, 8);
    ctx.axis[1] = Plan(8, kWidth, kRows, 4, ctx.tilesDown, 7, 8);
    for (uint32_t row = 0; row < 2 * kRows; row++)
        for (uint32_t x = 0; x < kWidth; x++) {
            uint8_t* site = plane0 + (size_t{row} * kWidth + x) * 16;
            Record(random, site);
            Record(random, site + 8);
            // Bytes 6 and 7 of each 8-byte record are left alone by Record and take the level. The
            // second level lags by 2 samples, half a site.
            Put16(site, 6, Texture(x + row, 0));
            Put16(site, 14, Texture(x + row, 2));
        }
    planes[0] = {plane0, size_t{2} * kRows * kWidth * 16};
    planes[1] = {};
}

// The horizontal two-pixel pattern in the AFE-DUAL layout: halves of 21 and 19 sites by 7 rows,
// tiles 10 sites wide, so that the third tile and an eight-pixel group straddle the half
// boundary, where the phase channel restarts at half 1's own parameter.
void DualFrame(Context& ctx, Random& random, uint8_t* plane0, uint8_t* plane1, Plane planes[2]) {
    constexpr uint32_t kLeft = 21, kRight = 19, kWidth = kLeft + kRight, kRows = 7;
    Common(ctx, 2, kWidth, kRows, 10, kRows);
    ctx.layout = kLayoutAfeDual;
    ctx.afe[0] = {kLeft, kRows, 0, 0, kLeft, kRows, 0, -1, 0, 0, 0, 0};
    ctx.afe[1] = {kRight, kRows, 0, 0, kRight, kRows, 1, -1, 0, 0, 0, 0};
    ctx.axis[0] = Plan(kRows, kRows, kWidth, 10, ctx.tilesAcross, 7, 8);
    ctx.axis[1].lineSpan = 1;
    for (uint32_t y = 0; y < kRows; y++)
        for (uint32_t x = 0; x < kWidth; x++) {
            // Each half is packed with its own row length, while the texture takes the full x and
            // so runs on unbroken across the boundary. Site x = 25 in row 1 is number 19 + 25 - 21
            // = 23 of the second plane, at byte 368.
            uint8_t* site = x < kLeft ? plane0 + (size_t{y} * kLeft + x) * 16
                                      : plane1 + (size_t{y} * kRight + x - kLeft) * 16;
            Record(random, site);
            Put16(site, 6, Texture(x, 0));
            Record(random, site + 8);
            Put16(site, 14, Texture(x, 3));
        }
    planes[0] = {plane0, size_t{kLeft} * kRows * 16};
    planes[1] = {plane1, size_t{kRight} * kRows * 16};
}

void Clear(Context& ctx, uint8_t* plane0, uint8_t* plane1) {
    // Wipes the previous output along with the settings, so nothing from an earlier run remains.
    // The frame functions rely on it, as they write only the fields and bytes that are not zero.
    // Both planes must have the full kPdafKernelPlaneBytes.
    std::memset(&ctx, 0, sizeof ctx);
    std::memset(plane0, 0, kPdafKernelPlaneBytes);
    std::memset(plane1, 0, kPdafKernelPlaneBytes);
}

}  // namespace

void PdafKernelFrameBuild(int n, Engine engine, Context& ctx, uint8_t* plane0, uint8_t* plane1,
                          Plane planes[2]) {
    Clear(ctx, plane0, plane1);
    // The number is part of the seed, so frames 1 to 3 get different noise and records over the
    // same levels.
    Random random{0x1234u + static_cast<uint32_t>(n)};
    switch (n) {
    case 0:
        LagFrame(ctx, random, plane0, planes, 6, true);
        break;
    case 1:
        FpcFrame(ctx, random, plane0, plane1, planes, 1);
        break;
    case 2:
        FpcFrame(ctx, random, plane0, plane1, planes, 3);
        break;
    case 3:
        FpcFrame(ctx, random, plane0, plane1, planes, 0);
        break;
    case 4:
        Pattern4Frame(ctx, random, plane0, planes);
        break;
    // Frame 5, and any number without a case of its own, ends here; a new frame needs its case as
    // well as a higher kPdafKernelFrames.
    default:
        DualFrame(ctx, random, plane0, plane1, planes);
        break;
    }
    Scratch(ctx);
    ctx.engine = engine;
}

void PdafKernelFrameRun(Context& ctx, const Plane planes[2]) {
    if (ctx.layout == kLayoutFpcAfe || ctx.layout == kLayoutAfeDual)
        Process_x2(planes[0], planes[1], ctx);
    else
        Process_x1(planes[0], ctx);
}

void PdafKernelLagBuild(int32_t lag, Engine engine, Context& ctx, uint8_t* plane0, uint8_t* plane1,
                        Plane planes[2]) {
    Clear(ctx, plane0, plane1);
    // Never drawn from, because without records the frame depends on the lag alone.
    Random random{0};
    LagFrame(ctx, random, plane0, planes, lag, false);
    Scratch(ctx);
    ctx.engine = engine;
}
