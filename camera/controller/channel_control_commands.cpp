#include "camera/controller/channel_control_commands.h"

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace channel_control_commands {

int Accepted(CIspController&, uCIspCmd*, uint32_t, uint32_t*) {
    return 0;
}

int HwInfoGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    const size_t ch = frame->hdrCh.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture)
        return -1;
    sCICSensorInfo info{};
    const int status = capture->SensorInfoGet(ch, &info);
    // The first two words of the sensor's information: its presence, then its id.
    static_assert(sizeof(sCICSensorInfo) >= 8);
    uint32_t words[2];
    std::memcpy(words, &info, sizeof words);
    FrameFieldSet(frame, 12, words[0]);
    FrameFieldSet(frame, 16, words[1]);
    *replyLength = 20;
    return status;
}

int MetaDataDebugInfoEnable(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const uint16_t enable = FrameField<uint16_t>(frame, 12);
    const uint16_t selector = FrameField<uint16_t>(frame, 14);
    // Only the capture's own storage metadata (selector 0) can be switched.
    if (selector != 0)
        return 0;
    const size_t ch = frame->hdrCh.channel;
    CICBase* capture = c.Capture(ch);
    return capture ? capture->MetaDataNVMEnable(ch, enable != 0) : -1;
}

// The visual-inertial output pauses while suspended; the flow has no output of its own for it, so
// the algorithm control's switch is all there is to it.
int VioSuspendResume(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    const uint32_t suspend = FrameField<uint32_t>(frame, 12);
    CAlgoControl* algo = c.Channels() ? c.Channels()->ChannelAlgoControl(ch) : nullptr;
    const int status = algo ? algo->VIOEnable(ch, suspend == 0) : -1;
    CLogger::Print("[%s] CH = 0x%zx VIO set suspend: %d\n", c.ChannelsName(), ch,
                   static_cast<int>(suspend));
    return status;
}

}  // namespace channel_control_commands
