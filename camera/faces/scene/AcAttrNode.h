#pragma once

// The attribute node prepares one crop per face of the frame's result for the face attribute
// network, run on the accelerator, and turns the network's seven small outputs per face (smile,
// left and right eye closure, pitch, yaw, roll, eye centres) into the face's smile and blink
// values and its two eye boxes.

#include <cstddef>
#include <cstdint>

#include "camera/faces/scene/ac_crop_resize.h"
#include "camera/faces/scene/ac_node_types.h"

inline constexpr uint32_t kAcAttrOutputs = 7;
inline constexpr uint32_t kAcAttrNames = 18;  // seven outputs, an empty slot, ten procedures
inline constexpr uint32_t kAcAttrMaxChannels = 64;

enum : uint32_t {
    kAcAttrSmile = 0,
    kAcAttrLeftEye = 1,
    kAcAttrRightEye = 2,
    kAcAttrPitch = 3,
    kAcAttrYaw = 4,
    kAcAttrRoll = 5,
    kAcAttrEyeCentres = 6,
};

struct AcAttrNodeConfig {
    char version[20];
    uint32_t smileThreshold;        // percent
    uint32_t blinkThreshold;        // percent
    uint32_t blinkThirdClassLimit;  // percent
    float yawMax, yawMin;           // range of the yaw classes, degrees
    float rollMax, rollMin;
    float pitchMax, pitchMin;
    float yawLimit;    // degrees
    float pitchLimit;  // degrees
    float cropScale;   // crop side relative to the face box
    uint32_t cropWidth, cropHeight, cropChannels;
    uint32_t outputHeight[kAcAttrOutputs];
    uint32_t outputWidth[kAcAttrOutputs];
    uint32_t outputChannels[kAcAttrOutputs];
    uint32_t outputType[kAcAttrOutputs];  // 0 signed 8-bit, 1 unsigned 8-bit, 6 32-bit float
    float outputScale[kAcAttrOutputs];
    char outputName[kAcAttrNames][32];
};
static_assert(sizeof(AcAttrNodeConfig) == 796 && offsetof(AcAttrNodeConfig, yawMax) == 32 &&
              offsetof(AcAttrNodeConfig, yawLimit) == 56 &&
              offsetof(AcAttrNodeConfig, cropWidth) == 68 &&
              offsetof(AcAttrNodeConfig, outputHeight) == 80 &&
              offsetof(AcAttrNodeConfig, outputType) == 164 &&
              offsetof(AcAttrNodeConfig, outputScale) == 192 &&
              offsetof(AcAttrNodeConfig, outputName) == 220);

extern const AcAttrNodeConfig kAcAttrNodeConfigDefaultRawData;
inline constexpr uint32_t kAcAttrNodeConfigDefaultRawData_len = 796;
static_assert(sizeof(kAcAttrNodeConfigDefaultRawData) == kAcAttrNodeConfigDefaultRawData_len);

struct AcAttrOutputDesc {
    uint32_t height, width, channels, type;
    float scale;
};

struct AcAttrParams {
    uint32_t smileThreshold;
    uint32_t blinkThreshold;
    uint32_t cropWidth, cropHeight, cropChannels;
    uint32_t inputBatchBytes;
    AcAttrOutputDesc output[kAcAttrOutputs];
    uint32_t outputBatchBytes;
    char names[kAcAttrNames][32];
};

struct AcAttrNodeState {
    uint32_t version;  // 1
    uint8_t cropValid[kAcMaxFaces];
};

struct AcAttrNetBufferPointers {
    uint32_t faceCount;
    uint8_t* input;
    uint32_t inputSize;
    uint8_t* output;
    uint32_t outputSize;
    uint32_t layout;  // 1: face by face, else output by output
    uint32_t outputOffset[kAcAttrOutputs];
};

struct AcAttrNetBuffers {
    BmBuffer input[kAcMaxFaces];
    BmBuffer output[kAcMaxFaces][kAcAttrOutputs];
};

struct AcAttrNetInputCropControls {
    uint32_t count;
    AcCropResizeCfg crop[kAcMaxFaces];
    AcRect box[kAcMaxFaces];
};

struct AcAttrControl {
    uint32_t originalWidth;
    uint32_t originalHeight;
    AcInputPyramidInfo pyramid;
    uint32_t orientation;
};

class AcAttrNode : public CHeapAllocated {
public:
    AcAttrNode() = default;
    ~AcAttrNode();
    AcAttrNode(const AcAttrNode&) = delete;
    AcAttrNode& operator=(const AcAttrNode&) = delete;

    int32_t init(const AcAttrNodeConfig* config, AcAttrNodeState& state);
    void getParams(AcAttrParams& params) const;
    int32_t setUpNetBuffers(uint32_t faces, const AcAttrNetBufferPointers& pointers,
                            const AcAttrParams& params, AcAttrNetBuffers& buffers) const;
    int32_t preProcess(uint32_t W, uint32_t H, const AcInputPyramidInfo& pyramid,
                       const AcFace* faces, uint32_t n, AcAttrNodeState& state,
                       AcAttrNetInputCropControls& crops) const;
    int32_t postProcess(const BmBuffer* views, uint32_t count, const AcAttrNodeState& state,
                        AcFace& face, uint32_t index);
    const AcAttrNodeConfig& config() const { return config_; }

private:
    void Release();

    AcAttrNodeConfig config_{};
    float* yawCentres_ = nullptr;
    float* pitchCentres_ = nullptr;
    float* rollCentres_ = nullptr;
    float* rollCos_ = nullptr;
    float* rollSin_ = nullptr;
    float* values_[kAcAttrOutputs] = {};
};

struct AcAttrHandle : CHeapAllocated {
    AcAttrNode* node;
    AcAttrParams params;
    AcAttrNetBuffers buffers;
};

int32_t AcAttrCreate(AcAttrHandle** handle, const uint8_t* flag, AcAttrNodeState* state);
int32_t AcAttrDestroy(AcAttrHandle* handle);
int32_t AcAttrGetParams(AcAttrHandle* handle, AcAttrParams* params);
int32_t AcAttrPreProcess(AcAttrHandle* handle, const AcAttrControl* control, const AcResult* result,
                         AcAttrNodeState* state, const AcAttrNetBufferPointers* pointers,
                         AcAttrNetInputCropControls* crops, AcAttrNetBuffers* buffers);
int32_t AcAttrPostProcess(AcAttrHandle* handle, const AcAttrControl* control,
                          const AcAttrNetBufferPointers* pointers, AcAttrNodeState* state,
                          AcResult* result);

// Closure of one eye: 0 and the third-class flag when the third class exceeds its limit, else -1
// (open) or 1 to 100 (closed).
int32_t acAttrReduceBlink(const float* eye, uint32_t threshold, uint32_t thirdClassLimit,
                          bool* thirdClass);
// Expected angle over the first min(n, 10) classes, rounded to whole degrees.
int32_t acAttrReduceYaw(const float* logits, const float* centres, uint32_t n);
