/*
 * Runs each channel's face detection through three states, idle, enabled and started, and answers
 * the host's commands for its configuration and window. Enabling moves idle to enabled and
 * starting moves on to started; stopping and disabling go back the same way, one step at a time.
 * The channel's record holds the state and the mask it was enabled with, and a state advances only
 * when the channels' flow accepts the step. The commands are thin layers over these four
 * transitions.
 */
#include "camera/controller/face_detection_commands.h"

#include <algorithm>

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/property_commands.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CMMU.h"

namespace face_detection {

namespace {

constexpr uint32_t kSensorInfrared = 1;
// The controller's properties that the enable and the configuration set.
constexpr uint32_t kPropertyPyramid = 0x1419;
constexpr uint32_t kPropertyFaceAnalysis = 0x1B14;
constexpr uint32_t kPropertyFaceOption18 = 0x1B18;
constexpr uint32_t kPropertyFaceOption19 = 0x1B19;

IIspChannels* Flow(CIspController& c) {
    return c.Channels();
}

// The face network of an infrared sensor reads the capture's vision raw resize.
void VisionRawResize(CIspController& c, size_t ch, bool on) {
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    CICBase* capture = Flow(c) ? Flow(c)->ChannelCapture(ch) : nullptr;
    if (!capture)
        return;
    // The record remembers the setting so that FDDisable knows whether there is a resize to turn
    // off.
    capture->VisionRawResizeEnable(ch, on);
    fd.visionRawResize = on;
}

}  // namespace

int FDEnable(CIspController& c, size_t ch) {
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    IIspChannels* flow = Flow(c);
    if (fd.fdState != kFDIdle)
        return 0;
    if ((fd.fdMask & (kMaskNeural | kMaskNetwork)) && flow &&
        flow->FlowFDEnable(ch, fd.fdMask) == 0) {
        fd.fdState = kFDEnabled;
        // The mask is frozen here: start, stop and disable use this copy, so a later change of
        // fdMask cannot make them address other detectors than those enabled.
        fd.enabledMask = fd.fdMask;
    }
    uint32_t kind = 0;
    // The returned status is that of the sensor query; whether detection was enabled shows in
    // fdState.
    const int status = flow ? flow->ChannelSensorKind(ch, &kind) : -1;
    if (status == 0 && (fd.fdMask & kMaskNetwork) && kind == kSensorInfrared)
        VisionRawResize(c, ch, true);
    return status;
}

int FDDisable(CIspController& c, size_t ch) {
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    if (fd.fdState == kFDIdle)
        return 0;
    // A started detector must be stopped first, hence StopAndDisable's order.
    if (fd.fdState != kFDEnabled)
        return -1;
    if (IIspChannels* flow = Flow(c))
        flow->FlowFDDisable(ch, fd.enabledMask);
    if (fd.visionRawResize)
        VisionRawResize(c, ch, false);
    fd.fdState = kFDIdle;
    return 0;
}

int FDStart(CIspController& c, size_t ch) {
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    IIspChannels* flow = Flow(c);
    // The call does nothing unless the channel is enabled, and it answers 0 either way; fdState
    // tells whether detection started.
    if (fd.fdState == kFDEnabled && flow && flow->FlowFDStart(ch, fd.enabledMask) == 0)
        fd.fdState = kFDStarted;
    return 0;
}

int FDStop(CIspController& c, size_t ch) {
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    // Stopping what is not started succeeds, so a repeated stop is harmless.
    if (fd.fdState == kFDIdle || fd.fdState == kFDEnabled)
        return 0;
    if (fd.fdState != kFDStarted)
        return -1;
    IIspChannels* flow = Flow(c);
    if (flow && flow->FlowFDStop(ch, fd.enabledMask) == 0)
        fd.fdState = kFDEnabled;
    return 0;
}

void StopAndDisable(CIspController& c, size_t ch) {
    FDStop(c, ch);
    FDDisable(c, ch);
}

int StartCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return FDStart(c, frame->hdrCh.channel);
}

int StopCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    return FDStop(c, frame->hdrCh.channel);
}

int DisableCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    if (IIspChannels* flow = Flow(c))
        flow->FlowConfigQnfd(0, ch);
    return FDDisable(c, ch);
}

int OfflineStartCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    // Enabling is a no-op on a channel that is already enabled, so the start below works from
    // either state.
    FDEnable(c, ch);
    return FDStart(c, ch);
}

int OfflineStopCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // The offline input would stop first; the offline detection itself is refused, so none runs
    // and the stop is the detector's.
    const size_t ch = frame->hdrCh.channel;
    FDStop(c, ch);
    return FDDisable(c, ch);
}

int FDConfigGet(CIspController& c, sCIspCmdChFaceDetectionConfigGet& r, uint32_t,
                uint32_t* replyLength) {
    const sChannelFaceDetection& fd = c.FaceDetectionRecord(r.hdr.channel);
    IIspChannels* flow = Flow(c);
    const size_t bytes = flow ? flow->FlowFDBufferOutputSize() : 0;
    constexpr size_t kLine = CMMU::cacheLineSize;
    r.state = fd.fdState;
    r.word2 = fd.word2;
    r.config = fd.fdConfig;
    // Rounded up to whole cache lines: with lines of 64 bytes, 100 bytes become 128. Without a
    // flow the size is 0.
    r.bufferBytes = static_cast<uint32_t>((bytes + kLine - 1) / kLine * kLine);
    *replyLength = sizeof r;
    return 0;
}

int FDConfigSet(CIspController& c, sCIspCmdChFaceDetectionConfigSet& r, uint32_t,
                uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    // The clamped count is written back into the reply, so a host that asks for 0 faces sees 1.
    r.faces = std::clamp<uint32_t>(r.faces, 1, kMaxFaces);
    c.FaceDetectionRecord(ch).fdConfig = r.faces;
    const bool analysis = r.analysis[0] || r.analysis[1] || r.analysis[2];
    property_commands::PropertyWrite(c, ch, kPropertyFaceAnalysis, analysis ? 1 : 0);
    // The two keep fields are inverted: a field of 0 writes 1 to its property. Only the last
    // write's status is returned.
    property_commands::PropertyWrite(c, ch, kPropertyFaceOption19, r.keep1B19 == 0);
    const int status =
        property_commands::PropertyWrite(c, ch, kPropertyFaceOption18, r.keep1B18 == 0);
    *replyLength = sizeof r;
    return status;
}

int EnableCommand(CIspController& c, sCIspCmdChFaceDetectionEnable& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    const uint32_t asked = r.mask & (kMaskNeural | kMaskNetwork);
    // A mask without either known bit selects both detectors.
    fd.fdMask = asked ? asked : kMaskNeural | kMaskNetwork;
    CLogger::Print("[%s] CH = 0x%x   FDEnableMask 0x%x\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), static_cast<unsigned>(r.mask));
    // The pyramid and the flow's setting are switched on before FDEnable, so they are in place
    // when the detector is enabled.
    if (fd.fdMask & kMaskNeural) {
        CLogger::Print("\033[31mQNFD Toggle On\033[39m\n");
        property_commands::PropertyWrite(c, ch, kPropertyPyramid, 1);
        if (IIspChannels* flow = Flow(c))
            flow->FlowConfigQnfd(1, ch);
    }
    return FDEnable(c, ch);
}

int WindowSet(CIspController& c, sCIspCmdChFaceDetectionWindow& r, uint32_t, uint32_t*) {
    constexpr uint32_t kBadWindow = 1;
    const uint32_t x = r.x, y = r.y, w = r.width, h = r.height;
    // The window must be non-empty and end within the whole: an offset of half with a width of
    // half just fits, one unit more is refused.
    if (x >= kWholeRatio || y >= kWholeRatio || w == 0 || h == 0 || x + w > kWholeRatio ||
        y + h > kWholeRatio)
        return kBadWindow;
    const size_t ch = r.hdr.channel;
    // Without a selected configuration a valid window is dropped, not stored, and the command
    // succeeds.
    if (!c.ConfigSelected(ch))
        return 0;
    sChannelFaceDetection& fd = c.FaceDetectionRecord(ch);
    fd.fdCropOffset[0] = x;
    fd.fdCropOffset[1] = y;
    fd.fdCropRatio[0] = w;
    fd.fdCropRatio[1] = h;
    IIspChannels* flow = Flow(c);
    return flow ? flow->FDInputSizeConfig(ch) : -1;
}

int WindowGet(CIspController& c, sCIspCmdChFaceDetectionWindow& r, uint32_t,
              uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    IIspChannels* flow = Flow(c);
    uint16_t window[4];
    // In these cases the command succeeds with the window and the reply length untouched.
    if (!c.ConfigSelected(ch) || !flow || flow->FDWindowGet(ch, window) != 0)
        return 0;
    r.x = window[0];
    r.y = window[1];
    r.width = window[2];
    r.height = window[3];
    *replyLength = sizeof r;
    return 0;
}

}  // namespace face_detection
