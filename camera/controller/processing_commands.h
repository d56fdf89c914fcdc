#pragma once

// The host's image-processing commands that the command controller serves itself: the colour
// calibration it keeps for the channel, and the switches of the lens-shading and tone-curve
// filters and of the algorithm control's noise reduction, tone curve and bracketing tuning.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace processing_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// The bracketing tuning: the count, at most 21 entries of 52 bytes, the pre-bracketing pool type.
inline constexpr uint32_t kBracketingEntries = 21;
inline constexpr uint32_t kBracketingTuningLength = 1112;

Handler ColorCalDataSet, ColorCalDataGet, ColorCalIdealSet, ColorCalIdealGet, ColorCalAbsGet,
    ColorCalAbsOverride;
Handler FullResLscTableSet;
Handler HistogramEnable, AlsEnable, AlsDisable, AlsModeSet, AlsCctManual, AlsPolynomialSet,
    AlsPolynomialGet, AlsTestPatternSet, AlsCctLimitSet, AlsSuspend, AlsResume, AlsFastModeEnable,
    FlashLscEnable, LscModulationEnableSet, LscModulationSuspendSet, LscTableSourceSet;
Handler SqrtToneCurveEnable, MbnrEnable, MbnrConfig, MbnrConfigGet, RnfStrengthSet, RnfStrengthGet,
    BracketingTuningSet;

}  // namespace processing_commands
