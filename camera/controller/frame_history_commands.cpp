#include "camera/controller/frame_history_commands.h"

#include <algorithm>

#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace frame_history_commands {

namespace {

constexpr size_t kListAt = kCaptureLeast;
constexpr size_t kMaxListed = 8;
constexpr uint32_t kNoBracketing = 0xFFFFFFFF;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

}  // namespace

int DepthSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    CFrameHistory* history = c.FrameHistory(ch);
    if (!history)
        return -1;
    const uint16_t depth = FrameField<uint16_t>(frame, 12);
    const uint16_t scheme = FrameField<uint16_t>(frame, 14);
    CLogger::Print("Frame history Depth Set [%u %u]\n", depth, scheme);
    return history->DepthSet(ch, depth, scheme);
}

int CaptureNow(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    CFrameHistory* history = c.FrameHistory(ch);
    if (!history)
        return -1;
    sFrameHistorySnapShot request{};
    request.retain = FrameField<uint16_t>(frame, 12);
    request.num = FrameField<uint16_t>(frame, 14);
    request.fstype = FrameField<uint16_t>(frame, 16);
    request.ts = FrameField<uint64_t>(frame, 20);
    request.rqtype = FrameField<uint16_t>(frame, 28);
    // No bracketing mode is pending: the stills carry none.
    request.mode = kNoBracketing;
    if (request.rqtype != 0) {
        // The listed frames must lie within the frame the host sent.
        if (request.num > kMaxListed || kListAt + 2u * request.num > length)
            return -1;
        for (size_t i = 0; i < request.num; ++i) {
            request.frameIdx[i] = FrameField<uint8_t>(frame, kListAt + 2 * i);
            request.frameType[i] = FrameField<uint8_t>(frame, kListAt + 2 * i + 1);
        }
    }
    const uint32_t result = history->SnapShot(ch, &request);
    CLogger::Print("[%s] CH = 0x%x TM retain %u Frames %u mode %u type %u %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), request.retain, request.num, request.mode,
                   request.fstype, Outcome(static_cast<int>(result)));
    return result == 0 ? 0 : 1;
}

int MinFrameSkippingRatio(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const size_t ch = frame->hdrCh.channel;
    CFrameHistory* history = c.FrameHistory(ch);
    if (!history)
        return -1;
    const uint32_t ratio = FrameField<uint32_t>(frame, 12);
    // Below a ratio of 2 no frame is skipped, so every frame may enter the history.
    const int status = history->EnqueueFrameEnable(ch, ratio < 2, frame->hdrCh.IsMultiChannel());
    CLogger::Print("[%s] CH = 0x%x Min Frame Skipping Ratio Master [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), ratio, Outcome(status));
    return 0;
}

}  // namespace frame_history_commands
