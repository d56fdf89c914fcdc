#pragma once

// Warden under a rising and falling load of the ISP's traffic, as the host drives it: the mode
// and the ISP's activity set by command, telemetry of the battery and the energy hub switched on,
// then the load played while the host reads the bandwidth samples and the battery's power from
// the trace ring; at the end the reporting channels and the hub's page. Each figure stands beside
// the load's truth.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/power/warden_board.h"

namespace sim::power {

struct LoadAccount {
    // The state every `row` of virtual time.
    struct Row {
        Time at;  // Since the load began.
        uint32_t soc, dcs;
        double read, true_read;    // The last bandwidth sample and the load's mean over it, MiB/s.
        double write, true_write;  // MiB/s.
        double battery_mw, true_mw;
    };
    std::vector<Row> rows;
    bool stopped = false;  // The core stopped or the report did not come: the rest is unset.
    uint32_t highest_soc = 0, last_soc = 0;
    // The ISP's bandwidth samples, each against the load's mean between the two reads of its
    // counters that it took, in MiB/s.
    struct Bandwidth {
        Time at;
        double read, true_read, write, true_write;
    };
    std::vector<Bandwidth> bandwidth;
    double worst_bandwidth = 0;
    size_t power_samples = 0;
    std::optional<host::kit::ReportChannel> residency, bandwidth_channel;
    // The memory's read bytes and energy over its frequency states, from the reporting channels.
    uint64_t dram_read = 0, dram_energy = 0;
    double true_read = 0;  // Bytes that the load read in all.
    // The hub's battery channel: booked nJ against the load's over the same time, and the
    // reporting channel's total in mJ.
    std::string hub_name;
    double booked_nj = 0, true_nj = 0;
    // The load's energy over what the telemetry sampled: from its first read of the converter to
    // its last.
    double sampled_nj = 0;
    std::optional<uint64_t> energy_counter_mj;
};

// Lets `duration` of virtual time pass; false when a core stopped meanwhile.
using RunFor = std::function<bool(Time duration)>;
// Runs until `done`, within `within`; false when it did not come.
using RunUntil = std::function<bool(const std::function<bool()>& done, Time within)>;

// Plays the ISP's traffic up to `peak` MiB/s over `duration`, after the handshake.
LoadAccount PlayRisingAndFallingLoad(WardenImageBoard& board, const RunFor& run_for,
                                     const RunUntil& run_until, double peak, Time duration,
                                     Time row = Milliseconds(40));

// The trace code of a device's bandwidth sample, and of the power monitor's battery power.
uint32_t BandwidthTrace(uint32_t device);
inline constexpr uint32_t kBatteryPowerTrace = 0x86FC0000;
// The time base's ticks, as the trace ring stamps its records, in virtual time.
constexpr Time TicksToTime(uint64_t ticks) {
    return ticks * 1000 / 24;
}

}  // namespace sim::power
