#include "camera/controller/module_device_commands.h"

#include <cstring>

#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/lens/controller/CLensController.h"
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

namespace {

constexpr int kNoOis = static_cast<int>(0xFFFFFFFF);
constexpr size_t kPayload = sizeof(sCIspControllerCmdHdrCh);

}  // namespace

int FocusPositionSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const size_t ch = Channel(frame);
    CLensController* lens = c.LensController(ch);
    // TODO(focus): without the lens controller's focus movement, the focus filter takes the
    // position (its group-focus property 0x72b, then its manual position).
    if (!lens || !lens->FocusMovementDriver(ch))
        return Refuse(c, frame, "focus filter");
    // +12 the mode (the capture filter's speed), +16 the lens position.
    constexpr size_t kPositionAt = 4;
    if (length < kPayload + kPositionAt + sizeof(uint32_t))
        return kRefused;
    const auto* payload = reinterpret_cast<const uint8_t*>(frame) + kPayload;
    const uint8_t mode = payload[0];
    uint32_t position = 0;
    std::memcpy(&position, payload + kPositionAt, sizeof(position));
    int status = 0;
    if (CICBase* capture = c.Capture(ch))
        status |= capture->FocusPositionSet(ch, position, mode, true);
    status |= lens->FocusPositionSet(ch, position, mode);
    CLogger::Print("[%s] CH = 0x%x   AF Focus Position Set [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), position, status == 0 ? "OK" : "FAILED");
    return status;
}

namespace {

// A host command that one lens controller command serves: the payload after the header goes to
// it as its parameters, and its reply comes back in the payload's place.
struct sLensRow {
    uint16_t id;
    uint32_t lensCommand;
    uint8_t argBytes;
    uint8_t replyBytes;
    bool needsOis;
    bool needsAps = false;  // the channel's focus actuator has a closed or compensated loop
};

constexpr sLensRow kLensRows[] = {
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, kLcCmdRingingControlSet, 1, 0, false},
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, kLcCmdRingingControlGet, 0, 1, false},
    {CISP_CMD_CH_OIS_POSITION_SET, 12, 8, 0, true},
    {CISP_CMD_CH_OIS_POSITION_GET, 13, 0, 12, true},
    {CISP_CMD_CH_OIS_RUN_MODE_SET, kLcCmdOisRunModeSet, 4, 0, true},
    {CISP_CMD_CH_OIS_TEMPERATURE_GET, 19, 0, 2, true},
    {CISP_CMD_CH_OIS_RUN_MODE_GET, 11, 0, 4, true},
    {CISP_CMD_CH_OIS_ACTUATOR_SET, 14, 4, 0, true},
    {CISP_CMD_CH_OIS_BOOST_MODE, kLcCmdOisBoostModeSet, 4, 0, true},
    {CISP_CMD_CH_OIS_BOOST_MODE_GET, 17, 0, 4, true},
    {CISP_CMD_CH_OIS_ENDSTOP_GET, 20, 0, 16, true},
    {CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, 21, 4, 0, true},
    {CISP_CMD_CH_OIS_ACTUATOR_GET, 15, 0, 4, true},
    {CISP_CMD_CH_APS_POSITION_SET, kLcCmdApsPositionSet, 4, 0, false, true},
    {CISP_CMD_CH_APS_POSITION_GET, kLcCmdApsPositionGet, 0, 36, false},
    {CISP_CMD_CH_APS_DISTANCE_SET, kLcCmdApsDistanceSet, 4, 0, false, true},
    {CISP_CMD_CH_APS_DISTANCE_GET, kLcCmdApsDistanceGet, 0, 8, false},
    {CISP_CMD_CH_APS_RUN_MODE_SET, kLcCmdApsRunModeSet, 4, 0, false},
    {CISP_CMD_CH_APS_RUN_MODE_GET, kLcCmdApsRunModeGet, 0, 4, false, true},
    {CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, kLcCmdApsRunModeInUseGet, 0, 4, false, true},
    {CISP_CMD_CH_APS_ACTUATOR_SET, kLcCmdApsActuatorSet, 2, 0, false, true},
    {CISP_CMD_CH_APS_ACTUATOR_GET, kLcCmdApsActuatorGet, 0, 2, false, true},
    {CISP_CMD_CH_APS_AFE_ON, kLcCmdApsAfeOn, 1, 0, false, true},
};

constexpr uint32_t kApsModes = 10;

constexpr uint32_t kOisModes = 10;
constexpr uint32_t kOisContactStopProperty = 1316;

const sLensRow* LensRow(uint16_t id) {
    for (const sLensRow& row : kLensRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

}  // namespace

namespace {

// The position loop's and the stabiliser's commands print what the host asked and what came of
// it.
void LogLensCommand(CIspController& c, uint16_t id, size_t ch, const uint8_t* payload,
                    const uint8_t* reply, int status) {
    int32_t word = 0;
    std::memcpy(&word, payload, sizeof(word));
    const char* result = status == 0 ? "OK" : "FAILED";
    const auto channel = static_cast<unsigned>(ch);
    switch (id) {
    case CISP_CMD_CH_APS_POSITION_SET:
        CLogger::Print("[%s] CH = 0x%x   APS POS SET [%f] %s\n", c.ChannelsName(), channel,
                       word / 256.0, result);
        break;
    case CISP_CMD_CH_APS_DISTANCE_SET:
        CLogger::Print("[%s] CH = 0x%x   APS DIS SET [%f] %s\n", c.ChannelsName(), channel,
                       word / 256.0, result);
        break;
    case CISP_CMD_CH_APS_RUN_MODE_SET:
        CLogger::Print("[%s] CH = 0x%x  Set APS run mode [%u] %s\n", c.ChannelsName(), channel,
                       static_cast<unsigned>(word), result);
        break;
    case CISP_CMD_CH_APS_RUN_MODE_GET:
    case CISP_CMD_CH_APS_RUN_MODE_INUSE_GET: {
        int32_t mode = 0;
        std::memcpy(&mode, reply, sizeof(mode));
        CLogger::Print(id == CISP_CMD_CH_APS_RUN_MODE_GET
                           ? "CISP_CMD_CH_APS_RUN_MODE_GET ch %zu modeRequested %d\n"
                           : "CISP_CMD_CH_APS_RUN_MODE_INUSE_GET ch %zu modeInUse %d\n",
                       ch, static_cast<int>(mode));
        break;
    }
    case CISP_CMD_CH_OIS_POSITION_SET: {
        int32_t y = 0;
        std::memcpy(&y, payload + sizeof(word), sizeof(y));
        CLogger::Print("[%s] CH = 0x%x   OIS POS SET [%f, %f] %s\n", c.ChannelsName(), channel,
                       word / 256.0, y / 256.0, result);
        break;
    }
    case CISP_CMD_CH_OIS_RUN_MODE_SET:
        CLogger::Print("[%s] CH = 0x%x  Set OIS run mode [%u] %s\n", c.ChannelsName(), channel,
                       static_cast<unsigned>(word), result);
        break;
    case CISP_CMD_CH_OIS_BOOST_MODE:
        CLogger::Print("[%s] CH = 0x%x  Set OIS boost mode [%u] %s\n", c.ChannelsName(), channel,
                       static_cast<unsigned>(word), result);
        break;
    case CISP_CMD_CH_APS_AFE_ON:
        CLogger::Print("[%s] CH = 0x%x   Set APS AFE mode [%s] %s\n", c.ChannelsName(), channel,
                       payload[0] ? "ON" : "OFF", result);
        break;
    default:
        break;
    }
}

}  // namespace

int LensControllerCommand(CIspController& c, uCIspCmd* frame, uint32_t length,
                          uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CLensController* lens = c.LensController(ch);
    const uint16_t id = frame->hdr.id;
    auto* payload = reinterpret_cast<uint8_t*>(frame) + kPayload;
    const CLensCtrlDrv* drv = lens ? lens->Driver(ch) : nullptr;
    // The stabiliser's commands need the channel's stabilising actuator.
    const bool ois = drv && drv->OisDevice();
    if (id == CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET) {
        uint32_t value = 0;
        if (!ois || length < kPayload + sizeof(value))
            return kNoOis;
        std::memcpy(&value, payload, sizeof(value));
        return lens->PropertyWrite(ch, kOisContactStopProperty, value);
    }
    const sLensRow* row = LensRow(id);
    // TODO(lens): the closed-loop focus's commands and the lens supply's dynamic voltage reach
    // the lens controller once their host records are laid out.
    if (!row || !lens)
        return Refuse(c, frame, "lens controller");
    if (row->needsOis && !ois)
        return kNoOis;
    const CAutoFocusDevice* af = drv ? drv->AfDevice() : nullptr;
    if (row->needsAps && !(af && (af->ApsAvailable() || af->GcolAvailable())))
        return kNoOis;
    if (length < kPayload + row->argBytes)
        return kRefused;
    uint32_t mode = 0;
    if (row->argBytes == sizeof(mode))
        std::memcpy(&mode, payload, sizeof(mode));
    if (id == CISP_CMD_CH_OIS_RUN_MODE_SET && mode >= kOisModes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid OIS mode  0x%08x\n", mode);
        return kNoOis;
    }
    if (id == CISP_CMD_CH_OIS_BOOST_MODE && mode > 1) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid OIS boost mode  0x%08x\n", mode);
        return kNoOis;
    }
    if (id == CISP_CMD_CH_APS_RUN_MODE_SET && mode >= kApsModes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid APS mode  0x%08x\n", mode);
        return kNoOis;
    }
    uint8_t reply[36] = {};
    const int status =
        lens->Post(row->lensCommand, ch, payload, row->argBytes, reply, row->replyBytes);
    LogLensCommand(c, id, ch, payload, reply, status);
    if (row->replyBytes == 0)
        return status;
    if (id == CISP_CMD_CH_OIS_RUN_MODE_GET) {
        std::memcpy(&mode, reply, sizeof(mode));
        mode = mode >= 1 && mode < kOisModes ? mode : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    } else if (id == CISP_CMD_CH_APS_RUN_MODE_GET || id == CISP_CMD_CH_APS_RUN_MODE_INUSE_GET) {
        // The automatic request reads as 0 once in use.
        std::memcpy(&mode, reply, sizeof(mode));
        const bool shown = mode >= 1 && mode < kApsModes &&
                           !(id == CISP_CMD_CH_APS_RUN_MODE_INUSE_GET && mode == kApsModeAutomatic);
        mode = shown ? mode : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    } else if (id == CISP_CMD_CH_OIS_BOOST_MODE_GET) {
        std::memcpy(&mode, reply, sizeof(mode));
        mode = mode == 1 ? 1 : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    }
    std::memcpy(payload, reply, row->replyBytes);
    *replyLength = static_cast<uint32_t>(kPayload + row->replyBytes);
    return status;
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
