/*
 * Turns each frame's histogram into a stepped HDR exposure ratio or exposure bias. BuildEndHist
 * sums six features, and Process then runs the search of the current mode, which scores them,
 * moves a vote counter and steps its output once the counter reaches a limit. Scoring overwrites
 * the features, so BuildEndHist has to run before each Process. Both modes share the score, the
 * counter and the loaded model. Properties change limits, mode, freezing and forcing between
 * frames.
 */
#include "camera/algorithms/tone/CAEHdrExposureRatio.h"

#include <cmath>

#include "platform/arithmetic.h"

namespace {

// 2^(k / 8), to four decimals.
constexpr float kStepTable[25] = {1.0f,    1.0905f, 1.1892f, 1.2968f, 1.4142f, 1.5422f, 1.6818f,
                                  1.834f,  2.0f,    2.181f,  2.3784f, 2.5937f, 2.8284f, 3.0844f,
                                  3.3636f, 3.668f,  4.0f,    4.362f,  4.7568f, 5.1874f, 5.6569f,
                                  6.1688f, 6.7272f, 7.336f,  8.0f};
constexpr uint16_t kStepLast = 24;

constexpr float kForcedMax = 7.5f;
constexpr float kRatioCeiling = 8.0f;
// The frame's ratio counts as applied within two steps of 2 %.
constexpr float kRatioStep = 1.02f;
// A step down is 1 % against 2 % up, so the ratio falls more slowly than it rises.
constexpr float kRatioDecay = 0.99f;
// Below this brightness level the cap is the lowest ratio, above the next the highest.
constexpr int32_t kCapLowBrightness = 500;
constexpr int32_t kCapHighBrightness = 1000;
// Reprocessed frames are not forced.
constexpr uint8_t kUnforcedFrameKind = 5;

}  // namespace

// The linear models of the two modes: six feature weights, the constant, the threshold, the up and
// down factors, the smoothing and the 8-bit level that counts as saturated.
constexpr CAEHdrExposureRatio::sModel CAEHdrExposureRatio::kRatioModel{
    {0.29835f, 0.16013f, -0.09528f, 0.65193f, 0.51854f, 0.36083f, 0.018096f},
    0.36f,
    1.1f,
    1.2f,
    0.5f,
    254};
constexpr CAEHdrExposureRatio::sModel CAEHdrExposureRatio::kBiasModel{
    {-0.45963f, 0.3119f, -0.062908f, 0.87485f, -0.18034f, 0.26814f, -0.029948f},
    0.35f,
    1.03f,
    1.03f,
    0.0f,
    253};

// The ratio model matches the default mode and gives the threshold, factors, alpha and saturation
// code their first values, as they have no initialisers.
CAEHdrExposureRatio::CAEHdrExposureRatio(const char* name, CObject* parent)
    : CObject(name, parent) {
    for (size_t i = 0; i < 25; i++)
        stepTable[i] = kStepTable[i];
    ModelLoad(kRatioModel);
}

void CAEHdrExposureRatio::ModelLoad(const sModel& model) {
    for (size_t i = 0; i < 7; i++)
        weight[i] = model.weight[i];
    threshold = model.threshold;
    upFactor = model.upFactor;
    downFactor = model.downFactor;
    alpha = model.alpha;
    saturationCode = model.saturationCode;
}

// Outputs are at least 1.0, or 256 in Q8, so a last output of 0 makes the next frame report a
// change.
void CAEHdrExposureRatio::Initialize() {
    lastOutput = 0;
    bResetScore = 1;
    bNewSequence = 1;
}

// Even features count the band just below saturation and odd ones the saturated band, in the order
// red, green, blue. Without a histogram or a curve they stay zero.
void CAEHdrExposureRatio::BuildEndHist(const sRGBHistStats* stats,
                                       const sToneCurveMetaData* curve) {
    for (float& f : feature)
        f = 0;
    if (!stats || !curve)
        return;
    // Compares curve / 65535 with code / 255 by cross-multiplying, so nothing is rounded: for code
    // 254 an output counts as below up to 65277, since 254 * 257 = 65278.
    const auto below = [&](size_t i, int32_t code) {
        return uint64_t{curve->curve[i]} * 255 < uint64_t(code < 0 ? 0 : code) * 65535;
    };
    // j: the highest level whose output is below the saturation code; k: below one code less.
    int32_t j = 255;
    while (j > 0 && !below(static_cast<size_t>(j), saturationCode))
        j--;
    int32_t k = j;
    if (!below(static_cast<size_t>(k), saturationCode - 1)) {
        k = j - 1;
        while (k > 0 && !below(static_cast<size_t>(k), saturationCode - 1))
            k--;
        k = k < 0 ? 0 : k;
    }
    // For a straight curve of 257 * i and code 254, j is 253 and k is 252, so this loop is empty
    // and the next sums levels 253 to 255. The lower band fills only where the curve is nearly
    // flat below saturation.
    for (int32_t i = k; i <= j - 2; i++) {
        feature[0] += static_cast<float>(stats->red[i]);
        feature[2] += static_cast<float>(stats->green[i]);
        feature[4] += static_cast<float>(stats->blue[i]);
    }
    for (int32_t i = j; i < 256; i++) {
        feature[1] += static_cast<float>(stats->red[i]);
        feature[3] += static_cast<float>(stats->green[i]);
        feature[5] += static_cast<float>(stats->blue[i]);
    }
}

bool CAEHdrExposureRatio::calcDirectionCounter(const sMetaData& meta) {
    const float n = meta.statsNormCounts[0];
    const float m = meta.statsNormCounts[1];
    // Without the statistics' size there is nothing to normalise by: no score, no vote.
    if (n == 0 || m == 0)
        return false;
    float sum = 0;
    for (size_t i = 0; i < 6; i++) {
        // The fourth root lifts small shares so that they still weigh in: 1/16 becomes 0.5. The
        // result replaces the count in place.
        feature[i] = std::pow(feature[i] / n / m, 0.25f);
        sum += feature[i] * weight[i];
    }
    rawScore = sum + weight[6];
    if (bResetScore) {
        score = rawScore;
        bResetScore = 0;
    } else {
        // Alpha is the weight of the old score; at 0.5 the old score and the new one count
        // equally.
        score = rawScore * (1 - alpha) + alpha * score;
    }
    // The ratio model votes up from 0.36 * 1.1 = 0.396 and down from 0.36 / 1.2 = 0.3. Between the
    // two the counter keeps its value, which stops a score near the threshold from moving the
    // output back and forth.
    if (score >= threshold * upFactor)
        counter = static_cast<int16_t>(counter + 1 > upLimit ? upLimit : counter + 1);
    else if (score <= threshold / downFactor)
        counter = static_cast<int16_t>(counter - 1 < -downLimit ? -downLimit : counter - 1);
    return true;
}

void CAEHdrExposureRatio::searchOptExposureRatio(const sMetaData& meta,
                                                 sAEHDRExposureOutputMeta& out) {
    // Reloaded only after bias mode, so that an alpha or threshold set by property survives from
    // one ratio frame to the next.
    if (biasModelLoaded) {
        ModelLoad(kRatioModel);
        biasModelLoaded = false;
    }
    out.mode = kRatioMode;
    float g = static_cast<float>(meta.ae.hdrRatio) / 256.0f;
    g = g < minRatio ? minRatio : (g > maxRatio ? maxRatio : g);
    if (bNewSequence)
        ratio = g;
    const float previous = ratio;
    // The ratio may rise only while it is no more than 1.0404 times the frame's own. For a frame
    // at 2.0 that is 2.0808; beyond it the search waits for the sensor to catch up.
    const float applied = g * kRatioStep * kRatioStep;
    // Equal limits leave nothing to search and take precedence over forcing and freezing. The
    // votes are cleared so that none carry over once the limits part.
    if (minRatio == maxRatio) {
        ratio = maxRatio;
        score = 0;
        counter = 0;
        bResetScore = 1;
    } else if (bForced && meta.captureType != kUnforcedFrameKind) {
        ratio = forcedValue;
        score = 0;
        counter = 0;
        bResetScore = 1;
    } else if (!bFrozen) {
        calcDirectionCounter(meta);
        // Brightness limits the ratio linearly between the two levels: with limits 1.0 and 8.0,
        // level 750 gives 1 + 250 * 7 / 500 = 4.5.
        const int32_t level = meta.ae.brightness;
        float cap;
        if (level >= kCapHighBrightness)
            cap = maxRatio;
        else if (level <= kCapLowBrightness)
            cap = minRatio;
        else
            cap = minRatio + static_cast<float>(level - kCapLowBrightness) * (maxRatio - minRatio) /
                                 static_cast<float>(kCapHighBrightness - kCapLowBrightness);
        // Down votes lower the ratio only while one of these flags is set; otherwise the counter
        // stays at its lower limit and the ratio holds.
        const bool highlights = meta.hr.highlightFlags[0] || meta.hr.highlightFlags[1];
        if (ratio > cap) {
            // Above the cap the ratio drops by 1 % a frame whatever the votes, such as 4.0 to
            // 3.96, rather than jumping to the cap.
            ratio = ratio * kRatioDecay < minRatio ? minRatio : ratio * kRatioDecay;
            counter = 0;
        } else if (previous <= applied && ratio < cap && counter >= upLimit) {
            ratio = ratio * kRatioStep > cap ? cap : ratio * kRatioStep;
            counter = 0;
        } else if (highlights && counter <= -downLimit && ratio > minRatio) {
            ratio = ratio * kRatioDecay < minRatio ? minRatio : ratio * kRatioDecay;
            counter = 0;
        }
    }
    const auto value = platform::SaturateCast<uint16_t>(ratio * 256.0f);
    out.value = static_cast<int16_t>(value);
    // A change is also reported while the frame lags behind the ratio, even if the value itself is
    // the same as last time.
    out.changed = previous > applied || value != lastOutput;
    lastOutput = value;
}

void CAEHdrExposureRatio::searchOptAEBais(const sMetaData& meta, sAEHDRExposureOutputMeta& out) {
    // Loaded on every frame, so alpha and threshold set by property do not last in this mode.
    ModelLoad(kBiasModel);
    biasModelLoaded = true;
    out.mode = kBiasMode;
    if (bNewSequence) {
        const float b = static_cast<float>(meta.ae.exposureBias) / 256.0f;
        bias = b < minBias ? minBias : (b > maxBias ? maxBias : b);
    }
    if (bForced && meta.captureType != kUnforcedFrameKind) {
        bias = forcedValue;
        score = 0;
        counter = 0;
        bResetScore = 1;
    } else if (!bFrozen) {
        calcDirectionCounter(meta);
        // The steps stay inside the table, whatever bias they start from.
        if (counter >= upLimit && bias < maxBias) {
            // Eight steps double the bias. Climbing from index 0 with maxBias 4.0 ends at index
            // 16, where the table holds 4.0.
            stepIndex = stepIndex < kStepLast ? static_cast<uint16_t>(stepIndex + 1) : kStepLast;
            bias = stepTable[stepIndex];
            counter = 0;
        } else if (counter <= -downLimit && bias > minBias) {
            stepIndex = stepIndex > 0 ? static_cast<uint16_t>(stepIndex - 1) : 0;
            bias = stepTable[stepIndex];
            counter = 0;
        }
    }
    const auto value = platform::SaturateCast<uint16_t>(bias * 256.0f);
    out.value = static_cast<int16_t>(value);
    out.changed = value != lastOutput;
    lastOutput = value;
}

// Both pointers must be valid. An unknown mode runs no search and leaves the value at zero.
int CAEHdrExposureRatio::Process(const sMetaData* meta, sAEHDRExposureOutputMeta* out) {
    *out = {};
    if (mode == kRatioMode)
        searchOptExposureRatio(*meta, *out);
    else if (mode == kBiasMode)
        searchOptAEBais(*meta, *out);
    // Read before bForced is cleared below, because a forced frame does not count as held.
    out->held = bFrozen && !bForced;
    out->alpha = platform::SaturateCast<int16_t>(alpha * 256.0f);
    out->score = platform::SaturateCast<int16_t>(score * 256.0f);
    out->threshold = platform::SaturateCast<int16_t>(threshold * 256.0f);
    bNewSequence = 0;
    // A force lasts for one call, even if the frame's kind kept it from being used; to hold a
    // value, write the property before each frame.
    bForced = 0;
    return 0;
}

void CAEHdrExposureRatio::PropertyWrite(uint32_t property, uint32_t value) {
    const float q8 = static_cast<float>(value) / 256.0f;
    const auto clamp = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    switch (property) {
    case kHdrRatioFreeze:
        // Freezing stops scoring and stepping, but a forced value still gets through.
        bFrozen = 1;
        break;
    case kHdrRatioUnfreeze:
        bFrozen = 0;
        break;
    case kHdrRatioForceUnity:
        bForced = 1;
        forcedValue = 1.0f;
        break;
    case kHdrRatioUpLimit:
        upLimit = static_cast<int16_t>(value);
        break;
    case kHdrRatioDownLimit:
        // Given as a positive count; the counter is compared with its negative.
        downLimit = static_cast<int16_t>(value);
        break;
    case kHdrRatioMin:
        // Each limit is clamped against the other, which keeps minRatio at or below maxRatio. The
        // order of writes matters: to move from 1.0 and 2.0 to 3.0 and 4.0, write the maximum
        // first, or the minimum stops at 2.0.
        minRatio = clamp(q8, 1.0f, maxRatio);
        break;
    case kHdrRatioMax:
        maxRatio = clamp(q8, minRatio, kRatioCeiling);
        break;
    case kHdrRatioAlpha:
        alpha = q8 > 1.0f ? 1.0f : q8;
        break;
    case kHdrRatioThreshold:
        threshold = q8 > 1.0f ? 1.0f : q8;
        break;
    case kHdrRatioForce:
        bForced = 1;
        forcedValue = clamp(q8, 1.0f, kForcedMax);
        break;
    case kHdrRatioMode:
        mode = value;
        break;
    default:
        break;
    }
}

void CAEHdrExposureRatio::PropertyRead(uint32_t property, uint32_t* value) const {
    // Another property leaves the caller's value untouched. The ratio is returned in Q8, so 1.5
    // reads as 384.
    if (property == kHdrRatioCurrent && value)
        *value = platform::SaturateCast<uint32_t>(ratio * 256.0f);
}
