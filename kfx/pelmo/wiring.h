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

// The kit's side of the wiring: a mapping of `size` bytes with the memory type (1 shared memory,
// 2 the heap's RAM; 0 and others are not wired) and cache mode (1 cached) of the firmware's
// memory descriptions. 0, or the kit's status: 0x80000001 for a refused request.
uint32_t PelmoWire(uint64_t virtualAddress, uint64_t physicalAddress, uint64_t size, uint32_t type,
                   uint32_t cacheMode);
uint32_t PelmoUnwire(uint64_t virtualAddress, uint64_t size, uint32_t type, uint32_t cacheMode);

extern "C" {
// Rounds [*start, *start + *size) inwards to whole pages; the alias of the rounded start, or 0.
uint64_t _kfxMMUGetHeapVirtualAddress(uint64_t* start, uint64_t* size);
}

// The distance from a shared address to its cached alias (bit 32).
inline constexpr uint64_t kSharedCachedAlias = uint64_t{1} << 32;

// The kit's mapping attribute of a memory type and cache mode; 0 when the type is not wired.
uint32_t WiringAttributes(uint32_t type, uint32_t cacheMode);

// Maps the heap region's alias and the region itself; the alias (the address through which the
// heaps use the region), or null, also when the alias could not be wired. *size becomes the
// rounded size.
void* WireHeap(void* start, size_t* size);

// The heap alias of an address: bits 32 and 33 set in the image; the address itself on the
// build machine, where memory is not remapped.
uint64_t HeapAliasOf(uint64_t address);
bool HeapAliasIsMapped();

// The image's own memory, which the wiring never touches; empty on the build machine.
void ImageExtent(uintptr_t* start, uintptr_t* end);

// The address through which the firmware's processor reaches shared memory cached: the alias at
// bit 32 in the image; the address itself on the build machine.
uint64_t SharedAliasOf(uint64_t address);
template <typename T>
T* SharedAlias(T* pointer) {
    return reinterpret_cast<T*>(SharedAliasOf(reinterpret_cast<uint64_t>(pointer)));
}
