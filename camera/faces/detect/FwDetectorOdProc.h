#pragma once

// The camera-occlusion network's pre- and post-processing and the user feedback: whether the
// camera is covered, how far the face is by the depth map, and what the user should change.

#include "camera/abi/face_detector_results.h"
#include "camera/faces/detect/FwDetectorBuffer.h"
#include "camera/faces/detect/FwDetectorMtPreProc.h"
#include "camera/faces/detect/fw_detector_geometry.h"

struct FwDetectorOdPreProcConfig {
    char version[8];
    uint32_t fullHeight, fullWidth;
    uint32_t reducedHeight, reducedWidth;
    char inputName[64];
    uint32_t destinationHeight, destinationWidth;
    uint32_t reserved96[2];
    float reserved104[2];
};
static_assert(sizeof(FwDetectorOdPreProcConfig) == 112);
ASSERT_OFFSET(FwDetectorOdPreProcConfig, destinationHeight, 88);

struct FwDetectorOdPostProcConfig {
    char version[8];
    uint32_t fullHeight, fullWidth;
    char outputName[64];
    uint32_t outputRows, outputColumns, outputChannels;
    uint32_t disabled;  // the attention filter skips the occlusion network
    float outputScale, outputOffset;
    float cellThreshold;
    float scoreThreshold;
    float rangeMin, rangeMax;
};
static_assert(sizeof(FwDetectorOdPostProcConfig) == 120);
ASSERT_OFFSET(FwDetectorOdPostProcConfig, disabled, 92);
ASSERT_OFFSET(FwDetectorOdPostProcConfig, cellThreshold, 104);
ASSERT_OFFSET(FwDetectorOdPostProcConfig, rangeMax, 116);

struct FwDetectorUxFeedbackProcConfig {
    uint32_t fullHeight, fullWidth;
    uint16_t minimumDepth, maximumDepth;
    float minimumValidFraction;
    uint8_t reserved16[48];
};
static_assert(sizeof(FwDetectorUxFeedbackProcConfig) == 64);

// The depth sensor's status delivered with a depth frame.
enum FwDetectorFpdStatus : uint32_t {
    kFpdStatusNone = 0,
    kFpdStatusClear = 1,
    kFpdStatusObstructed = 2,
};

class FwDetectorOdPreProc {
public:
    bool start(const FwDetectorOdPreProcConfig& config, SysPlatformId platformId);
    // The resize of the whole reduced image into the network's input.
    bool process(FwDetectorCropResizeCfg& crop) const;

private:
    FwDetectorOdPreProcConfig config_{};
    SysPlatformId platformId_ = 0;
};

class FwDetectorOdPostProc {
public:
    static constexpr uint64_t kRestartTicks = 600000;

    bool start(const FwDetectorOdPostProcConfig& config, bool singleFrame,
               SysPlatformId platformId);
    // `output` null or without data: no output this frame.
    bool process(const FwDetectorBuffer* output, uint64_t timeCode,
                 sCIspFwDetectorOdResults& results);
    // The fraction of the output's cells likely to be covered.
    float computeOdScore(const FwDetectorBuffer& output, float cellThreshold);
    const FwDetectorOdPostProcConfig& config() const { return config_; }

private:
    FwDetectorOdPostProcConfig config_{};
    float scores_[32][32]{};
    bool singleFrame_ = false;
    uint64_t previousTime_ = 0;
    uint64_t timeSince_ = 0;
    FwDetectorDblExpTemporalFilter filter_;
    SysPlatformId platformId_ = 0;
};

class FwDetectorUxFeedbackProc {
public:
    static constexpr uint64_t kDepthAgeTicks = 600000;
    static constexpr uint64_t kForgetTicks = 3000000;
    static constexpr uint32_t kSamplePoints = 28;

    bool start(const FwDetectorUxFeedbackProcConfig& config, bool singleFrame,
               SysPlatformId platformId);
    // `depth` null when no depth frame is at hand. Always true.
    bool process(const FwDetectorBuffer* depth, uint64_t depthTime, uint64_t now,
                 uint32_t fpdStatus, uint32_t reserved, const sCIspFwDetectorFace& face,
                 const sCIspFwDetectorOdResults& odResults, sCIspFwDetectorADResults& adResults);
    // The median depth inside the centre of a box in full-image pixels; 0 when too few of the
    // sampled points have a depth in range.
    float computeDepthDistance(const FwDetectorBuffer& depth,
                               const sCIspFwDetectorBoundingBox& box);

private:
    uint32_t width_ = 0, height_ = 0;
    uint16_t minDepth_ = 0, maxDepth_ = 0;
    float minValidFraction_ = 0.0f;
    bool singleFrame_ = false;
    sCIspFwDetectorUxFeedbackProcCheckpoint state_{};
    FwDetectorDblExpTemporalFilter filter_;
    uint16_t samples_[1568]{};
    SysPlatformId platformId_ = 0;
};

// The built-in configurations.
const FwDetectorOdPreProcConfig& fwDetectorBuiltInOdPreConfig();
const FwDetectorOdPostProcConfig& fwDetectorBuiltInOdPostConfig();
const FwDetectorUxFeedbackProcConfig& fwDetectorBuiltInUxFeedbackConfig();
