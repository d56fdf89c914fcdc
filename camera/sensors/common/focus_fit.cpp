/*
 * Fits a least-squares line from focus code to image distance over four charts, then takes the sag
 * from two further peaks' offsets from that line. Each point's distance goes through the lens
 * model at its own temperature. Lengths stay in mm until the result.
 */
#include "camera/sensors/common/focus_fit.h"

namespace focus_fit {

namespace {

// Rounds towards minus infinity, as the codes of DACs below the infinity limit need.
int32_t FloorDivide(int32_t numerator, int32_t denominator) {
    const int32_t quotient = numerator / denominator;
    // Division truncates towards zero, so an inexact negative quotient is one too high: -256 / 101
    // gives -2, corrected to -3.
    return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1
                                                                                  : quotient;
}

}  // namespace

uint8_t NormalisedCode(int32_t dac, uint16_t infinity, uint16_t macro) {
    // Counts both end codes: with infinity 100 and macro 355 the range is 256, and code 355 gives
    // 255.
    const int32_t range = int32_t{macro} - int32_t{infinity} + 1;
    if (range == 0) {
        return 0;
    }
    // The mask wraps and does not clamp: in that range, code 99 gives -1, kept as 255.
    return static_cast<uint8_t>(FloorDivide((dac - int32_t{infinity}) * 256, range) & 0xFF);
}

float ImageDistance(const sFocalModel& lens, float temperature, float distance) {
    const float efl = (temperature - lens.referenceTemp) * lens.eflPerDegree + lens.efl;
    return 1.0f / (1.0f / efl - 1.0f / distance);
}

sFit FitCharts(std::span<const sFocusPoint, 4> charts, uint16_t infinity, uint16_t macro,
               const sFocalModel& lens, const sFocusPoint& macroPeak,
               const sFocusPoint& infinityPeak) {
    int32_t codes[4];
    int32_t sum = 0;
    int32_t squares = 0;
    for (size_t i = 0; i < charts.size(); i++) {
        codes[i] = NormalisedCode(charts[i].dac, infinity, macro);
        sum += codes[i];
        squares += codes[i] * codes[i];
    }
    // The codes' squared deviations from their mean, summed. Codes up to 255 keep both terms exact
    // in float, so equal codes give exactly zero.
    const float spread = static_cast<float>(squares) - static_cast<float>(sum * sum) / 4.0f;
    if (spread == 0.0f) {
        return {};
    }
    float mean = 0;
    float moment = 0;
    for (size_t i = 0; i < charts.size(); i++) {
        const float y = ImageDistance(lens, charts[i].temperature, charts[i].distance);
        mean += y;
        moment += y * static_cast<float>(codes[i]);
    }
    mean /= 4.0f;
    const float slope = (moment - mean * static_cast<float>(sum)) / spread;
    const float intercept = mean - static_cast<float>(sum) / 4.0f * slope;
    const auto offLine = [&](const sFocusPoint& peak) {
        const float code = NormalisedCode(peak.dac, infinity, macro);
        return ImageDistance(lens, peak.temperature, peak.distance) - slope * code - intercept;
    };
    // The intercept cancels in this difference; the slope does not, unless both peaks share a
    // code.
    const float sag = (offLine(macroPeak) - offLine(infinityPeak)) * 0.5f * 1000.0f;
    return {.slope = slope * 1000.0f, .sag = sag, .intercept = intercept * 1000.0f};
}

}  // namespace focus_fit
