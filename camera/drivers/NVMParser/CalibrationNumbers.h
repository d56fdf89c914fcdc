// The number formats and the checksum of the camera modules' calibration memories.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <span>

// Little-endian; sign, five exponent bits, ten mantissa bits.
struct tagRCAM_FLOAT_16 {
    uint8_t bytes[2];
};

// Little-endian; sign, seven exponent bits, sixteen mantissa bits.
struct tagRCAM_FLOAT_24 {
    uint8_t bytes[3];
};

// Neither format has subnormal numbers or NaN: those patterns read as zero and as infinity.
constexpr float CalibrationFloatWiden(uint32_t bits, int exponentBits, int mantissaBits) {
    constexpr int kSingleMantissaBits = 23;
    constexpr uint32_t kSingleBias = 127;
    constexpr uint32_t kSingleInfinity = 0x7F800000;

    const uint32_t sign = (bits >> (exponentBits + mantissaBits) & 1) << 31;
    const uint32_t maxExponent = (1u << exponentBits) - 1;
    const uint32_t exponent = bits >> mantissaBits & maxExponent;
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
    if (exponent == 0)
        return std::bit_cast<float>(sign);
    if (exponent == maxExponent)
        return std::bit_cast<float>(sign | kSingleInfinity);
    return std::bit_cast<float>(sign |
                                (exponent + kSingleBias - maxExponent / 2) << kSingleMantissaBits |
                                mantissa << (kSingleMantissaBits - mantissaBits));
}

constexpr float Float16ToFloat32(tagRCAM_FLOAT_16 value) {
    return CalibrationFloatWiden(value.bytes[0] | value.bytes[1] << 8, 5, 10);
}

constexpr float Float24ToFloat32(tagRCAM_FLOAT_24 value) {
    return CalibrationFloatWiden(value.bytes[0] | value.bytes[1] << 8 | value.bytes[2] << 16, 7,
                                 16);
}

// Truncation toward zero into an integer member, as the processor does it: values beyond the
// member's range give its limit and NaN gives 0. Module data can hold infinities, and quotients
// of its fields can be anything.
template <typename Int, typename Float = float>
constexpr Int TruncateTo(Float value) {
    constexpr Float kLow = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr Float kHigh = static_cast<Float>(std::numeric_limits<Int>::max());
    if (value != value)
        return 0;
    if (value <= kLow)
        return std::numeric_limits<Int>::min();
    if (value >= kHigh)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

constexpr float Fixed8_8ToFloat32(int16_t value) {
    return static_cast<float>(value) / 256.0f;
}

// What every calibration record passes to ComputeCRC8: the generator 0xD5.
inline constexpr uint8_t kCalibrationCrcPolynomial = 0xEA;

// Most significant bit first, from 0. The polynomial is given without its lowest bit.
constexpr uint8_t ComputeCRC8(std::span<const uint8_t> data, uint8_t polynomial) {
    const uint8_t generator = static_cast<uint8_t>(polynomial << 1 | 1);
    uint8_t crc = 0;
    for (const uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<uint8_t>(crc << 1 ^ (crc & 0x80 ? generator : 0));
    }
    return crc;
}
