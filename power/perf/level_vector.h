#pragma once

// A level vector: 4 bits for each domain, domain d in bits 4d..4d+3.

#include <cstdint>

namespace warden {

constexpr uint64_t kNoVector = ~uint64_t{0};

constexpr uint32_t LevelOf(uint64_t vector, uint32_t domain) {
    return uint32_t(vector >> (4 * domain)) & 0xF;
}
constexpr uint64_t WithLevel(uint64_t vector, uint32_t domain, uint32_t level) {
    const unsigned shift = 4 * domain;
    return (vector & ~(uint64_t{0xF} << shift)) | (uint64_t{level & 0xF} << shift);
}

}  // namespace warden
