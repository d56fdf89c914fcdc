#pragma once

// Channel-control commands of the host command table that the command controller serves itself:
// the sensor's identity, the capture's metadata switches, the visual-inertial output's
// suspension, and the commands that are still
// accepted although they no longer do anything.

#include <cstdint>

#include "camera/abi/channel_control_commands.h"
#include "camera/abi/commands.h"

class CIspController;

namespace channel_control_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// Accepted, nothing done: the host still sends it and expects it done.
Handler Accepted;
int HwInfoGet(CIspController& c, sCIspCmdChHwInfoGet& r, uint32_t length, uint32_t* replyLength);
int MetaDataDebugInfoEnable(CIspController& c, sCIspCmdChMetaDataDebugInfoEnable& r,
                            uint32_t length, uint32_t* replyLength);
int VioSuspendResume(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
// The channel's buffers: what is recycled, the local raw buffers, a pool handed back whole; the
// raw reprocessing's go and still flow; the capture's metadata fields.
int BufferRecycleModeSet(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                         uint32_t* replyLength);
int LocalRawBufferEnable(CIspController& c, sCIspCmdChLocalRawBufferEnable& r, uint32_t length,
                         uint32_t* replyLength);
int BufferPoolReturn(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
Handler RawFrameProcessGo;
int RawFrameProcessStillFlow(CIspController& c, sCIspCmdChWord& r, uint32_t length,
                             uint32_t* replyLength);
int SetMetaDataRequired(CIspController& c, sCIspCmdChSetMetaDataRequired& r, uint32_t length,
                        uint32_t* replyLength);
int MetaDataEnable(CIspController& c, sCIspCmdChMetaDataEnable& r, uint32_t length,
                   uint32_t* replyLength);
Handler MetaDataSectionReset;
// The host's geometry of one of the channel's pools, answered with the record as applied; and
// what one buffer of an output type holds, answered in place.
Handler BufferPoolConfigSet, OutputBufferInfoGet;
// The channel's pools start keeping released buffers, in the mode that the host chose, or stop.
Handler BufferRecycleStart, BufferRecycleStop;
// A set file in the host's shared memory, replayed on the channel while it is wired.
int SetFileLoad(CIspController& c, sCIspCmdChSetFileLoad& r, uint32_t length,
                uint32_t* replyLength);

}  // namespace channel_control_commands
