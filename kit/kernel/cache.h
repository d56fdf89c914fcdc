#pragma once

// Cache maintenance for memory shared with the host and with devices. Any context.

#include <cstddef>
#include <cstdint>

struct plx_cache_geometry {
    uint32_t sets;
    uint32_t ways;
    uint32_t line_size;
};

struct plx_cache_info {
    uint32_t whole_cache_threshold;  // From this size up a range costs more than the whole cache.
    uint32_t level_of_coherency;     // 0: there is nothing to maintain.
    uint32_t level_of_unification;
    uint32_t data_minimum_line;
    uint32_t line_size;
    uint32_t instruction_line;
    plx_cache_geometry data[3];
    plx_cache_geometry instruction;
};
extern plx_cache_info _arm_cache_info;

void plx_cache_read_geometry();
inline uint32_t PLX_cache_get_line_size() {
    return _arm_cache_info.line_size;
}
inline uint32_t PLX_cache_get_instruction_line_size() {
    return _arm_cache_info.instruction_line;
}

void PLX_cache_clean(const void* address, size_t size);
void PLX_cache_clean_invalidate(const void* address, size_t size);
// Also discards the partial lines at both ends.
void PLX_dcache_invalidate(const void* address, size_t size);
// Makes code that was written as data executable.
void PLX_cache_synchronise_code(const void* address, size_t size);

void PLX_dcache_clean_invalidate_whole();
void plx_dcache_clean_whole_if_present();
void arm_do_whole_dcache(bool clean, bool invalidate);

enum plx_dcache_operation : uint32_t {
    PLX_DCACHE_CLEAN = 1,
    PLX_DCACHE_INVALIDATE = 2,
    PLX_DCACHE_CLEAN_INVALIDATE = 3,
};
extern "C" void dcache_op_poc(plx_dcache_operation operation);
