#pragma once

// The host's multi-camera commands that a channel serves on its own: its multi-camera flag and
// the capture's master/slave properties.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace multicam_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler MultiCamEnable, MinimumGainPriorityEnable, AeMasterSlaveRatioSet;

}  // namespace multicam_commands
