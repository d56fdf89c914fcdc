#pragma once

// The global commands that the controller serves itself, outside the state machines: printing,
// build information, the time profiler, the host's clocks, the doorbell cadence, the board's
// power and clocks, the statistics master, the SPMI buses, the DSID-clear register bases and the
// back channel's check.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

// The host's multi-camera zoom: a count, then up to six entries of a channel and its back-end,
// auxiliary and YCC factors (1/1024, 1024 = 1x).
struct sCIspCmdMultiCamZoomEntry {
    uint16_t channel;
    uint16_t factor[3];
};
struct sCIspCmdMultiCamZoom {
    static constexpr size_t kEntries = 6;
    sCIspControllerCmdHdr hdr;
    uint16_t count;
    sCIspCmdMultiCamZoomEntry entry[kEntries];
};
static_assert(sizeof(sCIspCmdMultiCamZoomEntry) == 8);
ASSERT_OFFSET(sCIspCmdMultiCamZoom, count, 8);
ASSERT_OFFSET(sCIspCmdMultiCamZoom, entry, 10);

namespace global_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler PrintEnable;
Handler BuildInfo;
Handler TimeProfileStart;
Handler TimeProfileStop;
Handler TimeProfileShow;
Handler DmaInfoShow;
Handler PowerDown;
Handler ClockSet;
Handler Nimbus2ClockSet;
Handler FrameCoalesceFreqSet;
Handler FwRunMode;
Handler GetBesPara;
Handler SetIspPmuBase;
Handler SetIspRpcCheck;
Handler FlickerFreqSet;
Handler SetPreviewFrameRate;
Handler PlatformInfo;
Handler ConfigGetExt;
Handler PowerDeviceOn;
Handler PowerDeviceOff;
Handler StatsMasterSet;
Handler IrRgbStereoDepthEnable;
Handler IspClockSet;
Handler IpcEndpointSet;
Handler IpcEndpointUnset;
Handler SpmiRead;
Handler SpmiWrite;
Handler SetIspSpmiBase;
Handler SetDsIdClrRegBase;
Handler MultiCamSessionStatus;
Handler MultiCamZoom;
Handler MotionCommand;
Handler MotionObsolete;
Handler MotionEndpointSet;

// The back channel's check: a request with one buffer of 1024 bytes, waited for. Runs after the
// command's answer.
void RpcCheck(uint32_t requestId);

// The bytes of an SPMI address or datum, most significant first: the low `count` bytes of
// `value`.
void BigEndianBytes(uint32_t value, size_t count, uint8_t* out);
// A read's data word: the bytes read from bit 24 down.
uint32_t ReadDataWord(const uint8_t* bytes, size_t count);

}  // namespace global_commands
