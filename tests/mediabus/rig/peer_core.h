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

#include <filesystem>

#include "neural/abi/commands.h"
#include "sim/core/chip.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/devices/neural/peer_doorbell.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/host/patch_bay.h"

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
    // Maps the peer's bus and the doorbells on both sides and places endpoint 0's rings in
    // Neuron's host memory; the board must have been made with kPeerMemory bytes for a peer.
    PeerCore(sim::Chip& chip, sim::host::neural::NeuronBoard& neuron);

    // The host's command that sets up or closes Neuron's end of endpoint 0.
    sCZneCmdIpcEndpoint NeuronEnd(uint16_t id) const;
    // Writes the loader's records into Neuron's patch bay that name this peer's doorbell
    // register as the one its media bus may ring: Neuron refuses an endpoint whose doorbell its
    // board does not name, and this peer's doorbell is not the camera's raise words.
    static void NameDoorbell(sim::host::PatchBay& neuronPatchBay);
    // Boots the peer's image with the other end, to ask for built-in program `program` and
    // call its procedure `calls` times. Neuron's end must be set up first: Neuron formats the
    // rings.
    void Boot(const std::filesystem::path& image, uint32_t program, uint32_t calls);

    std::string Terminal() const { return host ? host->TerminalText() : std::string(); }
    bool Done() const { return Terminal().find("PEER: done") != std::string::npos; }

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
    uint64_t toNeuron;    // the ring that Neuron reads
    uint64_t fromNeuron;  // the ring that Neuron writes
};

}  // namespace mediabus_tests
