#include "camera/controller/channel_setup.h"

#include <algorithm>

#include "camera/controller/CIspController.h"
#include "camera/controller/face_detection_commands.h"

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
    // The detector reads the secondary output until the host gives it a window of its own.
    sChannelFaceDetection& fd = c.FaceDetectionRecord(channel);
    fd = {};
    fd.fdSource = face_detection::kSourceSecondary;
    fd.fdInputWidth = face_detection::kInputWidth;
    fd.fdInputHeight = face_detection::kInputHeight;
    c.BuffersRecord(channel).localRawBuffer = true;
}
