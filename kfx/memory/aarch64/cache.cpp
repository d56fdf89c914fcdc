#include <cstdint>

#include "kfx/memory/CMMU.h"
#include "kfx/memory/cache.h"

namespace kfx::memory {
namespace {

template <typename Op>
void ByLine(const void* address, size_t length, Op op) {
    if (length == 0)
        return;
    const uintptr_t line = CMMU::cacheLineSize;
    uintptr_t at = reinterpret_cast<uintptr_t>(address) & ~(line - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(address) + length;
    // Eight lines a turn while eight remain, then one at a time: the same lines, a fraction of
    // the loop's own instructions on the statistics planes of a megabyte that a frame hands over.
    constexpr uintptr_t kGroup = 8;
    for (; at + (kGroup - 1) * line < end; at += kGroup * line) {
        op(at);
        op(at + line);
        op(at + 2 * line);
        op(at + 3 * line);
        op(at + 4 * line);
        op(at + 5 * line);
        op(at + 6 * line);
        op(at + 7 * line);
    }
    for (; at < end; at += line)
        op(at);
    asm volatile("dsb sy" ::: "memory");
}

}  // namespace

void CacheClean(const void* address, size_t length) {
    ByLine(address, length, [](uintptr_t at) { asm volatile("dc cvac, %0" ::"r"(at) : "memory"); });
}

void CacheInvalidate(const void* address, size_t length) {
    ByLine(address, length, [](uintptr_t at) { asm volatile("dc ivac, %0" ::"r"(at) : "memory"); });
}

void CacheCleanInvalidate(const void* address, size_t length) {
    ByLine(address, length, [](uintptr_t at) {
        asm volatile("dc civac, %0" ::"r"(at) : "memory");
    });
}

}  // namespace kfx::memory
