#pragma once

// Buffers shared with the host or another agent. Prepare one before reading what the other side
// wrote; complete it after writing for the other side.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/status.h"

// Flags: one kind and any variants.
enum : uint32_t {
    PLX_TRANSIENT_ON_DEMAND = 1,  // Accessible only between prepare and complete.
    PLX_TRANSIENT_COHERENT = 2,   // Always accessible.
    PLX_TRANSIENT_UNCACHED = 4,   // As kind 1, not in the inner cache.
    PLX_TRANSIENT_CODE = 8,       // As kind 1, executable.
    PLX_TRANSIENT_READ_ONLY = 0x100,
    PLX_TRANSIENT_FOLLOWS_POWER = 0x200,  // Not cached while the host sleeps.
};

struct PLX_transient {
    uint64_t address;  // 0 marks a free descriptor.
    uint64_t page_count;
    uint64_t physical;
    uint64_t length;
    uint32_t flags;
    uint32_t attributes;
    bool prepared;
    bool remote;
};

extern const std::span<PLX_transient> plx_transient_pool;

// Whether [physical, physical + size) lies whole in the host's memory that the firmware's
// configuration names (any range when it names none). A range that the host hands over is mapped
// only then: the host must not make the firmware read or write its own memory or a device.
bool plx_transient_in_host_memory(uint64_t physical, uint64_t size);
// Memory inside the host's that the firmware holds as its own (a heap that the host lent it):
// from now on no range that touches it is the host's. A size of 0 holds nothing.
void plx_transient_hold_host_memory(uint64_t physical, uint64_t size);

// Address and size are page aligned, in the host's memory.
PLX_status PLX_transient_map_remote(uint64_t physical, uint64_t size, void** pointer,
                                    PLX_transient** handle, uint32_t flags);
// As above for any 8-byte aligned range: maps the pages around it, and points at its first byte.
PLX_status plx_transient_map_range(uint64_t physical, uint64_t size, void** pointer,
                                   PLX_transient** handle, uint32_t flags);
PLX_status PLX_transient_create_local(void* pointer, uint64_t size, PLX_transient** handle,
                                      uint32_t flags);
PLX_status PLX_transient_release(PLX_transient* handle);

PLX_status PLX_transient_prepare(PLX_transient* handle);
PLX_status PLX_transient_complete(PLX_transient* handle, bool written);
// Offset and length are multiples of the cache line.
PLX_status PLX_transient_invalidate_range(PLX_transient* handle, uint64_t offset, uint64_t length);
PLX_status PLX_transient_clean_range(PLX_transient* handle, uint64_t offset, uint64_t length);

// The window starts enabled, with a count of one.
void plx_transients_enable();
void plx_transients_disable();
