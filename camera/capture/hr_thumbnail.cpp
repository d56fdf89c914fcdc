/*
 * Derives the highlight-recovery parameters of a frame from its exposures and white balance, and
 * the clip levels that go with them. The parameters build on each other: the exposure ratio gives
 * the digital gain, and that gain sets both the table parameter and the three coefficients. Gains
 * are fixed point, with 4096 as 1.0. Clip levels come from the metadata's white balance alone and
 * don't need the parameters filled first.
 */
#include "camera/capture/hr_thumbnail.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hr_thumbnail {

namespace {

constexpr float kUnity12 = 4096.0f;
constexpr uint16_t kFull = 0xFFFF;
constexpr uint16_t kLevel = 0xDEFF;
constexpr uint32_t kRangeScaleBits = 0x3F92F129;  // 1.1479846
// Without a second exposure to compare, the ratio of the two is taken as 63.
constexpr float kRatioWithoutSecond = 63.0f;
constexpr float kLutLow = 0.6f, kLutHigh = 0.999f, kLutSpan = 0.399f;

// A zero divisor gives 0, so missing downscale factors lead to an empty size instead of a division
// by zero.
uint16_t Quotient(uint32_t value, uint32_t divisor) {
    return static_cast<uint16_t>(divisor ? value / divisor : 0);
}

}  // namespace

void ParamsFill(sMetaData& meta, const sThumbnailSource& source) {
    meta.hr.hrDownX = source.downX;
    meta.hr.hrDownY = source.downY;
    meta.hr.thumbSourceWidth = source.width;
    meta.hr.thumbSourceHeight = source.height;
    meta.hr.thumbHeight = Quotient(source.height, source.downY);
    meta.hr.thumbWidth = Quotient(source.width, source.downX);
    meta.hr.hrLevel = kLevel;
    meta.hr.rangeScale = std::bit_cast<float>(kRangeScaleBits);
    const uint16_t pedestal = meta.sensorBlackLevel;
    meta.hr.hueShift = pedestal;
    // Stretches what lies above the pedestal back to full scale: 4096 gives 65535 / 61439, about
    // 1.067.
    meta.hr.hueGain = 65535.0f / static_cast<float>(65535 - pedestal);

    // The long exposure over the short one, in time and gain.
    const sAEMetaData& ae = meta.ae;
    float excess = kRatioWithoutSecond - 1.0f;
    if (ae.sifrExposure == 0 || ae.sifrAnalogGain == 0) {
        meta.hr.hrSlope = kRatioWithoutSecond;
    } else {
        // The products are formed in 64 bits, since exposure times gain can pass 32.
        meta.hr.hrSlope = static_cast<float>(uint64_t{ae.exposure} * ae.analogGain) /
                          static_cast<float>(uint64_t{ae.sifrExposure} * ae.sifrAnalogGain);
        excess = meta.hr.hrSlope - 1.0f;
    }
    meta.hr.blend = ae.sifrBlend;
    const uint16_t norm = meta.awb.normFactor;
    if (!source.keepDigitalGain) {
        // A ratio below 1 counts as no excess, so the gain never drops under 1.0 here; the upper
        // bound keeps the cast in range. Ratio 8 with blend 0.5 gives (7 x 0.5 + 1) x 4096 =
        // 18432, which the white balance factor may still lower.
        const float gain =
            std::min((std::max(excess, 0.0f) * ae.sifrBlend + 1.0f) * kUnity12, 65535.0f);
        meta.hr.digitalGain = std::min(static_cast<uint16_t>(std::floor(gain)), norm);
    }
    const uint16_t p = meta.hr.digitalGain;
    const float c = static_cast<float>(norm) / kUnity12;
    // Falls from 0.999 at a gain of 1.0 to 0.6 at the full factor. Factor 5 and gain 4.5 give 0.5
    // / 4 x 0.399 + 0.6 = 0.649875. A factor of exactly 1 would divide by zero, hence its own
    // case.
    const float lut =
        c == 1.0f ? kLutHigh
                  : ((c - static_cast<float>(p) / kUnity12) / (c - 1.0f)) * kLutSpan + kLutLow;
    meta.hr.hrLutParam = std::clamp(lut, kLutLow, kLutHigh);

    // The white balance over the recovery's gain; nothing to recover without one.
    const sBTRGGB16& g = meta.awb.finalGains;
    if (p == 0) {
        meta.hr.hrCoeff[0] = meta.hr.hrCoeff[1] = meta.hr.hrCoeff[2] = 0.0f;
        return;
    }
    const float pf = static_cast<float>(p);
    meta.hr.hrCoeff[0] = static_cast<float>(g.r) / pf;
    meta.hr.hrCoeff[1] = (static_cast<float>(g.gb + g.gr) * 0.5f) / pf;
    meta.hr.hrCoeff[2] = static_cast<float>(g.b) / pf;
}

sPreClip PreClip(const sMetaData& meta) {
    // A gain of 8192 is 2.0 and clips at 32767; gains below 1.0 count as 1.0, which keeps the
    // result within 16 bits.
    const auto level = [](uint16_t gain) {
        return static_cast<uint16_t>(
            std::floor(65535.0f / std::max(1.0f, static_cast<float>(gain) / kUnity12)));
    };
    const sBTRGGB16& g = meta.awb.gains;
    return {{kFull, kFull, kFull, kFull}, {level(g.r), kFull, kFull, level(g.b)}};
}

}  // namespace hr_thumbnail
