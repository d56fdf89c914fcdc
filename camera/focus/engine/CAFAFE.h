// The contrast focus engine of one camera channel. The focus filter owns one per channel, hands
// it every frame's statistics and blur-metric output, calls exactly one driver a frame (the
// single-shot scan, peak tracking, or manual, follow or phase-detection positioning) and reads the
// frame's result back with the matching GetMetaData variant. The engine never touches hardware:
// its output is the lens position `bestScanPos` and the result records. Everything runs on the
// focus filter's task; nothing blocks.
//
// Lens positions are actuator codes 0 to 255 (0xFFFF or -1 for none); a scan index counts the
// frames of one scan from 0; scores are unsigned 64-bit, row 0 the main window-weighted score and
// rows 1 to 10 the filter bank.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/blur_metric.h"
#include "camera/abi/focus_history.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_focus_debug.h"
#include "camera/abi/statistics.h"
#include "camera/bases/CSensorTuningParam/tuning_records.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/focus_engine_records.h"
#include "camera/records/motion_vectors.h"
#include "camera/records/sAFMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CObject.h"

inline constexpr uint16_t kFocusNoPosition = 0xFFFF;
inline constexpr uint16_t kFocusNoOverride = 256;
inline constexpr uint32_t kFocusManualNoTag = 0xDEADBEEF;
inline constexpr uint32_t kFocusProbeEntries = 64;
inline constexpr uint32_t kFocusTileSlots = 64;
inline constexpr uint32_t kFocusTileSets = 4;
inline constexpr uint32_t kFocusScoreRows = kFocusFilterCount + 1;
// A blur-metric result that has not caught up with the scan for this long ends the wait.
inline constexpr uint32_t kFocusBlurWaitLimitUs = 1'000'000;

// The score sets a selector reads. Filter-bank and tile matrices hold, per scan index, one row
// of window (or tile-entry) scores; the scan and climb curve sets one curve per filter.
inline constexpr uint32_t kFocusAFTileFilters = 6;
struct sFilterBankMatrixAFScores {
    const uint64_t* filter[kFocusFilterCount];  // Element index x stride + window.
    const uint32_t* aux[4];                     // The window maxima first (Kaleido).
};
struct sFilterBankAFTileScores {
    const uint64_t* filter[kFocusFilterCount];  // Element index x 64 + tile x 4 + set.
};
struct sBlurMTileScores {
    const double* value[4];  // Element index x 64 + tile x 4 + object.
};
struct sFilterBankScanPosAFScores {
    const uint64_t* filter[kFocusFilterCount];  // 256 scan indices each.
};
struct sFilterBankHillTrackAFScoresPerFilter {
    const uint64_t* filter[kFocusFilterCount];  // 65 climb steps each.
};

// The single-shot scan's states.
enum eOneShotState : uint32_t {
    kOneShotIdle = 0,
    kOneShotScanning = 1,
    kOneShotEnded = 2,     // The final position is chosen this frame.
    kOneShotRecorded = 3,  // GetMetaData reports completion once and returns to idle.
    kOneShotRequested = 4,
    kOneShotDirection = 5,
    kOneShotBlurWait = 7,  // Waiting for the blur result of the last scan position.
};

// The newest gravity vector of the motion service, or -1 when it has none. Installed by the
// motion service when it is built.
using FocusGravitySource = int (*)(_sVector3d* out);

class CAFAFE : public CObject {
public:
    CAFAFE(const char* name, CObject* parent);
    ~CAFAFE() override;
    void Info() const override;

    // The window scores of this frame. The base operation uses only the statistics, the window
    // weights and the host block; the current generation's subclass adds tiles and objects.
    virtual void ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData* meta,
                                        bool newStats, void* cbafDebug, bool afTiles, bool blurM);

    static inline constinit FocusGravitySource gravitySource = nullptr;

    // Life cycle and inputs.
    void Reset();
    void Initialize();
    // The optional histories (some 2.8 MB). False, with every buffer given back and the
    // histories off, when the heap cannot hold them all.
    bool AllocateAFHistoryBuffers(uint32_t n);
    // A position beyond the lens codes is taken as the last code.
    void SetInitialPosition(uint16_t position) { bestScanPos = position > 255 ? 255 : position; }
    // The statistics must be a header whose areas StatAreasFit has accepted.
    void SetStats(const _FE_3A_Stats_Fennel* primary, const _FE_3A_Stats_Fennel* secondary);
    void SetBlurMStats(const sBlurMOutput* output) { blurMOutput = output; }

    // Host parameters. Counts beyond the engine's arrays are refused (false).
    void SetWindowWeight(const uint8_t weights[kStatAFWindowCount]);
    void GetWindowWeight(uint8_t weights[kStatAFWindowCount]) const;
    bool SetOneShotJitterWinWeights(const float* a, const float* b, uint16_t n);
    bool SetSearchPosition(const uint8_t* positions, uint16_t n);
    void GetSearchPosition(uint8_t* positions, uint16_t* n) const;
    void SetEarlyOutParam(const uint8_t* params);
    void GetEarlyOutParam(uint8_t* params) const;
    void FocusPosOverride(uint16_t position) { focusPosOverride = position; }
    void PeakPredictionEnable(bool enable) { peakPredictionEnable = enable; }
    void FocusModeSet(uint16_t mode) { matrixMode = static_cast<int16_t>(mode); }
    void FocusModeGet(uint16_t* mode) const { *mode = static_cast<uint16_t>(matrixMode); }
    void SetPeakTrackingSpeedTable(const sFocusPeakTrackingSpeedTable* table) {
        speedTable = table;
    }

    // State queries.
    bool CanSetOneShotSearchPositions() const {
        return oneShotState == kOneShotIdle || oneShotState == kOneShotRequested;
    }
    bool IsOneShotFocusInProcess() const { return oneShotState != kOneShotIdle; }
    bool IsPeakTrackingFocusInProcess() const { return peakTrackingState != kPeakTrackingIdle; }
    bool IsManualPositionInProcess() const { return manualState != 0; }
    bool IsFollowPositionInProcess() const { return followState != 0 && followState != 3; }
    bool IsPDAFInProcess() const { return (pdafState == 2 || pdafState == 3) && pdafResultFlag; }
    bool AbortFocus();

    // The single-shot scan.
    void SingleAF(bool restartOnRoi, bool, bool, bool);
    void StartSingleAF(bool, bool, bool);
    void RestartSingleAF(bool restartOnRoi, bool filterBank, bool adaptive, bool jitter, bool blurM,
                         bool lowLightSelect, uint16_t lux);
    void ProcessSingleAF(bool filterBankMode, bool kaleidoMode, bool adaptiveStep,
                         bool directionJitter, bool tileMode, bool blurMMode, bool lowLightScan,
                         bool lowLightSelect, const sMetaData* meta, uint32_t direction);
    uint32_t GetSingleAFRoiType();
    bool decideAFTile4FD(bool tileMode) const;
    bool decideBlurMDataValid(const sMetaData* meta) const;
    uint16_t SetBlurMObjectIdForAf();

    // Peak tracking.
    void PeakTrackingAFStart(eAFPeakTrackingType type, bool);
    void ProcessPeakTrackingAF(bool stepDamping, uint16_t dampingLevel, bool filterBankMode,
                               bool adaptiveStep, bool tileMode, bool blurMMode,
                               const sMetaData* meta, uint16_t start, uint32_t direction,
                               uint32_t speedIndex, bool useObjectScore, bool holdFocus);
    void ProcessSinglePeakTrackingAF(bool stepDamping, uint16_t dampingLevel, bool filterBankMode,
                                     bool adaptiveStep, bool tileMode, bool blurMMode,
                                     const sMetaData* meta, uint16_t start, uint32_t direction,
                                     uint32_t speedIndex, bool useObjectScore, bool holdFocus);
    int16_t CheckForPeakTrackingLimits(bool filterBankMode, bool adaptiveStep, bool tileMode,
                                       bool blurMMode, int16_t next, uint32_t count,
                                       int16_t* direction, uint32_t* state);

    // Manual, follow and phase-detection positioning.
    void ManualPositionSet(uint32_t tag, uint16_t position, bool clearHistories);
    void ProcessManualPosition(bool filterBankMode);
    void FollowPositionSet(uint16_t position, bool clearHistories);
    void ProcessFollowPosition(bool filterBankMode);
    void UpdatePDAF(const CPDAFResult& result);
    void ProcessPDAF(const CPDAFResult* result, int16_t, uint32_t);
    bool ResetPdafState(PDAF::Status status);
    void SetSlaveWindowID(int32_t id) { slaveWindowId = slaveWindowIdReported = id; }
    void ResetSlaveWindowID() { slaveWindowId = -1; }
    void EnableContinuousFocus(bool enable);

    // Results.
    void GetMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host, bool adaptive, bool jitter);
    void GetPeakTrackingMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host);
    void GetPDAFMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host);
    void GetManualPositionMetaData(sAFMetaData* out, sCIspMetaDataSharedAF* host);
    void GetMetaDataCommon(sAFMetaData* out, sCIspMetaDataSharedAF* host);
    void GetScanHistoryMetaData(sCIspMetaDataSharedAF* host) const;
    // The host's focus debug block, with its tile section when `afTiles` is set; nothing without
    // the host's focus block or the optional histories; the blur-metric debug block with `blurM`.
    void GetNewStatsScanHistoryMetaData(const sCIspMetaDataSharedAF* host,
                                        sCIspMetaDataSharedCBAFDebug* cbaf,
                                        sCIspMetaDataSharedBlurAFDebug* blurDebug,
                                        const sAFMetaData* echo, bool newStats, bool newSearch,
                                        bool newJitter, bool afTiles, bool blurM) const;

    // Search history and times.
    void ScanHistoryGet(uint32_t* count, uint16_t positions[256],
                        sCIspAFScoreHistory histories[kStatAFWindowCount]) const;
    void GetAfMaxScanAngle(float* angle) const { *angle = maxGravityAngle; }
    void GetAFScanTimes(uint64_t* start, uint64_t* end, uint32_t* us);
    void GetAFScanBlurmSyncTimes(uint64_t* start, uint64_t* end, uint32_t* us);
    bool peakPredictEarlyOut();

    // Lens-position selection at the end of a scan or a climb (one selector with options).
    void MatrixModeConfigSet(uint16_t percentile, uint16_t dropCount, uint16_t dropRatio,
                             uint16_t minContrast, uint16_t defaultPosition);
    void MatrixModeConfigGet(uint16_t* percentile, uint16_t* dropCount, uint16_t* dropRatio,
                             uint16_t* minContrast, uint16_t* defaultPosition) const;
    void MatrixModeDebugGet(uint32_t position[16], uint8_t weight[16], uint8_t index[16],
                            uint16_t scanPositions[20], uint64_t scores[320], uint16_t* selected,
                            uint16_t* windowCount, uint16_t* positionCount) const;
    uint32_t MatrixModeWindowIDGet() const { return static_cast<uint32_t>(matrixWindowId); }
    void MatrixModeWindowIDReset() { matrixWindowId = -1; }
    void MatrixModeOverrideDefaultPosition(int16_t position) { overrideDefaultPos = position; }
    uint8_t MatrixModeUsedOverrideDefaultPosition() const { return usedOverrideDefaultPos; }
    // At most 256 positions are kept.
    void TensorModeConfigSet(float qualityFloor, bool altFloorEnable, float altQualityFloor,
                             eAFTensorBestPosSelectMode mode, uint16_t sceneLevel,
                             bool restrictFilters, uint16_t restartThreshold,
                             const uint8_t* searchPositions, uint32_t searchPositionCount,
                             uint16_t qualityPercentile, bool fastProbeFlag, bool mediumStepFlag,
                             uint8_t frameMetaFlag);
    // Counts beyond 16 windows and 256 positions are cut to those.
    uint16_t matrixFocusLensPosition(const uint64_t* scores, uint64_t stride,
                                     const uint8_t* weights, uint64_t nWin,
                                     const uint16_t* positions, uint64_t nPos,
                                     const MatrixFocusParameters& params, MatrixFocusDebug* debug);
    bool matrixFocusEarlyOut(const uint64_t* scores, uint64_t stride, const uint8_t* weights,
                             uint64_t nWin, const uint16_t* positions, uint64_t nPos,
                             const MatrixFocusParameters& params);
    uint16_t tensorFocusLensPosition(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                     const uint8_t* weights, uint64_t nWin,
                                     const uint16_t* positions, uint64_t nPos,
                                     const MatrixFocusParameters& params, MatrixFocusDebug* debug,
                                     bool rejectEdgePeaks, bool, bool forceAllWindows);
    uint16_t tensorFocusLensPositionAFTiles(uint16_t tileOffset,
                                            const sFilterBankAFTileScores& tiles, uint64_t,
                                            const uint8_t* weights, uint64_t nWin,
                                            const uint16_t* positions, uint64_t nPos,
                                            const MatrixFocusParameters& params,
                                            MatrixFocusDebug* debug, bool rejectEdgePeaks, bool,
                                            bool forceAllWindows);
    // The blur metric's sharpness A, B and flipped blur difference compete with the bank's curves,
    // unless `filterBankOnly`.
    uint16_t tensorFocusLensPositionHybrid(uint16_t blurOffset, const sBlurMTileScores& blur,
                                           const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                           const uint8_t* weights, uint64_t nWin,
                                           const uint16_t* positions, uint64_t nPos,
                                           const MatrixFocusParameters& params,
                                           MatrixFocusDebug* debug, bool forceAllWindows,
                                           bool filterBankOnly);
    uint16_t tensorFocusLensPositionHybridAFTiles(
        uint16_t blurOffset, const sBlurMTileScores& blur, uint16_t tileOffset,
        const sFilterBankAFTileScores& tiles, uint64_t, const uint8_t* weights, uint64_t nWin,
        const uint16_t* positions, uint64_t nPos, const MatrixFocusParameters& params,
        MatrixFocusDebug* debug, bool forceAllWindows, bool filterBankOnly);
    // The blur metric's curves alone: per window the best of sharpness A, B and the flipped blur
    // difference; every window takes part and the result always counts as a fallback.
    uint16_t tensorFocusLensPositionBlurM(uint16_t tileOffset, const sBlurMTileScores& blur,
                                          uint64_t, const uint8_t* weights, uint64_t nWin,
                                          const uint16_t* positions, uint64_t nPos,
                                          const MatrixFocusParameters& params,
                                          MatrixFocusDebug* debug);
    // Whether enough of the window weight is past its sharpness peak, A or B.
    bool tensorBlurMSharpnessEarlyOut(uint16_t tileOffset, const sBlurMTileScores& blur, uint64_t,
                                      const uint8_t* weights, uint64_t nWin, const uint16_t*,
                                      uint64_t nPos, const MatrixFocusParameters& params,
                                      MatrixFocusDebug* debug);
    bool tensorFocusEarlyOut(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                             const uint8_t* weights, uint64_t nWin, const uint16_t* positions,
                             uint64_t nPos, const MatrixFocusParameters& params,
                             MatrixFocusDebug* debug, bool allowSecondFilter, bool);
    uint16_t tensorSingleWinFocusLensPos(const sFilterBankScanPosAFScores& scores,
                                         const uint16_t* positions, uint64_t nPos,
                                         const MatrixFocusParameters& params,
                                         MatrixFocusDebug* debug, bool rejectEdgePeaks, bool);
    uint16_t tensorSingleWinFocusLensPosPeakTracking(
        const sFilterBankHillTrackAFScoresPerFilter& scores, const uint16_t* positions,
        uint64_t nPos, const MatrixFocusParameters& params, MatrixFocusDebug* debug,
        bool rejectEdgePeaks);
    uint16_t kaleidoFocusLensPosition(const sFilterBankMatrixAFScores& bank, uint64_t stride,
                                      const uint8_t* weights, uint64_t nWin,
                                      const uint16_t* positions, uint64_t nPos,
                                      const MatrixFocusParameters& params, MatrixFocusDebug* debug);
    bool peakPredictTensorEarlyOut(MatrixFocusDebug* debug, bool useFilter3, bool);

    // The store and save family: this frame's tile or blur-metric values into the histories at
    // one index (element index x 64 + tile x 4 + set or object). Nothing without the histories.
    void StoreAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index);
    void StoreJitterAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index);
    void StoreBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index);
    void StoreJitterBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index);
    void SaveJitterAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index);
    void SaveJitterBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index);
    void SaveAFScoreHistoryPerObjAtSinglePos(uint32_t set, uint32_t index);
    void SaveBlurMScoreHistoryPerObjAtSinglePos(uint32_t object, uint32_t index);

    // Inputs.
    const _FE_3A_Stats_Fennel* stats = nullptr;
    const _FE_3A_Stats_Fennel* stats2 = nullptr;
    const _AF_Stat_Elem_Fennel* afWindowStats = nullptr;
    const _AF_Stat_Elem_Fennel* afWindowStats2 = nullptr;
    const _AF_Tile_Stat_Elem_Fennel* afTileStats = nullptr;
    const _AF_Tile_Stat_Elem_Fennel* afTileStats2 = nullptr;
    const sBlurMOutput* blurMOutput = nullptr;

    // Scan table and measurements.
    uint16_t scanPos[kFocusScanIndices] = {};
    uint16_t numScanPositions = 0;
    uint16_t bestScanPos = 0;
    uint16_t bestPosPerFilter[kFocusFilterCount] = {};
    uint64_t peakMeasurement = 0;
    uint64_t preMeasurement = 0;
    uint64_t peakMeasurementPerFilter[kFocusFilterCount] = {};
    uint64_t preMeasurementPerFilter[kFocusFilterCount] = {};
    double peakBlurMeasurement[4] = {};
    double preBlurMeasurement[4] = {};
    uint64_t curMeasurement = 0;
    uint64_t curMeasurementPerFilter[kFocusFilterCount] = {};
    double curBlurMeasurement[4] = {};
    uint64_t earlyOutThreshold = 0;
    uint64_t earlyOutThresholdPerFilter[kFocusFilterCount] = {};
    uint64_t weightedScore = 0;
    uint64_t weightedScorePerFilter[kFocusFilterCount] = {};
    uint64_t score[kFocusScoreRows][kFocusScanIndices] = {};
    uint8_t declineCount = 0;
    uint8_t declineCountPerFilter[kFocusFilterCount + 2] = {};
    int16_t curScanPositionIndex = -1;
    int16_t nextScanPositionIndex = -1;
    uint16_t bestScanPositionIndex = 0;
    uint16_t bestIndexPerFilter[kFocusFilterCount] = {};
    int16_t blurMWaitIndex = -1;
    uint16_t blurMScanIndex = 0;
    uint16_t blurMLensPos[kFocusScanIndices] = {};
    uint32_t blurMFrameId[kFocusScanIndices] = {};
    uint32_t scanFrameId[kFocusScanIndices] = {};
    uint8_t scanActive = 0;

    // Host parameters, states and probe data.
    uint8_t earlyOutParam[4] = {};
    uint8_t windowWeight[kStatAFWindowCount] = {};
    uint8_t numEnabledWindows = 0;
    uint8_t peakPredictionEnable = 0;
    uint16_t focusPosOverride = kFocusNoOverride;
    uint32_t oneShotState = kOneShotIdle;
    uint16_t probePositions[kFocusProbeEntries] = {};
    uint16_t probeCount = 3;
    uint64_t probeScore[kFocusProbeEntries] = {};
    uint64_t probeScorePerFilter[kFocusFilterCount][kFocusProbeEntries] = {};
    double probeBlur[4][kFocusProbeEntries] = {};
    uint64_t* jitterMatrixHistory[kFocusScoreRows] = {};
    uint64_t* jitterTileHistory[kFocusFilterCount] = {};
    double* jitterBlurTileHistory[4] = {};
    double* jitterBlurObjectHistory[4] = {};
    double* blurObjectHistory[4] = {};
    int16_t jitterIndex = -1;
    int16_t prevJitterIndex = -1;
    int16_t bestProbeIndex = 0;
    int16_t worstProbeIndex = 0;
    uint16_t jitterStartPos = 0;
    uint16_t jitterTargetPos = 0;
    int16_t trackDir = -1;
    uint64_t probeMax[13] = {};
    double probeBlurMax[4] = {};
    uint64_t probeMin[13] = {};
    double probeBlurMin[4] = {};
    uint64_t ptScore[kFocusGravityEntries] = {};
    uint64_t ptScorePerFilter[kFocusFilterCount][kFocusGravityEntries] = {};
    double ptBlur[4][kFocusGravityEntries] = {};
    uint16_t ptPos[kFocusGravityEntries] = {};
    uint32_t ptCount = 0;
    uint32_t peakTrackingState = kPeakTrackingIdle;
    uint8_t ptProbeRounds = 0;
    uint8_t ptTurns = 0;
    uint64_t scoreAtFocus = 0;
    uint64_t scoreAtFocusPerFilter[kFocusFilterCount] = {};
    double blurAtFocus[4] = {};
    uint16_t focusedPos = 0;
    uint32_t ptStepBase = 3;
    uint32_t ptStepTrack = 6;
    uint32_t ptStep = 3;
    uint32_t ptStepCustom = 0;
    int16_t matrixMode = 0;
    MatrixFocusParameters matrixParams = {};
    MatrixFocusDebug matrixDebug = {};
    void GetBlurDebugMetaData(sCIspMetaDataSharedBlurAFDebug& d) const;
    void GetDirectionDebugMetaData(sCIspMetaDataSharedCBAFDebug& d) const;

    // Window data and search history.
    uint64_t windowScore[kFocusScoreRows][kStatAFWindowCount] = {};
    uint32_t windowAux[4][kStatAFWindowCount] = {};
    float windowInfo[5][kStatAFWindowCount] = {};
    uint32_t numScoreWindows = 0;
    uint64_t* matrixScore = nullptr;  // Index x numScoreWindows + window; always present.
    uint64_t* matrixScorePerFilter[kFocusFilterCount] = {};
    uint32_t* windowAuxHistory[4] = {};
    uint16_t trackPeakPos = 0;
    uint16_t trackFinalPos = 0;
    uint32_t posHistCount = 0;
    uint16_t posHist[kFocusScanIndices] = {};
    uint64_t weightedScoreHist[16] = {};
    float gravityX[kFocusGravityEntries] = {};
    float gravityY[kFocusGravityEntries] = {};
    float gravityZ[kFocusGravityEntries] = {};
    float maxGravityAngle = 0;
    uint8_t windowValid[kStatAFWindowCount] = {};

    // Other drivers, windows and time.
    uint32_t pdafState = 0;
    uint8_t pdafResultFlag = 0;
    float pdafConfidence = 0;
    float pdafTarget = 0;
    float pdafSmoothed = 0;
    int16_t pdafPos = -1;
    uint16_t pdafPrevPos = 0;
    uint32_t roiWindowMode = 0;
    uint32_t roiWindowOrigin = 0;
    uint16_t roiWindowIndex = 0;
    uint32_t objectWindowEnabled = 0;
    int16_t objectWindowIndex = -1;
    uint64_t objectScore = 0;
    int32_t slaveWindowId = -1;
    int32_t slaveWindowIdReported = -1;
    uint64_t objectScoreAvg = 0;
    uint64_t slaveScore = 0;
    uint64_t roiScore = 0;
    uint64_t objectScoreAvgPerFilter[kFocusFilterCount] = {};
    uint64_t slaveScorePerFilter[kFocusFilterCount] = {};
    uint64_t roiScorePerFilter[kFocusFilterCount] = {};
    uint32_t peakTrackingType = 0;
    uint8_t ptInterrupted = 0;
    uint32_t focusMode = 0;
    uint32_t prevFocusMode = 0;
    uint32_t manualState = 0;
    int16_t manualPos = 0;
    uint32_t manualTag = kFocusManualNoTag;
    uint32_t manualTagReported = kFocusManualNoTag;
    uint32_t followState = 0;
    int16_t followPos = 0;
    uint16_t roiSnapshot[5] = {};
    uint8_t restartOnRoiChange = 0;
    uint8_t restarted = 0;
    int32_t matrixWindowId = -1;
    int32_t matrixWindowList[kStatAFWindowCount] = {};
    uint8_t continuousFocusEnabled = 0;
    const sFocusPeakTrackingSpeedTable* speedTable = nullptr;
    int16_t overrideDefaultPos = -1;
    uint8_t usedOverrideDefaultPos = 0;
    int32_t roiType = -1;
    uint64_t scanStartTime = 0;
    uint64_t scanEndTime = 0;
    uint32_t scanDuration = 0;
    uint64_t blurMWaitStartTime = 0;
    uint64_t blurMWaitEndTime = 0;
    uint32_t blurMWaitDuration = 0;
    uint8_t blurWaitTimedOut = 0;
    uint8_t blurEndWaitTimedOut = 0;
    uint8_t blurPosMismatch = 0;
    uint8_t blurUnreliable = 0;
    float jitterWeightA[kStatAFWindowCount] = {};
    float jitterWeightB[kStatAFWindowCount] = {};
    uint64_t tileScore[kFocusFilterCount][kFocusTileSlots] = {};  // Set x 16 + tile.
    uint64_t* tileScoreHistory[kFocusFilterCount] = {};
    double blurTileScore[4][kFocusTileSlots] = {};  // Object x 16 + tile.
    double blurObjectValue[4][4] = {};              // Object, then value.
    double* blurTileHistory[4] = {};
    uint16_t blurMObjectId = 0;
    uint32_t historySize = 0;

    // The adaptive step: limits from the frame's step sizes, the step in force and the shape of
    // the last three samples of filters 2 and 3 of the bank.
    uint64_t stepScoreB = 0, prevStepScoreB = 0, stepScoreChange = 0, maxStepScoreB = 0;
    int16_t minStep = 20, resetStep = 40, maxStep = 60, stepIncrement = 5;
    int16_t scanDir = 1;
    int16_t scanStep = 20;
    uint16_t declineSteps = 0;
    uint8_t stepReduced = 0;
    uint64_t blurConstA = 25, blurConstB = 13;
    int16_t maxDeclineSteps = 2;
    uint8_t peakConfirmed = 0;
    uint64_t stepSampleA[3] = {}, stepSampleB[3] = {};  // Oldest first.
    int16_t stepSamplePos[3] = {};
    int16_t stepDeltaNew = 20, stepDeltaOld = 20;
    double slopeA = 0, slopeB = 0, prevSlopeA = 0, prevSlopeB = 0;
    double curvA = 0, curvB = 0, prevCurvA = 0, prevCurvB = 0;
    uint8_t curveConcave = 0;
    uint8_t peakPassed = 0;
    int16_t blurStep = 20;
    // The blur step: the same shape over the followed object's summary values, the second value
    // as the a-curve, the first as the b-curve and the fourth less the third as the difference
    // curve, with the line through the difference curve and where it crosses zero.
    double blurSampleA[3] = {}, blurSampleB[3] = {}, blurSampleD[3] = {};  // Oldest first.
    int16_t blurSamplePos[3] = {};
    double blurSlopeA = 0, blurSlopeB = 0, blurSlopeD = 0;
    double prevBlurSlopeA = 0, prevBlurSlopeB = 0, prevBlurSlopeD = 0;
    double blurCurvA = 0, blurCurvB = 0, blurCurvD = 0;
    double prevBlurCurvA = 0, prevBlurCurvB = 0, prevBlurCurvD = 0;
    double blurFourth = 0, prevBlurFourth = 0, blurThird = 0, prevBlurThird = 0;
    double blurFirst = 0, prevBlurFirst = 0, blurFirstChange = 0, maxBlurFirst = 0;
    double blurLineSlope = 0, blurLineIntercept = 0;
    double blurZeroCrossPos = 0;
    uint8_t blurCurveConcave = 0;
    uint8_t blurPeakPassed = 0;
    // Direction finding: three probe points around the lens decide which way the scan goes.
    uint32_t jitterSubState = 0;
    uint16_t jitterLensPos = 0;
    uint8_t dirDecided = 0, startBottom = 0, startTop = 0, skipNextUpdate = 0;
    uint8_t extendFromJitter = 0, reuseJitterPoints = 0;
    int16_t jitterStep = 20, jitterStepLimit = 20, jitterDir = 1;
    uint16_t jitterOrigin = 0;
    uint16_t jitterPositions[3] = {};
    double windowSlopeA[kStatAFWindowCount] = {}, windowSlopeB[kStatAFWindowCount] = {};
    float directionSums[4] = {};  // Falling A, rising A, falling B, rising B.
    // The blur variant's vote over the followed object's tiles, kept the same way.
    double blurTileSlopeA[kStatAFWindowCount] = {}, blurTileSlopeB[kStatAFWindowCount] = {};
    float blurTileSums[4] = {};

    void GetScanDirectionFromFocusCurve(const sMetaData* meta, uint32_t direction,
                                        bool filterBankMode, bool tileMode, bool blurM,
                                        bool lowLightScan);
    void InitScanAfterJitter(const sMetaData* meta, bool tileMode, bool blurMMode,
                             bool lowLightScan);

    void InitAdaptiveStepSizeParams(const sMetaData* meta, uint32_t, bool blurMMode,
                                    bool lowLightScan);
    int16_t GetStepSizeFromFocusCurve(int16_t index);
    // The adaptive climb's steps over the samples the climb shifted in: `scanStep` from filters
    // 2 and 3 of the bank, `blurStep` from the followed blur object (`counter` climbing samples).
    int16_t GetPeakTrackingStepSizeFromFocusCurve(int16_t index);
    void GetPeakTrackingStepSizeFromBlurMSharpnessCurve(uint32_t counter);
    uint32_t climbSamples = 0;
    // Adapts `blurStep` from the followed blur object's values at `index`.
    void GetStepSizeFromBlurMSharpnessCurve(int16_t index);
    void GetScanDirectionFromBlurCurve(const sMetaData* meta, uint32_t direction,
                                       bool filterBankMode, bool tileMode, bool blurM,
                                       bool lowLightScan);
    void InitScanAfterJitterBlurM();
    void UpdateOneShotJitterBlurMData(uint16_t index);

private:
    // The curves of one multi-window selection: `filters` score matrices, the curve of window w
    // at element index x stride + w x windowStep + offset.
    struct sTensorCurves {
        uint32_t filters;
        const uint64_t* const* matrix;
        uint64_t stride;
        uint32_t offset;
        uint32_t windowStep;
        bool Fetch(uint32_t f, uint32_t w, uint32_t n, uint64_t* out) const;
    };
    uint16_t TensorSelect(const sTensorCurves& src, const uint8_t* weights, uint64_t nWin,
                          const uint16_t* positions, uint64_t nPos,
                          const MatrixFocusParameters& params, MatrixFocusDebug* debug,
                          bool rejectEdgePeaks, bool forceAllWindows);
    template <typename Pick, typename PeakPercentile, typename WriteDebug>
    uint16_t ChooseFromRanked(const Pick* ranked, uint32_t nWin, uint32_t confident,
                              bool forceAllWindows, const MatrixFocusParameters& params,
                              PeakPercentile peakPercentile, WriteDebug writeDebug);
    uint16_t HybridSelect(const sTensorCurves& bankCurves, uint32_t bankFilters,
                          const sBlurMTileScores& blur, uint16_t blurOffset, const uint8_t* weights,
                          uint64_t nWin, const uint16_t* positions, uint64_t nPos,
                          const MatrixFocusParameters& params, MatrixFocusDebug* debug,
                          bool forceAllWindows, bool filterBankOnly);
    uint16_t SingleWinSelect(const uint64_t* const* curves, const uint16_t* positions,
                             uint32_t nPos, const MatrixFocusParameters& params,
                             MatrixFocusDebug* debug, bool rejectEdgePeaks, bool peakTracking);
    uint16_t SelectFallback(const MatrixFocusParameters& params);
    // The multi-window and filter-bank views of the scan's histories.
    sFilterBankMatrixAFScores ScanBank() const;
    uint16_t ScanSelection(bool filterBankMode, bool tileMode, bool kaleidoMode, bool blurMMode,
                           int n);
    uint32_t BlurObjectTiles(uint32_t object) const;
    void ClearOptionalHistories();
    void FreeHistories();
    void ClearScanRecords();
    // What a manual or follow request clears: the search history and the other drivers.
    void PositioningStart(bool clearHistories);
    // One frame of the fixed-position scan after its bookkeeping.
    void ScanStep(bool filterBankMode, bool kaleidoMode, bool adaptiveStep, bool tileMode,
                  bool blurMMode, bool lowLightScan, const sMetaData* meta, bool skip,
                  bool directionJitter);
    // Step 7 of the scan: false while the frame waits for its blur-metric result.
    bool BlurMSynchronised(const sMetaData* meta, int16_t index, bool endOfScan);
    void ScanFinalPosition(bool filterBankMode, bool adaptiveStep, bool tileMode, bool kaleidoMode,
                           bool blurMMode);
    // Matrix mode selects when no slave window and no ROI window decides.
    bool MatrixSelects() const;
    void CompactedWeights(uint8_t out[kStatAFWindowCount]) const;
    void UpdateOneShotScanData(int16_t index, bool filterBankMode, bool tileMode,
                               const sMetaData* meta);
    void UpdateOneShotBlurMScanData(uint16_t index);
    void UpdateScanPrevMeasurement(int16_t index, bool filterBankMode);
    void UpdateWeightedSumModeDataPerFilter();
    void StoreGravity(uint32_t index);
    void RoiSnapshotTake(uint16_t out[5]) const;
    // Peak tracking's pieces.
    void ProbeSetUp(bool stepDamping, uint16_t dampingLevel);
    void ProbeStep(bool holdFocus);
    void ClimbStart();
    void ClimbStep(bool holdFocus);
    uint16_t ClimbFinalPosition();
    void MoveTowardFinal();
    uint32_t CapProbeStep(uint32_t step) const;
    uint32_t CapTrackStep(uint32_t step) const;
    void EndTrackingAt(uint16_t position);

    // Measures one direction-finding point at `index` (0 to 2).
    void DirectionPoint(uint32_t index, bool filterBankMode, bool tileMode, const sMetaData* meta);
    // The windows' vote over the three probe points: +1 rising, -1 falling, 0 neither; the blur
    // variant's vote over the followed object's tiles likewise.
    int DirectionDecide();
    int BlurTileDirection();
    // Fixes the scan's direction and start from a vote (0 decides by the lens position).
    void DirectionApply(int vote);
    void ResetBlurStepState();
    // Shifts the followed object's values at history `index` into the blur samples at `pos`.
    void BlurSamplesShift(int16_t pos, const double q[4]);
    void BlurSamplesShape(bool first);
    // The blur step's decision over the shaped samples: the gates say when a passed peak, a
    // concave curve and the zero crossing count; `dir` and `pos` are the scan's way and place.
    void BlurStepDecide(bool peakGate, bool concaveGate, bool zeroCrossGate, int16_t dir, int pos);

    uint16_t m_lastLensPos = 0;
    bool m_trackFilterBank = false;  // The running climb keeps the filter bank's curves.
    bool m_findingDirection = false;
    bool m_blurDirection = false;  // Direction finding runs for the blur curve.
    // The running tracking call's modes (the adaptive flag also as the caller gave it) and frame.
    bool m_trackAdaptive = false, m_trackRawAdaptive = false, m_trackBlur = false;
    bool m_trackTiles = false;
    const sMetaData* m_trackMeta = nullptr;
    // Shifts this frame's filter-2 and filter-3 scores, or the followed object's blur values,
    // into the step samples at the lens position and shapes them.
    void ClimbSample(bool seed);
    // The probe points' vote: rising and falling over the windows, and the blur tiles with them.
    void ProbeVote(bool* rising, bool* falling);
    void ClimbStore(uint32_t at);
    void ClimbSlide();
    uint16_t ClimbBlurPosition(uint32_t object, uint32_t n);
};
