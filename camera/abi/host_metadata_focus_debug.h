// The contrast focus engine's debug block of the host metadata: the search as the engine saw it.
// Histories hold the first min(`posHistCount`, 16) frames of a search, then zeros; a window or
// tile without a score is all zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/host_metadata.h"
#include "camera/abi/layout.h"

#pragma pack(push, 4)

struct sCIspMetaDataSharedCBAFDebug {
    uint32_t posHistCount;
    uint16_t posHist[16];
    uint8_t reserved36[0x3EC - 36];
    uint64_t weightedScorePerFilter[10];
    // New statistics: per filter of the bank (B2, B3, B0, B1, B4, B5, A0 to A3) and window, this
    // frame's value; 0 for the floating window and for windows without statistics.
    uint64_t windowFilterValues[10][16];
    uint16_t minContrast;
    uint8_t reserved2366[2];
    uint64_t scoreAtFocusPerFilter[10];
    uint64_t weightedScoreHistPerFilter[10][16];    // Kept by the current generation's scoring.
    uint64_t windowScoreHistPerFilter[10][16][16];  // Filter, window, frame.
    uint32_t selectionKind;
    double curveQuality[10][16];
    uint32_t bestCurve[16];
    uint8_t earlyOutPass[10];
    uint8_t earlyOutDrops[10];
    uint64_t earlyOutThreshold[10];
    uint8_t newStats;  // The first flag of the call.
    uint8_t reserved25657[3];
    uint32_t filterWord0;
    uint8_t statsWords[6];
    uint8_t reserved25670[0x6DB8 - 0x6446];
    uint32_t filterWords123[3];
    uint32_t restartOnRoiChange;
    // New statistics: the Bayer-to-luma coefficients estimated from the windows (out of 16384)
    // and the per-window channel weights w1, a x w1, c x w1, w2, b x w2, c x w2.
    int32_t bayerToLuma[3];
    float channelWeights[6][16];
    uint64_t scanStartTime;
    uint64_t scanEndTime;
    uint32_t scanDuration;  // Microseconds.
    int32_t matrixWindowList[16];
    float channelMeans[5][16];  // Per channel and window: sum / area.
    float countPercent[6][16];  // Counts 0 to 4 as per cent of the area, and count 4 again.
    uint32_t normMode[16];      // 1: the window's values are noise-normalised for the scan.
    float gravityX[65];
    float gravityY[65];
    float gravityZ[65];
    float maxGravityAngle;  // Radians.
    uint32_t usedOverrideDefaultPos;
    int32_t overrideDefaultPos;
    uint8_t reserved30144[0x75D4 - 0x75C0];
    uint16_t restartThreshold;
    uint8_t reserved30166[2];
    uint32_t searchPositionCount;
    uint8_t searchPositions[16];
    float searchPositionGradient[16];
    uint16_t qualityPercentile;
    uint8_t reserved30254[2];
    uint32_t fastProbeFlag;
    uint32_t mediumStepFlag;
    uint32_t jitterSubState;
    uint16_t jitterLensPos;
    uint8_t reserved30270[2];
    uint32_t directionFlags[6];  // Decided, from the bottom, from the top, extend, reuse, skip.
    int16_t jitterStep;
    int16_t jitterStepLimit;
    int16_t jitterDir;
    uint16_t jitterOrigin;
    uint16_t jitterPositions[5];
    uint8_t reserved30314[2];
    double directionSlopes[4][16];  // Windows A and B, then blur tiles A and B.
    float jitterWeightA[16];
    float jitterWeightB[16];
    float directionSums[8];  // Falling A, rising A, falling B, rising B; then the blur tiles'.
    uint32_t directionWords[9];
    uint64_t stepScores[4];  // This step's, the previous, their change, the highest.
    int16_t minStep;
    int16_t resetStep;
    int16_t maxStep;
    int16_t stepIncrement;
    int16_t scanDir;
    int16_t scanStep;
    int16_t declineSteps;
    uint8_t reserved31070[2];
    uint32_t stepReduced;
    uint64_t blurConstA;
    uint64_t blurConstB;
    int16_t maxDeclineSteps;
    uint8_t reserved31094[2];
    uint32_t peakConfirmed;
    uint64_t stepSampleA[3];
    uint64_t stepSampleB[3];
    int16_t stepSamplePos[3];
    int16_t stepDeltaNew;
    int16_t stepDeltaOld;
    uint8_t reserved31158[2];
    double slopes[8];
    uint32_t curveConcave;
    uint32_t peakPassed;
    uint64_t directionHistory[2][16][3];  // Filters 2 and 3, window, probe point.
    // With tiles: the statistics' tile configuration and the first two arrays of each of its
    // five tile records.
    uint32_t tileConfig[57];
    struct {
        uint32_t first[256];
        uint32_t second[256];
        uint8_t reserved2048[0xC00 - 2048];
    } tileRecords[5];
    uint64_t tileScoreHist[40][16][16];  // Tile set x 10 + filter, tile, frame.
    uint8_t reserved129508[4];
    uint32_t statsTail[4];

    static constexpr auto kField = eCISPMetaDataField::CBAFDebug;
};
#pragma pack(pop)
static_assert(sizeof(sCIspMetaDataSharedCBAFDebug) == 129528);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, posHist, 0x4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, weightedScorePerFilter, 0x3EC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, windowFilterValues, 0x43C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, minContrast, 0x93C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, scoreAtFocusPerFilter, 0x940);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, weightedScoreHistPerFilter, 0x990);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, windowScoreHistPerFilter, 0xE90);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, selectionKind, 0x5E90);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, curveQuality, 0x5E94);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, bestCurve, 0x6394);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, earlyOutPass, 0x63D4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, earlyOutDrops, 0x63DE);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, earlyOutThreshold, 0x63E8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, newStats, 0x6438);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, filterWord0, 0x643C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, statsWords, 0x6440);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, filterWords123, 0x6DB8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, restartOnRoiChange, 0x6DC4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, bayerToLuma, 0x6DC8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, channelWeights, 0x6DD4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, scanStartTime, 0x6F54);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, scanDuration, 0x6F64);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, matrixWindowList, 0x6F68);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, channelMeans, 0x6FA8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, countPercent, 0x70E8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, normMode, 0x7268);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, gravityX, 0x72A8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, maxGravityAngle, 0x75B4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, overrideDefaultPos, 0x75BC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, restartThreshold, 0x75D4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, searchPositionCount, 0x75D8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, searchPositions, 0x75DC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, searchPositionGradient, 0x75EC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, qualityPercentile, 0x762C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, fastProbeFlag, 0x7630);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterSubState, 0x7638);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterLensPos, 0x763C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, directionFlags, 0x7640);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterStep, 0x7658);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterDir, 0x765C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterPositions, 0x7660);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, directionSlopes, 0x766C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, jitterWeightA, 0x786C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, directionSums, 0x78EC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, directionWords, 0x790C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepScores, 0x7930);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, minStep, 0x7950);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepReduced, 0x7960);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, blurConstA, 0x7964);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, maxDeclineSteps, 0x7974);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, peakConfirmed, 0x7978);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepSampleA, 0x797C);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepSampleB, 0x7994);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepSamplePos, 0x79AC);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, stepDeltaNew, 0x79B2);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, slopes, 0x79B8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, curveConcave, 0x79F8);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, directionHistory, 0x7A00);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, tileConfig, 0x7D00);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, tileRecords, 0x7DE4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, tileScoreHist, 0xB9E4);
ASSERT_OFFSET(sCIspMetaDataSharedCBAFDebug, statsTail, 0x1F9E8);

// The blur-metric side of the focus debug block: the focus hint's blur features first (the filter
// writes them from its own table), then what the engine kept of the blur metric's results over a
// search.
#pragma pack(push, 4)

// One object of one pyramid level of the newest blur-metric result.
struct sCIspBlurAFDebugObject {
    double roiStartX, roiStartY, roiEndX, roiEndY, roiWidth, roiHeight;
    double subWinWidth, subWinHeight, tileCountX, tileCountY;
    int32_t TileNumX, TileNumY;
    double subWinWidthNearestPow2, subWinHeightNearestPow2;
    double TileStartX[16], TileStartY[16];
    int32_t enabled;
    float blurTh;
    uint32_t tileCount;  // TileNumX x TileNumY.
};
static_assert(sizeof(sCIspBlurAFDebugObject) == 372);

struct sCIspMetaDataSharedBlurAFDebug {
    uint32_t filled;         // 1 once the focus filter wrote the block.
    uint32_t blurMRealTime;  // The frame asked for the blur metric.
    uint8_t focusHint[0x13F0 - 8];
    // The blur step: the fourth value now and before, the third now and before, the fitted
    // line's slope and intercept, and where it crosses zero.
    double blurStepState[7];
    int16_t blurStep;
    uint8_t reserved142A[2];
    uint32_t blurCurveConcave;
    uint32_t blurPeakPassed;
    // The first value now, before, its change and its highest value; the step constants.
    double blurFirstValue[4];
    double blurConstA;
    double blurConstB;
    // The last three blur samples, oldest first: the second value, the first value and the
    // fourth less the third.
    double blurSamples[3][3];
    double diffSlope, diffCurv, prevDiffSlope, prevDiffCurv;
    uint16_t blurMObjectId;
    uint8_t reserved14CE[2];
    double blurMQuality[4][16];
    uint32_t blurMEarlyOutPass[2];
    uint32_t blurMEarlyOutDrops[2];
    double blurMEarlyOutThreshold[2];
    // The newest blur-metric result: each level's objects, then its words widened (the level in
    // use, the channel, the threshold coefficients' bits, the frame, the lens position, the move
    // pending, the lux and the three object-present flags).
    sCIspBlurAFDebugObject levels[3][4];
    uint32_t useLevel;
    uint32_t channel;
    uint32_t blurThSlopeBits;
    uint32_t blurThOffsetBits;
    uint32_t frameNumber;
    uint32_t lensPosition;
    uint32_t lensMovePending;
    uint32_t lux;
    uint32_t isDEFAULT;
    uint32_t isFD;
    uint32_t isTTF;
    // The probe points' tile values 0 and 1 (point, value, tile x 4 + object).
    double probeBlurTile[3][2][64];
    double blurTileHist[16][16][16];  // Object x 4 + value, tile, frame.
    double blurObjectHist[16][16];    // Object x 4 + value, frame.
    uint32_t blurUnreliable;
    uint32_t blurWaitTimedOut;
    uint32_t blurEndWaitTimedOut;
    uint32_t blurPosMismatch;

    static constexpr auto kField = eCISPMetaDataField::BlurAFDebug;
};
#pragma pack(pop)
static_assert(sizeof(sCIspMetaDataSharedBlurAFDebug) == 48284);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurMRealTime, 0x4);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurStepState, 0x13F0);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurStep, 0x1428);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurCurveConcave, 0x142C);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurFirstValue, 0x1434);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurSamples, 0x1464);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, diffSlope, 0x14AC);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurMObjectId, 0x14CC);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurMQuality, 0x14D0);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurMEarlyOutPass, 0x16D0);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurMEarlyOutThreshold, 0x16E0);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, levels, 0x16F0);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, useLevel, 0x2860);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, isTTF, 0x2888);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, probeBlurTile, 0x288C);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurTileHist, 0x348C);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurObjectHist, 0xB48C);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurUnreliable, 0xBC8C);
ASSERT_OFFSET(sCIspMetaDataSharedBlurAFDebug, blurPosMismatch, 0xBC98);
