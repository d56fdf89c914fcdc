#pragma once

// Turns the face network's head output into faces: candidates of the cells above the threshold,
// suppression of overlaps, selection of the face the system follows, and the temporal smoothing of
// its angles and distance from frame to frame.

#include "camera/abi/face_detector_results.h"
#include "camera/faces/detect/FwDetectorBuffer.h"
#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"
#include "camera/faces/detect/fw_detector_geometry.h"

// The field of view, in pixels of the full image; a radius of 0 or less switches its test off.
struct sCIspFwDetectorFdFov {
    float centreX;
    float centreY;
    float radius;
};

enum eCIspFwDetectorFdSensitivity : uint32_t {
    kFdSensitivityNormal = 0,
    kFdSensitivityHigh = 1,  // lower thresholds allowed
};

class FwDetectorFdDecoder {
public:
    static constexpr uint32_t kNetWidth = 216;
    static constexpr uint32_t kNetHeight = 256;
    static constexpr uint32_t kMaxCandidates = kFdCellColumns * kFdCellRows;
    static constexpr uint32_t kKeptListOffset = kMaxCandidates * sizeof(sCIspFwDetectorFace);
    static constexpr uint32_t kWorkBytes = kKeptListOffset + kFwDetectorMaxFaces * sizeof(uint32_t);
    // A selected face this long after the previous one (ISP time code) starts a new track.
    static constexpr uint64_t kTrackTimeout = 600000;

    struct Config {
        uint32_t fullWidth;
        uint32_t fullHeight;
        uint32_t netWidth;
        uint32_t netHeight;
        float selectionThreshold;
        float selectionThresholdHigh;
        float candidateThreshold;
        uint32_t groupSizes[kFdGroups];
    };
    struct Bins {
        FwDetectorBuffer pitch, yaw, roll, distance;
    };

    bool start(const Config& config, const Bins& bins, const FwDetectorBuffer& work,
               bool singleFrame, const sCIspFwDetectorFdFov& fov);
    // `headOutput`: 8 rows of 7 x H floats. Writes the faces into `results`.
    bool process(const FwDetectorBuffer& headOutput, uint64_t timeCode, uint32_t sensitivity,
                 sCIspFwDetectorFDResults& results, float& thresholdUsed);
    // The first face in list order that qualifies (or `count`), and how many qualify.
    uint32_t selectFace(const sCIspFwDetectorFace* faces, uint32_t count, float threshold,
                        uint32_t& qualifying) const;

    void setSingleFrameMode(bool singleFrame);
    void setFov(const sCIspFwDetectorFdFov& fov) { fov_ = fov; }
    void checkpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const;
    void resume(const sCIspFwDetectorFdPostProcCheckpoint& in);
    void stop();

private:
    // The cells at or above `threshold` as candidates; false past the candidate array.
    bool Candidates(const FwDetectorBuffer& head, float threshold, uint32_t& count);
    // The candidates by score, each dropped when it overlaps one kept before it; the kept ones
    // (at most 16) go to `faces`.
    uint32_t Suppress(uint32_t count, sCIspFwDetectorFace* faces);
    // One candidate from cell (row, column) with class-1 probability `score`.
    sCIspFwDetectorFace Decode(const float* cell, uint32_t row, uint32_t column, float score,
                               float scale) const;
    float Expectation(const float* logits, uint32_t group, const FwDetectorBuffer& centres) const;
    float Roll(const float* logits) const;
    void ClearTrack();
    void Track(sCIspFwDetectorFace& face, uint64_t timeCode);

    Config config_{};
    uint32_t groupOffset_[kFdGroups]{};
    Bins bins_{};
    float rollCos_[kFdMaxBins]{};
    float rollSin_[kFdMaxBins]{};
    sCIspFwDetectorFace* candidates_ = nullptr;
    uint32_t* kept_ = nullptr;
    bool singleFrame_ = false;
    sCIspFwDetectorFdFov fov_{};

    bool previousValid_ = false;
    uint8_t previousFace_[kFaceTrackedBytes]{};
    uint64_t previousTime_ = 0;
    uint64_t timeSince_ = 0;
    FwDetectorDblExpTemporalFilter pitch_, yaw_, distance_;
    FwDetectorDblExpTemporalDegreeAngleFilter roll_;
};

// The overlap test of suppression and tracking: centres within a 1.5th of the summed widths and
// half the summed heights.
bool FwDetectorFacesOverlap(const sCIspFwDetectorBoundingBox& a,
                            const sCIspFwDetectorBoundingBox& b);
