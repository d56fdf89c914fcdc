#pragma once

// What the raw stage and the colour block of a job hold, read from a bank as the hardware reads
// it: the raw scalers' crops, the resampler's scaling, and the colour block's matrix stages. The
// offsets are spelled here, not taken from the drivers, so that a slip on either side shows.

#include <array>
#include <cstdint>

#include "sim/devices/camera/isp/isp_bank.h"

namespace sim::camera {

struct RawScalerCrop {
    bool enabled;
    uint32_t srcWidth, srcHeight;  // the frame the crop is taken from
    uint32_t x, y, width, height;
};

struct ResamplerScaling {
    bool scaling;  // FSCL mode 1
    uint32_t outWidth, outHeight;
    double ratioX, ratioY;  // input over output
    uint32_t startX, startY;
};

// A 3 x 3 stage: y = clip(M (x + a) + b), in units of 1.0.
struct MatrixStage {
    bool bypassed;
    std::array<double, 9> matrix;
    std::array<int32_t, 3> offsetA, offsetB, clipMin;
    std::array<uint32_t, 3> clipMax;
};

RawScalerCrop DecodeRawScalerCrop(const IspBank& bank, unsigned scaler);
ResamplerScaling DecodeResamplerScaling(const IspBank& bank);
// The colour-correction matrix (`csc` false) or the colour-space converter.
MatrixStage DecodeColourMatrix(const IspBank& bank, bool csc);

}  // namespace sim::camera
