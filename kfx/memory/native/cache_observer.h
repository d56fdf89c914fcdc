#pragma once

// On the build machine the data-cache operations do nothing; a test may watch the ranges that the
// code maintains, and in which order.

#include <cstddef>

namespace kfx::memory {
enum class eCacheOp { kClean, kInvalidate, kCleanInvalidate };
using CacheObserver = void (*)(void* context, eCacheOp op, const void* address, size_t length);
// One observer at a time; null stops the watch.
void CacheObserverSet(CacheObserver observer, void* context);
}  // namespace kfx::memory
