#include "camera/controller/module_device_commands.h"

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace module_device_commands {
namespace {

constexpr int kRefused = -1;
// The capture properties of the stabiliser's bias compensation, six in a row.
constexpr uint32_t kStabiliserBiasFirst = 0x510;
constexpr size_t kStabiliserBiasWords = 6;
constexpr uint32_t kPropertyDacClamp = 0x558;
constexpr uint32_t kPropertyApsOffset = 0x559;

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}

int Refuse(CIspController& c, const uCIspCmd* frame, const char* what) {
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no %s\n",
                   c.ChannelsName(), Channel(frame), static_cast<unsigned>(frame->hdr.id), what);
    return kRefused;
}

int CapturePropertyWrite(CIspController& c, const uCIspCmd* frame, uint32_t property,
                         uint32_t value) {
    CICBase* capture = c.Capture(Channel(frame));
    return capture ? capture->PropertyWrite(Channel(frame), property, value) : kRefused;
}

}  // namespace

int FocusFilterCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(focus): the focus filter and the focus actuator's driver serve these commands.
    return Refuse(c, frame, "focus filter");
}

int LensControllerCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(lens): the lens controller serves the actuator's, stabiliser's and closed-loop
    // focus's commands and the lens supply's dynamic voltage.
    return Refuse(c, frame, "lens controller");
}

int IlluminationCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(illumination): the strobe and projector drivers serve the torch, flash, status-LED
    // and projector commands, and the focus filter hears whether the torch is lit.
    return Refuse(c, frame, "strobe or projector");
}

int FaceDetectorCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(faces): the face detector starts, stops, is configured and detects offline here.
    return Refuse(c, frame, "face detector");
}

int StabiliserBiasSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    int status = 0;
    for (size_t k = 0; k < kStabiliserBiasWords; k++)
        status |= CapturePropertyWrite(c, frame, kStabiliserBiasFirst + static_cast<uint32_t>(k),
                                       FrameField<uint32_t>(frame, 12 + 4 * k));
    return status;
}

int StabiliserBiasGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    int status = 0;
    for (size_t k = 0; k < kStabiliserBiasWords; k++) {
        uint32_t value = 0;
        status |=
            capture->PropertyRead(ch, kStabiliserBiasFirst + static_cast<uint32_t>(k), &value);
        FrameFieldSet(frame, 12 + 4 * k, value);
    }
    *replyLength = kStabiliserBiasLength;
    return status;
}

int DacClampEnableSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return CapturePropertyWrite(c, frame, kPropertyDacClamp, FrameField<uint8_t>(frame, 12));
}

int ApsOffsetManualSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return CapturePropertyWrite(c, frame, kPropertyApsOffset, FrameField<uint32_t>(frame, 12));
}

int FaceDetectionInputSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    sChannelCapture& record = c.CaptureRecord(ch);
    record.faceDetectionInput[0] = FrameField<uint32_t>(frame, 12);
    record.faceDetectionInput[1] = FrameField<uint32_t>(frame, 16);
    CLogger::Print("[%s] CH = 0x%x   FD Input Set %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), "");
    return 0;
}

int FaceDetectionImageOrientationSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    return capture ? capture->SetImageOrientation(ch, FrameField<int32_t>(frame, 12)) : kRefused;
}

}  // namespace module_device_commands
