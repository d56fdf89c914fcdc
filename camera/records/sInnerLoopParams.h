// The parameters of an actuator's on-chip inner position loop: chosen by the focus and
// stabilisation control laws, written to the chip by its driver. The driver copies the record
// into the chip's coefficient registers field by field, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct sInnerLoopNotchParams {
    uint8_t enable;
    uint8_t reserved[3];
    float coefficient[4];  // the chip takes each as a 20-bit fraction with 18 fraction bits
};
static_assert(sizeof(sInnerLoopNotchParams) == 20 &&
              offsetof(sInnerLoopNotchParams, coefficient) == 4);

struct sInnerLoopParams {
    uint32_t enable;  // the laws set it; the actuator drivers do not read it
    float gain;
    float coefficient;  // the inner loop's second coefficient (its lead pole)
    sInnerLoopNotchParams notch[2];
};
static_assert(sizeof(sInnerLoopParams) == 52 && offsetof(sInnerLoopParams, gain) == 4 &&
              offsetof(sInnerLoopParams, coefficient) == 8 &&
              offsetof(sInnerLoopParams, notch) == 12);
