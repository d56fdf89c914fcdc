#pragma once

// The tracker node keeps up to ten faces and objects alive between detector runs. On a detector
// frame it pairs its tracks with the detections (ac_track_association.h); on the frames between,
// a Siamese network run on the accelerator correlates each track's exemplar (64 x 64, taken when
// the track was last confirmed) with an instance crop (128 x 128 around its last position), and
// the 17 x 17 score map gives the track's new position and a confidence. The node plans both
// crops for the computer-vision pipe, decides on which frames the detector runs, and writes the
// tracked faces and objects back into the frame's result.

#include <cstdint>

#include "camera/faces/scene/AcTrkNodeConfig.h"
#include "camera/faces/scene/ac_crop_resize.h"
#include "camera/faces/scene/ac_node_types.h"
#include "camera/faces/scene/ac_track_association.h"

inline constexpr uint32_t kAcTrkOutputCapacity = 21;

enum : uint32_t {
    kAcTrkNodePreProcessFlag_InitWithDetResults = 1,
    kAcTrkNodePreProcessFlag_TrackAll = 2,
};

struct AcTrkParams {
    uint32_t maxResultCount;
    uint32_t maxTrackCount;
    uint32_t instanceWidth, instanceHeight, instanceChannels, instanceBatchBytes;
    uint32_t exemplarWidth, exemplarHeight, exemplarChannels, exemplarBatchBytes;
    uint32_t scoreWidth, scoreHeight, scoreScales, scoreBatchBytes;
    uint32_t scoreType;
    uint32_t kernelWidth, kernelScales, kernelRows, kernelBatchBytes;
    uint32_t kernelType;
    float newTrackIou, sameCategoryOverlap, crossCategoryIou2;
    char instanceOutputName[32];
    char kernelInputName[32];
    char procedureList1[kAcTrkMaxObjects][32];
    char procedureList2[kAcTrkMaxObjects][32];
};

struct AcMemRegion {
    uint8_t* base;
    uint32_t size;
};
// The four shared regions of the tracking networks.
struct AcTrkNetBufferPointers {
    AcMemRegion instance;
    AcMemRegion exemplar;
    AcMemRegion kernel;
    AcMemRegion score;
};
// Per slot: instance image, exemplar image, correlation kernel, score map.
struct AcTrkNetBuffers {
    BmBuffer instance[kAcTrkMaxObjects];
    BmBuffer exemplar[kAcTrkMaxObjects];
    BmBuffer kernel[kAcTrkMaxObjects];
    BmBuffer score[kAcTrkMaxObjects];
};

struct AcTrkNetInputCropControls {
    AcCropResizeCfg instance[kAcTrkMaxObjects];
    uint32_t instanceCount;  // highest slot used + 1
    AcCropResizeCfg exemplar[kAcTrkMaxObjects];
    uint32_t exemplarCount;
};

struct AcTrkControl {
    uint32_t originalWidth;
    uint32_t originalHeight;
    AcInputPyramidInfo pyramid;
    uint32_t orientation;
    uint8_t restart;  // clear the tracks first
    uint8_t initWithDetections;
    uint8_t trackAll;  // instance crops for every track, matched ones too
};

struct AcTrkDetScheduleInfo {
    uint8_t runDetector;
};

struct AcTrkExtStateSection {
    uint8_t* address;
    uint32_t length;
};

class AcTrkNode : public CHeapAllocated {
public:
    AcTrkNode() = default;
    ~AcTrkNode();
    AcTrkNode(const AcTrkNode&) = delete;
    AcTrkNode& operator=(const AcTrkNode&) = delete;

    int32_t init(const AcTrkNodeConfig* config, bool variant, AcTrkNodeState& state);
    void getParams(AcTrkParams& params) const;
    int32_t setUpNetBuffers(const AcTrkNetBufferPointers& pointers, const AcTrkParams& params,
                            AcTrkNetBuffers& buffers) const;
    int32_t preProcess(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                       const AcFace* detections, uint32_t n, uint32_t flags, AcTrkNodeState& state,
                       AcTrkNetBuffers& buffers, AcTrkNetInputCropControls& crops);
    int32_t postProcess(const BmBuffer* scoreViews, uint32_t count, AcTrkNodeState& state,
                        AcFace* out, uint32_t* outCount);
    void setLowThresholds(bool on) { lowThresholds_ = on; }
    const AcTrkNodeConfig& config() const { return *config_; }

private:
    uint32_t genInstCropResizeCfgs(AcTrkNodeState& state, uint32_t W, uint32_t H,
                                   const AcInputPyramidInfo& pyramid, uint32_t first,
                                   AcTrkNetInputCropControls& crops);
    uint32_t PrepareDetections(const AcFace* in, uint32_t n, bool noTracks, AcFace* out) const;
    bool Follow(AcTrkObject& t, const BmBuffer& view, const AcTrkNodeState& state, AcFace& out);

    AcTrkNodeConfig* config_ = nullptr;
    AcTrkAssocWork* work_ = nullptr;
    float* scoreMap_ = nullptr;      // smScoreMapSize^2 per scale
    float* upsampledMap_ = nullptr;  // upsampledMapSize^2
    bool lowThresholds_ = false;
    uint32_t newCount_ = 0;
    uint32_t matchedCount_ = 0;
};

struct AcTrkHandle : CHeapAllocated {
    AcTrkNode* node;
    AcTrkParams params;
    AcFace list[kAcTrkOutputCapacity];
    uint32_t listCount;
};

int32_t AcTrkCreate(AcTrkHandle** handle, const uint8_t* variant, AcTrkNodeState* state);
int32_t AcTrkDestroy(AcTrkHandle* handle);
int32_t AcTrkStart(AcTrkHandle* handle, AcTrkNodeState* state);
int32_t AcTrkStop(AcTrkHandle* handle);
int32_t AcTrkGetParams(AcTrkHandle* handle, AcTrkParams* params);
int32_t AcTrkDetUseLowThresholds(AcTrkHandle* handle, bool on);
int32_t AcTrkGetDetScheduleInfo(AcTrkHandle* handle, const AcTrkNodeState* state,
                                AcTrkDetScheduleInfo* info);
// Returns the number of sections (at most 3) or -4.
int32_t AcTrkGetExtState(AcTrkHandle* handle, AcTrkNodeState* state,
                         const AcTrkNetBufferPointers* pointers, AcTrkExtStateSection* sections);
int32_t AcTrkPreProcess(AcTrkHandle* handle, const AcTrkControl* control, const AcResult* result,
                        AcTrkNodeState* state, const AcTrkNetBufferPointers* pointers,
                        AcTrkNetInputCropControls* crops, AcTrkNetBuffers* buffers);
int32_t AcTrkPostProcess(AcTrkHandle* handle, const AcTrkControl* control,
                         const AcTrkNetBufferPointers* pointers, AcTrkNodeState* state,
                         AcResult* result);

// Removes older tracks that a younger one of their category covers (overlap over the smaller
// area above `limit`), or, across categories, overlaps (IoU above `limit`). Returns the count.
uint32_t acTrkObjectRemoveOldOverlapObjects(AcTrkObject* tracks, uint32_t n, float limit);
uint32_t acTrkObjectRemoveOldCrossClassOverlapObjects(AcTrkObject* tracks, uint32_t n, float limit);
