#pragma once

#include <cstdint>

#include "camera/common/util/CProvider.h"

// Implemented by the back channel's client: the host's memory-cache streams that the flow asks
// for its buffers. Each request is queued for the host's memory-cache driver and returns at once.
class CHostMemoryCache : public CProvider<CHostMemoryCache> {
public:
    // 0 when queued or while the back channel is closed, -1 for a stream that is not one.
    virtual int MCacheRequest(uint32_t stream, uint32_t size) = 0;
    virtual int MCacheUpdate(uint32_t stream, uint32_t size) = 0;
    virtual int MCacheRelease(uint32_t stream) = 0;

protected:
    ~CHostMemoryCache() = default;
};
