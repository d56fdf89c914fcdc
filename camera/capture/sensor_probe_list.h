#pragma once

// The sensor drivers that a camera position probes, by the list its board wiring names.

#include "camera/records/connectivity.h"
#include "camera/sensors/sensor_lists.h"

// Null for a position that probes nothing.
const camera_probe::sSensorListEntry* SensorProbeList(eProbeList list);

// The entry that a cyclic walk from `hint` finds: `probe` is asked for the entry at the hint,
// then the next ones, wrapping after the last, until one answers or the walk is back at the hint.
// The answering index, or `hint` when none answered; nothing is asked when the list has no entry
// at the hint.
template <typename Entry, typename Probe>
size_t ProbeWalk(std::span<const Entry> entries, size_t hint, Probe probe) {
    if (hint >= entries.size())
        return hint;
    for (size_t k = 0; k < entries.size(); k++) {
        const size_t index = (hint + k) % entries.size();
        if (probe(entries[index]))
            return index;
    }
    return hint;
}
