#pragma once

// The registers whose values show that a data master's slot is making progress: per data master
// a list of ranges of 64-bit registers, each read per shader core through the indexed access
// pair and summed over the cores. The ranges are synthetic, of the right shape (seven values for
// TA, nine for 3D, two for compute); a chip's real lists replace them without a change of code.

#include <array>
#include <cstdint>
#include <span>

namespace raster::data {

struct ProgressRange {
    uint32_t first;  // Register offset.
    uint32_t count;  // 64-bit registers from it.
};

constexpr std::array<ProgressRange, 2> kTaProgress{{{0x1E000, 4}, {0x1E040, 3}}};
constexpr std::array<ProgressRange, 2> k3dProgress{{{0x1E100, 5}, {0x1E140, 4}}};
constexpr std::array<ProgressRange, 1> kComputeProgress{{{0x1E200, 2}}};

// Indexed by data master (TA, 3D, compute).
constexpr std::array<std::span<const ProgressRange>, 3> kProgressLists{
    std::span<const ProgressRange>(kTaProgress), std::span<const ProgressRange>(k3dProgress),
    std::span<const ProgressRange>(kComputeProgress)};

constexpr uint32_t ProgressValues(std::span<const ProgressRange> list) {
    uint32_t n = 0;
    for (const ProgressRange& r : list)
        n += r.count;
    return n;
}
// The most values of one list, and the slot's completion register after them.
constexpr uint32_t kMaxProgressValues = 9 + 1;
static_assert(ProgressValues(kTaProgress) == 7 && ProgressValues(k3dProgress) == 9 &&
              ProgressValues(kComputeProgress) == 2);

}  // namespace raster::data
