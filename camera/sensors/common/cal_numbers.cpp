/*
 * Turns bit fields from calibration memory into signed integers and floats by masking and
 * shifting; the functions are independent and keep no state.
 */
#include "camera/sensors/common/cal_numbers.h"

namespace cal_numbers {

namespace {

// Shifting by 32 would be undefined, so widths of 32 and up get the full mask.
uint32_t Mask(unsigned bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

float Power2(unsigned exponent) {
    float value = 1;
    for (unsigned i = 0; i < exponent; i++) {
        value *= 2;
    }
    return value;
}

}  // namespace

int32_t ConvertWord(uint32_t high, unsigned highBits, uint32_t low, unsigned lowBits) {
    const unsigned bits = highBits + lowBits;
    if (bits == 0 || bits > 32 || lowBits > 16) {
        return 0;
    }
    const uint32_t top = high & Mask(highBits);
    const uint32_t bottom = (low & 0xFFFF) >> (16 - lowBits);
    const uint32_t value = (top << lowBits) | bottom;
    if (bits == 32) {
        return static_cast<int32_t>(value);
    }
    // Flipping the sign bit and then subtracting it extends the sign: a 12-bit 0xFFF becomes 0x7FF
    // - 0x800 = -1.
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

float ConvertQS(uint32_t raw, unsigned integerBits, unsigned fractionBits, unsigned exponent) {
    const float fraction =
        fractionBits == 0 ? 0.0f
                          : static_cast<float>(raw & Mask(fractionBits)) / Power2(fractionBits);
    int32_t whole = 0;
    // Only the whole part is signed and the fraction is added to it: with 2 + 2 bits, 0b1101 gives
    // -1 + 0.25 = -0.75.
    if (integerBits != 0 && fractionBits < 32) {
        const uint32_t field = (raw >> fractionBits) & Mask(integerBits);
        const uint32_t sign = integerBits >= 32 ? 0 : 1u << (integerBits - 1);
        whole = integerBits >= 32 ? static_cast<int32_t>(field)
                                  : static_cast<int32_t>((field ^ sign) - sign);
    }
    return (fraction + static_cast<float>(whole)) / Power2(exponent);
}

float ConvertAS(uint32_t raw, unsigned integerBits, unsigned fractionBits, float scale,
                float offset) {
    const unsigned width = integerBits + fractionBits;
    const float fraction = static_cast<float>(raw & Mask(fractionBits));
    const uint32_t whole = fractionBits >= 32 ? 0 : (raw >> fractionBits) & Mask(integerBits);
    const float sign = width < 32 && ((raw >> width) & 1) != 0 ? 1.0f : -1.0f;
    const float x = scale * (fraction - 1) / Power2(fractionBits);
    // Without whole bits the sign applies to the fraction: 0x181 with 8 fraction bits and scale 2
    // gives offset + 128 * 2 / 256 = offset + 1.
    return integerBits > 0 ? offset + x + sign * static_cast<float>(whole) : offset + sign * x;
}

}  // namespace cal_numbers
