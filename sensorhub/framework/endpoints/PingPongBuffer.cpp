// The ping-pong report buffer of a fast-path client.

#include "sensorhub/framework/endpoints/PingPongBuffer.h"

#include <algorithm>
#include <cstring>

#include "kit/kernel/cache.h"
#include "kit/kernel/heap.h"
#include "sensorhub/framework/SNXService.h"

PingPongBuffer* PingPongBuffer::create(uint64_t hostAddress, uint32_t size, uint32_t reportSize) {
    auto* buffer = static_cast<PingPongBuffer*>(PLX_calloc(1, sizeof(PingPongBuffer)));
    if (!buffer)
        PLX_abort("CXXnew:%zu", sizeof(PingPongBuffer));
    buffer->reportSize = reportSize;
    buffer->half = halfSize(reportSize);
    if (size < kHeader + 2 * buffer->half)
        SNX_panic_with_location("PingPongBuffer", __LINE__, size);
    void* pointer = nullptr;
    // The pages that the buffer touches, from the one it starts in.
    const uint64_t base = hostAddress & ~uint64_t{0xFFF};
    const uint64_t mapped = ((hostAddress + size + 0xFFF) & ~uint64_t{0xFFF}) - base;
    PLX_status status =
        PLX_transient_map_remote(base, mapped, &pointer, &buffer->mapping, PLX_TRANSIENT_ON_DEMAND);
    if (status == PLX_OK)
        status = PLX_transient_prepare(buffer->mapping);
    if (status != PLX_OK) {
        SNX_tollgate("PingPongBuffer", __LINE__, status);
        destroy(buffer);
        return nullptr;
    }
    buffer->address = static_cast<uint8_t*>(pointer) + (hostAddress & 0xFFF);
    return buffer;
}

void PingPongBuffer::destroy(PingPongBuffer* buffer) {
    if (buffer->mapping)
        PLX_transient_release(buffer->mapping);
    PLX_free(buffer);
}

void PingPongBuffer::write(uint64_t timestamp, const SNXIovec& piece) {
    if (!mapping || !address) {
        SNX_tollgate("PingPongBuffer", __LINE__, kSNXErrorNotReady);
        return;
    }
    const uint64_t offset = kHeader + (writes & 1) * half;
    ++writes;
    uint8_t* at = address + offset;
    PLX_dcache_invalidate(at, half);
    const uint32_t total = static_cast<uint32_t>(piece.length);
    uint8_t prefix[12];
    std::memcpy(prefix, &timestamp, 8);
    std::memcpy(prefix + 8, &total, 4);
    const uint64_t first = std::min<uint64_t>(sizeof prefix, half);
    std::memcpy(at, prefix, first);
    std::memcpy(at + first, piece.base, std::min<uint64_t>(piece.length, half - first));
    PLX_cache_clean(at, half);
    const uint32_t word = static_cast<uint32_t>(offset);
    PLX_dcache_invalidate(address, kHeader);
    std::memcpy(address, &word, 4);
    PLX_cache_clean(address, kHeader);
}

void PingPongBuffer_write(SNXServiceClient* client, uint64_t timestamp, const SNXIovec& piece) {
    if (!client)
        SNX_panic_with_location("SNXService", __LINE__, 0);
    if (client->buffer)
        client->buffer->write(timestamp, piece);
}
