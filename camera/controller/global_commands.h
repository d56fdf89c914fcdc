#pragma once

// The global commands that the controller serves itself, outside the state machines: printing,
// build information, the time profiler, the host's clocks, the doorbell cadence, the board's
// power and clocks, the statistics master, the SPMI buses, the DSID-clear register bases and the
// back channel's check.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/global_commands.h"

class CIspController;

namespace global_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

int PrintEnable(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length, uint32_t* replyLength);
int BuildInfo(CIspController& c, sCIspCmdBuildInfo& r, uint32_t length, uint32_t* replyLength);
Handler TimeProfileStart;
Handler TimeProfileStop;
Handler TimeProfileShow;
Handler DmaInfoShow;
Handler PowerDown;
int ClockSet(CIspController& c, sCIspCmdGlobalDoubleWord& r, uint32_t length,
             uint32_t* replyLength);
int Nimbus2ClockSet(CIspController& c, sCIspCmdNimbus2ClockSet& r, uint32_t length,
                    uint32_t* replyLength);
int FrameCoalesceFreqSet(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length,
                         uint32_t* replyLength);
int FwRunMode(CIspController& c, sCIspCmdFwRunMode& r, uint32_t length, uint32_t* replyLength);
int GetBesPara(CIspController& c, sCIspCmdGetBesPara& r, uint32_t length, uint32_t* replyLength);
int SetIspPmuBase(CIspController& c, sCIspCmdGlobalDoubleWord& r, uint32_t length,
                  uint32_t* replyLength);
int SetIspRpcCheck(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length,
                   uint32_t* replyLength);
int FlickerFreqSet(CIspController& c, sCIspCmdFlickerFreqSet& r, uint32_t length,
                   uint32_t* replyLength);
int SetPreviewFrameRate(CIspController& c, sCIspCmdPreviewFrameRateSet& r, uint32_t length,
                        uint32_t* replyLength);
int PlatformInfo(CIspController& c, sCIspCmdPlatformInfo& r, uint32_t length,
                 uint32_t* replyLength);
int ConfigGetExt(CIspController& c, sCIspCmdConfigGetExt& r, uint32_t length,
                 uint32_t* replyLength);
int PowerDeviceOn(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length, uint32_t* replyLength);
int PowerDeviceOff(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length,
                   uint32_t* replyLength);
int StatsMasterSet(CIspController& c, sCIspCmdStatsMasterSet& r, uint32_t length,
                   uint32_t* replyLength);
int IrRgbStereoDepthEnable(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length,
                           uint32_t* replyLength);
int IspClockSet(CIspController& c, sCIspCmdIspClockSet& r, uint32_t length, uint32_t* replyLength);
int IpcEndpointSet(CIspController& c, sCIspCmdIpcEndpoint& r, uint32_t length,
                   uint32_t* replyLength);
int IpcEndpointUnset(CIspController& c, sCIspCmdIpcEndpoint& r, uint32_t length,
                     uint32_t* replyLength);
int SpmiRead(CIspController& c, sCIspCmdSpmi& r, uint32_t length, uint32_t* replyLength);
int SpmiWrite(CIspController& c, sCIspCmdSpmi& r, uint32_t length, uint32_t* replyLength);
int SetIspSpmiBase(CIspController& c, sCIspCmdSetIspSpmiBase& r, uint32_t length,
                   uint32_t* replyLength);
int SetDsIdClrRegBase(CIspController& c, sCIspCmdSetDsIdClrRegBase& r, uint32_t length,
                      uint32_t* replyLength);
Handler MultiCamSessionStatus;
Handler MultiCamZoom;
int MotionAccelerateSet(CIspController& c, sCIspCmdMotionAccelerate& r, uint32_t length,
                        uint32_t* replyLength);
int MotionRateSet(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length, uint32_t* replyLength);
int MotionRateGet(CIspController& c, sCIspCmdGlobalWord& r, uint32_t length, uint32_t* replyLength);
Handler MotionObsolete;
int MotionEndpointSet(CIspController& c, sCIspCmdMotionEndpointSet& r, uint32_t length,
                      uint32_t* replyLength);
// The motion capture has let its rings go: what each endpoint's set wired is unwired.
void MotionRingsUnwire(CIspController& c);

// The back channel's check: a request with one buffer of 1024 bytes, waited for. Runs after the
// command's answer.
void RpcCheck(uint32_t requestId);

// The bytes of an SPMI address or datum, most significant first: the low `count` bytes of
// `value`.
void BigEndianBytes(uint32_t value, size_t count, uint8_t* out);
// A read's data word: the bytes read from bit 24 down.
uint32_t ReadDataWord(const uint8_t* bytes, size_t count);

}  // namespace global_commands
