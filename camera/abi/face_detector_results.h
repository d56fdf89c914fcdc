#pragma once

// The face detector's result records. The host reads them inside the face section of a frame's
// metadata and in the bit-exact test logs, so their layout is fixed.

#include <cstdint>

#include "camera/abi/layout.h"

struct sCIspFwDetectorBoundingBox {
    float x;  // pixels of the infrared image
    float y;
    float w;
    float h;
};
static_assert(sizeof(sCIspFwDetectorBoundingBox) == 16);

// Orientation of a face from its roll.
enum eCIspFwDetectorFaceOrientation : uint32_t {
    kFaceUpright = 1,
    kFaceRolledUp = 2,    // roll above 45 degrees, up to 135
    kFaceRolledDown = 3,  // roll below -45 degrees, down to -135
    kFaceUpsideDown = 4,  // beyond +-135 degrees
};

// The part of a face that the temporal filters remember: `valid` to `orientation`.
inline constexpr uint32_t kFaceTrackedBytes = 28;

struct sCIspFwDetectorFace {
    uint8_t valid;  // this is the selected face
    uint8_t reserved1[3];
    sCIspFwDetectorBoundingBox box;
    float score;
    uint32_t orientation;  // eCIspFwDetectorFaceOrientation
    float pitch;           // degrees
    float yaw;
    float roll;
    uint32_t spare;
    float distance;
    uint32_t landmarkWord;
    uint8_t newTrack;  // the temporal filters restarted on this face
    uint8_t reserved53[3];
    uint8_t beforeLandmarks[kFaceTrackedBytes];  // the first 28 bytes before landmark refinement
};
static_assert(sizeof(sCIspFwDetectorFace) == 84);
ASSERT_OFFSET(sCIspFwDetectorFace, box, 4);
ASSERT_OFFSET(sCIspFwDetectorFace, score, 20);
ASSERT_OFFSET(sCIspFwDetectorFace, orientation, 24);
ASSERT_OFFSET(sCIspFwDetectorFace, pitch, 28);
ASSERT_OFFSET(sCIspFwDetectorFace, distance, 44);
ASSERT_OFFSET(sCIspFwDetectorFace, newTrack, 52);
ASSERT_OFFSET(sCIspFwDetectorFace, beforeLandmarks, 56);

// One double-exponential filter's state.
struct sCIspFwDetectorFilterState {
    uint32_t state;  // 0 empty, 1 one sample, 2 running
    float level;
    float trend;
};
static_assert(sizeof(sCIspFwDetectorFilterState) == 12);

// The face decoder's temporal state, exported with every result so that it can be resumed. The
// results place it at a 4-byte boundary, so its times are 4-byte aligned.
struct __attribute__((packed, aligned(4))) sCIspFwDetectorFdPostProcCheckpoint {
    uint8_t previousFaceValid;
    uint8_t reserved1[3];
    uint8_t previousFace[kFaceTrackedBytes];
    uint64_t previousTime;  // ISP time code
    uint64_t timeSince;
    sCIspFwDetectorFilterState pitch;
    sCIspFwDetectorFilterState yaw;
    sCIspFwDetectorFilterState roll;
    sCIspFwDetectorFilterState distance;
};
static_assert(sizeof(sCIspFwDetectorFdPostProcCheckpoint) == 96);
ASSERT_OFFSET(sCIspFwDetectorFdPostProcCheckpoint, previousFace, 4);
ASSERT_OFFSET(sCIspFwDetectorFdPostProcCheckpoint, previousTime, 32);
ASSERT_OFFSET(sCIspFwDetectorFdPostProcCheckpoint, pitch, 48);
ASSERT_OFFSET(sCIspFwDetectorFdPostProcCheckpoint, distance, 84);

inline constexpr uint32_t kFwDetectorMaxFaces = 16;

struct sCIspFwDetectorFDResults {
    char configVersion[8];
    char libraryVersion[8];
    sCIspFwDetectorFace faces[kFwDetectorMaxFaces];
    uint32_t faceCount;
    uint32_t qualifyingFaceCount;
    float selectionThreshold;  // the one used
    float candidateThreshold;
    uint8_t singleFrameMode;
    uint8_t reserved1377[3];
    float distanceScale;
    float distanceOffset;
    sCIspFwDetectorFdPostProcCheckpoint checkpoint;
};
static_assert(sizeof(sCIspFwDetectorFDResults) == 1484);
ASSERT_OFFSET(sCIspFwDetectorFDResults, faces, 16);
ASSERT_OFFSET(sCIspFwDetectorFDResults, faceCount, 1360);
ASSERT_OFFSET(sCIspFwDetectorFDResults, selectionThreshold, 1368);
ASSERT_OFFSET(sCIspFwDetectorFDResults, singleFrameMode, 1376);
ASSERT_OFFSET(sCIspFwDetectorFDResults, distanceOffset, 1384);
ASSERT_OFFSET(sCIspFwDetectorFDResults, checkpoint, 1388);
