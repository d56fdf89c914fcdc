#pragma once

#include <cstdint>

// Where the kernel benchmark image leaves its figures for the host: a record at a fixed place in
// RAM, written last with its marker.
inline constexpr uint32_t kBenchResultsOffset = 0x00F0'0000;  // from the RAM base
inline constexpr uint32_t kBenchResultsMarker = 0x42454E43;

struct sBenchResults {
    uint32_t marker;
    uint32_t rounds;
    uint64_t semaphoreRoundTripNs;  // for all rounds
    uint64_t queueRoundTripNs;
    uint64_t commandRoundTripNs;
};
