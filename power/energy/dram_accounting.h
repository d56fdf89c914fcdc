#pragma once

// The memory's counters accumulated per DRAM frequency state, the energy that they cost by the
// host's power table, and the "DRAM ..." reporting channels that show them.

#include <cstdint>

#include "power/energy/energy_model.h"
#include "power/report/histogram.h"

namespace warden {

class DramAccounting {
public:
    static constexpr uint32_t kStates = 3;

    DramAccounting(const DramPowerTable& table, uint32_t configuration)
        : table_(table), configuration_(configuration) {}

    // Registers the channels of the "DRAM State", "DRAM Bandwidth", "DRAM CAS/RAS" and
    // "DRAM Energy" groups.
    void Register(ChannelRegistry& registry);

    // Books one interval spent in frequency state `state`; returns its energy (nJ).
    uint64_t Add(uint32_t state, const DramDeltas& deltas);

    uint64_t read(uint32_t state) const { return states_[state].read; }
    uint64_t write(uint32_t state) const { return states_[state].write; }
    uint64_t energy(uint32_t state) const { return states_[state].energy; }

private:
    struct State {
        uint64_t read = 0, write = 0, cas = 0, ras = 0, energy = 0;
        uint64_t time[3] = {};  // Self-refresh, power-down, active.
        uint64_t count[3] = {};
    };
    struct Reader {
        DramAccounting* self;
        uint32_t state;
        uint32_t field;
    };
    static uint64_t ReadField(void* reader);
    static uint64_t ReadResidency(void* self, uint32_t index, uint64_t* second);

    const DramPowerTable& table_;
    uint32_t configuration_;
    State states_[kStates];
    Reader readers_[kStates][5] = {};
    char names_[kStates][5][8] = {};
    char ids_[kStates][5][9] = {};
    char state_names_[9][8] = {};
};

}  // namespace warden
