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

// The landmark network's seven facial points, normalised to the crop or in image pixels.
struct sCIspFwDetectorFacialLandmark {
    float x;
    float y;
    float valid;  // 0 or 1
};
inline constexpr uint32_t kFwDetectorLandmarks = 7;
struct sCIspFwDetectorFacialLandmarks {
    sCIspFwDetectorFacialLandmark points[kFwDetectorLandmarks];
};
static_assert(sizeof(sCIspFwDetectorFacialLandmarks) == 84);

inline constexpr uint32_t kFwDetectorOcclusionGridCells = 144;  // 12 by 12

// The attention post-processing's resumable state: the attention-score filter, in a slot the
// results reserve 36 bytes for.
struct sCIspFwDetectorAdPostProcCheckpoint {
    sCIspFwDetectorFilterState attention;
    uint8_t reserved12[24];
};
static_assert(sizeof(sCIspFwDetectorAdPostProcCheckpoint) == 36);

// The user feedback's state carried from frame to frame.
#pragma pack(push, 4)
struct sCIspFwDetectorUxFeedbackProcCheckpoint {
    uint8_t tracking;
    uint8_t reserved1[3];
    uint8_t previousFace[kFaceTrackedBytes];
    uint64_t previousFaceTime;
    sCIspFwDetectorFilterState distance;
    float lastDistance;  // -1 when none
    uint32_t latchedStatus;
    uint64_t lastDistanceTime;
    uint64_t latchedStatusTime;
};
#pragma pack(pop)
static_assert(sizeof(sCIspFwDetectorUxFeedbackProcCheckpoint) == 76);
ASSERT_OFFSET(sCIspFwDetectorUxFeedbackProcCheckpoint, previousFaceTime, 32);
ASSERT_OFFSET(sCIspFwDetectorUxFeedbackProcCheckpoint, lastDistance, 52);
ASSERT_OFFSET(sCIspFwDetectorUxFeedbackProcCheckpoint, latchedStatusTime, 68);

// Engagement status bits of the attention results.
enum eCIspFwDetectorEngagementStatus : uint32_t {
    kEngagementNoFace = 0x1,
    kEngagementClose = 0x2,
    kEngagementTooFar = 0x4,
    kEngagementPoseOutOfRange = 0x8,
    kEngagementNoAttention = 0x10,
    kEngagementFaceOccluded = 0x20,
    kEngagementCameraObstructed = 0x40,
    kEngagementFaceOutsideFov = 0x80,
    kEngagementDepthObstructed = 0x100,
    kEngagementDepthSensorObstructed = 0x200,
};

// User feedback codes.
enum eCIspFwDetectorFeedback : uint32_t {
    kFeedbackNone = 0,
    kFeedbackPose = 1024,
    kFeedbackTooClose = 2,
    kFeedbackTooFar = 4,
    kFeedbackObstructed = 64,
    kFeedbackMouthNoseCovered = 2048,
};

#pragma pack(push, 4)
struct sCIspFwDetectorADResults {
    char version[8];
    char libraryVersion[8];
    uint32_t faceIndex;
    int16_t cropX, cropY;
    uint16_t cropWidth, cropHeight;
    uint8_t attentive;
    uint8_t reserved29[3];
    float attentionScore;
    uint8_t glasses;
    uint8_t reserved37[3];
    float glassesScore;
    uint8_t eyesClosed;
    uint8_t reserved45[3];
    float eyesClosedScore;
    uint32_t reserved52[2];
    float gazeScore;
    float angles[4];
    sCIspFwDetectorFacialLandmarks landmarks;
    uint8_t occluded;
    uint8_t reserved165[3];
    float occlusionGrid[kFwDetectorOcclusionGridCells];  // row by row
    uint32_t occlusionBits;
    float regionScores[4];
    uint32_t attentionProcessed;
    uint8_t engaged;
    uint8_t reserved769[3];
    uint32_t engagementStatus;  // eCIspFwDetectorEngagementStatus bits
    uint32_t feedbackCode;      // eCIspFwDetectorFeedback
    // From here on the host's attention section carries the record as it stands.
    uint8_t attentionOutputPresent;
    uint8_t landmarkOutputPresent;
    uint8_t reserved782[2];
    float attentionThreshold;  // the one used
    sCIspFwDetectorAdPostProcCheckpoint checkpoint;
    uint32_t postProcessingFlags;  // bit 0 biometric or usable, bit 1 retry
    // The user feedback's part.
    uint8_t singleFrameMode;
    uint8_t reserved829[3];
    float minimumValidFraction;
    float depthDistance;  // -1 when not measured
    uint64_t depthTime;
    uint64_t currentTime;
    uint32_t depthSensorStatus;
    sCIspFwDetectorUxFeedbackProcCheckpoint feedback;
};
#pragma pack(pop)
static_assert(sizeof(sCIspFwDetectorADResults) == 936);
ASSERT_OFFSET(sCIspFwDetectorADResults, faceIndex, 16);
ASSERT_OFFSET(sCIspFwDetectorADResults, attentive, 28);
ASSERT_OFFSET(sCIspFwDetectorADResults, eyesClosedScore, 48);
ASSERT_OFFSET(sCIspFwDetectorADResults, gazeScore, 60);
ASSERT_OFFSET(sCIspFwDetectorADResults, landmarks, 80);
ASSERT_OFFSET(sCIspFwDetectorADResults, occluded, 164);
ASSERT_OFFSET(sCIspFwDetectorADResults, occlusionGrid, 168);
ASSERT_OFFSET(sCIspFwDetectorADResults, occlusionBits, 744);
ASSERT_OFFSET(sCIspFwDetectorADResults, attentionProcessed, 764);
ASSERT_OFFSET(sCIspFwDetectorADResults, engagementStatus, 772);
ASSERT_OFFSET(sCIspFwDetectorADResults, attentionOutputPresent, 780);
ASSERT_OFFSET(sCIspFwDetectorADResults, checkpoint, 788);
ASSERT_OFFSET(sCIspFwDetectorADResults, postProcessingFlags, 824);
ASSERT_OFFSET(sCIspFwDetectorADResults, singleFrameMode, 828);
ASSERT_OFFSET(sCIspFwDetectorADResults, depthTime, 840);
ASSERT_OFFSET(sCIspFwDetectorADResults, depthSensorStatus, 856);
ASSERT_OFFSET(sCIspFwDetectorADResults, feedback, 860);
// The host copies 48 bytes from the output-present flag and the 108 bytes of the feedback.
inline constexpr uint32_t kAdResultsMetaBytes = 48;
inline constexpr uint32_t kAdResultsFeedbackBytes = 108;
static_assert(offsetof(sCIspFwDetectorADResults, singleFrameMode) -
                  offsetof(sCIspFwDetectorADResults, attentionOutputPresent) ==
              kAdResultsMetaBytes);
static_assert(sizeof(sCIspFwDetectorADResults) -
                  offsetof(sCIspFwDetectorADResults, singleFrameMode) ==
              kAdResultsFeedbackBytes);

#pragma pack(push, 4)
struct sCIspFwDetectorOdResults {
    char version[8];
    char libraryVersion[8];
    uint8_t obstructed;
    uint8_t reserved17[3];
    float score;  // -1 without output
    // From here on the host's attention section carries the record as it stands.
    uint8_t outputPresent;
    uint8_t reserved25[3];
    float cellThreshold;
    float scoreThreshold;
    uint8_t singleFrameMode;
    uint8_t reserved37[3];
    uint64_t previousTime;
    uint64_t timeSince;
    sCIspFwDetectorFilterState scoreFilter;
};
#pragma pack(pop)
static_assert(sizeof(sCIspFwDetectorOdResults) == 68);
ASSERT_OFFSET(sCIspFwDetectorOdResults, score, 20);
ASSERT_OFFSET(sCIspFwDetectorOdResults, outputPresent, 24);
ASSERT_OFFSET(sCIspFwDetectorOdResults, previousTime, 40);
ASSERT_OFFSET(sCIspFwDetectorOdResults, scoreFilter, 56);
inline constexpr uint32_t kOdResultsMetaBytes = 44;
static_assert(sizeof(sCIspFwDetectorOdResults) -
                  offsetof(sCIspFwDetectorOdResults, outputPresent) ==
              kOdResultsMetaBytes);
