#pragma once

// Face- and body-weighted metering. Once a frame, for one channel, the tile luma, the tile
// weights, the luma histogram and the frame's face and body detections become the brightness that
// the exposure meters (aeAverage) and the brightness it aims for (aeTarget): each a blend of the
// scene's trimmed weighted mean and key-corrected target with the tracked faces' average and a
// face target. The blend grows with the tracked face area, is corrected for faces that would end
// up too dark or too bright, is smoothed over frames and fades when faces go.

#include <cstdint>

#include "camera/algorithms/exposure/CAEAFEFDv2Assist.h"
#include "camera/algorithms/exposure/ae_types.h"
#include "camera/records/roi.h"

enum eFDStatus : uint16_t {
    FD_STATUS_INIT = 0,      // No face history; the face average is 0.
    FD_STATUS_NEW = 1,       // The tracker holds records again.
    FD_STATUS_TRACKING = 2,  // Held for more than one frame.
    FD_STATUS_STABLE = 3,    // Held for at least 24 frames; aeAverage is rate-limited.
    FD_STATUS_LOST = 4,      // Gone in this frame.
    FD_STATUS_FADING = 5,    // Gone for longer while the face weight decays.
};

// The blend without smoothing.
struct sNonFilterParameters {
    uint32_t aeAverage;
    uint32_t aeTarget;
    uint32_t sceneAverage;
    uint32_t sceneTarget;
    uint32_t faceAverage;  // Keeps its old value when the tracker gives none.
    uint32_t faceTarget;
    uint32_t faceWeight;
};
static_assert(sizeof(sNonFilterParameters) == 28);

struct sFDAEExposureDebugParams {
    uint32_t faceAverage;
    uint32_t intendedWeight;
    uint32_t lowKeyBin;
    uint32_t centreKeyBin;
    uint32_t highKeyBin;
    uint32_t sceneTarget;
    uint32_t keyScale;  // Filtered; handed back as the next frame's previous key scale.
    uint32_t blend;
    uint32_t aeAverage;
    uint32_t aeTarget;
    uint32_t darkTrimmed;
    uint32_t brightTrimmed;
};
static_assert(sizeof(sFDAEExposureDebugParams) == 48);

struct sCAEFDDeepShadowOutput {
    float contrastIn;
    float contrastOut;
};

// A face rectangle of the older face list, only traced.
struct sCIspFDRect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// The inputs of one frame.
struct sFDAEInputs {
    const uint32_t (*sceneTiles)[32];   // 16 rows, columns 0 to 15 used.
    const uint32_t (*tileWeights)[32];  // Sum 16384 over the grid.
    const uint16_t (*objectWeights)[16];
    const uint32_t* histogram;  // 256 bins.
    const sCIspFDRect* faceRects;
    int faceCnt;
    _sROIInfoNode* node;  // The frame's detections, mapped in place; null for none.
    uint64_t EIT;
    int statsX0;  // The metering grid in statistics pixels.
    int statsY0;
    int statsWidth;
    int statsHeight;
    bool baseCropOnly;
    uint8_t statsShiftX;
    uint8_t statsShiftY;
    uint32_t statsScaleX;
    uint32_t statsScaleY;
    bool firstFrame;
    uint32_t sceneTargetNF;
    int prevKeyScale;
    uint16_t sceneLux;
    bool brightTileMode;  // Bright tiles weigh more and none is trimmed as bright.
    bool freeResponse;    // No core correction in the tracker, no rate limit.
    bool spotMode;
    uint8_t bdaeEnabled;  // The dark and bright face corrections.
    float faceWeightMultiplier;
    uint8_t channel;
    uint32_t debugFlags;  // Bit 2 trace, bit 3 show tracked objects, bit 4 keep the histogram.
};

struct sFDAEOutputs {
    uint32_t aeAverage;
    uint32_t aeTarget;
    sNonFilterParameters nonFilter;
    float ltmFaceAdjustRatio;
    sFDAEExposureDebugParams* debugParams;  // Optional.
    sBodyDebug* bodyDebug;
    sCAEFDDeepShadowOutput* deepShadowOut;
};

// *resetFlag starts a fresh history (state and tracker) and is cleared.
void computeExposureParameters(const sFDAEInputs& in, bool* resetFlag, sCAEFDExposureState* state,
                               const sCAEFDExposureParameters* params, sFDAEOutputs* out);

void copyCoverageMapToState(const CQNFDAETracking& tracker, sCAEFDExposureState* state);
