// The exposure engine of one camera channel. The exposure filter owns one per channel, hands it
// each frame's statistics (SetStats), runs the per-frame step (Process) and reads the result back
// (GetMetaData). It has no task and no lock of its own: everything runs on its caller's task, so
// it can be driven frame by frame from a plain loop.
//
// Units: exposures and EITs in pixel-clock ticks, gains Q8 (256 = 1.0), frame lengths in lines,
// flicker frequencies 16.16 Hz, brightness on the 8-bit scale of the tile luma.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/statistics.h"
#include "camera/algorithms/exposure/ae_types.h"
#include "camera/records/sAEMetaData.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CObject.h"

// The order of tile brightness values: negative, 0 or positive as a is below, equal to or above b.
int32_t compareBrightnessValues(uint32_t a, uint32_t b);

// Whether a frame's sensor supports slow-sync flash: its tuning answers, which sits above the
// engine, so the filter's owner hands the engine this query.
class IAESlowSyncSupport {
public:
    virtual bool SlowSyncSupported(const sMetaData* frame) const = 0;

protected:
    ~IAESlowSyncSupport() = default;
};

class CAEAFE : public CObject {
public:
    CAEAFE(const char* name, CObject* parent);
    ~CAEAFE() override;

    void Info() const override;

    // Virtual operations in the order the derived infrared engine overrides them.
    virtual void InitExposureModeRanges(EITModeRanges* ranges);
    virtual void SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* u, uint32_t frameLength);
    virtual void Initialize();
    virtual void GetMetaData(const sMetaData* meta, sAEMetaDataExt* result,
                             sCIspMetaDataSharedAE* host, const sFlashMetaData* flash,
                             sCIspMetaDataSharedCTMStats* tiles);
    virtual void GetIntermediateGain(const sMetaData* meta, sAEMetaData* result);
    virtual void GetMetaDataExpManual(const sMetaData* meta, sAEMetaDataExt* result,
                                      CAEManualExposureGainSet* request,
                                      sCIspMetaDataSharedAE* host,
                                      sCIspMetaDataSharedCTMStats* tiles,
                                      const SensorConfigParams* sensor);
    virtual uint32_t EstimateCurrentBrightness();
    // Takes a face-detection result into the face-exposure record.
    virtual void SetFaceData(const sCIspFDProcDescr* descr, const sCIspFDProcFaceDescr* faces,
                             size_t count);
    // The face-metering step of metering mode 3: the face-weighted brightness goes to *raw and the
    // face-weighted target is returned.
    virtual uint32_t fdAE(bool first, const uint32_t (*tiles)[kAEMaxTileColumns],
                          const uint32_t (*weights)[kAEMaxTileColumns],
                          const uint16_t (*objectWeights)[16], uint32_t* raw, uint32_t target,
                          bool* faceFirst);
    virtual void ExposureGainTableSet(uint64_t channel, eCAETableType type, uint16_t count,
                                      const sCAEExpGainEntry* entries, uint8_t mode);
    // The table split: T along gain table `type`.
    virtual void SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType type, EITUpdateParams* u,
                                          bool noFrameLimit, bool noClamp, uint32_t frameFloor,
                                          uint32_t exposureHint, float sifrFactor,
                                          int previousCounter);
    virtual void PropertyWrite(uint32_t id, uint32_t value);
    virtual void PropertyRead(uint32_t id, uint32_t* value);

    // Configuration (the host's setters and getters).
    void Reset();
    void Configure();
    void SetTileWeights(uint32_t cols, uint32_t rows, const uint8_t* weights);
    void SetStabilityToUnstable(const uint32_t* band);
    void SetStabilityToStable(const uint32_t* band);
    void GetStabilityToUnstable(uint32_t* band) const { *band = stableRangeGoOut; }
    void GetStabilityToStable(uint32_t* band) const { *band = stableRangeGoIn; }
    void SetGainCap(const uint32_t* cap);
    void GetGainCap(uint32_t* cap) const;
    void SetGainCapMin(uint64_t channel, const uint32_t* value);
    void GetGainCapMin(uint32_t* value) const { *value = minAG; }
    void SetMaxGainCapInIntegration(const uint32_t* value);
    uint32_t MaxGainCapInIntegrationGet() const { return maxGainCapInIntegration; }
    void SetMinEITwGainCapInMicroSec(const uint32_t* us);
    uint32_t MinEITwGainCapInMicroSecGet() const { return minEITwGainCapInMicroSec; }
    void SetMaxFrameRateGainLimit(const uint32_t* value);
    void GetMaxFrameRateGainLimit(uint32_t* value) const { *value = maxAGC; }
    void GetAGC(uint32_t* gain) const { *gain = current.analogGain; }
    void SetOutlierClipCount(uint32_t count) { outlierClipCnt = count; }
    void GetOutlierClipCount(uint32_t* count) const { *count = outlierClipCnt; }
    void SetExposureBias(uint16_t bias, uint32_t tag, bool smooth);
    void SetExposureBiasInternal(uint16_t bias, uint32_t tag, bool smooth);
    void GetExposureBias(uint16_t* bias) const { *bias = static_cast<uint16_t>(exposureBias); }
    void SetMaxIntegrationTime(const uint32_t* us);
    void GetMaxIntegrationTime(uint32_t* us) const;
    void SetInitialEIT(uint32_t eit);
    void SetTargetBrightness(uint32_t target);
    void GetTargetBrightness(uint32_t* target) const { *target = inputTargetBrightness; }
    void SetOneFrameAEEnable(bool on) { oneFrameAEEnable = on; }
    void SetVirtualFrameSize(uint32_t ignored, uint32_t height, uint32_t maxHeight, uint32_t clock);
    void SetSensorBlanking(uint32_t marginLines, uint32_t blanking);
    void SetFixedSifrRDOffset(uint32_t lines) { fixedSifrReadoutOffset = lines; }
    void SetAGCs(uint32_t agc, uint32_t highAgc);
    void SetVirtualFrameOffsets(uint32_t, uint32_t) {}
    void SetMinimumEIT(uint32_t eit) { minimumEIT = eit; }
    void SetFlickerDetectionData(uint32_t freq, uint32_t clock);
    void EVMinusMinMaxSet(uint16_t min, uint16_t max);
    void EVMinusMinMaxGet(uint16_t& min, uint16_t& max) const;
    // False, and nothing changes, for a configuration beyond the five the engine holds.
    bool SetEITBoundaries(uint32_t config, const sEITParams* params);
    const sEITParams* GetEITBoundaries(uint32_t config) const;
    bool UpdateEITBoundaries(uint32_t config);
    void ConfigureContextSwitch(eContextSwitchMode mode);
    void SetBinningGainLuxThreshold(uint32_t a, uint32_t b);
    void SetPreFrame(const uint32_t*);
    void GetPreFrame(uint32_t*);
    void GetControlParam(sAEControlParam* param) const;
    void GetStability(bool& stable, bool& bright, bool& dark) const;
    void SetExposureRatio(HDRexposureAdjustmentMode mode, uint16_t value);
    void SetSceneDynamicMeteringParams(const sCAESceneDynamicMeteringParams* params);
    void StartSceneDynamicMetering() { meteringMode = 1; }
    void StopSceneDynamicMetering();
    // False, and nothing stored, for more than two samples.
    bool StoreFlickerMetaData(eAEPhotometerDataStatus status, uint16_t count, const uint32_t* freqs,
                              const uint16_t* a, const uint16_t* b);
    bool ExposureGainTableGet(eCAETableType type, uint16_t* count, sCAEExpGainEntry* out,
                              uint8_t* mode) const;
    void SetLuxCalcParams(const sLuxCalcParams& params);
    const sLuxCalcParams& LuxCalcParams() const { return luxCalcParams; }
    // False, and nothing changes, for a mode the engine does not have.
    bool SetMeteringMode(MeteringMode mode);
    void EnableTilesMatrixMetaData(uint32_t on) { tilesMatrixEnabled = on != 0; }
    void SetPseudoYWeight(uint16_t r, uint16_t g, uint16_t b);
    void SetGainConvergenceNormalization(uint8_t on) { gainConvNormalization = on != 0; }
    void GetGainConvergenceNormalization(uint8_t* on) const { *on = gainConvNormalization; }
    void SetContextSwitchTransitionPoint(uint32_t point) { contextSwitchThreshold = point; }
    void SetSlowSyncFlash(bool on) { slowSyncFlashEnabled = on; }
    void GetSlowSyncFlash(bool* on) const { *on = slowSyncFlashEnabled; }
    // Without a query no sensor supports slow-sync flash.
    void SlowSyncSupportSet(const IAESlowSyncSupport* query) { slowSyncQuery = query; }
    void StageDetectEnableSet(bool on) { stageDetectEnabled = on; }
    void StageDetectEnableGet(bool* on) const { *on = stageDetectEnabled; }
    void SetIntegrationTime(uint32_t us, bool recompute);
    void SetGain(uint16_t gain);
    void SetManualMode(eAEManualMode mode);
    void SetPreSceneBrightness(uint32_t brightness);
    void SetPanoLimits(int16_t lower, int16_t upper);
    void SetOperationMode(uint32_t mode);
    uint32_t OperationModeGet() const { return aeMode; }
    void SetMaxDigitalGain(uint32_t value) { maxDG[0] = maxDG[1] = value; }
    void SetFDMeteringParams(const sCAEFDExposureParameters* params);
    void GetFDMeteringParams(sCAEFDExposureParameters* params) const;
    void SetFdaeWeightMultiplier(int32_t m) { fdaeWeightMultiplier = static_cast<float>(m) / 16; }
    const sCAEFDExposureState* FaceExposureState() const { return fdState; }
    float LtmFaceAdjustRatio() const { return ltmFaceAdjustRatio; }
    // The face-metering modes: bright tiles weigh more, no smoothing limits, spot weights, the
    // dark and bright face corrections.
    void SetFaceMeteringModes(bool brightTiles, bool free, bool spot, bool bdae) {
        fdBrightTileMode = brightTiles;
        fdFreeResponse = free;
        fdSpotMode = spot;
        fdBdaeEnabled = bdae;
    }
    void SetBodyDetection(uint8_t on) { bodyDetectionEnabled = on; }
    void SetConvergenceSpeed(uint8_t l2s, uint8_t s2l);
    void GetConvergenceSpeed(uint8_t* l2s, uint8_t* s2l) const;

    // Flash: the snapshots, the preflash evaluation, the main-flash exposure and the way back.
    void StoreAEParams(sFlashAEParams* record) const;
    void StoreAEParamsAmbient() {
        StoreAEParams(&ambientSnapshot);
        ambientStored = true;
    }
    void StoreAEParamsWithFlashOff();
    // Face metering: the flash-off frame re-averaged over faces that appeared during the flash
    // sequence, and the preflash comparison on faces.
    void ReAverageFlashOffOverFaces();
    void ComparePreflashOnFaces(float k);
    void PlanSlowSyncFlash(float k);
    void StoreAEParamsWithPreflash() { StoreAEParams(&preflashSnapshot); }
    void RestoreAEParams(const sFlashAEParams* record);
    // `record` null: the ambient snapshot, or the flash-off one when no ambient snapshot was
    // taken for this flash sequence; with neither, the exposure in force stays.
    void RestoreFlashOffAEParams(const sMetaData* meta, sAEMetaDataExt* result,
                                 sCIspMetaDataSharedAE* host, const sFlashAEParams* record,
                                 const sFlashMetaData* flash);
    void GetBrightnessDiff(uint32_t b1, uint16_t b2, bool run, uint8_t channel, uint32_t stored,
                           uint32_t unused);
    void AdjustParamsForMainFlash(sAEMetaDataExt* result);
    void AdjustEITParams(sAEMetaDataExt* result, uint32_t ratio);
    // `record` null: the ambient snapshot.
    void AddRestoreParamsForMainFlash(sAEMetaDataExt* result, const sFlashAEParams* record);
    void EstimateFlashLux(sAEMetaData* result);
    void SetMainFlashParamsSet(const sAEMainFlashParams& params);
    void GetMainFlashParams(sAEMainFlashParams* params) const { *params = mainFlash; }
    // The predicted main-flash and the flash-added illuminance, as integers.
    void GetMainFlashBrightnessInfo(uint32_t* predicted, uint32_t* added) const;
    void SetManualFlashExposure(const sAEFlashManualExposure& manual);
    void ManualFlashExposureOverride(sAEMetaData* result);
    void CalculateFlashLTMAdjustment();
    // The slow-sync flash plan: a longer exposure with the flash pulse inside it and a gain, so
    // that ambient and flash light are balanced, held steady across captures of a steady scene.
    // Durations in pixel-clock ticks; k is the preflash-to-main flash factor; targets are
    // brightnesses; `gain` is Q8.
    void GetSlowSyncParameters(float k, int32_t targetA, int32_t targetM, bool face,
                               float faceAmbient, float facePreflash, float minGap,
                               float maxMainFlashDuration, float flashStep,
                               float maxExposureDurationLimit, float faceWeight, float* flash,
                               float* exposure, int32_t* gain, bool* isSlowSync, float* w5,
                               float* target, float* w4, float* boost);
    const sAESlowSyncDiagnostics& SlowSyncDiagnostics() const { return slowSyncDiag; }
    float SlowSyncReference() const { return slowSyncReference; }
    uint16_t FlashShare(uint32_t row, uint32_t column) const { return flashShareMap[row][column]; }
    uint32_t SlowSyncWeight(uint32_t row, uint32_t column) const {
        return slowSyncWeightMap[row][column];
    }
    bool PendingMainFlash() const { return pendingMainFlash; }
    bool FlashSequenceActive() const { return flashSequenceActive; }
    // A flash-off snapshot was taken since the last flash sequence ended.
    bool FlashOffStored() const { return flashOffStored; }
    bool SlowSyncPlan() const { return flashPlan; }
    // The last slow-sync plan: flash and exposure in ticks, gain Q8.
    void SlowSyncPlanGet(float* flash, float* exposure, int32_t* gain) const {
        *flash = planFlash;
        *exposure = planExposure;
        *gain = planGain;
    }
    float FlashLtmRatio() const { return flashLtmRatio; }
    uint32_t FlashLux() const { return flashLux; }
    // The fifth preflash brightness word, as the results carry it.
    uint32_t FlashBrightness() const {
        return preflashWords[4] > 0 ? static_cast<uint32_t>(preflashWords[4]) : 0;
    }
    uint32_t MainFlashTarget() const { return mainFlash.mainFlashTarget; }
    const sFlashAEParams& FlashOffSnapshot() const { return flashOffSnapshot; }
    const sFlashAEParams& PreflashSnapshot() const { return preflashSnapshot; }
    // W1 to W5 of the last preflash evaluation.
    float PreflashWord(size_t i) const { return i < 5 ? preflashWords[i] : 0.0f; }

    // Bracketing. False, and the result untouched, for a mode that is not served.
    static bool BracketingModeServed(const sAEBracketingParams& p);
    // `own` and `other` are the sensor configurations of this camera and of its partner in the
    // modes of camera pairs; without them the two are taken as equally sensitive.
    virtual bool GetMetaDataBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                       const sAEBracketingParams& p, sAEMetaDataExt* result,
                                       sCIspMetaDataSharedAE* host,
                                       sCIspMetaDataSharedCTMStats* tiles, const sMetaData* meta,
                                       const SensorConfigParams* own = nullptr,
                                       const SensorConfigParams* other = nullptr);
    // An RGB frame paired with the fixed infrared frame (modes 5 to 7).
    bool GetMetaDataRGBIRBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                    const sAEBracketingParams& p, sAEMetaDataExt* result,
                                    sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* tiles,
                                    const sMetaData* meta);
    // Targets by type and bias for one camera or a pair (modes 15 and 16).
    bool GetMetaDataUnifiedBracketing(uint64_t metered, uint8_t first, uint8_t end,
                                      const sAEUnifiedBracketingParams& p, sAEMetaDataExt* result,
                                      sCIspMetaDataSharedAE* host,
                                      sCIspMetaDataSharedCTMStats* tiles, const sMetaData* meta,
                                      const SensorConfigParams* own,
                                      const SensorConfigParams* other);
    // One channel's brackets of a multi-channel request (mode 17).
    bool GetMetaDataMultiChUnifiedBracketing(uint8_t channelCount, uint8_t channelIndex,
                                             uint64_t metered, uint8_t count,
                                             const sCIspCmdChChannelBracketingParams& p,
                                             sAEMetaDataExt* result, sCIspMetaDataSharedAE* host,
                                             sCIspMetaDataSharedCTMStats* tiles,
                                             const sMetaData* meta, uint8_t flag,
                                             const SensorConfigParams* sensor);
    // Every bracket of a multi-channel result as long as its longest channel.
    static void MultiChBracketingSetFrameTime(sAEMetaDataExt* result);
    uint64_t UBTargetEIT(uint32_t kind, int16_t bias, uint8_t targetType, uint64_t metered);
    // x through a table of {EIT threshold, gain} entries, interpolated in log10.
    static uint64_t ubTargetEitInterpolate(uint64_t x, const sExposureGainLUTEntry* entries,
                                           size_t n);
    virtual void AdjustBracketingVsizeForFocus(uint8_t first, uint8_t end,
                                               const sAEBracketingParams& p, sAEMetaDataExt* result,
                                               const sMetaData* meta);
    // The capture's limits: maximum exposure in ms and analog gain, 0 for none.
    void SetBracketingConstraints(uint32_t ms, uint32_t gain);
    void RestoreBracketingConstraints();
    void SetSlaveExposureBKT(const EITUpdateParams* current, const EITUpdateParams* bracket,
                             sAESlaveExposure* out, const SensorConfigParams* mc,
                             const SensorConfigParams* sc) const;

    // Per frame.
    void SetStats(const sMetaData* meta, const _FE_3A_Stats_Fennel* stats, const void* tileTable,
                  const void* motion, uint32_t motionLength);
    // `thumbnails` is the frame's thumbnail grid, points of `stride` values; empty for none.
    void Process(uint32_t flickerFreq, const sMetaData* meta, std::span<const uint16_t> thumbnails,
                 uint32_t stride, bool holdExposure, bool suppressContextSwitch);
    void SetCurrentEITUpdateParam(const sAEMetaData* applied);
    void SetPreviousEITUpdate(int32_t counter) { previousUpdateCounter = counter; }
    // A frame reprocessed from host data starts from the EIT that its host block recorded.
    void SetCurrentEIT(uint64_t eit) { currentEIT = entryEIT = eit; }
    void GetHostMetaData(const sMetaData* meta, sCIspMetaDataSharedAE* host);
    static void CopyHostMetaData(sCIspMetaDataSharedAE* destination,
                                 const sCIspMetaDataSharedAE* source);
    void GetCrossChannelMetaData(sAEMetaData* result, sCIspMetaDataSharedAE* host);
    uint64_t ComputeEIT(const EITUpdateParams& u, uint32_t evMinus) const;
    void GetMetaDataExpBias(const sMetaData* meta, uint64_t eit, sAEMetaDataExt* result,
                            sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* tiles,
                            bool enable);
    void SetUpBktEitUpdateParam(uint32_t exposure, uint32_t frameLength, uint16_t analogGain,
                                uint8_t index, uint8_t count, uint64_t requested);

    // The pieces of the per-frame step, each a function of the engine's state.
    uint32_t EstimateCurrentBrightness(const _TILE_Stat_Elem* tiles);
    // From the tile luma: the mean and percentiles, their illuminances and the metered
    // brightness, smoothed unless the step must be immediate.
    uint32_t SummariseTileBrightness();
    void CalculateAverageBrightness(float& mean, float& p25, float& p75);
    void RankWindows(const uint32_t in[kAEMaxTileRows][kAEMaxTileColumns],
                     uint32_t out[kAEMaxTileRows][kAEMaxTileColumns]) const;
    uint32_t ComputedWeightedSum(const uint32_t b[kAEMaxTileRows][kAEMaxTileColumns],
                                 const uint32_t w[kAEMaxTileRows][kAEMaxTileColumns]);
    void AdjustTileWeightingMatrix(uint16_t fullHeight, uint16_t fullWidth, uint16_t cropHeight,
                                   uint16_t cropWidth);
    uint32_t SceneAE();
    float EstimateLuxLevel(float brightness, uint16_t binningGain, uint64_t eit) const;
    static uint32_t IIRFilterBrightness(uint32_t value, uint32_t old, uint8_t alpha);
    uint32_t CalculateTargetBrightness(uint32_t ignored, uint32_t target);
    uint32_t CalculateNextTargetGain(uint32_t ratio, uint8_t speed, bool shaped) const;
    uint64_t AdjustTargetEIT(uint64_t eit, bool suppress);
    uint32_t EstimateBrightnessForCS(uint64_t eit) const;
    uint64_t EVMinuAdjustment(uint64_t eit, uint32_t& ratio, bool immediate);
    void SetParamsToMeetTargetEITPrimary(uint64_t eit, EITUpdateParams* u);
    void LowlightSifrTurnoff(EITUpdateParams* u, uint64_t eit, int forced);
    void SetSifrParam(EITUpdateParams* u, float ratio);
    void ComputeFrameSize(EITUpdateParams* u, uint32_t frameLength, bool fixed);
    void AdjustExposureToBlank(EITUpdateParams* u);
    uint64_t DetermineSifrTurnoffEIT(eCAETableType type, float ratio);
    void splitPDToggleControl(EITUpdateParams* u, const EITUpdateParams* previous);
    void LookUpExposureParamsFromTable(uint64_t eit, const sExposureGainLUTEntry* table,
                                       uint64_t count, uint32_t* exposure, uint16_t* gain,
                                       uint64_t maxExposure, uint32_t minExposure,
                                       uint32_t flickerFreq);
    // The flicker-safe form of an exposure: whole flicker periods where it spans one.
    uint64_t FlickerSafeExposure(uint64_t exposure) const;

    // Multi-camera sessions.
    static uint32_t AdjuastMasterFrameTime(uint32_t frameLength, bool altTiming,
                                           const SensorConfigParams* master,
                                           const SensorConfigParams* slave);
    void SetSlaveExposure(const sAEMetaDataExt* master, sAESlaveExposure* out,
                          const SensorConfigParams* mc, const SensorConfigParams* sc,
                          uint32_t maxIntegrationUs, uint32_t gainCap, bool slaveFlag) const;
    void SetSlaveSifrParam(sAESlaveExposure* out, float ratio, uint32_t maxSifr,
                           uint64_t flickerPeriod) const;

    // The state that the filter and the tests read.
    const EITUpdateParams& CurrentUpdate() const { return current; }
    uint64_t CurrentEIT() const { return currentEIT; }
    uint32_t FlickerFrequency() const { return flickerFreq; }
    uint64_t FlickerPeriod() const { return flickerPeriod; }
    uint32_t SceneBrightness() const { return curSceneBrightnessEstimate; }
    uint32_t TargetSceneBrightness() const { return targetSceneBrightness; }
    uint32_t ExposureMode() const { return exposureMode; }
    uint64_t MaximumEIT() const { return maximumEIT; }
    uint64_t MinimumEIT() const { return minimumEIT; }
    const EITModeRanges& ModeRanges() const { return exposureModeRanges; }
    float MeanBrightness() const { return meanBrightness; }
    uint32_t LuxEstimate() const { return luxMean; }
    uint32_t TileLuma(size_t row, size_t column) const { return tileLuma[row][column]; }
    uint32_t TileWeight(size_t row, size_t column) const { return tileWeights[row][column]; }
    void ForceUpdate() { forceUpdate = true; }
    void FirstFrameAfterReset() { firstFrameAfterReset = true; }
    void SetSequenceStartCounter(uint16_t counter) { sequenceStartCounter = counter; }
    uint16_t NoUpdateCount() const { return noUpdateCount; }
    int16_t MotionX() const { return motionDx; }
    int16_t MotionY() const { return motionDy; }
    void SetPreflash(bool on) { preflash = on; }
    bool Preflash() const { return preflash; }
    uint32_t EvMinusRatio() const { return evMinusRatio; }
    const sExposureGainTable& Table(eCAETableType type) const {
        return tables[static_cast<size_t>(type)];
    }

    // The board's platform identifier, read at construction: it selects some built-in tables.
    static uint32_t platformIdentifier;

    // The built-in centre weights, shared by all engines, and the face-metering weights.
    static uint16_t centerWeightFDAE[16][16];
    static uint16_t spatialFDAEWeights[16][16];

protected:
    struct sLastSent {
        bool valid;
        EITUpdateParams update;
        uint32_t counter;  // The update number that it takes effect with.
    };

    const EITUpdateParams& ReferenceUpdate(const sMetaData* meta) const;
    bool PendingAhead(const sMetaData* meta) const;
    void CopyBuiltInWeights();
    void RequestSifrTurnoff();
    uint64_t FlickerPeriodOf(uint32_t freq) const;
    void LogLowFlicker(uint32_t freq) const;
    void UpdateSifrState(const sMetaData* meta);
    void ComputeSifrTurnoffEIT(const sMetaData* meta);
    uint16_t Type4Mode() const { return tables[4].mode; }
    bool MeterWindows(uint32_t& raw) const;
    void StoreMinimumSplitResult(EITUpdateParams* u);
    void BracketBookkeeping(EITUpdateParams& u, uint64_t metered, uint8_t index, uint8_t count,
                            int16_t ev);
    void BracketSplit(uint64_t target, eCAETableType type, bool noFrameLimit, bool noClamp,
                      uint32_t floor, EITUpdateParams* u);
    // An explicit exposure (µs) and gain as a bracket slot.
    EITUpdateParams ExplicitBracket(uint32_t us, uint16_t gain, uint8_t index, uint8_t count,
                                    uint32_t floor);
    // The EIT that the target rule asks for, for an EV code of 2.
    uint64_t TargetRuleEIT(uint64_t metered);
    EITUpdateParams FixedInfraredSlot(const EITUpdateParams& rgb) const;
    eCAETableType UnifiedTableType(uint32_t kind, uint8_t targetType) const;
    void ApplyTableSplitFlags(EITUpdateParams* u, const EITUpdateParams& previous,
                              const sMetaData* meta);
    bool ExposuresAgree(const EITUpdateParams& a, const EITUpdateParams& b) const;
    void LoadBuiltInTable(size_t type, uint16_t count, const sCAEExpGainEntry* entries,
                          uint8_t mode);
    void StoreTable(sExposureGainTable& table, uint8_t mode, uint16_t count,
                    const sCAEExpGainEntry* entries);
    // A new pixel clock: the pixel clock and its whole megahertz, and every stored table's
    // exposures in ticks of it.
    void PixelClockSet(uint32_t clock);
    void SetSifrParamFromTable(const sExposureGainLUTEntry* entries, uint16_t count,
                               EITUpdateParams* u, float factor, bool noFrameLimit);
    void LookUpFrameCapped(uint64_t eit, const sExposureGainTable& table, uint32_t* exposure,
                           uint16_t* gain, bool noFrameLimit);
    void ProcessContextConfig0(uint64_t& eit, uint32_t s);
    void ProcessContextConfig1(uint64_t& eit, uint32_t s);
    void ContextTransitionBookkeeping(uint32_t endState);
    void RestoreConvergeSpeeds();
    void computeMotion(std::span<const uint16_t> thumbnails, uint32_t stride);

    // Sensor configuration in force.
    uint32_t virtFrmWidth = 0;
    uint32_t virtFrmHeight = 0;
    uint32_t maxVirtFrmHeight = 0;
    uint32_t configFrameHeight = 0;  // The recorded lengths of the configuration in force.
    uint32_t configMaxFrameHeight = 0;
    uint32_t splitFrameHeight = 0;  // The same in lines of the split-PD read-out.
    uint32_t splitMaxFrameHeight = 0;
    uint32_t exposureMarginLines = 0;
    uint32_t minVerticalBlanking = 0;
    uint32_t fixedSifrReadoutOffset = 0;
    uint32_t pixelClock = 0;
    uint32_t pixelClockMHz = 0;
    uint64_t minimumEIT = 0;
    uint64_t maxEITOfOneFrame = 0;
    uint64_t maxExposureLongFrame = 0;
    uint32_t longFrameTicks = 0;
    uint32_t linesOf30fps = 0;
    bool maxIntegrationCapInForce = false;
    uint32_t maxIntegrationUs = 0;

    // Gains and their limits.
    uint32_t maxAGC = 0;
    uint32_t maxHighAGC = 0;
    uint32_t analogGainCeiling = 0;
    uint32_t sensorMaxAnalogGain = 0;
    uint32_t digitalGainCap = 0;
    uint32_t minAG = 0;
    uint32_t maxGainCapInIntegration = 0;
    uint32_t minEITwGainCapInMicroSec = 0;
    uint64_t minEITwGainCapTicks = 0;
    uint32_t shortExposureGain = 0;
    uint32_t shortExposureLimitUs = 0;
    uint64_t shortExposureLimitTicks = 0;
    uint64_t shortExposureLimitFlicker = 0;
    uint32_t ispGainCeiling = 0x10000;
    uint32_t maxDG[2] = {};

    // Flicker.
    uint32_t flickerFreq = 0;
    uint64_t flickerPeriod = 0;
    uint32_t forcedFlickerHz = 0;
    bool flickerChanged = false;
    eAEPhotometerDataStatus photometerStatus = eAEPhotometerDataStatus::None;
    uint16_t flickerCount = 0;
    uint32_t flickerValues[kAEMaxFlickerRecords] = {};
    uint16_t flickerAttrA[kAEMaxFlickerRecords] = {};
    uint16_t flickerAttrB[kAEMaxFlickerRecords] = {};

    uint64_t maximumEIT = 0;
    uint64_t flickerSafeMaxExposure = 0;
    EITModeRanges exposureModeRanges = {};
    uint32_t exposureMode = 1;
    bool atMaxExposure = false;
    bool gainLimited = false;
    bool atFlickerMax = false;

    // Brightness.
    uint32_t inputTargetBrightness = 0;
    uint32_t savedInputTargetBrightness = 0;
    uint32_t targetSceneBrightness = 0;
    uint32_t curSceneBrightnessEstimate = 0;
    uint32_t prevSceneBrightnessEstimate = 0;
    uint32_t rawBrightness = 0;
    uint32_t tileWeightedBrightness = 0;
    uint64_t currentEIT = 0;
    uint64_t entryEIT = 0;
    uint64_t eitBeforeFrame = 0;
    EITUpdateParams current = {};
    EITUpdateParams lastApplied = {};
    sLastSent lastSent = {};
    int32_t previousUpdateCounter = -1;
    uint32_t stableRangeGoIn = 0;
    uint32_t stableRangeGoOut = 0;
    bool isStable = false;
    bool brightStall = false;
    bool darkStall = false;
    uint8_t gainConvSpeed[2] = {};  // l2s, s2l
    uint8_t savedGainConvSpeed[2] = {};
    bool gainConvOverride = false;
    bool gainConvNormalization = false;
    uint8_t brightnessConvSpeed = 255;
    uint32_t outlierClipCnt = 0;
    uint32_t exposureBias = 0x100;
    uint32_t internalBias = 0x100;
    uint32_t biasRatio = 0x100;
    uint32_t biasBase = 0x100;
    uint32_t exposureBiasTag = kTagNotSet;
    bool evMinusEnabled = false;
    uint32_t evMinusMaxRatio = 0;
    uint16_t evMinusMinUs = 0;
    uint16_t evMinusMaxUs = 0;
    uint32_t evMinusRatio = 0x100;
    bool evMinusTransition = false;
    uint16_t hdrRatio = 0x100;
    bool luxTargetEnabled = false;
    uint8_t luxCurveCount = 0;
    uint16_t luxCurveLux[8] = {};
    uint16_t luxCurveFactor[8] = {};
    uint32_t luxCalibration = 0;
    uint32_t luxExponent = 0;
    uint32_t forcedLux = 0;
    uint32_t numTilesX = 0;
    uint32_t numTilesY = 0;
    uint32_t tileCount = 0;
    uint32_t numTilePixels = 0;
    uint32_t tileWeights[kAEMaxTileRows][kAEMaxTileColumns] = {};
    bool tileWeightsFromHost = false;
    uint32_t meteringMode = 0;
    uint32_t aeMode = 0;
    int16_t aeModeUpper = 0x100;
    int16_t aeModeLower = -0x100;
    uint64_t aeModeReferenceEIT = 0;
    uint32_t property103 = 0xFFFFFFFF;
    uint32_t preflashLuxThreshold = 0xFFFFFFFF;
    bool slowSyncFlashEnabled = false;
    bool stageDetectEnabled = false;
    bool rangeSplitEnabled = false;
    uint32_t sifrControlMode = 0;
    uint32_t debugFlags = 1;
    uint16_t pseudoYWeights[3] = {};
    uint16_t binningGain = 0x100;
    uint16_t configBinningGain = 0x100;
    uint32_t binningLuxThreshold[2] = {0xFFFFFFFF, 0};
    bool oneFrameAEEnable = true;
    bool platformNot161 = true;
    bool tilesMatrixEnabled = false;
    bool bodyDetectionEnabled = false;
    float fdaeWeightMultiplier = 1.0f;
    uint16_t faceMeteringParams[6] = {};
    sLuxCalcParams luxCalcParams = {};

    // Metering results.
    uint32_t tileLuma[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t prevTileLuma[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t tileColour[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t sceneWeights[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t tileLumaMin = 0;
    uint32_t tileLumaMax = 0;
    uint32_t tileChangeMax = 0;
    float meanBrightness = 0;
    float p25Brightness = 0;
    float p75Brightness = 0;
    float prevMean = 0;
    float prevP25 = 0;
    float prevP75 = 0;
    float luxF = 0;
    uint32_t luxMean = 0;
    uint32_t luxP25 = 0;
    uint32_t luxP75 = 0;
    uint32_t meteringWords[7] = {};
    sCAESceneDynamicMeteringParams sceneParams = {};
    uint32_t sceneResults[5] =
        {};  // Centre mean, scene brightness, overall mean, bright weight, mask.
    sFrameCrop lastCrop = {};

    // Per-frame inputs.
    const sMetaData* meta = nullptr;
    const _FE_3A_Stats_Fennel* stats = nullptr;
    const _TILE_Stat_Elem* tileStats = nullptr;
    const _AEAWB_Stat_Elem* windowStats[2] = {};
    bool floatingWindowEnabled = false;
    const void* motionData = nullptr;
    uint32_t motionLength = 0;

    // The per-frame loop.
    uint8_t convergeFramesLong = 3;
    uint8_t convergeFramesShort = 2;
    uint16_t sequenceStartCounter = 0;
    bool firstFrameAfterReset = true;
    bool firstUpdate = true;
    bool forceUpdate = false;
    bool holdExposure = false;
    bool preflash = false;
    bool flashCapture = false;
    bool manualFlashOverride = false;
    uint16_t noUpdateCount = 0;
    int16_t motionDx = 0;
    int16_t motionDy = 0;
    float bracketRatio = 1.0f;
    float configuredBracketRatio = 1.0f;

    // The context switch.
    uint32_t currentConfig = 0;
    int32_t contextSwitchDecision = -1;
    uint32_t contextSwitchMode = 0;
    uint32_t contextSwitchState = 0;
    uint32_t contextSwitchSteps = 0;
    bool contextTransition = false;
    bool gainAtCap = false;
    uint32_t contextSwitchThreshold = 50;
    uint32_t gainScaleBase = 0x100;
    uint32_t gainScale = 0x100;
    uint16_t savedSceneTargetDefault = 0;
    uint16_t savedFaceTarget = 0;
    sEITParams boundaries[kAEContextCount] = {};

    // SIFR.
    uint32_t sifrState = 0;
    bool sifrTurnoffRequest = false;
    uint64_t sifrTurnoffEIT = 0;
    int32_t firstFrameSifrState = -1;

    // Manual exposure.
    bool integrationOverride = false;
    uint32_t manualITime = 0;
    uint32_t manualAnalogGain = 0x100;
    uint32_t manualDigitalGain = 0x100;
    bool strobeManualOverride = false;
    bool expBiasEnabled = false;

    // Exposure-gain tables.
    sExposureGainTable tables[kAETableTypeCount] = {};
    sExposureGainTable pairedTable = {};
    const sExposureGainTable* shortTable[kAETableTypeCount] = {};
    uint64_t kneeExposure[kAETableMaxEntries + 1] = {};
    uint32_t kneeGain[kAETableMaxEntries + 1] = {};
    uint64_t kneeEIT[2 * (kAETableMaxEntries + 1)] = {};

    // Flash.
    sFlashAEParams ambientSnapshot = {};
    sFlashAEParams flashOffSnapshot = {};
    sFlashAEParams preflashSnapshot = {};
    sAEMainFlashParams mainFlash = {};
    uint32_t initialMainFlashTarget = 0;
    bool pendingMainFlash = false;
    bool flashSequenceActive = false;
    bool ambientStored = false;
    bool flashOffStored = false;
    bool frameLimitsChanged = false;
    bool flashPlan = false;  // A slow-sync flash plan is in force.
    uint32_t flashLux = 0;
    uint32_t scaledMainFlashTarget = 0;
    uint32_t expectedMainFlashLux = 0;
    uint32_t preflashB1 = 0;  // The flash's preflash-to-main factor, Q8.
    uint16_t preflashB2 = 0;  // Q8
    float preflashWords[5] = {};
    uint32_t preflashStoredWord = 0;
    bool slowSyncSupported = false;
    const IAESlowSyncSupport* slowSyncQuery = nullptr;
    uint32_t flashOffTiles[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t preflashTiles[kAEMaxTileRows][kAEMaxTileColumns] = {};
    int16_t flashOffMotion[2] = {};
    uint32_t flashOffFaceCount = 0;
    uint32_t runningFaceCount = 0;
    uint16_t flashShareMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint32_t slowSyncWeightMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    float flashBoostRatio = 1.0f;
    float flashLtmRatio = 1.0f;
    int32_t flashLtmSum = 0;

    // The slow-sync plan and its history.
    float planFlash = 0;
    float planExposure = 0;
    int32_t planGain = 0;
    float slowSyncReference = 0;
    sAESlowSyncDiagnostics slowSyncDiag = {};
    uint64_t slowSyncTimeCode = 0;
    bool slowSyncHistoryReset = true;
    bool slowSyncFaceSeen = false;
    float previousCentreAmbientLux = 0;
    float previousCentreFlashLux = 0;
    float previousWeightedAmbientLux = 0;
    float previousWeightedFlashLux = 0;
    float ambientLuxMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    float preflashLuxMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    float previousAmbientLuxMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    float previousPreflashLuxMap[kAEMaxTileRows][kAEMaxTileColumns] = {};
    float ambientToFlashRatio[kAEMaxTileRows][kAEMaxTileColumns] = {};
    uint8_t previousIsSlowSync = 0;
    int16_t previousPlanGain = 0;
    float previousPlanExposure = 0;
    float previousPlanFlash = 0;
    float previousFlashBoostRatio = 1.0f;
    float flashScale = 1.0f;
    uint32_t strobeWord = 0;  // Pulse value in its low half; its high half times the pulse.
    uint32_t flashWork[2][kAEMaxTileRows][kAEMaxTileColumns] = {};

    // Bracketing's saved limits.
    bool savedBracketLimits = false;
    bool savedBracketGains = false;
    uint64_t savedMaxEIT[2] = {};
    uint32_t savedAnalogCeilings[2] = {};
    uint32_t savedBracketEvMinus = 0x100;

    uint32_t contextDigitalGainScale = 0;
    sCAEFDExposureState* fdState = nullptr;
    bool fdResetPending = true;
    bool fdFirstFrame = true;
    bool fdBrightTileMode = false;
    bool fdFreeResponse = false;
    bool fdSpotMode = false;
    bool fdBdaeEnabled = true;
    bool fdBaseCropOnly = false;
    float ltmFaceAdjustRatio = 1.0f;
    // Fields of view of the camera pairs whose detections serve each other: 1.0 for the same.
    float fdZoom01 = 1.0f;
    float fdZoom10 = 1.0f;
    float fdZoom04 = 1.0f;
    float fdZoom40 = 1.0f;
};
