#pragma once
// The lens control driver's sample rings: entries of one size, each starting with its ISP time code
// (u64, possibly unaligned), in ascending order. Each frame takes the entries up to its time; the
// later ones move to the front for the next frame.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lens {

// The time code that marks a slot that an entry left.
inline constexpr uint64_t kVacatedSlot = ~uint64_t{0};

// The index of the last entry whose time code is not later than `t`; none for an empty ring, a
// zero entry size, or when every entry is later than `t`.
std::optional<uint16_t> FindLastSample(uint64_t t, const void* samples, uint16_t count,
                                       uint8_t size);

// Copies entries 0 .. `last` to `out`, moves the rest to the front of the ring, marks the slots
// they left and lowers `count`. Returns the number copied.
uint16_t DeliverSamples(uint16_t last, void* samples, uint16_t& count, size_t size, void* out);

}  // namespace lens
