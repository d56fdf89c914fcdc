#pragma once

// Energy estimated from residency, for blocks without a meter: each entry accumulates, for each
// level of the SOC domain, its time and busy times, and turns them into energy with
// voltage-squared coefficients. The memory's energy comes from the DRAM counters and a power
// table that the host supplies.

#include <cstdint>
#include <span>

#include "platform/registers.h"
#include "power/board.h"

namespace warden {

struct EnergyEntryConfig {
    const char* name;
    uint32_t state_register;       // Offset of the block's power-state register; 0 none.
    uint8_t counter_a, counter_b;  // 0 none, 255 the base counter, else a selector.
    uint32_t static_coefficient;   // s
    uint32_t scale;                // w
    uint32_t dynamic[kMaxLevels];  // e0 to e2
};

struct EnergyBlockConfig {
    const char* name;
    std::span<const EnergyEntryConfig> entries;
    bool publish_entries;
};

// Counters A and B: 64-bit registers at the counter base + selector x 16, read high-low-high.
uint64_t ReadEnergyCounter(RegisterBlock counters, uint8_t selector);

class EnergyEntry {
public:
    // `voltages` are the SOC domain's level values in mV.
    void Init(const EnergyEntryConfig& config, std::span<const uint32_t> voltages);
    // Closes the accounting period at SOC level `level`.
    void Close(uint32_t level, uint64_t now, RegisterBlock counters, RegisterBlock states);
    // In the channel's unit times 10^6.
    uint64_t Energy() const;
    void Clear();

    uint64_t time(uint32_t level) const { return t_[level]; }
    uint64_t busy_a(uint32_t level) const { return a_[level]; }
    uint64_t busy_b(uint32_t level) const { return b_[level]; }

private:
    const EnergyEntryConfig* config_ = nullptr;
    uint64_t t_[kMaxLevels] = {}, a_[kMaxLevels] = {}, b_[kMaxLevels] = {};
    uint64_t last_ = 0;
    bool started_ = false;
    uint64_t last_a_ = 0, last_b_ = 0;
    uint64_t x_[kMaxLevels] = {}, y_[kMaxLevels] = {};
};

// The host's DRAM power table: three rows of coefficients, one per DRAM frequency state,
// converted in place once read.
struct DramPowerTable {
    // Word w of row k is at byte 8 + 40k + w.
    uint8_t bytes[128];
    uint32_t Word(uint32_t row, uint32_t offset) const;
    void SetWord(uint32_t row, uint32_t offset, uint32_t value);
    void Convert();
};

// The counter deltas of one DRAM frequency state over an interval, and the energy they cost.
struct DramDeltas {
    uint64_t d[8];  // Read and write bytes, CAS, RAS, then four more.
    uint64_t time;  // Ticks in the state.
    uint64_t busy;  // The memory controller's busy time A.
};
uint64_t DramEnergy(const DramPowerTable& table, uint32_t state, const DramDeltas& deltas,
                    uint32_t configuration);

}  // namespace warden
