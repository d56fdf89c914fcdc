#pragma once

// The prediction block's homographies as the depth configuration builds them for the rig of
// tests/lumen/depth/prediction_rig.h: the prediction offset and the near and far planes' words.

#include <cstdint>

#include "camera/depth/config/depth_register_words.h"
#include "tests/lumen/depth/prediction_rig.h"

struct sPredictionWords {
    int32_t offsetX;
    int32_t offsetY;
    uint32_t nearWords[prediction_rig::kHomographyWords];
    uint32_t farWords[prediction_rig::kHomographyWords];
};

// The rig's block for stereo (all four cameras' views) or structured light, built in `scratch`.
void PredictionWordsBuild(bool stereo, DepthRegisterWords& scratch, sPredictionWords& out);
