// The built-in configurations of the attention filter's pre- and post-processing, the occlusion
// network's and the user feedback's.

#include <cstring>

#include "camera/faces/detect/FwDetectorMtConfig.h"
#include "camera/faces/detect/FwDetectorOdProc.h"

namespace {

FwDetectorMtPreProcConfig MakePreConfig() {
    FwDetectorMtPreProcConfig c{};
    std::strcpy(c.version, "11.9.2");
    c.stretchCrop = 1;
    c.rotateUpright = 1;
    c.fullHeight = 1312;
    c.fullWidth = 1104;
    c.reducedHeight = 256;
    c.reducedWidth = 216;
    c.destinationHeight = 128;
    c.destinationWidth = 128;
    c.rangeMin = -2.5f;
    c.rangeMax = 5.0f;
    FwDetectorAdPreProcParams& p = c.params;
    p.bufferCount = 1;
    std::strcpy(p.bufferNames[0], "inferenceFeed/q");
    p.buffers[0] = {128, 128, 1, 1, 1.0f, 0.0f};
    p.attentionOutputCount = 1;
    std::strcpy(p.attentionOutputNames[0], "final/q");
    p.attentionOutputs[0] = {1, 1, 4, 0, 1.0f, 0.0f};
    std::strcpy(p.landmarkInputName, "images/q");
    p.landmarkInput = {128, 128, 1, 1, 1.0f, 0.0f};
    p.landmarkOutputCount = 1;
    std::strcpy(p.landmarkOutputNames[0], "final_map/Conv2D/q");
    p.landmarkOutputs[0] = {16, 16, 8, 0, 0.103867f, 0.0f};
    return c;
}

FwDetectorMtPostProcConfig MakePostConfig() {
    FwDetectorMtPostProcConfig c{};
    std::strcpy(c.version, "11.9.2");
    c.imageHeight = 1312;
    c.imageWidth = 1104;
    c.regressionFloor = 0.5952f;
    c.attentionFiltering = 0;
    c.attentionThreshold = 0.5f;
    c.attentionRangeMin = -5.5157371f;
    c.attentionRangeMax = 5.5591679f;
    c.glassesThreshold = 0.35f;
    c.glassesRangeMin = -8.0356703f;
    c.glassesRangeMax = 8.0989437f;
    c.eyesClosedThreshold = 0.5f;
    c.eyesClosedRangeMin = -127.0f;
    c.eyesClosedRangeMax = 128.0f;
    c.occlusionThreshold = 0.76481998f;
    c.landmarkRangeMin = -13.19111f;
    c.landmarkRangeMax = 13.294976f;
    c.landmarkFormat = 1;
    c.regressionEnabled = 1;
    return c;
}

FwDetectorOdPreProcConfig MakeOdPreConfig() {
    FwDetectorOdPreProcConfig c{};
    std::strcpy(c.version, "3.0");
    c.fullHeight = 1312;
    c.fullWidth = 1104;
    c.reducedHeight = 256;
    c.reducedWidth = 216;
    std::strcpy(c.inputName, "input_1/q");
    c.destinationHeight = 128;
    c.destinationWidth = 128;
    c.reserved96[0] = c.reserved96[1] = 1;
    c.reserved104[0] = 1.0f;
    return c;
}

FwDetectorOdPostProcConfig MakeOdPostConfig() {
    FwDetectorOdPostProcConfig c{};
    std::strcpy(c.version, "3.0");
    c.fullHeight = 1312;
    c.fullWidth = 1104;
    std::strcpy(c.outputName, "conv2d_15/convolution/q");
    c.outputRows = 32;
    c.outputColumns = 32;
    c.outputChannels = 1;
    c.disabled = 0;
    c.outputScale = 1.0f;
    c.cellThreshold = 0.1875f;
    c.scoreThreshold = 0.24958099f;
    c.rangeMin = -10.574781f;
    c.rangeMax = 10.658048f;
    return c;
}

FwDetectorUxFeedbackProcConfig MakeUxConfig() {
    FwDetectorUxFeedbackProcConfig c{};
    c.fullHeight = 1312;
    c.fullWidth = 1104;
    c.minimumDepth = 150;
    c.maximumDepth = 800;
    c.minimumValidFraction = 0.35f;
    return c;
}

}  // namespace

const FwDetectorMtPreProcConfig& fwDetectorBuiltInPreConfig() {
    static const FwDetectorMtPreProcConfig c = MakePreConfig();
    return c;
}
const FwDetectorMtPostProcConfig& fwDetectorBuiltInPostConfig() {
    static const FwDetectorMtPostProcConfig c = MakePostConfig();
    return c;
}
const FwDetectorOdPreProcConfig& fwDetectorBuiltInOdPreConfig() {
    static const FwDetectorOdPreProcConfig c = MakeOdPreConfig();
    return c;
}
const FwDetectorOdPostProcConfig& fwDetectorBuiltInOdPostConfig() {
    static const FwDetectorOdPostProcConfig c = MakeOdPostConfig();
    return c;
}
const FwDetectorUxFeedbackProcConfig& fwDetectorBuiltInUxFeedbackConfig() {
    static const FwDetectorUxFeedbackProcConfig c = MakeUxConfig();
    return c;
}
