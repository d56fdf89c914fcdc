#pragma once

// Arithmetic whose meaning must not depend on the target. On AArch64 an integer division by zero
// gives 0 and a float-to-integer conversion saturates; on the build machine one traps and the
// other is undefined. Code that can meet either says which it means through these.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

// a / b, or 0 when b is 0, as the processor's divide instruction gives it.
template <std::integral T>
constexpr T DivideOrZero(T a, T b) {
    if (b == 0) {
        return 0;
    }
    if constexpr (std::is_signed_v<T>) {
        if (a == std::numeric_limits<T>::min() && b == -1) {
            return a;  // The processor wraps.
        }
    }
    return a / b;
}

// The smallest q with q * b >= a, for b > 0; 0 when b is 0.
template <std::unsigned_integral T>
constexpr T DivideRoundUp(T a, T b) {
    return b == 0 ? 0 : a / b + (a % b != 0);
}

// `value` rounded up to a multiple of `alignment`, a power of two.
template <std::unsigned_integral T>
constexpr T AlignUp(T value, T alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}
template <std::unsigned_integral T>
constexpr T AlignDown(T value, T alignment) {
    return value & ~(alignment - 1);
}
template <std::unsigned_integral T>
constexpr bool IsAligned(T value, T alignment) {
    return (value & (alignment - 1)) == 0;
}

// A floating-point value converted as the processor's fcvtz* does it: towards zero, saturating at
// the limits of T, NaN giving 0.
template <std::integral To, std::floating_point From>
constexpr To SaturateCast(From value) {
    if (value != value) {
        return 0;
    }
    if (value <= static_cast<From>(std::numeric_limits<To>::min())) {
        return std::numeric_limits<To>::min();
    }
    if (value >= static_cast<From>(std::numeric_limits<To>::max())) {
        return std::numeric_limits<To>::max();
    }
    return static_cast<To>(value);
}

// An integer narrowed with saturation.
template <std::integral To, std::integral From>
constexpr To SaturateCast(From value) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) {
        return std::numeric_limits<To>::min();
    }
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) {
        return std::numeric_limits<To>::max();
    }
    return static_cast<To>(value);
}

// Two's-complement addition that wraps, also for signed types.
template <std::integral T>
constexpr T WrappingAdd(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}
template <std::integral T>
constexpr T WrappingSub(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}

// A four-character code as the host spells it: the first character in the most significant byte.
constexpr uint32_t FourCC(std::string_view code) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++) {
        value = value << 8 | static_cast<uint8_t>(i < code.size() ? code[i] : ' ');
    }
    return value;
}

}  // namespace platform
