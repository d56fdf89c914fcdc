#pragma once

// The channel commands of the channel's auto-exposure: each reads its value from the host's record
// and posts it to the channel's exposure filter, whose task runs it at once, or asks the filter
// for one and answers it in the record. A channel without an exposure filter refuses them.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/exposure_commands.h"

class CIspController;

namespace exposure_commands {

// The commands of the header alone.
using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
// The commands of a record: they take it as the frame begins with it.
template <class Record>
using RecordHandler = int(CIspController& c, Record& record, uint32_t length,
                          uint32_t* replyLength);

Handler UpdateSuspend, UpdateResume, Start, Stop, DynamicSceneMeteringStart,
    DynamicSceneMeteringStop;
RecordHandler<sCIspCmdChWord> ClipGet, ClipSet, GainCapGet, GainCapSet, IntegrationTimeMaxGet,
    IntegrationTimeMaxSet, TargetGet, TargetSet, StabilityGet, StabilitySet, StabilityToStableGet,
    StabilityToStableSet, GainCapMinGet, GainCapMinSet, GainCapWithExposureGet,
    GainCapWithExposureSet, GainCapOffGet, GainCapOffSet, ModeGet, PanoMaxExposureAdjustmentSet,
    PanoMaxExposureAdjustmentGet, FdaeWeightMultiplierSet, MaxFrameRateGainLimitSet,
    MaxFrameRateGainLimitGet, TilesMatrixMetaDataEnable, PreflashParamSet,
    FlickerFreqUpdateCurrentSet;
RecordHandler<sCIspCmdChHalf> SensorDigitalGainSet, DigitalGainSet, AgcSet;
RecordHandler<sCIspCmdChByte> ManualModeSet, SlowSyncFlashGet, SlowSyncFlashSet, SpeedGet,
    StageDetectEnableSet, StageDetectEnableGet, GainConvergenceNormalizationSet,
    GainConvergenceNormalizationGet, MeteringModeSet, MeteringModeGet;
RecordHandler<sCIspCmdChAeBias> BiasGet, BiasSet;
RecordHandler<sCIspCmdChAeEvMinus> EvMinusGet, EvMinusSet;
RecordHandler<sCIspCmdChAeStable> StableGet;
RecordHandler<sCIspCmdChAeTwoWaySpeed> TwoWaySpeedGet;
RecordHandler<sCIspCmdChAePanoLimit> PanoLimitSet;
RecordHandler<sCIspCmdChAeParam> ParamGet;
RecordHandler<sCIspCmdChAeLuxCalcParams> LuxCalcParamsSet;
RecordHandler<sCIspCmdTovraChAeDynamicSceneMetering> DynamicSceneMeteringConfigSet;
RecordHandler<sCIspCmdTovraChAeFaceMetering> FaceMeteringConfigSet, FaceMeteringConfigGet;
RecordHandler<sCIspCmdTovraChAeWindowWeight> WindowWeightSet;
RecordHandler<sCIspCmdTovraChAeBinningThreshold> BinningGainLuxThresholdSet;
RecordHandler<sCIspCmdTovraChAePseudoYWeight> PseudoYWeightSet;
RecordHandler<sCIspCmdTovraChAeFlickerFreq> FlickerFreqSet;
RecordHandler<sCIspCmdTovraChTileWeight> TileWeightSet;
// Face identification: the exposure's session and the arguments of its networks.
RecordHandler<sCIspCmdChZidStart> ZidStart;
RecordHandler<sCIspCmdChHalf> ZidAlgoArgsSet, FdAlgoArgsSet;
// Those of exposure_limits.cpp.
Handler ExposureRatioUpdateSuspend, ExposureRatioUpdateResume;
RecordHandler<sCIspCmdChWord> FrameRateMaxGet, FrameRateMaxSet, FrameRateMinGet, FrameRateMinSet,
    IntegrationTimeSet, SensorIntegrationTimeMinGet, SensorIntegrationTimeMaxGet;
RecordHandler<sCIspCmdChAeIntegrationGain> IntegrationGainSet;
RecordHandler<sCIspCmdChByte> SpeedSet;
RecordHandler<sCIspCmdChAeTwoWaySpeed> TwoWaySpeedSet;
RecordHandler<sCIspCmdChHalf> ModeSet;
RecordHandler<sCIspCmdChAeBracketingMode> BracketingModeSet;
RecordHandler<sCIspCmdChAeIntegrationTable> IntegrationTableSet, IntegrationTableGet;
RecordHandler<sCIspCmdChAeStrobeParam> StrobeParamSet;

// The capture properties that follow the exposure's gain cap and its longest integration time.
inline constexpr uint32_t kPropertyGainCap = 1338;
inline constexpr uint32_t kPropertyIntegrationTimeMax = 1339;
// The exposure's property of the largest exposure adjustment of a panorama.
inline constexpr uint32_t kPropertyPanoMaxExposureAdjustment = 259;

}  // namespace exposure_commands
