#pragma once

// The channel commands of the channel's auto-exposure: each reads its value from the frame and
// posts it to the channel's exposure filter, whose task runs it at once, or asks the filter for
// one and answers it in the frame. A channel without an exposure filter refuses them.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace exposure_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler ClipGet, ClipSet, BiasGet, BiasSet, GainCapGet, GainCapSet, IntegrationTimeMaxGet,
    IntegrationTimeMaxSet, TargetGet, TargetSet, StabilityGet, StabilitySet, StabilityToStableGet,
    StabilityToStableSet, GainCapMinGet, GainCapMinSet, GainCapWithExposureGet,
    GainCapWithExposureSet, GainCapOffGet, GainCapOffSet, SensorDigitalGainSet, DigitalGainSet,
    ManualModeSet, EvMinusGet, EvMinusSet, StableGet, SlowSyncFlashGet, SlowSyncFlashSet, SpeedGet,
    TwoWaySpeedGet, AgcSet, ModeGet, PanoLimitSet, PanoMaxExposureAdjustmentSet,
    PanoMaxExposureAdjustmentGet, UpdateSuspend, UpdateResume, MeteringModeSet, Start, Stop,
    StageDetectEnableSet, StageDetectEnableGet, FdaeWeightMultiplierSet, MaxFrameRateGainLimitSet,
    MaxFrameRateGainLimitGet, TilesMatrixMetaDataEnable, BinningGainLuxThresholdSet,
    PseudoYWeightSet, GainConvergenceNormalizationSet, GainConvergenceNormalizationGet,
    LuxCalcParamsSet, DynamicSceneMeteringConfigSet, DynamicSceneMeteringStart,
    DynamicSceneMeteringStop, WindowWeightSet, FaceMeteringConfigSet, FaceMeteringConfigGet,
    MeteringModeGet, ParamGet, PreflashParamSet, FlickerFreqUpdateCurrentSet, FlickerFreqSet,
    TileWeightSet;
// Face identification: the exposure's session and the arguments of its networks.
Handler ZidStart, ZidAlgoArgsSet, FdAlgoArgsSet;
inline constexpr uint32_t kZidStartLength = 28;
// Those of exposure_limits.cpp.
Handler FrameRateMaxGet, FrameRateMaxSet, FrameRateMinGet, FrameRateMinSet, IntegrationTimeSet,
    SensorIntegrationTimeMinGet, SensorIntegrationTimeMaxGet, IntegrationGainSet, SpeedSet,
    TwoWaySpeedSet, ModeSet, ExposureRatioUpdateSuspend, ExposureRatioUpdateResume,
    BracketingModeSet, IntegrationTableSet, IntegrationTableGet, StrobeParamSet;

// The capture properties that follow the exposure's gain cap and its longest integration time.
inline constexpr uint32_t kPropertyGainCap = 1338;
inline constexpr uint32_t kPropertyIntegrationTimeMax = 1339;
// The exposure's property of the largest exposure adjustment of a panorama.
inline constexpr uint32_t kPropertyPanoMaxExposureAdjustment = 259;

}  // namespace exposure_commands
