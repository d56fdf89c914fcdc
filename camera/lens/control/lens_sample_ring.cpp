/*
 * Splits a time-ordered ring in two at a given time: FindLastSample finds the index by binary
 * search, and DeliverSamples hands out the entries up to that index and closes the gap. Neither
 * keeps state or takes a lock.
 */
#include "camera/lens/control/lens_sample_ring.h"

#include <cstring>

namespace lens {
namespace {

uint64_t TimeOf(const void* samples, size_t k, size_t size) {
    uint64_t t;
    std::memcpy(&t, static_cast<const uint8_t*>(samples) + k * size, sizeof(t));
    return t;
}

}  // namespace

std::optional<uint16_t> FindLastSample(uint64_t t, const void* samples, uint16_t count,
                                       uint8_t size) {
    if (!samples || count == 0 || size < sizeof(uint64_t))
        return std::nullopt;
    if (TimeOf(samples, 0, size) > t)
        return std::nullopt;
    if (TimeOf(samples, count - 1, size) <= t)
        return static_cast<uint16_t>(count - 1);
    // Entry `low` is not later than t and entry `high` is.
    uint16_t low = 0, high = static_cast<uint16_t>(count - 1);
    // Times 10, 20, 30, 40 with t = 25 narrow low/high from 0/3 to 1/3 to 1/2, giving 1. Of
    // entries with equal times the last one wins.
    while (high - low > 1) {
        const auto middle = static_cast<uint16_t>((low + high) / 2);
        if (TimeOf(samples, middle, size) > t)
            high = middle;
        else
            low = middle;
    }
    return low;
}

uint16_t DeliverSamples(uint16_t last, void* samples, uint16_t& count, size_t size, void* out) {
    if (last >= count)
        return 0;
    const auto taken = static_cast<uint16_t>(last + 1);
    auto* ring = static_cast<uint8_t*>(samples);
    std::memcpy(out, ring, taken * size);
    const size_t kept = count - taken;
    // The two ranges overlap when more entries stay than leave, hence memmove.
    std::memmove(ring, ring + taken * size, kept * size);
    for (size_t k = kept; k < count; k++)
        std::memcpy(ring + k * size, &kVacatedSlot, sizeof(kVacatedSlot));
    count = static_cast<uint16_t>(kept);
    return taken;
}

}  // namespace lens
