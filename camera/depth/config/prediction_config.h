// The prediction block: where in the second view the engine looks for each pixel's match. The
// search range, the per-tile window extents, the two plane-induced homographies and the epipolar
// matrix in fixed point, and the radial tables of both views.
#pragma once

#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/config/camera_geometry.h"
#include "camera/depth/config/depth_register_words.h"

struct PredictionInputs {
    const PCEDepthConfig* config;
    bool allStereo;
    const CamParams* cameras[4];  // calibration cameras 0 to 3
    double refPlaneDistance;
    Matrix1x3 refPlaneNormal;
};

// What the producer leaves for the later producers: the prediction offset of view 1, pixels.
struct PredictionOffset {
    int16_t x, y;
};

// The search range in pixels of displacement: horizontal c..a, vertical d..b.
struct SearchRange {
    double c, a, d, b;
};
SearchRange PredictionSearchRange(const PredictionInputs& in);

// The homographies of the near and the far plane (normalised, H(2,2) = 1) and the epipolar matrix
// as the block holds them, before fixed point.
struct PredictionMatrices {
    Matrix3x3 h1, h2, e;
};
PredictionMatrices PredictionGeometry(const PredictionInputs& in, PredictionOffset offset);

PredictionOffset ProducePredictionConfig(DepthRegisterWords& regs, const PredictionInputs& in);
