#pragma once

// The attention half of the face-detector library: from the outputs of the attention network and
// the landmark/occlusion network, run on a crop of the selected face, to the attention, glasses
// and eyes-closed scores, seven landmarks in image pixels, a refined face box, the 12 by 12
// face-occlusion grid with its region scores, and whether the user is engaged.

#include "camera/abi/face_detector_results.h"
#include "camera/faces/detect/FwDetectorBuffer.h"
#include "camera/faces/detect/FwDetectorFdPostProcConfig.h"
#include "camera/faces/detect/FwDetectorMtConfig.h"
#include "camera/faces/detect/fw_detector_geometry.h"

// The caller's working maps.
struct FwDetectorMtPostProcState {
    float heatmaps[16][128];  // cell (r, c) of map m at [r][8c + m]
    float landmarkSum[16][16];
    float second[16][16];
};

// Post-processing flags handed in by the caller.
inline constexpr uint32_t kAdFlagUsable = 0x1;
inline constexpr uint32_t kAdFlagRetry = 0x2;

class FwDetectorMtPostProc {
public:
    FwDetectorMtPostProc();
    virtual ~FwDetectorMtPostProc() = default;

    bool start(const FwDetectorMtPostProcConfig& config, const FwDetectorAdPreProcParams& preParams,
               const FwDetectorOcStorage* ocStorage, FwDetectorMtPostProcState& state,
               SysPlatformId platformId);
    // Either output may be null: a skipped network.
    bool process(const FwDetectorMetaBuffer* attentionOutput, const FwDetectorMetaBuffer* loOutput,
                 uint32_t flags, uint32_t faceIndex, sCIspFwDetectorFace& face,
                 sCIspFwDetectorADResults& results);

    bool postProcessLO(sCIspFwDetectorFace& face, const FwDetectorBuffer* views, uint32_t count,
                       sCIspFwDetectorADResults& results, uint32_t orientation);
    bool setEngagementStatus(const sCIspFwDetectorFace& face, sCIspFwDetectorADResults& results,
                             bool retry);

    virtual bool adStart(const FwDetectorMtPostProcConfig& config) = 0;
    virtual bool postProcessAttention(const FwDetectorBuffer* views, uint32_t count,
                                      uint32_t faceIndex, uint32_t flags, uint32_t orientation,
                                      const sCIspFwDetectorFace& face,
                                      sCIspFwDetectorADResults& results) = 0;
    virtual void setAttentionOnlineCustomization(const FwDetectorOcStorage* storage) = 0;
    virtual void clearAttentionOnlineCustomization() = 0;
    virtual void recordAttentionCheckpoint(sCIspFwDetectorAdPostProcCheckpoint& checkpoint) = 0;
    virtual void resumeAttentionFromCheckpoint(
        const sCIspFwDetectorAdPostProcCheckpoint& checkpoint) = 0;

protected:
    // The square crop around a face that the attention networks saw, clamped to the image.
    void CropBox(const sCIspFwDetectorBoundingBox& box, int32_t& x, int32_t& y, int32_t& w,
                 int32_t& h) const;

    char version_[8]{};
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    float regressionFloor_ = 0.0f;
    SysPlatformId platformId_ = 0;
    uint32_t landmarkFormat_ = 0;

private:
    bool Views(const FwDetectorMetaBuffer* blob, uint32_t expected,
               const FwDetectorTensorDescriptor* descriptors, FwDetectorBuffer* views);
    void Heatmaps(const FwDetectorBuffer& view);
    float WindowSample(const float* window, uint32_t stride, float x, float y) const;
    void RefinedGrid(const sCIspFwDetectorFace& face, const sCIspFwDetectorADResults& results,
                     uint32_t orientation);

    float occlusionThreshold_ = 0.0f;
    float landmarkMin_ = 0.0f;
    float landmarkMax_ = 0.0f;
    bool regression_ = true;
    FwDetectorMtPostProcState* state_ = nullptr;
    float centres_[16]{};
    FwDetectorAdPreProcParams params_{};
};

class FwDetectorMtPostProcAdSimple final : public FwDetectorMtPostProc {
public:
    bool adStart(const FwDetectorMtPostProcConfig& config) override;
    bool postProcessAttention(const FwDetectorBuffer* views, uint32_t count, uint32_t faceIndex,
                              uint32_t flags, uint32_t orientation, const sCIspFwDetectorFace& face,
                              sCIspFwDetectorADResults& results) override;
    void setAttentionOnlineCustomization(const FwDetectorOcStorage* storage) override;
    void clearAttentionOnlineCustomization() override;
    void recordAttentionCheckpoint(sCIspFwDetectorAdPostProcCheckpoint& checkpoint) override;
    void resumeAttentionFromCheckpoint(
        const sCIspFwDetectorAdPostProcCheckpoint& checkpoint) override;

    // Probabilities of the second of each pair of logits; -1 where the output has none.
    void computeAttnGlassesEyesClosedScores(const FwDetectorBuffer& view, bool reset,
                                            float& attention, float& glasses, float& eyesClosed);

private:
    bool filtering_ = false;
    float defaultThreshold_ = 0.0f;
    float threshold_ = 0.0f;
    float attentionRange_[2]{};
    float glassesRange_[2]{};
    float eyesClosedRange_[2]{};
    float glassesThreshold_ = 0.0f;
    float eyesClosedThreshold_ = 0.0f;
    FwDetectorDblExpTemporalFilter filter_;
};

// The landmarks' box regression: moves the box towards the one the seven points predict, the
// less the more the detector's score and the points' fit can be trusted. True when it moved.
bool fwDetectorFaceBBoxRegress(const float* landmarks, uint32_t bytes, float score, float floor,
                               float& x, float& y, float& w, float& h);
// The sum over the seven landmark maps of their positive values.
void fwDetectorSumLandmarks(const float (&heatmaps)[16][128], float (&sum)[16][16]);
void fwDetectorDilateBox3x3(const float (&in)[16][16], float (&out)[16][16]);
void fwDetectorErodeBox3x3(const float (&in)[16][16], float (&out)[16][16]);
// Clears the occlusion map wherever the closed landmark sum says there is no face.
void fwDetectorFilterOuterOcclusion(float (&heatmaps)[16][128], const float (&sum)[16][16]);
// Name of the lowest engagement status bit that has one.
const char* zidEngagementStatusStrRepFirstMatch(uint32_t status);
