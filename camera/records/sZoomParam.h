#pragma once

#include <cstdint>

#include "camera/abi/channels.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// A change to a channel's chain of crops, from the controller to the capture filter, which writes
// it into the `sMetaData` fields of the same names on the frame where it takes effect.
struct sZoomParam {
    // Which parts are given.
    bool sensorRegionValid;
    bool zoomCropValid;
    bool fsclValid;     // `fsclInRect` and `fsclOutSize`
    bool besCropValid;  // `besCropRect` and `besCropAux`
    bool visionCropValid;
    bool fdValid;  // `fdRect` and `fdOutSize`
    bool besOutSizeValid;
    bool besOutWindowValid;

    bool besOutOverride;
    sBTRect sensorRegion;
    sBTRect zoomCrop;
    sBTRect fsclInRect;
    sBTSize fsclOutSize;
    sBTRect besCropRect[kBackEndOutputCount];
    sBTSize besOutSize[kBackEndOutputCount];
    sBTRect besOutWindow[kBackEndOutputCount];
    sBTRect visionCrop[2];
    sBTRect fdRect;
    sBTSize fdOutSize;
    sBTRect besCropAux[kBackEndOutputCount];
    // Set at configuration: do not wait for the other cameras' next frame.
    bool applyNow;
    bool synchronisedZoom;
    uint16_t groupPos[2];  // Zoom factors, 1024 = 1.
    uint32_t sequence;
};
static_assert(sizeof(sZoomParam) == 304);
ASSERT_OFFSET(sZoomParam, zoomCropValid, 1);
ASSERT_OFFSET(sZoomParam, fsclValid, 2);
ASSERT_OFFSET(sZoomParam, besCropValid, 3);
ASSERT_OFFSET(sZoomParam, visionCropValid, 4);
ASSERT_OFFSET(sZoomParam, fdValid, 5);
ASSERT_OFFSET(sZoomParam, besOutSizeValid, 6);
ASSERT_OFFSET(sZoomParam, besOutWindowValid, 7);
ASSERT_OFFSET(sZoomParam, besOutOverride, 8);
ASSERT_OFFSET(sZoomParam, sensorRegion, 12);
ASSERT_OFFSET(sZoomParam, zoomCrop, 28);
ASSERT_OFFSET(sZoomParam, fsclInRect, 44);
ASSERT_OFFSET(sZoomParam, fsclOutSize, 60);
ASSERT_OFFSET(sZoomParam, besCropRect, 68);
ASSERT_OFFSET(sZoomParam, besOutSize, 116);
ASSERT_OFFSET(sZoomParam, besOutWindow, 140);
ASSERT_OFFSET(sZoomParam, visionCrop, 188);
ASSERT_OFFSET(sZoomParam, fdRect, 220);
ASSERT_OFFSET(sZoomParam, fdOutSize, 236);
ASSERT_OFFSET(sZoomParam, besCropAux, 244);
ASSERT_OFFSET(sZoomParam, applyNow, 292);
ASSERT_OFFSET(sZoomParam, synchronisedZoom, 293);
ASSERT_OFFSET(sZoomParam, groupPos, 294);
ASSERT_OFFSET(sZoomParam, sequence, 300);

// One camera's share of a zoom that several cameras make on the same frame.
struct sChannelZoomParam {
    uint8_t channel;
    sZoomParam zoom;
};
static_assert(sizeof(sChannelZoomParam) == 308);
ASSERT_OFFSET(sChannelZoomParam, zoom, 4);
