#pragma once

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/FE/CSensorInterface.h"

// The sensor interface's phase-detection regions: the regions of the sensor's focus layout over
// `rect` (binned read-out pixels; none: the layout's whole window), binned as the read-out is, at
// most 16, repeated `stackCount` times one window height further down for a second exposure in
// the frame. The regions' summed area; 0 (and no regions) without a layout.
int64_t PhaseDetectionRegions(const PDAF::Sensor& sensor, uint64_t stackCount, const sBTRect* rect,
                              CSensorInterface::PDMParams& out);
