#pragma once

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"
#include "camera/abi/statistics.h"

// The focus result. The focus filter sends it to capture ("AF2IC") and to the lens controller
// ("AF2LC"), which carries out the move and merges the record into the frames' sMetaData.
// Fields marked "Frame" are written in that copy only. Lens positions are codes from 0 to 255.
struct sAFMetaData {
    uint8_t blockValid;  // Frame: a request has been accepted.
    uint16_t request;    // 3 after an engine step, else 0. Also `producer`.
    uint16_t counter;    // Engine steps; comes back when the move is complete.
    uint16_t status;     // Frame: bits of `request` not yet carried out.
    // The target. Frame: where the lens stood. Also `goToPosition`, `lensPosition`,
    // `lensPosFallback`.
    uint16_t lensPos;
    uint8_t valid;
    uint8_t searchDone;  // Also `afDone`.
    uint8_t bAFDonePreflash;
    uint8_t flashScanRequest;  // Frame: the second preflash has begun.
    uint8_t flashRequest;
    uint8_t scanEnded;

    // The engine's state.
    uint32_t oneShotStateOut;
    uint32_t peakTrackingStateOut;
    uint32_t pdafStateOut;
    uint8_t pdafFlagOut;
    float pdafConfidenceOut;
    float pdafTargetOut;
    float pdafSmoothedOut;
    uint16_t pdafPosOut;
    sBTRect afeWindow;
    uint16_t focusFilterParam;
    uint16_t verticalMode;
    uint32_t maxWindowWidth;
    uint16_t referencePos;  // Frame: the position before the last move.
    uint8_t cafEnabled;     // This and the next byte are also `afFloatRelOn`.
    uint8_t pdafEnabled;

    // Frame: the state of the lens.
    uint8_t focusMovingOld;
    uint8_t moveInProgress;
    uint16_t lensMoving;

    // Scores by window.
    uint64_t windowScoreMain[kStatAFWindowCount];  // Also `afWindowScores`.
    uint64_t windowScoreF2[kStatAFWindowCount];    // Also `afWindowScoresNew`.
    uint64_t windowScoreF3[kStatAFWindowCount];
    // The first row is also `afWindowRatios`.
    float windowInfoOut[5][kStatAFWindowCount];
    uint8_t windowWeightOut[kStatAFWindowCount];

    uint16_t oneShotSearching;
    uint16_t peakTrackingActive;
    uint16_t pdafInControl;
    uint16_t stepTaken;
    uint16_t prevLensPos;
    uint16_t firstScanPos;
    uint64_t objectScoreOut;
    sCIspRect focusRoiPdaf;  // Thousandths. Also `afFloatRelRect`.
    uint32_t focusStatus;    // 0 idle, 1 settling, 2 searching. Also `afSettleMode`.
    // 0 none, 1 single-shot, 2 and 3 peak tracking, 4 phase detection, 5 follow. Also `afMethod`.
    uint32_t focusModeOut;
    uint16_t statsObjectWindow;
    uint32_t manualStateOut;
    uint16_t manualActive;
    uint32_t manualTagOut;
    uint32_t slaveWindowOut;
    uint32_t reservedAllOnes;
    // The face's x, y, width, height and window. The last three are also `faceRefWidth`,
    // `faceRefHeight` and `faceRefMarker`.
    uint16_t roiSnapshotOut[5];
    uint8_t roiRestarted;

    // The focus filter's state and switches.
    uint8_t bracketFocusDone;
    uint8_t panning;
    uint8_t focusMapPresent;
    uint8_t bInFlash;
    // A search runs: the focus statistics keep their set-up. Also `afStatsLock`.
    uint8_t multiCamBusy;
    uint16_t channelBusy;  // Also `masterFocusWordSrc`.
    uint8_t newCBAFStats;  // Also `afStatsTuned`, `afClipFromTuning`.
    uint8_t newCBAFSearch;
    uint8_t newPeakTracking;
    uint8_t newJitter;
    uint8_t newHintTuning;
    uint8_t afTiles;  // Also `afFaceRegionCheck`.
    uint8_t blurMRealTime;
    uint8_t digitalFlashActive;  // Also `afClipForceDefault`.
    uint8_t kaleidoEnable;       // Also `afKaleidoOverride`.
    uint8_t matrixOverrideIgnored;
    // The small, medium and large scan step.
    int16_t stepSizeA;
    int16_t stepSizeB;
    int16_t stepSizeC;
    uint8_t cbafDebugPresent;
    uint8_t blurDebugPresent;
    uint32_t captureIntent;  // Also `highFpsAFMode`, `afStepClass`.

    // Frame: the module's default focus, from the lens controller.
    int32_t initialPosition;  // Negative for none.
    float lensRefPosLow;
    float lensRefPosHigh;
    float lensRefOffset;
    float hyperfocalDistance;
    int32_t hyperfocalPosition;  // Also `targetLensPosition`.

    uint8_t extraFrame;  // The move takes one frame longer to settle.
    uint8_t fastMove;
    uint16_t lensPosWord;  // Frame: the actuator's configuration word.
    uint32_t filterWords[4];

    // The focus windows on the pyramid, in thousandths.
    int16_t pyrWindowX[kStatAFWindowCount];
    int16_t pyrWindowY[kStatAFWindowCount];
    int16_t pyrWindowW[kStatAFWindowCount];
    int16_t pyrWindowH[kStatAFWindowCount];
    uint16_t layoutFifteen;
    uint16_t layoutFace;
    uint16_t layoutSixteen;
    uint32_t topWindowY;
    int32_t roiType;
    sCIspRectNormalized focusRegion;

    uint32_t requestedFocusValue;  // The target on the host's scale.
    float afSensitivity;           // Frame: micrometres for each lens code.

    // Frame: the master camera's lens.
    int32_t masterObjectDistance;
    int32_t masterFocusPosition;
    int32_t masterNearPosition;
    int32_t masterFarPosition;
    int32_t masterRangeMax;
    int32_t masterRangeMin;
    float masterRoiScale0;
    float masterRoiScale;
};
static_assert(sizeof(sAFMetaData) == 1152);
ASSERT_OFFSET(sAFMetaData, request, 2);
ASSERT_OFFSET(sAFMetaData, counter, 4);
ASSERT_OFFSET(sAFMetaData, status, 6);
ASSERT_OFFSET(sAFMetaData, lensPos, 8);
ASSERT_OFFSET(sAFMetaData, bAFDonePreflash, 12);
ASSERT_OFFSET(sAFMetaData, flashScanRequest, 13);
ASSERT_OFFSET(sAFMetaData, flashRequest, 14);
ASSERT_OFFSET(sAFMetaData, windowScoreMain, 80);
ASSERT_OFFSET(sAFMetaData, oneShotSearching, 800);
ASSERT_OFFSET(sAFMetaData, peakTrackingActive, 802);
ASSERT_OFFSET(sAFMetaData, stepTaken, 806);
ASSERT_OFFSET(sAFMetaData, prevLensPos, 808);
ASSERT_OFFSET(sAFMetaData, firstScanPos, 810);
ASSERT_OFFSET(sAFMetaData, focusStatus, 840);
ASSERT_OFFSET(sAFMetaData, manualTagOut, 860);
ASSERT_OFFSET(sAFMetaData, initialPosition, 912);
ASSERT_OFFSET(sAFMetaData, lensPosWord, 938);
