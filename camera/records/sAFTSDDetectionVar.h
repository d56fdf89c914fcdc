#pragma once

#include <cstdint>

// What the lens control driver hands a focus actuator when it asks whether the lens is in
// thermal shutdown: the step's sensor readings, and the flag it sets when one was found.
struct sAFTSDDetectionVar {
    int16_t apsW, apsE;  // raw position-sensor words
    uint16_t hall1, hall2;
    float temperature;  // the actuator's lens temperature, degrees
    uint8_t detected;
};
