#pragma once

// The host's capture-control commands that the command controller serves itself: the sensor's
// ISO characterisation and error counts, the still's preparation, the exposure's EV-minus switch,
// the replay switches and the frame history (depth, stills from it, its queue and its times).

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace capture_control_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

// The frames that a still request of the frame history may list.
inline constexpr uint16_t kSnapShotFrames = 8;

Handler IsoParamsSet, IsoParamsGet, ErrorCountGet, CapturePrepare, EvMinusEnable, YuvReplayEnable,
    ReplaySifDmaEnable, AlignmentCalSet, QuadraFullResCaptureConfig, OutOfBoundDepthEnable,
    CameraControl, OisExtendedStrokeSet, StreamingModeSet, QudraFullResCaptureEnable, CaptureNow,
    DeviceNvmGet, LscPolynomialCoeffGet;
// The main flash of a full-resolution quad-pixel still: its frames and its longest exposure, from
// the clock, the line length and the longest exposure of the configuration of context 4.
struct sQuadFlashWords {
    uint32_t frames;
    uint32_t exposure;
};
sQuadFlashWords QuadFlashWordsOf(uint32_t clock, uint32_t lineLength, uint32_t exposure);
// The device storage read: device, size, bytes read, then the bytes.
inline constexpr uint32_t kDeviceNvmData = 24;
// The shading polynomial's seven coefficients, from +16.
inline constexpr uint32_t kLscPolynomialLength = 16 + 7 * 8;
// A replay request: the name, count, loop-back and input option at least; the host buffers'
// descriptions follow.
inline constexpr uint32_t kReplayLeast = 280;
Handler Replay;
Handler FrameHistoryDepthSet, FrameHistoryCaptureNow, FrameHistoryAttachOldFrame,
    FrameHistorySuspendQueue, FrameHistoryPtsRangeGet;

}  // namespace capture_control_commands
