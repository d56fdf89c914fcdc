#include "kfx/memory/cache.h"

namespace kfx::memory {
void CacheClean(const void*, size_t) {}
void CacheInvalidate(const void*, size_t) {}
void CacheCleanInvalidate(const void*, size_t) {}
}  // namespace kfx::memory
