/*
 * Builds the peer's side of the two-core chip: the constructor wires buses, memory and interrupts,
 * and Boot then makes the host and starts the image. Buffers come from a pool taken out of
 * Neuron's host memory, which is mapped on the peer's bus too, so an address from the pool needs
 * no translation between the cores. Neuron's channels look up the peer's handles through a
 * callback that reads the allocator of that host.
 */
#include "tests/mediabus/peer_core.h"

#include <stdexcept>

#include "kfx/abi/memory_map.h"
#include "sim/scenario/scenario.h"
#include "tests/mediabus/peer/peer_map.h"

namespace mediabus_tests {
namespace {

namespace peer = mediabus_peer;

// A handle times this is a buffer's address, so the pool is aligned to it as well.
constexpr uint64_t kGranule = 0x4000;

sim::Bus& PeerBus(sim::Chip& chip) {
    return chip.AddBus("mediabus_peer");
}

}  // namespace

PeerCore::PeerCore(sim::Chip& chip, sim::host::neural::NeuronBoard& neuron)
    : bus(PeerBus(chip)),
      core(static_cast<sim::emulated::EmulatedCore&>(chip.AddCore(
          std::make_unique<sim::emulated::EmulatedCore>("mediabus_peer", chip.clock(), bus)))),
      neuronRaise(neuron.wrapper.controller()),
      pool(neuron.Allocate(kPeerPoolSize, kGranule)) {
    const auto own = neuron.PeerMemory();
    const auto shared = neuron.HostMemory();
    if (own.size < kPeerMemory)
        throw std::logic_error("the board keeps no memory for a peer");
    // The board's block for the peer is split in two: the first 0x0100'0000 bytes are its RAM, the
    // 0x0800'0000 after them its host's region.
    bus.MapRam(kLumenRamBase, *own.ram, own.offset, kPeerRamSize);
    bus.MapRam(kPeerSharedBase, *own.ram, own.offset + kPeerRamSize, kPeerSharedSize);
    bus.MapRam(neuron_image::kHostMemoryBase, *shared.ram, shared.offset, shared.size);
    bus.Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize, controller);
    bus.Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
    bus.Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
    bus.Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
    bus.Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
    bus.Map(peer::kPeerDoorbellInPeer, sim::neural::PeerDoorbell::kSize, ring.receiver());
    bus.Map(peer::kNeuronRaiseWindow, sim::neural::InterruptRaisePort::kSize, neuronRaise);
    neuron.bus.Map(peer::kPeerDoorbellInNeuron, sim::neural::PeerDoorbell::kSize, ring.sender());

    // These callbacks, and the one given to Neuron's channels, hold `this`, so the object must
    // stay in place for as long as the chip runs.
    controller.output().Watch([this](bool high) { core.interrupt().Set(high); });
    core.timerOutput().Watch([this](bool high) { controller.SetTimer(0, high); });
    ring.output().Watch([this](bool high) { controller.SetLine(peer::kPeerRingInterrupt, high); });

    // One host serves both: a handle that the peer's host gave out names the same memory to
    // Neuron, at the same address.
    neuron.channels.sharedElsewhere =
        [this](uint32_t handle) -> std::optional<sim::host::LumenHost::Remappable> {
        // Until Boot has made the host, no handle resolves.
        if (!host)
            return std::nullopt;
        const auto& blocks = host->allocator().blocks();
        // Only the start of a block matches. The product is 64 bits wide: handle 0x40001 gives
        // 0x1'0000'4000, which 32 bits would cut to 0x4000.
        const auto found = blocks.find(uint64_t{handle} * kGranule);
        if (found == blocks.end())
            return std::nullopt;
        return sim::host::LumenHost::Remappable{found->first,
                                                static_cast<uint32_t>(found->second.length)};
    };
}

std::string PeerCore::Image() {
    return (sim::ImageDirectory() / "mediabus_peer.bin").string();
}

void PeerCore::Boot(std::vector<uint32_t> bootArgs) {
    // The host comes before the core starts, so the boot arguments and the allocator are there
    // when the image first runs.
    host = std::make_unique<sim::host::LumenHost>(
        bus, doorbells,
        sim::host::LumenHost::Config{.sharedBase = kPeerSharedBase,
                                     .sharedSize = kPeerSharedSize,
                                     .physicalBase = kLumenRamBase,
                                     .bootArgs = std::move(bootArgs),
                                     .allocatorSize = kPeerPoolSize,
                                     .allocatorBase = pool});
    core.Boot({.name = "mediabus_peer", .image = Image()});
}

}  // namespace mediabus_tests
