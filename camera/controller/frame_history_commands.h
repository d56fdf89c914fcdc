#pragma once

// The host's frame-history commands: how deep a channel's history is, whether every frame enters
// it, and the request that sends frames of the history to the host again as stills.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace frame_history_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// The capture request: retain count at 12, frame count at 14, selection type at 16, the capture
// time at 20, the request type at 28, then a frame index and frame type for each listed frame.
inline constexpr uint32_t kCaptureLeast = 30;

Handler DepthSet, CaptureNow, MinFrameSkippingRatio;

}  // namespace frame_history_commands
