// The blur metric's result for one frame, as the blur-metric filter posts it to the focus filter
// and as it lies in the context that the host runs the metric on. Objects are indexed 0 "DEFAULT",
// 1 "FD" (face), 2 "TTF" (tapped area), 3 "OTHER".
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

inline constexpr size_t kBlurMObjectCount = 4;
inline constexpr size_t kBlurMWindowCount = 16;
inline constexpr size_t kBlurMLevelCount = 3;

struct sBlurMWindowResult {
    float sharpnessL1[kBlurMObjectCount];
    float sharpnessL2[kBlurMObjectCount];
    float blurConf[kBlurMObjectCount];
    float blurExtent[kBlurMObjectCount];
};
static_assert(sizeof(sBlurMWindowResult) == 64);

// Where each object's tiles lie on one pyramid level, in that level's pixels. Window k of an
// object is the tile in row k / TileNumX, column k % TileNumX.
struct sBlurMLevelGeometry {
    double roiStartX[kBlurMObjectCount];
    double roiStartY[kBlurMObjectCount];
    double roiEndX[kBlurMObjectCount];
    double roiEndY[kBlurMObjectCount];
    double roiWidth[kBlurMObjectCount];
    double roiHeight[kBlurMObjectCount];
    double subWinWidth[kBlurMObjectCount];
    double subWinHeight[kBlurMObjectCount];
    double tileCountX[kBlurMObjectCount];  // Requested.
    double tileCountY[kBlurMObjectCount];
    int32_t TileNumX[kBlurMObjectCount];  // Laid.
    int32_t TileNumY[kBlurMObjectCount];
    double subWinWidthNearestPow2[kBlurMObjectCount];
    double subWinHeightNearestPow2[kBlurMObjectCount];
    struct {
        double TileStartX[kBlurMWindowCount];
        double TileStartY[kBlurMWindowCount];
    } tiles[kBlurMObjectCount];
    int32_t enabled[kBlurMObjectCount];  // 1: the object is analysed at this level.
    float blurTh[kBlurMObjectCount];
};
static_assert(sizeof(sBlurMLevelGeometry) == 1472);
ASSERT_OFFSET(sBlurMLevelGeometry, tileCountX, 0x100);
ASSERT_OFFSET(sBlurMLevelGeometry, TileNumX, 0x140);
ASSERT_OFFSET(sBlurMLevelGeometry, subWinWidthNearestPow2, 0x160);
ASSERT_OFFSET(sBlurMLevelGeometry, tiles, 0x1A0);
ASSERT_OFFSET(sBlurMLevelGeometry, enabled, 0x5A0);
ASSERT_OFFSET(sBlurMLevelGeometry, blurTh, 0x5B0);

struct sBlurMOutput {
    sBlurMWindowResult results[kBlurMWindowCount];  // Windows an object did not use are 0.
    sBlurMLevelGeometry levels[kBlurMLevelCount];
    uint8_t useLevel;  // The level whose geometry the results belong to.
    uint8_t reserved5441[3];
    float blurThSlope;
    float blurThOffset;
    uint16_t channel;
    uint16_t reserved5454;
    uint32_t frameNumber;
    uint16_t lensPosition;  // The lens position of the analysed frame.
    uint16_t lensMovePending;
    uint16_t lux;
    uint16_t isDEFAULT;
    uint16_t isFD;  // A face is present.
    uint16_t isTTF;
};
static_assert(sizeof(sBlurMOutput) == 5472);
ASSERT_OFFSET(sBlurMOutput, levels, 0x400);
ASSERT_OFFSET(sBlurMOutput, useLevel, 0x1540);
ASSERT_OFFSET(sBlurMOutput, blurThSlope, 0x1544);
ASSERT_OFFSET(sBlurMOutput, channel, 0x154C);
ASSERT_OFFSET(sBlurMOutput, frameNumber, 0x1550);
ASSERT_OFFSET(sBlurMOutput, lensPosition, 0x1554);
ASSERT_OFFSET(sBlurMOutput, lux, 0x1558);
ASSERT_OFFSET(sBlurMOutput, isTTF, 0x155E);
