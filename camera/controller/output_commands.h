#pragma once

// The host's output commands that the command controller serves itself: the configuration of the
// channel's main, second-scaler and still-capture outputs, the capture crop, the preview stream
// and the auxiliary scaler's pyramid. Each keeps what the host asked for in the channel's output
// record, then has the generation controller size the pools and configure the back end.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace output_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// A configuration frame reaches the buffer width at +52 when it is 56 bytes long; a shorter one
// takes the width.
inline constexpr uint32_t kConfigLeast = 52;
inline constexpr uint32_t kConfigWithBufferWidth = 56;
// The answer of a configuration get, without and with the buffer width.
inline constexpr uint32_t kConfigReply = 48;

Handler ConfigGet, ConfigSet, Scl1ConfigGet, Scl1ConfigSet, CaptureConfigSet;
Handler CaptureCropSet, CaptureCropGet, PreviewStreamSet, AuxSclPyrConfigSet;

}  // namespace output_commands
