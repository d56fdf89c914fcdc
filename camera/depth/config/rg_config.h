// The RG stage: its image sizes, window and margins, the aggregation mask, the weight curve and
// the matching-cost settings of each kind of preset.
#pragma once

#include <cstdint>

#include "camera/depth/config/depth_register_words.h"

struct RgInputs {
    uint32_t preset;
    bool allStereo;
    bool swapViews;
    uint32_t width0, height0;  // calibration camera 0's working size
    uint32_t width1, height1;  // calibration camera 1's working size
    uint32_t sensorWidth1;
    uint32_t marginLeft, marginRight;  // bytes
    double sensorScale;
    uint8_t scaledParamA, scaledParamB;
    // From the preset's configuration record.
    bool rgFullWidth;
    uint8_t costBytes[3];     // the threshold bytes of words 0x90A4 and 0x90A8
    int32_t nibbles[8];       // the eight 4-bit fields of word 0x90E4
    int32_t costControl[7];   // the fields of words 0x90F8 and 0x90FC, in order
    uint8_t scale16;          // aggregation square size
    int32_t aggregationInit;  // the sixteen words from 0x91C0
    bool viewShiftSet;
};

int ProduceRgConfig(DepthRegisterWords& regs, const RgInputs& in);
