#pragma once

// Stage-1 translation. Calls take page numbers.

#include <cstddef>
#include <cstdint>

#include "kit/abi/bits.h"
#include "kit/config.h"
#include "kit/status.h"

// A memory kind, an access code and optionally a shareability and software bits. 0: no mapping.
using PLX_mmu_attributes = uint32_t;
enum : PLX_mmu_attributes {
    PLX_MMU_CACHED = 0x100,
    PLX_MMU_DEVICE = 0x200,
    PLX_MMU_INNER_UNCACHED = 0x400,
    PLX_MMU_DEVICE_ALTERNATE = 0x800,
    PLX_MMU_OUTER_UNCACHED = 0x2000,
    PLX_MMU_TRANSIENT = 0x4000,  // Cacheable only while transients are enabled.
    PLX_MMU_KIND_MASK = 0xFF00,

    PLX_MMU_KERNEL_READ = 1,
    PLX_MMU_KERNEL_READ_WRITE = 3,
    PLX_MMU_KERNEL_EXECUTE = 5,
    PLX_MMU_READ = 9,
    PLX_MMU_USER_EXECUTE = 11,
    PLX_MMU_READ_WRITE = 27,
    PLX_MMU_EXECUTE = 45,
    PLX_MMU_ACCESS_MASK = 0x3F,

    PLX_MMU_NON_SHAREABLE = 0x40,
    PLX_MMU_OUTER_SHAREABLE = 0x80,
    PLX_MMU_INNER_SHAREABLE = 0xC0,
    PLX_MMU_SHAREABILITY_MASK = 0xC0,

    PLX_MMU_DATA = PLX_MMU_CACHED | PLX_MMU_READ_WRITE,
    PLX_MMU_CODE = PLX_MMU_CACHED | PLX_MMU_EXECUTE,
    PLX_MMU_REGISTERS = PLX_MMU_DEVICE | PLX_MMU_READ_WRITE,
};
constexpr plx_bits PLX_MMU_LEVEL_SHIFT{16, 8};  // In the result of a query.
constexpr plx_bits PLX_MMU_SOFTWARE_BITS{24, 4};

constexpr uint64_t PLX_NO_ADDRESS = ~uint64_t{0};

enum : uint32_t { PLX_MMU_LOWER_REGION = 0, PLX_MMU_UPPER_REGION = 1 };

inline uint32_t plx_mmu_page_shift() {
    return PLX_config.memory.page_shift;
}
inline size_t PLX_mmu_get_page_size() {
    return size_t{1} << plx_mmu_page_shift();
}
inline uint64_t PLX_mmu_page_for_ptr(uint64_t address) {
    return address >> plx_mmu_page_shift();
}
inline uint64_t PLX_mmu_page_for_ptr(const void* pointer) {
    return PLX_mmu_page_for_ptr(reinterpret_cast<uintptr_t>(pointer));
}
inline uint64_t plx_mmu_address_of_page(uint64_t page) {
    return page << plx_mmu_page_shift();
}
inline uint64_t PLX_mmu_pages_for_size(uint64_t size) {
    return PLX_mmu_page_for_ptr(size) + (size % PLX_mmu_get_page_size() != 0);
}

// These three go through the guarded mode where the firmware has one. Any context.
PLX_status PLX_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                       PLX_mmu_attributes attributes);
PLX_status PLX_mmu_unmap(uint64_t virtual_page, uint64_t count);
PLX_status plx_mmu_update_mapping(uint64_t virtual_page, uint64_t count,
                                  PLX_mmu_attributes attributes);

// Reads the kit's own tables. 0 when the page is not mapped.
PLX_mmu_attributes plx_mmu_query_page(uint64_t virtual_page, uint64_t* physical_address);
// Asks the processor. The page's physical address, or PLX_NO_ADDRESS.
uint64_t PLX_mmu_virt_to_phys(uint64_t virtual_page);

// `table` is a physical address; 0 turns the region off.
PLX_status PLX_mmu_switch_region_base(uint32_t region, uint64_t table, uint32_t size_bits);
void PLX_mmu_transients_enable(bool on);

// A translation region: the pages [first_page, first_page + page_count) and the table that starts
// their walk. An empty region has no table.
struct plx_mmu_region {
    uint64_t* top = nullptr;
    uint64_t top_shift = 0;
    uint64_t first_page = 0;
    uint64_t page_count = 0;

    bool contains(uint64_t page, uint64_t count) const {
        return top && page >= first_page && count <= page_count &&
               page - first_page <= page_count - count;
    }
};

// The page-table pool and the two regions. Tables come from the pool by bumping `used`, are
// never returned, and are addressed in descriptors by their physical address, which is the
// virtual one minus `physical_offset`.
struct plx_mmu_config {
    uintptr_t pool = 0;
    uint64_t table_count = 0;
    uint64_t used = 0;
    uint64_t physical_offset = 0;
    uint32_t page_shift = 14;
    plx_mmu_region regions[2] = {};

    uint64_t page_size() const { return uint64_t{1} << page_shift; }
    uint32_t bits_per_level() const { return page_shift - 3; }
    uint64_t entries() const { return page_size() / 8; }
};
extern plx_mmu_config _mmu_config;

// The descriptor bits of an attribute word, without the type bits; false for an invalid word. A
// word that means "no mapping" gives 0.
bool plx_mmu_attributes_to_descriptor(PLX_mmu_attributes attributes, uint64_t* descriptor);
// The region that holds the whole range, or null.
plx_mmu_region* plx_mmu_region_for_range(plx_mmu_config& mmu, uint64_t virtual_page,
                                         uint64_t count);
// Makes `region` cover the `size_bits` of address space starting at `start` (0 for the lower
// region, 2^64 - 2^size_bits for the upper), with a fresh top table from the pool, or with `top`.
void plx_mmu_region_init(plx_mmu_config& mmu, plx_mmu_region& region, uint64_t start,
                         uint32_t size_bits, uint64_t* top = nullptr);

// The table operations without the guarded mode. `physical_page` of PLX_MMU_KEEP_ADDRESS keeps
// each page's output address.
constexpr uint64_t PLX_MMU_KEEP_ADDRESS = ~uint64_t{0};
PLX_status plx_mmu_change(plx_mmu_config& mmu, uint64_t physical_page, uint64_t virtual_page,
                          uint64_t count, PLX_mmu_attributes attributes);
PLX_mmu_attributes plx_mmu_query(const plx_mmu_config& mmu, uint64_t virtual_page,
                                 uint64_t* physical_address);
PLX_status _plx_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t count,
                        PLX_mmu_attributes attributes);
PLX_status _plx_mmu_unmap(uint64_t virtual_page, uint64_t count);
PLX_status _plx_mmu_update_mapping(uint64_t virtual_page, uint64_t count,
                                   PLX_mmu_attributes attributes);
