/*
 * Forwards the MMU manager's data-cache maintenance to the CacheClean and CacheInvalidate family,
 * passing address and length on unchanged.
 */
#include "kfx/memory/CMMU.h"
#include "kfx/memory/cache.h"

void CMMU::CleanDCache(const void* address, size_t length) {
    kfx::memory::CacheClean(address, length);
}

void CMMU::InvalidateDCache(const void* address, size_t length) {
    kfx::memory::CacheInvalidate(address, length);
}

void CMMU::CleanInvalidateDCache(const void* address, size_t length) {
    kfx::memory::CacheCleanInvalidate(address, length);
}
