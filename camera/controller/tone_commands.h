#pragma once

// The host's commands of the channel's tone mapping and tone curve, the exposure's context
// switching, the sensor's noise models and the highlight recovery.
// The tone curve and the tone mapping's RGB curve exclude each other: the enables below decide
// which of the two runs.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace tone_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler LtmStart, LtmStop, LtmModeSet, LtmRgbToneCurveEnable, LtmHlgGammaCurveEnable;
Handler ContextSwitchEnable, ContextSwitchDisable, ContextSwitchSet, NoiseModelSet, NoiseModelGet;
Handler HrUpdateSuspend, HrUpdateResume, HrParamsSet;
// The tone curve's adaptation: its start and stop, parameters and updates, and its HDR ratio's
// highlight-clip scoring (the score filter's strength, the detection's sensitivity, a manual
// ratio).
Handler ToneCurveAdaptationStart, ToneCurveAdaptationStop, ToneCurveParamSet, ToneCurveParamGet,
    ToneCurveUpdateSuspend, ToneCurveUpdateResume, HdrClipScoreStrengthSet, HdrClipSensitivitySet,
    HdrRatioManualSet;
inline constexpr uint16_t kToneCurveParamLength = 22;

// The tone curve goes on or off: the tone-curve filter resumes or suspends its updates, or,
// where the tone mapping runs the RGB curve, that curve starts or stops. 0 on success.
int ToneCurveEnable(CIspController& c, size_t ch, bool on);
// The tone mapping runs the RGB curve (on) or leaves it to the tone curve (off).
int LTMRGBToneCurveEnable(CIspController& c, size_t ch, bool on);

}  // namespace tone_commands
