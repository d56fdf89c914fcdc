#pragma once

// The feature front end: 16-bit samples in, one feature vector per frame out (cepstra with a
// lifter, or log mel filterbank energies), and the sliding-window mean normaliser behind it.
// Sized once from the image's parameters; every buffer comes from the detector's arena.

#include <cstdint>

#include "sensorhub/audio/voicetrigger/Arena.h"
#include "sensorhub/audio/voicetrigger/TriggerImage.h"

constexpr uint32_t kFftSize = 512;
constexpr uint32_t kSpectrumBins = kFftSize / 2 + 1;

// The sizes that the parameters give at a sample rate; `valid` is false when no 512-point
// transform fits them or a size is zero.
struct FrontEndSizes {
    uint32_t frameLength;  // N, samples
    uint32_t frameShift;   // S, samples
    uint32_t featureSize;  // D
    bool valid;
};
FrontEndSizes FrontEndSizesFor(const FrontEndParameters& p, uint32_t sampleRate);

// The mel scale of the filterbank.
double MelOf(double hz);

// One triangular filter over the spectrum: weights for bins first … first + count.
struct MelFilter {
    uint32_t first;
    uint32_t count;  // Bins taken, already cut to the spectrum.
    float* weights;
};

class FeatureFrontEnd {
public:
    bool Build(const FrontEndParameters& p, uint32_t sampleRate, TriggerArena& arena);

    // Feeds samples; true when a frame was completed, whose vector `Features()` then holds.
    bool Feed(const int16_t* samples, uint32_t count);
    const float* Features() const { return mFeatures; }
    uint32_t FeatureSize() const { return mSizes.featureSize; }
    uint32_t FrameShift() const { return mSizes.frameShift; }

private:
    void ComputeFrame();

    FrontEndParameters mParams{};
    FrontEndSizes mSizes{};
    uint32_t mChannels = 0;
    float* mCarry = nullptr;  // The next frame's samples so far (N + 1 with the look-ahead).
    uint32_t mCarried = 0;
    uint32_t mSkip = 0;  // Samples to pass over before the next frame starts (S > N + 1).
    float* mWindow = nullptr;
    float* mFft = nullptr;
    float* mSpectrum = nullptr;
    MelFilter* mFilters = nullptr;
    float* mEnergies = nullptr;
    float* mCosines = nullptr;  // D rows of M
    float* mLifter = nullptr;
    float* mFeatures = nullptr;
};

// The sliding-window mean normaliser: delays the features by half its window and subtracts the
// window's mean.
class FeatureNormaliser {
public:
    bool Build(const NormaliserParameters& p, uint32_t featureSize, TriggerArena& arena);
    void Reset();
    // True when `Output()` holds a normalised vector for this input.
    bool Push(const float* features);
    const float* Output() const { return mOutput; }
    // Recomputes the running sum from the vectors the window holds.
    void Resum();

private:
    uint32_t mWindow = 0;
    uint32_t mSize = 0;
    float mDecay = 1.0f;
    float* mRing = nullptr;
    float* mSum = nullptr;
    float* mOutput = nullptr;
    uint32_t mWrite = 0;
    uint32_t mFill = 0;
    uint32_t mInSum = 0;
};
