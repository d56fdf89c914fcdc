#pragma once

// A two-half buffer in host memory into which a service writes its latest report for a fast-path
// client (kind 0 of message 25); the host reads the half that the header names.

#include <cstdint>

#include "kit/devices/transient.h"
#include "sensorhub/framework/snx.h"

class PingPongBuffer {
public:
    static constexpr uint32_t kHeader = 64;

    // Maps the host's buffer; a buffer too small stops the program. A buffer that cannot be
    // mapped (an address the host may not give, or no mapping left) gives null.
    static PingPongBuffer* create(uint64_t hostAddress, uint32_t size, uint32_t reportSize);
    static void destroy(PingPongBuffer* buffer);
    static uint64_t halfSize(uint32_t reportSize) {
        return (uint64_t{reportSize} + 12 + 63) / 64 * 64;
    }

    void write(uint64_t timestamp, const SNXIovec& piece);

    PLX_transient* mapping = nullptr;
    uint8_t* address = nullptr;
    uint64_t reportSize = 0;
    uint64_t half = 0;
    uint64_t writes = 0;
};

// `PingPongBuffer::write` of a client: a null client stops the program.
void PingPongBuffer_write(struct SNXServiceClient* client, uint64_t timestamp,
                          const SNXIovec& piece);
