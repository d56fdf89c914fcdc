#include "camera/statistics/StatPathGains.h"

#include <algorithm>

#include "platform/arithmetic.h"

namespace festat {

sIBLCGain IBLCGainCompute(uint32_t digitalGain) {
    const auto s =
        static_cast<uint64_t>(static_cast<double>(uint64_t{digitalGain} * 16) * 0.8858132 + 0.5);
    if (s < 65536) {
        return {static_cast<uint32_t>(s), 256};
    }
    return {65535, static_cast<uint32_t>(std::min<uint64_t>(s * 256 / 65535, UINT32_MAX))};
}

void LTMLumaWeights(const int16_t matrix[9], uint16_t weights[3]) {
    int32_t column[3];
    int32_t total = 0;
    for (int j = 0; j < 3; j++) {
        const auto sum = static_cast<int16_t>(matrix[j] + matrix[3 + j] + matrix[6 + j]);
        column[j] = std::max<int32_t>(sum, 0);
        total += column[j];
    }
    for (int j = 0; j < 3; j++) {
        weights[j] = static_cast<uint16_t>(platform::DivideOrZero<uint32_t>(
            static_cast<uint32_t>(column[j]) * 2048, static_cast<uint32_t>(total)));
    }
}

void StatCCMCompute(const sStatGains& gains, uint32_t overflow, const int16_t matrix[9],
                    int16_t out[9]) {
    const uint64_t k = overflow;
    const uint64_t n = (uint64_t{gains.base} * gains.multiplier) >> 8;
    uint64_t scale[3] = {
        (n * ((uint64_t{gains.red} * k) >> 8)) >> 13,   // column 0: red
        ((k * n) >> 7) & 0x7FFFF,                       // column 1: green
        (n * ((uint64_t{gains.blue} * k) >> 8)) >> 13,  // column 2: blue
    };
    const uint64_t largest = std::max({scale[0], scale[1], scale[2]});
    if (largest >= 0x1FFFD) {
        for (uint64_t& v : scale) {
            v = (v * (0x1FFFC00 / largest)) >> 8;
        }
    }
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            const int64_t v = (int64_t{matrix[3 * r + c]} * static_cast<int64_t>(scale[c])) >> 14;
            out[3 * r + c] = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
        }
    }
}

void StatCSC2Compute(const sStatGains& gains, uint32_t overflow, const int16_t matrix[9],
                     int16_t out[9]) {
    const uint64_t n = (uint64_t{gains.base} * gains.multiplier) >> 8;
    const auto local = static_cast<uint64_t>(static_cast<double>(n) * 1.12890625 + 0.5);
    const int64_t x = static_cast<int64_t>((uint64_t{overflow} * local) >> 13);
    for (int i = 0; i < 9; i++) {
        const int64_t v = (int64_t{matrix[i]} * x) >> 8;
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    }
}

}  // namespace festat
