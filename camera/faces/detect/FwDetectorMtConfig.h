#pragma once

// The stored configurations of the face-crop networks' pre- and post-processing, and the
// parameter block the pre-processing hands to the post-processing. They come with the network
// package, so their layouts are fixed.

#include <cstdint>

#include "camera/abi/layout.h"

// One tensor's shape; a stored value v stands for scale * v + offset.
struct FwDetectorTensorDescriptor {
    uint32_t rows;
    uint32_t columns;
    uint32_t channels;
    uint32_t pixelFormat;
    float scale;
    float offset;
};
static_assert(sizeof(FwDetectorTensorDescriptor) == 24);

inline constexpr uint32_t kFwDetectorPreMaxBuffers = 7;
inline constexpr uint32_t kFwDetectorNetMaxOutputs = 2;

struct FwDetectorAdPreProcParams {
    uint32_t bufferCount;  // 1 to 7
    char bufferNames[kFwDetectorPreMaxBuffers][64];
    FwDetectorTensorDescriptor buffers[kFwDetectorPreMaxBuffers];
    uint32_t attentionOutputCount;  // 0 to 2
    char attentionOutputNames[kFwDetectorNetMaxOutputs][64];
    FwDetectorTensorDescriptor attentionOutputs[kFwDetectorNetMaxOutputs];
    char landmarkInputName[64];
    FwDetectorTensorDescriptor landmarkInput;
    uint32_t landmarkOutputCount;  // 0 to 2
    char landmarkOutputNames[kFwDetectorNetMaxOutputs][64];
    FwDetectorTensorDescriptor landmarkOutputs[kFwDetectorNetMaxOutputs];
};
static_assert(sizeof(FwDetectorAdPreProcParams) == 1068);
ASSERT_OFFSET(FwDetectorAdPreProcParams, buffers, 452);
ASSERT_OFFSET(FwDetectorAdPreProcParams, attentionOutputCount, 620);
ASSERT_OFFSET(FwDetectorAdPreProcParams, attentionOutputs, 752);
ASSERT_OFFSET(FwDetectorAdPreProcParams, landmarkInputName, 800);
ASSERT_OFFSET(FwDetectorAdPreProcParams, landmarkInput, 864);
ASSERT_OFFSET(FwDetectorAdPreProcParams, landmarkOutputCount, 888);
ASSERT_OFFSET(FwDetectorAdPreProcParams, landmarkOutputs, 1020);

struct FwDetectorMtPreProcConfig {
    char version[8];
    uint8_t stretchCrop;  // 1: x and y scaled apart; 0: the aspect ratio kept
    uint8_t rotateUpright;
    uint8_t reserved10[2];
    uint32_t fullHeight;
    uint32_t fullWidth;
    uint32_t reducedHeight;
    uint32_t reducedWidth;
    uint32_t destinationHeight;
    uint32_t destinationWidth;
    float rangeMin;  // normalisation range, in standard deviations
    float rangeMax;
    uint8_t reserved44[56];
    FwDetectorAdPreProcParams params;
};
static_assert(sizeof(FwDetectorMtPreProcConfig) == 1168);
ASSERT_OFFSET(FwDetectorMtPreProcConfig, fullHeight, 12);
ASSERT_OFFSET(FwDetectorMtPreProcConfig, destinationWidth, 32);
ASSERT_OFFSET(FwDetectorMtPreProcConfig, rangeMax, 40);
ASSERT_OFFSET(FwDetectorMtPreProcConfig, params, 100);

struct FwDetectorMtPostProcConfig {
    char version[8];
    uint32_t imageHeight;
    uint32_t imageWidth;
    float regressionFloor;  // the box regression runs only strictly between 0 and 1
    uint8_t attentionFiltering;
    uint8_t reserved21[3];
    float attentionThreshold;
    float attentionRangeMin, attentionRangeMax;
    float glassesThreshold;
    float glassesRangeMin, glassesRangeMax;
    float eyesClosedThreshold;
    float eyesClosedRangeMin, eyesClosedRangeMax;
    float occlusionThreshold;
    float landmarkRangeMin, landmarkRangeMax;
    uint32_t landmarkFormat;  // 6 float, otherwise signed 8-bit
    uint8_t regressionEnabled;
    uint8_t reserved77[51];
};
static_assert(sizeof(FwDetectorMtPostProcConfig) == 128);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, regressionFloor, 16);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, attentionThreshold, 24);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, glassesThreshold, 36);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, eyesClosedThreshold, 48);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, occlusionThreshold, 60);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, landmarkFormat, 72);
ASSERT_OFFSET(FwDetectorMtPostProcConfig, regressionEnabled, 76);

// A network's output blob as the attention filter hands it over.
struct FwDetectorMetaBuffer {
    uint64_t data;
    uint32_t size;
    uint32_t offsets[kFwDetectorNetMaxOutputs];
    uint32_t outputCount;
};
static_assert(sizeof(FwDetectorMetaBuffer) == 24);

// The built-in configurations the attention filter starts from.
const FwDetectorMtPreProcConfig& fwDetectorBuiltInPreConfig();
const FwDetectorMtPostProcConfig& fwDetectorBuiltInPostConfig();
