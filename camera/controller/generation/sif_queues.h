#pragma once

// The sensor interfaces' queue chains when cameras stream together: each interface takes a run of
// the shared queues as wide as its camera's link, the runs one after the other in channel order.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/records/connectivity.h"

namespace sif_queues {

// A code's low 50 bits are the queues' mask, its top byte the shift to the next camera's run.
inline constexpr uint64_t kMaskBits = (uint64_t{1} << 50) - 1;
inline constexpr uint64_t MaskOf(uint64_t code) {
    return code & kMaskBits;
}
inline constexpr uint32_t ShiftOf(uint64_t code) {
    return static_cast<uint32_t>(code >> 56);
}

// The code of a camera position: by the lanes of its LPDP link, or that of a camera without one.
// A link of no lane or of more than four has none (0), and is printed.
uint64_t CodeOf(const sConnectivity& link);

struct sChain {
    int32_t sif;
    uint64_t chain;
};
// The chains of the cameras that stream together, `counted` in channel order, for a stream of
// `channel`: two to four share the queues in turn; fewer pair `channel` with its partner; more
// get none. Returns how many entries of `out` were written.
size_t Chains(std::span<const size_t> counted, size_t channel, std::span<sChain> out);

}  // namespace sif_queues
