// The exposure filter's command proxy: one Set or Get per exposure parameter of a channel, each
// posted to the filter's task. A Set with `immediate` runs at once, without it at the next frame;
// a Get always runs at once and fills its outputs only when the command ran. Every poster waits
// for the filter's task and answers with the command's status: 0, the handler's refusal, or why
// it did not run (kAlgoCmdWrongChannel, kfx::kCmdUnknown, kCmdQueueFull).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/exposure/filter/ae_commands.h"
#include "camera/algorithms/filter/CTovraBase.h"

class CAEBase : public CTovraBase {
public:
    // Four inputs, one output and one pool for each of `channels`.
    CAEBase(const char* name, CObject* parent, int priority, size_t channels);
    ~CAEBase() override;

    int ConvergenceSpeedSet(uint64_t channel, uint8_t first, uint8_t second, bool immediate);
    int StabilityToUnstableSet(uint64_t channel, uint32_t band, bool immediate);
    int StabilityToStableSet(uint64_t channel, uint32_t band, bool immediate);
    int OutlierClipCountSet(uint64_t channel, uint32_t count, bool immediate);
    int ExposureBiasSet(uint64_t channel, uint16_t bias, uint32_t value, bool immediate);
    int PreFrameSet(uint64_t channel, uint32_t value, bool immediate);
    int MaxIntegrationTimeSet(uint64_t channel, uint32_t us, bool immediate);
    int GainCapSet(uint64_t channel, uint32_t cap, bool immediate);
    int AGCSet(uint64_t channel, uint32_t gain, bool immediate);
    int InitialEITSet(uint64_t channel, uint32_t eit, bool immediate);
    int TargetBrightnessSet(uint64_t channel, uint32_t target, bool immediate);
    int ConvSpeedSet(uint64_t channel, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                     bool immediate);
    int VirtualFrameSizeSet(uint64_t channel, uint32_t width, uint32_t height, uint32_t maxHeight,
                            uint32_t clock, bool immediate);
    int AGCsSet(uint64_t channel, uint32_t agc, uint32_t highAgc, bool immediate);
    int VirtualFrameOffsetsSet(uint64_t channel, uint32_t x, uint32_t y, bool immediate);
    int MinimumEITSet(uint64_t channel, uint32_t eit, bool immediate);
    int FlickerDetectionDataSet(uint64_t channel, uint32_t freq, uint32_t clock, bool immediate);
    int MainFlashParamsSet(uint64_t channel, const sAEMainFlashParams* params, bool immediate);
    int Configure(uint64_t channel, bool immediate);
    int EITBoundariesSet(uint64_t channel, uint32_t configuration, const sEITParams* params,
                         bool immediate);
    int EITBoundariesUpdate(uint64_t channel, uint32_t configuration, bool immediate);
    int LuxCalcParamsSet(uint64_t channel, const sLuxCalcParams* params, bool immediate);
    int ManualFlashExposureSet(uint64_t channel, const sAEFlashManualExposure* manual,
                               bool immediate);
    int ContextSwitchConfig(uint64_t channel, eContextSwitchMode mode, bool immediate);
    int IntegrationTimeSet(uint64_t channel, uint32_t us, bool immediate);
    int GainSet(uint64_t channel, uint16_t gain, bool immediate);
    int ManualModeSet(uint64_t channel, eAEManualMode mode, bool immediate);
    int GainCapMinSet(uint64_t channel, uint32_t value, bool immediate);
    int GainCapInIntegrationSet(uint64_t channel, uint32_t value, bool immediate);
    int GainCapMinOffExpTimeSet(uint64_t channel, uint32_t us, bool immediate);
    int OperationModeSet(uint64_t channel, eAEMode mode, bool immediate);
    int PanoAELimitSet(uint64_t channel, int16_t lower, int16_t upper, bool immediate);
    int EVMinusMinMaxSet(uint64_t channel, uint16_t min, uint16_t max, bool immediate);
    int SlowSyncFlashSet(uint64_t channel, bool on, bool immediate);
    int StageDetectEnableSet(uint64_t channel, uint8_t on);
    int FdaeWeightMultiplierSet(uint64_t channel, int32_t multiplier, bool immediate);
    int ConfigurationInfoSet(uint64_t channel, uint16_t blanking, bool flag, bool immediate);
    int UpdateSuspendAutoResume(uint64_t channel, uint64_t master, uint64_t slave, bool immediate);
    int DynamicSceneMeteringConfigSet(uint64_t channel,
                                      const sCAESceneDynamicMeteringParams* params, bool immediate);
    int DynamicSceneMeteringStart(uint64_t channel, bool immediate);
    int DynamicSceneMeteringStop(uint64_t channel, bool immediate);
    int MeteringModeSet(uint64_t channel, MeteringMode mode, bool immediate);
    int WindowWeightSet(uint64_t channel, const uint8_t* weights, bool immediate);
    int MaxFrameRateGainLimitSet(uint64_t channel, uint32_t value, bool immediate);
    int TilesMatrixMetaDataEnable(uint64_t channel, uint32_t on);
    int BinningGainLuxThresholdSet(uint64_t channel, uint32_t a, uint32_t b);
    int PseudoYWeightSet(uint64_t channel, uint16_t r, uint16_t g, uint16_t b);
    int GainConvergenceNormalizationSet(uint64_t channel, uint8_t on);
    int MaxDGSet(uint64_t channel, uint32_t value);
    int FlickerDetectionTuningParamsConfigure(uint64_t channel,
                                              const sAntiFlickerTuningParamters* params);
    int ContextSwitchTransitionPointSet(uint64_t channel, uint32_t point);
    int AeBodyDetectionSet(uint64_t channel, uint8_t on);
    int ConvergenceSpeedGet(uint64_t channel, uint8_t* first, uint8_t* second);
    int StabilityToUnstableGet(uint64_t channel, uint32_t* band);
    int StabilityToStableGet(uint64_t channel, uint32_t* band);
    int OutlierClipCountGet(uint64_t channel, uint32_t* count);
    int ExposureBiasGet(uint64_t channel, uint16_t* bias);
    int PreFrameGet(uint64_t channel, uint32_t* value);
    int MaxIntegrationTimeGet(uint64_t channel, uint32_t* us);
    int GainCapGet(uint64_t channel, uint32_t* cap);
    int AGCGet(uint64_t channel, uint32_t* gain);
    int ControlParamGet(uint64_t channel, sAEControlParam* param);
    int TargetBrightnessGet(uint64_t channel, uint32_t* target);
    int MainFlashParamsGet(uint64_t channel, sAEMainFlashParams* params);
    int GainCapMinGet(uint64_t channel, uint32_t* value);
    int GainCapInIntegrationGet(uint64_t channel, uint32_t* value);
    int GainCapMinOffExpTimeGet(uint64_t channel, uint32_t* us);
    int OperationModeGet(uint64_t channel, eAEMode* mode);
    int EVMinusMinMaxGet(uint64_t channel, uint16_t* min, uint16_t* max);
    int StableGet(uint64_t channel, uint8_t* stable, uint8_t* dark, uint8_t* bright);
    int SlowSyncFlashGet(uint64_t channel, bool* on);
    int StageDetectEnableGet(uint64_t channel, uint8_t* on);
    int MaxFrameRateGainLimitGet(uint64_t channel, uint32_t* value);
    int FDMeteringConfigGet(uint64_t channel, sCAEFDExposureParameters* params);
    int GainConvergenceNormalizationGet(uint64_t channel, uint8_t* on);
    // With `flashOff` the flash-off exposure is kept without a forced convergence first. Returns
    // once the exposure is stored, after the convergence where one runs.
    int ConvergeAndSaveAEParams(uint64_t channel, bool flashOff, bool immediate);
    // Always at once: the entries are read while the caller waits.
    int ExpGainTableSet(uint64_t channel, eCAETableType type, uint16_t count,
                        const sCAEExpGainEntry* entries, uint8_t flag);
    // `entries` has room for 16.
    int ExpGainTableGet(uint64_t channel, eCAETableType type, uint16_t* count,
                        sCAEExpGainEntry* entries, uint8_t* flag);
    // Sessions of channels 0 to count - 1 of the filter; the others get none.
    int MultiCamSessionSet(uint64_t channel, uint8_t count, const uint8_t* sessions);
    int suspendMaskGet(uint64_t channel, uint8_t* mask);
    int ManualExposureGainSet(uint64_t channel, uint32_t exposureUs, uint16_t analogGain,
                              uint16_t sensorDigitalGain, uint16_t digitalGain, uint32_t frameRate,
                              uint32_t tag, bool immediate);
    // The bracketing requests travel as pointers into their senders' records: only an immediate
    // one, copied while the caller waits, is taken, and only while the channel runs ordinary
    // control.
    int BracketingParamsSet(uint64_t channel, const sAEBracketingParams* params, bool immediate);
    int UnifiedBracketingParamsSet(uint64_t channel, const sAEUnifiedBracketingParams* params,
                                   bool immediate);
    int MultiChUnifiedBracketingParamsSet(uint64_t channel,
                                          const sAEMultiChUnifiedBracketingParams* params,
                                          bool immediate);
    // Always at once: the weights are read while the caller waits.
    int TileWeightsSet(uint64_t channel, uint32_t columns, uint32_t rows, const uint8_t* weights);
    // At most two samples.
    int FlickerFreqSet(uint64_t channel, eAEPhotometerDataStatus status, uint16_t count,
                       const uint32_t* values, const uint16_t* a, const uint16_t* b, bool immediate,
                       bool photometer);
    // Posted without waiting: the caller never blocks, and each call travels in its own copy.
    int FDMeteringConfigSet(uint64_t channel, const sCAEFDExposureParameters* params,
                            bool immediate);
    // Served by the infrared filter only.
    int ZIDStart(uint64_t channel, uint8_t flow, uint32_t a, uint32_t b, uint32_t c);
    int ZIDStop(uint64_t channel);
    // Nothing to do in this filter.
    virtual int CaptureStartInit(uint64_t channel, uint32_t) { return 0; }

protected:
    static sAEWindowWeightFields WindowWeights(const uint8_t* weights);
};
