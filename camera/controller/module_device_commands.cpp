/*
 * Carries out the host's focus, lens, stabiliser, illumination and face-detection commands through
 * the channel's capture, lens controller or focus filter. The two largest handlers work from
 * tables that give each command id its argument and reply sizes; they use the row to check the
 * frame length and to size the answer. Arguments lie directly behind the channel header and a
 * reply is written over them, so whatever is needed from the request has to be read before the
 * reply is copied in. Where one command makes several calls their statuses are ORed, which leaves
 * only zero or non-zero with a meaning.
 */
#include "camera/controller/module_device_commands.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/abi/tvx_endstop_calibration.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/controller/CIspController.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/lens/controller/CLensController.h"
#include "kfx/core/CLogger.h"

namespace module_device_commands {
namespace {

// Also the answer for a frame shorter than its arguments, not just for a missing device.
constexpr int kRefused = -1;
// The capture properties of the stabiliser's bias compensation, six in a row.
constexpr uint32_t kStabiliserBiasFirst = 0x510;
constexpr uint32_t kPropertyDacClamp = 0x558;
constexpr uint32_t kPropertyApsOffset = 0x559;

size_t Channel(const uCIspCmd* frame) {
    return frame->hdrCh.channel;
}

// Logs which part the channel lacks and returns kRefused, so that a handler can refuse in a single
// return statement.
int Refuse(CIspController& c, const uCIspCmd* frame, const char* what) {
    CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no %s\n",
                   c.ChannelsName(), Channel(frame), static_cast<unsigned>(frame->hdr.id), what);
    return kRefused;
}

// Refuses without a log line when the channel has no capture, unlike Refuse.
int CapturePropertyWrite(CIspController& c, const sCIspControllerCmdHdrCh& hdr, uint32_t property,
                         uint32_t value) {
    CICBase* capture = c.Capture(hdr.channel);
    return capture ? capture->PropertyWrite(hdr.channel, property, value) : kRefused;
}

}  // namespace

namespace {

// As an int this is -1, the same value as kRefused, so the host cannot tell the two apart. It is
// also used for a missing position loop and for modes out of range.
constexpr int kNoOis = static_cast<int>(0xFFFFFFFF);
// The offset of a command's arguments in the frame. Length checks and reply lengths both count
// from the start of the frame, so they add it to the row's size.
constexpr size_t kPayload = sizeof(sCIspControllerCmdHdrCh);

}  // namespace

// Moves the lens by one of two routes: through the focus filter when the lens controller has no
// focus movement for the channel, otherwise through the capture and the lens controller together.
int FocusPositionSet(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t*) {
    const size_t ch = Channel(frame);
    CLensController* lens = c.LensController(ch);
    if (length < sizeof(sCIspCmdChFocusPositionSet))
        return kRefused;
    sCIspCmdChFocusPositionSet request;
    std::memcpy(&request, frame, sizeof(request));
    const uint8_t mode = request.mode;
    const uint32_t position = request.position;
    // Without the lens controller's focus movement the focus filter takes the position as its
    // manual position (the lens positions are codes up to 255).
    if (!lens || !lens->FocusMovementDriver(ch)) {
        CAFBase* af = c.Focus(ch);
        if (!af)
            return Refuse(c, frame, "focus filter");
        // The group flag must be accepted first; if it fails, its status is returned and the
        // filter's position stays untouched.
        if (const int status = GroupFocusFlagSet(c, frame); status != 0)
            return status;
        // Clamped before the cast so that a large value saturates: 70000 becomes 65535, where a
        // bare cast would wrap it to 4464.
        return af->ManualPositionSet(
            ch, mode, static_cast<uint16_t>(std::min<uint32_t>(position, 0xFFFF)), true);
    }
    // Both calls are made even if the first one fails, and either failure shows in the result. A
    // channel without a capture is no failure on this route: the lens controller alone decides.
    int status = 0;
    if (CICBase* capture = c.Capture(ch))
        status |= capture->FocusPositionSet(ch, position, mode, true);
    status |= lens->FocusPositionSet(ch, position, mode);
    CLogger::Print("[%s] CH = 0x%x   AF Focus Position Set [%u] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), position, status == 0 ? "OK" : "FAILED");
    return status;
}

namespace {

// The payloads of the focus actuator's commands after the channel header.
struct sFocusLimitsArgs {
    uint16_t lower;
    uint16_t upper;
};
// These structures are filled by memcpy from the frame, so the size and offset asserts hold them
// to the layout the host sends. Padding added by a new field would stop the build here.
static_assert(sizeof(sFocusLimitsArgs) == 4);
struct sFocusByteArgs {
    uint8_t value;  // the step size, or non-zero: on
};
static_assert(sizeof(sFocusByteArgs) == 1);
struct sFocusEnableArgs {
    uint16_t enable;
    uint16_t position;
    uint32_t notSupported;  // answered: the actuator cannot be switched so
};
static_assert(sizeof(sFocusEnableArgs) == 8);
ASSERT_OFFSET(sFocusEnableArgs, notSupported, 4);
struct sFocusGravityArgs {
    uint8_t enable;
    // Takes up byte 1 so that value lies at offset 2.
    uint8_t reserved;
    int16_t value;  // gravity along the axis x 256
};
static_assert(sizeof(sFocusGravityArgs) == 4);
ASSERT_OFFSET(sFocusGravityArgs, value, 2);
// The two shifts of 0x0706, one for each stored native limit.
struct sFocusShiftArgs {
    uint8_t lower;
    uint8_t upper;
};
static_assert(sizeof(sFocusShiftArgs) == 2);
struct sNativeLimitsReply {
    uint16_t lower;
    uint16_t upper;
    uint16_t bits;
};
static_assert(sizeof(sNativeLimitsReply) == 6);

// What the shared checks need to know of a command: the payload bytes it must bring, and the
// payload bytes it answers with on success, 0 for no answer.
struct sActuatorRow {
    uint16_t id;
    uint8_t argBytes;
    uint8_t replyBytes;
};

// A new command needs a row here and a case in FocusActuatorCommand; an id without a row is
// refused before the switch. The enable command asks for 4 bytes but answers with 8, because
// notSupported exists just in the reply.
constexpr sActuatorRow kActuatorRows[] = {
    {CISP_CMD_CH_FOCUS_LIMITS_SET, sizeof(sFocusLimitsArgs), 0},
    {CISP_CMD_CH_FOCUS_STEP_SIZE_SET, sizeof(sFocusByteArgs), 0},
    {CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE, sizeof(sFocusByteArgs), 0},
    {CISP_CMD_CH_FOCUS_ENABLE, offsetof(sFocusEnableArgs, notSupported), sizeof(sFocusEnableArgs)},
    {CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, sizeof(sFocusGravityArgs), 0},
    {CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, sizeof(sFocusLimitsArgs), 0},
    {CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 0, sizeof(sNativeLimitsReply)},
    {CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, sizeof(sFocusShiftArgs), 0},
    // The four answered from the capture's focus configuration.
    {CISP_CMD_CH_FOCUS_LIMITS_GET, 0, sizeof(uint32_t)},
    {CISP_CMD_CH_FOCUS_POSITION_GET, 0, sizeof(uint8_t)},
    {CISP_CMD_CH_FOCUS_STEP_SIZE_GET, 0, sizeof(uint8_t)},
    {CISP_CMD_CH_FOCUS_DAC_POSITION_GET, 0, sizeof(uint16_t)},
};

// A limit shifted into the actuator's codes and kept to 16 bits; a shift beyond the word leaves
// nothing of it.
uint16_t Shifted(uint16_t value, uint8_t shift) {
    // The shift is done in 32 bits and then cut: 0x1234 shifted by 4 is 0x12340, which is kept as
    // 0x2340. The test also keeps out counts of 32 and more, for which the shift would be
    // undefined.
    return static_cast<uint16_t>(shift < 16 ? uint32_t{value} << shift : 0);
}

const char* Outcome(int status) {
    return status == 0 ? "OK" : "FAILED";
}

}  // namespace

// Finds the command's row, checks the length once for all cases, then lets the switch call the
// capture. The reply length is set at the end, and just for a row with a reply whose calls
// succeeded.
int FocusActuatorCommand(CIspController& c, uCIspCmd* frame, uint32_t length,
                         uint32_t* replyLength) {
    const uint16_t id = frame->hdr.id;
    const sActuatorRow* row = nullptr;
    // The loop may run on after a match: the ids are also case labels of one switch, so they are
    // distinct and no second row can match.
    for (const sActuatorRow& r : kActuatorRows)
        if (r.id == id)
            row = &r;
    // This one test covers the memcpy of every case below, provided that a case reads no more than
    // its row's argBytes.
    if (row == nullptr || length < kPayload + row->argBytes)
        return kRefused;
    const size_t ch = Channel(frame);
    CICBase* capture = c.Capture(ch);
    if (capture == nullptr)
        return Refuse(c, frame, "capture");
    auto* payload = reinterpret_cast<uint8_t*>(frame) + kPayload;
    const char* name = c.ChannelsName();
    const auto channel = static_cast<unsigned>(ch);
    int status = 0;
    switch (id) {
    case CISP_CMD_CH_FOCUS_LIMITS_SET:
    case CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET: {
        sFocusLimitsArgs a{};
        std::memcpy(&a, payload, sizeof(a));
        // Both limit commands share one layout, so the id picks the setter and the log text.
        const bool native = id == CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET;
        status = native ? capture->NativeFocusLimitsSet(ch, a.lower, a.upper, true)
                        : capture->FocusLimitsSet(ch, a.lower, a.upper, true);
        CLogger::Print(native ? "[%s] CH = 0x%x   Native Focus Limit Set [%u, %u] %s\n"
                              : "[%s] CH = 0x%x   Focus Limit Set [%u, %u] %s\n",
                       name, channel, a.lower, a.upper, Outcome(status));
        break;
    }
    case CISP_CMD_CH_FOCUS_STEP_SIZE_SET: {
        sFocusByteArgs a{};
        std::memcpy(&a, payload, sizeof(a));
        status = capture->FocusStepSizeSet(ch, a.value, true);
        CLogger::Print("[%s] CH = 0x%x   Focus Step size Set [%u] %s\n", name, channel, a.value,
                       Outcome(status));
        break;
    }
    case CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE: {
        sFocusByteArgs a{};
        std::memcpy(&a, payload, sizeof(a));
        status = capture->FocusDACLimitingEnable(ch, a.value != 0, true);
        CLogger::Print("[%s] CH = 0x%x   Focus DAC Limiting Enable [%u] %s\n", name, channel,
                       a.value, Outcome(status));
        break;
    }
    case CISP_CMD_CH_FOCUS_ENABLE: {
        sFocusEnableArgs a{};
        // Copies just the 4 bytes that the host sends; notSupported keeps the 0 from the
        // initialiser until the capture sets it.
        std::memcpy(&a, payload, offsetof(sFocusEnableArgs, notSupported));
        status = capture->FocusEnable(ch, a.enable != 0, a.position, &a.notSupported, true);
        CLogger::Print("[%s] CH = 0x%x   Focus Enable [%u, %u  %u] %s %s\n", name, channel,
                       a.enable, a.position, a.notSupported, Outcome(status),
                       a.notSupported != 0 ? "Not Supported" : "");
        // The whole 8 bytes go back, so the host sees its enable and position again in front of
        // notSupported.
        std::memcpy(payload, &a, sizeof(a));
        break;
    }
    case CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE: {
        sFocusGravityArgs a{};
        std::memcpy(&a, payload, sizeof(a));
        // The capture and the lens controller each get the override. A missing lens controller is
        // passed over, while a failure of either one marks the command as failed.
        status = capture->FocusGravityZOverride(ch, a.enable != 0, a.value, true);
        if (CLensController* lens = c.LensController(ch))
            status |= lens->FocusGravityZOverride(ch, a.enable != 0, a.value);
        CLogger::Print("[%s] CH = 0x%x   Focus Gravity Z Override [%u %d] %s\n", name, channel,
                       a.enable, a.value, Outcome(status));
        break;
    }
    case CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET: {
        // Zeroed so that the log line and the payload hold defined values when the read fails.
        sNativeLimitsReply r{};
        status = capture->NativeFocusLimitsGet(ch, &r.lower, &r.upper, &r.bits, true);
        CLogger::Print("[%s] CH = 0x%x   Native Focus Limit Get [%u, %u  %u bits] %s\n", name,
                       channel, r.lower, r.upper, r.bits, Outcome(status));
        std::memcpy(payload, &r, sizeof(r));
        break;
    }
    case CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET: {
        // The native limits the module gave at set-up (none: 0), each shifted by its own count.
        sFocusShiftArgs a{};
        std::memcpy(&a, payload, sizeof(a));
        uint16_t lower = 0, upper = 0;
        // Without a channels object both limits stay 0, and zeros are then what gets set.
        if (IIspChannels* channels = c.Channels())
            channels->ChannelNativeFocusLimits(ch, &lower, &upper);
        // Goes through the same setter as the direct native limits command. Stored limits of 100
        // and 1000 with shifts of 2 and 1 are set as 400 and 2000.
        status = capture->NativeFocusLimitsSet(ch, Shifted(lower, a.lower), Shifted(upper, a.upper),
                                               true);
        break;
    }
    case CISP_CMD_CH_FOCUS_LIMITS_GET:
    case CISP_CMD_CH_FOCUS_POSITION_GET:
    case CISP_CMD_CH_FOCUS_STEP_SIZE_GET:
    case CISP_CMD_CH_FOCUS_DAC_POSITION_GET: {
        // One read of the configuration serves all four commands, and the id then picks the field
        // to answer with.
        sCICFocusConfig config{};
        status = capture->FocusConfigGet(ch, &config);
        // Limits of 10 and 200 are packed as 0x00C8000A, which a little-endian host reads as two
        // 16-bit values, lower first.
        if (id == CISP_CMD_CH_FOCUS_LIMITS_GET) {
            // The configuration's first word: the lower limit, then the upper.
            const uint32_t limits = config.minimum | uint32_t{config.maximum} << 16;
            std::memcpy(payload, &limits, sizeof(limits));
        } else if (id == CISP_CMD_CH_FOCUS_DAC_POSITION_GET) {
            // The row announces two bytes for this reply, so dac has to keep that width.
            std::memcpy(payload, &config.dac, sizeof(config.dac));
        } else if (id == CISP_CMD_CH_FOCUS_POSITION_GET) {
            // Just the low byte is answered: a word of 0x0123 reads as 0x23.
            payload[0] = static_cast<uint8_t>(config.configWord);
            CLogger::Print("[%s] CH = 0x%x   AF Focus Position Get [%u] %s\n", name, channel,
                           static_cast<unsigned>(payload[0]), Outcome(status));
        } else {
            payload[0] = static_cast<uint8_t>(config.step);
            CLogger::Print("[%s] CH = 0x%x   Focus Step size Get [%u] %s\n", name, channel,
                           static_cast<unsigned>(payload[0]), Outcome(status));
        }
        break;
    }
    // Each row of the table has its case today, so this catches a row added without one.
    default:
        return kRefused;
    }
    // A failed get leaves the caller's reply length as it was, although the payload may already
    // have been overwritten.
    if (row->replyBytes != 0 && status == 0)
        *replyLength = static_cast<uint32_t>(kPayload + row->replyBytes);
    return status;
}

namespace {

// A host command that one lens controller command serves: the payload after the header goes to
// it as its parameters, and its reply comes back in the payload's place.
struct sLensRow {
    uint16_t id;
    // The id by which the lens controller knows the command; the host's own id is not passed to
    // it.
    uint32_t lensCommand;
    // Eight bits are enough for the records in use. A larger sizeof would be a narrowing error in
    // the table's braces, so it stops the build and is not cut silently.
    uint8_t argBytes;
    uint8_t replyBytes;
    // The channel must have a stabilising actuator, or the command is answered with kNoOis.
    bool needsOis;
    bool needsAps = false;      // the channel's focus actuator has a closed or compensated loop
    bool needsPrimary = false;  // ... a closed loop: a position sensor of its own
    // A calibration run: the sensor and focus rails are on for it (or the focus rail alone).
    enum eRails : uint8_t { kNoRails = 0, kSensorAndFocus, kFocusOnly };
    eRails rails = kNoRails;
};

// Each row moves data one way: arguments with a reply of 0 bytes, or a reply with 0 argument
// bytes. Columns left out at the end of a row mean no position loop needed and no rails held. The
// checks in LensControllerCommand follow from these flags, so a wrong flag lets a command through
// to an actuator that cannot serve it.
constexpr sLensRow kLensRows[] = {
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, kLcCmdRingingControlSet, sizeof(uint8_t), 0, false},
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, kLcCmdRingingControlGet, 0, sizeof(uint8_t), false},
    {CISP_CMD_CH_OIS_POSITION_SET, kLcCmdOisPositionSet, sizeof(sLCCmdOisPositionSet), 0, true},
    {CISP_CMD_CH_OIS_POSITION_GET, kLcCmdOisPositionGet, 0, sizeof(sLCCmdOisPositionGet), true},
    {CISP_CMD_CH_OIS_RUN_MODE_SET, kLcCmdOisRunModeSet, sizeof(uint32_t), 0, true},
    {CISP_CMD_CH_OIS_TEMPERATURE_GET, kLcCmdOisTemperatureGet, 0, sizeof(uint16_t), true},
    {CISP_CMD_CH_OIS_RUN_MODE_GET, kLcCmdOisRunModeGet, 0, sizeof(uint32_t), true},
    {CISP_CMD_CH_OIS_ACTUATOR_SET, kLcCmdOisActuatorSet, sizeof(sLCCmdOisActuator), 0, true},
    {CISP_CMD_CH_OIS_BOOST_MODE, kLcCmdOisBoostModeSet, sizeof(uint32_t), 0, true},
    {CISP_CMD_CH_OIS_BOOST_MODE_GET, kLcCmdOisBoostModeGet, 0, sizeof(uint32_t), true},
    {CISP_CMD_CH_OIS_ENDSTOP_GET, kLcCmdOisEndstopGet, 0, sizeof(sLCCmdOisEndstopGet), true},
    {CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, kLcCmdOisActivePreviewLimit, sizeof(uint32_t), 0, true},
    {CISP_CMD_CH_OIS_ACTUATOR_GET, kLcCmdOisActuatorGet, 0, sizeof(sLCCmdOisActuator), true},
    {CISP_CMD_CH_APS_POSITION_SET, kLcCmdApsPositionSet, sizeof(sLCCmdApsPositionSet), 0, false,
     true},
    {CISP_CMD_CH_APS_POSITION_GET, kLcCmdApsPositionGet, 0, sizeof(sLCCmdApsPositionGet), false},
    {CISP_CMD_CH_APS_DISTANCE_SET, kLcCmdApsDistanceSet, sizeof(uint32_t), 0, false, true},
    {CISP_CMD_CH_APS_DISTANCE_GET, kLcCmdApsDistanceGet, 0, sizeof(sLCCmdApsDistanceGet), false},
    {CISP_CMD_CH_APS_RUN_MODE_SET, kLcCmdApsRunModeSet, sizeof(uint32_t), 0, false},
    {CISP_CMD_CH_APS_RUN_MODE_GET, kLcCmdApsRunModeGet, 0, sizeof(uint32_t), false, true},
    {CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, kLcCmdApsRunModeInUseGet, 0, sizeof(uint32_t), false,
     true},
    {CISP_CMD_CH_APS_ACTUATOR_SET, kLcCmdApsActuatorSet, sizeof(sLCCmdApsActuator), 0, false, true},
    {CISP_CMD_CH_APS_ACTUATOR_GET, kLcCmdApsActuatorGet, 0, sizeof(sLCCmdApsActuator), false, true},
    {CISP_CMD_CH_APS_AFE_ON, kLcCmdApsAfeOn, sizeof(uint8_t), 0, false, true, true},
    {CISP_CMD_CH_OIS_AFE_ON, kLcCmdOisAfeOn, sizeof(uint8_t), 0, true},
    {CISP_CMD_CH_PFL_DAC_FIT_GET, kLcCmdPflDacFitGet, 0, sizeof(uint32_t[3]), false},
    {CISP_CMD_CH_CAMERA_TVX_ENDSTOP_CALIBRATION_SET, kLcCmdTvxEndStopCalibrationSet,
     sizeof(sLCTvxEndStopCalibration), 0, false},
    {CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, kLcCmdApsFocusOffsetOverwrite,
     sizeof(sLCCmdApsFocusOffsetOverwrite), 0, false, true},
    {CISP_CMD_CH_APS_GET_EFL, kLcCmdApsGetEFL, 0, sizeof(uint32_t), false, true},
    {CISP_CMD_CH_APS_RAW_OFFSET, kLcCmdApsRawOffset, sizeof(CLensCtrlDrv::sLCCmdApsRawOffset), 0,
     false, true, true},
    {CISP_CMD_CH_PWM_MODE_SET, kLcCmdPwmModeSet, sizeof(sLcCmdPwm), 0, false, true, true},
    {CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, kLcCmdAFSearchLimitsSet, sizeof(sLCCmdAFSearchLimitsSet),
     0, false, true},
    {CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, kLcCmdApsFieldCalibration, 0,
     sizeof(sLCApsFieldCalibration), false, false, false, sLensRow::kSensorAndFocus},
    {CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, kLcCmdApsFieldCalibrationSet,
     sizeof(sLCApsFieldCalibration), 0, false, false, false, sLensRow::kFocusOnly},
    {CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, kLcCmdApsClampingModeSet, sizeof(uint32_t), 0,
     false},
    {CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, kLcCmdApsClampingModeGet, 0, sizeof(uint32_t),
     false},
    {CISP_CMD_CH_CAMERA_TVX_IDENT_CALIBRATION, kLcCmdTvxIdentCalibration, 0,
     sizeof(sLCTvxIdentCalibration), false, false, false, sLensRow::kSensorAndFocus},
    {CISP_CMD_CH_CAMERA_TVX_IDENT_CALIBRATION_SET, kLcCmdTvxIdentCalibrationSet,
     sizeof(sLCTvxIdentCalibration), 0, false},
    {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, kLcCmdAfIdentCalibration, 0,
     sizeof(sLCAfIdentCalibration), false, false, false, sLensRow::kSensorAndFocus},
    {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, kLcCmdAfIdentCalibrationSet,
     sizeof(sLCAfIdentCalibration), 0, false},
    {CISP_CMD_CH_CAMERA_APS_TVX_INTR_CALIBRATION, kLcCmdApsTvxIntrCalibration, 0,
     sizeof(sLCApsTvxIntrCalibration), false, false, false, sLensRow::kSensorAndFocus},
    {CISP_CMD_CH_CAMERA_APS_TVX_INTR_CALIBRATION_SET, kLcCmdApsTvxIntrCalibrationSet,
     sizeof(sLCApsTvxIntrCalibration), 0, false},
    {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, kLcCmdApsOffsetEstCalibrationGet, 0,
     sizeof(sLCApsOffsetEstCal), false},
    {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, kLcCmdApsOffsetEstCalibrationSet,
     sizeof(sLCApsOffsetEstCal), 0, false},
    {CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, kLcCmdApsStartupCalibrationGet, 0,
     sizeof(sLCApsStartupCalStats), false},
    {CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, kLcCmdApsOffsetCorrectionSchemeSet,
     sizeof(uint32_t), 0, false},
};

// The largest record a lens row carries either way.
constexpr size_t kLensRecordBytes = [] {
    // Evaluated at compile time, so the argument and reply buffers grow with the table and each
    // row's copy fits in them.
    size_t n = 0;
    for (const sLensRow& row : kLensRows)
        n = std::max<size_t>(n, std::max(row.argBytes, row.replyBytes));
    return n;
}();
// Names the record that sets the buffer size. A new row with a larger record stops the build here
// and makes the growth of both stack buffers a deliberate change.
static_assert(kLensRecordBytes == sizeof(sLCApsFieldCalibration));

// A secondary focus loop is the gravity-compensated open loop of an actuator without a position
// sensor: only the modes that need no sensor are its own.
constexpr bool SecondaryApsMode(uint32_t mode) {
    return mode == kApsModeOpenLoop || mode == kApsModeDistance || mode == kApsModeGcol ||
           mode == kApsModeAutomatic;
}
// Counts and not highest values: clamping modes run from 0 to 2, and correction schemes from 0 to
// 4.
constexpr uint32_t kClampingModes = 3;
constexpr uint32_t kCorrectionSchemes = 5;

// Modes 0 to 9 are accepted; a secondary loop is held further to SecondaryApsMode.
constexpr uint32_t kApsModes = 10;

constexpr uint32_t kOisModes = 10;
constexpr uint32_t kOisContactStopProperty = 1316;

// Returns null for an id without a row, which the caller turns into a refusal.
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
// The record of a command's arguments, from the copy the command was served with.
template <class Record>
Record ArgsOf(const uint8_t* args) {
    // Copied with memcpy because a byte pointer promises no alignment for Record. The length is
    // not tested here: the caller must own at least sizeof(Record) readable bytes.
    Record r;
    std::memcpy(&r, args, sizeof(r));
    return r;
}

// Prints the arguments that were posted, together with the outcome. An id without a case prints
// nothing, so a new row in the table needs no entry here.
void LogLensCommand(CIspController& c, uint16_t id, size_t ch, const uint8_t* payload,
                    const uint8_t* reply, int status) {
    // The commands of one word: a position, a distance or a mode.
    const auto word = ArgsOf<int32_t>(payload);
    const char* result = status == 0 ? "OK" : "FAILED";
    const auto channel = static_cast<unsigned>(ch);
    switch (id) {
    case CISP_CMD_CH_APS_POSITION_SET:
        // Positions, distances and offsets are fixed-point in 1/256 steps: a target of 384 prints
        // as 1.5.
        CLogger::Print("[%s] CH = 0x%x   APS POS SET [%f] %s\n", c.ChannelsName(), channel,
                       ArgsOf<sLCCmdApsPositionSet>(payload).target / 256.0, result);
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
        // This is the mode as the lens controller gave it. The caller narrows it for the host
        // after the logging, so the log can show a mode that the host reads as 0.
        std::memcpy(&mode, reply, sizeof(mode));
        CLogger::Print(id == CISP_CMD_CH_APS_RUN_MODE_GET
                           ? "CISP_CMD_CH_APS_RUN_MODE_GET ch %zu modeRequested %d\n"
                           : "CISP_CMD_CH_APS_RUN_MODE_INUSE_GET ch %zu modeInUse %d\n",
                       ch, static_cast<int>(mode));
        break;
    }
    case CISP_CMD_CH_OIS_POSITION_SET: {
        const auto p = ArgsOf<sLCCmdOisPositionSet>(payload);
        CLogger::Print("[%s] CH = 0x%x   OIS POS SET [%f, %f] %s\n", c.ChannelsName(), channel,
                       p.x / 256.0, p.y / 256.0, result);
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
    case CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE: {
        const auto o = ArgsOf<sLCCmdApsFocusOffsetOverwrite>(payload);
        CLogger::Print("[%s] CH = 0x%x   Overwrite Focus Offset with [%f] with flag %d %s\n",
                       c.ChannelsName(), channel, o.offset / 256.0, o.overwrite, result);
        break;
    }
    case CISP_CMD_CH_APS_RAW_OFFSET: {
        // The record mixes plain integers, words 0, 1 and 4, with 1/256 values, words 2 and 3 and
        // both entries of value.
        const auto r = ArgsOf<CLensCtrlDrv::sLCCmdApsRawOffset>(payload);
        CLogger::Print("[%s] CH = 0x%x   Set APS Raw Offset with [%d %d %f %f %d %f %f] %s\n",
                       c.ChannelsName(), channel, r.word[0], r.word[1], r.word[2] / 256.0,
                       r.word[3] / 256.0, r.word[4], r.value[0] / 256.0, r.value[1] / 256.0,
                       result);
        break;
    }
    case CISP_CMD_CH_PWM_MODE_SET: {
        const auto pwm = ArgsOf<sLcCmdPwm>(payload);
        CLogger::Print("[%s] CH = 0x%x   Set PWM mode [%d %d] %s\n", c.ChannelsName(), channel,
                       pwm.a, pwm.b, result);
        break;
    }
    case CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET: {
        const auto limits = ArgsOf<sLCCmdAFSearchLimitsSet>(payload);
        CLogger::Print("[%s] CH = 0x%x   Set closed loop AF search limit with [ %f %f] %s\n",
                       c.ChannelsName(), channel, limits.nearLimit / 256.0, limits.farLimit / 256.0,
                       result);
        break;
    }
    case CISP_CMD_CH_APS_AFE_ON:
        CLogger::Print("[%s] CH = 0x%x   Set APS AFE mode [%s] %s\n", c.ChannelsName(), channel,
                       ArgsOf<uint8_t>(payload) ? "ON" : "OFF", result);
        break;
    case CISP_CMD_CH_OIS_AFE_ON:
        CLogger::Print("[%s] CH = 0x%x   Set OIS AFE mode  [%s] %s\n", c.ChannelsName(), channel,
                       ArgsOf<uint8_t>(payload) ? "ON" : "OFF", result);
        break;
    default:
        break;
    }
}

}  // namespace

namespace {

// The stabiliser's end-stop measurement writes its record into an area of ours, which goes to the
// host whole; the sensor and focus rails are held on for it and given back as they were.
int TvxEndStopCalibrationRun(CLensController& lens, size_t ch, uint8_t* payload,
                             uint32_t* replyLength) {
    // Zeroed so that the host gets zeros for whatever a failed measurement did not write.
    sLCTvxEndStopCalibration record{};
    // The command carries a pointer to the record and not the record itself. The record lives on
    // this stack, so the lens controller must be done with it when Post returns.
    const sLcCmdTvxEndStop area{&record};
    CPowerSupply* supply = CPowerSupply::instance;
    // Filled when the rails are turned on and handed back on restore, so that a rail returns to
    // the state it had before the run.
    bool sensorWasOn = true, focusWasOn = true;
    if (supply) {
        supply->TurnOnRailTemporarily(&sensorWasOn, ch, POWER_RAIL_SENSOR);
        supply->TurnOnRailTemporarily(&focusWasOn, ch, POWER_RAIL_FOCUS);
    }
    const int status = lens.Post(kLcCmdTvxEndStopCalibration, ch, &area, sizeof(area), nullptr, 0);
    // Restored in the reverse order of switching on, and whatever the status of the run.
    if (supply) {
        supply->RestoreTemporaryRailState(focusWasOn, ch, POWER_RAIL_FOCUS);
        supply->RestoreTemporaryRailState(sensorWasOn, ch, POWER_RAIL_SENSOR);
    }
    // The record is sent with its full length even when the run failed; the status tells the host
    // whether to use it.
    std::memcpy(payload, &record, sizeof(record));
    *replyLength = static_cast<uint32_t>(kPayload + sizeof(record));
    return status;
}

}  // namespace

// Serves first the commands that do not fit the table: property writes, the end-stop measurement
// and the dynamic voltage. The rest go through their row: the needed actuator, the frame length
// and the mode range are checked in that order, then the command is posted, logged and its reply
// tidied for the host.
int LensControllerCommand(CIspController& c, uCIspCmd* frame, uint32_t length,
                          uint32_t* replyLength) {
    const size_t ch = Channel(frame);
    CLensController* lens = c.LensController(ch);
    const uint16_t id = frame->hdr.id;
    auto* payload = reinterpret_cast<uint8_t*>(frame) + kPayload;
    // Stays null without a lens controller, which makes the actuator tests below come out false
    // with no test of their own.
    const CLensCtrlDrv* drv = lens ? lens->Driver(ch) : nullptr;
    // The stabiliser's commands need the channel's stabilising actuator.
    const bool ois = drv && drv->OisDevice();
    if (id == CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET) {
        uint32_t value = 0;
        // ois is true only with a driver, and a driver is fetched only from a lens controller, so
        // this test also covers lens.
        if (!ois || length < kPayload + sizeof(value))
            return kNoOis;
        std::memcpy(&value, payload, sizeof(value));
        return lens->PropertyWrite(ch, kOisContactStopProperty, value);
    }
    // Three switches of the position loop are the lens controller's properties.
    static constexpr struct {
        uint16_t id;
        uint32_t property;
    } kApsSwitches[] = {
        {CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, kLcPropertyApsModeSwitch},
        {CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, kLcPropertyApsOffsetCalculation},
        {CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, kLcPropertyApsOffsetCorrection},
    };
    // A matching switch returns from inside the loop; any other id falls through to the commands
    // below.
    for (const auto& sw : kApsSwitches) {
        if (sw.id != id)
            continue;
        if (!lens || length < kPayload + sizeof(uint8_t))
            return kRefused;
        // The byte is passed on as it came and is not reduced to 0 or 1.
        return lens->PropertyWrite(ch, sw.property, ArgsOf<uint8_t>(payload));
    }
    // Kept out of the table because its result comes back through a pointer in the arguments and
    // not through the reply buffer.
    if (id == CISP_CMD_CH_CAMERA_TVX_ENDSTOP_CALIBRATION)
        return lens ? TvxEndStopCalibrationRun(*lens, ch, payload, replyLength) : kRefused;
    // The lens supply's dynamic voltage, for every channel: its enable, and its margin in 1/256.
    if (id == CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE) {
        if (!lens || length < kPayload + sizeof(uint8_t))
            return kRefused;
        const auto on = ArgsOf<uint8_t>(payload);
        const int status = lens->DynamicVoltageEnable(on != 0);
        CLogger::Print("[%s]  Enable Dynamic Voltage to [%d] %s\n", c.ChannelsName(),
                       static_cast<int>(on), Outcome(status));
        return status;
    }
    if (id == CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET) {
        if (!lens || length < kPayload + sizeof(int16_t))
            return kRefused;
        // Signed, so the margin can be negative: -128 stands for -0.5.
        const auto margin = ArgsOf<int16_t>(payload);
        const int status = lens->DynamicVoltageMarginSet(margin);
        CLogger::Print("[%s]  Set Dynamic Voltage Margin to  [%f] %s\n", c.ChannelsName(),
                       static_cast<double>(margin) / 256.0, Outcome(status));
        return status;
    }
    const sLensRow* row = LensRow(id);
    // An id without a row is refused with the same log text, so "no lens controller" can also mean
    // a command that is not in the table.
    if (!row || !lens)
        return Refuse(c, frame, "lens controller");
    if (row->needsOis && !ois)
        return kNoOis;
    const CAutoFocusDevice* af = drv ? drv->AfDevice() : nullptr;
    // A device that offers both kinds of loop counts as primary, so the narrower set of modes
    // applies just where there is no closed or compensated loop with priority, that is, where
    // ApsAvailable is false.
    const bool primary = af && af->ApsAvailable();
    const bool secondary = af && !primary && af->GcolAvailable();
    if (row->needsAps && !(primary || secondary))
        return kNoOis;
    // Stricter than the test above: a gravity-compensated loop alone is not enough for these rows.
    if (row->needsPrimary && !primary)
        return kNoOis;
    // For a command that reads a value argBytes is 0, so the channel header is all that it must
    // bring.
    if (length < kPayload + row->argBytes)
        return kRefused;
    // Filled for every row with four argument bytes, also where they are a distance and no mode.
    // The tests below name their ids, so other commands are not held to a mode range.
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
    // Distance mode passes on either kind of loop. A mode of 10 fails on both, and a mode below 10
    // that SecondaryApsMode does not list fails just on a secondary loop.
    if (id == CISP_CMD_CH_APS_RUN_MODE_SET &&
        (mode >= kApsModes || (secondary && !SecondaryApsMode(mode)))) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid APS mode  0x%08x\n", mode);
        return kNoOis;
    }
    // The host's record is copied once, then checked and used from the copy.
    uint8_t args[kLensRecordBytes] = {};
    std::memcpy(args, payload, row->argBytes);
    // An unknown clamping mode is not refused as a run mode is: a request of 5 is logged and mode
    // 0 is posted in its place. The buffer has to be rewritten too, since Post takes its arguments
    // from there.
    if (id == CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET && mode >= kClampingModes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid APS clamping mode  0x%08x\n",
                       mode);
        mode = 0;
        std::memcpy(args, &mode, sizeof(mode));
    }
    // Handled like the clamping mode: scheme 4 is the last one accepted, and a 5 is logged and
    // posted as 0.
    if (id == CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET && mode >= kCorrectionSchemes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Invalid Offset correctins scheme  0x%08x\n", mode);
        mode = 0;
        std::memcpy(args, &mode, sizeof(mode));
    }
    // Zeroed so that the log and the steps after the call read defined bytes even if the lens
    // controller writes no reply.
    uint8_t reply[kLensRecordBytes] = {};
    // A calibration holds the rails it needs on, and gives them back as they were.
    CPowerSupply* supply = row->rails != sLensRow::kNoRails ? CPowerSupply::instance : nullptr;
    // For a focus-only run sensorWasOn is neither filled nor used, because the sensor rail is left
    // out on both sides of the call.
    bool sensorWasOn = true, focusWasOn = true;
    if (supply) {
        if (row->rails == sLensRow::kSensorAndFocus)
            supply->TurnOnRailTemporarily(&sensorWasOn, ch, POWER_RAIL_SENSOR);
        supply->TurnOnRailTemporarily(&focusWasOn, ch, POWER_RAIL_FOCUS);
    }
    // Arguments and reply have separate buffers, so the reply cannot disturb the arguments that
    // are logged afterwards.
    const int status =
        lens->Post(row->lensCommand, ch, args, row->argBytes, reply, row->replyBytes);
    // Reached whether the command succeeded or not, so a failed calibration does not leave a rail
    // switched on. An early return placed between the two blocks would break that.
    if (supply) {
        supply->RestoreTemporaryRailState(focusWasOn, ch, POWER_RAIL_FOCUS);
        if (row->rails == sLensRow::kSensorAndFocus)
            supply->RestoreTemporaryRailState(sensorWasOn, ch, POWER_RAIL_SENSOR);
    }
    LogLensCommand(c, id, ch, args, reply, status);
    // Commands without a reply end here, with the caller's reply length untouched.
    if (row->replyBytes == 0)
        return status;
    // Replies that hold a mode are narrowed to values the host knows before they are copied out.
    // Here 1 to 9 pass, and anything else reads as 0.
    if (id == CISP_CMD_CH_OIS_RUN_MODE_GET) {
        std::memcpy(&mode, reply, sizeof(mode));
        mode = mode >= 1 && mode < kOisModes ? mode : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    } else if (id == CISP_CMD_CH_APS_RUN_MODE_GET || id == CISP_CMD_CH_APS_RUN_MODE_INUSE_GET) {
        // The automatic request reads as 0 once in use.
        std::memcpy(&mode, reply, sizeof(mode));
        // The automatic mode is hidden just from the in-use query; the query for the requested
        // mode still reports it.
        const bool shown = mode >= 1 && mode < kApsModes &&
                           !(id == CISP_CMD_CH_APS_RUN_MODE_INUSE_GET && mode == kApsModeAutomatic);
        mode = shown ? mode : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    } else if (id == CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET) {
        std::memcpy(&mode, reply, sizeof(mode));
        // A mode of 3 or more reads as 0, in line with the range accepted by the set command.
        mode = mode == 2 ? 2 : mode == 1 ? 1 : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    } else if (id == CISP_CMD_CH_OIS_BOOST_MODE_GET) {
        std::memcpy(&mode, reply, sizeof(mode));
        // Anything but 1 reads as off, so the host sees no other value.
        mode = mode == 1 ? 1 : 0;
        std::memcpy(reply, &mode, sizeof(mode));
    }
    // Sent even when the status is a failure, unlike in FocusActuatorCommand, which answers with a
    // length just on success.
    std::memcpy(payload, reply, row->replyBytes);
    *replyLength = static_cast<uint32_t>(kPayload + row->replyBytes);
    return status;
}

// The radar's quiet window: a non-zero request switches the window off on the channel's capture,
// 0 switches it on. The exposure's projector commands that the channels do not serve are refused.
int IlluminationCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    constexpr uint64_t kTambourWindowRadar = 0x20171013;
    // Any other id that is routed to this handler ends here.
    if (frame->hdr.id != CISP_CMD_CH_PROX_OFF)
        return Refuse(c, frame, "projector");
    CICBase* capture = c.Capture(Channel(frame));
    if (!capture)
        return Refuse(c, frame, "capture");
    sCIspCmdChWord request;
    std::memcpy(&request, frame, sizeof request);
    // The word that switches the window off comes from the capture itself, so it can differ
    // between captures; switching on sends a plain 0.
    capture->SpecialFn(0, kTambourWindowRadar,
                       request.value != 0 ? capture->QuietWindowOffWord() : uint64_t{0}, 0);
    return 0;
}

int FaceDetectorCommand(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    // Offline detection on the host's image is refused: its requests would go on the channel's
    // offline face-detection pipe, which the image flow binds to an input it takes nothing from,
    // so the host's image and output buffers would never come back.
    return Refuse(c, frame, "face detector");
}

int StabiliserBiasSet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t, uint32_t*) {
    int status = 0;
    // Word k goes to property 0x510 + k, so word[5] lands in 0x515. A failed write does not stop
    // the later ones, which means that a failing status can leave some of the words changed.
    for (size_t k = 0; k < sCIspCmdChStabiliserBias::kWords; k++)
        status |= CapturePropertyWrite(c, r.hdr, kStabiliserBiasFirst + static_cast<uint32_t>(k),
                                       r.word[k]);
    return status;
}

int StabiliserBiasGet(CIspController& c, sCIspCmdChStabiliserBias& r, uint32_t,
                      uint32_t* replyLength) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    // Returns before the reply length is set, so a channel without a capture answers with a status
    // alone.
    if (!capture)
        return kRefused;
    int status = 0;
    for (size_t k = 0; k < sCIspCmdChStabiliserBias::kWords; k++) {
        // Declared inside the loop so that a failed read gives 0 and not the previous word's
        // value.
        uint32_t value = 0;
        status |=
            capture->PropertyRead(ch, kStabiliserBiasFirst + static_cast<uint32_t>(k), &value);
        r.word[k] = value;
    }
    *replyLength = sizeof r;
    return status;
}

int DacClampEnableSet(CIspController& c, sCIspCmdChDacClampEnableSet& r, uint32_t, uint32_t*) {
    // A missing capture is refused inside the helper, so no test is needed here.
    return CapturePropertyWrite(c, r.hdr, kPropertyDacClamp, r.enable);
}

int ApsOffsetManualSet(CIspController& c, sCIspCmdChApsOffsetManualSet& r, uint32_t, uint32_t*) {
    return CapturePropertyWrite(c, r.hdr, kPropertyApsOffset, r.offset);
}

int FaceDetectionInputSet(CIspController& c, sCIspCmdChFaceDetectionInputSet& r, uint32_t,
                          uint32_t*) {
    const size_t ch = r.hdr.channel;
    // A reference into the controller's own record, so the two assignments below are the whole
    // effect. No capture is asked for, and the command succeeds without one.
    sChannelFaceDetection& record = c.FaceDetectionRecord(ch);
    record.fdInputWidth = r.input[0];
    record.fdInputHeight = r.input[1];
    CLogger::Print("[%s] CH = 0x%x   FD Input Set %s\n", c.ChannelsName(),
                   static_cast<unsigned>(ch), "");
    return 0;
}

int FaceDetectionImageOrientationSet(CIspController& c,
                                     sCIspCmdChFaceDetectionImageOrientationSet& r, uint32_t,
                                     uint32_t*) {
    const size_t ch = r.hdr.channel;
    CICBase* capture = c.Capture(ch);
    // The host's value is handed on as it is, and the capture's status is the answer.
    return capture ? capture->SetImageOrientation(ch, r.orientation) : kRefused;
}

}  // namespace module_device_commands
