#pragma once

// The host's image-processing commands that the command controller serves itself: the colour
// calibration it keeps for the channel, and the switches of the lens-shading and tone-curve
// filters and of the algorithm control's noise reduction, tone curve and bracketing tuning.

#include <cstdint>

#include "camera/abi/block_commands.h"
#include "camera/abi/commands.h"
#include "camera/abi/processing_commands.h"

class CIspController;

namespace processing_commands {

// The commands of the header alone.
using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
// The commands of a record: they take it as the frame begins with it.
template <class Record>
using RecordHandler = int(CIspController& c, Record& record, uint32_t length,
                          uint32_t* replyLength);

// The bracketing tuning: the count, at most 21 entries, the pre-bracketing pool type.
inline constexpr uint32_t kBracketingEntries = kBracketTuningRecords;

Handler AlsDisable, AlsSuspend, AlsResume;
RecordHandler<sCIspCmdChColorCalDataSet> ColorCalDataSet;
RecordHandler<sCIspCmdChColorCal> ColorCalDataGet, ColorCalIdealSet, ColorCalIdealGet,
    ColorCalAbsGet, ColorCalAbsOverride;
RecordHandler<sCIspCmdChFullResLscTable> FullResLscTableSet;
RecordHandler<sCIspCmdChByte> HistogramEnable, AlsModeSet, AlsTestPatternSet, AlsFastModeEnable,
    FlashLscEnable, LscModulationEnableSet, LscModulationSuspendSet, LscTableSourceSet,
    SqrtToneCurveEnable;
RecordHandler<sCIspCmdChAlsEnable> AlsEnable;
RecordHandler<sCIspCmdChAlsCctPair> AlsCctManual, AlsCctLimitSet;
RecordHandler<sCIspCmdChAlsPolynomialSet> AlsPolynomialSet, AlsPolynomialGet;
RecordHandler<sCIspCmdChMbnrEnable> MbnrEnable;
RecordHandler<sCIspCmdChMbnrConfig> MbnrConfig;
RecordHandler<sCIspCmdChMbnrConfigGet> MbnrConfigGet;
RecordHandler<sCIspCmdChRnfStrength> RnfStrengthSet, RnfStrengthGet;
RecordHandler<sCIspCmdChBracketingTuningSet> BracketingTuningSet;

}  // namespace processing_commands
