#pragma once

// The power estimator's fixed configuration: registers and the constants they are given at its
// start. Two values are known; the others are synthetic, of the right shape (64-bit weights laid
// out as the known ones are), and a chip's real list replaces this one without a change of code.

#include <array>
#include <cstdint>

namespace raster::data {

struct EstimatorRegister {
    uint64_t reg;
    uint64_t value;
};

constexpr std::array<EstimatorRegister, 10> kEstimatorConfiguration = [] {
    std::array<EstimatorRegister, 10> list{};
    list[0] = {0x10ED8, 0x40201008040201};    // Known.
    list[1] = {0x10EE0, 0x1111111111111111};  // Known.
    for (uint32_t k = 2; k < list.size(); k++)
        list[k] = {0x10EE0 + 8ull * (k - 1), 0x0101010101010101ull * (k + 1)};
    return list;
}();

}  // namespace raster::data
