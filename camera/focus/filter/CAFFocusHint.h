#pragma once

// The focus hint's per-channel block: after a scan has put the lens at rest it keeps the last
// seven scores and ratios of every focus window, takes the acceptable bands once the lens has
// settled, and votes frame by frame over the windows whether the scene has changed and settled
// again; it also holds the set-up of the next scan (range, positions, lens model) and the
// thresholds that the tuning chooses each frame. Lens positions are codes 0 to 255.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"

inline constexpr size_t kHintWindows = kStatAFWindowCount;
inline constexpr size_t kHintHistory = 7;
inline constexpr size_t kHintMotionRing = 32;
inline constexpr size_t kHintOrientRing = 8;
inline constexpr size_t kHintGravitySamples = 256;
inline constexpr size_t kHintSearchSlots = 256;
inline constexpr size_t kHintPartialScan = 32;

// The host's focus-now request, as the filter keeps it (44 bytes; the layout is the host's).
struct sFocusNowParams {
    uint8_t head[12];
    uint8_t usePdaf;
    uint8_t lockWhenDone;
    uint8_t reserved14[2];
    uint32_t timeLimit;  // Milliseconds.
    uint8_t reserved20[4];
    uint32_t cbafMode;  // 0 or 1 single-shot, 2 or 3 peak tracking, else single-shot.
    uint8_t reserved28[4];
    uint32_t captureIntent;
    uint8_t reserved36[4];
    uint32_t requestId;
};
static_assert(sizeof(sFocusNowParams) == 44);
static_assert(offsetof(sFocusNowParams, usePdaf) == 12 &&
              offsetof(sFocusNowParams, lockWhenDone) == 13 &&
              offsetof(sFocusNowParams, timeLimit) == 16 &&
              offsetof(sFocusNowParams, cbafMode) == 24 &&
              offsetof(sFocusNowParams, captureIntent) == 32 &&
              offsetof(sFocusNowParams, requestId) == 40);

// One entry of a sensor's focus-step tuning, by statistics configuration index.
struct sFocusStepTuning {
    int16_t dofStep;  // Micrometres.
    uint32_t modelPivot;
    float modelSlope;
    float stepScale;
};

template <typename T>
using HintWindows = T[kHintWindows];
template <typename T>
using HintHistory = T[kHintWindows][kHintHistory];

struct sCAFFocusHint {
    // Run triggers.
    uint8_t flashScanStarted = 0;
    uint8_t flashScanHandled = 0;
    uint8_t partnerRefocusRequest = 0;
    uint8_t partnerRefocusSeen = 0;
    uint8_t pdafConfirming = 0;
    int16_t pdafConfirmSum = 0;
    uint32_t pdafConfirmCount = 0;
    uint64_t runStartTime = 0;
    uint32_t runStartDelay = 0;
    uint8_t runStartMuted = 0;
    uint8_t preFlashHint = 0;
    uint32_t hintLimitFrames = 0;
    uint8_t hintWaiting = 0;
    uint64_t hintWaitStart = 0;

    // Bands.
    uint32_t hintWindowCount = 0;
    uint8_t hintLayout16 = 0;
    HintHistory<uint64_t> scoreHistory = {};
    HintHistory<float> ratioHistory = {};
    HintHistory<double> featHistory[3] = {};  // A, B, C.
    HintWindows<uint64_t> scoreMean = {}, scoreSpread = {};
    HintWindows<int64_t> scoreBandLow = {}, scoreBandHigh = {};
    HintWindows<float> ratioMean = {}, ratioSpread = {}, ratioBandLow = {}, ratioBandHigh = {};
    HintWindows<double> featMean[3] = {}, featSpread[3] = {}, featBandLow[3] = {},
                        featBandHigh[3] = {};
    HintWindows<uint64_t> windowWeight = {};
    HintWindows<float> jitterWeightA = {}, jitterWeightB = {};
    uint64_t scoreLowK = 0, scoreHighK = 0, scoreLowFrac = 0;
    float ratioLowK = 0, ratioHighK = 0, ratioLowFrac = 0;
    double featLowKA = 0, featHighKA = 0, featLowK = 0, featHighK = 0, featLowFrac = 0;

    // The next scan.
    uint32_t searchCount = 0;
    uint32_t lensMin = 0, lensMax = 0;
    uint32_t scanStart = 0, scanEnd = 0, scanFirst = 0, scanFarLimit = 0;
    uint8_t scanFromStart = 0;
    uint16_t matrixParam[5] = {};  // The last is the expected infinity position.
    uint8_t searchPositions[kHintSearchSlots] = {};
    uint8_t basePositions[kHintSearchSlots] = {};
    uint32_t baseCount = 0;
    float restrictEnd = 0, restrictStart = 0;
    uint8_t restrictActive = 0;
    uint8_t peakPredictEnable = 0;
    float lensModelPivot = 0, lensModelSlope = 0, lensModelScale = 0;
    uint8_t narrowRequest = 0;
    uint8_t partialScanPositions[kHintPartialScan] = {};
    int16_t partialScanCount = 0;
    float tensorParam = 0;
    uint8_t tensorPeerFlag = 0, tensorSceneAlt = 0;
    uint16_t tensorTuningWord = 0, tensorSetting = 0;
    uint8_t tensorApsFlag = 0;

    // Motion and orientation.
    float gravity[3] = {}, gravityPrev[3] = {};
    float motionRing[kHintMotionRing] = {};
    uint32_t motionIndex = 0;
    uint8_t orientRing[kHintOrientRing] = {};
    uint32_t orientIndex = 0;
    uint8_t hintOrientation = 0;
    float motionScale = 0;
    float gravitySamples[3][kHintGravitySamples] = {};
    uint32_t gravitySampleCount = 0;
    float maxScanAngle = 0, scanAngleLimit = 0;
    uint32_t scanGravitySamples = 0;
    float minMotion = 0, maxMotion = 0, motionThreshold = 0;

    // The vote.
    HintWindows<uint64_t> scoreMeanShort = {}, scoreMeanPrev = {};
    HintWindows<float> ratioMeanShort = {}, ratioMeanPrev = {};
    HintWindows<double> featMeanShort[3] = {}, featMeanPrev[3] = {};
    float scoreSteadyTol = 0, ratioSteadyTol = 0;
    float featSteadyTol[3] = {};
    uint8_t bandsReady = 0;
    uint32_t gateCount = 0, bandDelay = 0;
    // The channel's busy word came back since the bands were last taken.
    uint8_t scanBusySeen = 0;
    uint32_t warmCount = 0, warmFrames = 0;
    uint32_t triggerCountPrev = 0;  // Reported; cleared with the trigger count.
    uint32_t triggerCount = 0, triggerFrames = 0;
    uint32_t scoreSteadyFrames = 0, ratioSteadyFrames = 0;
    uint32_t featSteadyFrames[3] = {};
    float voteFraction = 0;
    uint64_t totalWeight = 0, changedWeight = 0, scoreSteadyWeight = 0, ratioSteadyWeight = 0;
    uint64_t featChangedWeight[3] = {}, featSteadyWeight[3] = {};
    float exposureProduct = 0;
    uint16_t hintLux = 0, hintFrameRate = 0;
    uint8_t hintFired = 0;
    // Reported after `hintFired`; nothing in the filter reads them.
    uint32_t hintWord0 = 0;
    uint8_t hintByte1 = 0;
    uint32_t hintWord2 = 0, hintWord3 = 0;
    uint64_t hintWide4 = 0, hintWide5 = 0;

    // Times (ISP time codes; durations in microseconds).
    uint64_t scanStartTime = 0, scanEndTime = 0;
    uint32_t scanDuration = 0;
    uint64_t hintRescanTime = 0;
    uint64_t hintHoldStart = 0, hintHoldNow = 0;
    uint32_t hintHoldElapsed = 0;
    uint64_t heldFrameTime = 0;
    uint32_t heldSinceScanEnd = 0;

    // Faces and roles.
    uint8_t faceSeen = 0;
    uint8_t hintRoleChanged = 0;
    uint32_t facePct = 0;
    double faceBandScale = 0;
    uint32_t faceFrameFactor = 0;
    float scoreBandScale = 0, ratioBandScale = 0;
    float facePosTol = 0;
    float faceHist[4][kHintHistory] = {};  // x, y, width, height; newest first.
    float faceMeanPos[2] = {}, faceMeanSize[2] = {};
    float faceMeanPosPrev[2] = {}, faceMeanSizePrev[2] = {};
    float faceSizeMag = 0, facePosMag = 0, faceSizeMagPrev = 0, facePosMagPrev = 0;
    uint8_t faceSizeStable = 0, facePosStable = 0, faceSeenPrev = 0, faceNew = 0;
    uint8_t motionSeen = 0;
};

// A band value in 64 bits: saturated at the ends, 0 for no number.
int64_t FocusBandValue(double v);

// The bands of one set of windows from their histories (the score and ratio rows only).
void FocusBands(sCAFFocusHint& h, bool v3Weights);
// The three blur-metric feature bands.
void FocusFeatureBands(sCAFFocusHint& h);
// The classic search positions over the scan range, then the range restriction.
void FocusClassicPositions(sCAFFocusHint& h, uint32_t restrictionMode);
// The step table of the new statistics from one tuning entry; false, with the list left as it
// was, for a step that cannot reach the end of the lens range within the table.
bool FocusNewStatsPositions(sCAFFocusHint& h, const sFocusStepTuning& tuning, float afSensitivity,
                            uint32_t restrictionMode);
// The fine scan round `target` that replaces the list under digital flash.
void FocusFineScan(sCAFFocusHint& h, int32_t target, uint16_t lensPosition);
// The restriction of the list to [start, end] with two positions beyond each; the result says
// whether it was applied.
bool FocusRestrict(sCAFFocusHint& h, float start, float end);
