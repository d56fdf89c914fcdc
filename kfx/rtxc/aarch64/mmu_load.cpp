/*
 * Prepares and switches on address translation, and republishes table changes later. MMULoad
 * cleans the tables to memory before it drops old translations and loads the translation
 * registers; MMUInvalidate repeats the clean and the drop for one changed range.
 */
#include "kfx/rtxc/translation_tables.h"

#include "kfx/memory/cache.h"
#include "kfx/os/heap.h"

extern "C" {

void MMULoad(const uint64_t* master) {
    uint64_t daif;
    asm volatile("mrs %0, daif\n msr daifset, #2" : "=r"(daif)::"memory");
    asm volatile("dsb sy" ::: "memory");
    // The tables are read by the walker from memory.
    kfx::memory::CacheClean(master, 0x4000 * 64);
    asm volatile("tlbi vmalle1\n ic iallu\n dsb sy\n isb" ::: "memory");
    asm volatile("msr daif, %0" ::"r"(daif) : "memory");
    asm volatile(
        "msr mair_el1, %0\n msr ttbr0_el1, %1\n msr ttbr1_el1, xzr\n msr tcr_el1, %2\n isb" ::"r"(
            kMMUMair),
        "r"(reinterpret_cast<uint64_t>(master)), "r"(kMMUTcr)
        : "memory");
    uint64_t sctlr;
    // Read, change and write back keeps the other control bits, and the isb makes the following
    // instructions see the new setting.
    asm volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
    sctlr |= 1u << 0 | 1u << 2 | 1u << 12;  // MMU, data cache, instruction cache
    asm volatile("msr sctlr_el1, %0\n isb" ::"r"(sctlr) : "memory");
}

void MMUInvalidate(const void* first, size_t bytes) {
    uint64_t daif;
    asm volatile("mrs %0, daif\n msr daifset, #2" : "=r"(daif)::"memory");
    kfx::memory::CacheClean(first, bytes);
    asm volatile("tlbi vmalle1\n ic iallu\n dsb sy\n isb" ::: "memory");
    asm volatile("msr daif, %0" ::"r"(daif) : "memory");
}
}
