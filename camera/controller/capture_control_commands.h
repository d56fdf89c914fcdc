#pragma once

// The host's capture-control commands that the command controller serves itself: the sensor's
// ISO characterisation and error counts, the still's preparation, the exposure's EV-minus switch,
// the replay switches and the frame history (depth, stills from it, its queue and its times).

#include <cstdint>

#include "camera/abi/capture_control_commands.h"
#include "camera/abi/commands.h"

class CIspController;

namespace capture_control_commands {

// The frames that a still request of the frame history may list.
inline constexpr uint16_t kSnapShotFrames = 8;

// The handlers take the host's record (camera/abi/capture_control_commands.h), the frame's length
// and where the answer's length goes.
int IsoParamsSet(CIspController& c, sCIspCmdChIsoParams& r, uint32_t length, uint32_t* reply);
int IsoParamsGet(CIspController& c, sCIspCmdChIsoParams& r, uint32_t length, uint32_t* reply);
int ErrorCountGet(CIspController& c, sCIspCmdChCameraErrCountGet& r, uint32_t length,
                  uint32_t* reply);
int CapturePrepare(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* reply);
int EvMinusEnable(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* reply);
int YuvReplayEnable(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t length,
                    uint32_t* reply);
int ReplaySifDmaEnable(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* reply);
// The calibration's bytes follow the record, inside the frame's length.
int AlignmentCalSet(CIspController& c, sCIspCmdChCameraAlignmentCalSet& r, uint32_t length,
                    uint32_t* reply);
int QuadraFullResCaptureConfig(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t length,
                               uint32_t* reply);
int OutOfBoundDepthEnable(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t length,
                          uint32_t* reply);
int CameraControl(CIspController& c, sCIspCmdChCameraControl& r, uint32_t length, uint32_t* reply);
int OisExtendedStrokeSet(CIspController& c, sCIspCmdChCaptureSwitch& r, uint32_t length,
                         uint32_t* reply);
int StreamingModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* reply);
int QudraFullResCaptureEnable(CIspController& c, sCIspCmdChHalf& r, uint32_t length,
                              uint32_t* reply);
int CaptureNow(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* reply);
// The bytes read follow the record, inside the frame's length.
int DeviceNvmGet(CIspController& c, sCIspCmdChDeviceNvmGet& r, uint32_t length, uint32_t* reply);
int LscPolynomialCoeffGet(CIspController& c, sCIspCmdChLscPolynomialCoeffGet& r, uint32_t length,
                          uint32_t* reply);
// The main flash of a full-resolution quad-pixel still: its frames and its longest exposure, from
// the clock, the line length and the longest exposure of the configuration of context 4.
struct sQuadFlashWords {
    uint32_t frames;
    uint32_t exposure;
};
sQuadFlashWords QuadFlashWordsOf(uint32_t clock, uint32_t lineLength, uint32_t exposure);
// A replay request: the record at least; the second name and the host buffers' descriptions
// follow.
int Replay(CIspController& c, sCIspCmdChReplay& r, uint32_t length, uint32_t* reply);
int FrameHistoryDepthSet(CIspController& c, sCIspCmdChFrameHistoryDepthSet& r, uint32_t length,
                         uint32_t* reply);
// The frame carries sCIspCmdChFrameHistoryCapture's kBytes.
int FrameHistoryCaptureNow(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* reply);
int FrameHistoryAttachOldFrame(CIspController& c, sCIspCmdChHalf& r, uint32_t length,
                               uint32_t* reply);
int FrameHistorySuspendQueue(CIspController& c, sCIspCmdChHalf& r, uint32_t length,
                             uint32_t* reply);
int FrameHistoryPtsRangeGet(CIspController& c, sCIspCmdChFrameHistoryPtsRangeGet& r,
                            uint32_t length, uint32_t* reply);

}  // namespace capture_control_commands
