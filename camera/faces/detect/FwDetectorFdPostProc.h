#pragma once

// The face-detection half of the face-detector library: from the face network's 8-bit output
// to at most 16 faces with box, score, head angles and distance, the selected face smoothed over
// time. The owner supplies the configuration, the state blob and the result record.

#include "camera/faces/detect/FwDetectorFdDecoder.h"
#include "camera/faces/detect/FwDetectorGru.h"

// The caller's state blob: the weights copied (and packed for the dense kernels) from the
// configuration, the views on them, and the scratch area of one frame.
struct FwDetectorFdPostProcState {
    static constexpr uint32_t kFeatureFloats = kFdCellColumns * kFdFeatureChannels;  // one row
    static constexpr uint32_t kHiddenFloats = kFdCellColumns * kFdHidden;
    static constexpr uint32_t kHeadFloats = kFdCellColumns * kFdHeadWidth;
    static constexpr uint32_t kGruWorkBytes = 250000;

    float W[3][kFdFeatureChannels * kFdHidden];  // panel-packed
    float U[3][kFdHidden * kFdHidden];           // panel-packed
    float b[3][kFdHidden];
    float headWeights[kFdHeadWidth * kFdHidden];  // packed for the matrix-vector product
    float headBias[kFdHeadWidth];
    float bins[4][kFdMaxBins];  // pitch, yaw, roll, distance
    FwDetectorBuffer views[16];
    // Scratch.
    float features[kFdCellRows][kFeatureFloats];
    uint8_t gruWork[kGruWorkBytes];
    float hidden[kFdCellRows][kHiddenFloats];
    float head[kFdCellRows][kHeadFloats];
    uint8_t decoderWork[FwDetectorFdDecoder::kWorkBytes];
};
static_assert(sizeof(FwDetectorFdPostProcState) == 1839136);
static_assert(sizeof(FwDetectorFdPostProcState) - offsetof(FwDetectorFdPostProcState, features) ==
                  405296,
              "the scratch area");

class FwDetectorFdPostProc {
public:
    FwDetectorFdPostProc();

    bool start(const FwDetectorFdPostProcConfig& config, const FwDetectorOcStorage* ocStorage,
               FwDetectorFdPostProcState& state, bool singleFrame, const sCIspFwDetectorFdFov& fov,
               SysPlatformId platformId);
    bool process(const FwDetectorBuffer& netOutput, uint64_t timeCode, uint32_t sensitivity,
                 sCIspFwDetectorFDResults& results);
    void setOnlineCustomization(const FwDetectorOcStorage* ocStorage);
    void setSingleFrameMode(bool singleFrame) { decoder_.setSingleFrameMode(singleFrame); }
    void setFov(const sCIspFwDetectorFdFov& fov) { decoder_.setFov(fov); }
    void resumeFromCheckpoint(const sCIspFwDetectorFdPostProcCheckpoint& checkpoint) {
        decoder_.resume(checkpoint);
    }
    void stop();

private:
    void Dequantise(const FwDetectorBuffer& netOutput);
    void Heads();

    char version_[8]{};
    uint32_t ocDisabled_ = 0;
    uint32_t outputFormat_ = 0;
    float rangeMin_ = 0.0f;
    float rangeMax_ = 0.0f;
    float selectionThreshold_ = 0.0f;
    float candidateThreshold_ = 0.0f;
    FwDetectorGru gru_;
    FwDetectorBuffer headWeights_{};
    FwDetectorBuffer headBias_{};
    uint32_t headWidth_ = 0;
    FwDetectorFdDecoder decoder_;
    bool singleFrame_ = false;
    float distanceScale_ = 1.0f;
    float distanceOffset_ = 0.0f;
    SysPlatformId platformId_ = 0;
    FwDetectorBuffer features_{};
    FwDetectorBuffer hidden_{};
    FwDetectorBuffer head_{};
};
