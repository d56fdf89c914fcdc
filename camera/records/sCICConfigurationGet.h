#pragma once

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"
#include "camera/abi/pixel_formats.h"

// One sensor configuration, as the capture filter describes it to the controller. Times are in
// ticks of the pixel clock and frame rates Q8.
struct sCICConfigurationGet {
    uint16_t lineLength;
    uint32_t frameLength;  // Lines
    uint32_t clock;
    sCIspSize16 size;
    sCIspSize16 captureSize;
    uint8_t binW;
    uint8_t binH;
    sBTRect activeRegion;  // The picture within `size`.
    uint32_t configInfoWord;
    uint16_t scaleFactor;
    uint16_t pedestal;
    uint16_t maxFrameRate;
    uint16_t minFrameRate;
    uint16_t readoutOffsetX;
    uint16_t readoutOffsetY;
    uint8_t reserved56[2];
    uint16_t contextSwitchConfig;
    uint32_t clockWord;
    eFEPixelFormat pixelFormat;
    uint32_t pixelMaxValue;
    bool hdr;
    bool nonQuadra;
    uint32_t minExposure;
    uint32_t maxExposure;
    uint64_t nonImageDataSize;
    uint64_t thumbnailWidth;
    uint64_t thumbnailHeight;
    uint32_t pixelClock;
    uint8_t reserved116[1];
    bool dualStats;        // The sensor's ConfigFlagGet.
    uint64_t afeDataSize;  // Always 0.
    uint64_t fpcDataSize;
    sBTRect imageRegion;
    bool sifrOn;
    bool sifrBinned;
    uint16_t sifrLineMargin;
    bool splitPD;
    bool splitPDConfigured;
    uint32_t splitPDWidth;
    uint32_t splitPDHeight;
    uint32_t splitPDStride;
    uint32_t splitPDSize;
    uint32_t splitPDPacketSize;
    uint8_t frameSizeFlag;
    uint8_t sifrReadoutHeightOffset;
    uint32_t sifrReadoutOffset;
    uint16_t lineMargin;
    uint32_t fineIntegration;
    uint32_t splitPDIntegrationLoss;
    uint16_t splitPDLineLength;  // 0 without split phase detection.
};
static_assert(sizeof(sCICConfigurationGet) == 208);
ASSERT_OFFSET(sCICConfigurationGet, frameLength, 4);
ASSERT_OFFSET(sCICConfigurationGet, clock, 8);
ASSERT_OFFSET(sCICConfigurationGet, size, 12);
ASSERT_OFFSET(sCICConfigurationGet, captureSize, 16);
ASSERT_OFFSET(sCICConfigurationGet, binW, 20);
ASSERT_OFFSET(sCICConfigurationGet, activeRegion, 24);
ASSERT_OFFSET(sCICConfigurationGet, configInfoWord, 40);
ASSERT_OFFSET(sCICConfigurationGet, scaleFactor, 44);
ASSERT_OFFSET(sCICConfigurationGet, pedestal, 46);
ASSERT_OFFSET(sCICConfigurationGet, maxFrameRate, 48);
ASSERT_OFFSET(sCICConfigurationGet, minFrameRate, 50);
ASSERT_OFFSET(sCICConfigurationGet, readoutOffsetX, 52);
ASSERT_OFFSET(sCICConfigurationGet, contextSwitchConfig, 58);
ASSERT_OFFSET(sCICConfigurationGet, clockWord, 60);
ASSERT_OFFSET(sCICConfigurationGet, pixelFormat, 64);
ASSERT_OFFSET(sCICConfigurationGet, pixelMaxValue, 68);
ASSERT_OFFSET(sCICConfigurationGet, hdr, 72);
ASSERT_OFFSET(sCICConfigurationGet, nonQuadra, 73);
ASSERT_OFFSET(sCICConfigurationGet, minExposure, 76);
ASSERT_OFFSET(sCICConfigurationGet, maxExposure, 80);
ASSERT_OFFSET(sCICConfigurationGet, nonImageDataSize, 88);
ASSERT_OFFSET(sCICConfigurationGet, thumbnailWidth, 96);
ASSERT_OFFSET(sCICConfigurationGet, thumbnailHeight, 104);
ASSERT_OFFSET(sCICConfigurationGet, pixelClock, 112);
ASSERT_OFFSET(sCICConfigurationGet, dualStats, 117);
ASSERT_OFFSET(sCICConfigurationGet, afeDataSize, 120);
ASSERT_OFFSET(sCICConfigurationGet, fpcDataSize, 128);
ASSERT_OFFSET(sCICConfigurationGet, imageRegion, 136);
ASSERT_OFFSET(sCICConfigurationGet, sifrOn, 152);
ASSERT_OFFSET(sCICConfigurationGet, sifrBinned, 153);
ASSERT_OFFSET(sCICConfigurationGet, sifrLineMargin, 154);
ASSERT_OFFSET(sCICConfigurationGet, splitPD, 156);
ASSERT_OFFSET(sCICConfigurationGet, splitPDConfigured, 157);
ASSERT_OFFSET(sCICConfigurationGet, splitPDWidth, 160);
ASSERT_OFFSET(sCICConfigurationGet, splitPDHeight, 164);
ASSERT_OFFSET(sCICConfigurationGet, splitPDStride, 168);
ASSERT_OFFSET(sCICConfigurationGet, splitPDSize, 172);
ASSERT_OFFSET(sCICConfigurationGet, splitPDPacketSize, 176);
ASSERT_OFFSET(sCICConfigurationGet, frameSizeFlag, 180);
ASSERT_OFFSET(sCICConfigurationGet, sifrReadoutHeightOffset, 181);
ASSERT_OFFSET(sCICConfigurationGet, sifrReadoutOffset, 184);
ASSERT_OFFSET(sCICConfigurationGet, lineMargin, 188);
ASSERT_OFFSET(sCICConfigurationGet, fineIntegration, 192);
ASSERT_OFFSET(sCICConfigurationGet, splitPDIntegrationLoss, 196);
ASSERT_OFFSET(sCICConfigurationGet, splitPDLineLength, 200);
