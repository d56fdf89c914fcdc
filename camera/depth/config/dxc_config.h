// The disparity-correction block: the rectifying homographies of both views and the terms that
// turn a disparity into the reference view's parallax.
#pragma once

#include <cstdint>

#include "camera/depth/config/camera_geometry.h"
#include "camera/depth/config/depth_register_words.h"

struct DxcInputs {
    uint32_t preset;
    bool allStereo;
    const CamParams* cameras[4];  // calibration cameras 0 to 3
    const CamParams* target;      // record 0 of the camera parameter set
    double refPlaneDistance;
    Matrix1x3 refPlaneNormal;
    double stereoBaseline;
    double disparityOffset;
    struct {
        int16_t x, y;
    } predOffset;
    double viewScale;
    bool swapViews;
    bool directPair;
    double dxcOffsetX, dxcOffsetY;
    bool dxcBypass;
};

int ProduceDxcConfig(DepthRegisterWords& regs, const DxcInputs& in);
