// The lens control driver's record for the focus actuator's thermal-shutdown check: the four
// latest sensor readings and those before them, and the lens temperature now and before (degrees
// Celsius). The actuator may skip its status read while the readings still move.
#pragma once

#include <cstdint>

struct sAFTSDDetectionVar {
    int32_t result;
    int16_t readings[4];
    float temperature;
    float previousTemperature;
    int16_t previousReadings[4];
};
