#pragma once

// The 64-bit words that Warden and the host exchange on endpoint 0x20.

#include <cstdint>

#include "kit/abi/bits.h"

namespace warden::abi {

constexpr uint32_t kEndpoint = 0x20;
constexpr const char* kEndpointName = "warden";
constexpr uint32_t kEndpointQueueLength = 32;

// Every message.
constexpr plx_bits kType{52, 4};
constexpr plx_bits kSubType{48, 4};  // Types 0 and 1.
constexpr plx_bits kPayload{0, 48};

enum MessageType : uint64_t {
    kTypeControl = 0,
    kTypeEnergyHub = 1,
    kTypePerformance = 2,
    kTypePowerMonitor = 3,
    kTypeTelemetry = 4,
    kTypeSampler = 5,
    kTypeExternal = 6,
};

constexpr uint64_t Message(uint64_t type, uint64_t sub_type, uint64_t payload) {
    return kType.put(type) | kSubType.put(sub_type) | kPayload.put(payload);
}

// Type 0.
enum ControlSubType : uint64_t {
    kControlReady = 0,
    kControlInit = 1,
    kControlInitReply = 2,
    kControlPropertySet = 3,
    kControlPropertyReply = 4,
    kControlPing = 5,
    kControlPingReply = 6,
};

// The readiness payload.
constexpr plx_bits kReadyTelemetrySources{0, 2};
constexpr plx_bits kReadySampler{6, 1};
constexpr plx_bits kReadyMonitorSource0{8, 1};
constexpr plx_bits kReadyMonitorSource1{9, 1};
constexpr plx_bits kReadyReportByte{11, 8};

constexpr plx_bits kInitWindowAddress{0, 48};
constexpr plx_bits kInitReplyHubPage{0, 26};
constexpr plx_bits kPropertyIndex{32, 8};
constexpr plx_bits kPropertyValue{0, 32};
constexpr uint32_t kNoValue = 0xFFFFFFFF;

// Type 1: energy-hub channels and host rings.
enum EnergyHubSubType : uint64_t {
    kHubSwitchOn = 0,
    kHubSwitchOnReply = 1,
    kHubSwitchOff = 2,
    kHubSwitchOffReply = 3,
    kHubRingAttach = 4,
    kHubRingAttachReply = 5,
    kHubRingDetach = 6,
    kHubRingDetachReply = 7,
};
constexpr plx_bits kHubChannelMask{0, 48};
constexpr plx_bits kHubRingChannel{42, 6};
constexpr plx_bits kHubRingPage{16, 26};
constexpr plx_bits kHubRingCapacity{0, 16};  // In 32-byte records.

// Type 2: performance commands. A reply carries the request's code with bit 0 set.
constexpr plx_bits kCommandWord{0, 52};
constexpr plx_bits kCommandCode{44, 8};
constexpr plx_bits kCommandDomain{40, 4};
constexpr plx_bits kCommandDevice{32, 8};
constexpr plx_bits kCommandA{16, 16};
constexpr plx_bits kCommandB{0, 16};

enum Command : uint32_t {
    kCommandRegisterBias = 0,
    kCommandSetMode = 2,
    kCommandDomainFloor = 4,
    kCommandDomainRange = 6,
    kCommandDeviceActivity = 8,
    kCommandRtBandwidthChannel = 10,
    kCommandClockRequestChannel = 12,
    kCommandDeviceActivitySilent = 14,
    kCommandDeviceLevelTable = 15,
    kCommandClusterLimit = 16,
};
constexpr uint32_t kLastCommand = 16;

constexpr uint64_t CommandMessage(uint64_t code, uint64_t fields) {
    return kType.put(kTypePerformance) | kCommandCode.put(code) | (fields & ((1ull << 44) - 1));
}

// Type 3: power monitor.
enum PowerMonitorSubType : uint64_t { kMonitorLevel = 0, kMonitorReport = 4 };
constexpr plx_bits kMonitorReportTime{32, 18};
constexpr plx_bits kMonitorReportVoltage{16, 16};
constexpr plx_bits kMonitorReportCurrent{0, 16};

// Type 4: telemetry subscription.
constexpr plx_bits kTelemetrySource{50, 1};
constexpr plx_bits kTelemetryStart{51, 1};
constexpr plx_bits kTelemetryMask{8, 42};

// Type 5: sampler.
constexpr plx_bits kSamplerPeriod{0, 24};
constexpr plx_bits kSamplerLatency{24, 1};
constexpr plx_bits kSamplerPinMode{25, 2};
constexpr plx_bits kSamplerIndex{27, 2};
constexpr plx_bits kSamplerEnable{29, 1};
constexpr uint32_t kSamplerRefused = 0xFFFFFF;

// Type 6: external measurement block.
enum ExternalSubType : uint64_t { kExternalSet = 0, kExternalSetReply = 1, kExternalRecord = 2 };
constexpr plx_bits kExternalEnable{32, 1};
constexpr plx_bits kExternalPeriod{0, 32};

}  // namespace warden::abi
