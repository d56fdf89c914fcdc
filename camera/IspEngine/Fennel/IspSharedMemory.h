#pragma once

// Memory that the ISP's DMA and PIO engines reach: host-shared memory, addressed by the engines
// with the same number that the firmware uses for it. The engine takes all of it here: from the
// framework's shared memory, unless a provider of its own has been installed (a block of RAM
// that a bench maps for the model).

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

// Null when there is no shared memory, or none left.
void* IspSharedMalloc(size_t bytes, uint32_t tag, const char* file, int line);
void IspSharedFree(void* block);

// The address that the engines use for `pointer`.
inline uint64_t IspDmaAddress(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
