#include "camera/controller/multicam_commands.h"

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace multicam_commands {
namespace {

constexpr uint32_t kPropertyMinimumGainPriority = 1341;
constexpr uint32_t kPropertyAeMasterSlaveRatio = 1332;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

int CaptureProperty(CIspController& c, const uCIspCmd* frame, uint32_t property, uint32_t value) {
    const size_t ch = frame->hdrCh.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->PropertyWrite(ch, property, value) : -1;
}

}  // namespace

int MultiCamEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    const uint8_t enable = FrameField<uint8_t>(frame, 12);
    c.CaptureRecord(ch).multiCam = enable != 0;
    CLogger::Print("[%s] CH = 0x%x  multiCam enable [%u]\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), enable);
    return 0;
}

int MinimumGainPriorityEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t enable = FrameField<uint32_t>(frame, 12);
    const int status = CaptureProperty(c, frame, kPropertyMinimumGainPriority, enable);
    CLogger::Print("[%s] CH = 0x%x MS MinGain Priority [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(frame->hdrCh.channel), enable, Outcome(status));
    return status;
}

int AeMasterSlaveRatioSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint32_t ratio = FrameField<uint32_t>(frame, 12);
    const int status = CaptureProperty(c, frame, kPropertyAeMasterSlaveRatio, ratio);
    CLogger::Print("[%s] CH = 0x%x   AE M/S ratio  [0x%x] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(frame->hdrCh.channel), ratio, Outcome(status));
    return status;
}

}  // namespace multicam_commands
