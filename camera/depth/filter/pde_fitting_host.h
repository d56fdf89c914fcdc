#pragma once

// The depth filter's way to the host fitting: one asynchronous back-channel request of host
// buffers, answered by a call from the back channel's task with the host's result word.

#include <cstdint>

struct sPdeFittingRequest {
    struct sBuffer {
        uint32_t address;  // DMA address in shared memory
        uint32_t size;
        uint32_t flag;
    };
    static constexpr uint32_t kMaxBuffers = 6;
    uint32_t bufferCount = 0;
    sBuffer buffers[kMaxBuffers] = {};
    void (*completion)(void* context, uint32_t status) = nullptr;
    void* context = nullptr;
};

class CPDEFittingHost {
public:
    virtual ~CPDEFittingHost() = default;
    // 0 when the back channel took the request; its completion then runs exactly once.
    virtual int SendFittingRequest(const sPdeFittingRequest& request) = 0;

    static inline constinit CPDEFittingHost* instance = nullptr;
};
