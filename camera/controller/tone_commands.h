#pragma once

// The host's commands of the channel's tone mapping and tone curve, the exposure's context
// switching, the sensor's noise models and the highlight recovery.
// The tone curve and the tone mapping's RGB curve exclude each other: the enables below decide
// which of the two runs.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/tone_commands.h"

class CIspController;

namespace tone_commands {

// The commands of the header alone.
using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
// The commands of a record: they take it as the frame begins with it.
template <class Record>
using RecordHandler = int(CIspController& c, Record& record, uint32_t length,
                          uint32_t* replyLength);

Handler LtmStart, LtmStop, ContextSwitchDisable, HrUpdateSuspend, HrUpdateResume;
RecordHandler<sCIspCmdChHalf> LtmModeSet, ContextSwitchEnable, ContextSwitchSet;
RecordHandler<sCIspCmdChByte> LtmRgbToneCurveEnable, LtmHlgGammaCurveEnable;
RecordHandler<sCIspCmdTovraChNoiseModel> NoiseModelSet, NoiseModelGet;
RecordHandler<sCIspCmdChHrParams> HrParamsSet;
// The tone curve's adaptation: its start and stop, parameters and updates, and its HDR ratio's
// highlight-clip scoring (the score filter's strength, the detection's sensitivity, a manual
// ratio).
Handler ToneCurveAdaptationStart, ToneCurveAdaptationStop, ToneCurveUpdateSuspend,
    ToneCurveUpdateResume;
RecordHandler<sCIspCmdTovraChToneCurveParam> ToneCurveParamSet, ToneCurveParamGet;
RecordHandler<sCIspCmdChWord> HdrClipScoreStrengthSet, HdrClipSensitivitySet, HdrRatioManualSet;

// The tone curve goes on or off: the tone-curve filter resumes or suspends its updates, or,
// where the tone mapping runs the RGB curve, that curve starts or stops. 0 on success.
int ToneCurveEnable(CIspController& c, size_t ch, bool on);
// The tone mapping runs the RGB curve (on) or leaves it to the tone curve (off).
int LTMRGBToneCurveEnable(CIspController& c, size_t ch, bool on);

}  // namespace tone_commands
