#pragma once

// The wiring layer of the framework's memory manager on the kit's page mapping, and the heap's
// mapping through its alias.

#include <cstddef>
#include <cstdint>

// The host's shared-memory window as the platform configures it.
extern "C" {
extern uint64_t sys_shared_base;
extern uint64_t sys_shared_size;
}

struct _sMemInfo {
    uint32_t type;       // 0, 1 or 2
    uint32_t cacheMode;  // 0 or 1
};

extern "C" {
void _kfxMMUInit(bool);
uint32_t _kfxMMUWire(uint64_t virtualAddress, uint64_t physicalAddress, uint64_t size,
                     const _sMemInfo* info);
uint32_t _kfxMMUUnwire(uint64_t virtualAddress, uint64_t size, const _sMemInfo* info);
uint32_t _kfxMMUGetPageSize();
uint32_t _kfxMMUGetCacheLineSize();
// Rounds [*start, *start + *size) inwards to whole pages; the alias of the rounded start, or 0.
uint64_t _kfxMMUGetHeapVirtualAddress(uint64_t* start, uint64_t* size);
}

// The kit's mapping attribute of a memory type and cache mode; 0 when the type is not wired.
uint32_t WiringAttributes(uint32_t type, uint32_t cacheMode);

// Maps the heap region's alias and the region itself; the alias (the address through which the
// heaps use the region), or null. *size becomes the rounded size.
void* WireHeap(void* start, size_t* size);

// The heap alias of an address: bits 32 and 33 set in the image; the address itself on the
// build machine, where memory is not remapped.
uint64_t HeapAliasOf(uint64_t address);
bool HeapAliasIsMapped();
