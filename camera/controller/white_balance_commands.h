#pragma once

// The channel commands of the channel's white balance: each builds its record from the frame and
// posts it to the channel's white-balance filter, whose task runs it at once, or asks the filter
// and answers in the frame. They are meant only for a channel that has such a filter; on any
// other they do nothing and are answered as done.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace white_balance_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler CctGet, CctManual, SecondGainManual, SecondGainGet, ManualWbGainSet, ManualCctRangeGet,
    ManualColorCalGainSet, Start, Stop, BracketingParamsSet, FlashGainSet, UpdateSuspend,
    UpdateResume, SchemeSet, SchemeGet, PreCcmGainGet, CcmGet, TemporalCoherenceFilterSet,
    SuspendUponAEStableSet, SuspendUponAEStableGet, MixLightingXLocSet, TileStatsYThresholdSet,
    RatioSpace2ndGainThresholdSet, HistogramTrimFilterHSet, CcmLuxClipSet, RgbColorspaceSet,
    RgbColorspaceGet, StableGet, MixLightingCcmSet, HistogramTrimFilterVSet,
    HistogramTrimScaleProfileSet, CalibrationMatrixGet, HistogramWeightSet, ProjectionPointSet,
    DaylightProjectionPointSet, SnowSceneProjectionPointSet, HistogramXToCctLutSet,
    PostTintParamSet, SkinToWhiteLutSet, Ccm2DSet, FlashProjectionConfigSet,
    SlaveCameraColorMatchingModelSet, SlaveCameraColorConfigSet,
    SlaveCameraListColorMatchingModelSet;

// Least lengths of the engine's fixed records: a matrix of nine, a filter of thirteen, a profile
// of a value per histogram bin, and the calibration matrices' answer.
inline constexpr uint16_t kMixLightingCcmLength = 12 + 9 * 2;
inline constexpr uint16_t kTrimFilterVLength = 12 + 13 * 2;
inline constexpr uint16_t kTrimScaleLength = 12 + 32 * 2;
inline constexpr uint16_t kCalibrationMatrixReply = 20 + 2 * 9 * 4;
// The six colour matrices of the two-dimensional interpolation, and the entries of one record
// each: the flash's projection, the other camera's colour-matching model and its colour
// configuration.
inline constexpr uint16_t kCcm2DLength = 12 + 6 * 9 * 2;
inline constexpr uint16_t kFlashProjectionConfigLength = 12 + 444;
inline constexpr uint16_t kColorMatchingModelLength = 12 + 76;
inline constexpr uint16_t kSlaveColorConfigLength = 12 + 48;

}  // namespace white_balance_commands
