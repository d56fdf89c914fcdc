#pragma once

// Neuron on a chip, seen from the host: the coprocessor's devices (the wrapper with its interrupt
// controller and mailbox, the control block, the time code, the accelerator's engine, its power
// unit and estimator), the RAM and the host memory, the host's drivers of the framework's
// channels and of the kit's system endpoints, and the host's client of Neuron's commands.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kfx/abi/handshake.h"
#include "neural/abi/back_channel.h"
#include "neural/abi/commands.h"
#include "neural/abi/program.h"
#include "neural/image/neuron.h"
#include "sim/core/bus.h"
#include "sim/core/chip.h"
#include "sim/core/core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/neural/engine.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/devices/neural/power.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/host/neural/program_builder.h"
#include "sim/host/shared_memory.h"

namespace sim::host::neural {

inline constexpr uint32_t kChipWord = 0x000B2007;
inline constexpr uint64_t kPmuBase = 0x2'6B8A'0000;
inline constexpr uint64_t kDpeBase = 0x2'6B8E'C000;
inline constexpr uint64_t kDpeSystemBase = 0x2'6B8F'0000;
inline constexpr uint64_t kQoxBase = 0x2'6B8F'4000;
inline constexpr uint64_t kEstimatorBlockSize = 0x1000;

// The accelerator's blocks where the firmware finds them: the control block, the time code, the
// timer's frequency, the L2 cache's errors, the power unit, the engine and the three estimator
// blocks on the core's bus, the doorbell and the engine's lines on the wrapper's controller.
struct AcceleratorBlocks {
    AcceleratorBlocks(Clock& clock, Bus& bus, sim::kit::InterruptController& controller);

    sim::neural::ControlBlock control;
    sim::neural::TimeCode timeCode;
    sim::neural::TimerFrequency frequency{24};
    sim::neural::L2CacheErrors l2cache;
    sim::neural::PowerUnit pmu;
    sim::neural::Engine engine;
    sim::neural::PoweredRegisters dpe, dpeSystem, qox;
};

// The host memory's parts: the channels' region (rings, the extra heap, the firmware's shared
// requests), the client's own buffers and the kit endpoints' buffers.
inline constexpr uint64_t kChannelsBase = neuron_image::kHostMemoryBase;
inline constexpr uint64_t kChannelsSize = 0x0A00'0000;
inline constexpr uint64_t kClientBase = kChannelsBase + kChannelsSize;
inline constexpr uint64_t kClientSize = 0x0400'0000;
inline constexpr uint64_t kKitBase = kClientBase + kClientSize;
inline constexpr uint64_t kKitSize = 0x0200'0000;

// The control block's doorbells and shared registers as the channels' host reaches them.
class ControlBlockDoorbells : public HostDoorbells {
public:
    explicit ControlBlockDoorbells(sim::neural::ControlBlock& block) : block_(block) {}
    void RingFirmware(unsigned doorbell) override { block_.RingFirmware(doorbell); }
    uint32_t Shared(unsigned index) const override { return block_.Shared(index); }
    void SetShared(unsigned index, uint32_t value) override { block_.SetShared(index, value); }
    void Connect(std::function<void(unsigned)> onFirmwareDoorbell,
                 std::function<void(unsigned, uint32_t)> onSharedWrite) override;

private:
    sim::neural::ControlBlock& block_;
};

class NeuronBoard {
public:
    // Maps RAM and the devices on `bus`, and the host's drivers; `native` places the RAM in place.
    // `peerMemory` bytes behind the host memory, in its block but not on Neuron's bus, are kept
    // for a peer coprocessor on the same chip, whose RAM must share the block with the memory
    // the host gives both.
    NeuronBoard(Chip& chip, Bus& bus, Core& core, bool native, uint64_t peerMemory = 0);

    // Beside another coprocessor on the emulated core: Neuron's RAM and host memory lie in
    // `block` from `offset`, which holds the other's memory too, and the top `window.size` bytes
    // of the client's part of the host memory show memory of the other's (window.offset in
    // `block`), which the two share. The client's own buffers come from what is left.
    struct Beside {
        Ram* block;
        uint64_t offset;
        uint64_t windowOffset;
        uint64_t windowSize;
    };
    NeuronBoard(Chip& chip, Bus& bus, Core& core, const Beside& beside);

    // ---- The firmware as the host sees it -----------------------------------------------------
    // The channels are up and the controller answers.
    bool Released() const { return channels.released(); }
    // The firmware wrote the shutdown or suspend word and stopped.
    bool PoweredDown() const { return control.Shared(0) == kHandshakeWord; }
    std::string Terminal() const { return channels.TerminalText(); }

    // ---- Commands on "IO" --------------------------------------------------------------------
    // Sends a frame; its address, 0 when the ring is full.
    uint32_t Command(std::span<const uint8_t> frame);
    // A record sent as its own bytes; a container would send its pointers, so it must be given
    // as a span.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    uint32_t Command(const T& record) {
        return Command(std::span(reinterpret_cast<const uint8_t*>(&record), sizeof(record)));
    }
    // The answered frame, once the firmware has given it back.
    std::optional<std::vector<uint8_t>> Answer(uint32_t address);
    static uint16_t Status(const std::vector<uint8_t>& frame);
    template <typename T>
    static T As(const std::vector<uint8_t>& frame) {
        T value{};
        std::memcpy(&value, frame.data(), std::min(sizeof(T), frame.size()));
        return value;
    }

    // ---- Host memory ---------------------------------------------------------------------------
    uint64_t Allocate(uint64_t size, uint64_t alignment = 256);
    void Write(uint64_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> Read(uint64_t address, uint64_t size);
    // Places a program's sections and gives the load record that describes them.
    sCZneCmdProgramLoad Place(const Sections& sections);

    // Where the host memory and the peer's memory lie in their block of RAM.
    struct Window {
        Ram* ram;
        uint64_t offset;
        uint64_t size;
    };
    Window HostMemory() const;
    Window PeerMemory() const;
    // Where the memory shared with the coprocessor beside lies in Neuron's view; 0 when none.
    uint64_t SharedWindowBase() const { return windowBase_; }

    // ---- What arrives on "IO_T2H" ------------------------------------------------------------
    std::vector<sRpcProgramEvent> programEvents;
    std::vector<sRpcDbgEvent> dbgEvents;
    std::vector<sRpcResetNotification> resets;
    uint32_t traceRecords = 0;
    // The program events of one call, in order.
    std::vector<uint32_t> EventsOf(uint64_t uuid) const;

    Chip& chip;
    Bus& bus;
    Core& core;
    // The firmware's RAM and the host's memory: two blocks in place on the build machine's core,
    // one block in two windows on the emulated core, which needs all its RAM in one.
    Ram& ram;
    Ram* hostRam;
    sim::neural::Wrapper wrapper;
    AcceleratorBlocks blocks;
    // The blocks by name.
    sim::neural::ControlBlock& control = blocks.control;
    sim::neural::TimeCode& timeCode = blocks.timeCode;
    sim::neural::TimerFrequency& frequency = blocks.frequency;
    sim::neural::L2CacheErrors& l2cache = blocks.l2cache;
    sim::neural::PowerUnit& pmu = blocks.pmu;
    sim::neural::Engine& engine = blocks.engine;
    sim::neural::PoweredRegisters &dpe = blocks.dpe, &dpeSystem = blocks.dpeSystem,
                                  &qox = blocks.qox;
    std::unique_ptr<sim::kit::GenericTimer> nativeTimer;
    SharedMemory shared;
    Arena kitArena;
    Arena clientArena;
    kit::KitHost kit;
    ControlBlockDoorbells doorbells;
    LumenHost channels;

private:
    NeuronBoard(Chip& chip, Bus& bus, Core& core, bool native, uint64_t peerMemory,
                const Beside* beside);

    uint64_t peerMemory_;
    uint64_t ramOffset_ = 0;   // of the firmware's RAM in its block
    uint64_t windowBase_ = 0;  // of the shared window, in Neuron's view
    void Received(const std::string& channel, const LumenHost::Entry& entry);
};

}  // namespace sim::host::neural
