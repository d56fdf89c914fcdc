#pragma once

// The reference board: one chip's register map, domains, devices, thresholds and coefficients.
// Every value here is synthetic and of the right shape; a real board replaces this folder.

#include <cstdint>

#include "power/board.h"
#include "power/telemetry/telemetry.h"

namespace warden::reference {

// Physical register ranges.
constexpr uint64_t kPowerManagerBase = 0x23B000000;  // Value, state and routing registers.
constexpr uint64_t kPowerManagerSize = 0x100000;
constexpr uint64_t kPerfStateBase = 0x23B100000;
constexpr uint64_t kPerfStateSize = 0x20000;
constexpr uint64_t kFabricBase = 0x23B200000;        // Block 0: 64 u64 byte counters.
constexpr uint64_t kDramCountersBase = 0x23B210000;  // The DRAM counter block.
constexpr uint64_t kThermalBase = 0x23B220000;
constexpr uint64_t kEnergyCountersBase = 0x23B230000;  // One u64 nJ counter per device.
constexpr uint64_t kClusterBase[2] = {0x23B300000, 0x23B380000};
constexpr uint64_t kClusterSize = 0x80000;
constexpr uint32_t kClusterCores = 2;
constexpr uint64_t kInterruptSetSize = 0x4000 * 128;

constexpr uint32_t kThermalOffset = 0x100;  // Group 1.
constexpr uint32_t kFabricCounters = 64;

// Domains.
enum : uint32_t { kSoc = 0, kDcs = 1, kDisp = 2, kDomainCount = 3 };
extern const DomainConfig kDomains[kDomainCount];
constexpr uint32_t kControlOffset = 0x20;
constexpr uint32_t kAckOffset = 0x40;
constexpr uint64_t kVoltageRegisters = 0x10000;
constexpr uint64_t VoltageRegister(uint32_t domain, uint32_t level) {
    return kVoltageRegisters + 4 * (3 * domain + level);
}
constexpr uint32_t kVoltageBaseMv = 500;
// What the voltage registers hold: code x 3.125 mV above the base.
constexpr uint8_t kVoltageCodes[kDomainCount][3] = {{96, 112, 128}, {80, 104, 128}, {96, 112, 0}};

// Devices, in the order the controllers know them.
enum : uint32_t {
    kCpu = 0,
    kEcpu,
    kPcpu,
    kGpu,
    kIsp,
    kVddQve,
    kDisp0,
    kVenc,
    kVdec,
    kJpeg,
    kMsr,
    kNxr,
    kPcie,
    kSbr,
    kQxp,
    kDeviceCount
};
extern const DeviceConfig kDevices[kDeviceCount];
constexpr uint16_t DeviceId(uint32_t index) {
    return uint16_t(0x100 + index);
}
constexpr uint8_t ReadSelector(uint32_t index) {
    return uint8_t(1 + 2 * index);
}
constexpr uint8_t WriteSelector(uint32_t index) {
    return uint8_t(2 + 2 * index);
}
constexpr uint32_t kEcpuActivityLine = 10, kPcpuActivityLine = 11, kGpuActivityLine = 12;
constexpr uint32_t kSocCompletionLine = 20, kDispCompletionLine = 21;

// Counter devices, by the devices' counter_device index.
enum : uint8_t {
    kEcpuCounters = 0,
    kPcpuCounters = 1,
    kGpuEnergy = 2,
    kIspEnergy = 3,
    kCounterDeviceCount = 4
};

extern const PerfBoard kPerfBoard;

// Telemetry: one converter on SPMI, its source 0 measuring the battery.
constexpr uint8_t kConverterSlave = 0x0F;
constexpr uint32_t kConverterLine = 30;
constexpr uint32_t kHubDoorbellLine = 50;
constexpr uint64_t kInterruptControllerBase = 0x23BC00000;
constexpr uint64_t kSpmiBase = 0x23B900000;           // The SPMI controller of the converters.
constexpr uint64_t kSamplerWindowBase = 0x200000000;  // The register sampler's window.
enum : uint8_t { kChannelCurrent = 1, kChannelVoltage = 2, kChannelTemperature = 3 };
// The battery's nominal voltage is calibrated: 3500 mV plus 3.125 mV for each step of the low
// byte of this register of the power manager's block.
constexpr uint32_t kBatteryCalibrationRegister = 0xE0000;
constexpr uint32_t kBatteryCalibrationBaseMv = 3500;
// The pins that sampler 0 sets, by their state registers in the power manager's block.
constexpr uint32_t kSamplerPinRegisters = 0xE1000;
constexpr uint32_t kPinAlternate = 1u << 8;
extern const SamplerPin kSamplerPins[3];
extern const TelemetrySourceConfig kBatterySource;
extern const MonitorBoard kMonitor;
extern const ConverterConfig kConverter;
extern const WardenBoard kBoard;
// The image's boot configuration: the board's, unless the loader patched it.
abi::sBootConfig BootConfig();

}  // namespace warden::reference
