/*
 * Turns the per-tile statistics held in a Context into defocus estimates, a flare level and
 * saliency. ComputeResults drives the steps, which hand data on mainly through ctx: raw bins
 * become FlowBins, windows of these become FlowResults, and those land in the tiles' flow
 * estimates, while correlation records become the corr estimates. The order matters: the gain sums
 * must be in the output before the flare level is found, that level picks the limit for the flow
 * flags, and blending reads both estimates of a tile.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "camera/focus/pdaf/engine/pixel_engine.h"

namespace PDAF::PixelEngine {
namespace {

// By bin position after the transform: class 6 of one sign (0) to class 6 of the other (13).
constexpr float kClassWeight[kFlowBins] = {4, 4, 3, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 4};
// Share of a bin that counts towards the first side in EstimateFlow; the second side gets one
// minus it. The middle bins are split between the two.
constexpr float kSideWeight[kFlowBins] = {1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0, 0, 0, 0};

// Float to integer without the undefined conversions: NaN gives 0, the rest saturates.
template <typename T>
T Saturate(double v) {
    if (!(v == v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The 64-bit maxima round up when converted to double (2^63 for int64_t), so the test must be
    // >=: a value equal to the bound would not fit the cast below.
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The negative branch rounds the magnitude, so 2.5 gives 3 and -2.5 gives -3.
int32_t RoundHalfAway(double v) {
    return Saturate<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// Wrapping 64-bit arithmetic, as the engine's integer sums are taken.
int64_t Mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t Add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Returns the dividend when the divisor is zero, and for the minimum divided by -1, the one
// quotient that does not fit.
int64_t Div(int64_t a, int64_t b) {
    if (b == 0 || (a == std::numeric_limits<int64_t>::min() && b == -1))
        return a;
    return a / b;
}

// Piecewise linear through eight points whose x must ascend. The segment is the first whose right
// end lies above u, else the last; clamping t holds the end values outside the points.
float Curve(const CurvePoint* c, float u) {
    int i = 1;
    while (i < 7 && !(u < c[i].x))
        i++;
    // Coincident points would divide by zero, so the left one's y is taken.
    if (c[i].x == c[i - 1].x)
        return c[i - 1].y;
    const float t = std::clamp((u - c[i - 1].x) / (c[i].x - c[i - 1].x), 0.0f, 1.0f);
    return t * c[i].y + (1 - t) * c[i - 1].y;
}

// Squared deviation from the mean on each side, relative to that side's sum times noise, then both
// added and scaled. With count 4, sumL 40 and sumLL 440 the mean is 10 and the deviation 440 - 400
// = 40; at noise 1 the divisor is 40 too, so this side adds 1 * scale.
uint32_t RecordContrast(const CorrTile& r, double scale, float noise) {
    const CorrTile::Sums& s = r.sums[8];
    const float n = static_cast<float>(r.count);
    const float div = r.count == 0 ? 1.0f : n;
    const float mL = s.sumL / div, mR = s.sumR / div;
    float d1 = mL * n * noise, d2 = mR * n * noise;
    // A zero sum or zero noise would divide by zero; an empty record thus ends at 0.
    if (d1 == 0)
        d1 = 1;
    if (d2 == 0)
        d2 = 1;
    const double v = ((s.sumLL - mL * mL * n) / d1 + (s.sumRR - mR * mR * n) / d2) * scale;
    return v > 0 ? Saturate<uint32_t>(v) : 0;
}

// The sums are additive, so a pooled record gives the correlation of all its pixels together, not
// an average of separate correlations.
void AddRecord(CorrTile& to, const CorrTile& from) {
    to.count += from.count;
    for (int k = 0; k < kCorrShifts; k++) {
        to.sums[k].sumL += from.sums[k].sumL;
        to.sums[k].sumLL += from.sums[k].sumLL;
        to.sums[k].sumR += from.sums[k].sumR;
        to.sums[k].sumLR += from.sums[k].sumLR;
        to.sums[k].sumRR += from.sums[k].sumRR;
    }
}

// Patterns 1, 3 and 4 fill both correlation axes; for the others only axis 0 is read.
uint32_t Axes(uint32_t pattern) {
    return pattern == 1 || pattern == 3 || pattern == 4 ? 2 : 1;
}

// Capped at kMaxTiles, so loops up to this number can index the per-tile arrays directly. Tiles
// beyond the cap get no result.
uint32_t Tiles(const Context& ctx) {
    return std::min<uint32_t>(uint32_t{ctx.tilesAcross} * ctx.tilesDown, kMaxTiles);
}

// Pools the correlation records around each tile, over both axes where the pattern has two, and
// makes one shift estimate from the pool.
void CorrelationEstimates(Context& ctx) {
    const uint32_t axes = Axes(ctx.pattern);
    const float noise = static_cast<float>(ctx.refineNoise);
    // Every record is judged before any pooling, since a tile's pool also reads the valid flags of
    // records ahead of it. This must precede the clearing of peakChecks below, because
    // EstimateCorrShift reads that field from ctx, where it then stays cleared.
    if (ctx.validOnly) {
        for (uint32_t a = 0; a < axes; a++) {
            const CorrPlan& plan = ctx.axis[a];
            for (uint64_t i = 0; i < uint64_t{plan.windows} * plan.steps && i < kCorrRecords; i++) {
                CorrTile& r = ctx.corr[a][i];
                r.contrast = RecordContrast(r, 65536, noise);
                EstimateCorrShift(ctx, r, r.shift, r.confidence);
                r.valid =
                    r.confidence >= ctx.minRecordConfidence && r.contrast >= ctx.minRecordContrast;
            }
        }
    }
    // The peak checks hold single records only.
    ctx.peakChecks = 0;
    const uint32_t halfPitch = ctx.axis[0].halfPitch;
    // Integer division on purpose of the units: a halfPitch of 1 gives 4, 2 gives 2 and 4 gives 1.
    // With k at 0 the measured shift drops out and only the offset remains in the defocus.
    const float k = ctx.pattern > 4 || halfPitch == 0 ? 0 : static_cast<float>(8 / halfPitch / 2);
    // Neighbours beyond the grid add nothing, so the window need not reach further than it.
    const int h = std::min<int>(ctx.poolWindow / 2, std::max(ctx.tilesAcross, ctx.tilesDown));
    for (int ty = 0; ty < ctx.tilesDown; ty++) {
        for (int tx = 0; tx < ctx.tilesAcross; tx++) {
            const uint32_t tile = static_cast<uint32_t>(ty * ctx.tilesAcross + tx);
            if (tile >= kMaxTiles)
                return;
            CorrTile pooled{};
            uint32_t contrast = 0;
            // The window is centred and reaches h tiles each way, so a poolWindow of 3 covers 3 x
            // 3 tiles and one of 4 covers 5 x 5. It is cut off at the grid's edges.
            for (int dy = -h; dy <= h; dy++) {
                for (int dx = -h; dx <= h; dx++) {
                    const int X = tx + dx, Y = ty + dy;
                    if (X < 0 || Y < 0 || X >= ctx.tilesAcross || Y >= ctx.tilesDown)
                        continue;
                    for (uint32_t a = 0; a < axes; a++) {
                        const CorrPlan& plan = ctx.axis[a];
                        // The second axis stores its records with the roles exchanged: its steps
                        // run down the grid and its windows across it.
                        const uint32_t column = a == 0 ? X : Y, row = a == 0 ? Y : X;
                        if (column >= plan.steps)
                            continue;
                        // A tile row owns `parts` consecutive windows: with parts 2, row 3 takes
                        // windows 6 and 7. The last row may own fewer.
                        const uint64_t end =
                            std::min<uint64_t>((uint64_t{row} + 1) * plan.parts, plan.windows);
                        for (uint64_t r = uint64_t{row} * plan.parts; r < end; r++) {
                            const uint64_t i = r * plan.steps + column;
                            if (i >= kCorrRecords)
                                break;
                            const CorrTile& rec = ctx.corr[a][i];
                            if (ctx.validOnly && !rec.valid)
                                continue;
                            AddRecord(pooled, rec);
                            // Contrast is summed record by record rather than taken from the pool,
                            // so brightness differences between records do not count as contrast.
                            contrast += RecordContrast(rec, ctx.contrastScale, noise);
                        }
                    }
                }
            }
            float s, c;
            EstimateCorrShift(ctx, pooled, s, c);
            // A knee of 1 would make the span zero. Nothing is valid there anyway, as the
            // confidence never exceeds 1.
            const float knee = ctx.confidenceKnee;
            const float span = knee == 1 ? 1 : 1 - knee;
            // The contrast needed falls linearly from pooledContrastHigh at the knee to
            // pooledContrastLow at confidence 1. With 1000, 200 and a knee of 0.5, a confidence of
            // 0.75 gives a drop of 0.25 * 800 / 0.5 = 400, so the contrast must exceed 600.
            const double drop = std::floor(
                (c - knee) *
                static_cast<float>(int64_t{ctx.pooledContrastHigh} - ctx.pooledContrastLow) / span);
            const uint32_t bound = static_cast<uint32_t>(ctx.pooledContrastHigh) -
                                   static_cast<uint32_t>(Saturate<int32_t>(drop));
            const bool valid = c > knee && contrast > bound;
            Estimate& e = ctx.output.tiles[tile].corr;
            e = {};
            // In thousandths, 0.75 giving 750; Blend looks its confidenceCurve up in this unit.
            // Score and defocus are written for invalid tiles too, only the confidence is then 0.
            e.score = Saturate<uint32_t>(std::floor(c * 1000.0));
            e.confidence = valid ? contrast : 0;
            e.defocus = ctx.defocusScale * ctx.shiftGain * (s * k - ctx.shiftOffset);
            e.flags = valid ? kCorrValidFlags : kCorrInvalidFlags;
        }
    }
}

// The energies and moments of one tile's bins, reordered from class 6 of one sign to class 6
// of the other and scaled to a common unit.
struct Transformed {
    int64_t count[kFlowBins];
    int64_t energy[kFlowBins];
    int64_t moment[kFlowBins];
};

// Brings all bins to one scale so that moment / energy is the signed shift minus shiftOffset. The
// finer classes carry larger factors on both. With offset 1, energy 100 and moment 50, position 11
// gives 4 * (800 - 100) / 400 = 7 and its mirror, position 2, gives -4 * (800 + 100) / 400 = -9.
Transformed Transform(const TileStats& t, float shiftOffset) {
    const int64_t S = Saturate<int64_t>(static_cast<double>(shiftOffset) * 4096.0);
    Transformed out{};
    for (int j = 0; j < kFlowBins; j++) {
        // The first seven bins are read backwards, 6 down to 0, so that positions run from one
        // extreme to the other; the rest keep their index.
        const TileStats::FlowBin& b = t.bins[j < 7 ? 6 - j : j];
        const int64_t E = b.energy, M = b.moment;
        // Energy times offset, with the offset in 1/4096 steps; adding 2048 rounds the shift to
        // nearest.
        const int64_t r = Add(Mul(E, S), 2048) >> 12;
        int64_t e, m;
        switch (j) {
        case 0:
        case 1:
            e = E, m = Mul(-1, Add(Mul(32, M), r));
            break;
        case 2:
            e = Mul(4, E), m = Mul(-4, Add(Mul(16, M), r));
            break;
        case 3:
            e = Mul(16, E), m = Mul(-16, Add(Mul(8, M), r));
            break;
        case 4:
        case 5:
        case 6:
            e = Mul(64, E), m = Mul(-64, Add(Mul(4, M), r));
            break;
        case 7:
        case 8:
        case 9:
            e = Mul(64, E), m = Mul(64, Add(Mul(4, M), -r));
            break;
        case 10:
            e = Mul(16, E), m = Mul(16, Add(Mul(8, M), -r));
            break;
        case 11:
            e = Mul(4, E), m = Mul(4, Add(Mul(16, M), -r));
            break;
        default:
            e = E, m = Add(Mul(32, M), -r);
            break;
        }
        out.count[j] = b.count;
        out.energy[j] = e;
        out.moment[j] = m;
    }
    return out;
}

// Compares the tile's relative variance, in 1/10000, with a threshold chosen by the strength of
// its bins. Count 4, sum 40 and sumSquares 440 give (1760 - 1600) * 10000 / 1600 = 1000.
bool Textured(const Context& ctx, const TileStats& t, const FlowBins& bins) {
    if (t.count == 0 || t.sum == 0)
        return false;
    const int64_t sum = static_cast<int64_t>(t.sum);
    const int64_t sum2 = Mul(sum, sum);
    const int64_t v =
        Div(Mul(Add(Mul(static_cast<int64_t>(t.sumSquares), t.count), -sum2), 10000), sum2);
    double weighted = 0;
    uint64_t counts = 0;
    for (int j = 0; j < kFlowBins; j++) {
        weighted += kClassWeight[j] * static_cast<double>(bins.weight[j]);
        counts += bins.count[j];
    }
    const uint64_t x = Saturate<uint64_t>(16 * weighted) / std::max<uint64_t>(counts, 1);
    int16_t threshold = ctx.textureLimits[7];
    // textureLimits holds three pairs of bound and threshold, then a fallback in entry 7. The
    // first bound above x decides, and -1 matches any x; other negative bounds are skipped. With
    // bounds 10 and 40, an x of 25 takes the second pair.
    for (int i = 0; i < 3; i++) {
        const int16_t bound = ctx.textureLimits[2 * i];
        if (bound == -1 || (bound >= 0 && static_cast<uint64_t>(bound) > x)) {
            threshold = ctx.textureLimits[2 * i + 1];
            break;
        }
    }
    return v > threshold;
}

// Fills the staging arrays that the later steps read. Both are cleared whole first, so skipped
// bins and tiles outside the grid read as zero.
void FlowBinsOfTiles(Context& ctx) {
    std::memset(ctx.flowBins, 0, sizeof ctx.flowBins);
    std::memset(ctx.gainStaging, 0, sizeof ctx.gainStaging);
    const double toDefocus = static_cast<double>(ctx.shiftGain * ctx.defocusScale);
    for (uint32_t t = 0; t < Tiles(ctx); t++) {
        const TileStats& stats = ctx.tileStats[t];
        const Transformed b = Transform(stats, ctx.shiftOffset);
        FlowBins& out = ctx.flowBins[t];
        for (int j = 0; j < kFlowBins; j++) {
            const uint32_t weight =
                Saturate<uint32_t>(static_cast<float>(b.energy[j]) / ctx.noiseFloor);
            out.weight[j] = weight;
            // A bin too weak to reach weight 1 keeps a count and shift of 0, so its samples take
            // no part in the texture test or the estimates.
            if (weight == 0 || b.energy[j] == 0)
                continue;
            // The quotient keeps 8 fraction bits through the integer division: -3600 / 400 becomes
            // -2304, which the next line divides by 256 to get -9.
            const double ratio = static_cast<double>(Div(Mul(b.moment[j], 256), b.energy[j]));
            out.shift[j] = RoundHalfAway(toDefocus * ratio / 256);
            out.count[j] = static_cast<uint32_t>(b.count[j]);
        }
        // Must follow the loop above, since the test reads the weights and counts just stored.
        out.textured = Textured(ctx, stats, out);
        GainStats& g = ctx.gainStaging[t];
        for (int k = 0; k < kPhaseChannels; k++) {
            g.count[k] = stats.gain[k].count;
            g.sumPair[k] = stats.gain[k].sumPair;
            g.sumPixel[k] = stats.gain[k].sumPixel;
        }
    }
}

// Makes the estimates for two window sizes; 0 turns a size off. The result of a window is stored
// at its top left tile.
void FlowWindows(Context& ctx) {
    for (int k = 0; k < 2; k++) {
        const uint32_t v = ctx.flowWindows[k];
        if (v == 0)
            continue;
        // Single tiles are estimated whether textured or not, and carry the flag along; larger
        // windows pool textured tiles only.
        if (v == 1) {
            for (uint32_t t = 0; t < Tiles(ctx); t++)
                EstimateFlow(ctx.flowBins[t], ctx.output.flow[k][t], ctx.gainWeight);
            continue;
        }
        // A size beyond the grid is cut to it, so 5 on an 8 x 3 grid becomes 5 x 3. FlowIntoTiles
        // skips such sizes, so these results stay in output.flow.
        const uint32_t w = std::min<uint32_t>(v, ctx.tilesAcross);
        const uint32_t h = std::min<uint32_t>(v, ctx.tilesDown);
        for (uint32_t row = 0; w != 0 && h != 0 && row + h <= ctx.tilesDown; row++) {
            for (uint32_t col = 0; col + w <= ctx.tilesAcross; col++) {
                if (row * ctx.tilesAcross + col >= kMaxTiles)
                    continue;
                FlowBins pooled{};
                int64_t weighted[kFlowBins] = {};
                for (uint32_t y = row; y < row + h; y++) {
                    for (uint32_t x = col; x < col + w; x++) {
                        const uint32_t t = y * ctx.tilesAcross + x;
                        if (t >= kMaxTiles || !ctx.flowBins[t].textured)
                            continue;
                        const FlowBins& b = ctx.flowBins[t];
                        pooled.textured++;
                        for (int j = 0; j < kFlowBins; j++) {
                            pooled.count[j] += b.count[j];
                            pooled.weight[j] += b.weight[j];
                            weighted[j] = Add(weighted[j], Mul(b.shift[j], b.weight[j]));
                        }
                    }
                }
                // The pooled shift is the weighted mean: 10 at weight 3 and 20 at weight 1 give 50
                // / 4 = 12.5, rounded to 13.
                for (int j = 0; j < kFlowBins; j++)
                    pooled.shift[j] =
                        pooled.weight[j] == 0
                            ? 0
                            : RoundHalfAway(static_cast<double>(weighted[j]) / pooled.weight[j]);
                EstimateFlow(pooled, ctx.output.flow[k][row * ctx.tilesAcross + col],
                             ctx.gainWeight);
            }
        }
    }
}

// Number of gain channels ComputeResults copies to the output; an unknown pattern has none.
uint32_t PatternChannels(uint32_t pattern) {
    constexpr uint32_t kChannels[5] = {2, 4, 2, 4, 4};
    return pattern <= 4 ? kChannels[pattern] : 0;
}

// Ranks the tiles' gain errors, reads the set percentiles and derives the level from them. Count,
// values and level are not reset here, so the output has to arrive cleared.
void Flare(Context& ctx) {
    Output::Flare& f = ctx.output.flare;
    std::memcpy(f.percent, ctx.flarePercentiles, sizeof f.percent);
    if (ctx.flareStatsEnable) {
        for (uint32_t t = 0; t < Tiles(ctx) && f.count < kMaxTiles; t++) {
            const float e = GetGainError(ctx.pattern, ctx.output.gainStats[t]);
            // A negative error means that no channel of the tile could be judged.
            if (e >= 0)
                f.samples[f.count++] = e;
        }
        if (f.count > 0) {
            std::qsort(f.samples, f.count, sizeof f.samples[0], &CompareFloats);
            for (int i = 0; i < kFlarePercentiles; i++) {
                // Rank rounded to nearest and capped at the last sample: of 7 samples, 50 % gives
                // (350 + 50) / 100 = 4, while 100 % gives 7 and is cut to 6.
                const uint32_t at =
                    std::min<uint32_t>((f.percent[i] * f.count + 50) / 100, f.count - 1u);
                f.values[i] = f.samples[at];
            }
        }
    }
    // The level is the number of leading threshold rows met in full, so passing rows 0 and 1 but
    // not 2 gives level 2. A negative threshold fails its row and thereby rules out the later
    // ones.
    for (int r = 0; r < 4; r++) {
        bool pass = true;
        for (int i = 0; i < kFlarePercentiles; i++) {
            const float threshold = ctx.flareThresholds[5 * r + i];
            if (threshold < 0 || threshold > f.values[i]) {
                pass = false;
                break;
            }
        }
        if (!pass)
            break;
        f.level = static_cast<uint8_t>(r + 1);
    }
}

// Falls in straight pieces from 40 up to an e of 8, through 20 at 16, to 10 from 32 on; an e of 12
// gives 30.
float ConfidenceCurve(float e) {
    if (e <= 8)
        return 40;
    if (e <= 16)
        return 40 - 20 * (e - 8) / 8;
    if (e <= 32)
        return 20 - 10 * (e - 16) / 16;
    return 10;
}

// Judges each window's result and writes it to the tiles. A size of 1 replaces the tile's estimate
// outright, so in the second slot it would wipe what the first slot wrote; a larger size only
// improves on what is there.
void FlowIntoTiles(Context& ctx, float flareLimit) {
    for (uint32_t k = 0; k < 2; k++) {
        const uint32_t v = ctx.flowWindows[k];
        if (v < 1 || v > ctx.tilesDown || v > ctx.tilesAcross)
            continue;
        const ConfidenceTest& test = ctx.confidenceTests[k];
        const uint8_t source = static_cast<uint8_t>(k << kSourceShift);
        for (uint32_t row = 0; row + v <= ctx.tilesDown; row++) {
            for (uint32_t col = 0; col + v <= ctx.tilesAcross; col++) {
                const uint32_t index = row * ctx.tilesAcross + col;
                if (index >= kMaxTiles)
                    continue;
                const FlowResult& R = ctx.output.flow[k][index];
                const float g = GetGainError(ctx.pattern, ctx.output.gainStats[index]);
                uint8_t flags = 0;
                if (ctx.textureCheck && R.textured == 0)
                    flags |= kUntextured;
                // R.shift is in sixteenths of a defocus unit, so D is the lens position the
                // estimate points to.
                const int64_t D = int64_t{R.shift / 16} + ctx.lensPosition;
                // The lower limit applies only down to a shift of -1024, a defocus of -64; results
                // beyond that are not flagged for it.
                if (ctx.rangeCheck &&
                    (D >= ctx.rangeMax || (R.shift >= -1024 && D <= ctx.rangeMin)))
                    flags |= kOutOfRange;
                if (test.enable) {
                    const uint32_t q = R.count / std::max<uint32_t>(test.countDivisor, 1);
                    const float e =
                        std::fabs(static_cast<float>(R.shift) / 16 +
                                  0.5f * ctx.shiftOffset * ctx.shiftGain * ctx.defocusScale);
                    // The weight needed grows with the square root of the count, and scale is in
                    // 1/256. At scale 256, an e of 12 and a q of 16 need 30 * 4 = 120.
                    const uint64_t need =
                        (uint64_t{test.scale} *
                         Saturate<uint32_t>(std::floor(
                             ConfidenceCurve(e) * std::sqrt(static_cast<float>(q)) + 0.5f))) >>
                        8;
                    if (R.weight < need || (R.weight < test.minWeight && q < test.minCount))
                        flags |= kLowConfidence;
                }
                if (ctx.flareCheck && g >= flareLimit)
                    flags |= kFlared;
                // The estimate is stored even when flagged, without kValid, because a larger
                // window reads these flags to decide whether it may fill the tile.
                if (v == 1) {
                    Estimate& e = ctx.output.tiles[index].flow;
                    e = {};
                    e.score = R.count;
                    e.confidence = R.weight;
                    e.defocus = static_cast<float>(R.shift) / 16;
                    e.gainError = g;
                    e.flags = flags | source | (flags == 0 ? kValid : 0);
                    continue;
                }
                // Flare does not drop a window here; it is judged below by the flags of each
                // covered tile.
                if (flags & (kUntextured | kOutOfRange | kLowConfidence))
                    continue;
                const float defocus = static_cast<float>(R.shift) / 16;
                // More than half must be textured: 5 of 9 tiles for a size of 3. Such a window may
                // also fill untextured tiles.
                const bool mostlyTextured = R.textured * 2u > v * v;
                for (uint32_t y = row; y < row + v; y++) {
                    for (uint32_t x = col; x < col + v; x++) {
                        const uint32_t t = y * ctx.tilesAcross + x;
                        if (t >= kMaxTiles)
                            continue;
                        Estimate& e = ctx.output.tiles[t].flow;
                        const bool eligible =
                            ctx.objectRegion ||
                            (mostlyTextured ? !(e.flags & kFlared)
                                            : !(e.flags & (kUntextured | kFlared)));
                        if (!eligible)
                            continue;
                        // An invalid estimate is always replaced. Otherwise policy 0 keeps the
                        // largest defocus of the overlapping windows and policy 1 the smallest;
                        // with other values the first one stays.
                        const bool replace = !(e.flags & kValid) ||
                                             (ctx.flowReplacePolicy == 0 && e.defocus < defocus) ||
                                             (ctx.flowReplacePolicy == 1 && e.defocus > defocus);
                        if (!replace)
                            continue;
                        e.score = R.count;
                        e.confidence = R.weight;
                        e.defocus = defocus;
                        // gainError is left alone, so it still describes the tile itself and not
                        // the window.
                        e.flags = static_cast<uint8_t>((e.flags & 0x13) | kValid | source);
                    }
                }
            }
        }
    }
}

// Mixes the correlation defocus into the flow defocus, by a weight that depends on their ratio and
// on the correlation score.
void Blend(Context& ctx) {
    const BlendBlock& b = ctx.descrBlock;
    for (uint32_t t = 0; t < Tiles(ctx); t++) {
        TileResult& tile = ctx.output.tiles[t];
        if (b.blendNeedsCorr && !(tile.corr.flags & kValid)) {
            tile.flow.flags = static_cast<uint8_t>((tile.flow.flags & ~kValid) | kCorrMissing);
        }
        const float f = tile.flow.defocus, c = tile.corr.defocus;
        const bool opposite = (f < 0 && c > 0) || (f > 0 && c < 0);
        // Estimates of opposite sign are not mixed, nor is a flow defocus within 1 of zero, which
        // also keeps the divisor a below nonzero.
        if (!(tile.flow.flags & kValid) || opposite || !(std::fabs(f) > 1))
            continue;
        const float a = std::fabs(f);
        float bc = std::fabs(c);
        float y, base;
        if (bc > a) {
            y = Curve(b.corrLargerCurve, a);
            base = bc / a;
        } else {
            y = Curve(b.flowLargerCurve, a);
            if (bc == 0)
                bc = 1;
            base = a / bc;
        }
        // The base is the larger magnitude over the smaller, hence at least 1. With f 10, c 5, y
        // -1 and a confidence factor of 0.8 the weight is 0.5 * 0.8 = 0.4 and the defocus 6 + 2 =
        // 8. The weight is not clamped, so the curves must keep it within 0 to 1.
        const float w =
            std::pow(base, y) * Curve(b.confidenceCurve, static_cast<float>(tile.corr.score));
        tile.flow.blendWeight = w;
        tile.flow.defocus = f * (1 - w) + w * c;
    }
}

}  // namespace

// Averages the bin shifts twice, once plainly (DH) and once favouring the side with more samples
// (DE), and moves from the first to the second as the defocus grows.
void EstimateFlow(const FlowBins& bins, FlowResult& result, float gainWeight) {
    float A = 0, B = 0;
    for (int j = 0; j < kFlowBins; j++) {
        A += kSideWeight[j] * static_cast<float>(bins.count[j]);
        B += (1 - kSideWeight[j]) * static_cast<float>(bins.count[j]);
    }
    // Imbalance from -1 (all on the first side) to 1 (all on the second); counts of 25 and 100
    // give 0.75.
    const float r = A <= B ? 1 - A / (B == 0 ? 1 : B) : B / (A == 0 ? 1 : A) - 1;
    const float ar = std::fabs(r);
    // Up to 0.2 the imbalance is ignored, from 0.6 it counts in full; 0.4 gives one half.
    const float g = ar <= 0.2f ? 0 : (ar >= 0.6f ? 1 : (ar - 0.2f) / 0.4f);
    const float t = r < 0 ? -g * gainWeight : g * gainWeight;
    const float alpha = (1 + t) / 2, beta = 1 - alpha;
    uint32_t counts = 0, sumH = 0, sumE = 0;
    int32_t shiftH = 0, shiftE = 0;
    // The outermost bins, 0 and 13, count for the imbalance above but not for the shift.
    for (int j = 1; j <= 12; j++) {
        // Bins with few samples are damped: 256 samples give 0.5, and 1024 or more give 1.
        const float q = std::min(std::sqrt(static_cast<float>(bins.count[j]) / 1024), 1.0f);
        const float H = q * static_cast<float>(bins.weight[j]) * kClassWeight[j];
        const float E = H * (beta * kSideWeight[j] + alpha * (1 - kSideWeight[j]));
        const uint32_t h = Saturate<uint32_t>(H), e = Saturate<uint32_t>(E);
        counts += bins.count[j];
        // Added as unsigned so that an overflow wraps instead of being undefined.
        shiftH = static_cast<int32_t>(static_cast<uint32_t>(shiftH) +
                                      static_cast<uint32_t>(bins.shift[j]) * h);
        sumH += h;
        shiftE = static_cast<int32_t>(static_cast<uint32_t>(shiftE) +
                                      static_cast<uint32_t>(bins.shift[j]) * e);
        sumE += e;
    }
    const auto divide = [](int64_t n, uint32_t d) { return d == 0 ? n : n / int64_t{d}; };
    // The factor 16 gives the shifts the sixteenths that FlowIntoTiles expects.
    const int32_t DH = static_cast<int32_t>(divide(16 * int64_t{shiftH}, sumH));
    const int32_t DE = static_cast<int32_t>(divide(16 * int64_t{shiftE}, sumE));
    result = {};
    result.textured = bins.textured;
    // Without weight only the textured count is reported; everything else stays zero.
    if (sumH == 0)
        return;
    result.count = (counts + 8) / 16;
    result.weight = sumH;
    result.shift = DH;
    const int64_t ade = DE < 0 ? -int64_t{DE} : DE;
    // Up to 160 sixteenths (10 units) DH stands, from 320 DE does, and between them they are
    // mixed. A DE of 240 gives L = 512, one half, so with a DH of 200 the result is 220.
    if (sumE != 0 && ade >= 161) {
        if (ade >= 320) {
            result.shift = DE;
        } else {
            const int64_t L = (ade * 1024 - 163840) / 160;
            result.shift = static_cast<int32_t>((L * DE + (1024 - L) * DH) >> 10);
        }
    }
}

// Finds the shift with the highest normalised correlation and refines it between steps. Each early
// return leaves both outputs at 0, so callers need no separate failure result.
void EstimateCorrShift(const Context& ctx, const CorrTile& record, float& shift,
                       float& confidence) {
    shift = 0;
    confidence = 0;
    const int64_t span = int64_t{ctx.shiftMax} - ctx.shiftMin;
    if (span < 0 || span >= kCorrShifts)
        return;
    const int D = static_cast<int>(span);
    // Single precision throughout, but for the square roots and the quotient of the correlation.
    float corr[kCorrShifts] = {};
    const float n = static_cast<float>(record.count);
    for (int i = 0; i <= D; i++) {
        const CorrTile::Sums& s = record.sums[i];
        const float e = s.sumLL * n - s.sumL * s.sumL;
        const float h = s.sumRR * n - s.sumR * s.sumR;
        // Single-precision rounding can push a variance term below zero; such a shift keeps a
        // correlation of 0.
        if (e < 0 || h < 0)
            continue;
        double den = std::sqrt(double{e}) * std::sqrt(double{h});
        if (den == 0)
            den = 1;
        const float numerator = s.sumLR * n - s.sumL * s.sumR;
        corr[i] = static_cast<float>(double{numerator} / den);
    }
    // The index that stands for zero shift: 8 for a span of 15.
    const int c = (D + 1) / 2;
    float max = -1, min = 1;
    int index = c;
    for (int i = 0; i <= D; i++) {
        if (corr[i] > max) {
            max = corr[i];
            index = i;
        }
        min = std::min(min, corr[i]);
    }
    if (ctx.peakChecks) {
        bool ambiguous = false;
        // Looks for a rival peak on the other side of index 8. If it comes within ambiguityMargin
        // of the maximum, the record is rejected: 0.9 against 0.85 fails at a margin of 0.1.
        if (index != 0 && index != 8 && index != 15) {
            const int lo = index < 8 ? 9 : 1, hi = index < 8 ? 13 : 6;
            float best = -1;
            for (int j = lo; j <= hi && j + 1 <= D; j++)
                if (corr[j] > best && corr[j - 1] < corr[j] + ctx.secondaryPeakMargin &&
                    corr[j + 1] < corr[j] + ctx.secondaryPeakMargin)
                    best = corr[j];
            ambiguous = max - best < ctx.ambiguityMargin;
        }
        bool flat = false;
        // A peak is flat when it does not rise by the margin above both neighbours, nor above both
        // of the next ones. The index bounds keep all four reads in range.
        if (index >= 2 && index < D - 1) {
            const float m = ctx.flatPeakMargin, v = corr[index];
            flat = v < corr[index - 1] + m && v < corr[index + 1] + m &&
                   (v < corr[index - 2] + m || v < corr[index + 2] + m);
        }
        if (ambiguous || flat)
            return;
    }
    if (max - min < ctx.minCorrelationRange)
        return;
    confidence = std::clamp(max, 0.0f, 1.0f);
    float x = static_cast<float>(index);
    if (index > 0 && index < D) {
        const float x1 = static_cast<float>(index - 1), x2 = static_cast<float>(index),
                    x3 = static_cast<float>(index + 1);
        const float y1 = corr[index - 1], y2 = corr[index], y3 = corr[index + 1];
        // Vertex of the parabola through the peak and its neighbours: 0.5, 0.9 and 0.7 at 4, 5 and
        // 6 give -6.2 / -1.2 = 5.17. A peak at either end has no such triple and keeps its whole
        // index.
        const float num = x1 * x1 * (y2 - y3) + x2 * x2 * (y3 - y1) + x3 * x3 * (y1 - y2);
        const float den = 2 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
        if (den != 0)
            x = num / den;
    }
    // Each index step counts as two and the sign is reversed, so index 5 with its centre at 8
    // gives 6.
    shift = -2 * (x - static_cast<float>(c));
}

// Largest relative difference between the two sums over the pattern's channels; 110 against 100
// gives 0.1. Channels with fewer than 65 samples or a zero sum are passed over, and -1 says that
// none was left.
float GetGainError(uint32_t pattern, const GainStats& stats) {
    static constexpr uint8_t kMask[5] = {0x3, 0xF, 0x1, 0xF, 0xA};
    if (pattern > 4)
        return -1;
    float error = -1;
    for (int k = 0; k < kPhaseChannels; k++) {
        if (!(kMask[pattern] & (1u << k)) || stats.count[k] < 65 || stats.sumPair[k] == 0 ||
            stats.sumPixel[k] == 0)
            continue;
        error = std::max(error, std::fabs(static_cast<float>(stats.sumPair[k]) /
                                              static_cast<float>(stats.sumPixel[k]) -
                                          1));
    }
    return error;
}

// Ascending order for qsort.
int CompareFloats(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void SetTileSaliency(Context& ctx) {
    // A map whose rows are narrower than its width or that would reach past the copied cells is
    // not one the region manager keeps: no saliency.
    if (!ctx.miniMapValid || ctx.miniMapWidth > ctx.miniMapStride ||
        size_t{ctx.miniMapStride} * ctx.miniMapHeight > kMiniMapBytes)
        return;
    // Equal limits would divide by zero. For 20 to 120 the gain is 65586 / 100 = 655, and an
    // average of 70 maps to (50 * 655) >> 8 = 127.
    const int32_t s = ctx.miniMapHigh - ctx.miniMapLow == 0 ? 1 : ctx.miniMapHigh - ctx.miniMapLow;
    const int64_t gain = (65536 + s / 2) / s;
    const int64_t low = ctx.miniMapLow;
    const auto clamp = [](int64_t v) -> uint8_t {
        return v < 0 ? 0 : (v >= 65536 ? 255 : static_cast<uint8_t>(std::min<int64_t>(v, 255)));
    };
    for (int ty = 0; ty < ctx.tilesDown; ty++) {
        // Positions are in 1/256 of a map cell. The start rounds down and the end up, so partly
        // covered cells count whole: with origin 0 and step 384, tile row 1 takes cell rows 1 and
        // 2.
        const int64_t y = int64_t{ctx.miniMapOriginY} + int64_t{ty} * ctx.miniMapStepY;
        const int64_t r0 = std::max<int64_t>(y >> 8, 0);
        const int64_t r1 = std::min<int64_t>((y + ctx.miniMapStepY + 255) >> 8, ctx.miniMapHeight);
        for (int tx = 0; tx < ctx.tilesAcross; tx++) {
            const int tile = ty * ctx.tilesAcross + tx;
            if (tile >= kMaxTiles)
                return;
            uint8_t& out = ctx.output.tiles[tile].saliency;
            // Rows outside the map get the value of an average of 0, as do columns without cells
            // below.
            if (r0 >= r1) {
                out = clamp((-gain * low) >> 8);
                continue;
            }
            const int64_t x = int64_t{ctx.miniMapOriginX} + int64_t{tx} * ctx.miniMapStepX;
            const int64_t c0 = std::max<int64_t>(x >> 8, 0);
            const int64_t c1 =
                std::min<int64_t>((x + ctx.miniMapStepX + 255) >> 8, ctx.miniMapWidth);
            int64_t sum = 0, cells = 0;
            for (int64_t r = r0; r < r1; r++) {
                for (int64_t c = c0; c < c1; c++) {
                    const int64_t at = r * ctx.miniMapStride + c;
                    // Cells below the low limit are raised to it, so they cannot pull the average
                    // under it.
                    sum += std::max<int64_t>(ctx.miniMapCells[at], low);
                    cells++;
                }
            }
            const int64_t avg = cells == 0 ? 0 : sum / cells;
            out = clamp(((avg - low) * gain) >> 8);
        }
    }
}

// Expects the statistics to be complete and the output cleared. Without refine the corr estimates
// are not written and no blending takes place.
void ComputeResults(Context& ctx) {
    if (ctx.refine)
        CorrelationEstimates(ctx);
    FlowBinsOfTiles(ctx);
    FlowWindows(ctx);
    const uint32_t channels = PatternChannels(ctx.pattern);
    for (uint32_t t = 0; t < Tiles(ctx); t++) {
        for (uint32_t k = 0; k < channels; k++) {
            ctx.output.gainStats[t].count[k] = ctx.gainStaging[t].count[k];
            ctx.output.gainStats[t].sumPair[k] = ctx.gainStaging[t].sumPair[k];
            ctx.output.gainStats[t].sumPixel[k] = ctx.gainStaging[t].sumPixel[k];
        }
    }
    Flare(ctx);
    float limit = 0;
    // Once any flare level is reached the lower of the two limits applies, so flare can only
    // tighten the test. With flareCheck off the limit is not read.
    if (ctx.flareCheck)
        limit = ctx.output.flare.level != 0 ? std::min(ctx.flareLimit, ctx.flareLimitFlared)
                                            : ctx.flareLimit;
    FlowIntoTiles(ctx, limit);
    if (ctx.descrBlock.blend && ctx.refine && Tiles(ctx) != 0)
        Blend(ctx);
    SetTileSaliency(ctx);
}

}  // namespace PDAF::PixelEngine
