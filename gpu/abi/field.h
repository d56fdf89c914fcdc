#pragma once

// A field of a large host region that is known by its offset. The regions that the host shares
// with the GPU firmware are several kilobytes long and sparsely used, so each used field is named
// here with its type and offset instead of spelling the region out as one record.

#include <cstddef>
#include <cstdint>

namespace raster::abi {

template <typename T>
struct HostField {
    using Type = T;
    uint32_t offset;

    // Element `index` of an array of such fields laid `stride` bytes apart.
    constexpr HostField At(uint32_t index, uint32_t stride = sizeof(T)) const {
        return HostField{offset + index * stride};
    }
};

}  // namespace raster::abi
