// How strongly the highlights of an HDR capture need protecting, decided frame by frame. The part
// of the histogram that the current tone curve pushes into saturation gives a score through a
// fixed linear model; the smoothed score votes, and a hysteresis counter steps one of two outputs:
// the ratio between the long and the short exposure (ratio mode, the default) or an exposure bias
// in eighth stops (bias mode), each between configured limits.
//
// The tone-curve filter owns one and feeds it each frame's histogram and curve; the result goes to
// exposure on the filter's second output. Ratios and biases are plain factors (1.0 = unity).
#pragma once

#include <cstdint>

#include "camera/algorithms/tone/tone_records.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CObject.h"

// The engine's properties (PropertyWrite and PropertyRead of the tone-curve filter). Values that
// set a factor are Q8.
enum eHdrRatioProperty : uint32_t {
    kHdrRatioFreeze = 0xA01,
    kHdrRatioUnfreeze = 0xA02,
    kHdrRatioForceUnity = 0xA03,
    kHdrRatioUpLimit = 0xA11,
    kHdrRatioDownLimit = 0xA12,
    kHdrRatioMin = 0xA21,
    kHdrRatioMax = 0xA22,
    kHdrRatioAlpha = 0xA41,
    kHdrRatioThreshold = 0xA42,
    kHdrRatioForce = 0xA51,
    kHdrRatioCurrent = 0xA52,  // Read only: the ratio in force.
    kHdrRatioMode = 0xA60,
};

class CAEHdrExposureRatio : public CObject {
public:
    enum eMode : uint32_t { kBiasMode = 0, kRatioMode = 1 };

    CAEHdrExposureRatio(const char* name, CObject* parent);

    // The next frame starts from its own ratio or bias and takes its score unsmoothed.
    void Initialize();
    // The saturated band of the histogram under `curve`.
    void BuildEndHist(const sRGBHistStats* stats, const sToneCurveMetaData* curve);
    int Process(const sMetaData* meta, sAEHDRExposureOutputMeta* out);
    void PropertyWrite(uint32_t property, uint32_t value);
    void PropertyRead(uint32_t property, uint32_t* value) const;

    float Ratio() const { return ratio; }
    float MinRatio() const { return minRatio; }
    float MaxRatio() const { return maxRatio; }
    float Bias() const { return bias; }
    float Score() const { return score; }
    int16_t Counter() const { return counter; }
    uint32_t Mode() const { return mode; }
    const float* Features() const { return feature; }

private:
    struct sModel {
        float weight[7];  // Six features, then the constant.
        float threshold;
        float upFactor;
        float downFactor;
        float alpha;
        int16_t saturationCode;
    };
    static const sModel kRatioModel;
    static const sModel kBiasModel;
    void ModelLoad(const sModel& model);
    // Scores the frame and votes; false when the frame has no statistics to score.
    bool calcDirectionCounter(const sMetaData& meta);
    void searchOptExposureRatio(const sMetaData& meta, sAEHDRExposureOutputMeta& out);
    void searchOptAEBais(const sMetaData& meta, sAEHDRExposureOutputMeta& out);

    float stepTable[25];
    float weight[7];
    float threshold;
    float feature[6] = {};
    float rawScore = 0;
    float score = 0;
    float ratio = 1.0f;
    float bias = 1.0f;
    float forcedValue = 1.0f;
    uint16_t lastOutput = 0;
    float upFactor;
    float downFactor;
    float alpha;
    int16_t counter = 0;
    int16_t upLimit = 1;
    int16_t downLimit = 1;
    float maxRatio = 8.0f;
    float minRatio = 1.0f;
    float maxBias = 4.0f;
    float minBias = 1.0f;
    uint16_t bResetScore = 1;
    uint16_t bNewSequence = 1;
    uint16_t bForced = 0;
    uint16_t stepIndex = 0;
    int16_t saturationCode;
    uint8_t bFrozen = 0;
    uint32_t mode = kRatioMode;
    // Bias mode replaced the ratio mode's model, which the next ratio-mode frame takes back.
    bool biasModelLoaded = false;
};
