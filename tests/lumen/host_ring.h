#pragma once

// One ring of the framework's ring buffer as a peer of the firmware reaches it from the host's
// side of the shared memory: its header and item records, items on 64-byte lines. A peer writes
// the rings that the firmware reads and reads those that it writes; a ring that the firmware lays
// out itself is only read and written.

#include <cstdint>
#include <cstring>
#include <vector>

#include "kfx/channels/CIOPRingBuffer.h"
#include "sim/core/bus.h"

namespace lumen_tests {

class HostRing {
public:
    // `bytes` of host memory at `address`, the header included.
    HostRing(sim::Bus& bus, uint64_t address, uint32_t bytes)
        : bus_(bus), address_(address), bytes_(bytes) {}

    // Clears the ring and writes its header with the format's version.
    void Format(uint32_t version) {
        std::memset(bus_.Bytes(address_, bytes_).data(), 0, bytes_);
        sIOPRingHeader h{};
        h.size = bytes_ - static_cast<uint32_t>(sizeof(sIOPRingHeader));
        h.version = version << 16;
        SetHeader(h);
    }
    // One message as one item, `wordA` in its first word; false while the ring has no room for it.
    // An item that does not fit before the end of the data area goes to its start, the header
    // left where it would have been telling the reader so.
    bool Write(const std::vector<uint8_t>& m, uint32_t wordA = 0) {
        sIOPRingHeader h = Header();
        const uint32_t data = DataBytes(h);
        const auto bytes = static_cast<uint32_t>(CIOPRingBuffer::ItemBytes(m.size()));
        const uint32_t rd = h.readOffset, wr = h.writeOffset;
        sIOPRingItem item{};
        item.wordA = wordA;
        item.length = static_cast<uint32_t>(m.size());
        uint32_t at = wr, next = wr + bytes;
        if (rd > wr) {
            if (wr + bytes >= rd)
                return false;
        } else if (wr + bytes == data) {
            if (rd == 0)
                return false;  // the ring would look empty
            next = 0;
        } else if (wr + bytes > data) {
            if (bytes >= rd)
                return false;
            if (wr + sizeof item <= data)
                std::memcpy(Data() + wr, &item, sizeof item);
            at = 0;
            next = bytes;
        }
        std::memcpy(Data() + at, &item, sizeof item);
        std::memcpy(Data() + at + sizeof item, m.data(), m.size());
        h.writeOffset = next;
        SetHeader(h);
        return true;
    }
    // Every message written since the last call. Behind a writer that went back to the start,
    // an item that would not fit before the end of the data area (its header there says so, or
    // there is no room for one) is at the start.
    std::vector<std::vector<uint8_t>> Read() {
        std::vector<std::vector<uint8_t>> all;
        sIOPRingHeader h = Header();
        const uint32_t data = DataBytes(h);
        while (h.readOffset != h.writeOffset && h.readOffset < data) {
            uint32_t at = h.readOffset;
            sIOPRingItem item{};
            if (at > h.writeOffset) {
                if (at + sizeof item > data) {
                    at = 0;
                } else {
                    std::memcpy(&item, Data() + at, sizeof item);
                    if (at + CIOPRingBuffer::ItemBytes(item.length) > data)
                        at = 0;
                }
            }
            std::memcpy(&item, Data() + at, sizeof item);
            if (at + sizeof item + item.length > data)
                break;
            const uint8_t* bytes = Data() + at + sizeof item;
            all.emplace_back(bytes, bytes + item.length);
            at += static_cast<uint32_t>(CIOPRingBuffer::ItemBytes(item.length));
            h.readOffset = at >= data ? 0 : at;
        }
        SetHeader(h);
        return all;
    }
    // The reader has taken everything written.
    bool Drained() {
        const sIOPRingHeader h = Header();
        return h.readOffset == h.writeOffset;
    }
    uint64_t address() const { return address_; }

private:
    // The header's size, bounded by the memory the ring has.
    uint32_t DataBytes(const sIOPRingHeader& h) const {
        const uint32_t most = bytes_ - static_cast<uint32_t>(sizeof(sIOPRingHeader));
        return h.size < most ? h.size : most;
    }
    sIOPRingHeader Header() {
        sIOPRingHeader h;
        std::memcpy(&h, bus_.Bytes(address_, sizeof h).data(), sizeof h);
        return h;
    }
    void SetHeader(const sIOPRingHeader& h) {
        std::memcpy(bus_.Bytes(address_, sizeof h).data(), &h, sizeof h);
    }
    uint8_t* Data() { return bus_.Bytes(address_, bytes_).data() + sizeof(sIOPRingHeader); }

    sim::Bus& bus_;
    uint64_t address_;
    uint32_t bytes_;
};

}  // namespace lumen_tests
