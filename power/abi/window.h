#pragma once

// The memory that Warden shares with the host: the 0xF000-byte window that the host allocates and
// announces in the initialisation message, and the energy-hub page that Warden allocates and
// announces in its reply. Little-endian throughout.

#include <cstddef>
#include <cstdint>

namespace warden::abi {

constexpr uint64_t kWindowSize = 0xF000;
constexpr uint64_t kWindowAlignment = 4096;

constexpr uint64_t kPropertyTableOffset = 0x0000;
constexpr uint64_t kPropertyTableSize = 0x2000;
constexpr uint64_t kDramPowerTableOffset = 0x2000;
constexpr uint64_t kDramPowerTableSize = 128;
constexpr uint64_t kPerfInfoOffset = 0x4000;
constexpr uint64_t kTelemetryNamesOffset = 0x6000;
constexpr uint64_t kTelemetryCodesOffset = 0x6540;
constexpr uint64_t kTelemetryMinPeriodOffset = 0x6690;
constexpr uint64_t kTelemetryMaxPeriodOffset = 0x6698;
constexpr uint64_t kSamplerConfigOffset = 0x8000;
constexpr uint64_t kExternalRecordOffset = 0xA000;
constexpr uint64_t kTranslationTableOffset = 0xE000;
constexpr uint32_t kTranslationEntries = 128;

// Property table: four provider headers, then up to 112 entries.
constexpr uint32_t kMaxProviders = 4;
constexpr uint32_t kMaxPropertyEntries = 112;

enum ProviderType : uint32_t { kProviderPM = 0, kProviderPMON = 1, kProviderEHUB = 2 };

struct sPropertyProviderHeader {
    char name[20];
    uint32_t type;
    uint32_t count;
    uint32_t first;
};
static_assert(sizeof(sPropertyProviderHeader) == 32);

struct sPropertyEntry {
    uint32_t key;
    uint32_t value;
    char name[64];
};
static_assert(sizeof(sPropertyEntry) == 72);

struct sPropertyTable {
    sPropertyProviderHeader providers[kMaxProviders];
    sPropertyEntry entries[kMaxPropertyEntries];
};
static_assert(offsetof(sPropertyTable, entries) == 128);
static_assert(sizeof(sPropertyTable) <= kPropertyTableSize);

// Performance information block.
constexpr uint32_t kInfoDomains = 4;
constexpr uint32_t kInfoLevels = 3;
constexpr uint32_t kInfoDevices = 32;
constexpr uint32_t kInfoRequests = 8;

struct [[gnu::packed]] sPerfInfoLevel {
    char name[8];
    uint32_t value;  // mV.
};

struct [[gnu::packed]] sPerfInfoDomain {
    char name[8];
    sPerfInfoLevel levels[kInfoLevels];
};
static_assert(sizeof(sPerfInfoDomain) == 44);

struct [[gnu::packed]] sPerfInfoDevice {
    char name[8];
    uint32_t level_count;
    uint32_t clock_levels[3];
};
static_assert(sizeof(sPerfInfoDevice) == 24);

enum RequestKind : uint32_t { kRequestRtBandwidth = 1, kRequestClock = 2 };

struct [[gnu::packed]] sPerfInfoRequest {
    char name[16];
    uint32_t kind;
    uint64_t value_register;  // Physical.
    uint64_t set_register;    // Physical: the interrupt controller's set register of the line.
    uint32_t set_bit;         // The value to write there.
};
static_assert(sizeof(sPerfInfoRequest) == 40);

struct [[gnu::packed]] sPerfInfoBlock {
    sPerfInfoDomain domains[kInfoDomains];
    sPerfInfoDevice devices[kInfoDevices];
    sPerfInfoRequest requests[kInfoRequests];
    uint32_t minimum[kInfoDomains];
    uint32_t headroom[kInfoDomains];
};
static_assert(offsetof(sPerfInfoBlock, devices) == 176);
static_assert(offsetof(sPerfInfoBlock, requests) == 944);
static_assert(offsetof(sPerfInfoBlock, minimum) == 1264);
static_assert(offsetof(sPerfInfoBlock, headroom) == 1280);
static_assert(sizeof(sPerfInfoBlock) == 1296);

// Where another coprocessor raises a request line: one 0x4000-byte block for every eight lines.
constexpr uint64_t kInterruptSetBase = 0x23BC1C000;
constexpr uint64_t InterruptSetRegister(uint32_t line) {
    return ((uint64_t{line} << 11) & ~uint64_t{0x3FFF}) + kInterruptSetBase;
}
constexpr uint32_t InterruptSetBit(uint32_t line) {
    return 1u << (line & 7);
}
static_assert(InterruptSetRegister(40) == 0x23BC30000 && InterruptSetBit(40) == 1);

// Telemetry names and codes, per source.
constexpr uint32_t kTelemetryNameCount = 42;
constexpr uint32_t kTelemetryNameSize = 16;
constexpr uint64_t TelemetryNameOffset(uint32_t source, uint32_t channel) {
    return kTelemetryNamesOffset + 672 * source + kTelemetryNameSize * channel;
}
constexpr uint64_t TelemetryCodeOffset(uint32_t source, uint32_t channel) {
    return kTelemetryCodesOffset + 168 * source + 4 * channel;
}

// Sampler configuration.
constexpr uint32_t kSamplerGroups = 8;
constexpr uint32_t kSamplerFieldsPerGroup = 32;
constexpr uint32_t kSamplers = 4;
struct sSamplerField {
    uint32_t source;
    uint32_t format;
};
struct sSamplerConfig {
    sSamplerField groups[kSamplerGroups][kSamplerFieldsPerGroup];
    uint64_t group_masks[kSamplers];
};
static_assert(sizeof(sSamplerConfig) == 2080 && offsetof(sSamplerConfig, group_masks) == 0x800);

// External measurement record.
struct sExternalRecord {
    uint32_t values[5];
    uint32_t count;
};
static_assert(sizeof(sExternalRecord) == 24);

// Energy-hub page.
constexpr uint64_t kHubWindowSize = 4096;
constexpr uint32_t kHubMaxChannels = 64;
struct sHubWindow {
    char names[kHubMaxChannels][16];
    uint32_t periods[kHubMaxChannels];
    uint64_t totals[kHubMaxChannels];  // nJ, or the counter register's physical address.
    uint64_t times[kHubMaxChannels];
    uint32_t divisors[kHubMaxChannels];
    uint32_t parameters[kHubMaxChannels];
    uint8_t widths[4][kHubMaxChannels];
    uint64_t doorbell_register;
    uint64_t doorbell_bit;
    uint64_t host_mask;
};
static_assert(offsetof(sHubWindow, periods) == 1024 && offsetof(sHubWindow, totals) == 1280 &&
              offsetof(sHubWindow, times) == 1792 && offsetof(sHubWindow, divisors) == 2304 &&
              offsetof(sHubWindow, parameters) == 2560 && offsetof(sHubWindow, widths) == 2816 &&
              offsetof(sHubWindow, doorbell_register) == 3072 &&
              offsetof(sHubWindow, host_mask) == 3088 && sizeof(sHubWindow) == 3096);

// One record of a host ring attached to an energy-hub channel.
struct sHubRingRecord {
    uint64_t sequence;
    uint64_t time;   // Ticks.
    uint32_t power;  // mW.
    uint32_t values[3];
};
static_assert(sizeof(sHubRingRecord) == 32);
constexpr uint64_t kHubRingMaxBytes = 4ull << 20;

}  // namespace warden::abi
