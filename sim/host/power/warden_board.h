#pragma once

// The reference board seen from the host. ReferenceBoard: its blocks, fed by a scripted load and
// mapped on a core's bus (the domain controller, the power manager's registers, the byte, DRAM
// and energy counters, the thermal sensor, the clusters' counters, the power manager's interrupt
// controller with its set registers, the converter on the SPMI controller). WardenImageBoard
// adds Warden's image around them: its RAM and the host's memory, the processor wrapper with its
// interrupt controller and mailbox, and the host's side (the kit's system endpoints, Warden's
// endpoint 0x20, the window and the energy hub's page).
//
// The same wiring serves the scenarios of the image on both kinds of core, `socsim warden` and
// the scenarios of Warden on the kit.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "sim/core/chip.h"
#include "sim/core/core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/spmi.h"
#include "sim/devices/kit/warden_blocks.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/devices/power/perf_state_controller.h"
#include "sim/devices/power/pmu_adc_model.h"
#include "sim/devices/power/register_block.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/shared_memory.h"
#include "sim/world/load.h"

namespace sim::power {

// What the reference board's counters read while `load` plays: the fabric's byte counters (1 +
// 2 x device read, 2 + 2 x device write), the DRAM's counters and the devices' energy counters.
uint64_t FabricCounter(const world::Load& load, uint32_t index, Time now);
uint64_t DramCounter(const world::Load& load, uint32_t index, Time now);
uint64_t EnergyCounter(const world::Load& load, uint32_t index, Time now);
// A raw conversion of the converter's channel: the battery's current in µA, its voltage in µV,
// a temperature otherwise.
int32_t ConverterReading(const world::Load& load, double battery_mv, uint8_t channel, Time now);

// A CPU cluster's counter block: its event counters count while the cluster runs, at `mhz`, a
// share `stall` of its cycles stalled.
class ClusterCounters : public Register64File {
public:
    ClusterCounters(std::string name, std::function<Time()> now);
    uint64_t Read64(uint64_t offset) override;
    bool running = false;
    double mhz = 1000;
    double stall = 0.2;

private:
    std::function<Time()> now_;
};

// What the camera's configurator is given for one request channel: where to write the value,
// where to ring, and the number of the bit to ring with.
struct RequestDescriptor {
    uint64_t scratch;
    uint64_t doorbell;
    uint32_t bit;
};

// The camera's side of a request channel: a value register and a doorbell, written as the
// camera's configurator writes them.
class CameraRequester {
public:
    CameraRequester(Bus& bus, RequestDescriptor descriptor) : bus_(bus), d_(descriptor) {}
    void Request(uint32_t value) {
        bus_.Write(d_.scratch, value, 4);
        bus_.Write(d_.doorbell, uint32_t{1} << d_.bit, 4);
    }
    // Bandwidth in MB/s, read and write; frequency in MHz with its dither period in us.
    void Bandwidth(uint32_t read, uint32_t write) { Request(read | write << 16); }
    void Clock(uint32_t mhz, uint32_t dither) { Request(mhz | dither << 16); }

private:
    Bus& bus_;
    RequestDescriptor d_;
};

// The request channel of `device` and `kind` in the performance information block.
std::optional<RequestDescriptor> FindRequestChannel(const warden::abi::sPerfInfoBlock& block,
                                                    std::string_view device, uint32_t kind);

class ReferenceBoard {
public:
    static constexpr unsigned kControllerLines = 512;

    // Maps the blocks on `bus`. The interrupt controller drives `icuOutput`, which the owner
    // wires to its core's controller.
    ReferenceBoard(Clock& clock, Bus& bus);
    ~ReferenceBoard();

    world::Load load;
    double battery_mv = 3800;
    // When each of the fabric's counters was read, in order: what a bandwidth sample measured.
    std::map<uint32_t, std::vector<Time>> fabricReads;
    // When the converter's first source was read: what each telemetry sample measured.
    std::vector<Time> converterReads;

    Line icuOutput{"warden icu"};
    // The controller's line count is a 10-bit field of its registers.
    kit::InterruptControllerV2 icu{"warden icu", icuOutput, kControllerLines};
    std::unique_ptr<PerfStateController> perfState;
    PowerManagerBlock powerManager;
    CounterBank fabric, dram, energy;
    ThermalSensorModel thermal{1};
    PowerManagerBlock samplerWindow;
    ClusterCounters clusters[2];
    InterruptSetBlock interruptSet;
    kit::SpmiController spmi;
    PmuAdcModel converter;

private:
    Clock& clock_;
};

class WardenImageBoard : public ReferenceBoard {
public:
    // Maps the RAM and the board on `bus`; `native` places the RAM at its own addresses.
    WardenImageBoard(Chip& chip, Bus& bus, Core& core, bool native);
    ~WardenImageBoard();

    // ---- Endpoint 0x20 ------------------------------------------------------------------------
    void Send(uint64_t message) { host.Send(warden::abi::kEndpoint, message); }
    // The messages from the firmware, in order.
    const std::vector<uint64_t>& received() const { return received_; }
    // The first message since `from` that `match` accepts.
    std::optional<uint64_t> Find(size_t from, const std::function<bool(uint64_t)>& match) const;
    std::optional<uint64_t> Find(size_t from, uint32_t type, uint32_t subType) const;
    // The first reply to a performance command of `code` since `from`.
    std::optional<uint64_t> CommandReply(size_t from, uint32_t code) const;

    // ---- The window ---------------------------------------------------------------------------
    // 0 until the readiness message was answered.
    uint64_t window() const { return window_; }
    // When not 0, the address that the initialisation gives in place of the window's.
    uint64_t initAddress = 0;
    // The energy hub's page, from the initialisation's reply; 0 before it.
    uint64_t hubPage() const;
    warden::abi::sPropertyTable Properties();
    // The index of the property of that name; kMaxPropertyEntries when there is none.
    uint32_t PropertyIndex(std::string_view name);
    warden::abi::sHubWindow Hub();
    warden::abi::sPerfInfoBlock InfoBlock();
    // The request channel published for `device` of `kind`, as the camera takes it.
    std::optional<RequestDescriptor> RequestChannel(std::string_view device, uint32_t kind);
    // Sets a telemetry source's periods in the window and starts it with `mask`.
    void StartTelemetry(uint32_t source, uint64_t mask, uint32_t minimum_us, uint32_t maximum_us);

    // ---- Reporting channels -------------------------------------------------------------------
    // The channel of that group and name from the last report the firmware refreshed.
    std::optional<host::kit::ReportChannel> Channel(std::string_view group,
                                                    std::string_view name) const;

    // ---- Trace events -------------------------------------------------------------------------
    // The records of the trace ring with that code, in order.
    std::vector<PLX_evtrace_record> Traces(uint32_t code) const;

    // What the firmware said: its messages, its log, its crash record and where it is.
    std::string LogText();

    Chip& chip;
    Bus& bus;
    Core& core;

    neural::Wrapper wrapper;
    std::unique_ptr<kit::GenericTimer> nativeTimer;
    host::SharedMemory shared;
    host::Arena kitArena, windowArena;
    host::kit::KitHost host;

private:
    void WriteDramPowerTable();

    uint64_t window_ = 0;
    bool hostRunning_ = false;
    std::vector<uint64_t> received_;
};

}  // namespace sim::power
