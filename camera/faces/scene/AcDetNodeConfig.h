#pragma once

// The detector's and the saliency node's configuration images: byte images of fixed length that
// the nodes copy whole, so their layouts are fixed (little-endian).

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAcDetMaxScales = 6;
inline constexpr uint32_t kAcDetMaxAnchors = 20;
inline constexpr uint32_t kAcDetOutputs = 42;
inline constexpr uint32_t kAcDetGateOutputs = 18;  // outputs 24 to 41
inline constexpr uint32_t kAcDetClassIds = 10;
inline constexpr uint32_t kAcDetMaxRollBins = 12;
inline constexpr uint32_t kAcDetMaxYawBins = 8;
inline constexpr uint32_t kAcDetMaxForeground = 6;

// The six words at offsets 20 to 43 of a configuration: one network input.
struct AcNetInputDesc {
    uint32_t inputHeight;
    uint32_t inputWidth;
    uint32_t inputChannels;
    uint32_t inputBatch;
    float inputScale;
    uint32_t inputReserved;
};
static_assert(sizeof(AcNetInputDesc) == 24);

struct AcDetNodeConfig {
    char version[20];
    AcNetInputDesc input;
    uint32_t numClasses;  // channels per anchor of a single class tensor, background included
    uint32_t maxDetections;
    float unread[2];
    float mergeDistanceLimit;
    float mergeDistanceWeight;
    float nmsIouThreshold;
    float crossClassIouThreshold;
    float smallRectCoverage;
    float smallRectAreaRatio;
    float lowMergeIouThreshold;
    uint32_t lowMergeCountGap;
    uint32_t lowMergeCountMin;
    uint32_t crowdCandidateIndex;
    float crowdScoreThreshold;
    uint32_t numScales;
    uint32_t featureWidth[kAcDetMaxScales];
    uint32_t featureHeight[kAcDetMaxScales];
    float anchorOffsetX[kAcDetMaxScales];  // input pixels
    float anchorOffsetY[kAcDetMaxScales];
    float anchorStride[kAcDetMaxScales];
    uint32_t anchorsPerLocation[kAcDetMaxScales];
    float anchorWidth[kAcDetMaxScales][kAcDetMaxAnchors];  // input pixels
    float anchorHeight[kAcDetMaxScales][kAcDetMaxAnchors];
    uint32_t foregroundCount[kAcDetMaxScales];
    uint32_t foregroundChannel[kAcDetMaxScales][kAcDetMaxForeground];
    float scoreThreshold[kAcDetClassIds];
    float lowScoreThreshold[kAcDetClassIds];
    uint32_t classId[kAcDetMaxForeground];  // class id of foreground entry k
    uint32_t rollBins;
    int32_t rollBinAngle[kAcDetMaxRollBins];  // degrees
    uint32_t yawBins;
    int32_t yawBinAngle[kAcDetMaxYawBins];
    uint32_t splitHeadScales;
    uint32_t secondHeadChannels;
    float outputScale[kAcDetOutputs];
    char outputName[kAcDetOutputs][32];
    uint32_t gateLevels[kAcDetMaxScales];
    uint32_t gateFirstOutput[kAcDetMaxScales];  // the finest level's index among the gate maps
    float gateThreshold[kAcDetMaxScales];       // logits
    uint8_t mergeEnable;
    uint8_t reserved[3];
};
static_assert(sizeof(AcDetNodeConfig) == 3168 && offsetof(AcDetNodeConfig, numClasses) == 44 &&
              offsetof(AcDetNodeConfig, mergeDistanceLimit) == 60 &&
              offsetof(AcDetNodeConfig, numScales) == 104 &&
              offsetof(AcDetNodeConfig, anchorsPerLocation) == 228 &&
              offsetof(AcDetNodeConfig, anchorHeight) == 732 &&
              offsetof(AcDetNodeConfig, foregroundCount) == 1212 &&
              offsetof(AcDetNodeConfig, scoreThreshold) == 1380 &&
              offsetof(AcDetNodeConfig, classId) == 1460 &&
              offsetof(AcDetNodeConfig, rollBins) == 1484 &&
              offsetof(AcDetNodeConfig, yawBins) == 1536 &&
              offsetof(AcDetNodeConfig, splitHeadScales) == 1572 &&
              offsetof(AcDetNodeConfig, outputScale) == 1580 &&
              offsetof(AcDetNodeConfig, outputName) == 1748 &&
              offsetof(AcDetNodeConfig, gateLevels) == 3092 &&
              offsetof(AcDetNodeConfig, gateThreshold) == 3140 &&
              offsetof(AcDetNodeConfig, mergeEnable) == 3164);

struct AcSaliencyNodeConfig {
    char version[20];
    AcNetInputDesc input;
    uint32_t mapHeight;
    uint32_t mapWidth;
    uint32_t mapChannels;
    uint32_t mapRecordWord3;
    float mapRecordScale;  // the scale word of the output record handed out with the parameters
    uint32_t mapRecordWord5;
    float mapScale;  // dequantisation of the 8-bit map
    char mapName[32];
    float edgeGrowFraction;  // box refinement: reference density, fraction of the box mean
    float edgeMoveFraction;  // box refinement: dead band, fraction of the box mean
    float displayFloor;      // saliency shown as 0 in the reported map
    uint8_t regionThreshold;
    uint8_t pixelThreshold;
    uint8_t reserved[2];
    float scoreExponent;
};
static_assert(sizeof(AcSaliencyNodeConfig) == 124 &&
              offsetof(AcSaliencyNodeConfig, mapHeight) == 44 &&
              offsetof(AcSaliencyNodeConfig, mapScale) == 68 &&
              offsetof(AcSaliencyNodeConfig, edgeGrowFraction) == 104 &&
              offsetof(AcSaliencyNodeConfig, regionThreshold) == 116 &&
              offsetof(AcSaliencyNodeConfig, scoreExponent) == 120);

// The built-in images and their lengths.
extern const AcDetNodeConfig kAcDetFaceNodeConfigDefaultRawData;
inline constexpr uint32_t kAcDetFaceNodeConfigDefaultRawData_len = 3168;
static_assert(sizeof(kAcDetFaceNodeConfigDefaultRawData) == kAcDetFaceNodeConfigDefaultRawData_len);
// The object-detection network's image is of an older, shorter layout that the node refuses.
inline constexpr uint32_t kAcODNodeConfigDefaultRawData_len = 2004;
extern const uint8_t kAcODNodeConfigDefaultRawData[kAcODNodeConfigDefaultRawData_len];
extern const AcSaliencyNodeConfig kAcSaliencyNodeConfigDefaultRawData;
inline constexpr uint32_t kAcSaliencyNodeConfigDefaultRawData_len = 124;
static_assert(sizeof(kAcSaliencyNodeConfigDefaultRawData) ==
              kAcSaliencyNodeConfigDefaultRawData_len);
