// The host's focus commands, served by the channel's focus filter. Each row names the bytes its
// payload must carry after the channel header and what it replies; a frame shorter than that is
// refused before the filter sees it. A channel without a focus filter answers 0 and does nothing.
// The commands whose filter operation does not exist yet are refused.

#include <cstring>

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/module_device_commands.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/records/command_names.h"
#include "kfx/core/CLogger.h"

namespace module_device_commands {
namespace {

constexpr int kRefused = -1;
constexpr size_t kPayload = sizeof(sCIspControllerCmdHdrCh);
constexpr size_t kWeights = 16;  // one weight per window of the 4x4 grid

// The two words that start peak tracking: its direction and its parameter.
struct sPeakTrackingArgs {
    uint32_t direction;
    uint32_t param;
};
static_assert(sizeof(sPeakTrackingArgs) == 8);

// The switches of peak prediction, of continuous focus and of the new statistics.
struct sFocusEnableArgs {
    uint8_t enable;  // non-zero: on
};
static_assert(sizeof(sFocusEnableArgs) == 1);

// The weights of the focus windows, set and read back.
struct sWindowWeightArgs {
    uint8_t weight[kWeights];
};
static_assert(sizeof(sWindowWeightArgs) == kWeights);

struct sFocusRow {
    uint16_t id;
    uint8_t argBytes;
    uint8_t replyBytes;
};

// The commands the focus filter serves now.
constexpr sFocusRow kFocusRows[] = {
    {CISP_CMD_CH_AF_START, 0, 0},
    {CISP_CMD_CH_AF_STOP, 0, 0},
    {CISP_CMD_CH_AF_ONE_SHOT, 0, 0},
    {CISP_CMD_CH_AF_UPDATE_SUSPEND, 0, 0},
    {CISP_CMD_CH_AF_UPDATE_RESUME, 0, 0},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET, 0, sizeof(sWindowWeightArgs)},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET, sizeof(sWindowWeightArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START, sizeof(sPeakTrackingArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_SET, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_GET, 0, sizeof(sFocusEnableArgs)},
};

const sFocusRow* FocusRow(uint16_t id) {
    for (const sFocusRow& row : kFocusRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

int Serve(CIspController& c, CAFBase& af, uint16_t id, uint64_t ch, uint8_t* payload) {
    sPeakTrackingArgs tracking{};
    std::memcpy(&tracking, payload, sizeof(tracking));
    sFocusEnableArgs enable{};
    std::memcpy(&enable, payload, sizeof(enable));
    switch (id) {
    case CISP_CMD_CH_AF_START:
    case CISP_CMD_CH_AF_STOP:
        // The channel's focus runs with its stream: there is nothing to switch.
        return 0;
    case CISP_CMD_CH_AF_ONE_SHOT:
        // A scan at a high frame rate gives the exposure back when the scan ends unless the host
        // runs the exposure itself.
        if (CICBase* capture = c.Capture(ch))
            capture->HighFPSAFRestoreAEEnable(ch, !c.ExposureRecord(ch).aeEnabled);
        return af.OneShot(ch, true);
    case CISP_CMD_CH_AF_UPDATE_SUSPEND:
        return af.UpdateSuspend(ch, true);
    case CISP_CMD_CH_AF_UPDATE_RESUME:
        return af.UpdateResume(ch, true);
    case CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET:
        return af.WindowWeightGet(ch, payload);
    case CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET:
        return af.WindowWeightSet(ch, payload, true);
    case CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET:
        return af.PeakPredictEnable(ch, enable.enable != 0, true);
    case CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START:
        return af.PeakTrackingStart(ch, tracking.direction, tracking.param, true);
    case CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE:
        return af.ContinuousFocusEnable(ch, enable.enable != 0);
    case CISP_CMD_CH_AF_NEWCBAFSTATS_SET:
        return af.NewCBAFStatsParamsSet(ch, enable.enable, true);
    case CISP_CMD_CH_AF_NEWCBAFSTATS_GET:
        return af.NewCBAFStatsParamsGet(ch, payload);
    default:
        return kRefused;
    }
}

}  // namespace

int FocusFilterCommand(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const uint16_t id = frame->hdr.id;
    const size_t ch = frame->hdrCh.channel;
    const sFocusRow* row = FocusRow(id);
    if (row == nullptr) {
        // TODO(focus): the focus filter's position override, early-out, search positions, soft
        // landing, high-rate,
        // focus-now hint, range restriction, Kaleido and new search parameters,
        // the focus calibration's bit shift, the focus mode and matrix
        // configuration, the scan history, the phase pixels, the peak-tracking switch and the
        // start and stop of the channel's focus; the window parameters are the generation's.
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx CMD = %#04x: not supported by the focus filter\n",
                       c.ChannelsName(), ch, static_cast<unsigned>(id));
        return kRefused;
    }
    if (length < kPayload + row->argBytes)
        return kRefused;
    CAFBase* af = c.Focus(ch);
    if (af == nullptr)
        return 0;
    // The host's arguments are copied once; the filter reads and answers in the copy.
    uint8_t args[sizeof(sWindowWeightArgs)] = {};
    static_assert(sizeof(args) >= sizeof(sPeakTrackingArgs));
    auto* payload = reinterpret_cast<uint8_t*>(frame) + kPayload;
    std::memcpy(args, payload, row->argBytes);
    const int status = Serve(c, *af, id, ch, args);
    CLogger::Print("[%s] CH = 0x%zx   AF %s %s\n", c.ChannelsName(), ch,
                   GetString_eCIspCmdID(id) ? GetString_eCIspCmdID(id) : "command",
                   status == 0 ? "OK" : "FAILED");
    if (row->replyBytes != 0 && status == 0) {
        std::memcpy(payload, args, row->replyBytes);
        *replyLength = static_cast<uint32_t>(kPayload + row->replyBytes);
    }
    return status;
}

}  // namespace module_device_commands
