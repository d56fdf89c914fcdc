#pragma once

// The shape of a board: what Warden relies on. The values of one board live in power/data/.

#include <cstddef>
#include <cstdint>
#include <span>

#include "power/abi/boot.h"
#include "power/report/histogram.h"

namespace warden {

constexpr uint32_t kMaxDomains = 4;
constexpr uint32_t kMaxLevels = 3;
constexpr uint32_t kMaxDevices = 32;
constexpr uint32_t kDeviceStates = 10;
constexpr uint8_t kNoDomain = 255;
constexpr uint8_t kNoNode = 255;
constexpr uint8_t kNoDevice = 255;
constexpr uint32_t kMaxSlots = 12;
constexpr uint32_t kMaxOwners = 6;

enum DeviceKind : uint8_t {
    kKindGeneric = 0,
    kKindCpuComplex = 1,
    kKindEfficiencyCluster = 2,
    kKindPerformanceCluster = 3,
    kKindGpu = 4,
    kKindNeural = 5,
};

enum DeviceFlags : uint8_t {
    kFlagGroupMember = 1,
    kFlagRealTime = 2,
    kFlagCounters = 4,
};

// A domain of the performance-state device.
struct DomainConfig {
    const char* name;
    const char* level_names[kMaxLevels];
    uint8_t level_count;
    uint8_t dependent;                      // kNoDomain: none.
    uint8_t dependent_minimum[kMaxLevels];  // Of the dependent, for each level of this domain.
    uint8_t codes[kMaxLevels];              // Hardware level codes.
    uint8_t sleep_floor;
    uint32_t block;           // Index of the domain's 0x4000-byte register block.
    uint32_t control_offset;  // In the block.
    uint32_t line;            // Completion interrupt; 0 polls.
    uint32_t ack_offset;
    bool has_ack;
    bool has_status;  // The control register reports the running level.
    // The level's voltage: base + 3.125 mV x ((register >> shift) & 0xFF).
    uint64_t voltage_registers[kMaxLevels];  // Offsets in the device's range.
    uint8_t voltage_shift;
    uint32_t voltage_base_mv;
    // Owner letters of the domain's fixed slots.
    char fixed_owner, floor_owner, range_owner, governor_owner, rt_owner;
    uint8_t fixed_level;  // The board's own request in slot 0.
};

// The four fields of one level of a threshold controller.
struct ThresholdLevel {
    uint32_t up_level;
    uint32_t up_debounce;
    uint32_t down_level;
    uint32_t down_debounce;
};
struct ThresholdRecord {
    ThresholdLevel levels[kMaxLevels];
};

enum BandwidthController : uint8_t { kBwCombined = 0, kBwRead = 1, kBwWrite = 2 };

// The initial record of one of a device's threshold controllers: the bandwidth bank, or the stall
// bank that parameters 7 and 8 share; a domain; a controller (BandwidthController). The lists are
// shared by the devices that have the same; a controller that no entry names starts at 0.
struct ControllerInit {
    bool stall;
    uint8_t domain;
    uint8_t controller;
    ThresholdRecord record;
};

// The histograms of a sampled device: bandwidth read, write and memory; device power.
struct SampleHistograms {
    HistogramObject objects[4];
};

// The histograms of a device's requests: "RT BW Req." of each slot (read, write), "Clock Req.".
struct RequestHistograms {
    HistogramObject real_time[2][2];
    HistogramObject clock;
};

struct DeviceConfig {
    const char* name;
    DeviceKind kind;
    uint8_t flags;
    uint8_t group;  // Index of the group device when kFlagGroupMember.
    uint16_t id;
    uint8_t trace_id;
    uint8_t hub_node;                                                // kNoNode: none.
    uint8_t read_selectors[2], write_selectors[2], memory_selector;  // 1 to 43, 0 none.
    uint32_t activity_line;                                          // 0: none.
    uint16_t clock_levels[kMaxLevels];                               // Ascending, 0 ends.
    uint8_t clock_domain;
    char owner;
    uint8_t group_threshold;  // For a group device: active above this many members.
    // Level needed in each domain for each activity state; has_table says which domains.
    uint8_t has_table;  // Bit d: domain d.
    uint8_t constraint[kMaxDomains][kDeviceStates];
    bool has_controllers;                         // Whether sampling steps them.
    std::span<const ControllerInit> controllers;  // Their initial records.
    const SampleHistograms* histograms;           // Null: none.
    const RequestHistograms* request_histograms;  // Null: none.
    uint32_t power_counter;                       // Code of the power counter; 0 none.
    uint8_t energy_block = 0xFF;                  // Its energy block; 0xFF none.
    uint8_t counter_device;                       // Index into the board's counter devices.
};

// The memory-controller ("DCS") sample and governor.
struct GovernorConfig {
    ThresholdRecord record;
    uint32_t sampling_period_us;
    uint8_t rt_group_device;  // kNoDevice: none.
    uint32_t rt_group_constraint;
    // Memory-controller energy: c(i), d(i), k.
    uint32_t idle_coefficient[kMaxLevels];
    uint32_t traffic_coefficient[kMaxLevels];
    uint32_t busy_coefficient;
    uint32_t voltage_mv[kMaxLevels];  // V(i) of the DRAM frequency states.
    // The memory controller's energy record by DRAM frequency state, whose busy time A enters
    // the DRAM energy; null: none.
    const struct EnergyEntryConfig* energy_record;
    uint32_t dram_divisors[kMaxLevels];  // Of the counters d4 and d6 in each state; 0 means 1.
};

// Real-time bandwidth thresholds of a domain (MiB/s), for levels 1 and 2.
struct RtThresholds {
    uint32_t read[2];
    uint32_t write[2];
    uint32_t combined[2];
};

struct PerfBoard {
    std::span<const DomainConfig> domains;
    std::span<const DeviceConfig> devices;
    GovernorConfig governor;
    uint32_t rt_domain_count;  // Domains 0 .. count-1 take real-time requests.
    RtThresholds rt_thresholds[kMaxDomains];
    uint32_t sampling_mask;                   // Set bit: never sampled.
    uint32_t counter_mask;                    // Set bit: optional counters not read.
    uint32_t value_register_base;             // In the power-manager block; 0 means 0xB8000.
    uint32_t state_register_base;             // 0 means 0xB8000.
    uint32_t kind4_offset;                    // 0 means 0x70200.
    uint32_t kind4_index;                     // 0: use the kind-4 offset.
    HistogramObject residency[kMaxDomains];   // "State Residency", by domain.
    HistogramObject drivers[kMaxDomains];     // "Perf Drivers", by domain.
    HistogramObject dcs_bandwidth[2];         // "Bandwidth" read and write of the DCS.
    HistogramObject sampling_delay;           // "Sampling Delay".
    HistogramObject rt_delay;                 // "BW Req. Delay".
    std::span<const uint32_t> property_keys;  // The "PM" provider's keys.
    std::span<const struct EnergyBlockConfig> energy_blocks;
    uint64_t energy_counters;  // Offset of counters A and B in the power manager's block.
};

}  // namespace warden

namespace warden {

struct TelemetrySourceConfig;
struct PmuInitEntry;
struct HubNodeRecord;

// The 32-bit switches that the boot configuration gives.
struct Features {
    bool translation = false;
    bool monitor_report = false;
    bool release_hold = true;
    bool dram_counters = false;
    bool power_monitor = false;
    bool telemetry = false;
    bool sampler = false;
    uint8_t debug_report = 0;  // Report kind 3 or 4; anything else is off.
    bool external = false;
    bool energy_hub = false;
    bool energy_detail = false;  // The flagged energy blocks publish each entry too.
};

struct ConverterConfig {
    uint8_t slave;
    uint32_t layout;
    uint32_t lines[2];
    uint16_t extra_enable;
    std::span<const PmuInitEntry> init;
};

struct MonitorBoard {
    uint64_t power_mask, voltage_mask, current_mask;  // By the source's channel records.
    uint32_t period_us;
    uint32_t tau, target, kp, ki;  // Both loops.
    HistogramObject histogram;
};

// A histogram that the board attaches to a hub channel: of the power booked to it, or of its
// voltage or temperature.
struct HubHistogram {
    enum Kind : uint8_t { kPower = 0, kVoltageTemperature = 1 };
    uint8_t node;
    uint8_t sub_channel;
    Kind kind;
    HistogramObject object;
};

// A pin that sampler 0 sets to its pin mode: its identifier and its register in the power
// manager's block, whose bits 0-1 hold the pin's state. The pins "L" and "K" take the pin
// controller's alternate operation, `alternate`, with the state inverted.
struct SamplerPin {
    char id;
    uint32_t state_register;
    uint32_t alternate;
};

// Everything Warden is told about one board.
struct WardenBoard {
    const PerfBoard* perf;  // Null: no performance machinery.
    Features features;
    const ConverterConfig* converter;  // Null: no converter.
    const TelemetrySourceConfig* telemetry[2];
    const MonitorBoard* monitor;
    uint64_t hub_channels_of_telemetry[2];  // Channel records whose groups book to the hub.
    uint32_t hub_doorbell_line;
    std::span<const HubHistogram> hub_histograms;
    uint64_t interrupt_controller_physical;
    uint32_t interrupt_set_offset;  // 0 means 0x1C000.
    uint64_t sampler_window_size;   // 0 means 0x10000000.
    std::span<const SamplerPin> sampler_pins;
    uint32_t routing_bit;  // Bit n of the register at 0xD4004.
    // The other routing registers of the power-manager block: bit 16 set in the first two, 3
    // written to the third. An offset of 0 is no register.
    uint32_t routing_controls[2];
    uint32_t routing_mode;
    uint8_t dram_configuration;  // The DRAM configuration byte of the energy formula.
};

// The boot configuration that an image carries before the loader patches it: the board's.
constexpr abi::sBootConfig DefaultBootConfig(const WardenBoard& board) {
    const Features& f = board.features;
    return {.translation = f.translation,
            .monitor_report = f.monitor_report,
            .release_hold = f.release_hold,
            .dram_counters = f.dram_counters,
            .power_monitor = f.power_monitor,
            .telemetry = f.telemetry,
            .sampler = f.sampler,
            .debug_report = f.debug_report,
            .external = f.external,
            .energy_hub = f.energy_hub,
            .routing_bit = board.routing_bit,
            .power_stack = 0,
            .sampling_mask = abi::kBoardMask,
            .counter_mask = abi::kBoardMask,
            .energy_detail = f.energy_detail,
            .histogram_limit = 0};
}

constexpr Features FeaturesOf(const abi::sBootConfig& boot) {
    return {.translation = boot.translation != 0,
            .monitor_report = boot.monitor_report != 0,
            .release_hold = boot.release_hold != 0,
            .dram_counters = boot.dram_counters != 0,
            .power_monitor = boot.power_monitor != 0,
            .telemetry = boot.telemetry != 0,
            .sampler = boot.sampler != 0,
            .debug_report =
                uint8_t(boot.debug_report == 3 || boot.debug_report == 4 ? boot.debug_report : 0),
            .external = boot.external != 0,
            .energy_hub = boot.energy_hub != 0,
            .energy_detail = boot.energy_detail != 0};
}

}  // namespace warden
