#pragma once

// The sensors of the one timing table that discovery finds on their own: each by the probe list
// that its board wires to its channel.

#include <cstddef>

#include "camera/sensors/sensor_lists.h"

struct sSensorTableRow {
    const char* name;
    const camera_probe::sSensorListEntry* list;
    const char* channel;
};

extern const sSensorTableRow kSensorTableRows[];
extern const size_t kSensorTableRowCount;

// The row of `name`; null when there is none.
const sSensorTableRow* SensorTableRowFind(const char* name);
