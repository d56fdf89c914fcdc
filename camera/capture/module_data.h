#pragma once

// The module description a channel's boot argument names, as the sensors read it.

#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "kfx/os/heap.h"

namespace capture_module_data {

// Copies the `bytes` that were wired at `wired` (header and data) into `copy`, which keeps its
// length from one call to the next, and answers the copy with the data's length that was checked
// when they were wired: the host may rewrite its block at any time, and a longer length read
// again would reach past the wired range. Null when `bytes` cannot hold a header or the copy
// cannot be had.
const sSensorModuleDeviceData* Copy(const void* wired, size_t bytes, HeapArray<uint8_t>& copy);

}  // namespace capture_module_data
