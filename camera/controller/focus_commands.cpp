// The host's focus commands, served by the channel's focus filter. Each row names the bytes its
// payload must carry after the channel header and what it replies; a frame shorter than that is
// refused before the filter sees it. A channel without a focus filter answers 0 and does nothing,
// but for the focus hint, which phase detection also takes.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/abi/focus_commands.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/module_device_commands.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "camera/records/command_names.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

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

// A list of single-shot search positions: its count, then one byte a position.
struct sSearchPositionArgs {
    uint32_t count;
    uint8_t positions[256];
};
static_assert(sizeof(sSearchPositionArgs) == 260);

struct sFocusRow {
    uint16_t id;
    uint16_t argBytes;
    uint16_t replyBytes;
};

// The commands the focus filter serves now.
constexpr sFocusRow kFocusRows[] = {
    {CISP_CMD_CH_AF_START, 0, 0},
    {CISP_CMD_CH_AF_STOP, 0, 0},
    {CISP_CMD_CH_AF_ONE_SHOT, 0, 0},
    {CISP_CMD_CH_AF_UPDATE_SUSPEND, 0, 0},
    {CISP_CMD_CH_AF_UPDATE_RESUME, 0, 0},
    {CISP_CMD_CH_AF_SOFTLANDING_SET, sizeof(sCICFocusSoftLandingConfig), 0},
    {CISP_CMD_CH_AF_SOFTLANDING_GET, 0, sizeof(sCICFocusSoftLandingConfig)},
    {CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET, 0, sizeof(sWindowWeightArgs)},
    {CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET, sizeof(sWindowWeightArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START, sizeof(sPeakTrackingArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_SET, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_NEWCBAFSTATS_GET, 0, sizeof(sFocusEnableArgs)},
    {CISP_CMD_CH_AF_FOCUS_POS_GET, 0, sizeof(uint8_t)},
    {CISP_CMD_CH_AF_EARLYOUT_GET, 0, CAFBase::kEarlyOutBytes},
    {CISP_CMD_CH_AF_EARLYOUT_SET, CAFBase::kEarlyOutBytes, 0},
    {CISP_CMD_CH_AF_SEARCH_POS_GET, 0, sizeof(sSearchPositionArgs)},
    {CISP_CMD_CH_AF_SEARCH_POS_SET, sizeof(uint32_t), 0},
    {CISP_CMD_CH_AF_KALEIDO_SET, 1, 0},
    {CISP_CMD_CH_AF_KALEIDO_GET, 0, 1},
    {CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, CAFBase::kNewSearchBytes, 0},
    {CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 0, CAFBase::kNewSearchBytes},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET, sizeof(uint16_t), 0},
    {CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET, sizeof(uint16_t), 0},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_GET, 0, sizeof(uint16_t)},
    {CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET, sizeof(CAFBase::sMatrixModeConfig), 0},
    {CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_GET, 0, sizeof(CAFBase::sMatrixModeConfig)},
    {CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_ENABLE, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, sizeof(sFocusEnableArgs), 0},
    {CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, 0, sizeof(sFocusEnableArgs)},
    {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, 1, 0},
    {CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 0, 1},
    {CISP_CMD_TOVRA_CH_FOCUS_SLAVE_POS_GET, 0, sizeof(int32_t)},
    {CISP_CMD_TOVRA_CH_FOCUS_SLAVE_DIST_GET, 0, sizeof(int32_t)},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, 0, 0},
    {CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, sizeof(sFocusEnableArgs), 0},
    // The control word; its data follows it in the host's frame.
    {CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, sizeof(uint32_t), 0},
    // The two records larger than a command's arguments, answered in the host's frame.
    {CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_DEBUG_GET, 0,
     sizeof(sCIspCmdTovraChAFMatrixModeDebugGet) - kPayload},
    {CISP_CMD_TOVRA_CH_AF_SCAN_HISTORY_GET, 0, sizeof(sCIspCmdTovraChAFScanHistoryGet) - kPayload},
};

// While the focus-now hint owns the search (the filter's property 1857), the host's list and
// matrix configuration are taken without effect.
bool HintOwnsTheLens(CAFBase& af, uint64_t ch) {
    uint32_t owned = 0;
    return af.PropertyRead(ch, CAFBase::kPropFocusNowHintFW, &owned) == 0 && owned != 0;
}

constexpr uint32_t kPropGroupFocus = 0x72B;
// Focus tracking: phase detection's switch, then the focus filter's two.
constexpr uint32_t kPropPhaseTracking = 0x717;
constexpr uint32_t kPropFilterTracking[] = {CAFBase::kPropOneShotViaRefocus,
                                            CAFBase::kPropOneShotKeepsCaf};

// The host's focus hint. With phase detection running on the channel the focus filter takes the
// hint itself; otherwise the channel's hint strategy starts peak tracking or a one-shot scan.
// Phase detection then hears the hint, and its answer is the command's.
int FocusHintCommand(CIspController& c, const uCIspCmd* frame, uint64_t ch) {
    CPDAF* pdaf = c.PhaseDetection(ch);
    if (CAFBase* af = c.Focus(ch)) {
        if (HintOwnsTheLens(*af, ch))
            return 0;
        if (const int status = GroupFocusFlagSet(c, frame); status != 0)
            return status;
        const sChannelFocus& record = c.FocusRecord(ch);
        int status = 0;
        if (pdaf && pdaf->isEnabled(ch)) {
            status = af->FocusHint(ch);
        } else if (record.hintStrategy == sChannelFocus::kHintPeakTracking) {
            status =
                af->PeakTrackingStart(ch, record.hintTracking[0], record.hintTracking[1], true);
        } else if (record.hintStrategy == sChannelFocus::kHintOneShot) {
            if (CICBase* capture = c.Capture(ch))
                capture->HighFPSAFRestoreAEEnable(
                    ch, !c.ExposureRecord(ch).aeEnabled || c.ExposureSuspended(ch));
            status = af->OneShot(ch, true);
        }
        if (status != 0)
            return status;
    }
    return pdaf ? pdaf->focusHint(ch) : 0;
}

const sFocusRow* FocusRow(uint16_t id) {
    for (const sFocusRow& row : kFocusRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

int Serve(CIspController& c, CAFBase& af, const uCIspCmd* frame, uint16_t id, uint64_t ch,
          uint8_t* payload, size_t available) {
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
        // A scan at a high frame rate gives the exposure back when the scan ends when the
        // exposure control is off or suspended.
        if (CICBase* capture = c.Capture(ch))
            capture->HighFPSAFRestoreAEEnable(
                ch, !c.ExposureRecord(ch).aeEnabled || c.ExposureSuspended(ch));
        if (const int status = GroupFocusFlagSet(c, frame); status != 0)
            return status;
        return af.OneShot(ch, true);
    case CISP_CMD_CH_AF_UPDATE_SUSPEND:
        return af.UpdateSuspend(ch, true);
    case CISP_CMD_CH_AF_UPDATE_RESUME:
        return af.UpdateResume(ch, true);
    case CISP_CMD_CH_AF_SOFTLANDING_SET:
    case CISP_CMD_CH_AF_SOFTLANDING_GET: {
        // The capture keeps the lens's soft landing; a channel without one has nothing to set.
        CICBase* capture = c.Capture(ch);
        if (!capture)
            return 0;
        sCICFocusSoftLandingConfig landing{};
        if (id == CISP_CMD_CH_AF_SOFTLANDING_GET) {
            const int status = capture->FocusSoftLandingConfigGet(ch, &landing);
            std::memcpy(payload, &landing, sizeof landing);
            return status;
        }
        std::memcpy(&landing, payload, sizeof landing);
        return capture->FocusSoftLandingConfigSet(ch, &landing);
    }
    case CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE: {
        // The channel has focus: the capture follows the host's switch.
        sChannelProperties& record = c.PropertyRecord(ch);
        record.highRateFocus = enable.enable != 0;
        CICBase* capture = c.Capture(ch);
        return capture ? capture->HighFPSAFConfig(ch, record.highRateFocus) : 0;
    }
    case CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET:
        return af.WindowWeightGet(ch, payload);
    case CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET:
        return af.WindowWeightSet(ch, payload, true);
    case CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET:
        return af.PeakPredictEnable(ch, enable.enable != 0, true);
    case CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START:
        if (const int status = GroupFocusFlagSet(c, frame); status != 0)
            return status;
        return af.PeakTrackingStart(ch, tracking.direction, tracking.param, true);
    case CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE:
        // Byte 13 of the host's record picks the continuous-focus variant.
        return af.ContinuousFocusEnable(ch, enable.enable != 0, available >= 2 ? payload[1] : 0);
    case CISP_CMD_CH_AF_NEWCBAFSTATS_SET:
        return af.NewCBAFStatsParamsSet(ch, enable.enable, true);
    case CISP_CMD_CH_AF_NEWCBAFSTATS_GET:
        return af.NewCBAFStatsParamsGet(ch, payload);
    case CISP_CMD_CH_AF_FOCUS_POS_GET: {
        // The capture's focus configuration holds the lens's position word; the host reads its
        // low byte.
        CICBase* capture = c.Capture(ch);
        if (!capture)
            return 0;
        sCICFocusConfig config{};
        const int status = capture->FocusConfigGet(ch, &config);
        payload[0] = static_cast<uint8_t>(config.configWord);
        return status;
    }
    case CISP_CMD_CH_AF_EARLYOUT_GET:
        if (af.EarlyOutParamGet(ch, payload) != 0)
            std::memset(payload, 0xFF, CAFBase::kEarlyOutBytes);
        return 0;
    case CISP_CMD_CH_AF_EARLYOUT_SET:
        return af.EarlyOutParamSet(ch, payload, true);
    case CISP_CMD_CH_AF_SEARCH_POS_GET: {
        sSearchPositionArgs list{};
        uint16_t count = 0;
        const int status = af.SearchPositionGet(ch, list.positions, &count);
        list.count = count;
        std::memcpy(payload, &list, sizeof list);
        return status;
    }
    case CISP_CMD_CH_AF_SEARCH_POS_SET: {
        uint32_t count;
        std::memcpy(&count, payload, sizeof count);
        // The frame carries every position it counts, and a scan holds at most 256.
        if (count > sizeof(sSearchPositionArgs::positions) || available < sizeof count + count)
            return kRefused;
        if (HintOwnsTheLens(af, ch))
            return 0;
        return af.SearchPositionSet(ch, payload + sizeof count, static_cast<uint16_t>(count));
    }
    case CISP_CMD_CH_AF_KALEIDO_SET:
        return af.KaleidoParamsSet(ch, payload[0], true);
    case CISP_CMD_CH_AF_KALEIDO_GET:
        return af.KaleidoParamsGet(ch, payload);
    case CISP_CMD_CH_AF_NEWCBAFSEARCH_SET:
        return af.NewCBAFSearchParamsSet(ch, payload, true);
    case CISP_CMD_CH_AF_NEWCBAFSEARCH_GET:
        return af.NewCBAFSearchParamsGet(ch, payload);
    case CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET: {
        uint16_t position;
        std::memcpy(&position, payload, sizeof position);
        return af.FocusPosOverride(ch, position, true);
    }
    case CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE:
        return af.PeakTrackingEnable(ch, enable.enable != 0, true);
    case CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET: {
        uint16_t mode;
        std::memcpy(&mode, payload, sizeof mode);
        return af.FocusModeSet(ch, mode, true);
    }
    case CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_GET: {
        uint16_t mode = 0;
        const int status = af.FocusModeGet(ch, &mode);
        std::memcpy(payload, &mode, sizeof mode);
        return status;
    }
    case CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET: {
        if (HintOwnsTheLens(af, ch))
            return 0;
        CAFBase::sMatrixModeConfig config;
        std::memcpy(&config, payload, sizeof config);
        return af.MatrixModeConfigSet(ch, config, true);
    }
    case CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_GET: {
        CAFBase::sMatrixModeConfig config{};
        const int status = af.MatrixModeConfigGet(ch, &config);
        std::memcpy(payload, &config, sizeof config);
        return status;
    }
    case CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_ENABLE:
        return af.PDAFEnable(ch, enable.enable != 0);
    case CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET:
        return af.FocusNowHintFWParamsSet(ch, enable.enable != 0, true);
    case CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET:
        return af.FocusNowHintFWParamsGet(ch, payload);
    case CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET:
        return af.FocusRangeRestrictionModeSet(ch, payload[0], true);
    case CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET:
        return af.FocusRangeRestrictionModeGet(ch, payload);
    case CISP_CMD_TOVRA_CH_FOCUS_SLAVE_POS_GET:
    case CISP_CMD_TOVRA_CH_FOCUS_SLAVE_DIST_GET: {
        int32_t value = 0;
        const int status = id == CISP_CMD_TOVRA_CH_FOCUS_SLAVE_POS_GET
                               ? af.FocusSlavePosGet(ch, &value)
                               : af.FocusSlaveDistGet(ch, &value);
        std::memcpy(payload, &value, sizeof value);
        return status;
    }
    case CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE: {
        if (CPDAF* pdaf = c.PhaseDetection(ch))
            if (const int status = pdaf->PropertyWrite(ch, kPropPhaseTracking, enable.enable,
                                                       kfx::os::kWaitForever);
                status != 0)
                return status;
        for (const uint32_t property : kPropFilterTracking)
            if (const int status = af.PropertyWrite(ch, property, enable.enable, true); status != 0)
                return status;
        return 0;
    }
    default:
        return kRefused;
    }
}

// The matrix mode's last selection, gathered in aligned storage (the host's scores lie at a
// 4-byte offset) and written into the host's frame.
int MatrixModeDebug(CAFBase& af, uint64_t ch, uCIspCmd* frame) {
    static_assert(sizeof(sCIspCmdTovraChAFMatrixModeDebugGet::windowPosition) == 16 * 4 &&
                  sizeof(sCIspCmdTovraChAFMatrixModeDebugGet::scanPositions) == 20 * 2 &&
                  sizeof(sCIspCmdTovraChAFMatrixModeDebugGet::windowScores) == 320 * 8);
    uint32_t position[16] = {};
    uint8_t weight[16] = {}, index[16] = {};
    uint16_t scan[20] = {};
    uint64_t scores[320] = {};
    CAFBase::sMatrixModeDebugArgs where{position, weight, index, scan, scores, 0, 0, 0};
    const int status = af.MatrixModeDebugGet(ch, &where);
    if (status != 0)
        return status;
    using R = sCIspCmdTovraChAFMatrixModeDebugGet;
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    std::memcpy(bytes + offsetof(R, windowPosition), position, sizeof position);
    std::memcpy(bytes + offsetof(R, windowWeight), weight, sizeof weight);
    std::memcpy(bytes + offsetof(R, windowIndex), index, sizeof index);
    std::memcpy(bytes + offsetof(R, scanPositions), scan, sizeof scan);
    std::memcpy(bytes + offsetof(R, windowScores), scores, sizeof scores);
    const uint16_t counts[3] = {where.selectedPosition, where.windowCount, where.positionCount};
    std::memcpy(bytes + offsetof(R, selectedPosition), counts, sizeof counts);
    return 0;
}

// The last search, in the host's frame; the histories are packed as the host lays them out.
int ScanHistory(CAFBase& af, uint64_t ch, uCIspCmd* frame) {
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    auto* histories = reinterpret_cast<sCIspAFScoreHistory*>(
        bytes + offsetof(sCIspCmdTovraChAFScanHistoryGet, histories));
    std::memset(histories, 0, sizeof(sCIspCmdTovraChAFScanHistoryGet::histories));
    uint32_t count = 0;
    uint16_t positions[256] = {};
    const int status = af.ScanHistoryGet(ch, &count, positions, histories);
    if (status != 0)
        return status;
    std::memcpy(bytes + offsetof(sCIspCmdTovraChAFScanHistoryGet, count), &count, sizeof count);
    std::memcpy(bytes + offsetof(sCIspCmdTovraChAFScanHistoryGet, positions), positions,
                sizeof positions);
    return 0;
}

// The ids that need the channel's auto-focus; the one-shot scan (0x0407) and the focus hint
// (0x8413) are answered on any channel.
bool NeedsAutoFocus(uint16_t id) {
    const auto in = [id](uint16_t first, uint16_t last) { return id >= first && id <= last; };
    return in(0x0400, 0x0406) || in(0x0408, 0x0410) || in(0x0413, 0x0418) || id == 0x8400 ||
           in(0x8402, 0x8412) || id == 0x8414;
}

}  // namespace

void FocusHearsTheLight(CIspController& c, size_t ch, bool lit) {
    constexpr uint32_t kPropLightOn = 0x749;
    if (CAFBase* af = c.Focus(ch))
        af->PropertyWrite(ch, kPropLightOn, lit ? 1 : 0, true);
}

int GroupFocusFlagSet(CIspController& c, const uCIspCmd* frame) {
    const size_t ch = frame->hdrCh.channel;
    CAFBase* af = c.Focus(ch);
    // No command sets a group-focus choice of the synchronised channels: a request is the
    // group's only when the host addresses the group.
    const uint32_t group = frame->hdrCh.IsMultiChannel() ? 1 : 0;
    return af ? af->PropertyWrite(ch, kPropGroupFocus, group, true) : 0;
}

int FocusFilterCommand(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    const uint16_t id = frame->hdr.id;
    const size_t ch = frame->hdrCh.channel;
    if (NeedsAutoFocus(id) && c.Focus(ch) == nullptr) {
        // Not a command for this channel: nothing is done, and only a warning level hears of it.
        if (c.Channels() && c.Channels()->ChannelsDebugLevel() >= kDbgLevelWarning)
            CLogger::Print("WRN: Cmd %hu is not valid for channel %zu\n", id, ch);
        return 0;
    }
    const sFocusRow* row = FocusRow(id);
    if (row == nullptr) {
        // The window parameters are the generation's.
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx CMD = %#04x: not supported by the focus filter\n",
                       c.ChannelsName(), ch, static_cast<unsigned>(id));
        return kRefused;
    }
    if (length < kPayload + row->argBytes)
        return kRefused;
    if (id == CISP_CMD_TOVRA_CH_AF_FOCUS_HINT)
        return FocusHintCommand(c, frame, ch);
    if (id == CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL) {
        // Phase detection reads the data after the control word, within the host's frame.
        CPDAF* pdaf = c.PhaseDetection(ch);
        constexpr size_t kData = kPayload + sizeof(uint32_t);
        return pdaf ? pdaf->control(ch, length - kData, reinterpret_cast<uint8_t*>(frame) + kData)
                    : 0;
    }
    CAFBase* af = c.Focus(ch);
    if (af == nullptr)
        return 0;
    if (id == CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_DEBUG_GET ||
        id == CISP_CMD_TOVRA_CH_AF_SCAN_HISTORY_GET) {
        // A frame without room for the record is refused before anything is written.
        const uint32_t answer = static_cast<uint32_t>(kPayload + row->replyBytes);
        if (c.FrameCapacity() < answer)
            return kRefused;
        const int status = id == CISP_CMD_TOVRA_CH_AF_SCAN_HISTORY_GET
                               ? ScanHistory(*af, ch, frame)
                               : MatrixModeDebug(*af, ch, frame);
        if (status == 0)
            *replyLength = answer;
        return status;
    }
    // The host's arguments are copied once; the filter reads and answers in the copy.
    uint8_t args[sizeof(sSearchPositionArgs)] = {};
    static_assert(sizeof(args) >= sizeof(sWindowWeightArgs));
    auto* payload = reinterpret_cast<uint8_t*>(frame) + kPayload;
    const size_t available = std::min<size_t>(length - kPayload, sizeof args);
    std::memcpy(args, payload, available);
    const int status = Serve(c, *af, frame, id, ch, args, available);
    if (id == CISP_CMD_CH_AF_FOCUS_POS_GET)
        CLogger::Print("[%s] CH = 0x%zx   AF Focus Position Get [%u] %s\n", c.ChannelsName(), ch,
                       static_cast<unsigned>(args[0]), status == 0 ? "OK" : "FAILED");
    else if (id == CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE)
        CLogger::Print("[%s] CH = 0x%zx   High FrameRate AF Set [%s] %s\n", c.ChannelsName(), ch,
                       args[0] != 0 ? "ENABLE" : "DISABLE", status == 0 ? "OK" : "FAILED");
    else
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
