#pragma once

// The noise-model request of a block driver that computes its strength from a frame's sensor
// noise, and the conditions of a frame as its metadata gives them to the noise model.

#include <cstdint>

#include "camera/IspDrivers/IspNoiseModel.h"

struct sMetaData;

// What a frame's metadata passes through to the noise model unchanged: its sensor's tuning id,
// the two exposure-mode flags, the further flag byte and the five exposure values X1 to X5.
struct sIspNoiseFrame {
    uint32_t sensorId;
    bool modeFlag;  // either of the two exposure-mode flags
    bool further;
    uint16_t x[5];
};
sIspNoiseFrame IspNoiseFrameOf(const sMetaData& meta);

// The 33 signal levels 0, 32, ..., 1024.
inline constexpr uint16_t kIspNoiseLevelsStep32[kNoiseLevels] = {
    0,   32,  64,  96,  128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512,
    544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};

// The request that the frame-driven blocks make: (id, false, false, mode flag, further flag,
// false, X1, X2, third, X3, X5, levels, 33, out, true). `third` is what each block makes of X3
// and X4. The standard deviations go to `out`; all zero when there is no noise model.
void IspFrameNoiseStd(const sIspNoiseFrame& frame, uint16_t third, const uint16_t* levels,
                      uint32_t* out);
