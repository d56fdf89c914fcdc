/*
 * Keeps running totals of DRAM traffic, energy and residency for each state and exposes them as
 * report channels. Add books one set of deltas, while the callbacks given out by Register read the
 * totals on demand. Those callbacks receive pointers into this object, so it must not move or go
 * away while the registry can still call them.
 */
#include "power/energy/dram_accounting.h"

#include <algorithm>
#include <cstdio>

#include "kit/abi/statreport.h"

namespace warden {

namespace {
// The order matches the columns of kGroups, kNames and kIds, and Register uses the same number for
// all of them.
enum Field : uint32_t { kRead, kWrite, kCas, kRas, kEnergy };
constexpr const char* kGroups[5] = {"DRAM Bandwidth", "DRAM Bandwidth", "DRAM CAS/RAS",
                                    "DRAM CAS/RAS", "DRAM Energy"};
constexpr const char* kNames[5] = {"F%u RD", "F%u WR", "F%u CAS", "F%u RAS", "F%u"};
constexpr const char* kIds[5] = {"DRAMFRD%u", "DRAMFWR%u", "DRAMFCS%u", "DRAMFRS%u", "DRAMFEN%u"};
constexpr const char* kResidencies[3] = {"SR", "PD", "AC"};
}  // namespace

uint64_t DramAccounting::ReadField(void* argument) {
    const auto* r = static_cast<const Reader*>(argument);
    const State& s = r->self->states_[r->state];
    switch (r->field) {
    case kRead:
        return s.read;
    case kWrite:
        return s.write;
    case kCas:
        return s.cas;
    case kRas:
        return s.ras;
    default:
        // Scaled down only on reading, so small additions still add up: a total of 2500000 reads
        // as 2.
        return s.energy / 1000000;
    }
}

// The index runs over three residencies per state, so 7 is state 2, PD.
uint64_t DramAccounting::ReadResidency(void* self, uint32_t index, uint64_t* second) {
    const auto* d = static_cast<const DramAccounting*>(self);
    if (index >= 9)
        return 0;
    const State& s = d->states_[index / 3];
    if (second)
        *second = s.count[index % 3];
    return s.time[index % 3];
}

void DramAccounting::Register(ChannelRegistry& registry) {
    for (uint32_t k = 0; k < 9; ++k) {
        std::snprintf(state_names_[k], sizeof state_names_[k], "F%u %s", k / 3,
                      kResidencies[k % 3]);
    }
    const uint64_t states_id = PLX_statreport_pack("DRAMFPS");
    registry.AddStates(states_id, "DRAM State", "FxPS", 9, ReadResidency, this);
    for (uint32_t k = 0; k < 9; ++k)
        registry.NameState(states_id, k, state_names_[k]);
    for (uint32_t state = 0; state < kStates; ++state) {
        for (uint32_t field = 0; field < 5; ++field) {
            // Filled in before its address is handed over, since ReadField learns its state and
            // field only from here.
            readers_[state][field] = {this, state, field};
            std::snprintf(names_[state][field], sizeof names_[state][field], kNames[field], state);
            std::snprintf(ids_[state][field], sizeof ids_[state][field], kIds[field], state);
            registry.AddCounter(PLX_statreport_pack(ids_[state][field]), kGroups[field],
                                names_[state][field], 0, ReadField, &readers_[state][field]);
        }
    }
}

uint64_t DramAccounting::Add(uint32_t state, const DramDeltas& d) {
    State& s = states_[std::min<uint32_t>(state, kStates - 1)];
    const uint64_t energy = DramEnergy(table_, state, d, configuration_);
    s.energy += energy;
    s.read += d.d[0];
    s.write += d.d[1];
    s.cas += d.d[2];
    s.ras += d.d[3];
    // Self-refresh, power-down and active times: d5, d6 and the busy time L.
    const uint64_t times[3] = {d.d[5], d.d[6], d.d[4] + d.busy};
    for (uint32_t i = 0; i < 3; ++i) {
        s.time[i] += times[i];
        // Counts the calls that brought time, not the time itself: {0, 40, 60} raises PD and AC by
        // one each and leaves SR alone.
        s.count[i] += times[i] != 0;
    }
    // The energy of these deltas alone, not the running total.
    return energy;
}

}  // namespace warden
