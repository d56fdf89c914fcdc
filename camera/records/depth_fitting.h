#pragma once

// The rear cameras' fitting answer: the running corrections of the wide camera's model that the
// fitting filter hands the depth filter and the capture filter, as the inline data of a message.

#include <cstddef>
#include <cstdint>

struct sPDE_GMSOutputConfig {
    double ppxShift;         // principal point x correction
    double ppyShift;         // principal point y correction
    double inverseEflScale;  // 1 / focal-length scale
    uint16_t calibId;        // identity of this correction set; 0 none
    uint8_t reserved26[2];
    uint32_t syncTag;  // sync tag of the request answered
};
static_assert(sizeof(sPDE_GMSOutputConfig) == 32);
static_assert(offsetof(sPDE_GMSOutputConfig, calibId) == 24);
static_assert(offsetof(sPDE_GMSOutputConfig, syncTag) == 28);
