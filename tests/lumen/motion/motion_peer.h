#pragma once

// The always-on coprocessor as the camera's motion capture sees it, for one endpoint: it formats
// and writes the ring that the camera reads, formats and reads the ring that the camera writes.
// The rings are laid out as the framework's ring buffer lays them out (its header and item
// records, items on 64-byte lines), written from the host's side of the shared memory; the test
// rings the camera's doorbell.

#include <cstdint>
#include <cstring>
#include <vector>

#include "kfx/channels/CIOPRingBuffer.h"
#include "sim/core/bus.h"

namespace lumen_tests {

class MotionPeer {
public:
    static constexpr uint32_t kRingBytes = 0x2000;
    static constexpr uint32_t kDataBytes = kRingBytes - sizeof(sIOPRingHeader);

    // `toCamera` and `fromCamera` are host memory of kRingBytes each; `version` the format of
    // the ring the camera reads (6: the older motion packets, whose items carry their length in
    // their first word).
    MotionPeer(sim::Bus& bus, uint64_t toCamera, uint64_t fromCamera, uint32_t version)
        : bus_(bus), toCamera_(toCamera), fromCamera_(fromCamera), version_(version) {
        Format(toCamera, version);
        Format(fromCamera, CIOPRingBuffer::kVersionWord >> 16);
    }

    // One message as one item; false when it would not fit before the end of the data area
    // (the few messages of a test never wrap).
    bool Send(const std::vector<uint8_t>& m) {
        sIOPRingHeader h = Header(toCamera_);
        const size_t bytes = CIOPRingBuffer::ItemBytes(m.size());
        if (h.writeOffset + bytes >= kDataBytes)
            return false;
        sIOPRingItem item{};
        item.wordA = version_ == 6 ? static_cast<uint32_t>(m.size()) : 0;
        item.length = static_cast<uint32_t>(m.size());
        uint8_t* at = Data(toCamera_) + h.writeOffset;
        std::memcpy(at, &item, sizeof item);
        std::memcpy(at + sizeof item, m.data(), m.size());
        h.writeOffset += static_cast<uint32_t>(bytes);
        SetHeader(toCamera_, h);
        return true;
    }
    // Every message the camera wrote since the last call.
    std::vector<std::vector<uint8_t>> Received() {
        std::vector<std::vector<uint8_t>> all;
        sIOPRingHeader h = Header(fromCamera_);
        while (h.readOffset != h.writeOffset && h.readOffset < kDataBytes) {
            sIOPRingItem item;
            const uint8_t* at = Data(fromCamera_) + h.readOffset;
            std::memcpy(&item, at, sizeof item);
            if (h.readOffset + sizeof item + item.length > kDataBytes)
                break;
            all.emplace_back(at + sizeof item, at + sizeof item + item.length);
            h.readOffset += static_cast<uint32_t>(CIOPRingBuffer::ItemBytes(item.length));
            if (h.readOffset >= kDataBytes)
                h.readOffset = 0;
        }
        SetHeader(fromCamera_, h);
        return all;
    }
    uint64_t toCamera() const { return toCamera_; }
    uint64_t fromCamera() const { return fromCamera_; }

private:
    void Format(uint64_t ring, uint32_t version) {
        std::memset(bus_.Bytes(ring, kRingBytes).data(), 0, kRingBytes);
        sIOPRingHeader h{};
        h.size = kDataBytes;
        h.version = version << 16;
        SetHeader(ring, h);
    }
    sIOPRingHeader Header(uint64_t ring) {
        sIOPRingHeader h;
        std::memcpy(&h, bus_.Bytes(ring, sizeof h).data(), sizeof h);
        return h;
    }
    void SetHeader(uint64_t ring, const sIOPRingHeader& h) {
        std::memcpy(bus_.Bytes(ring, sizeof h).data(), &h, sizeof h);
    }
    uint8_t* Data(uint64_t ring) {
        return bus_.Bytes(ring, kRingBytes).data() + sizeof(sIOPRingHeader);
    }

    sim::Bus& bus_;
    uint64_t toCamera_, fromCamera_;
    uint32_t version_;
};

}  // namespace lumen_tests
