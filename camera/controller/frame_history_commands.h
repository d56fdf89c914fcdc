#pragma once

// The host's frame-history commands: how deep a channel's history is, whether every frame enters
// it, and the request that sends frames of the history to the host again as stills.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace frame_history_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler MinFrameSkippingRatio;

}  // namespace frame_history_commands
