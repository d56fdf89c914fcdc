#pragma once

// A side-band record of one frame: the sensor link's non-image packets (embedded data and the
// like) as the side-band outputs wrote them to memory, with how many bytes they hold. The host
// metadata's side-band section takes a copy of it.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSideBandDataBytes = 786592;

struct sICHRMetaData {
    uint8_t valid;  // The record holds the frame's data.
    uint8_t reserved1[3];
    uint32_t bytes;  // Of `data`; may claim more than it holds.
    uint8_t data[kSideBandDataBytes];
};
static_assert(sizeof(sICHRMetaData) == 786600);
static_assert(offsetof(sICHRMetaData, bytes) == 4 && offsetof(sICHRMetaData, data) == 8);
