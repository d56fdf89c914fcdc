/*
 * Moves fixed-size interrupt records through a ring, the put advancing only the write index and
 * the get only the read index. One slot always stays free, so that equal indices can mean empty: a
 * ring of 8 nodes holds at most 7 records.
 */
#include "camera/IspEngine/Fennel/IspInterruptQueue.h"

#include <cstring>

namespace {
constexpr uint32_t kOverflow = 1;
}

bool IspInterruptPut(CInterruptBuffer& ring, const sInterruptBufferNode& node) {
    const size_t n = ring.NodeCount();
    if (n == 0 || (ring.writeIndex + 1) % n == ring.readIndex) {
        ring.errorCode = ring.errorCode | kOverflow;
        return false;
    }
    // The record is in place before the index moves on, because the consumer takes a slot as
    // filled once the write index has passed it.
    std::memcpy(&ring.Nodes()[ring.writeIndex], &node, sizeof node);
    ring.writeIndex = static_cast<uint32_t>((ring.writeIndex + 1) % n);
    ring.writeCount = ring.writeCount + 1;
    return true;
}

bool IspInterruptGet(CInterruptBuffer& ring, sInterruptBufferNode& node) {
    const size_t n = ring.NodeCount();
    if (n == 0 || ring.readIndex == ring.writeIndex) {
        return false;
    }
    std::memcpy(&node, &ring.Nodes()[ring.readIndex], sizeof node);
    ring.readIndex = static_cast<uint32_t>((ring.readIndex + 1) % n);
    ring.readCount = ring.readCount + 1;
    return true;
}
