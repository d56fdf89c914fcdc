#pragma once

// Memory that the ISP's DMA and PIO engines reach: host-shared memory, addressed by the engines
// with the same number that the firmware uses for it. The engine takes all of it here, so that
// the board's start-up decides where it comes from (the framework's shared memory in the product,
// a block of simulated RAM under test).

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

class CIspSharedMemory : public CProvider<CIspSharedMemory> {
public:
    // A block of at least `bytes`, aligned to 64 bytes, or null. `tag` names the user to the host.
    virtual void* Malloc(size_t bytes, uint32_t tag, const char* file, int line) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~CIspSharedMemory() = default;
};

// Null when no provider exists or it has no memory left.
void* IspSharedMalloc(size_t bytes, uint32_t tag, const char* file, int line);
void IspSharedFree(void* block);

// The address that the engines use for `pointer`.
inline uint64_t IspDmaAddress(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
