#include "tests/mediabus/rig/peer_core.h"

#include <stdexcept>

#include "kfx/abi/memory_map.h"
#include "kfx/channels/CIOPRingBuffer.h"
#include "neural/image/neuron.h"
#include "tests/mediabus/peer/peer_map.h"

namespace mediabus_tests {
namespace {

namespace peer = mediabus_peer;

constexpr uint64_t kGranule = 0x4000;
constexpr uint32_t kRingBytes = sizeof(sIOPRingHeader) + 0x4000;

sim::Bus& PeerBus(sim::Chip& chip) {
    return chip.AddBus("mediabus_peer");
}

}  // namespace

PeerCore::PeerCore(sim::Chip& chip, sim::host::neural::NeuronBoard& neuron)
    : bus(PeerBus(chip)),
      core(static_cast<sim::emulated::EmulatedCore&>(chip.AddCore(
          std::make_unique<sim::emulated::EmulatedCore>("mediabus_peer", chip.clock(), bus)))),
      neuronRaise(neuron.wrapper.controller()),
      pool(neuron.Allocate(kPeerPoolSize, kGranule)),
      toNeuron(neuron.Allocate(kRingBytes, 256)),
      fromNeuron(neuron.Allocate(kRingBytes, 256)) {
    const auto own = neuron.PeerMemory();
    const auto shared = neuron.HostMemory();
    if (own.size < kPeerMemory)
        throw std::logic_error("the board keeps no memory for a peer");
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

    controller.output().Watch([this](bool high) { core.interrupt().Set(high); });
    core.timerOutput().Watch([this](bool high) { controller.SetTimer(0, high); });
    ring.output().Watch([this](bool high) { controller.SetLine(peer::kPeerRingInterrupt, high); });

    // One host serves both: a handle that the peer's host gave out names the same memory to
    // Neuron, at the same address.
    neuron.channels.sharedElsewhere =
        [this](uint32_t handle) -> std::optional<sim::host::LumenHost::Remappable> {
        if (!host)
            return std::nullopt;
        const auto& blocks = host->allocator().blocks();
        const auto found = blocks.find(uint64_t{handle} * kGranule);
        if (found == blocks.end())
            return std::nullopt;
        return sim::host::LumenHost::Remappable{found->first,
                                                static_cast<uint32_t>(found->second.length)};
    };
}

sCZneCmdIpcEndpoint PeerCore::NeuronEnd(uint16_t id) const {
    sCZneCmdIpcEndpoint e{};
    e.header.id = id;
    e.endpoint = 0;
    e.readRing = toNeuron;
    e.readRingLength = kRingBytes;
    e.writeRing = fromNeuron;
    e.writeRingLength = kRingBytes;
    e.doorbellRegister = peer::kPeerDoorbell;
    e.doorbellBit = peer::kPeerDoorbellBit;
    return e;
}

void PeerCore::NameDoorbell(sim::host::PatchBay& neuronPatchBay) {
    neuronPatchBay.Set(neuron_image::kPeerDoorbellsTag, uint64_t{peer::kPeerDoorbell});
    neuronPatchBay.Set(neuron_image::kPeerDoorbellsSizeTag,
                       static_cast<uint32_t>(sim::neural::PeerDoorbell::kSize));
}

void PeerCore::Boot(const std::filesystem::path& image, uint32_t program, uint32_t calls) {
    std::vector<uint32_t> args(peer::kBootArgCount);
    args[peer::kBootReadRing] = static_cast<uint32_t>(fromNeuron);
    args[peer::kBootReadLength] = kRingBytes;
    args[peer::kBootWriteRing] = static_cast<uint32_t>(toNeuron);
    args[peer::kBootWriteLength] = kRingBytes;
    args[peer::kBootProgram] = program;
    args[peer::kBootCalls] = calls;
    host = std::make_unique<sim::host::LumenHost>(
        bus, doorbells,
        sim::host::LumenHost::Config{.sharedBase = kPeerSharedBase,
                                     .sharedSize = kPeerSharedSize,
                                     .physicalBase = kLumenRamBase,
                                     .bootArgs = std::move(args),
                                     .allocatorSize = kPeerPoolSize,
                                     .allocatorBase = pool});
    core.Boot({.name = "mediabus_peer", .image = image});
}

}  // namespace mediabus_tests
