#pragma once

// The keyword detector: cuts each block of samples into frame-shift chunks for the front end,
// normalises and stacks the features, runs the network every (k + 1)-th frame, decodes the
// keyword model against the filler with a Viterbi recursion over log scores, and decides with
// two thresholds and hold-off windows whether the block holds a trigger.

#include <cstdint>

#include "sensorhub/audio/voicetrigger/Arena.h"
#include "sensorhub/audio/voicetrigger/FrontEnd.h"
#include "sensorhub/audio/voicetrigger/Network.h"
#include "sensorhub/audio/voicetrigger/TriggerImage.h"

// What a block leaves behind, as the host reads it in the trigger event.
struct DetectorState {
    uint32_t samplesConsumed;  // wraps
    uint32_t startSample;      // of the best keyword path
    uint32_t endSample;
    float bestScore;  // average per frame over the best path
    uint32_t flags;   // low byte 0
};
static_assert(sizeof(DetectorState) == 20);

// One state of the decoder: entry 0 is the filler, 1 … n the keyword's states, n + 1 the exit.
struct DecoderState {
    int32_t output;  // network output index; -1: the best output (no filler model)
    float logStay;
    float logLeave;
    float score;
    uint32_t start;  // frame
};

// The hold-off and threshold rules applied to a block's best scores.
struct DecisionInput {
    float best;        // B₁
    float checkpoint;  // B₂
};
struct Decision {
    int32_t primaryHold = 0;     // h₁, frames
    int32_t checkpointHold = 0;  // h₂
};
// Returns true on a trigger; `m` is the number of frames the block completed, `holdFrames` H.
// Clears what a crossing consumes (the caller's best scores and path), as the rules say.
bool Decide(Decision& d, float& best, float& checkpoint, bool& clearPath, float primaryThreshold,
            float checkpointThreshold, int32_t holdFrames, uint32_t m);

class KeywordDetector {
public:
    // Builds from a checked image; false when a section does not describe a usable detector.
    bool Build(const TriggerImage& image, TriggerArena& arena);
    void Reset();
    // Runs the block; true when it triggered. `state` is filled either way.
    bool Process(const int16_t* samples, uint32_t count, DetectorState* state);

    uint32_t FrameShift() const { return mFrontEnd.FrameShift(); }
    const Network& Model() const { return mNetwork; }

private:
    bool BuildModels(const TriggerImage& image, TriggerArena& arena);
    void FeedChunk(const int16_t* samples, uint32_t count);
    void OnFrame(const float* features);
    void Evaluate(const float* input);
    void Track();
    void ResetDecoder();

    DetectorParameters mParams{};
    FeatureFrontEnd mFrontEnd;
    FeatureNormaliser mNormaliser;
    bool mNormalise = false;
    Network mNetwork;
    Splicer mInput;
    bool mSplice = false;
    float* mStacked = nullptr;
    float* mScores = nullptr;  // network output

    DecoderState* mStates = nullptr;
    uint32_t mKeywordStates = 0;  // n
    uint32_t mCheckpoint = 0;
    float mCheckpointThreshold = 0;
    int32_t mHoldFrames = 0;

    uint32_t mSamples = 0;
    uint32_t mFrames = 0;      // completed
    uint32_t mFramesSeen = 0;  // by the decoder
    uint32_t mT = 0;
    uint32_t mCountdown = 0;
    uint32_t mFramesThisBlock = 0;
    float mPrimary = 0;
    uint32_t mPrimaryStart = 0;
    float mCheckpointScore = 0;
    uint32_t mCheckpointStart = 0;
    float mBest = 0;
    uint32_t mBestLength = 0;
    uint32_t mBestEnd = 0;
    float mBestCheckpoint = 0;
    Decision mDecision;
};
