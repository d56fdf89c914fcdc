#pragma once

// The boot configuration that the loader may patch into Warden's image: the feature switches,
// the chip's interrupt routing bit, the power thread's stack and the device masks. Each switch is
// a 32-bit word, 0 for off; the debug-report switch holds the report kind.

#include <cstddef>
#include <cstdint>

namespace warden::abi {

constexpr uint32_t kBootConfigTag = 0x57424346;  // "WBCF"
// A mask left all ones takes the board's.
constexpr uint32_t kBoardMask = 0xFFFFFFFF;

struct sBootConfig {
    uint32_t translation;
    uint32_t monitor_report;
    uint32_t release_hold;
    uint32_t dram_counters;
    uint32_t power_monitor;
    uint32_t telemetry;
    uint32_t sampler;
    uint32_t debug_report;
    uint32_t external;
    uint32_t energy_hub;
    uint32_t routing_bit;      // Bit n of the power manager's routing register.
    uint32_t power_stack;      // Bytes; 0 for the default.
    uint32_t sampling_mask;    // Set bit: the device is never sampled.
    uint32_t counter_mask;     // Set bit: the device's optional counters are not read.
    uint32_t energy_detail;    // Publish each entry of the energy blocks that ask for it.
    uint32_t histogram_limit;  // Histogram indices stay below it; 0 for 46, at most 128.
};
static_assert(sizeof(sBootConfig) == 64 && offsetof(sBootConfig, sampling_mask) == 48);

}  // namespace warden::abi
