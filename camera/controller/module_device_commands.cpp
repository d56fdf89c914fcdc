#include "camera/controller/module_device_commands.h"

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "kfx/core/CLogger.h"

namespace module_device_commands {
namespace {

constexpr int kRefused = -1;
// The capture properties of the stabiliser's bias compensation, six in a row.
constexpr uint32_t kStabiliserBiasFirst = 0x510;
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

int CapturePropertyWrite(CIspController& c, const sCIspControllerCmdHdrCh& hdr, uint32_t property,
                         uint32_t value) {
    CICBase* capture = c.Capture(hdr.channel);
    return capture ? capture->PropertyWrite(hdr.channel, property, value) : kRefused;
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
    // TODO(illumination): the projector's driver serves the projector's commands.
    return Refuse(c, frame, "projector");
}

int FaceDetectorCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // TODO(faces): the face detector starts, stops, is configured and detects offline here.
    return Refuse(c, frame, "face detector");
}

int StabiliserBiasSet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t, uint32_t*) {
    int status = 0;
    for (size_t k = 0; k < sCIspCmdChStabiliserBias::kWords; k++)
        status |= CapturePropertyWrite(c, r.hdr, kStabiliserBiasFirst + static_cast<uint32_t>(k),
                                       r.word[k]);
    return status;
}

int StabiliserBiasGet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t,
                      uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return kRefused;
    int status = 0;
    for (size_t k = 0; k < sCIspCmdChStabiliserBias::kWords; k++) {
        uint32_t value = 0;
        status |=
            capture->PropertyRead(ch, kStabiliserBiasFirst + static_cast<uint32_t>(k), &value);
        r.word[k] = value;
    }
    *replyLength = sizeof r;
    return status;
}

int DacClampEnableSet(CIspController& c, sCIspCmdChDacClampEnableSet& r, uint32_t, uint32_t*) {
    return CapturePropertyWrite(c, r.hdr, kPropertyDacClamp, r.enable);
}

int ApsOffsetManualSet(CIspController& c, sCIspCmdChApsOffsetManualSet& r, uint32_t, uint32_t*) {
    return CapturePropertyWrite(c, r.hdr, kPropertyApsOffset, r.offset);
}

int FaceDetectionInputSet(CIspController& c, sCIspCmdChFaceDetectionInputSet& r, uint32_t,
                          uint32_t*) {
    const size_t ch = r.hdr.channel;
    sChannelCapture& record = c.CaptureRecord(ch);
    record.faceDetectionInput[0] = r.input[0];
    record.faceDetectionInput[1] = r.input[1];
    CLogger::Print("[%s] CH = 0x%x   FD Input Set %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), "");
    return 0;
}

int FaceDetectionImageOrientationSet(CIspController& c,
                                     sCIspCmdChFaceDetectionImageOrientationSet& r, uint32_t,
                                     uint32_t*) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->SetImageOrientation(ch, r.orientation) : kRefused;
}

}  // namespace module_device_commands
