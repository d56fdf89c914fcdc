/*
 * Computes the global tone curve from RGB histograms. BuildHistogram smooths the statistics over
 * time; Process then derives the parameters from lux and HDR ratio, turns the percentiles into a
 * target of black offset, scale and two end slopes, and moves the current state towards it at a
 * limited rate. From that state it draws a cubic segment and reads it through a base gamma table.
 * BuildHistogram has to run before Process, and the getters report what the latest Process left
 * behind. bFirstFrame, set by Reset and Initialize, makes both replace their history instead of
 * blending with it.
 */
#include "camera/algorithms/tone/CToneCurveDrv.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "camera/algorithms/tone/data/gamma_tables.h"
#include "camera/common/math/fixed_point.h"
#include "platform/arithmetic.h"

namespace {

using platform::DivideOrZero;

// A lux table as points (lux code : value).
struct sTablePoints {
    // Points in use; array entries beyond the ones listed are zero.
    uint16_t count;
    uint16_t lux[4];
    int16_t value[4];
};

// The tables of Reset, and of Initialize for the regular (1) and the alternative (2) tuning, by
// eToneCurveParam. The alternative white weight leaves its fourth value as it was.
constexpr sTablePoints kTables[3][kToneCurveParamCount] = {
    {
        {3, {0, 160, 256}, {0, 12, 16}},
        {3, {0, 160, 256}, {128, 80, 80}},
        {2, {0, 256}, {192, 192}},
        {2, {0, 256}, {260, 260}},
        {3, {0, 160, 256}, {128, 72, 72}},
    },
    {
        {3, {0, 160, 256}, {6, 12, 12}},
        {3, {0, 160, 256}, {80, 112, 128}},
        {2, {0, 256}, {256, 256}},
        {2, {0, 256}, {260, 260}},
        {3, {0, 160, 256}, {128, 112, 96}},
    },
    {
        {4, {0, 64, 160, 256}, {0, 6, 12, 12}},
        {4, {0, 64, 160, 256}, {255, 224, 128}},
        {2, {0, 256}, {192, 192}},
        {2, {0, 256}, {260, 260}},
        {3, {0, 160, 256}, {112, 88, 72}},
    },
};
// Row of kTables that Reset loads; Initialize picks one of the next two.
constexpr int kResetColumn = 0;
constexpr int kRegularColumn = 1;
constexpr int kAlternativeColumn = 2;

constexpr sToneCurveParams kResetParams{12, 160, 192, 260, 72};
constexpr sToneCurveParams kRegularParams{12, 160, 256, 260, 96};
constexpr sToneCurveParams kAlternativeParams{12, 160, 192, 260, 72};

// Most that a rate-limited update moves the black offset and the slopes.
constexpr int kBlackStep = 2;
constexpr int kSlopeStep = 4;
// A target within 6 of the state, and a scale within 262/256 of it, is no significant change.
constexpr int kChangeBand = 6;
constexpr int kScaleBandQ8 = 262;

// The black point is at most this, the white point at least this (2^24 = full range).
constexpr int64_t kBlackPointMax = 94372;
// Together the limits keep black at or below 0.56 percent and white at or above 63 percent of full
// range, so white stays above black whatever the histogram and the parameters say.
constexpr int64_t kWhitePointMin = 10568984;

// Slopes are in 256ths: the ends of the curve stay between about 0.1 and 1.2 times the straight
// line's slope.
constexpr int16_t kSlopeMin = 25;
constexpr int16_t kSlopeMax = 307;

// The cast is exact only if both limits fit in 16 bits, as the callers' do.
int16_t Clamp16(int32_t v, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(v < lo ? lo : (v > hi ? hi : v));
}

// The position of threshold t in a cumulative histogram, 256 per bin: the first bin that reaches t
// and the share of it below t. 65536 when no bin does. The search starts at `*bin` and leaves the
// bin found there.
int64_t Percentile(const uint32_t* c, uint64_t t, size_t* bin) {
    // Starting late is correct only if the bins before `*bin` are below t, which holds when
    // thresholds are searched in rising order. With counts 10 and 30 and t = 20, bin 1 is found
    // with 10 of its 20 samples below t, giving 256 + 128 = 384.
    size_t i = *bin;
    while (i < kToneHistogramBins && c[i] < t)
        i++;
    *bin = i;
    if (i == kToneHistogramBins)
        return 65536;
    const uint64_t below = i == 0 ? 0 : c[i - 1];
    const uint64_t width = c[i] - below;
    return 256 * static_cast<int64_t>(i) +
           static_cast<int64_t>(DivideOrZero((t - below) << 8, width));
}

// Share of a cumulative histogram between two bins, Q8.
uint32_t Share(const uint32_t* c, size_t from, size_t to, uint32_t total) {
    // Bin `from` itself is left out and `to` counted in. `to` must not be less than `from`, or the
    // unsigned difference wraps. Counts of 200 and 500 in a total of 1000 give 76, that is 0.3.
    return static_cast<uint32_t>(DivideOrZero(uint64_t{c[to] - c[from]} << 8, uint64_t{total}));
}

// 4096 (v / 4096)^(1 / 2.2), as the curve's end points are placed, in single precision.
uint32_t GammaPoint(int64_t v) {
    const float exponent = std::bit_cast<float>(0x3EE8BA2Eu);
    // Input and result both run from 0 to 4096 for black to full scale; 1024, a quarter, gives
    // 2181.
    const float x = static_cast<float>(v) * (1.0f / 4096.0f);
    return static_cast<uint32_t>(4096.0f * std::pow(x, exponent) + 0.5f);
}

// Moves `from` towards `to` by at most `step`.
int16_t StepLimited(int16_t from, int16_t to, int step) {
    // From 100 with a step of 4, a goal of 110 gives 104, while 103 is reached at once.
    if (to > from + step)
        return static_cast<int16_t>(from + step);
    if (to < from - step)
        return static_cast<int16_t>(from - step);
    return to;
}

}  // namespace

void CToneCurveDrv::ManualSet(const sToneCurveParams& p) {
    manualBlackLevel = p.blackLevel;
    manualWhiteWeight = p.whiteWeight;
    manualLinearityWhite = p.linearityWhite;
    manualMaxAdjustment = p.maxAdjustment;
    manualLinearityBlack = p.linearityBlack;
}

sToneCurveParams CToneCurveDrv::Manual() const {
    return {manualBlackLevel, manualWhiteWeight, manualLinearityWhite, manualMaxAdjustment,
            manualLinearityBlack};
}

// Loads one row of built-in tables. Only the listed points are written and the biases are left
// alone, so a bias set by the host outlives a change of tuning.
void CToneCurveDrv::TablesSet(int column) {
    for (size_t p = 0; p < kToneCurveParamCount; p++) {
        const sTablePoints& t = kTables[column][p];
        sToneCurveLuxAdapationTable& table = luxTable[p];
        table.count = t.count;
        for (size_t i = 0; i < t.count; i++) {
            table.lux[i] = t.lux[i];
            // The alternative white weight's last point keeps the value it had.
            if (!(column == kAlternativeColumn && p == TONE_CURVE_PARAM_WHITEWEIGHT && i == 3))
                table.value[i] = t.value[i];
        }
    }
}

// Returns to the defaults and forgets what the host has set: biases, lux scale, manual control and
// given tables. Initialize, by contrast, keeps all four.
void CToneCurveDrv::Reset() {
    params = kResetParams;
    ManualSet(kResetParams);
    bManualControl = false;
    luxScale = eLuxScale::Linear;
    for (auto& bias : luxTableBias)
        bias = {eToneLuxBiasMode::None, 0};
    bFirstFrame = true;
    bCurveConverging = false;
    givenTables = 0;
    TablesSet(kResetColumn);
}

// Starts the curve afresh with the alternative tuning for mode 1 and the regular one for any other
// value. The accumulated histogram and the state are not cleared; bFirstFrame makes the next
// histogram and the next Process overwrite them.
void CToneCurveDrv::Initialize(int mode) {
    bCurveConverging = false;
    bFirstFrame = true;
    const bool alternative = mode == 1;
    TablesSet(alternative ? kAlternativeColumn : kRegularColumn);
    // Tables given by the host replace the regular ones just loaded, bit p of givenTables standing
    // for parameter p. The alternative tuning keeps its own tables.
    for (size_t p = 0; !alternative && p < kToneCurveParamCount; p++)
        if (givenTables >> p & 1)
            luxTable[p] = givenTable[p];
    params = alternative ? kAlternativeParams : kRegularParams;
    // The manual set is overwritten too, so parameters from SetCurveParam have to be set again
    // after an initialisation.
    ManualSet(params);
}

// Adds the channels into curHist and, unless only the histogram is wanted, updates two cumulative
// histograms: cumHist for the percentiles and cumHistSlope for the shares that set the slopes.
// Without statistics everything stays as it was.
void CToneCurveDrv::BuildHistogram(const sRGBHistStats* stats, eHistSelSrc source,
                                   bool histogramOnly) {
    if (!stats)
        return;
    for (size_t i = 0; i < kToneHistogramBins; i++)
        curHist[i] = stats->red[i] + stats->green[i] + stats->blue[i];
    if (histogramOnly)
        return;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    for (size_t i = 0; i < kToneHistogramBins; i++) {
        s1 += curHist[i];
        // Rggb counts green twice, as a sensor with two green sites for each red and blue would;
        // other sources use the luma histogram.
        s2 += source == eHistSelSrc::Rggb ? curHist[i] + stats->green[i] : stats->luma[i];
        // The flag is cleared only by a Process that builds a curve, so several histograms before
        // that replace one another.
        if (bFirstFrame) {
            cumHist[i] = s1;
            cumHistSlope[i] = s2;
        } else {
            // Old and new weigh 11 and 5 sixteenths: 1600 with a new 3200 becomes 2100. The blend
            // keeps the counts rising from bin to bin, which Percentile and Share rely on. The
            // sums fit in 32 bits while totals stay below 2^28.
            cumHist[i] = (cumHist[i] * 11 + s1 * 5 + 4) >> 4;
            cumHistSlope[i] = (cumHistSlope[i] * 11 + s2 * 5 + 4) >> 4;
        }
    }
}

// Looks a parameter up by lux code, interpolating between points and holding the end values
// outside the table. The bias acts either on the code before the lookup or on the result after it.
// ScaleLux and ScaleResult take the bias value in 256ths, so 128 halves.
int16_t CToneCurveDrv::LuxAdaptation(const sToneCurveLuxAdapationTable& table,
                                     const sToneCurveLuxAdapationTableBias& bias, uint16_t lux) {
    int32_t code = lux;
    if (bias.mode == eToneLuxBiasMode::AddToLux)
        code = code + bias.value < 0 ? 0 : (code + bias.value > 65535 ? 65535 : code + bias.value);
    else if (bias.mode == eToneLuxBiasMode::ScaleLux)
        code = static_cast<int32_t>((static_cast<uint32_t>(code) *
                                     static_cast<uint32_t>(static_cast<uint16_t>(bias.value))) >>
                                        8 &
                                    0xFFFF);
    // Limits the reads to the array even if a table claims more points than it can hold.
    const size_t count = table.count > kToneLuxTablePoints ? kToneLuxTablePoints : table.count;
    if (count == 0)
        return 0;
    int32_t result;
    if (code <= table.lux[0]) {
        result = table.value[0];
    } else if (code >= table.lux[count - 1]) {
        result = table.value[count - 1];
    } else {
        size_t i = 0;
        // Ends inside the table, because the code is below the last point's lux here. The segment
        // found has lux[i] < code <= lux[i + 1], so the division below never has a zero divisor.
        while (table.lux[i + 1] < code)
            i++;
        const int32_t x0 = table.lux[i];
        const int32_t x1 = table.lux[i + 1];
        // With the reset black table, code 80 lies halfway between 0 and 160 and gives (0 * 80 +
        // 12 * 80) / 160 = 6.
        result = (table.value[i] * (x1 - code) + table.value[i + 1] * (code - x0)) / (x1 - x0);
    }
    if (bias.mode == eToneLuxBiasMode::AddToResult)
        result = Clamp16(result + bias.value, INT16_MIN, INT16_MAX);
    else if (bias.mode == eToneLuxBiasMode::ScaleResult)
        result = static_cast<int16_t>(static_cast<uint32_t>((result * bias.value) >> 8) & 0xFFFF);
    return static_cast<int16_t>(result);
}

// Chooses the parameters for this frame. Under manual control they are the stored set, and lux,
// ratio, tables and biases play no part.
void CToneCurveDrv::ParametersUpdate(uint16_t lux, uint16_t ratio) {
    if (bManualControl) {
        params = Manual();
        return;
    }
    // The tables are indexed by a logarithmic code, so linear lux is converted first; on the other
    // scale the caller's value is used as the code directly.
    const uint16_t code = luxScale == eLuxScale::Linear ? fixed::EstimateLog2(lux) : lux;
    // An HDR ratio lifts the shadows: the black level falls by 4 for every doubling. A ratio of 0
    // has no logarithm and counts as 1.
    const float stops =
        ratio == 0 ? 0.0f : std::log(static_cast<float>(ratio) / 256.0f) / std::log(2.0f);
    // A ratio of 1024, four times, is 2 stops and gives 8, so a black level of 12 from the table
    // drops to 4. The level is held at 0 below.
    const auto e = static_cast<int32_t>(4.0f * stops + 0.5f);
    const int32_t black = LuxAdaptation(luxTable[TONE_CURVE_PARAM_BLACKLEVEL],
                                        luxTableBias[TONE_CURVE_PARAM_BLACKLEVEL], code) -
                          e;
    params.blackLevel = static_cast<int16_t>(black < 0 ? 0 : black);
    const auto at = [&](eToneCurveParam p) {
        return LuxAdaptation(luxTable[p], luxTableBias[p], code);
    };
    params.whiteWeight = at(TONE_CURVE_PARAM_WHITEWEIGHT);
    params.linearityWhite = at(TONE_CURVE_PARAM_LINEARITYWHITE);
    params.maxAdjustment = at(TONE_CURVE_PARAM_MAXADJUSTMENT);
    params.linearityBlack = at(TONE_CURVE_PARAM_LINEARITYBLACK);
}

// Derives the target from the smoothed histograms and the current parameters. Black and white
// points come from cumHist, and the end slopes from how many samples cumHistSlope has around the
// mid tone. Only `target` is changed; Process decides whether the state follows.
void CToneCurveDrv::TargetsCompute() {
    const uint32_t total = cumHist[kToneHistogramBins - 1];
    // About a thousandth of the samples lie below the first threshold and 15 in 1024 above the
    // second, so a few extreme pixels do not set the end points. A total of 2304 gives 2 and 2271.
    const uint64_t t1 = (uint64_t{total} + 511) >> 10;
    const uint64_t t2 = total - ((uint64_t{total} * 15) >> 10);
    // The second search goes on from the bin of the first, which is allowed because t2 is never
    // below t1.
    size_t bin = 0;
    const int64_t low = Percentile(cumHist, t1, &bin);
    const int64_t high = Percentile(cumHist, t2, &bin);

    // A negative black level from the host would put the black point below black.
    int64_t black = int64_t{params.blackLevel} * low;
    black = black < 0 ? 0 : (black > kBlackPointMax ? kBlackPointMax : black);
    // Blends the measured white with full range: weight 256 ignores the histogram and gives 2^24,
    // weight 0 takes the percentile as it is.
    int64_t white =
        (256 - int64_t{params.whiteWeight}) * high + int64_t{params.whiteWeight} * 65536;
    white = white < kWhitePointMin ? kWhitePointMin : white;
    // The mid tone lies 23/128, about 18 percent, of the way from black to white.
    const int64_t mid = black + (((white - black) * 23) >> 7);

    // The mid tone's neighbourhoods in the slope histogram, by bin.
    const uint32_t slopeTotal = cumHistSlope[kToneHistogramBins - 1];
    // The clamp matters for the upper neighbourhoods, which can reach past the histogram. With
    // black at 0 and white at full range, mid is at bin 46 and b, a, c and d become 2, 16, 129 and
    // 255. The factors rise in that order, so Share gets its bins in order.
    const auto bin24 = [&](int64_t weight, int64_t round, int shift) {
        const int64_t b = (mid * weight + round) >> shift;
        return static_cast<size_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
    };
    const size_t a = bin24(90, 0x7FFFFF, 24);
    const size_t b = bin24(11, 0x7FFFFF, 24);
    const size_t c = bin24(45, 0x7FFFF, 20);
    const size_t d = bin24(45, 0xFFFF, 17);
    const uint32_t sLow = Share(cumHistSlope, b, a, slopeTotal);
    const uint32_t sMid = Share(cumHistSlope, a, c, slopeTotal);
    const uint32_t sHigh = Share(cumHistSlope, c, d, slopeTotal);

    // The more samples a zone holds, the flatter the end slope, and linearity pulls the result
    // towards 256, the straight line. A share of 107 with linearity 96 gives (160 * 200 + 256 *
    // 96) >> 8 = 221; linearity 256 gives 256 for any share.
    const auto slope = [](int32_t linearity, uint32_t share) {
        const auto spread = static_cast<int16_t>(307 - static_cast<int32_t>(share));
        const auto sum = static_cast<int16_t>(((256 - linearity) * spread + 256 * linearity) >> 8);
        return Clamp16(sum, kSlopeMin, kSlopeMax);
    };
    target.slope0 = slope(params.linearityBlack, sMid + sLow);
    target.slope1 = slope(params.linearityWhite, sHigh);

    // End points are compared after gamma, on a scale of 4096, because the curve is drawn over
    // gamma-coded input.
    const uint32_t gammaLow = GammaPoint(black / 4096);
    const uint32_t gammaHigh = GammaPoint(white >> 12);
    // Dividing by 16 brings the offset to the 0 to 256 range of x in CurveBuild.
    target.black = static_cast<int16_t>((gammaLow + 7) >> 4);
    // The scale is 256 for the full span of 4096 and grows as the span shrinks. The limits on
    // black and white keep the span wide enough that it stays below 360, well inside 16 bits.
    target.scale = static_cast<int16_t>(
        gammaHigh == gammaLow ? 0 : 0x100000 / (static_cast<int64_t>(gammaHigh) - gammaLow));
}

// Moves the state one frame's worth towards the target and tells whether any part fell short.
// Process keeps that answer in bCurveConverging to go on next frame.
bool CToneCurveDrv::StepTowardsTarget() {
    const sCurveState goal = target;
    sCurveState next = goal;
    next.slope0 = StepLimited(state.slope0, goal.slope0, kSlopeStep);
    next.slope1 = StepLimited(state.slope1, goal.slope1, kSlopeStep);
    next.black = StepLimited(state.black, goal.black, kBlackStep);
    // The scale moves by at most the factor maxAdjustment / 256 a frame.
    const int64_t ratio = DivideOrZero(int64_t{goal.scale} << 8, int64_t{state.scale});
    const int64_t most = params.maxAdjustment;
    // With a limit of 260, a scale of 256 heading for 300 moves to 260; back from 300 to 256 it
    // moves to 295.
    if (ratio > most)
        next.scale = static_cast<int16_t>((int64_t{state.scale} * most) >> 8);
    else if (ratio * most < 65536)
        next.scale = static_cast<int16_t>(DivideOrZero(int64_t{state.scale} << 8, most));
    const bool limited = next.black != goal.black || next.scale != goal.scale ||
                         next.slope0 != goal.slope0 || next.slope1 != goal.slope1;
    // The target takes the stepped values as well, so the stored metadata describes the curve
    // really drawn; the true goal is computed again on the next frame.
    target = next;
    state = next;
    return limited;
}

// Draws the curve for the current state in two stages: toneLut over evenly spaced gamma-coded
// input, then `curve`, which looks toneLut up at the positions given by the base gamma table.
void CToneCurveDrv::CurveBuild() {
    const int32_t s0 = state.slope0;
    const int32_t s1 = state.slope1;
    // The cubic Hermite segment from 0 to 1 with end slopes s0 / 256 and s1 / 256.
    for (int32_t j = 0; j < static_cast<int32_t>(kToneHistogramBins); j++) {
        // Stretches the input so that the black offset lands at 0 and the white point near 256;
        // what falls outside is held at the ends.
        int32_t x = (j * state.scale + 128) / 255 - state.black;
        x = x < 0 ? 0 : (x > 256 ? 256 : x);
        // The polynomial in nested form, in integers. With both slopes at 256 the two higher terms
        // vanish and y is 256 * x; at x = 256 that is 65536, which the clamp brings down to 65535.
        const int32_t inner = (x * (s0 + s1 - 512) + (768 - 2 * s0 - s1) * 256) * x;
        const int32_t y = ((((inner + s0 * 65536 + 127) >> 8) * x) + 127) >> 8;
        toneLut[j] = static_cast<uint16_t>(y < 0 ? 0 : (y > 65535 ? 65535 : y));
    }
    static_assert(sizeof(gammaIn) == sizeof(_baseGammaTable1));
    std::memcpy(gammaIn, &_baseGammaTable1, sizeof(gammaIn));
    for (size_t k = 0; k < kToneHistogramBins; k++) {
        // The high byte picks the toneLut entry and the low byte the weight of the next. Entries
        // 1000 and 2000 with weight 64 give 1250. A zero weight or two equal entries give the same
        // value without the arithmetic.
        const uint32_t v = gammaIn[k];
        const uint32_t i = v >> 8;
        const uint32_t w = v & 0xFF;
        if (w == 0 || toneLut[i] == toneLut[i + 1])
            curve[k] = toneLut[i];
        else
            curve[k] =
                static_cast<uint16_t>(((256 - w) * toneLut[i] + w * toneLut[i + 1] + 128) >> 8);
    }
}

// Keeps a snapshot for GetHostMetaData. After a step the target equals the state; on a frame
// without significant change it is the target that was computed but not followed.
void CToneCurveDrv::MetaDataStore(bool changed) {
    metaChanged = changed ? 1 : 0;
    metaBlackParam = params.blackLevel;
    metaBlack = target.black;
    metaScale = target.scale;
    metaSlope0 = target.slope0;
    metaSlope1 = target.slope1;
}

// Computes one frame and returns whether a new curve was built. Parameters come first because the
// targets depend on them.
bool CToneCurveDrv::Process(uint16_t lux, uint16_t ratio) {
    ParametersUpdate(lux, ratio);
    TargetsCompute();
    const auto moved = [](int16_t a, int16_t b) {
        return a - b > kChangeBand || b - a > kChangeBand;
    };
    // Differences are taken against the state, not the previous target, so a slow drift adds up
    // until it leaves the band: a difference of 6 is ignored, 7 counts. For the scale, 256 against
    // 262 is ignored and 263 counts.
    const bool significant = bFirstFrame || moved(target.black, state.black) ||
                             moved(target.slope0, state.slope0) ||
                             moved(target.slope1, state.slope1) ||
                             int32_t{state.scale} * kScaleBandQ8 < int32_t{target.scale} * 256 ||
                             int32_t{target.scale} * kScaleBandQ8 < int32_t{state.scale} * 256;
    // A move in progress continues inside the band. Black going from 0 to 20 in steps of 2 is
    // within 6 of its goal at 14 and would stop there without bCurveConverging.
    if (!significant && !bCurveConverging) {
        MetaDataStore(false);
        return false;
    }
    bCurveConverging = false;
    bool limited = false;
    // With no history worth keeping, the first curve jumps to its target and is never
    // rate-limited.
    if (bFirstFrame)
        state = target;
    else
        limited = StepTowardsTarget();
    bCurveConverging = limited;
    CurveBuild();
    bFirstFrame = false;
    MetaDataStore(significant || limited);
    return true;
}

void CToneCurveDrv::GetMetaData(sToneCurveMetaData* out) const {
    std::memcpy(out->curve, curve, sizeof(curve));
    // The last entry is not taken from the gamma table but closes the curve at full scale.
    out->curve[kToneCurveEntries - 1] = 0xFFFF;
}

void CToneCurveDrv::GetHostMetaData(sCIspMetaDataSharedToneCurve* host) const {
    if (!host)
        return;
    // The first six values are the snapshot from the last Process; the four parameters after them
    // are read live and so show a SetCurveParam at once.
    host->changed = metaChanged;
    host->blackLevel = metaBlackParam;
    host->black = metaBlack;
    host->scale = metaScale;
    host->slope0 = metaSlope0;
    host->slope1 = metaSlope1;
    host->whiteWeight = params.whiteWeight;
    host->linearityWhite = params.linearityWhite;
    host->maxAdjustment = params.maxAdjustment;
    host->linearityBlack = params.linearityBlack;
}

// Copies the raw counts of this one frame, without the smoothing the curve uses, and marks the
// block as filled through its header.
void CToneCurveDrv::MakeRGBYHistogram(const sRGBHistStats* stats, sCIspHistMetaData* host) {
    if (!stats || !host)
        return;
    host->header = sCIspHistMetaData::kHeader;
    for (size_t i = 0; i < kToneHistogramBins; i++) {
        host->red[i] = stats->red[i];
        host->green[i] = stats->green[i];
        host->blue[i] = stats->blue[i];
        host->sum[i] = stats->red[i] + stats->green[i] + stats->blue[i];
    }
}

// Written to both sets so that GetCurveParam reports the values immediately. They last beyond the
// next Process only under manual control; otherwise the tables replace them.
void CToneCurveDrv::SetCurveParam(const sToneCurveParams& p) {
    ManualSet(p);
    params = p;
}

sToneCurveParams CToneCurveDrv::GetCurveParam() const {
    return params;
}

bool CToneCurveDrv::SetLuxAdaptationTable(uint32_t param, const sToneCurveLuxAdapationTable& table,
                                          const sToneCurveLuxAdapationTableBias& bias) {
    // An empty table would have no end values to hold, and a longer one would not fit, so both are
    // refused before anything is changed.
    if (param >= kToneCurveParamCount || table.count == 0 || table.count > kToneLuxTablePoints)
        return false;
    luxTable[param] = table;
    // The second copy is what Initialize puts back after loading the regular tables; luxTable
    // alone would lose the host's table there.
    givenTable[param] = table;
    givenTables |= static_cast<uint8_t>(1u << param);
    luxTableBias[param] = bias;
    return true;
}

bool CToneCurveDrv::GetLuxAdaptationTable(uint32_t param, sToneCurveLuxAdapationTable* table,
                                          sToneCurveLuxAdapationTableBias* bias) const {
    if (param >= kToneCurveParamCount)
        return false;
    if (table)
        *table = luxTable[param];
    if (bias)
        *bias = luxTableBias[param];
    return true;
}

void CToneCurveDrv::Info() const {
    CObject::Info();
    InfoOutputter out = InfoOut();
    if (!out)
        return;
    out("  state.black=%d, state.scale=%d, state.slope0=%d state.slope1=%d\n", state.black,
        state.scale, state.slope0, state.slope1);
    // Indexed by eToneCurveParam, so the names have to keep the order of that enumeration.
    static constexpr const char* kNames[kToneCurveParamCount] = {
        "  TONE_CURVE_PARAM_BLACKLEVEL",     "  TONE_CURVE_PARAM_WHITEWEIGHT",
        "  TONE_CURVE_PARAM_LINEARITYWHITE", "  TONE_CURVE_PARAM_MAXADJUSTMENT",
        "  TONE_CURVE_PARAM_LINEARITYBLACK",
    };
    for (size_t p = 0; p < kToneCurveParamCount; p++) {
        out("\n");
        const auto& table = luxTable[p];
        for (size_t i = 0; i < table.count && i < kToneLuxTablePoints; i++)
            out("%s %4d  %8d  %8d\n", kNames[p], static_cast<int>(i), table.lux[i], table.value[i]);
    }
}
