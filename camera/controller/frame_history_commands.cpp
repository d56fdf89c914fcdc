#include "camera/controller/frame_history_commands.h"

#include "camera/backend/FrameHistory/CFrameHistory.h"
#include "camera/controller/CIspController.h"
#include "kfx/core/CLogger.h"

namespace frame_history_commands {

namespace {

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

}  // namespace

int MinFrameSkippingRatio(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    const size_t ch = r.hdr.channel;
    const uint32_t ratio = r.value;
    c.SyncRecord(ch).minSkipRatio = ratio;
    CFrameHistory* history = c.FrameHistory(ch);
    if (!history)
        return -1;
    // Below a ratio of 2 no frame is skipped, so every frame may enter the history.
    const int status = history->EnqueueFrameEnable(ch, ratio < 2, r.hdr.IsMultiChannel());
    CLogger::Print("[%s] CH = 0x%x Min Frame Skipping Ratio Master [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), ratio, Outcome(status));
    return 0;
}

}  // namespace frame_history_commands
