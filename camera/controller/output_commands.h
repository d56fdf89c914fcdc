#pragma once

// The host's output commands that the command controller serves itself: the configuration of the
// channel's main, second-scaler and still-capture outputs, the capture crop, the preview stream
// and the auxiliary scaler's pyramid. Each keeps what the host asked for in the channel's output
// record, then has the generation controller size the pools and configure the back end.

#include <cstdint>

#include "camera/abi/output_commands.h"

class CIspController;

namespace output_commands {

// The commands of a record: they take it as the frame begins with it.
template <class Record>
using RecordHandler = int(CIspController& c, Record& record, uint32_t length,
                          uint32_t* replyLength);

// A configuration frame reaches the buffer width when it is as long as the whole record; a
// shorter one takes the width. A get of such a frame answers it too.
RecordHandler<sCIspCmdChOutputConfigSet> ConfigSet, Scl1ConfigSet, CaptureConfigSet;
RecordHandler<sCIspCmdChOutputConfigGet> ConfigGet, Scl1ConfigGet;
RecordHandler<sCIspCmdChCaptureCrop> CaptureCropSet, CaptureCropGet;
RecordHandler<sCIspCmdChPreviewStream> PreviewStreamSet;
RecordHandler<sCIspCmdChAuxSclPyrConfig> AuxSclPyrConfigSet;

}  // namespace output_commands
