#include "camera/controller/channel_setup.h"

#include <algorithm>

#include "camera/controller/CIspController.h"

void ChannelSetupBase(CIspController& c, size_t channel) {
    constexpr uint16_t kUnity = 0x4000;  // 1.0 in Q14
    sChannelColorCal& cal = c.ColorCal(channel);
    std::fill(std::begin(cal.ideal), std::end(cal.ideal), kUnity);
    cal.idealSet = false;
    std::fill(std::begin(cal.absOverride), std::end(cal.absOverride), uint16_t{0});
    cal.absOverrideSet = false;
    sChannelSync& sync = c.SyncRecord(channel);
    sync.skipRatio = 0;
    sync.skipDisabled = true;  // the slave skips as the master's rate asks
    c.ToneRecord(channel).ltmRgbToneCurve = false;
    sChannelExposure& exposure = c.ExposureRecord(channel);
    exposure.pendingBracketingMode = kNoBracketingPending;
    exposure.capturePrepared = false;
    c.FaceDetectionRecord(channel) = {};
    // TODO(faces): the face detector's source (1) and its crop follow the input.
    constexpr uint32_t kFaceInputWidth = 448, kFaceInputHeight = 336;
    c.CaptureRecord(channel).faceDetectionInput[0] = kFaceInputWidth;
    c.CaptureRecord(channel).faceDetectionInput[1] = kFaceInputHeight;
    c.BuffersRecord(channel).localRawBuffer = true;
}
