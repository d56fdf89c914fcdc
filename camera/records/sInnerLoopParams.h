// The parameters of an actuator's on-chip position loop, as the control laws supply them and the
// actuator driver writes them to its chip: a gain, a second coefficient and two notch filters.
#pragma once

#include <cstdint>

struct sInnerLoopNotchParams {
    uint8_t enable;
    float coefficients[4];  // the chip takes each as a 20-bit fraction with 18 fraction bits
};

struct sInnerLoopParams {
    uint32_t enable;  // the laws' own choice; the drivers do not read it
    float gain;
    float coefficient;
    sInnerLoopNotchParams notch[2];
};
