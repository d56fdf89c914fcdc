#pragma once

// The host's frame-history commands: how deep a channel's history is, whether every frame enters
// it, and the request that sends frames of the history to the host again as stills.

#include <cstdint>

#include "camera/abi/capture_control_commands.h"
#include "camera/abi/commands.h"

class CIspController;

namespace frame_history_commands {

// CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO: the ratio is the record's word.
int MinFrameSkippingRatio(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                          uint32_t* replyLength);

}  // namespace frame_history_commands
