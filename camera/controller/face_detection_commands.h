#pragma once

// The channel's face detection as the host switches it: the controller keeps its state (idle,
// enabled, started), the host's configuration word and the detectors the host asked for, and turns
// the image flow's face detection on and off with them. The host's commands of the 0x0Dxx block
// that start, stop, enable, disable and configure it are served here.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/module_device_commands.h"

class CIspController;

namespace face_detection {

// The detectors of the mask: the scene analysis's neural detector, the face network.
inline constexpr uint32_t kMaskNeural = 1u << 0;
inline constexpr uint32_t kMaskNetwork = 1u << 1;
// The faces one configuration may ask for: what the frame's face section holds.
inline constexpr uint32_t kMaxFaces = 16;
// Where the detector reads, and the input it asks for until the host sets one.
inline constexpr uint32_t kSourceScaler = 0;
inline constexpr uint32_t kSourceSecondary = 1;
inline constexpr uint32_t kInputWidth = 448, kInputHeight = 336;
// A crop's offsets and size ratios are in thousandths.
inline constexpr uint32_t kWholeRatio = 1000;

}  // namespace face_detection

// The face identification as the networks see it: the face network's mode and running switch,
// the attention network's mode, retries, running switch and attention switch.
inline constexpr uint32_t kPropertyFaceIdMode = 0x180C;
inline constexpr uint32_t kPropertyFaceIdRunning = 0x180D;
inline constexpr uint32_t kPropertyAttentionSwitch = 0x1909;
inline constexpr uint32_t kPropertyAttentionIdRetry = 0x190A;
inline constexpr uint32_t kPropertyAttentionIdMode = 0x190C;
inline constexpr uint32_t kPropertyAttentionIdRunning = 0x190D;

namespace face_detection {

// Idle to enabled: the flow enables the detectors of the channel's mask (a mask of neither leaves
// the state idle); an infrared sensor's vision raw resize goes on for the face network. The
// sensor query's status; 0 when already enabled or started.
int FDEnable(CIspController& c, size_t ch);
// Enabled to idle: the flow disables what it enabled; 0 when idle, -1 when started.
int FDDisable(CIspController& c, size_t ch);
// Enabled to started, and back; the start answers 0, the stop 0 but -1 from a state beyond.
int FDStart(CIspController& c, size_t ch);
int FDStop(CIspController& c, size_t ch);
// Back to idle from any state, as a channel reset leaves it.
void StopAndDisable(CIspController& c, size_t ch);

// The face records' mapping after a change of the preview scaler: nothing is kept to remap. 0.
inline int FDRecMappingReionSet(size_t) {
    return 0;
}

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
Handler StartCommand, StopCommand, DisableCommand, OfflineStartCommand, OfflineStopCommand;
int FDConfigGet(CIspController& c, sCIspCmdChFaceDetectionConfigGet& r, uint32_t length,
                uint32_t* replyLength);
int FDConfigSet(CIspController& c, sCIspCmdChFaceDetectionConfigSet& r, uint32_t length,
                uint32_t* replyLength);
int EnableCommand(CIspController& c, sCIspCmdChFaceDetectionEnable& r, uint32_t length,
                  uint32_t* replyLength);
// The host's detection window: a window outside the picture is refused (1); without a selected
// configuration nothing is kept (0); otherwise the detector takes it at once. The window read
// back is the detector's crop in thousandths of the sensor's active area.
int WindowSet(CIspController& c, sCIspCmdChFaceDetectionWindow& r, uint32_t length,
              uint32_t* replyLength);
int WindowGet(CIspController& c, sCIspCmdChFaceDetectionWindow& r, uint32_t length,
              uint32_t* replyLength);

}  // namespace face_detection
