#pragma once

// The camera-side peer of Neuron on a second emulated core of Neuron's chip. Its bus holds
// Lumen's own blocks, its RAM and the memory that its host keeps for it, all in the block of RAM
// that holds Neuron's host memory, and that host memory itself at the addresses where Neuron
// sees it, so that a ring or a buffer has one address on both sides. The doorbells join the two:
// Neuron rings the peer's line and the peer acknowledges it; the peer raises Neuron's ring
// interrupt through the fabric's window onto Neuron's interrupt controller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/devices/neural/peer_doorbell.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/neural/neuron_board.h"

namespace mediabus_tests {

// The peer's memory behind Neuron's host memory: its RAM, then its host's own region (the
// channels, the extra heap), which the peer sees at kPeerSharedBase.
inline constexpr uint64_t kPeerRamSize = 0x0100'0000;
inline constexpr uint64_t kPeerSharedBase = 0x4000'0000;
inline constexpr uint64_t kPeerSharedSize = 0x0800'0000;
inline constexpr uint64_t kPeerMemory = kPeerRamSize + kPeerSharedSize;
// The part of Neuron's host memory that serves the peer's shared-memory requests: the buffers
// that it announces to Neuron.
inline constexpr uint64_t kPeerPoolSize = 0x0100'0000;

class PeerCore {
public:
    // Maps the peer's bus and the doorbells on both sides; the board must have been made with
    // kPeerMemory bytes for a peer.
    PeerCore(sim::Chip& chip, sim::host::neural::NeuronBoard& neuron);

    // Boots the peer's image with these boot arguments.
    void Boot(std::vector<uint32_t> bootArgs);
    static std::string Image();

    std::string Terminal() const { return host ? host->TerminalText() : std::string(); }

    sim::Bus& bus;
    sim::emulated::EmulatedCore& core;
    sim::lumen::InterruptController controller;
    sim::lumen::DoorbellBlock doorbells{controller};
    sim::lumen::ClockRegister clockRegister{24};
    sim::lumen::ControlRegister control;
    sim::lumen::PerformanceMonitor performance;
    sim::neural::PeerDoorbell ring{"camera media-bus doorbell"};
    sim::neural::InterruptRaisePort neuronRaise;
    // The peer's host, made at boot.
    std::unique_ptr<sim::host::LumenHost> host;
    uint64_t pool;
};

}  // namespace mediabus_tests
