#pragma once

// The ISP beneath the depth engine's driver: the ISP's shared memory and its first PIO engine.

#include "camera/depth/engine/pde_platform.h"

class CPDEPlatformIsp final : public CPDEPlatform {
public:
    void* SharedMalloc(size_t bytes, const char* file, int line) override;
    void SharedFree(void* block) override;
    uint64_t DmaAddress(const void* pointer) const override;
    void GenericPacket(uint32_t header[4], uint64_t source, uint64_t destination,
                       uint32_t bytes) const override;
    // -1 when the image has no PIO engine.
    int UpdatePIO(const void* packets, uint32_t words, void* context, Callback callback) override;
    int RegisterUser(uint32_t tag) override;
    void UnregisterUser(int index) override;
};
