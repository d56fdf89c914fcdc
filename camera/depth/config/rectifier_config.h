// The rectification and reprojection sub-blocks (`Rgs` in mode 0, `Rfv` in mode 1): the
// homography from the first camera into the rectified second one with its inverse-depth
// translation, the quadratic that corrects inverse depth over disparity, the resampling scales,
// the radial tables of both cameras and the window geometry.
#pragma once

#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/config/camera_geometry.h"
#include "camera/depth/config/depth_register_words.h"

enum RgsRfvMode_t : uint32_t { kRgsMode = 0, kRfvMode = 1 };

constexpr uint32_t RgsRfvBase(RgsRfvMode_t mode) {
    return mode == kRfvMode ? 0x17000 : 0x19000;
}

struct RectifierInputs {
    const PCEDepthConfig* config;
    bool allStereo;
    const CamParams* cameras[4];  // calibration cameras 0 to 3
    const CamParams* target;      // record 0 of the camera parameter set
    double refPlaneDistance;
    Matrix1x3 refPlaneNormal;
    double stereoBaseline;
    uint16_t disparityOffset;
    uint16_t outWidth, outHeight;
};

// The inverse-depth quadratic over disparity d: a2 d^2 + a1 d + a0.
struct InverseDepthQuadratic {
    double a2, a1, a0;
    double k;  // inverse depth per disparity step
};
InverseDepthQuadratic RectifierQuadratic(const CamParams& b, const RectifierInputs& in);

int ProduceRgsRfvConfig(DepthRegisterWords& regs, const CamParams& a, const CamParams& b,
                        RgsRfvMode_t mode, const RectifierInputs& in);
