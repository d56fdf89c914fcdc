#include "kfx/memory/cache.h"

#include "kfx/memory/native/cache_observer.h"

namespace kfx::memory {
namespace {
CacheObserver g_observer = nullptr;
void* g_context = nullptr;

void Notify(eCacheOp op, const void* address, size_t length) {
    if (g_observer)
        g_observer(g_context, op, address, length);
}
}  // namespace

void CacheObserverSet(CacheObserver observer, void* context) {
    g_observer = observer;
    g_context = context;
}

void CacheClean(const void* address, size_t length) {
    Notify(eCacheOp::kClean, address, length);
}
void CacheInvalidate(const void* address, size_t length) {
    Notify(eCacheOp::kInvalidate, address, length);
}
void CacheCleanInvalidate(const void* address, size_t length) {
    Notify(eCacheOp::kCleanInvalidate, address, length);
}
}  // namespace kfx::memory
