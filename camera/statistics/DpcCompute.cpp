/*
 * Computes defect-correction settings from noise, gains and light. ThresholdCurves and
 * CorrectionCoefficients fill separate fields of the same settings record, so they can run in
 * either order, and they leave its other fields to the caller. For the coefficients, BlendChoose
 * picks two kernel pairs and a weight; the blended kernels are rearranged in pixel mode and
 * finally scaled by colour ratios. The last three functions interpolate in small tables and keep
 * no state.
 */
#include "camera/statistics/DpcCompute.h"

#include <algorithm>
#include <array>

namespace dpc {

namespace {

using Kernel = std::array<int32_t, kDpcCoefficients>;

// The neighbour weights (1/65536) of the three kernel pairs, row by row without the centre.
constexpr Kernel kPairs[3][2] = {
    {{-5461, -5461, -5461, -5461, -5461, -5461, 27307, 10923, 27307, -5461, -5461, 10923,
      10923, -5461, -5461, 27307, 10923, 27307, -5461, -5461, -5461, -5461, -5461, -5461},
     {5461,  -10923, 10923,  -10923, 5461,  -10923, 0,      21845, 0,      -10923, 10923,  21845,
      21845, 10923,  -10923, 0,      21845, 0,      -10923, 5461,  -10923, 10923,  -10923, 5461}},
    {{-2731, -2731, -2731, -2731, -2731, -2731, 21845, 5461,  21845, -2731, -2731, 5461,
      5461,  -2731, -2731, 21845, 5461,  21845, -2731, -2731, -2731, -2731, -2731, -2731},
     {5461,  -5461, 10923, -5461, 5461,  -5461, 0,     10923, 0,     -5461, 10923, 10923,
      10923, 10923, -5461, 0,     10923, 0,     -5461, 5461,  -5461, 10923, -5461, 5461}},
    {{8192, 0,    8192, 0, 8192, 0, 0, 0,    0, 0,    8192, 0,
      0,    8192, 0,    0, 0,    0, 0, 8192, 0, 8192, 0,    8192},
     {8192, 0,    8192, 0, 8192, 0, 0, 0,    0, 0,    8192, 0,
      0,    8192, 0,    0, 0,    0, 0, 8192, 0, 8192, 0,    8192}},
};

// Which colour ratio brings each neighbour of a set to the centre pixel's colour.
constexpr uint8_t kRatioIndex[kDpcChannels][kDpcCoefficients] = {
    {6, 0, 6, 0, 6, 1, 6, 1, 6, 1, 6, 0, 0, 6, 1, 6, 1, 6, 1, 6, 0, 6, 0, 6},
    {6, 2, 6, 2, 6, 2, 4, 2, 4, 2, 6, 2, 2, 6, 2, 4, 2, 4, 2, 6, 2, 6, 2, 6},
    {6, 3, 6, 3, 6, 3, 5, 3, 5, 3, 6, 3, 3, 6, 3, 5, 3, 5, 3, 6, 3, 6, 3, 6},
    {6, 1, 6, 1, 6, 0, 6, 0, 6, 0, 6, 1, 1, 6, 0, 6, 0, 6, 0, 6, 1, 6, 1, 6},
};

// Entry i is the position that a left-right flip brings to i. The centre is not counted, so the
// middle row is 10 to 13 and flips to 13 to 10.
constexpr uint8_t kMirrorH[kDpcCoefficients] = {4,  3,  2,  1,  0,  9,  8,  7,  6,  5,  13, 12,
                                                11, 10, 18, 17, 16, 15, 14, 23, 22, 21, 20, 19};
// The same for a top-bottom flip, which leaves the middle row in place.
constexpr uint8_t kMirrorV[kDpcCoefficients] = {19, 20, 21, 22, 23, 14, 15, 16, 17, 18, 10, 11,
                                                12, 13, 5,  6,  7,  8,  9,  0,  1,  2,  3,  4};

// The bright threshold of mode 2: it rises with the level from 256 to 512.
constexpr uint16_t kMode2Threshold[kDpcLevels] = {
    1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1664, 1792,
    1920, 2048, 2176, 2304, 2432, 2560, 2560, 2560, 2560, 2560, 2560,
    2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560, 2560};

void Fill(DpcCurve& curve, uint16_t value) {
    for (auto& channel : curve)
        std::fill(std::begin(channel), std::end(channel), value);
}

// Takes a 16.16 deviation and rounds the multiple to the nearest whole level: 1.375 times 5 is
// 6.875 and gives 7.
uint16_t Deviations(uint64_t std, uint32_t times) {
    return static_cast<uint16_t>((std * times + 0x8000) >> 16);
}

}  // namespace

void ThresholdCurves(const uint32_t s[5], uint8_t mode, sRawProcDPCBirchSettings& out) {
    uint32_t std[kDpcLevels];
    for (size_t i = 0; i < kDpcLevels; i++) {
        const uint32_t v = static_cast<uint32_t>(i) * 32;
        // k is the upper noise node of the segment that holds v. A level on a node, such as 256,
        // ends the lower segment and gets that node's noise exactly.
        const size_t k = v <= 256 ? 1 : v <= 512 ? 2 : v <= 768 ? 3 : 4;
        // Signed 64-bit values let the noise fall between two nodes without wrapping. With noise
        // 1.0 at level 0 and 2.0 at 256, level 128 gets 1.5.
        const int64_t lo = kNoiseLevels[k - 1], hi = kNoiseLevels[k];
        std[i] = static_cast<uint32_t>(int64_t{s[k - 1]} +
                                       (int64_t{s[k]} - s[k - 1]) * (v - lo) / (hi - lo));
    }
    Fill(out.thresholds[0], 0);
    Fill(out.thresholds[3], 0);
    Fill(out.thresholds[4], 3584);
    for (size_t i = 0; i < kDpcLevels; i++) {
        out.thresholds[1][0][i] = mode == 2 ? kMode2Threshold[i] : 1536;
        out.thresholds[2][0][i] = Deviations(std[i], 4);
        out.thresholds[5][0][i] = Deviations(std[i], 5);
        // Levels 0, 32 and 64 get the largest value; from level 96 on the curve equals
        // thresholds[5].
        out.despeckle[0][i] = i < 3 ? 0xFFFF : Deviations(std[i], 5);
    }
    // The noise is not given per channel, so channel 0's curves serve for all four.
    for (size_t c = 1; c < kDpcChannels; c++) {
        for (size_t t : {1, 2, 5})
            std::copy(std::begin(out.thresholds[t][0]), std::end(out.thresholds[t][0]),
                      out.thresholds[t][c]);
        std::copy(std::begin(out.despeckle[0]), std::end(out.despeckle[0]), out.despeckle[c]);
    }
    out.channelLimitWord = 0x0F0F0F0F;
    out.channelLimitHalf = 0x0F0F;
    out.shift = 16;
}

// The cases are tried in order: high total gain, low light, analogue gain, and last a sensor
// digital gain above 1, which skips the other three. The weight belongs to the first pair
// returned; the second gets 256 minus it.
sBlend BlendChoose(const sCoefficientInputs& in) {
    // A sensor whose special pixel mode halves its ISP gain counts it twice.
    uint64_t c = in.gainC;
    if (in.sensorId == kPixelModeSensor && in.pixelMode)
        c *= 2;
    // Each gain has 256 for 1.0, so the shift by 16 leaves the total gain in 1/256 as well: three
    // unity gains give 256.
    const uint64_t product = uint64_t{in.gainA} * in.gainB * c;
    int p = product > 0xFFFEFFFFull ? 0xFFFF : static_cast<int>(product >> 16);
    if (in.gainB <= 256 && p > 8192) {
        // From a total gain of 32 (8192) to 64 (16384) the weight of pair 2 falls to 0; a gain of
        // 48 gives 4096 >> 5 = 128.
        p = std::clamp(p, 8192, 16384);
        return {(16384 - p) >> 5, 2, 3};
    }
    // Below the low-light level the weight grows with the light (51.2 a lux); a level set above
    // 5 would take it past pair 2, so it stops there.
    if (in.gainB <= 256 && in.lux < in.lowLightLux)
        return {std::min(static_cast<int>((uint64_t{in.lux} * 0xCCCCCCCDull) >> 26), 256), 2, 3};
    if (in.gainB <= 256) {
        // Analogue gain 1 to 8 spans 1792 steps, so dividing by 7 maps it to weights 256 to 0.
        const int g = std::clamp<int>(in.gainA, 256, 2048);
        return {(2048 - g) / 7, 1, 2};
    }
    // Sensor digital gain 1.5 is 384 and gives weight 128; from 2 on only pair 3 counts.
    return {512 - std::min<int>(in.gainB, 512), 2, 3};
}

void CorrectionCoefficients(const sCoefficientInputs& in, uint8_t mode,
                            sRawProcDPCBirchSettings& out) {
    const sBlend blend = BlendChoose(in);
    const int w = blend.weight;
    const Kernel* ta = kPairs[blend.first - 1];
    const Kernel* tb = kPairs[blend.second - 1];
    Kernel a{}, b{};
    for (size_t i = 0; i < kDpcCoefficients; i++) {
        // Adding 128 rounds to the nearest, and a weight of 0 or 256 returns one pair's kernel
        // unchanged.
        a[i] = ((256 - w) * tb[0][i] + w * ta[0][i] + 128) >> 8;
        b[i] = ((256 - w) * tb[1][i] + w * ta[1][i] + 128) >> 8;
    }
    Kernel sets[kDpcChannels] = {a, b, b, a};
    if (in.pixelMode) {
        // Pixel mode shares out each group of equal weights unevenly but keeps its sum, apart from
        // rounding. The four diagonal neighbours, for instance, get 4, 1, 11 and 4 twentieths of
        // their total t.
        const int32_t q = a[1] + a[3], r = a[11] + a[12], t = a[6] + a[8] + a[15] + a[17];
        const int32_t qb = b[1] + b[3], rb = b[11] + b[12];
        const Kernel ap = {a[0],         (3 * q) >> 2, a[2],   q >> 2,       a[4],
                           q >> 2,       t / 5,        r >> 2, t / 20,       q >> 2,
                           a[10],        (3 * r) >> 2, r >> 2, a[13],        (3 * q) >> 2,
                           11 * t / 20,  (3 * r) >> 2, t / 5,  (3 * q) >> 2, a[19],
                           (3 * q) >> 2, a[21],        q >> 2, a[23]};
        const Kernel bp = {b[0],    qb >> 2,       b[2],          (3 * qb) >> 2, b[4],
                           qb >> 2, b[6],          rb >> 2,       b[8],          qb >> 2,
                           b[10],   rb >> 2,       (3 * rb) >> 2, b[13],         (3 * qb) >> 2,
                           b[15],   (3 * rb) >> 2, b[17],         (3 * qb) >> 2, b[19],
                           qb >> 2, b[21],         (3 * qb) >> 2, b[23]};
        for (size_t i = 0; i < kDpcCoefficients; i++) {
            // Sets 2 and 3 are the half-turned forms of bp and ap. In the other branch each set is
            // the left-right flip of its counterpart here, since a half turn followed by that flip
            // is a top-bottom flip.
            if (in.firstPixel == 1 || in.firstPixel == 2) {
                sets[0][i] = ap[i];
                sets[1][i] = bp[i];
                sets[2][i] = bp[kDpcCoefficients - 1 - i];
                sets[3][i] = ap[kDpcCoefficients - 1 - i];
            } else {
                sets[0][i] = ap[kMirrorH[i]];
                sets[1][i] = bp[kMirrorH[i]];
                sets[2][i] = bp[kMirrorV[i]];
                sets[3][i] = ap[kMirrorV[i]];
            }
        }
    }
    // A zero divisor gives ratio 0, which turns the weights it scales into 0 instead of dividing
    // by zero.
    const auto ratio = [](uint32_t n, uint32_t d) -> int64_t { return d ? n * 256 / d : 0; };
    const uint32_t R = in.colourGains[0], G = in.colourGains[1], B = in.colourGains[3];
    const int64_t ratios[7] = {ratio(R, G), ratio(B, G), ratio(G, R), ratio(G, B),
                               ratio(B, R), ratio(R, B), 256};
    for (size_t k = 0; k < kDpcChannels; k++) {
        // The ratio has 256 for 1.0 and the kernel 65536, so after the rounded shift a coefficient
        // of 256 means 1.0.
        for (size_t j = 0; j < kDpcCoefficients; j++)
            out.coefficients[k][j] =
                static_cast<int16_t>((ratios[kRatioIndex[k][j]] * sets[k][j] + 0x8000) >> 16);
        out.mode[k] = mode;
    }
}

}  // namespace dpc

namespace dpc {

uint32_t LinearInterpolate(uint32_t x, uint32_t x0, uint32_t k0, uint32_t x1, uint32_t k1) {
    // The distances are taken without sign, so outside the two points the result is still a
    // weighted mean of k0 and k1, not an extrapolation.
    const uint64_t d0 = x > x0 ? x - x0 : x0 - x;
    const uint64_t d1 = x > x1 ? x - x1 : x1 - x;
    if (d0 + d1 == 0)
        return k0;
    return static_cast<uint32_t>((k1 * d0 + k0 * d1) / (d0 + d1));
}

uint8_t LuxToKnob(const sDpcLuxToKnob& table, uint16_t lux) {
    // The count comes with the table, so it is limited to the entries the arrays hold.
    const size_t n = std::min<size_t>(table.count, std::size(table.lux));
    if (n == 0)
        return 0;
    // Stays in force when lux is above the last node, as the loop then finds no segment.
    uint32_t knob = table.knob[n - 1];
    if (lux <= table.lux[0]) {
        knob = table.knob[0];
    } else {
        for (size_t i = 1; i < n; i++) {
            if (lux <= table.lux[i]) {
                // In 1/256 for the rounding.
                knob = (LinearInterpolate(lux, table.lux[i - 1], table.knob[i - 1] * 256u,
                                          table.lux[i], table.knob[i] * 256u) +
                        128) /
                       256;
                break;
            }
        }
    }
    // Keeps the knob within the kDpcKnobs levels, 0 to 8.
    return static_cast<uint8_t>(std::min<uint32_t>(knob, kDpcKnobs - 1));
}

void ThresholdsAtGain(const uint16_t (&gains)[kDpcOlderGainNodes],
                      const uint16_t (&nodes)[kDpcOlderGainNodes][kDpcOlderNoiseLevels],
                      uint16_t gainA, uint16_t (&out)[kDpcOlderNoiseLevels]) {
    size_t k = 0;
    uint32_t step = 0;  // 1/256 of the way from node k to node k + 1
    if (gainA >= gains[kDpcOlderGainNodes - 1]) {
        // Starting from the last but one node with a full step selects the last node while k + 1
        // stays inside the arrays.
        k = kDpcOlderGainNodes - 2;
        step = 256;
    } else if (gainA > gains[0]) {
        // The gain is below the last node here, so the loop ends in bounds, and the node after k
        // is above node k. Gain 384 between 256 and 512 gives step 128.
        while (gainA > gains[k + 1])
            k++;
        step = (uint32_t{gainA} - gains[k]) * 256 / (gains[k + 1] - gains[k]);
    }
    for (size_t i = 0; i < kDpcOlderNoiseLevels; i++)
        out[i] = static_cast<uint16_t>((nodes[k][i] * (256 - step) + nodes[k + 1][i] * step) / 256);
}

}  // namespace dpc
