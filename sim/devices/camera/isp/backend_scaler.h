#pragma once

// What a job's back-end scaler holds, read from a bank as the hardware reads it: each scaler's
// state, sizes, DDA steps and crop start. The offsets are spelled here, not taken from the
// driver, so that a slip on either side shows.

#include <cstdint>

#include "sim/devices/camera/isp/isp_bank.h"

namespace sim::camera {

struct BackEndScaler {
    bool enabled;
    bool twoPlane;
    uint32_t srcWidth, srcHeight;
    uint32_t outWidth, outHeight;
    double stepX, stepY;  // input pixels per output pixel
    uint32_t cropX, cropY;
    uint32_t verticalTaps;
};

BackEndScaler DecodeBackEndScaler(const IspBank& bank, unsigned scaler);

}  // namespace sim::camera
