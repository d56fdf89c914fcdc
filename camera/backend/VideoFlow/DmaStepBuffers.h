#pragma once

// What the preparation steps ask of a buffer: whether it has a plane, where that plane lies, and
// a buffer from one of the channel's pools without waiting.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CBuffer.h"

namespace fennel_dma {

inline bool HasPlane(const CBuffer* b, size_t plane) {
    return b && plane < b->PlaneCount() && b->PlaneAddress(plane);
}

inline uint64_t PlaneAddressOf(const CBuffer* b, size_t plane) {
    return reinterpret_cast<uintptr_t>(b->PlaneAddress(plane));
}

// Null when the slot is past the pools given, or its pool is absent or empty.
inline CBuffer* TakeFromPool(CBufferPool* const* pools, size_t count, size_t slot) {
    CBufferPool* pool = pools && slot < count ? pools[slot] : nullptr;
    return pool ? pool->Get(0) : nullptr;
}

}  // namespace fennel_dma
