#pragma once

// The channel commands of the channel's white balance: each builds its record from the host's
// and posts it to the channel's white-balance filter, whose task runs it at once, or asks the
// filter and answers in the host's record. They are meant only for a channel that has such a
// filter; on any other they do nothing and are answered as done.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/white_balance_commands.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"
#include "camera/algorithms/whitebalance/filter/awb_commands.h"

class CIspController;

namespace white_balance_commands {

// The engine's commands that carry one record of its own.
using sMixLightingCcmSet = sCIspCmdTovraChAwbEntry<sAWBMixCCM>;
using sTrimFilterVSet = sCIspCmdTovraChAwbEntry<sAWBTrimFilterV>;
using sTrimScaleProfileSet = sCIspCmdTovraChAwbEntry<sAWBTrimScale>;
using sFlashProjectionConfigSet =
    sCIspCmdTovraChAwbEntry<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>;
using sColorMatchingModelSet =
    sCIspCmdTovraChAwbEntry<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>;
using sSlaveColorConfigSet = sCIspCmdTovraChAwbEntry<sSlaveCameraColorConfig>;

// The commands of the header alone.
using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
// The commands of a record: they take it as the frame begins with it.
template <class Record>
using RecordHandler = int(CIspController& c, Record& record, uint32_t length,
                          uint32_t* replyLength);

Handler Start, Stop, UpdateSuspend, UpdateResume;
RecordHandler<sCIspCmdChWord> CctGet, TemporalCoherenceFilterSet;
RecordHandler<sCIspCmdChHalf> CcmLuxClipSet;
RecordHandler<sCIspCmdChByte> SchemeSet, SchemeGet, SuspendUponAEStableSet, SuspendUponAEStableGet,
    RgbColorspaceSet, RgbColorspaceGet, StableGet;
RecordHandler<sCIspCmdChAwbCctManual> CctManual;
RecordHandler<sCIspCmdChAwbSecondGainManual> SecondGainManual;
RecordHandler<sCIspCmdChAwbGains> SecondGainGet, PreCcmGainGet;
RecordHandler<sCIspCmdChAwbManualWbGain> ManualWbGainSet;
RecordHandler<sCIspCmdChAwbCctRange> ManualCctRangeGet;
RecordHandler<sCIspCmdChAwbColorCalGain> ManualColorCalGainSet;
RecordHandler<sCIspCmdChAwbFlashGain> FlashGainSet;
RecordHandler<sCIspCmdChAwbList> BracketingParamsSet, ProjectionPointSet,
    DaylightProjectionPointSet, SnowSceneProjectionPointSet, HistogramXToCctLutSet,
    PostTintParamSet, SkinToWhiteLutSet, SlaveCameraListColorMatchingModelSet;
RecordHandler<sCIspCmdTovraChAwbHistogramWeight> HistogramWeightSet;
RecordHandler<sCIspCmdTovraChAwbThresholds> TileStatsYThresholdSet, RatioSpace2ndGainThresholdSet;
RecordHandler<sCIspCmdTovraChAwbTriple> MixLightingXLocSet, HistogramTrimFilterHSet;
RecordHandler<sCIspCmdTovraChAwbCcm> CcmGet;
RecordHandler<sCIspCmdTovraChAwbCcm2D> Ccm2DSet;
RecordHandler<sCIspCmdTovraChAwbCalibrationMatrix> CalibrationMatrixGet;
RecordHandler<sMixLightingCcmSet> MixLightingCcmSet;
RecordHandler<sTrimFilterVSet> HistogramTrimFilterVSet;
RecordHandler<sTrimScaleProfileSet> HistogramTrimScaleProfileSet;
RecordHandler<sFlashProjectionConfigSet> FlashProjectionConfigSet;
RecordHandler<sColorMatchingModelSet> SlaveCameraColorMatchingModelSet;
RecordHandler<sSlaveColorConfigSet> SlaveCameraColorConfigSet;

}  // namespace white_balance_commands
