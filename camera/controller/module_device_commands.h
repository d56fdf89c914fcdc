#pragma once

// The host's commands aimed at the camera module's devices beside its sensor and at the filters
// that drive them: the focus filter, the lens controller (focus actuator, stabiliser and
// closed-loop focus), the torch, flash and projector, and the face detector. A command whose
// object the camera does not have is refused; the module's own settings that the capture keeps
// as properties are served.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/module_device_commands.h"

class CIspController;

namespace module_device_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// The focus commands that the channel's focus filter serves (focus_commands.cpp); the others are
// refused.
Handler FocusFilterCommand;
// Refused: the channel has no lens controller, strobe or face detector.
Handler LensControllerCommand, IlluminationCommand, FaceDetectorCommand;
// The focus filter's group-focus flag (property 0x72b) for a one-shot, peak-tracking or
// position request: 1 for a command to the channel's group, else 0. The status of the write.
int GroupFocusFlagSet(CIspController& c, const uCIspCmd* frame);
// The channel's focus filter hears whether the torch or projector is lit (its property 0x749).
void FocusHearsTheLight(CIspController& c, size_t ch, bool lit);
// The host's focus position: the lens controller's focus movement driver takes it on a channel
// that has one; otherwise it is the focus filter's.
Handler FocusPositionSet;
// The focus actuator's limits, step, DAC limiting, enable, gravity override and native range,
// through the capture's focus operations (the gravity override to the lens controller too).
Handler FocusActuatorCommand;

int StabiliserBiasSet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t length,
                      uint32_t* replyLength);
int StabiliserBiasGet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t length,
                      uint32_t* replyLength);
int DacClampEnableSet(CIspController& c, sCIspCmdChDacClampEnableSet& r, uint32_t length,
                      uint32_t* replyLength);
int ApsOffsetManualSet(CIspController& c, sCIspCmdChApsOffsetManualSet& r, uint32_t length,
                       uint32_t* replyLength);
int FaceDetectionInputSet(CIspController& c, sCIspCmdChFaceDetectionInputSet& r, uint32_t length,
                          uint32_t* replyLength);
int FaceDetectionImageOrientationSet(CIspController& c,
                                     sCIspCmdChFaceDetectionImageOrientationSet& r, uint32_t length,
                                     uint32_t* replyLength);

}  // namespace module_device_commands
