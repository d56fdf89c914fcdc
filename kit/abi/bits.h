#pragma once

#include <cstdint>

#include "platform/arithmetic.h"

// A run of bits in a 64-bit message, a descriptor or a system register.
struct plx_bits {
    unsigned low;
    unsigned width;

    constexpr uint64_t mask() const { return (~uint64_t{0} >> (64 - width)) << low; }
    constexpr uint64_t get(uint64_t word) const { return (word & mask()) >> low; }
    constexpr uint64_t put(uint64_t value) const { return (value << low) & mask(); }
    constexpr uint64_t replace(uint64_t word, uint64_t value) const {
        return (word & ~mask()) | put(value);
    }
};
