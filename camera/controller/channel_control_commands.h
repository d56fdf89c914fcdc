#pragma once

// Channel-control commands of the host command table that the command controller serves itself:
// the sensor's identity, the capture's metadata switches, the visual-inertial output's
// suspension, and the commands that are still
// accepted although they no longer do anything.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace channel_control_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// Accepted, nothing done: the host still sends it and expects it done.
Handler Accepted;
Handler HwInfoGet, MetaDataDebugInfoEnable, VioSuspendResume;
// The channel's buffers: what is recycled, the local raw buffers, a pool handed back whole; the
// raw reprocessing's go and still flow; the capture's metadata fields.
Handler BufferRecycleModeSet, LocalRawBufferEnable, BufferPoolReturn, RawFrameProcessGo,
    RawFrameProcessStillFlow, SetMetaDataRequired, MetaDataEnable, MetaDataSectionReset;
// The host's geometry of one of the channel's pools, answered with the record as applied; and
// what one buffer of an output type holds, answered in place.
Handler BufferPoolConfigSet, OutputBufferInfoGet;
// The channel's pools start keeping released buffers, in the mode that the host chose, or stop.
Handler BufferRecycleStart, BufferRecycleStop;
// A set file in the host's shared memory (+12 its address, +16 its size), replayed on the
// channel while it is wired.
Handler SetFileLoad;
inline constexpr uint16_t kPoolConfigLength = 156;
inline constexpr uint16_t kBufferInfoLength = 32;

}  // namespace channel_control_commands
