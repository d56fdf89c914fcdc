#pragma once

#include <cstdint>

// Where a sensor's tuning lets a zoom be cropped, and to what alignment.
struct sCropOption {
    bool sensorCropEnable;
    bool frontEndCropEnable;
    uint16_t sensorAlignX;
    uint16_t sensorAlignY;
    uint16_t frontEndAlignX;
    uint16_t frontEndAlignY;
    bool force;
    bool sensorCropUseCase;
};
static_assert(sizeof(sCropOption) == 12);
