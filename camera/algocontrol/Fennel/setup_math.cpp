/*
 * Arithmetic that turns a frame's exposure, gain, zoom and size figures into the fixed-point words
 * and shift counts that the image pipe's units take. The functions keep no state between calls,
 * except that LtmSmoothGain reads and updates a state its caller owns. The tone-mapping helpers
 * build on each other: a frame's gain is split into a limited gain and a histogram remainder, its
 * exposure ratio becomes a luma scale, and both feed the histogram words. The later part picks
 * size limits, power-of-two pre-scales and crop windows. Results are mostly truncated, and many
 * are clamped before they are narrowed.
 */
#include "camera/algocontrol/Fennel/setup_math.h"

#include <algorithm>
#include <cmath>

#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"

namespace algocontrol::fennel {

namespace {

constexpr int64_t kBlcWhite = 0xDEFF;

}  // namespace

// Gain with 12 fractional bits that stretches what is left above the summed black level to
// kBlcWhite. A sum of 4096 leaves 61439, and 57087 * 4096 / 61439 gives 3805. A sum of exactly
// 65535 gives 0 instead of a division by zero, and a larger one goes negative and is clamped to 0.
// The extra gain has 8 fractional bits, so 256 changes nothing; overflow is judged on that path,
// before the clamp hides it.
sBlcGain BlcChannelGain(int32_t black, int32_t offset, int32_t adjust, bool extraGainEn,
                        uint16_t extraGain) {
    const int64_t d = 65535 - (int64_t{black} + offset + adjust);
    int64_t g = d != 0 ? kBlcWhite * 4096 / d : 0;
    bool overflow = false;
    if (extraGainEn) {
        g = (g * extraGain) >> 8;
        overflow = g >= 65536;
    }
    return {static_cast<uint16_t>(std::clamp<int64_t>(g, 0, 65535)), overflow};
}

// The input's 257 nodes span radius 0 to the half diagonal r, while output node i stands at radius
// i << radiusScale. For 1920x1080, r is 1101; with scale 3, node 100 lies at 800, between input
// nodes 186 (radius 799) and 187 (804), so it takes a fifth of the step between them.
void RnfRadialGainResample(const uint16_t (&in)[257], uint32_t w, uint32_t h, uint8_t radiusScale,
                           uint16_t (&out)[257]) {
    const float hw = static_cast<float>(w / 2), hh = static_cast<float>(h / 2);
    const auto r = static_cast<int64_t>(std::sqrt(hw * hw + hh * hh));
    const int64_t t = int64_t{256} << radiusScale;
    for (int64_t i = 0; i <= 256; i++) {
        const int64_t d = i * t;
        // Capping j at 255 keeps in[j + 1] inside the table; radii past the corner extend the last
        // segment's slope and are clamped below. A zero radius copies in[0] everywhere.
        const int64_t j = r ? std::min<int64_t>((d - d % 256) / r, 255) : 0;
        const int64_t g0 = in[j], g1 = in[j + 1];
        const int64_t l = j * r / 256, m = (j + 1) * r / 256;
        // With r below 256 neighbouring nodes can share one integer radius, which would divide by
        // zero.
        const int64_t v = m == l ? g0 : g0 + (d / 256 - l) * (g1 - g0) / (m - l);
        out[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
    }
}

uint8_t RnfStrength(uint8_t knob, bool stillOrNoTF, uint32_t tuningId, bool binnedBoth) {
    if (stillOrNoTF)
        return knob;
    // The factor raises the knob with rounding and saturation: 100 becomes 120 or 160, and 200 at
    // 1.6 would be 320, so it stops at 255.
    const float f = tuningId == 835 && binnedBoth ? 1.6f : 1.2f;
    const auto s = static_cast<uint32_t>(f * static_cast<float>(knob) + 0.5f);
    return static_cast<uint8_t>(s > 255 ? 255 : s);
}

float RnfApplyScale(float g, uint32_t tuningId, bool binnedBoth) {
    if (!((tuningId == 882 || tuningId == 835) && binnedBoth))
        return 1.1f;
    // The strength table, gain to scale. Also `kRnfGainScale`.
    constexpr float kX[4] = {1, 16, 32, 512};
    constexpr float kY[4] = {1.1f, 1.1f, 1.4f, 1.4f};
    // Finds the segment holding g; stopping at 3 keeps the index in the table, and the clamp on t
    // holds the end values outside 1 to 512. A gain of 24 is halfway from 16 to 32 and gives 1.25.
    size_t i = 1;
    while (i < 3 && kX[i] < g)
        i++;
    const float t = (g - kX[i - 1]) / (kX[i] - kX[i - 1]);
    const float clamped = t < 0 ? 0 : t > 1 ? 1 : t;
    return kY[i - 1] + (kY[i] - kY[i - 1]) * clamped;
}

// Linear between the two limits and continuous at both, so the scale does not jump: 80 gives 1.2.
float MbnrGainScale(float x) {
    if (x <= 32.0f)
        return 1.0f;
    if (x >= 128.0f)
        return 1.4f;
    return 1.0f + 0.4f * (x - 32.0f) / 96.0f;
}

uint16_t ScaledStrength(float value) {
    // Adding a half rounds to nearest on the truncating cast. Only the top is clamped, so the
    // value is expected to be non-negative.
    const float v = value + 0.5f;
    return static_cast<uint16_t>(v > 65535.0f ? 65535.0f : v);
}

sWbgProgram WbgProgram(const std::array<uint16_t, 4>& rggb, uint32_t digitalGain) {
    // R, Gr, Gb, B onto unit channels 1, 0, 3, 2.
    constexpr size_t kUnit[4] = {1, 0, 3, 2};
    uint32_t scaled[4];
    uint32_t largest = 0;
    for (size_t k = 0; k < 4; k++) {
        scaled[k] = static_cast<uint32_t>((uint64_t{digitalGain} * rggb[k]) >> 13);
        largest = std::max(largest, scaled[k]);
    }
    uint16_t shift = 0;
    // One shift is shared by all channels so that their ratios, and with them the white balance,
    // survive the narrowing to 16 bits. A largest gain of 200000 has 3 above bit 16, which takes
    // two shifts and leaves 50000.
    if (largest >= 65536)
        for (uint32_t v = largest >> 16; v; v >>= 1)
            shift++;
    sWbgProgram p{};
    for (size_t k = 0; k < 4; k++)
        p.gain[kUnit[k]] = static_cast<uint16_t>(scaled[k] >> shift);
    p.shift = shift;
    return p;
}

// Spreads one scale over three multipliers, each used only when the ones before it run out of
// range. A scale of 0.5 goes wholly to the linear coefficient (2048), 4 to ltmGain88 (1024), and
// 100 to about 16 there times 6.25 in goc2Gain (25600). From 256 up both gains sit near 16 and the
// linear coefficient carries the rest; the cap just below 2048 keeps that coefficient under 32768.
sLtmOutScale LtmOutputScale(float s) {
    if (s >= 2048.0f)
        s = 2047.99f;
    sLtmOutScale o{};
    o.outScalerQ12 = static_cast<uint16_t>(std::min(s * 4096.0f, 65535.0f));
    o.ltmGain88 = 256;
    o.goc2Gain = 4096;
    o.goc2Bypass = true;
    o.linFiltCoeff = 4096;
    if (s < 1.0f) {
        o.linFiltCoeff = static_cast<uint16_t>(s * 4096.0f);
        o.linFiltEnable = true;
    } else if (s < 16.0f) {
        o.ltmGain88 = static_cast<uint16_t>(s * 256.0f);
    } else if (s < 256.0f) {
        o.ltmGain88 = 4093;
        o.goc2Gain = static_cast<uint16_t>(s / 16.0f * 4096.0f);
        o.goc2Bypass = false;
    } else {
        o.ltmGain88 = 4093;
        o.goc2Gain = 65495;
        o.linFiltCoeff = static_cast<uint16_t>(s / 256.0f * 4096.0f);
        o.goc2Bypass = false;
        o.linFiltEnable = true;
    }
    return o;
}

// The rules run in order and later ones override earlier ones, so moving a check changes the
// outcome. After a tone change at frame 100, frames up to 103 are held back and 104 is the first
// that can pass.
sLtmStatsDecision LtmStatsDecision(const sLtmStatsFrame& f) {
    sLtmStatsDecision d{f.slotRuns, false, f.mpMode == 4 && f.passId == 1};
    // A slave of a group takes its statistics on the frames its refresh timer lets through.
    if (f.groupSlave)
        d.stats = f.refreshDue;
    if (f.flowType == 2 || f.flowType == 3 || f.secondExposure || f.statsOff)
        d.stats = false;
    // After a tone reset the statistics wait three frames.
    if (f.toneChanged && f.frameNumber <= f.toneChangeFrame + 3)
        d.stats = false;
    // A sequence assigns the statistics flag afresh, discarding what the checks above decided; the
    // exposure and raw-path checks below still apply to it. Those clear only the statistics flag
    // and leave the hold as set here.
    if (f.multiFrameSeq) {
        // A sequence gathers them on its first pass, at its last step.
        const bool first = f.lastStep && f.passId == 1;
        d.stats = first && (f.mpMode == 2 || f.mpMode == 3 || f.mpMode == 4);
        d.hold = first && (f.mpMode == 2 || f.mpMode == 4);
    } else {
        d.hold = f.groupSlave && f.refreshDue && f.reduceLevelNow != 0;
    }
    // Before exposure has given a result the statistics wait for a curve to describe.
    if (f.exposureUpdates == 0 && !f.exposureStable && !f.inMultiPass && !f.curveApplied)
        d.stats = false;
    if (f.rawPathMode == 3)
        d.stats = false;
    return d;
}

float LtmYScale(uint64_t reference, uint64_t expo, bool* limited) {
    *limited = false;
    if (expo == 0)
        return 1.0f;
    const float y = static_cast<float>(static_cast<double>(reference) / static_cast<double>(expo));
    // The limit matches the largest power of two that LtmLumaWeights can normalise by, 1 << 15.
    if (y >= 32768.0f) {
        *limited = true;
        return kLtmMaxYScale;
    }
    return y;
}

sLtmGainShare LtmGainFollow(float gainL, float reference, float dg, bool slaveUnity) {
    const float c = std::clamp(gainL, 0.75f * reference, 1.25f * reference);
    const float g = std::min(dg * c, 32.0f) / dg;
    if (slaveUnity)
        return {gainL, 1.0f};
    return {g, g > 0 ? std::max(gainL / g, 1.0f) : 1.0f};
}

// The state must be seeded by a kFirst frame outside a multi-pass before the other modes can use
// it. Multi-pass frames in kFirst and kHeld return early and leave the state alone, so repeated
// passes do not shift the reference.
sLtmSmoothResult LtmSmoothGain(const sLtmSmoothFrame& f, sLtmSmoothState& state) {
    sLtmSmoothResult r{f.gainL, 1.0f, 1.0f, 1.0f, false};
    const auto share = [&](float gain) {
        const float g = std::min(gain * f.dg, 32.0f) / f.dg;
        r.ltmGain = g;
        r.histScale = g > 0 ? std::max(f.gainL / g, 1.0f) : 1.0f;
    };
    switch (f.which) {
    case eLtmSmoothing::kFirst:
        if (f.multiPass)
            return r;
        state.lastGain = f.gainL;
        state.refExposure = f.expo;
        state.lastRatio = 1.0f;
        share(f.gainL);
        return r;
    // Smoothing only reads the state: the gain band and the exposure ratio stay anchored to the
    // last kFirst or kHeld frame that wrote it.
    case eLtmSmoothing::kSmooth: {
        const sLtmGainShare s = LtmGainFollow(f.gainL, state.lastGain, f.dg, f.slaveUnity);
        r.ltmGain = s.ltmGain;
        r.histScale = s.histScale;
        r.yScale = LtmYScale(state.refExposure, f.expo, &r.yScaleLimited);
        r.ratioRef = state.lastRatio;
        return r;
    }
    case eLtmSmoothing::kHeld:
        r.ratioRef = f.ratio;
        if (f.multiPass)
            return r;
        // The stored gain moves only with aeUnity; otherwise the old gain is applied again and
        // histScale makes up the difference to gainL.
        if (f.aeUnity)
            state.lastGain = f.gainL;
        share(state.lastGain);
        state.refExposure = f.expo;
        state.lastRatio = f.ratio;
        return r;
    }
    return r;
}

// Normalises yScale by the smallest power of two not below it, to use as many bits as possible.
// For 3, k is 2, the weight is 3 * 8192 = 24576 and the shift 13 brings it back; staticCLUTEn
// lowers that shift, which is floored at 0.
sLtmLumaWeights LtmLumaWeights(float yScale, uint8_t staticCLUTEn) {
    int k = 1;
    while (k < 15 && static_cast<float>(1u << k) < yScale)
        k++;
    const auto v =
        static_cast<uint32_t>(std::max(yScale, 0.0f) * static_cast<float>(1u << (15 - k)));
    const uint16_t v16 = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
    sLtmLumaWeights w{};
    constexpr float kLuma[3] = {0.213f, 0.715f, 0.072f};
    for (size_t i = 0; i < 3; i++) {
        w.avg[i] = static_cast<int16_t>(std::min(kLuma[i] * static_cast<float>(v16), 32767.0f));
        w.max[i] = v16;
    }
    const int shift = 15 - k - staticCLUTEn;
    w.shift = static_cast<uint8_t>(std::max(shift, 0));
    return w;
}

// The local word has 11 fractional bits and the global ones 8: histScale 1.25 over yScale 2 is
// 0.625, or 1280. A yScale that is not positive skips the division.
sLtmHistScales LtmHistScales(float histScale, float yScale, float ratio, uint8_t staticCLUTEn) {
    const auto word = [](float v) { return static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f)); };
    sLtmHistScales h{};
    h.localScale = yScale > 0 ? histScale / yScale : histScale;
    h.localWord = word(h.localScale * 2048.0f);
    if (staticCLUTEn) {
        h.globalScale[0] = h.globalScale[1] = h.globalScale[2] = 0x200;
        h.globalScale[3] = 0x100;
    } else {
        h.globalScale[0] = h.globalScale[1] = h.globalScale[2] = word(ratio * 256.0f);
        h.globalScale[3] = word((yScale > 0 ? ratio / yScale : ratio) * 256.0f);
    }
    return h;
}

float LtmCurveScale(float outScale, uint64_t recordExpo, uint64_t expo) {
    if (expo == 0)
        return outScale;
    return static_cast<float>(static_cast<double>(outScale) * static_cast<double>(recordExpo) /
                              static_cast<double>(expo));
}

bool LtmUseNext(const sLtmNextChoice& c) {
    // The negated comparison also turns away a NaN scale.
    if (!(c.lastOutScale < 1.0f))
        return false;
    // The nearer scale wins and a tie keeps the current curve: from 0.5, a next of 0.6 beats a
    // current of 0.8.
    bool next = std::fabs(c.lastOutScale - c.nextScale) < std::fabs(c.lastOutScale - c.curScale);
    if (c.groupMaster && !c.aeFlagC && !(c.aeFlagA && c.aeFlagB))
        next = next && c.lastSeq > 0 && c.lastSeq <= c.nextSeq;
    if (c.needsLux && c.lux < kLtmLuxBright)
        next = false;
    return next;
}

// Resamples the curve in place at positions multiplied by yScale: with 5 points and a yScale of 2,
// point 1 takes old point 2. A count outside 2 to 92 leaves the curve untouched, which protects
// the fixed arrays and the division by points - 1.
void LtmRescaleCurve(uint16_t* curve, size_t points, float yScale) {
    constexpr size_t kMaxPoints = 92;
    if (points < 2 || points > kMaxPoints)
        return;
    float y[kMaxPoints];
    float x[2] = {0.0f, 1.0f / static_cast<float>(points - 1)};
    float xq[kMaxPoints];
    for (size_t i = 0; i < points; i++) {
        y[i] = static_cast<float>(curve[i]) / 65535.0f;
        xq[i] = static_cast<float>(i) * x[1] * yScale;
    }
    float out[kMaxPoints];
    CLTMDrvLTM52::interpolate(x, y, static_cast<int>(points), xq, out, static_cast<int>(points),
                              true, 1.0f);
    for (size_t i = 0; i + 1 < points; i++)
        curve[i] = static_cast<uint16_t>(std::clamp(out[i] * 65535.0f + 0.5f, 0.0f, 65535.0f));
    // The end point is pinned to full scale whatever the resampling gave.
    curve[points - 1] = 65535;
}

uint32_t LtmThumbStatsBytes(const uint16_t (&thumbEn)[6], uint16_t width, uint16_t height) {
    uint32_t n = 0;
    for (uint16_t e : thumbEn)
        n += e != 0;
    return n * width * height * sizeof(uint16_t);
}

// Each block falls off as 0.8 * gain / (1 + t^4), with t the entry's index times 2x over sigma.
// With x 0.5 and sigma 4, entry 4 has t = 1 and half of entry 0's value. A sigma that is not
// positive counts as 1.
float MakeMotionTable(const float (&gains)[kMotionBlocks], const float (&sigma)[kMotionBlocks],
                      float x, uint16_t (&table)[kMotionBlocks * kMotionEntries]) {
    const float twoX = 2.0f * x;
    for (size_t k = 0; k < kMotionBlocks; k++) {
        const float s = sigma[k] > 0 ? 1.0f / sigma[k] : 1.0f;
        for (size_t i = 0; i < kMotionEntries; i++) {
            const float t = s * (twoX * static_cast<float>(i));
            const float t2 = t * t;
            const float v = 0.8f * gains[k] / (t2 * t2 + 1.0f) * 65535.0f;
            table[kMotionEntries * k + i] = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
        }
    }
    return twoX;
}

namespace {

// The pre-scale of one axis from its ratio: none up to 8, one more halving for each doubling up
// to 64, and none above 128.
uint8_t RawResizeShift(float ratio) {
    if (ratio > 128.0f)
        return 0;
    if (ratio >= 64.0f)
        return 4;
    if (ratio >= 32.0f)
        return 3;
    if (ratio >= 16.0f)
        return 2;
    if (ratio >= 8.0f)
        return 1;
    return 0;
}

}  // namespace

sPdeLimits PdeLimitsOf(size_t ch, uint32_t platformId, bool groupMaster) {
    constexpr uint32_t kWidePlatforms[] = {0xA2, 0xA4, 0xAC, 0xAD, 0xAF, 0xC2, 0xC3};
    if (ch == 2)
        return {true, 640, 480, 360};
    if (ch != 0)
        return {false, 0, 0, 0};
    if (groupMaster)
        return {true, 1152, 864, 648};
    if (std::find(std::begin(kWidePlatforms), std::end(kWidePlatforms), platformId) !=
        std::end(kWidePlatforms))
        return {true, 672, 480, 360};
    return {true, 640, 512, 400};
}

// Unlike PdeLimitsOf, every channel gets usable limits here, and channel 0 never gets the group
// master's.
sPdeLimits PdeResetLimitsOf(size_t ch, uint32_t platformId) {
    if (ch == 0)
        return PdeLimitsOf(0, platformId, false);
    if (ch == 4)
        return {true, 1224, 936, 720};
    return {true, 640, 480, 360};
}

uint32_t PdeHeightFor(const sPdeLimits& l, uint32_t refWidth, uint32_t refHeight) {
    // w / h <= 1.4, as 5 w <= 7 h.
    return uint64_t{refWidth} * 5 <= uint64_t{refHeight} * 7 ? l.height43 : l.heightWide;
}

namespace {

uint8_t RatioShift(uint32_t r) {
    // Lower bounds are exclusive, so a ratio of 8 still gives 1 and 9 gives 2; above 32 the answer
    // is 0 again.
    if (r > 16 && r <= 32)
        return 3;
    if (r > 8 && r <= 16)
        return 2;
    if (r > 4 && r <= 8)
        return 1;
    return 0;
}

}  // namespace

// The width is first halved by (w - 1) / 2048 steps, and only the remaining ratio picks further
// ones. For 4000x3000 against 640x480 that is one step with a remaining ratio of 3, so 1 across;
// 3000 / 480 is 6, so 1 down. Capping the shift at 31 keeps it defined for huge widths.
sPdePrescale PdePrescaleOf(uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH) {
    const uint32_t hs0 = w ? (w - 1) / 2048 : 0;
    const uint32_t rw = maxW ? (w >> std::min(hs0, 31u)) / maxW : 0;
    const uint32_t rh = maxH ? h / maxH : 0;
    return {static_cast<uint8_t>(hs0 + RatioShift(rw)), RatioShift(rh)};
}

uint32_t PdeRadialScaleCode(uint32_t radius) {
    if (radius < 512)
        return 3;
    if (radius < 1024)
        return 2;
    if (radius < 2048)
        return 1;
    return 0;
}

sRawResizePlan RawResizePlan(uint32_t width, uint32_t height, uint32_t targetWidth,
                             uint32_t targetHeight, bool forceScale) {
    sRawResizePlan p{};
    if (!targetWidth || !targetHeight)
        return p;
    const float tw = static_cast<float>(targetWidth), th = static_cast<float>(targetHeight);
    // The smaller ratio gives the largest centred crop with the target's shape; masking bit 0 then
    // keeps sizes and offsets even. For 3840x3000 to 240x135 the ratio is 16, the crop 3840x2160
    // at y 420, both shifts 2, and the planned window 960x540 at y 105.
    const float s = std::min(static_cast<float>(width) / tw, static_cast<float>(height) / th);
    const uint32_t fw = static_cast<uint32_t>(s * tw) & ~1u;
    const uint32_t fh = static_cast<uint32_t>(s * th) & ~1u;
    uint32_t x = ((width - fw) / 2) & ~1u;
    const uint32_t y = ((height - fh) / 2) & ~1u;
    float rx = targetWidth <= fw ? static_cast<float>(fw) / tw : static_cast<float>(width) / tw;
    const float ry =
        targetHeight <= fh ? static_cast<float>(fh) / th : static_cast<float>(height) / th;
    p.wide = width > 4096;
    // A wide input is halved horizontally apart from hShift, so the ratio is halved before the
    // shift is chosen and the x figures are halved again below. Dropping either half would put the
    // plan out of step.
    if (p.wide)
        rx /= 2.0f;
    p.hShift = RawResizeShift(rx);
    p.vShift = RawResizeShift(ry);
    if (forceScale) {
        p.hShift = p.hShift ? p.hShift : 1;
        p.vShift = p.vShift ? p.vShift : 1;
    }
    x >>= p.hShift;
    uint32_t w = fw >> p.hShift;
    uint32_t src = width >> p.hShift;
    if (p.wide) {
        x /= 2;
        w /= 2;
        src /= 2;
    }
    p.x = static_cast<float>(x);
    p.y = static_cast<float>(y >> p.vShift);
    p.width = static_cast<float>(w);
    p.height = static_cast<float>(fh >> p.vShift);
    p.srcWidth = src;
    p.srcHeight = height >> p.vShift;
    return p;
}

// Step 1 insets the window by the overlap plus the left margin, step 2 by the overlap plus the
// right margin, with the input width left over floored at 0: 2064 less 64 and 16 leaves 1984.
// Other steps give zeros.
sStripWindow StripWindowOf(uint32_t step, uint32_t inputWidth, uint32_t leftIn, uint32_t rightIn,
                           uint32_t overlapIn, uint32_t overlapOut, uint32_t leftOut,
                           uint32_t rightOut) {
    if (step == 1)
        return {overlapIn + leftIn, overlapOut + leftOut, 0};
    if (step == 2) {
        const uint32_t in = overlapIn + rightIn;
        return {in, overlapOut + rightOut, inputWidth > in ? inputWidth - in : 0};
    }
    return {};
}

}  // namespace algocontrol::fennel
