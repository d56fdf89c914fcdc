#pragma once

// The frame geometry from which the back-end block's warper jobs are computed,
// and the correction header and radial table that those jobs carry.

#include <cstdint>

#include "camera/common/AlgoMisc/sGdcCfg.h"

struct sGdcPass {
    float x;
    float y;
    float width;
    uint32_t height;
    uint32_t outWidth;
    uint32_t outHeight;
};

// The frame geometry, filled by the caller and completed by the block driver.
struct sGdcMetaInfo {
    int32_t cropX;  // the sensor area that the block's input shows, binned pixels
    int32_t cropY;
    uint32_t cropW;
    uint32_t cropH;
    int32_t inX;  // the scaler's input window in the grid
    int32_t inY;
    uint32_t inW;
    uint32_t inH;
    uint32_t gridW;  // the image at the block's input
    uint32_t gridH;
    uint32_t outW;
    uint32_t outH;
    int32_t sensorW;  // binned pixels
    int32_t sensorH;
    uint16_t binShiftX;
    uint16_t binShiftY;
    uint32_t validX;
    uint32_t validY;
    uint32_t validW;
    uint32_t validH;
    uint32_t leftInW;
    uint32_t rightInW;
    uint32_t overlapInW;
    uint32_t overlapOutW;
    uint32_t leftOutW;
    uint32_t rightOutW;
    uint32_t numPass;
    float centreX;  // optical centre in grid pixels
    float centreY;
    sGdcPass pass[2];
};

// 24 bytes as the warper reads them: per pass a centre in 1/16 grid pixel and four bytes (the
// horizontal and vertical radius scale in eighths, the radius shift, the value shift).
struct GDCHeader {
    int32_t centreX;
    int32_t centreY;
    uint8_t bytes[4];
    int32_t centreX2;
    int32_t centreY2;
    uint8_t bytes2[4];
};
static_assert(sizeof(GDCHeader) == 24);

// Entry i: the radial displacement at radius sample i.
struct GDCTable {
    int16_t entry[256];
};

enum eGdcPassId : uint32_t { kGdcPassFirst = 0, kGdcPassSecond = 1 };

struct sGdcRect {
    int32_t x;
    int32_t y;
    uint32_t w;
    uint32_t h;
};
