#pragma once

// Book-keeping of virtual addresses. Threads only, except for the look-ups.
//
// A virtual address is a number. Turn it into something to use with PLX_vm_pointer or
// PLX_vm_registers: both cost nothing in an image, and stand in for the MMU on the build machine.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/boot/arch.h"
#include "kit/status.h"

enum PLX_vm_region : uint32_t {
    PLX_VM_DEFAULT = 0,
    PLX_VM_DEVICES = 1,
    PLX_VM_RESERVED = 2,
    PLX_VM_TRANSIENTS = 3,
    PLX_VM_WINDOWS = 4,
    PLX_VM_FIXED = 5,  // This one and the next are tracked, but not allocated from.
    PLX_VM_STARTUP_CODE = 6,
    PLX_VM_REGION_COUNT = 9,
};

// Good for as far as the memory behind `address` is physically contiguous.
template <typename T = void>
T* PLX_vm_pointer(uint64_t address) {
    return static_cast<T*>(plx_arch_pointer(address));
}
inline RegisterBlock PLX_vm_registers(uint64_t address) {
    return plx_arch_registers(address);
}

// Maps device memory, or adds a reference to a mapping that covers it. 0 on failure.
uint64_t PLX_vm_map_physical(uint64_t physical, uint64_t size);
// Reserves unmapped pages in region 2, 3 or 4. 0 on failure.
uint64_t PLX_vm_reserve(uint32_t region, uint64_t size);
// Drops one reference; PLX_STILL_REFERENCED while others remain.
PLX_status PLX_vm_unmap(uint64_t address, uint64_t size);
PLX_status plx_vm_unmap_pages(uint64_t first_page, uint64_t count);

PLX_status PLX_vm_virt_to_phys(uint64_t address, uint64_t* physical);
inline PLX_status PLX_vm_virt_to_phys(const void* pointer, uint64_t* physical) {
    return PLX_vm_virt_to_phys(reinterpret_cast<uintptr_t>(pointer), physical);
}
bool plx_vm_is_executable(uint64_t address);
bool plx_vm_is_readable(uint64_t address);
bool plx_vm_is_translated(uint64_t address);

PLX_status plx_vm_add_region(uint32_t region, uint64_t first_page, uint64_t count);
PLX_status plx_vm_init_nodes();

// Moves a page-aligned stack between unmapped pages, so that overrunning it faults.
void PLX_vm_guard_stack(void** stack, size_t size);

// A run of pages in a region's ring, which is sorted by page.
struct plx_vm_node {
    uint64_t first_page;
    uint64_t page_count;
    bool free;
    uint64_t references;
    plx_vm_node* next;
    plx_vm_node* previous;
};

extern const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes;

// For the crash log: visits nothing if the book-keeping is in the middle of a change.
void plx_vm_visit_nodes(uint32_t region, void (*visit)(const plx_vm_node&, void*), void* argument);
