#include "camera/depth/engine/depth_presets.h"

#include <array>
#include <initializer_list>

#include "kfx/core/log.h"

namespace depth {
namespace {

constexpr bool In(uint8_t id, std::initializer_list<uint8_t> ids) {
    for (uint8_t i : ids)
        if (i == id)
            return true;
    return false;
}

// The presets differ from a common record in a few fields each; the groups below are the
// presets that share a value.
constexpr PCEDepthConfig MakePreset(uint8_t id) {
    PCEDepthConfig c{};
    const bool wideWindow = In(id, {2, 12, 13, 22, 25, 29, 30});
    const bool rearPair = In(id, {22, 25, 29, 30});
    const bool rearRg = In(id, {12, 13, 22, 25, 29, 30});
    const bool nearCamera = In(id, {1, 2, 4, 6, 8, 10, 17, 19});
    c.version = 4;
    const int16_t win = wideWindow ? 15 : 5;
    const int16_t winY = wideWindow ? 15 : 6;
    for (int k = 0; k < 3; ++k) {
        c.winA[k] = c.winXMin[k] = c.winCMin[k] = static_cast<int16_t>(-win);
        c.winB[k] = c.winXMax[k] = c.winCMax[k] = win;
        c.winYMin[k] = static_cast<int16_t>(-winY);
        c.winYMax[k] = winY;
    }
    for (auto& t : c.tileSplit)
        t = 1;
    const uint16_t roi[8] = {10, 542, 10, 646, 10, 542, 10, 646};
    for (int k = 0; k < 8; ++k)
        c.gmsRoi[k] = roi[k];
    c.gmsLimit = In(id, {12, 13, 22, 25}) ? 0 : 1;
    c.gmsParamA = In(id, {7, 8, 12, 13}) ? 7 : rearPair ? 17 : 11;
    c.gmsParamB = In(id, {7, 8}) ? 6 : In(id, {12, 13}) ? 5 : rearPair ? 16 : 10;
    c.rgThreshold = 0xFFFFFFFF;
    c.paramA = In(id, {1, 4, 6})          ? 101
               : id == 8                  ? 103
               : In(id, {12, 13, 25, 30}) ? 100
               : In(id, {22, 29})         ? 90
                                          : 111;
    if (In(id, {1, 4, 6, 8})) {
        c.rgWeights[0] = 110, c.rgWeights[1] = 101, c.rgWeights[2] = 255;
    } else if (rearRg) {
        c.rgWeights[0] = 125, c.rgWeights[1] = 125, c.rgWeights[2] = 125;
    } else if (In(id, {17, 18, 19})) {
        c.rgWeights[0] = 120, c.rgWeights[1] = 123, c.rgWeights[2] = 120;
    } else {
        c.rgWeights[0] = 120, c.rgWeights[1] = 111, c.rgWeights[2] = 255;
    }
    c.paramB = In(id, {22, 29}) ? 91 : 101;
    if (In(id, {22, 25})) {
        c.rangeXMin = -80, c.rangeXMax = 131, c.rangeYMin = -89, c.rangeYMax = 125;
    } else if (In(id, {29, 30})) {
        c.rangeXMin = -112, c.rangeXMax = 146, c.rangeYMin = -53, c.rangeYMax = 119;
    } else {
        c.rangeXMin = -200, c.rangeXMax = 200, c.rangeYMin = -30, c.rangeYMax = 30;
    }
    c.sensorScale = nearCamera ? 0.8 : In(id, {21, 23, 24, 26, 29, 30, 31}) ? 0.5555555556 : 1.0;
    c.depthNear = nearCamera ? 160 : In(id, {12, 13}) ? 300 : 200;
    c.depthFar = rearPair ? 4000 : 5000;
    c.rgsPhase = rearRg ? 0 : 0.25;
    c.rfvPhase = In(id, {7, 8}) ? 0.5 : 0.25;
    c.dxcOffsetX = c.dxcOffsetY = 0.5;
    struct Size {
        uint16_t w, h;
    };
    const Size in = In(id, {3, 4})                             ? Size{216, 256}
                    : In(id, {5, 6})                           ? Size{128, 128}
                    : In(id, {7, 8})                           ? Size{552, 982}
                    : In(id, {11, 12, 13, 14, 15, 20, 27, 28}) ? Size{360, 640}
                    : In(id, {21, 22, 23, 24, 29, 30, 31})     ? Size{320, 240}
                    : In(id, {25, 26})                         ? Size{240, 320}
                                                               : Size{552, 656};
    c.inputWidth = in.w;
    c.inputHeight = in.h;
    c.sensorCropWidth = 1920;
    c.sensorCropHeight = 1080;
    c.targetWidth = 360;
    c.targetHeight = 640;
    c.rangeMarginX = id == 13 ? 35 : 2;
    c.rangeMarginY = id == 13 ? 35 : In(id, {12, 22, 25, 29, 30}) ? 8 : 5;
    c.firstPassSize = In(id, {21, 22, 23, 24, 25, 26, 29, 30, 31}) ? 640 : 0;
    c.blockWidth = 32;
    c.predOffsetX = In(id, {22, 25}) ? -92 : In(id, {29, 30}) ? -124 : -212;
    c.rangeFromGeometry = In(id, {12, 13}) ? 1 : 0;
    c.epipolarPrediction = id == 13 ? 0 : 1;
    c.predictionFlag = In(id, {12, 13}) ? 0 : 1;
    c.stageFlags[0] = rearPair ? 0 : 1;
    c.stageFlags[1] = 1;
    c.stageFlags[4] = 32;
    c.directPair = In(id, {11, 12, 13}) ? 1 : 0;
    c.directPair2 = In(id, {22, 23, 25, 26, 29, 30, 31}) ? 1 : 0;
    c.swapViews = c.rgsDisable = In(id, {9, 10}) ? 1 : 0;
    c.rfvDisable = rearRg ? 1 : 0;
    c.targetFromSecondCamera = In(id, {7, 8}) ? 1 : 0;
    c.rgFullWidth = id == 2 ? 0 : 1;
    c.scale16 = 16;
    c.cropToOutput = In(id, {3, 4, 5, 6}) ? 1 : 0;
    c.psbEnable = rearPair ? 0 : 1;
    c.presetId = id;
    // The RG integers, by their byte offset 312 + 4*k.
    const bool rgSeven = In(id, {12, 22, 25, 29, 30});
    c.rgIntegers[1] = c.rgIntegers[3] = c.rgIntegers[5] = c.rgIntegers[7] = rgSeven ? 7 : 0;
    c.rgIntegers[4] = rgSeven ? 10 : 0;
    c.rgIntegers[8] = rearRg ? 3 : 0;
    c.rgIntegers[9] = rearRg ? 1 : 0;
    c.rgIntegers[10] = In(id, {12, 13, 25, 30}) ? 0 : 1;
    c.rgIntegers[11] = rearRg ? 15 : 0;
    c.rgIntegers[12] = rearRg ? 0 : 1;
    c.rgIntegers[13] = In(id, {12, 13, 25, 30}) ? 2 : In(id, {22, 29}) ? 4 : 0;
    c.rgIntegers[14] = rearRg ? 4 : 0;
    return c;
}

constexpr std::array<PCEDepthConfig, kDepthCfgPresetCount> MakePresets() {
    std::array<PCEDepthConfig, kDepthCfgPresetCount> table{};
    for (uint8_t i = 0; i < kDepthCfgPresetCount; ++i)
        table[i] = MakePreset(i);
    return table;
}

constinit const std::array<PCEDepthConfig, kDepthCfgPresetCount> kPresets = MakePresets();

}  // namespace

const PCEDepthConfig* GetDepthConfigPreset(uint32_t preset) {
    KFX_ASSERT(preset < kDepthCfgPresetCount);
    return &kPresets[preset];
}

}  // namespace depth
