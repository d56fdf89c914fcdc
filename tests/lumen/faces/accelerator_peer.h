#pragma once

// The neural accelerator's end of Lumen's media bus, from the host's side of the shared memory:
// it reads what the camera wrote into its write ring, hands each message to the program server's
// model, writes the model's answers into the camera's read ring and raises the camera's ring
// interrupt through the interrupt controller, as the accelerator's doorbell does. The camera lays
// both rings out when the host sets the endpoint; the peer only reads and writes them. A shared
// block is known by the handle that the host gave it (its address in granules).

#include <cstdint>
#include <vector>

#include "sim/core/bus.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/devices/neural/program_server_model.h"
#include "sim/host/lumen/shared_allocator.h"
#include "tests/lumen/host_ring.h"

namespace lumen_tests {

class AcceleratorPeer {
public:
    static constexpr uint32_t kRingBytes = 0x4000;
    // Line 102: the software-raise word 3, bit 6.
    static constexpr unsigned kRingLine = 102;

    AcceleratorPeer(sim::Bus& bus, sim::lumen::InterruptController& controller, uint64_t toCamera,
                    uint64_t fromCamera)
        : bus_(bus),
          controller_(controller),
          toCamera_(bus, toCamera, kRingBytes),
          fromCamera_(bus, fromCamera, kRingBytes) {}

    // Answers every message that the camera wrote since the last call; true when it rang.
    bool Poll() {
        const auto memory = [this](uint32_t handle, uint64_t offset, uint64_t size) -> uint8_t* {
            const uint64_t address =
                uint64_t{handle & 0xFFFFFF} * sim::host::SharedAllocator::kGranule + offset;
            return size ? bus_.Find(address, size) : nullptr;
        };
        bool wrote = false;
        for (const auto& m : fromCamera_.Read())
            for (const auto& answer : model.Take(m, memory))
                wrote |= toCamera_.Write(answer);
        if (wrote)
            controller_.Raise(kRingLine / 32, 1u << (kRingLine % 32));
        return wrote;
    }
    // The camera has taken everything the peer wrote.
    bool Drained() { return toCamera_.Drained(); }

    sim::neural::ProgramServerModel model;

private:
    sim::Bus& bus_;
    sim::lumen::InterruptController& controller_;
    HostRing toCamera_, fromCamera_;
};

}  // namespace lumen_tests
