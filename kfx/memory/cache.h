#pragma once

// Data-cache maintenance by line over a range. The build machine's memory is coherent with the
// simulator's devices, so there these do nothing.

#include <cstddef>

namespace kfx::memory {
void CacheClean(const void* address, size_t length);
void CacheInvalidate(const void* address, size_t length);
void CacheCleanInvalidate(const void* address, size_t length);
}  // namespace kfx::memory
