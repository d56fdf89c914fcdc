#pragma once

// The colour and gain stages of the statistics path, computed from a frame's metadata so that
// the statistics see the frame as the back end will process it.

#include <cstdint>

#include "camera/abi/pixel_formats.h"

namespace festat {

// Offset of the inverse black level and of the statistics path's colour stages.
inline constexpr int32_t kStatBlackOffset = 7483;

// The inverse black level's gain for the frame's digital gain, and the factor (8.8, 256 = 1.0)
// by which the part that the 16-bit gain cannot carry moves on to the later gains.
struct sIBLCGain {
    uint32_t gain;
    uint32_t overflow;
};
sIBLCGain IBLCGainCompute(uint32_t digitalGain);

// The local statistics' white-balance gains (16384 = 1) from the frame's statistics white-balance
// gains (4096 = 1): each times 289/256, as the local statistics' colour stage expects them.
struct sLocalWBGains {
    int32_t gain[3];
};
inline sLocalWBGains LocalWBGains(const sBTRGB16& rgb) {
    const auto local = [](uint16_t g) { return static_cast<int32_t>(g * 1.12890625 + 0.5); };
    return {{local(rgb.r), local(rgb.g), local(rgb.b)}};
}

// Luma weights (summing to about 2048) from the columns of the frame's colour matrix; a negative
// column counts as 0, and all weights are 0 when every column is.
void LTMLumaWeights(const int16_t matrix[9], uint16_t weights[3]);

// The colour matrix of the statistics path: `matrix` with its columns scaled by the red, base and
// blue gains of the frame (each carrying the overflow factor), limited so that none exceeds the
// stage's range.
struct sStatGains {
    uint32_t base;        // 8.8 with `multiplier`
    uint32_t multiplier;  // 8.8
    uint32_t red;
    uint32_t blue;
};
void StatCCMCompute(const sStatGains& gains, uint32_t overflow, const int16_t matrix[9],
                    int16_t out[9]);

// The second colour conversion of the statistics path: `matrix` scaled by the frame's base gain
// times its multiplier, times 289/256 and the overflow factor.
void StatCSC2Compute(const sStatGains& gains, uint32_t overflow, const int16_t matrix[9],
                     int16_t out[9]);

}  // namespace festat
