// The conversion from disparity to inverse depth, and the split and interpolation units' switches.
#pragma once

#include <cstdint>

#include "camera/depth/config/depth_register_words.h"

struct DepthConversionInputs {
    uint32_t preset;
    bool allStereo;
    // Presets 29 and 30: camera 0 and the stereo baseline.
    double camera0Pitch;
    double camera0Focal;
    double stereoBaseline;
    double depthNear;
    // Other stereo presets: calibration camera 2's position x and calibration model 3's pitch and
    // focal length.
    double camera2X;
    double model3Pitch;
    double model3Focal;
    double refPlaneDistance;  // Z0
    // Structured light: slope of inverse depth over disparity and the disparity offset.
    double depthSlope;
    double disparityOffset;
};

// inverse depth = slope * disparity + intercept; the calculator keeps both in its shift parameters.
struct DepthConversion {
    double intercept;
    double slope;
};

DepthConversion ProduceS2dConfig(DepthRegisterWords& regs, const DepthConversionInputs& in);
int ProducePsbConfig(DepthRegisterWords& regs, bool psbEnable);
int ProduceSipConfig(DepthRegisterWords& regs);
