#pragma once

#include <algorithm>
#include <cstdint>

// A cheap check value, not a true CRC: the halves of the whole words in the first `limit` bytes,
// combined by exclusive or.
constexpr uint16_t CRC16Truncated(const uint32_t* words, uint64_t size, uint64_t limit) {
    uint32_t folded = 0;
    for (uint64_t i = 0; i < std::min(size, limit) / sizeof(uint32_t); i++)
        folded ^= words[i];
    return static_cast<uint16_t>(folded >> 16 ^ folded);
}
