// The blocks that prepare the two input views before matching: the view pre-scalers (sizes, phase,
// step, taps), the disparity views' mode and the point-search block's windows.
#pragma once

#include <cstdint>

#include "camera/depth/config/cam_params.h"
#include "camera/depth/config/depth_register_words.h"

// What the view producers read of the calculator and its configuration.
struct ViewConfigInputs {
    uint32_t preset;
    bool allStereo;
    const CamParams* cameras[2];  // calibration cameras 0 and 1
    double viewScale;
    bool bitExact;
    double sensorScale;
    double view0PhaseOffset;
    bool swapViews;
    bool psbEnable;
};

struct ViewInputSize {
    uint32_t viewInWidth;
    uint32_t viewInHeight;
};

// Fills both view pre-scalers and the split-block units' sizes; returns the view input size that
// the DMA configuration reads.
ViewInputSize ProduceBaseConfig(DepthRegisterWords& regs, const ViewConfigInputs& in);
int ProduceDrConfig(DepthRegisterWords& regs, uint32_t preset, bool allStereo);
// The fixed smoothing taps of the stereo views into a view pre-scaler.
void SetViewPreSmoothingTaps(DepthRegisterWords& regs, unsigned view);

struct GmsInputs {
    uint32_t preset;
    const CamParams* camera0;
    uint32_t gmsParamA;
    uint32_t gmsParamB;
    uint32_t gmsLimit;
    uint16_t gmsRoi[8];  // (minimum, maximum) pairs of the four windows
};
int ProduceGmsConfig(DepthRegisterWords& regs, const GmsInputs& in);
