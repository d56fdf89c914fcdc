// The distortion-correction block: both views' radial correction tables with their index scales,
// and the views' centres.
#pragma once

#include <cstdint>

#include "camera/depth/config/cam_params.h"
#include "camera/depth/config/depth_register_words.h"

struct DscInputs {
    const CamParams* cameras[2];  // calibration cameras 0 and 1
    struct {
        int16_t x, y;
    } predOffset;  // the prediction's offset of view 1, pixels
    double dxcOffsetX, dxcOffsetY;
};

// The index range the tables share with the block's 140-entry tables.
constexpr int kDscIndexRange = 1040384;

int ProduceDscConfig(DepthRegisterWords& regs, const DscInputs& in);
