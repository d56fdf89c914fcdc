#pragma once

// A fitting set on the heap, for tests of the fittings and their users.

#include <cstdlib>

#include "camera/depth/engine/gms_fitting.h"
#include "camera/depth/engine/pde_platform.h"

namespace depth::testing {

// Shared memory from the heap that counts its live blocks and can refuse from the n-th request.
class HeapMemory final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char*, int) override {
        if (refuseFrom >= 0 && requests++ >= refuseFrom)
            return nullptr;
        ++live;
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void SharedFree(void* block) override {
        --live;
        std::free(block);
    }
    uint64_t DmaAddress(const void* p) const override { return reinterpret_cast<uintptr_t>(p); }
    void GenericPacket(uint32_t*, uint64_t, uint64_t, uint32_t) const override {}
    int UpdatePIO(const void*, uint32_t, void*, Callback) override { return -1; }
    int RegisterUser(uint32_t) override { return -1; }
    void UnregisterUser(int) override {}

    int live = 0;
    int refuseFrom = -1;
    int requests = 0;
};

struct GmsLoopSet {
    GmsLoopSet() { GMSLoopInit(set, memory); }
    ~GmsLoopSet() { GMSLoopDeInit(set, memory); }
    HeapMemory memory;
    sGmsLoopBuffers set;
};

}  // namespace depth::testing
