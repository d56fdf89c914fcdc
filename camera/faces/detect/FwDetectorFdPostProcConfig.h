#pragma once

// The face post-processing's configuration as it is stored (read-only; the weights, thresholds
// and bin centres come with the face network). Matrices are row-major floats here; the
// post-processing packs them for the dense kernels when it starts.

#include <cstddef>
#include <cstdint>

#include "camera/abi/layout.h"

inline constexpr uint32_t kFdFeatureChannels = 128;  // I: channels of the network output
inline constexpr uint32_t kFdHidden = 250;           // N
inline constexpr uint32_t kFdCellColumns = 7;
inline constexpr uint32_t kFdCellRows = 8;
inline constexpr uint32_t kFdHeadWidth = 294;  // H: the sum of the six group sizes
inline constexpr uint32_t kFdMaxBins = 72;

enum eFdHeadGroup : uint32_t {
    kFdGroupBox,
    kFdGroupScore,
    kFdGroupPitch,
    kFdGroupYaw,
    kFdGroupRoll,
    kFdGroupDistance,
    kFdGroups
};

struct FwDetectorFdPostProcConfig {
    char version[8];
    uint32_t fullHeight;
    uint32_t fullWidth;
    uint32_t ocDisabled;  // 0: online customisation enabled
    uint32_t reserved20;
    uint32_t outputFormat;  // of the network output; must be 8-bit unsigned
    float selectionThreshold;
    float selectionThresholdHigh;  // at high sensitivity
    float candidateThreshold;
    uint8_t reserved40[128];
    float rangeMin;  // of the network output's values
    float rangeMax;
    // The recurrent layer, gates in the order reset, update, candidate.
    float W[3][kFdFeatureChannels][kFdHidden];
    float U[3][kFdHidden][kFdHidden];
    float b[3][kFdHidden];
    float headWeights[kFdHeadWidth][kFdHidden];
    float headBias[kFdHeadWidth];
    uint32_t groupSizes[kFdGroups];  // box (4), score (2), pitch, yaw, roll and distance bins
    float pitchBins[kFdMaxBins];
    float yawBins[kFdMaxBins];
    float rollBins[kFdMaxBins];  // degrees
    float distanceBins[kFdMaxBins];
};
static_assert(sizeof(FwDetectorFdPostProcConfig) == 1433528);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, outputFormat, 24);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, candidateThreshold, 36);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, rangeMin, 168);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, W, 176);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, headWeights, 1137176);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, groupSizes, 1432352);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, pitchBins, 1432376);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, yawBins, 1432664);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, rollBins, 1432952);
ASSERT_OFFSET(FwDetectorFdPostProcConfig, distanceBins, 1433240);

// Online customisation, stored per device.
struct FwDetectorOcStorage {
    uint32_t marker;   // 0 when valid
    uint32_t version;  // 0x200 when valid
    uint32_t reserved8;
    float distanceScale;
    float distanceOffset;
    uint8_t reserved20[108];

    bool Valid() const { return marker == 0 && version == 0x200; }
};
static_assert(sizeof(FwDetectorOcStorage) == 128);
ASSERT_OFFSET(FwDetectorOcStorage, distanceScale, 12);
