#include "camera/common/math/fixed_point.h"

#include <bit>

namespace fixed {

uint8_t EstimateLog2(uint32_t x) {
    if (x < 2)
        return 0;
    const uint32_t k = 31 - static_cast<uint32_t>(std::countl_zero(x));
    const uint64_t power = uint64_t{1} << k;
    // Squaring x / 2^k repeatedly reads off one bit of the fraction each time.
    uint64_t a = uint64_t{x} * x;
    uint64_t b = power * power;
    uint32_t bits = 0;
    for (uint32_t weight = 16; weight >= 2; weight >>= 1) {
        if (a >= 2 * b) {
            bits += weight;
            b *= 2;
        }
        if (b >= (uint64_t{1} << 24)) {
            a >>= 16;
            b >>= 16;
        } else if (b >= (uint64_t{1} << 16)) {
            a >>= 12;
            b >>= 12;
        }
        a *= a;
        b *= b;
    }
    if (a >= 2 * b)
        bits += 1;
    const uint32_t fraction = (bits + 1) >> 1 > 15 ? 15 : (bits + 1) >> 1;
    return static_cast<uint8_t>(((k > 15 ? 15 : k) << 4) | fraction);
}

}  // namespace fixed
