/*
 * Builds the constant tables that describe one board: its power domains, devices, controllers,
 * histograms, energy entries and battery telemetry. Small constexpr makers fill a
 * value-initialised config with common settings, and wrappers such as Cluster and WithControllers
 * take a config by value and return it changed, so they nest inside the kDevices entries.
 * kPerfBoard gathers the performance tables, kBoard points at it and at the other tables, and the
 * boot record is built from kBoard. Tables hold each other's addresses, so they have to stay at
 * namespace scope.
 */
#include "power/data/reference_board.h"

#include <array>
#include <span>

#include "kit/boot/boot.h"
#include "power/abi/messages.h"
#include "power/energy/energy_model.h"
#include "power/hub/energy_hub.h"

namespace warden::reference {

namespace {

// Names are handed out from the bottom, so the two-level DISP domain gets VMIN and VNOM and no
// VMAX.
constexpr const char* kLevels[3] = {"VMIN", "VNOM", "VMAX"};

// Builds one domain from the values that differ between them; the rest is the same for all three.
// The minimum array pairs each level with the lowest level allowed in the dependent domain: DCS
// passes {0, 1, 2} with kSoc, so DCS level 2 needs SOC level 2. A domain with kNoDomain passes
// zeros. The count must not exceed 3, the size of kLevels.
constexpr DomainConfig MakeDomain(const char* name, uint8_t count, uint8_t dependent,
                                  std::array<uint8_t, 3> minimum, std::array<uint8_t, 3> codes,
                                  uint32_t index, uint32_t line, bool ack) {
    DomainConfig d{};
    d.name = name;
    for (uint32_t s = 0; s < count; ++s)
        d.level_names[s] = kLevels[s];
    d.level_count = count;
    d.dependent = dependent;
    // Runs over all three slots whatever the count, so DISP also fills its third slot, with code 0
    // and a voltage register. Code that walks these arrays has to stop at level_count.
    for (uint32_t s = 0; s < 3; ++s) {
        d.dependent_minimum[s] = minimum[s];
        d.codes[s] = codes[s];
        d.voltage_registers[s] = VoltageRegister(index, s);
    }
    d.sleep_floor = 0;
    d.block = index;
    d.control_offset = kControlOffset;
    d.line = line;
    d.ack_offset = kAckOffset;
    d.has_ack = ack;
    d.has_status = true;
    d.voltage_shift = 0;
    d.voltage_base_mv = kVoltageBaseMv;
    d.fixed_owner = 'B';
    d.floor_owner = 'H';
    d.range_owner = 'H';
    d.governor_owner = 'M';
    d.rt_owner = 'R';
    d.fixed_level = 0;
    return d;
}

// Traffic thresholds in MiB/s for the three levels: go up above `up`, down below `down`.
constexpr ThresholdRecord Thresholds(uint32_t up0, uint32_t up1, uint32_t down1, uint32_t down2,
                                     uint32_t debounce) {
    // The lowest level has no way down and the highest no way up, so those pairs are zero. With
    // kSocTraffic, level 0 is left above 2000 and level 1 is left above 4000 or below 1500, while
    // level 2 is left below 3000. Each down threshold lies under the up threshold that led to its
    // level, so traffic hovering near one limit does not flip the level back and forth.
    return {{{up0, debounce, 0, 0}, {up1, debounce, down1, debounce}, {0, 0, down2, debounce}}};
}

// Histogram descriptors, indices below the default limit of 46.
enum : uint32_t {
    kHistSocResidency = 0,
    kHistDcsResidency,
    kHistDispResidency,
    kHistSocDrivers,
    kHistDcsDrivers,
    kHistDispDrivers,
    kHistDcsRead,
    kHistDcsWrite,
    kHistSamplingDelay,
    kHistRtDelay,
    kHistIspRtRead,
    kHistIspRtWrite,
    kHistIspRt2Read,
    kHistIspRt2Write,
    kHistIspClock,
    kHistDispRtRead,
    kHistDispRtWrite,
    kHistFirstDevice,  // Four per sampled device from here: read, write, memory, power.
    // The 16 leaves room for four devices with four histograms each, 17 to 32, so battery power is
    // 33. A fifth sampled device needs a larger gap here, or its histograms would share indices
    // with the battery's.
    kHistBatteryPower = kHistFirstDevice + 16,
    kHistBatteryVoltage,
};
constexpr HistogramObject Bandwidth(uint32_t index, const char* name) {
    return {HistogramDescriptor(index, false, 32, 500), name, "MB"};
}
constexpr HistogramObject Power(uint32_t index, const char* name) {
    return {HistogramDescriptor(index, false, 20, 100), name, "mW"};
}

// Four histograms from `index` on.
constexpr SampleHistograms Sampled(uint32_t index, const char* name) {
    return {{Bandwidth(index, name), Bandwidth(index + 1, name), Bandwidth(index + 2, name),
             Power(index + 3, name)}};
}
// The starting points are 17, 21, 25 and 29, in steps of four.
constexpr SampleHistograms kEcpuHistograms = Sampled(kHistFirstDevice, "ECPU");
constexpr SampleHistograms kPcpuHistograms = Sampled(kHistFirstDevice + 4, "PCPU");
constexpr SampleHistograms kGpuHistograms = Sampled(kHistFirstDevice + 8, "GPU");
constexpr SampleHistograms kIspHistograms = Sampled(kHistFirstDevice + 12, "ISP");

// Sets what every device needs and marks the optional links as absent: no group, no hub node, no
// clock domain and 0xFF for the counter device. Makers and wrappers overwrite these afterwards.
// The id, the trace id and the first read and write selectors all derive from index, so two
// devices must not share one. The histograms are kept by pointer and have to outlive the config;
// the callers pass namespace-scope constants.
constexpr DeviceConfig MakeDevice(uint32_t index, const char* name, DeviceKind kind, uint8_t flags,
                                  char owner, const SampleHistograms* histograms = nullptr) {
    DeviceConfig d{};
    d.name = name;
    d.kind = kind;
    d.flags = flags;
    d.group = kNoDevice;
    d.id = DeviceId(index);
    d.trace_id = uint8_t(index);
    d.hub_node = kNoNode;
    d.read_selectors[0] = ReadSelector(index);
    d.write_selectors[0] = WriteSelector(index);
    d.owner = owner;
    d.clock_domain = kNoDomain;
    d.counter_device = 0xFF;
    d.histograms = histograms;
    return d;
}

constexpr ThresholdRecord kSocTraffic = Thresholds(2000, 4000, 1500, 3000, 2);
constexpr ThresholdRecord kDcsTraffic = Thresholds(2500, 5000, 2000, 4000, 2);
constexpr ThresholdRecord kSocStall = Thresholds(600, 900, 400, 700, 1);
// The three sets of controllers that the devices share: traffic in the SOC and DCS domains by
// each bandwidth controller, the SOC stall controller, and both.
constexpr ControllerInit kClusterControllers[] = {
    {false, kSoc, kBwCombined, kSocTraffic},
    {false, kSoc, kBwRead, kSocTraffic},
    {false, kSoc, kBwWrite, kSocTraffic},
    {false, kDcs, kBwCombined, kDcsTraffic},
    {false, kDcs, kBwRead, kDcsTraffic},
    {false, kDcs, kBwWrite, kDcsTraffic},
    {true, kSoc, 0, kSocStall},
};
// Both spans cut kClusterControllers by position: the first six entries are bandwidth controllers
// and the seventh is the stall controller. Adding or reordering entries means changing the 6 in
// both lines.
constexpr std::span<const ControllerInit> kBandwidthControllers(kClusterControllers, 6);
constexpr std::span<const ControllerInit> kStallControllers(kClusterControllers + 6, 1);

// Compares identity, not contents: two spans match when they start at the same element and have
// the same length. That is enough here, because every controller set is a view into
// kClusterControllers.
constexpr bool Same(std::span<const ControllerInit> a, std::span<const ControllerInit> b) {
    return a.data() == b.data() && a.size() == b.size();
}

// Adds the bandwidth controllers to whatever Cluster may have set. ECPU and PCPU arrive with the
// stall controller and leave with all seven entries, while GPU and ISP arrive with none and get
// six. Apply it once per device: a config that already has all seven does not match the stall span
// and would drop back to six.
constexpr DeviceConfig WithControllers(DeviceConfig d) {
    d.has_controllers = true;
    d.controllers = Same(d.controllers, kStallControllers)
                        ? std::span<const ControllerInit>(kClusterControllers)
                        : kBandwidthControllers;
    return d;
}

// The counterpart of WithControllers: it adds the stall controller and gives all seven entries if
// the bandwidth set is already there, so the two wrappers can be nested in either order. The flag
// is ORed in, which keeps the kFlagCounters passed to MakeDevice.
constexpr DeviceConfig Cluster(DeviceConfig d, uint32_t line, uint8_t counters) {
    d.flags |= kFlagGroupMember;
    d.group = kCpu;
    d.activity_line = line;
    d.counter_device = counters;
    d.controllers = Same(d.controllers, kBandwidthControllers)
                        ? std::span<const ControllerInit>(kClusterControllers)
                        : kStallControllers;
    return d;
}

// The device that Cluster names as the group of ECPU and PCPU. It has no controllers or histograms
// of its own; those are on the two clusters.
constexpr DeviceConfig MakeCpu() {
    DeviceConfig d = MakeDevice(kCpu, "CPU", kKindCpuComplex, kFlagCounters, 'C');
    d.group_threshold = 0;
    return d;
}

constexpr DeviceConfig MakeGpu() {
    DeviceConfig d =
        WithControllers(MakeDevice(kGpu, "GPU", kKindGpu, kFlagCounters, 'G', &kGpuHistograms));
    d.activity_line = kGpuActivityLine;
    // has_table is a bit mask by domain, so only the SOC row of constraint is announced.
    d.has_table = 1u << kSoc;
    // The loop starts at 1 because state 0 keeps the 0 from value-initialisation; every other
    // state gets a constraint of 1.
    for (uint32_t s = 1; s < kDeviceStates; ++s)
        d.constraint[kSoc][s] = 1;
    d.counter_device = kGpuEnergy;
    d.power_counter = 0x20001;
    d.hub_node = 12;  // "GPU"
    return d;
}

constexpr RequestHistograms kIspRequests = {
    {{Bandwidth(kHistIspRtRead, "ISP"), Bandwidth(kHistIspRtWrite, "ISP")},
     {Bandwidth(kHistIspRt2Read, "ISP"), Bandwidth(kHistIspRt2Write, "ISP")}},
    {HistogramDescriptor(kHistIspClock, false, 12, 50), "ISP", "MHz"}};
// Only the first read and write pair is filled; the second pair and the clock histogram stay
// empty, unlike those of ISP.
constexpr RequestHistograms kDispRequests = {
    {{Bandwidth(kHistDispRtRead, "DISP0"), Bandwidth(kHistDispRtWrite, "DISP0")}, {}}, {}};

constexpr DeviceConfig MakeIsp() {
    DeviceConfig d = WithControllers(
        MakeDevice(kIsp, "ISP", kKindGeneric, kFlagRealTime | kFlagCounters, 'I', &kIspHistograms));
    // One clock in MHz for each of the three levels of the SOC domain, which clock_domain names
    // below.
    d.clock_levels[0] = 300;
    d.clock_levels[1] = 427;
    d.clock_levels[2] = 533;
    d.clock_domain = kSoc;
    d.request_histograms = &kIspRequests;
    d.counter_device = kIspEnergy;
    d.power_counter = 0x20001;
    d.hub_node = 14;  // "ISP"
    return d;
}

// Its constraint is on the DISP domain, where GPU and VENC have theirs on SOC. The governor in
// kPerfBoard also names this device as its real-time group device.
constexpr DeviceConfig MakeDisp() {
    DeviceConfig d = MakeDevice(kDisp0, "DISP0", kKindGeneric, kFlagRealTime, 'D');
    d.has_table = 1u << kDisp;
    for (uint32_t s = 1; s < kDeviceStates; ++s)
        d.constraint[kDisp][s] = 1;
    d.request_histograms = &kDispRequests;
    return d;
}

// The block is a position in kEnergyBlocks. VDEC passes 0, the MEDIA block, whose entries also
// cover VENC and JPEG.
constexpr DeviceConfig WithEnergyBlock(DeviceConfig d, uint8_t block, uint8_t node) {
    d.energy_block = block;
    d.hub_node = node;
    return d;
}

constexpr DeviceConfig MakeVenc() {
    DeviceConfig d = MakeDevice(kVenc, "VENC", kKindGeneric, 0, 'V');
    d.has_table = 1u << kSoc;
    for (uint32_t s = 1; s < kDeviceStates; ++s)
        d.constraint[kSoc][s] = 1;
    return d;
}

// Media blocks without meters: energy from their time at each SOC level.
constexpr EnergyEntryConfig kMediaEntries[] = {
    {"VENC", 0, 0, 0, 400, 1000, {150, 180, 210}},
    {"VDEC", 0, 0, 0, 300, 1000, {120, 140, 170}},
    {"JPEG", 0, 0, 0, 100, 1000, {60, 70, 80}},
};
// The memory controller's busy time is energy counter 1.
constexpr EnergyEntryConfig kMemoryControllerEntry = {"DCS", 0, 1, 0, 0, 0, {0, 0, 0}};

// Adding a block in front of MEDIA would change the position that VDEC refers to.
constexpr EnergyBlockConfig kEnergyBlocks[] = {{"MEDIA", kMediaEntries, true}};

constexpr uint32_t kKeys[] = {
    0x00000000, 0x01000000,                                                  // Masks.
    0x13000000, 0x13100000, 0x14000000, 0x14100000, 0x15000000, 0x15100000,  // DCS real time.
    0x16000000, 0x16100000, 0x16110000, 0x16130000, 0x16230000,              // Governor.
    0x24201000, 0x24602000, 0x24602010, 0x24612000,                          // ISP.
    0x33201000, 0x32201000,                                                  // GPU, PCPU.
};

}  // namespace

// Entries stand in the order SOC, DCS, DISP, which the residency and driver histograms in
// kPerfBoard repeat. The two-level DISP domain pads its third code with 0.
const DomainConfig kDomains[kDomainCount] = {
    MakeDomain("SOC", 3, kNoDomain, {0, 0, 0}, {0x2, 0x5, 0x9}, kSoc, kSocCompletionLine, true),
    // Memory at a higher level needs the SOC voltage to follow first.
    MakeDomain("DCS", 3, kSoc, {0, 1, 2}, {0x1, 0x3, 0x7}, kDcs, 0, false),
    MakeDomain("DISP", 2, kNoDomain, {0, 0, 0}, {0x4, 0xC, 0}, kDisp, kDispCompletionLine, true),
};

// Each entry passes its own index constant to its maker, and other tables refer to devices by the
// same constants, as Cluster does with kCpu. In the nested entries the innermost call runs first:
// MakeDevice, then Cluster, then WithControllers.
const DeviceConfig kDevices[kDeviceCount] = {
    MakeCpu(),
    WithControllers(Cluster(
        MakeDevice(kEcpu, "ECPU", kKindEfficiencyCluster, kFlagCounters, 'C', &kEcpuHistograms),
        kEcpuActivityLine, kEcpuCounters)),
    WithControllers(Cluster(
        MakeDevice(kPcpu, "PCPU", kKindPerformanceCluster, kFlagCounters, 'C', &kPcpuHistograms),
        kPcpuActivityLine, kPcpuCounters)),
    MakeGpu(),
    MakeIsp(),
    MakeDevice(kVddQve, "VDD_QVE", kKindGeneric, 0, 'O'),
    MakeDisp(),
    MakeVenc(),
    WithEnergyBlock(MakeDevice(kVdec, "VDEC", kKindGeneric, kFlagCounters, 'O'), 0, 16),
    MakeDevice(kJpeg, "JPEG", kKindGeneric, 0, 'O'),
    MakeDevice(kMsr, "MSR", kKindGeneric, 0, 'O'),
    MakeDevice(kNxr, "NXR", kKindNeural, kFlagCounters, 'N'),
    MakeDevice(kPcie, "PCIE", kKindGeneric, 0, 'O'),
    MakeDevice(kSbr, "SBR", kKindGeneric, 0, 'O'),
    MakeDevice(kQxp, "QXP", kKindGeneric, 0, 'O'),
};

// The residency histograms are sized 3, 3 and 2 to match the level counts in kDomains, so a change
// to a domain's levels has to be made here too. The governor's record uses the same shape as the
// controllers' thresholds: level 1 is left above 6000 or below 2500.
const PerfBoard kPerfBoard = {
    .domains = kDomains,
    .devices = kDevices,
    .governor =
        {
            .record = Thresholds(3000, 6000, 2500, 5000, 1),
            .sampling_period_us = 1000,
            .rt_group_device = kDisp0,
            .rt_group_constraint = 5000,
            .idle_coefficient = {20, 30, 45},
            .traffic_coefficient = {900, 1000, 1100},
            .busy_coefficient = 60,
            .voltage_mv = {750, 825, 900},
            .energy_record = &kMemoryControllerEntry,
            .dram_divisors = {1, 1, 1},
        },
    .rt_domain_count = 2,
    .rt_thresholds = {{{2000, 4000}, {2000, 4000}, {3000, 6000}},
                      {{1000, 3000}, {1000, 3000}, {1500, 4500}}},
    .sampling_mask = 0,
    .counter_mask = 0,
    .value_register_base = 0,
    .state_register_base = 0,
    .kind4_offset = 0,
    .kind4_index = 0,
    .residency = {{HistogramDescriptor(kHistSocResidency, true, 3, 1), "SOC", nullptr},
                  {HistogramDescriptor(kHistDcsResidency, true, 3, 1), "DCS", nullptr},
                  {HistogramDescriptor(kHistDispResidency, true, 2, 1), "DISP", nullptr}},
    .drivers = {{HistogramDescriptor(kHistSocDrivers, true, 64, 1), "SOC", nullptr},
                {HistogramDescriptor(kHistDcsDrivers, true, 64, 1), "DCS", nullptr},
                {HistogramDescriptor(kHistDispDrivers, true, 32, 1), "DISP", nullptr}},
    .dcs_bandwidth = {Bandwidth(kHistDcsRead, "DCS"), Bandwidth(kHistDcsWrite, "DCS")},
    .sampling_delay = {HistogramDescriptor(kHistSamplingDelay, false, 20, 100), "pm_work", "us"},
    .rt_delay = {HistogramDescriptor(kHistRtDelay, false, 20, 50), "DCS", "us"},
    .property_keys = kKeys,
    .energy_blocks = kEnergyBlocks,
    .energy_counters = 0xC0000,
};

}  // namespace warden::reference

namespace warden::reference {

namespace {
// Battery current in uA and voltage in uV, summed over the conversions of a period.
constexpr TelemetryChannel kBatteryChannels[] = {
    {8, 0, kChannelCurrent, "IBAT", 1, 0},
    {9, 0, kChannelVoltage, "VBAT", 1, 0},
    {16, 1, kChannelTemperature, "TBAT", 1, 0},
};
constexpr PmuInitEntry kConverterInit[] = {{0x2100, 0x03, 0x01}, {0, 0, 0}};

// The battery's hub channel: its power in steps of 250 mW, and a voltage histogram of 100 mV
// steps that no sample books.
constexpr HubHistogram kHubHistograms[] = {
    {kNodeBat,
     0,
     HubHistogram::kPower,
     {HistogramDescriptor(kHistBatteryPower, false, 32, 250), "BAT", "mW"}},
    {kNodeBat,
     0,
     HubHistogram::kVoltageTemperature,
     {HistogramDescriptor(kHistBatteryVoltage, false, 16, 100), "BAT", "mV"}},
};

}  // namespace

// The pin registers are 4 bytes apart, and the second and third pins also carry kPinAlternate.
const SamplerPin kSamplerPins[3] = {
    {'A', kSamplerPinRegisters, 0},
    {'L', kSamplerPinRegisters + 4, kPinAlternate},
    {'K', kSamplerPinRegisters + 8, kPinAlternate},
};

const TelemetrySourceConfig kBatterySource{
    .channels = kBatteryChannels,
    .nominal_mv = {3800, 3800, 3800, 3800, 3800, 3800, 3800, 3800, 3800, 3800, 3800, 3800},
    .calibration_base_mv = kBatteryCalibrationBaseMv,
    .calibration_registers = {kBatteryCalibrationRegister},
};

// The masks select monitor outputs by bit: bit 0 is the current and bit 1 the voltage, and no
// output is marked as power. The masks depend on the output order, so reordering the outputs means
// changing them.
const MonitorBoard kMonitor{
    .power_mask = 0,
    .voltage_mask = 1u << 1,  // Positions among the monitor's outputs: IBAT, VBAT.
    .current_mask = 1u << 0,
    .period_us = 10000,
    .tau = 65536,
    .target = 262144,
    .kp = 32768,
    .ki = 0,
    .histogram = {},
};

const ConverterConfig kConverter{
    .slave = kConverterSlave,
    .layout = 0,
    .lines = {kConverterLine, 0},
    .extra_enable = 0,
    .init = kConverterInit,
};

// This can be constexpr although kPerfBoard, kMonitor and others are merely const, because it
// takes their addresses and does not read their values. The monitor, telemetry, sampler and hub
// fields hold the data for the features switched on at the top. Only the first telemetry slot has
// a source; the second is null, and its hub channel mask is 0 to match.
constexpr WardenBoard kBoard{
    .perf = &kPerfBoard,
    .features = {.translation = false,
                 .monitor_report = false,
                 .release_hold = true,
                 .dram_counters = true,
                 .power_monitor = true,
                 .telemetry = true,
                 .sampler = true,
                 .debug_report = 0,
                 .external = true,
                 .energy_hub = true,
                 .energy_detail = true},
    .converter = &kConverter,
    .telemetry = {&kBatterySource, nullptr},
    .monitor = &kMonitor,
    .hub_channels_of_telemetry = {0b011, 0},
    .hub_doorbell_line = kHubDoorbellLine,
    .hub_histograms = kHubHistograms,
    .interrupt_controller_physical = kInterruptControllerBase,
    .interrupt_set_offset = 0,
    .sampler_window_size = 0x10000,
    .sampler_pins = kSamplerPins,
    .routing_bit = 3,
    .routing_controls = {0xD4010, 0xD4014},
    .routing_mode = 0xD4018,
    .dram_configuration = 1,
};

namespace {
// Where the loader finds the boot configuration, and patches it.
PLX_PATCHBAY PLX_patchbay_record<abi::kBootConfigTag, abi::sBootConfig> boot_config{
    DefaultBootConfig(kBoard)};
}  // namespace

// Returns the value held in the patchable record, so the caller gets what the loader wrote there.
// Calling DefaultBootConfig(kBoard) instead would give the built-in defaults and miss any patch.
abi::sBootConfig BootConfig() {
    return boot_config.value;
}

}  // namespace warden::reference
