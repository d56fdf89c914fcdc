#pragma once

// The detector node turns the face and object network's 42 signed 8-bit outputs (per scale a
// class, box, roll and yaw tensor and a pyramid of objectness maps) into the frame's faces and
// objects, coarse to fine: a position is examined on a finer objectness level only where its
// parent passed, and anchors are decoded only where the finest level passes. Its handle also
// holds the saliency node. The AI camera's algorithm container is the one caller.

#include <cstdint>

#include "camera/faces/scene/AcDetNodeConfig.h"
#include "camera/faces/scene/AcSaliencyNode.h"
#include "camera/faces/scene/ac_box_suppression.h"
#include "camera/faces/scene/ac_node_types.h"

inline constexpr uint32_t kAcDetNets = 3;  // 0 detector, 1 object detector, 2 saliency

// One network output as the accelerator's program describes it.
struct AcNetOutputDesc {
    uint32_t height;
    uint32_t width;
    uint32_t channels;
    uint32_t type;  // element type of the tensor (0: signed 8-bit)
    float scale;
    uint32_t reserved;
};
static_assert(sizeof(AcNetOutputDesc) == 24);

struct AcDetParams {
    AcNetInputDesc input[kAcDetNets];
    AcNetOutputDesc output[kAcDetNets][kAcDetOutputs];
    char outputName[kAcDetNets][kAcDetOutputs][32];
};

struct AcDetNodeState {
    AcNodeStateWords det;
    AcNodeStateWords saliency;
};

// The networks' outputs of one frame, in the accelerator's shared buffers.
struct AcDetNetOutput {
    const uint8_t* base;
    uint32_t length;          // bytes from base
    const uint32_t* offsets;  // byte offset of each tensor from base
    uint32_t count;
};
struct AcDetNetOutputs {
    AcDetNetOutput net[kAcDetNets];
};

struct AcDetControl {
    uint32_t originalWidth;  // pixels the boxes are reported in
    uint32_t originalHeight;
    uint32_t orientation;
};

// Decoder output; fractions of the network input.
struct AcDetBboxCoderRect {
    float x0;
    float y0;
    float x1;
    float y1;
    uint32_t classId;
    float score;
    float roll;
    float yaw;
    uint8_t square;  // made from a square anchor
    float orderKey;
};

struct AcLocation {
    uint32_t map;  // gate level, 0 finest
    uint32_t x;
    uint32_t y;
};

// Positions still to examine on the objectness pyramid; a push onto a full stack is dropped.
struct AcLocationStack {
    AcLocation* entries;
    uint32_t capacity;
    int32_t top;  // -1 when empty
};

class AcDetNode : public CHeapAllocated {
public:
    AcDetNode() = default;
    ~AcDetNode();
    AcDetNode(const AcDetNode&) = delete;
    AcDetNode& operator=(const AcDetNode&) = delete;

    // Without an image, the built-in one of `net` (0 faces, 1 objects).
    int32_t init(const AcDetNodeConfig* config, AcNodeStateWords& state, uint32_t net);
    int32_t getParams(const AcNodeStateWords& state, AcDetParams& params, uint32_t net) const;
    void useLowThresholds(bool on);
    // `views` holds the 42 detector outputs in output order.
    int32_t postProcessDet(const BmBuffer* views, uint32_t count, AcNodeStateWords& state,
                           AcResult& result);

    const AcDetNodeConfig& config() const { return config_; }
    // Decodes the candidates of one frame (exposed for tests of the decoding alone).
    uint32_t acDetBboxCoderDecodeAll(const BmBuffer* views);
    const AcDetBboxCoderRect* candidates() const { return candidates_; }

private:
    struct Scale;
    bool Decode(const Scale& s, uint32_t anchor, uint32_t g, uint32_t x, uint32_t y,
                AcDetBboxCoderRect& out) const;
    bool Push(uint32_t map, uint32_t x, uint32_t y);
    void Report(AcDetRect* rects, uint32_t k, AcResult& result) const;
    float Active(uint32_t classId) const {
        return lowThresholds_ ? config_.lowScoreThreshold[classId]
                              : config_.scoreThreshold[classId];
    }

    AcDetNodeConfig config_{};
    float logitThreshold_[kAcDetClassIds] = {};
    float* anchorWidth_ = nullptr;  // every scale's anchors, scale by scale
    float* anchorHeight_ = nullptr;
    uint32_t anchorCount_ = 0;
    AcDetBboxCoderRect* candidates_ = nullptr;
    uint32_t capacity_ = 0;
    AcLocationStack stack_{nullptr, 0, -1};
    bool lowThresholds_ = false;
};

struct AcDetHandle : CHeapAllocated {
    AcDetNode* det;
    AcSaliencyNode* saliency;
    AcDetParams params;  // per-frame scratch: too large for a task's stack
};

int32_t AcDetCreate(AcDetHandle** handle, const void* option, AcDetNodeState* state);
int32_t AcDetDestroy(AcDetHandle* handle);
int32_t AcDetStart(AcDetHandle* handle);
int32_t AcDetStop(AcDetHandle* handle);
int32_t AcDetGetParams(AcDetHandle* handle, const AcDetNodeState* state, AcDetParams* params);
// The sizes of the detector's 42 outputs and their scales, as configuration `c` lays them out.
void AcDetOutputLayout(const AcDetNodeConfig& c, AcNetOutputDesc (&out)[kAcDetOutputs]);
int32_t AcDetSetRunSaliencyObjectDetection(AcDetHandle* handle, bool on);
int32_t AcDetUseLowThresholds(AcDetHandle* handle, bool on);
int32_t AcDetPostProcess(AcDetHandle* handle, const AcDetControl* control,
                         const AcDetNetOutputs* outputs, AcDetNodeState* state, AcResult* result);
int32_t AcDetPostProcessMultiNetOutputs(AcDetHandle* handle, const AcDetControl& control,
                                        const BmBuffer* views, const uint32_t counts[kAcDetNets],
                                        AcDetNodeState& state, AcResult& result);
