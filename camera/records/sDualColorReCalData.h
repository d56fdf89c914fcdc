#pragma once

#include <cstdint>

// Colour re-calibration of one module against its partner in a multi-camera unit. The module
// information carries it to the host as five words.
struct sDualColorReCalData {
    uint32_t mode;     // 0: none, 1: the first set is valid, 2: both sets
    uint16_t ratioRG;  // under D50; 16384 is 1.0
    uint16_t ratioBG;
    uint16_t ratioRG2;
    uint16_t ratioBG2;
    float aeRatio;
    float aeRatio2;
};
static_assert(sizeof(sDualColorReCalData) == 20);
