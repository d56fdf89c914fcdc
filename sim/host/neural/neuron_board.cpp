#include "sim/host/neural/neuron_board.h"

#include "sim/host/kit/core_timer.h"

#include <stdexcept>

namespace sim::host::neural {
namespace {

using namespace sim::neural;
namespace image = neuron_image;

constexpr uint32_t kPlatformId = 0x352;
constexpr uint32_t kBootArgs = 64;

Ram& FirmwareRam(Chip& chip, bool native, uint64_t peerMemory, const NeuronBoard::Beside* beside) {
    if (beside)
        return *beside->block;
    if (native)
        return chip.AddRam("neuron", image::kRamSize, image::kRamBase);
    return chip.AddRam("neuron", image::kRamSize + image::kHostMemorySize + peerMemory);
}

}  // namespace

AcceleratorBlocks::AcceleratorBlocks(Clock& clock, Bus& bus,
                                     sim::kit::InterruptController& controller)
    : control(kChipWord, controller.line(kDoorbellLine)),
      timeCode(clock, 24),
      pmu(clock),
      engine(clock, bus, pmu.enginePower(), [this] { return timeCode.Now(); }),
      dpe("neural estimator", pmu.enginePower()),
      dpeSystem("neural system estimator", pmu.enginePower()),
      qox("neural quality of experience", pmu.enginePower()) {
    bus.Map(kControlBase, kControlSize, control);
    bus.Map(kTimeCodeBase, kTimeCodeSize, timeCode);
    bus.Map(kTimerFrequencyBase, kTimerFrequencySize, frequency);
    bus.Map(kL2CacheBase, kL2CacheSize, l2cache);
    bus.Map(kEngineBase, kEngineSize, engine);
    bus.Map(kPmuBase, PowerUnit::kSize, pmu);
    bus.Map(kDpeBase, kEstimatorBlockSize, dpe, &pmu.enginePower());
    bus.Map(kDpeSystemBase, kEstimatorBlockSize, dpeSystem, &pmu.enginePower());
    bus.Map(kQoxBase, kEstimatorBlockSize, qox, &pmu.enginePower());
    engine.eventLine().Watch(
        [&controller](bool high) { controller.line(kEngineEventLine).Set(high); });
    engine.debugLine().Watch(
        [&controller](bool high) { controller.line(kEngineDebugLine).Set(high); });
    control.onEngineReset = [this](uint32_t value) { engine.ResetWritten(value); };
}

void ControlBlockDoorbells::Connect(std::function<void(unsigned)> onFirmwareDoorbell,
                                    std::function<void(unsigned, uint32_t)> onSharedWrite) {
    block_.onFirmwareDoorbell = std::move(onFirmwareDoorbell);
    block_.onSharedWrite = std::move(onSharedWrite);
}

NeuronBoard::NeuronBoard(Chip& chip, Bus& bus, Core& core, bool native, uint64_t peerMemory)
    : NeuronBoard(chip, bus, core, native, peerMemory, nullptr) {}

NeuronBoard::NeuronBoard(Chip& chip, Bus& bus, Core& core, const Beside& beside)
    : NeuronBoard(chip, bus, core, false, 0, &beside) {}

NeuronBoard::NeuronBoard(Chip& chip, Bus& bus, Core& core, bool native, uint64_t peerMemory,
                         const Beside* beside)
    : chip(chip),
      bus(bus),
      core(core),
      ram(FirmwareRam(chip, native, peerMemory, beside)),
      hostRam(
          native ? &chip.AddRam("host", image::kHostMemorySize + peerMemory, image::kHostMemoryBase)
                 : nullptr),
      wrapper(core.interrupt()),
      blocks(chip.clock(), bus, wrapper.controller()),
      shared(bus),
      kitArena("kit host", kKitBase, kKitSize),
      clientArena("neuron client", kClientBase,
                  kClientSize - (beside ? beside->windowSize : uint64_t{0})),
      kit(chip.clock(), wrapper.mailbox(), shared, kitArena,
          kit::KitHost::Options{.sharedMailbox = true}),
      doorbells(control),
      channels(bus, doorbells,
               LumenHost::Config{.sharedBase = kChannelsBase,
                                 .sharedSize = kChannelsSize,
                                 .physicalBase = static_cast<uint32_t>(image::kRamBase),
                                 .platformId = kPlatformId,
                                 .bootArgs = std::vector<uint32_t>(kBootArgs, 0)}),
      peerMemory_(peerMemory) {
    if (beside) {
        if (beside->windowSize == 0 || beside->windowSize >= kClientSize)
            throw std::logic_error("the shared window must lie in the client's memory");
        ramOffset_ = beside->offset;
        windowBase_ = kClientBase + kClientSize - beside->windowSize;
        const uint64_t host = ramOffset_ + image::kRamSize;
        const uint64_t below = windowBase_ - image::kHostMemoryBase;
        const uint64_t above = below + beside->windowSize;
        bus.MapRam(image::kRamBase, ram, ramOffset_, image::kRamSize);
        bus.MapRam(image::kHostMemoryBase, ram, host, below);
        bus.MapRam(windowBase_, ram, beside->windowOffset, beside->windowSize);
        bus.MapRam(image::kHostMemoryBase + above, ram, host + above,
                   image::kHostMemorySize - above);
    } else if (hostRam) {
        bus.MapRam(image::kRamBase, ram);
        bus.MapRam(image::kHostMemoryBase, *hostRam, 0, image::kHostMemorySize);
    } else {
        bus.MapRam(image::kRamBase, ram, 0, image::kRamSize);
        bus.MapRam(image::kHostMemoryBase, ram, image::kRamSize, image::kHostMemorySize);
    }
    bus.Map(kWrapperBase, kWrapperSize, wrapper);
    nativeTimer = sim::host::kit::WireCoreTimer(core, wrapper.controller());
    channels.onReceived = [this](const std::string& channel, const LumenHost::Entry& entry) {
        Received(channel, entry);
    };
}

NeuronBoard::Window NeuronBoard::HostMemory() const {
    if (hostRam)
        return {hostRam, 0, image::kHostMemorySize};
    return {&ram, ramOffset_ + image::kRamSize, image::kHostMemorySize};
}

NeuronBoard::Window NeuronBoard::PeerMemory() const {
    const Window host = HostMemory();
    return {host.ram, host.offset + host.size, peerMemory_};
}

uint64_t NeuronBoard::Allocate(uint64_t size, uint64_t alignment) {
    return clientArena.Allocate(size, alignment);
}

void NeuronBoard::Write(uint64_t address, std::span<const uint8_t> bytes) {
    auto target = shared.Bytes(address, bytes.size());
    std::copy(bytes.begin(), bytes.end(), target.begin());
}

std::vector<uint8_t> NeuronBoard::Read(uint64_t address, uint64_t size) {
    const auto bytes = shared.Bytes(address, size);
    return {bytes.begin(), bytes.end()};
}

sCZneCmdProgramLoad NeuronBoard::Place(const Sections& sections) {
    return sim::host::neural::Place(
        sections, {.allocate = [this](uint64_t size,
                                      uint64_t alignment) { return Allocate(size, alignment); },
                   .write = [this](uint64_t address,
                                   std::span<const uint8_t> bytes) { Write(address, bytes); }});
}

uint32_t NeuronBoard::Command(std::span<const uint8_t> frame) {
    // The host's own buffers, out of the way of what the firmware asks the host for.
    const uint64_t address = Allocate(frame.size() < 64 ? 64 : frame.size(), 64);
    Write(address, frame);
    if (!channels.SendEntry(
            "IO", {static_cast<uint32_t>(address), static_cast<uint32_t>(frame.size()), 0}))
        return 0;
    return static_cast<uint32_t>(address);
}

std::optional<std::vector<uint8_t>> NeuronBoard::Answer(uint32_t address) {
    for (const LumenHost::Entry& e : channels.answers("IO"))
        if (e.address == address)
            return Read(e.address, e.length);
    return std::nullopt;
}

uint16_t NeuronBoard::Status(const std::vector<uint8_t>& frame) {
    return frame.size() >= 8 ? static_cast<uint16_t>(frame[6] | frame[7] << 8) : 0xFFFF;
}

void NeuronBoard::Received(const std::string& channel, const LumenHost::Entry& entry) {
    if (channel != "IO_T2H" || entry.length < sizeof(sRpcHeader))
        return;
    const auto header = shared.Read<sRpcHeader>(entry.address);
    switch (header.id) {
    case CZNE_CMD_PROGRAM_EVENT:
        programEvents.push_back(shared.Read<sRpcProgramEvent>(entry.address));
        break;
    case CZNE_CMD_DBG_EVENT:
        dbgEvents.push_back(shared.Read<sRpcDbgEvent>(entry.address));
        break;
    case CZNE_CMD_CH_RESET_NOTIFICATION:
        resets.push_back(shared.Read<sRpcResetNotification>(entry.address));
        break;
    case CZNE_CMD_CH_WAYMARK_NOTIFICATION_GROUP:
        traceRecords += shared.Read<uint32_t>(entry.address + 0x0C);
        break;
    default:
        break;
    }
}

std::vector<uint32_t> NeuronBoard::EventsOf(uint64_t uuid) const {
    std::vector<uint32_t> statuses;
    for (const sRpcProgramEvent& e : programEvents)
        if (e.uuid == uuid)
            statuses.push_back(e.status);
    return statuses;
}

}  // namespace sim::host::neural
