#pragma once

// The neural accelerator's end of Lumen's media bus, from the host's side of the shared memory:
// it reads what the camera wrote into its write ring, hands each message to the program server's
// model, writes the model's answers into the camera's read ring and raises the camera's ring
// interrupt through the interrupt controller, as the accelerator's doorbell does. The camera lays
// both rings out when the host sets the endpoint; the peer only reads and writes them. A shared
// block is known by the handle that the host gave it (its address in granules).

#include <cstdint>
#include <cstring>
#include <vector>

#include "kfx/channels/CIOPRingBuffer.h"
#include "sim/core/bus.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/devices/neural/program_server_model.h"
#include "sim/host/lumen/shared_allocator.h"

namespace lumen_tests {

class AcceleratorPeer {
public:
    static constexpr uint32_t kRingBytes = 0x4000;
    // Line 102: the software-raise word 3, bit 6.
    static constexpr unsigned kRingLine = 102;

    AcceleratorPeer(sim::Bus& bus, sim::lumen::InterruptController& controller, uint64_t toCamera,
                    uint64_t fromCamera)
        : bus_(bus), controller_(controller), toCamera_(toCamera), fromCamera_(fromCamera) {}

    // Answers every message that the camera wrote since the last call; true when it rang.
    bool Poll() {
        const auto memory = [this](uint32_t handle, uint64_t offset, uint64_t size) -> uint8_t* {
            const uint64_t address =
                uint64_t{handle & 0xFFFFFF} * sim::host::SharedAllocator::kGranule + offset;
            return size ? bus_.Find(address, size) : nullptr;
        };
        bool wrote = false;
        for (const auto& m : Received())
            for (const auto& answer : model.Take(m, memory))
                wrote |= Send(answer);
        if (wrote)
            controller_.Raise(kRingLine / 32, 1u << (kRingLine % 32));
        return wrote;
    }
    // The camera has taken everything the peer wrote.
    bool Drained() {
        const sIOPRingHeader h = Header(toCamera_);
        return h.readOffset == h.writeOffset;
    }

    sim::neural::ProgramServerModel model;

private:
    std::vector<std::vector<uint8_t>> Received() {
        std::vector<std::vector<uint8_t>> all;
        sIOPRingHeader h = Header(fromCamera_);
        const uint32_t data = Data(h);
        while (h.readOffset != h.writeOffset && h.readOffset < data) {
            sIOPRingItem item;
            const uint8_t* at = Bytes(fromCamera_) + h.readOffset;
            std::memcpy(&item, at, sizeof item);
            if (h.readOffset + sizeof item + item.length > data)
                break;
            all.emplace_back(at + sizeof item, at + sizeof item + item.length);
            h.readOffset += static_cast<uint32_t>(CIOPRingBuffer::ItemBytes(item.length));
            if (h.readOffset >= data)
                h.readOffset = 0;
        }
        SetHeader(fromCamera_, h);
        return all;
    }
    // One message as one item; false when it would not fit before the end of the data area.
    bool Send(const std::vector<uint8_t>& m) {
        sIOPRingHeader h = Header(toCamera_);
        const size_t bytes = CIOPRingBuffer::ItemBytes(m.size());
        if (h.writeOffset + bytes >= Data(h))
            return false;
        sIOPRingItem item{};
        item.length = static_cast<uint32_t>(m.size());
        uint8_t* at = Bytes(toCamera_) + h.writeOffset;
        std::memcpy(at, &item, sizeof item);
        std::memcpy(at + sizeof item, m.data(), m.size());
        h.writeOffset += static_cast<uint32_t>(bytes);
        SetHeader(toCamera_, h);
        return true;
    }
    uint32_t Data(const sIOPRingHeader& h) const {
        return h.size < kRingBytes - sizeof(sIOPRingHeader)
                   ? h.size
                   : kRingBytes - static_cast<uint32_t>(sizeof(sIOPRingHeader));
    }
    sIOPRingHeader Header(uint64_t ring) {
        sIOPRingHeader h;
        std::memcpy(&h, bus_.Bytes(ring, sizeof h).data(), sizeof h);
        return h;
    }
    void SetHeader(uint64_t ring, const sIOPRingHeader& h) {
        std::memcpy(bus_.Bytes(ring, sizeof h).data(), &h, sizeof h);
    }
    uint8_t* Bytes(uint64_t ring) {
        return bus_.Bytes(ring, kRingBytes).data() + sizeof(sIOPRingHeader);
    }

    sim::Bus& bus_;
    sim::lumen::InterruptController& controller_;
    uint64_t toCamera_, fromCamera_;
};

}  // namespace lumen_tests
