#pragma once

// The detector's acoustic model: a feed-forward network of typed layers, read from section D of
// the configuration image. Weights stay in place in the image; layers, their state and the two
// scratch vectors come from the detector's arena. `Build` checks every layer's sizes and blob
// against the section, so that forward passes never read outside it.

#include <cstdint>
#include <span>

#include "sensorhub/audio/voicetrigger/Arena.h"
#include "sensorhub/audio/voicetrigger/TriggerImage.h"

// A ring of frames that stacks a context window: past-only for a temporal-context layer, centred
// for the network's input.
class Splicer {
public:
    enum class Mode { PastOnly, Centred };
    bool Configure(uint32_t frames, uint32_t first, uint32_t end, Mode mode, uint32_t stride,
                   uint32_t delay, TriggerArena& arena);
    void Reset();
    void Push(const float* vector);
    void Read(float* out);
    uint32_t Available() const { return mAvailable; }
    uint32_t LookAhead() const { return mLookAhead; }
    uint32_t OutputLength() const { return mOutputLength; }

private:
    uint32_t mFrames = 0;
    uint32_t mHistory = 0;
    uint32_t mLookAhead = 0;
    uint32_t mFirst = 0;
    uint32_t mWidth = 0;  // Elements taken from each vector.
    uint32_t mSlots = 0;  // Vectors the ring holds.
    uint32_t mStride = 0;
    uint32_t mDelay = 0;
    uint32_t mOutputLength = 0;
    uint32_t mAvailable = 0;
    uint32_t mWrite = 0;  // Slot
    bool mPrimed = false;
    float* mRing = nullptr;
};

enum class LayerKind : uint32_t {
    AffineSigmoid = 1,
    AffineLogSoftmax = 2,
    ShiftScale = 3,
    Bias = 4,
    Affine8Sigmoid = 8,
    Affine8LogSoftmax = 9,
    Affine = 10,
    Clamp = 11,
    Affine8 = 12,
    Sigmoid = 13,
    TemporalContext = 14,
    SharedAffine = 17,
    Gather = 18,
    Scale = 19,
    Copy = 21,
};

struct Layer {
    LayerKind kind;
    uint32_t in;
    uint32_t out;
    const uint8_t* blob;
    uint32_t blobSize;
    // Kind-specific views of the blob.
    const float* weights;
    const float* bias;
    const int8_t* weights8;
    const int32_t* bias8;
    uint32_t padded;   // Type 12: the input rounded up to 16.
    float scale8;      // Type 12: s ÷ 255
    uint32_t slices;   // Type 17: k
    Splicer* context;  // Type 14
};

class Network {
public:
    bool Build(std::span<const uint8_t> section, TriggerArena& arena);
    void Forward(const float* input, float* output);
    void Reset();

    uint32_t InputSize() const { return mInputSize; }
    uint32_t OutputSize() const { return mOutputSize; }
    uint32_t ContextFrames() const { return mContextFrames; }
    uint32_t ElementsPerFrame() const { return mElementsPerFrame; }

private:
    Layer* mLayers = nullptr;
    uint32_t mLayerCount = 0;
    uint32_t mInputSize = 0;
    uint32_t mOutputSize = 0;
    uint32_t mContextFrames = 0;
    uint32_t mElementsPerFrame = 0;
    float* mScratch[2] = {};
    uint8_t* mQuantised = nullptr;  // 8-bit layers' input, padded.
};

// The arithmetic of the layers, alone.
void LayerForward(const Layer& layer, const float* x, float* y, uint8_t* quantised);
void LogSoftmax(float* x, uint32_t n);
void Sigmoid(float* x, uint32_t n);
