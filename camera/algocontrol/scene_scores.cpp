/*
 * Scores a frame from its four 256-bin histograms and fills a motion table with one averaging
 * weight. The HDR score sums weighted powers of bin fractions from rows 0 to 2; the shadow score
 * weighs the dark share of row 3, on channel 2 by plain bounds and elsewhere through a logistic
 * curve. The functions keep no state and can be called in any order.
 */
#include "camera/algocontrol/scene_scores.h"

#include <algorithm>
#include <cmath>

namespace algocontrol {

namespace {

constexpr uint32_t kPlatform174 = 174;

bool Scored(uint64_t ch) {
    return ch <= 2 || ch == 4;
}

float DarkSum(const uint32_t* h, uint32_t bins) {
    float sum = 0;
    for (uint32_t i = 0; i < bins; i++)
        sum += static_cast<float>(h[i]);
    return sum;
}

}  // namespace

float CalculateHDRScore(uint64_t ch, const sHdrScoreModel& model, SceneHistograms h) {
    int32_t total = 0;
    // Row 0 supplies the pixel count for all three rows, so fractions of rows 1 and 2 hold only if
    // each row counts the same pixels.
    for (size_t i = 0; i < kSceneHistBins; i++)
        total += static_cast<int32_t>(h[0][i]);
    if (!Scored(ch))
        return -1.0f;
    // A histogram without pixels gives no fraction: the score is the model's constant.
    if (total <= 0)
        return std::clamp(model.hdrBias, 0.0f, 1.0f);
    const float t = static_cast<float>(total);
    const auto p = [&](size_t row, uint16_t bin) {
        return static_cast<float>(h[row][bin % kSceneHistBins]) / t;
    };
    float s = model.hdrBias;
    // The cap keeps the index inside the six-entry arrays; a zero or negative count runs no term
    // and leaves the constant.
    const int16_t terms = std::min<int16_t>(model.hdrTermCount, static_cast<int16_t>(kHdrTerms));
    for (int16_t m = 0; m < terms; m++) {
        const uint16_t bin = model.hdrTermBin[m];
        float feature = 0;
        switch (model.hdrTermKind[m]) {
        case 1:
        case 2:
        case 3:
            feature = p(static_cast<size_t>(model.hdrTermKind[m] - 1), bin);
            break;
        case 5:
        case 6:
        case 7: {
            const size_t row = static_cast<size_t>(model.hdrTermKind[m] - 5);
            const float top = p(row, 255);
            // The pixel count cancels out, leaving bin over bin 255; an empty bin 255 gives 0
            // instead of a division by zero.
            feature = top > 0 ? p(row, bin) / top : 0.0f;
            break;
        }
        default:
            break;
        }
        s += model.hdrTermWeight[m] * std::pow(feature, model.hdrExponent);
    }
    return std::clamp(s, 0.0f, 1.0f);
}

float CalculateHDRShadowScore(uint64_t ch, uint32_t platform, SceneHistograms h,
                              float shadowLinTerm, float shadowBoost, float shadowLevel) {
    const uint32_t* luma = h[3];
    const bool p174 = platform == kPlatform174;
    if (ch == 2) {
        const uint32_t bins = p174 ? 15 : 55;
        const float f2 = 0.1f, g2 = p174 ? 6.0f : 5.0f, h2 = p174 ? 13.0f : 8.0f;
        int32_t total = 0;
        for (size_t i = 0; i < kSceneHistBins; i++)
            total += static_cast<int32_t>(luma[i]);
        const float r = total > 0 ? DarkSum(luma, bins) / static_cast<float>(total) : 0.0f;
        // A score of 0 needs all three: a dark share under 0.1, a boost under its bound and a
        // level under 13 on platform 174 or 8 elsewhere.
        if (r < f2 && shadowBoost < g2)
            return shadowLevel >= h2 ? 1.0f : 0.0f;
        return 1.0f;
    }
    if (!Scored(ch))
        return -1.0f;
    struct sLogistic {
        uint32_t bins;
        float l, h, g, f;
    };
    constexpr sLogistic kChannel0{55, -3.54f, 3.0004f, 11.0561f, 0.2f};
    constexpr sLogistic kChannel0On174{15, -3.5854f, 72.1363f, 11.8555f, 0.3f};
    constexpr sLogistic kChannel1{55, -3.2562f, -1.4813f, 13.6546f, 0.23f};
    constexpr sLogistic kChannel4{55, -2.7653f, 6.9874f, 5.7381f, 0.34f};
    const sLogistic& row = ch == 0   ? (p174 ? kChannel0On174 : kChannel0)
                           : ch == 1 ? kChannel1
                                     : kChannel4;
    const float dark = DarkSum(luma, row.bins);
    uint32_t total = 0;
    for (size_t i = 0; i < kSceneHistBins; i++)
        total += luma[i];
    float r = 0;
    if (total != 0) {
        r = dark / static_cast<float>(total);
        if (r > 0.1f)
            return 1.0f;
    }
    // Channel 0 with 50 of 1000 dark, linear term 0.1 and boost 0.5: z is -3.54 + 0.15 + 1.106 =
    // -2.284 and q is 0.092; tripled to 0.277 it passes 0.2, so the score is 1.
    const float z = row.l + row.h * r + row.g * shadowLinTerm;
    float q = std::exp(z) / (std::exp(z) + 1.0f);
    if (shadowBoost > 0.01f)
        q *= 3.0f;
    return q >= row.f ? 1.0f : 0.0f;
}

uint16_t* MakeAverageMotiontable(uint16_t* table, uint32_t count, uint32_t frames) {
    const uint32_t next = frames + 1;
    // 3 frames give 3 * 65536 / 4 = 49152, and the quotient stays below 65536. The largest 32-bit
    // count wraps next to 0 and gets 0 instead of a division by zero.
    const auto value = next == 0
                           ? uint16_t{0}
                           : static_cast<uint16_t>((uint64_t{frames} * 65536) / uint64_t{next});
    for (uint32_t i = 0; i < count; i++)
        table[i] = value;
    return table + count;
}

}  // namespace algocontrol
