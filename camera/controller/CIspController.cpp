/*
 * Serves the host's command frames and runs the camera's life cycle through one main state machine
 * and one machine for each channel. Process hands a frame to Serve, which checks it against its
 * table row and either calls a global handler or lets RouteChannelCommand post an event to each
 * target channel's machine, whose action runs the handler or passes the frame to the channels'
 * side. Events carry no arguments, so m_frame, m_length, m_replyLength and the start mask hand
 * them to the actions, and commands must be served one at a time. Channels leave IDLE through a
 * global START.
 */
#include "camera/controller/CIspController.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/abi/warden_control.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/multicam_routing.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/capture_control_commands.h"
#include "camera/controller/channel_buffers.h"
#include "camera/controller/channel_control_commands.h"
#include "camera/controller/channel_setup.h"
#include "camera/controller/color_calibration.h"
#include "camera/controller/defaults_3a.h"
#include "camera/controller/exposure_commands.h"
#include "camera/controller/face_detection_commands.h"
#include "camera/controller/frame_history_capture.h"
#include "camera/controller/frame_history_commands.h"
#include "camera/controller/global_commands.h"
#include "camera/controller/led_commands.h"
#include "camera/controller/module_device_commands.h"
#include "camera/controller/multicam_commands.h"
#include "camera/controller/output_commands.h"
#include "camera/controller/platform_commands.h"
#include "camera/controller/processing_commands.h"
#include "camera/controller/projector_commands.h"
#include "camera/controller/property_commands.h"
#include "camera/controller/sensor_commands.h"
#include "camera/controller/sensor_link_commands.h"
#include "camera/controller/tof_commands.h"
#include "camera/controller/tone_commands.h"
#include "camera/controller/typed_handler.h"
#include "camera/controller/white_balance_commands.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CHostMetaDataService.h"
#include "camera/flow/services/CLensService.h"
#include "camera/records/command_names.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/kernel.h"

using C = CIspController;

namespace {

// Ids that RouteChannelCommand posts as CMD_ANY, the one command event that runs ChannelCmd on a
// channel still in IDLE; CMD ends there in ChannelCmdInvalid. They are also let through while the
// main machine is READY, before a START, so that the host can, for example, ask for a channel's
// information or install a sensor early. An id taken off this list is refused on a channel that
// was not set up. Being listed does not choose the handler: that still comes from the command
// table or the channels' side.
constexpr uint16_t kAnyTime[] = {
    CISP_CMD_CH_BUFFER_RETURN,
    CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET,
    CISP_CMD_CH_CAMERA_CONFIG_GET,
    CISP_CMD_CH_I2C_READ,
    CISP_CMD_CH_I2C_WRITE,
    CISP_CMD_CH_INFO_GET,
    CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET,
    CISP_CMD_CH_BUFFER_RECYCLE_START,
    CISP_CMD_CH_BUFFER_RECYCLE_STOP,
    CISP_CMD_CH_BUFFER_POOL_CONFIG_GET,
    CISP_CMD_CH_BUFFER_POOL_CONFIG_SET,
    CISP_CMD_CH_DATA_FILE_LOAD,
    CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD,
    CISP_CMD_CH_HW_INFO_GET,
    CISP_CMD_CH_SENSOR_INSTALL,
    CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE,
};
// A frame of one of these addressed to channel 0, 1 or 4 goes to channel 0 while channel 0 is
// the statistics master of a synchronised session.
constexpr uint16_t kStatsMasterRedirect[] = {
    CISP_CMD_CH_AE_STROBE_PARAM_GET,
    CISP_CMD_CH_AE_STROBE_PARAM_SET,
    CISP_CMD_CH_AE_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_MODE_SET,
    CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET,
    CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET,
    CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET,
    CISP_CMD_TOVRA_CH_AF_FOCUS_HINT,
    CISP_CMD_TOVRA_CH_AF_FOCUS_NOW,
};
// A multi-channel frame of one of these keeps the master as a target whatever it can serve.
constexpr uint16_t kAlwaysMaster[] = {
    CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET,
    CISP_CMD_TOVRA_CH_AF_FOCUS_HINT,
    CISP_CMD_TOVRA_CH_AF_FOCUS_NOW,
};
// A multi-channel frame of one of these reaches the other channels of the group as well.
constexpr uint16_t kGroupCommands[] = {
    CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO,
    CISP_CMD_CH_AE_BIAS_EXPOSURE_SET,
    CISP_CMD_CH_AE_FRAME_RATE_MAX_SET,
    CISP_CMD_CH_AE_FRAME_RATE_MIN_SET,
    CISP_CMD_CH_AE_STABILITY_SET,
    CISP_CMD_CH_AE_UPDATE_SUSPEND,
    CISP_CMD_CH_AE_UPDATE_RESUME,
    CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET,
    CISP_CMD_CH_AE_2WAYSPEED_SET,
    CISP_CMD_CH_AWB_UPDATE_SUSPEND,
    CISP_CMD_CH_AWB_UPDATE_RESUME,
    CISP_CMD_CH_AF_EARLYOUT_SET,
    CISP_CMD_CH_AF_SEARCH_POS_SET,
    CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND,
    CISP_CMD_CH_SENSOR_BLC_UPDATE_RESUME,
    CISP_CMD_CH_HISTOGRAM_ENABLE,
    CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE,
    CISP_CMD_CH_ALS_SUSPEND,
    CISP_CMD_CH_ALS_RESUME,
    CISP_CMD_CH_CNR_START,
    CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET,
    CISP_CMD_CH_CNR_CAPTURE_ENABLE,
    CISP_CMD_CH_SQRT_TONECURVE_ENABLE,
    CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET,
    CISP_CMD_CH_LTM_UPDATE_SUSPEND,
    CISP_CMD_CH_LTM_UPDATE_RESUME,
    CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET,
    CISP_CMD_TOVRA_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET,
    CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET,
    CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_SET,
    CISP_CMD_TOVRA_CH_AE_TILES_MATRIX_METADATA_ENABLE,
    CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_SET,
    CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET,
    CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET,
    CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET,
    CISP_CMD_TOVRA_CH_AF_WINDOW_FD_CONFIG,
    CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET,
    CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET,
    CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE,
    CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET,
    CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET,
    CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE,
    CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_ENABLE,
    CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL,
    CISP_CMD_TOVRA_CH_AF_WINDOW_FLOATING_CONFIG,
    CISP_CMD_TOVRA_CH_TONE_CURVE_ADAPTATION_START,
    CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_SUSPEND,
    CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_RESUME,
};
// Commands that only a channel with a white balance serves.
constexpr uint16_t kWhiteBalanceFamily[] = {
    CISP_CMD_CH_AWB_START,
    CISP_CMD_CH_AWB_STOP,
    CISP_CMD_CH_AWB_CCT_GET,
    CISP_CMD_CH_AWB_CCT_MANUAL,
    CISP_CMD_CH_AWB_CALIB_TABLE_SET,
    CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_AWB_2ND_GAIN_MANUAL,
    CISP_CMD_CH_AWB_2ND_GAIN_GET,
    CISP_CMD_CH_AWB_FLASH_GAIN_SET,
    CISP_CMD_CH_AWB_UPDATE_SUSPEND,
    CISP_CMD_CH_AWB_UPDATE_RESUME,
    CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET,
    CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET,
    CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET,
};

// For these RouteChannelCommand looks at the channel's state itself and answers "not accepted now"
// while it streams, without posting an event. The channel table could not make this difference,
// because in STREAMING it takes CMD for whatever id the frame carries. In the other states they go
// on as an ordinary CMD, which a channel in IDLE answers with a failure.
constexpr uint16_t kNotWhileStreaming[] = {CISP_CMD_CH_SENSOR_NVM_GET,
                                           CISP_CMD_CH_SENSOR_NVM_RELOAD,
                                           CISP_CMD_TOVRA_CH_LOCAL_HISTOGRAM_ENABLE};
// The reverse of the list above: outside STREAMING the answer is "not accepted now", and STANDBY
// counts as outside. The host can send the same frame again once the channel runs.
constexpr uint16_t kOnlyWhileStreaming[] = {CISP_CMD_CH_AE_INTEGRATION_TIME_SET,
                                            CISP_CMD_CH_FOCUS_POSITION_SET};
// These are let through while the main machine is READY or READY_IDLE, where most other channel
// commands are refused. They are posted as CMD, not CMD_ANY, so the channel's own machine still
// has the last word and an IDLE channel answers through ChannelCmdInvalid. After a START the list
// plays no part: its ids then fall into the general case, which posts CMD as well.
constexpr uint16_t kBeforeStart[] = {
    CISP_CMD_CH_CAMERA_CONFIG_SELECT,
    CISP_CMD_CH_EDGE_MAP_CONFIG_GET,
    CISP_CMD_CH_CROP_GET,
    CISP_CMD_CH_CROP_SET,
    CISP_CMD_CH_CROP_SCL1_GET,
    CISP_CMD_CH_CROP_SCL1_SET,
    CISP_CMD_CH_OUTPUT_CONFIG_GET,
    CISP_CMD_CH_OUTPUT_CONFIG_SET,
    CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET,
    CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET,
};

// The host waits for no answer to these.
constexpr uint16_t kNeverAnswered[] = {CISP_CMD_POWER_DOWN, CISP_CMD_CH_MC_VGL_ISP_INFO_SET};

// The array's length is deduced from the argument, so a list can grow without a count to keep in
// step. The search is linear: the order of ids inside these lists is free, unlike that of the
// command table. An id may stand in several lists, and then the order in which the caller asks
// decides.
template <size_t N>
constexpr bool In(const uint16_t (&set)[N], uint16_t id) {
    return std::find(std::begin(set), std::end(set), id) != std::end(set);
}

// The word after a channel command's header (the frame has room for it, whatever its length).
uint32_t ChannelWord(const uCIspCmd* frame) {
    // Copied out rather than read through a cast pointer, so neither the frame's alignment nor its
    // declared type matters. When the frame is served from the controller's own room, the bytes
    // past its length were zeroed, so a word the host did not send reads as 0 there.
    sCIspCmdChWord r;
    std::memcpy(&r, frame, sizeof r);
    return r.value;
}

// A short name for the log lines. For an id that has no name it also logs an error of its own, so
// it is called where the id is about to be printed and not merely tested.
const char* GetName(uint16_t id) {
    return CIspController::CmdStringGet(id);
}

constexpr int kNotAccepted = 1;  // a machine's "no transition": status 2

}  // namespace

// Each State row owns the Transition rows below it, up to the next State. A transition names the
// event, the state it leads to and the action to run; a null action accepts the event and does
// nothing. STOP in STARTED leads back to STARTED, since other channels may still run, so STARTED
// is left through POWER_OFF alone. RESET has no row there and is therefore not taken once the
// camera was started. POWER_OFF runs ForcePowerOffEvent from STARTED, which first stops what is
// running, and the empty PowerOffEvent from the two ready states.
const sCFSMElem C::kMainTable[] = {
    sCFSMElem::Begin("FSM"),
    sCFSMElem::State(kMainOff, "OFF", nullptr, nullptr),
    sCFSMElem::Transition(kPowerOn, "POWER_ON", kMainReady, "READY", &PowerOnEvent),
    sCFSMElem::State(kMainReady, "READY", nullptr, nullptr),
    sCFSMElem::Transition(kReset, "RESET", kMainReady, "READY", &ResetEvent),
    sCFSMElem::Transition(kStop, "STOP", kMainReady, "READY", nullptr),
    sCFSMElem::Transition(kStart, "START", kMainStarted, "STARTED", &StartEvent),
    sCFSMElem::Transition(kPowerOff, "POWER_OFF", kMainOff, "OFF", &PowerOffEvent),
    sCFSMElem::State(kMainReadyIdle, "READY_IDLE", nullptr, nullptr),
    sCFSMElem::Transition(kReset, "RESET", kMainReady, "READY", &ResetEvent),
    sCFSMElem::Transition(kStop, "STOP", kMainReadyIdle, "READY_IDLE", nullptr),
    sCFSMElem::Transition(kStart, "START", kMainStarted, "STARTED", &StartEvent),
    sCFSMElem::Transition(kPowerOff, "POWER_OFF", kMainOff, "OFF", &PowerOffEvent),
    sCFSMElem::State(kMainStarted, "STARTED", nullptr, nullptr),
    sCFSMElem::Transition(kStart, "START", kMainStarted, "STARTED", &StartEvent),
    sCFSMElem::Transition(kStop, "STOP", kMainStarted, "STARTED", &StopEvent),
    sCFSMElem::Transition(kPowerOff, "POWER_OFF", kMainOff, "OFF", &ForcePowerOffEvent),
    sCFSMElem::End(),
};

// A channel is set up from IDLE, and its first command or start moves it on from SETUP. RESET and
// TEARDOWN have rows in SETUP and READY but not in STREAMING, which is why StopEvent posts STOP to
// a streaming channel before it posts TEARDOWN. START in STREAMING and STOP in IDLE, SETUP and
// READY have no action, so a repeated start or stop is answered as done. CMD and CMD_ANY differ in
// IDLE only, where CMD is refused. STANDBY is entered from STREAMING and resumes through START.
const sCFSMElem C::kChannelTable[] = {
    sCFSMElem::Begin("FSMCh"),
    sCFSMElem::State(kChIdle, "IDLE", nullptr, nullptr),
    sCFSMElem::Transition(kChCmdAny, "CMD_ANY", kChIdle, "IDLE", &ChannelCmd),
    sCFSMElem::Transition(kChCmd, "CMD", kChIdle, "IDLE", &ChannelCmdInvalid),
    sCFSMElem::Transition(kChStop, "STOP", kChIdle, "IDLE", nullptr),
    sCFSMElem::Transition(kChSetup, "SETUP", kChSetUp, "SETUP", &ChannelSetupAction),
    sCFSMElem::State(kChSetUp, "SETUP", nullptr, nullptr),
    sCFSMElem::Transition(kChReset, "RESET", kChSetUp, "SETUP", &ChannelResetAction),
    sCFSMElem::Transition(kChCmdAny, "CMD_ANY", kChReady, "READY", &ChannelCmd),
    sCFSMElem::Transition(kChCmd, "CMD", kChReady, "READY", &ChannelCmd),
    sCFSMElem::Transition(kChStop, "STOP", kChSetUp, "SETUP", nullptr),
    sCFSMElem::Transition(kChStart, "START", kChStreaming, "STREAMING", &ChannelStartAction),
    sCFSMElem::Transition(kChTearDown, "TEARDOWN", kChIdle, "IDLE", &ChannelTearDownAction),
    sCFSMElem::State(kChReady, "READY", nullptr, nullptr),
    sCFSMElem::Transition(kChReset, "RESET", kChSetUp, "SETUP", &ChannelResetAction),
    sCFSMElem::Transition(kChCmdAny, "CMD_ANY", kChReady, "READY", &ChannelCmd),
    sCFSMElem::Transition(kChCmd, "CMD", kChReady, "READY", &ChannelCmd),
    sCFSMElem::Transition(kChStop, "STOP", kChReady, "READY", nullptr),
    sCFSMElem::Transition(kChStart, "START", kChStreaming, "STREAMING", &ChannelStartAction),
    sCFSMElem::Transition(kChTearDown, "TEARDOWN", kChIdle, "IDLE", &ChannelTearDownAction),
    sCFSMElem::State(kChStandby, "STANDBY", nullptr, nullptr),
    sCFSMElem::Transition(kChStop, "STOP", kChReady, "READY", &ChannelStopAction),
    sCFSMElem::Transition(kChStart, "START", kChStreaming, "STREAMING", &ChannelStartAction),
    sCFSMElem::Transition(kChCmdAny, "CMD_ANY", kChStandby, "STANDBY", &ChannelCmd),
    sCFSMElem::Transition(kChCmd, "CMD", kChStandby, "STANDBY", &ChannelCmd),
    sCFSMElem::State(kChStreaming, "STREAMING", nullptr, nullptr),
    sCFSMElem::Transition(kChStart, "START", kChStreaming, "STREAMING", nullptr),
    sCFSMElem::Transition(kChCmdAny, "CMD_ANY", kChStreaming, "STREAMING", &ChannelCmd),
    sCFSMElem::Transition(kChCmd, "CMD", kChStreaming, "STREAMING", &ChannelCmd),
    sCFSMElem::Transition(kChStandbyEvent, "STANDBY", kChStandby, "STANDBY", &ChannelStandby),
    sCFSMElem::Transition(kChStop, "STOP", kChReady, "READY", &ChannelStopAction),
    sCFSMElem::End(),
};

// Sorted by id. A channel command that is no row here still reaches the generation controller
// through the machines, with the channel header as its least length; one that no family serves
// answers 1. Where the generation serves an id itself, its handler replaces the one here.
#define GLOBAL(ID, LEAST, HANDLER) {ID, #ID, LEAST, false, HANDLER}
// The id is used twice, as the search key and, turned into a string, as the row's name. The flag
// tells Serve whether the header carries a channel; GLOBAL differs from this in the flag alone.
// Handlers built from Typed are written in an extra pair of parentheses because the comma between
// the template's arguments would otherwise split them into two macro arguments.
#define CHANNEL(ID, LEAST, HANDLER) {ID, #ID, LEAST, true, HANDLER}
namespace sc = sensor_commands;
namespace cc = channel_control_commands;
namespace ae = exposure_commands;
namespace wb = white_balance_commands;
namespace fh = frame_history_commands;
namespace oc = output_commands;
namespace pc = processing_commands;
namespace tc = tone_commands;
namespace pf = platform_commands;
namespace cap = capture_control_commands;
namespace mc = multicam_commands;
namespace prop = property_commands;
namespace gc = global_commands;
namespace sl = sensor_link_commands;
namespace md = module_device_commands;
namespace fdc = face_detection;
namespace led = led_commands;
namespace tof = tof_commands;
namespace pj = projector_commands;
// Find searches this table by halves, so a new row must go in at its id's place; out of order, it
// or its neighbours would not be found. The second column is the least frame length that Serve
// accepts before a handler runs, and a get whose least length is the bare header still has its
// answer checked against the frame's room afterwards. A null handler on a channel row sends the
// frame to the channels' side; START, STOP, RESET and STANDBY of a channel never get that far, as
// RouteChannelCommand turns them into events of their own.
const sHostCommand C::kCommands[] = {
    GLOBAL(CISP_CMD_START, sizeof(sCIspCmdGlobalWord), (&Typed<sCIspCmdGlobalWord, &GlobalStart>)),
    GLOBAL(CISP_CMD_STOP, sizeof(sCIspCmdGlobalWord), (&Typed<sCIspCmdGlobalWord, &GlobalStop>)),
    GLOBAL(CISP_CMD_RESET, sizeof(sCIspControllerCmdHdr), &GlobalReset),
    GLOBAL(CISP_CMD_CONFIG_GET, sizeof(sCIspControllerCmdHdr),
           (&Typed<sCIspCmdConfigGet, &ConfigGet>)),
    GLOBAL(CISP_CMD_PRINT_ENABLE, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::PrintEnable>)),
    // The register file takes its first register from the channel word. The boot and the ping
    // below are channel commands of the generation's.
    CHANNEL(CISP_CMD_REG_FILE_LOAD, sizeof(sCIspCmdRegFileLoad),
            (&Typed<sCIspCmdRegFileLoad, &pf::RegFileLoad>)),
    GLOBAL(CISP_CMD_BUILDINFO, sizeof(sCIspCmdBuildInfo),
           (&Typed<sCIspCmdBuildInfo, &gc::BuildInfo>)),
    GLOBAL(CISP_CMD_TIMEPROFILE_START, sizeof(sCIspControllerCmdHdr), &gc::TimeProfileStart),
    GLOBAL(CISP_CMD_TIMEPROFILE_STOP, sizeof(sCIspControllerCmdHdr), &gc::TimeProfileStop),
    GLOBAL(CISP_CMD_TIMEPROFILE_SHOW, sizeof(sCIspControllerCmdHdr), &gc::TimeProfileShow),
    GLOBAL(CISP_CMD_DMAINFO_SHOW, sizeof(sCIspControllerCmdHdr), &gc::DmaInfoShow),
    GLOBAL(CISP_CMD_CLOCK_SET, sizeof(sCIspCmdGlobalDoubleWord),
           (&Typed<sCIspCmdGlobalDoubleWord, &gc::ClockSet>)),
    GLOBAL(CISP_CMD_NIMBUS2_CLOCK_SET, sizeof(sCIspCmdNimbus2ClockSet),
           (&Typed<sCIspCmdNimbus2ClockSet, &gc::Nimbus2ClockSet>)),
    GLOBAL(CISP_CMD_FRAME_COALESCE_FREQ_SET, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::FrameCoalesceFreqSet>)),
    GLOBAL(CISP_CMD_FW_RUN_MODE, sizeof(sCIspCmdFwRunMode),
           (&Typed<sCIspCmdFwRunMode, &gc::FwRunMode>)),
    GLOBAL(CISP_CMD_GET_BES_PARA, sizeof(sCIspCmdGetBesPara),
           (&Typed<sCIspCmdGetBesPara, &gc::GetBesPara>)),
    GLOBAL(CISP_CMD_POWER_DOWN, sizeof(sCIspControllerCmdHdr), &gc::PowerDown),
    GLOBAL(CISP_CMD_SET_ISP_PMU_BASE, sizeof(sCIspCmdGlobalDoubleWord),
           (&Typed<sCIspCmdGlobalDoubleWord, &gc::SetIspPmuBase>)),
    GLOBAL(CISP_CMD_SET_ISP_RPC_CHECK_CMD, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::SetIspRpcCheck>)),
    GLOBAL(CISP_CMD_RPC_ENABLE, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &RpcEnable>)),
    GLOBAL(CISP_CMD_FLICKER_FREQ_SET, sizeof(sCIspCmdFlickerFreqSet),
           (&Typed<sCIspCmdFlickerFreqSet, &gc::FlickerFreqSet>)),
    GLOBAL(CISP_CMD_PREVIEW_FRAME_RATE_SET, sizeof(sCIspCmdPreviewFrameRateSet),
           (&Typed<sCIspCmdPreviewFrameRateSet, &gc::SetPreviewFrameRate>)),
    GLOBAL(CISP_CMD_PLATFORM_INFO, sizeof(sCIspCmdPlatformInfo),
           (&Typed<sCIspCmdPlatformInfo, &gc::PlatformInfo>)),
    CHANNEL(CISP_CMD_BOOT, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_PING, sizeof(sCIspControllerCmdHdrCh), nullptr),
    GLOBAL(CISP_CMD_CONFIG_GET_EXT, sizeof(sCIspCmdConfigGetExt),
           (&Typed<sCIspCmdConfigGetExt, &gc::ConfigGetExt>)),
    GLOBAL(CISP_CMD_POWER_DEVICE_ON, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::PowerDeviceOn>)),
    GLOBAL(CISP_CMD_POWER_DEVICE_OFF, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::PowerDeviceOff>)),
    GLOBAL(CISP_CMD_WARDEN_CTRL_SET, sizeof(sCIspCmdWardenControlSet),
           (&Typed<sCIspCmdWardenControlSet, &WardenControlSet>)),
    GLOBAL(CISP_CMD_TRACE_ENABLE, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &TraceEnable>)),
    GLOBAL(CISP_CMD_STATS_MASTER_SET, sizeof(sCIspCmdStatsMasterSet),
           (&Typed<sCIspCmdStatsMasterSet, &gc::StatsMasterSet>)),
    GLOBAL(CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::IrRgbStereoDepthEnable>)),
    GLOBAL(CISP_CMD_ISP_CLOCK_SET, sizeof(sCIspCmdIspClockSet),
           (&Typed<sCIspCmdIspClockSet, &gc::IspClockSet>)),
    GLOBAL(CISP_CMD_SUSPEND, sizeof(sCIspControllerCmdHdr), &GlobalSuspend),
    CHANNEL(CISP_CMD_CH_START, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_STOP, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_RESET, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_STANDBY, sizeof(sCIspCmdChWord), nullptr),
    CHANNEL(CISP_CMD_CH_BUFFER_RETURN, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, sizeof(sCIspCmdChCameraConfig), nullptr),
    CHANNEL(CISP_CMD_CH_CAMERA_CONFIG_GET, sizeof(sCIspCmdChCameraConfig), nullptr),
    CHANNEL(CISP_CMD_CH_CAMERA_CONFIG_SELECT, sizeof(sCIspCmdChWord), nullptr),
    CHANNEL(CISP_CMD_CH_I2C_READ, sizeof(sCIspCmdChI2c), (&Typed<sCIspCmdChI2c, &sl::I2cRead>)),
    CHANNEL(CISP_CMD_CH_I2C_WRITE, sizeof(sCIspCmdChI2c), (&Typed<sCIspCmdChI2c, &sl::I2cWrite>)),
    CHANNEL(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), nullptr),
    CHANNEL(CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cc::BufferRecycleModeSet>)),
    CHANNEL(CISP_CMD_CH_BUFFER_RECYCLE_START, sizeof(sCIspControllerCmdHdrCh),
            &cc::BufferRecycleStart),
    CHANNEL(CISP_CMD_CH_BUFFER_RECYCLE_STOP, sizeof(sCIspControllerCmdHdrCh),
            &cc::BufferRecycleStop),
    CHANNEL(CISP_CMD_CH_SET_FILE_LOAD, sizeof(sCIspCmdChSetFileLoad),
            (&Typed<sCIspCmdChSetFileLoad, &cc::SetFileLoad>)),
    CHANNEL(CISP_CMD_CH_CAPTURE_MODE_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_RAW_FRAME_PROCESS_GO, sizeof(sCIspControllerCmdHdrCh),
            &cc::RawFrameProcessGo),
    CHANNEL(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, sCIspCmdChSifPixelFormatSet::kRequest,
            (&Typed<sCIspCmdChSifPixelFormatSet, &sl::SifPixelFormatSet>)),
    CHANNEL(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, sizeof(sCIspCmdChWord), nullptr),
    CHANNEL(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, sizeof(sCIspCmdChBufferPoolInfoSet),
            &cc::BufferPoolConfigSet),
    CHANNEL(CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::MipiFreqCurrentGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, sizeof(sCIspCmdChLinkFrequencyGet),
            (&Typed<sCIspCmdChLinkFrequencyGet, &sl::MipiFrequencyGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::MipiFreqSelect>)),
    CHANNEL(CISP_CMD_CH_ISO_PARAMS_SET, sizeof(sCIspCmdChIsoParams),
            (&Typed<sCIspCmdChIsoParams, &cap::IsoParamsSet>)),
    CHANNEL(CISP_CMD_CH_ISO_PARAMS_GET, sizeof(sCIspCmdChIsoParams),
            (&Typed<sCIspCmdChIsoParams, &cap::IsoParamsGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::PixFreqCurrentGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, sizeof(sCIspCmdChLinkFrequencyGet),
            (&Typed<sCIspCmdChLinkFrequencyGet, &sl::PixFrequencyGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::PixFreqSelect>)),
    CHANNEL(CISP_CMD_CH_CAMERA_ERR_COUNT_GET, sizeof(sCIspCmdChCameraErrCountGet),
            (&Typed<sCIspCmdChCameraErrCountGet, &cap::ErrorCountGet>)),
    CHANNEL(CISP_CMD_CH_PROPERTY_WRITE, sizeof(sCIspCmdChProperty),
            (&Typed<sCIspCmdChProperty, &prop::Write>)),
    CHANNEL(CISP_CMD_CH_PROPERTY_READ, sizeof(sCIspCmdChProperty),
            (&Typed<sCIspCmdChProperty, &prop::Read>)),
    CHANNEL(CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, sizeof(sCIspCmdChMetaDataDebugInfoEnable),
            (&Typed<sCIspCmdChMetaDataDebugInfoEnable, &cc::MetaDataDebugInfoEnable>)),
    CHANNEL(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, sizeof(sCIspCmdChLocalRawBufferEnable),
            (&Typed<sCIspCmdChLocalRawBufferEnable, &cc::LocalRawBufferEnable>)),
    CHANNEL(CISP_CMD_CH_META_DATA_ENABLE, sizeof(sCIspCmdChMetaDataEnable),
            (&Typed<sCIspCmdChMetaDataEnable, &cc::MetaDataEnable>)),
    CHANNEL(CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, sizeof(sCIspCmdChCameraAlignmentCalSet),
            (&Typed<sCIspCmdChCameraAlignmentCalSet, &cap::AlignmentCalSet>)),
    CHANNEL(CISP_CMD_CH_FRAMEHISTORY_DEPTH_SET, sizeof(sCIspCmdChFrameHistoryDepthSet),
            (&Typed<sCIspCmdChFrameHistoryDepthSet, &cap::FrameHistoryDepthSet>)),
    CHANNEL(CISP_CMD_CH_FRAMEHISTORY_CAPTURE_NOW, sCIspCmdChFrameHistoryCapture::kBytes,
            &cap::FrameHistoryCaptureNow),
    CHANNEL(CISP_CMD_CH_FRAMEHISTORY_ATTACH_OLD_FRAME, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &cap::FrameHistoryAttachOldFrame>)),
    CHANNEL(CISP_CMD_CH_MULTI_CAM_ENABLE, sizeof(sCIspCmdChMultiCamEnable),
            (&Typed<sCIspCmdChMultiCamEnable, &mc::MultiCamEnable>)),
    CHANNEL(CISP_CMD_CH_DSC_STREAMING_MODE_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &cap::StreamingModeSet>)),
    CHANNEL(CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &cap::QudraFullResCaptureEnable>)),
    CHANNEL(CISP_CMD_CH_CAPTURE_NOW, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cap::CaptureNow>)),
    CHANNEL(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::MipiFrequencyTotalGet>)),
    CHANNEL(CISP_CMD_CH_AE_EV_MINUS_ENABLE, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &cap::EvMinusEnable>)),
    CHANNEL(CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cap::CapturePrepare>)),
    CHANNEL(CISP_CMD_CH_QUADRA_FULL_RES_CAPTURE_CONFIG, sizeof(sCIspCmdChCaptureSwitch),
            (&Typed<sCIspCmdChCaptureSwitch, &cap::QuadraFullResCaptureConfig>)),
    CHANNEL(CISP_CMD_CH_OIS_EXTENDED_STROKE_SET, sizeof(sCIspCmdChCaptureSwitch),
            (&Typed<sCIspCmdChCaptureSwitch, &cap::OisExtendedStrokeSet>)),
    CHANNEL(CISP_CMD_CH_MS_SYNC_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &mc::MsSyncSet>)),
    CHANNEL(CISP_CMD_CH_MS_SELECT_MASTER, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &mc::MsSelectMaster>)),
    CHANNEL(CISP_CMD_CH_FRAME_SKIPPING_RATIO, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &mc::FrameSkippingRatio>)),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_RECAL_SET, sizeof(sCIspCmdChApsRecalSet),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_CONTROL, sizeof(sCIspCmdChCameraControl),
            (&Typed<sCIspCmdChCameraControl, &cap::CameraControl>)),
    CHANNEL(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, sCIspCmdChLscPolynomialCoeffGet::kRequest,
            (&Typed<sCIspCmdChLscPolynomialCoeffGet, &cap::LscPolynomialCoeffGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::ChargePumpFrequencyTotalGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_CURRENT_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::ChargePumpFreqCurrentGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_GET, sizeof(sCIspCmdChLinkFrequencyGet),
            (&Typed<sCIspCmdChLinkFrequencyGet, &sl::ChargePumpFrequencyGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_SELECT, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::ChargePumpFreqSelect>)),
    CHANNEL(CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &mc::MinimumGainPriorityEnable>)),
    CHANNEL(CISP_CMD_CH_DEVICE_NVM_GET, sizeof(sCIspCmdChDeviceNvmGet),
            (&Typed<sCIspCmdChDeviceNvmGet, &cap::DeviceNvmGet>)),
    CHANNEL(CISP_CMD_CH_FACCFG_KEY_SET, sizeof(sCIspCmdChFaccfgKeySet),
            (&Typed<sCIspCmdChFaccfgKeySet, &sl::FactoryConfigKeySet>)),
    CHANNEL(CISP_CMD_CH_LPDP_EQUALIZTION, sizeof(sCIspCmdChLpdpEqualization),
            (&Typed<sCIspCmdChLpdpEqualization, &sl::LpdpEqualization>)),
    CHANNEL(CISP_CMD_CH_LPDP_EQUALIZTION_COE_GET, sizeof(sCIspCmdChLpdpEqualizationCoeGet),
            (&Typed<sCIspCmdChLpdpEqualizationCoeGet, &sl::LpdpEqualizationCoefficientsGet>)),
    CHANNEL(CISP_CMD_CH_REPLAY, sizeof(sCIspCmdChReplay), (&Typed<sCIspCmdChReplay, &cap::Replay>)),
    CHANNEL(CISP_CMD_CH_SET_META_DATA_REQUIRED, sizeof(sCIspCmdChSetMetaDataRequired),
            (&Typed<sCIspCmdChSetMetaDataRequired, &cc::SetMetaDataRequired>)),
    CHANNEL(CISP_CMD_CH_FRAMEHISTORY_SUSPEND_QUEUE, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &cap::FrameHistorySuspendQueue>)),
    CHANNEL(CISP_CMD_CH_FRAMEHISTORY_PTS_RANGE_GET, sizeof(sCIspCmdChFrameHistoryPtsRangeGet),
            (&Typed<sCIspCmdChFrameHistoryPtsRangeGet, &cap::FrameHistoryPtsRangeGet>)),
    CHANNEL(CISP_CMD_CH_RAW_FRAME_PROCESS_STILL_FLOW, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cc::RawFrameProcessStillFlow>)),
    CHANNEL(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &fh::MinFrameSkippingRatio>)),
    CHANNEL(CISP_CMD_CH_META_DATA_SECTION_RESET, sizeof(sCIspControllerCmdHdrCh),
            &cc::MetaDataSectionReset),
    CHANNEL(CISP_CMD_CH_HW_INFO_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChHwInfoGet, &cc::HwInfoGet>)),
    CHANNEL(CISP_CMD_CH_BUFFER_POOL_RETURN, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cc::BufferPoolReturn>)),
    CHANNEL(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET,
            sizeof(sCIspCmdChCameraAgileFreqArrayCurrentSet),
            (&Typed<sCIspCmdChCameraAgileFreqArrayCurrentSet, &sl::AgileFreqArrayCurrentSet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::AgileFreqArrayCurrentGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sl::AgileFreqArrayTotalGet>)),
    CHANNEL(CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, sizeof(sCIspCmdChCameraLpdpFrequencyGet),
            (&Typed<sCIspCmdChCameraLpdpFrequencyGet, &sl::LpdpFrequencyGet>)),
    CHANNEL(CISP_CMD_CH_YUV_REPLAY_ENABLE, sizeof(sCIspCmdChCaptureSwitch),
            (&Typed<sCIspCmdChCaptureSwitch, &cap::YuvReplayEnable>)),
    CHANNEL(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, sizeof(sCIspCmdChCaptureSwitch),
            (&Typed<sCIspCmdChCaptureSwitch, &cap::OutOfBoundDepthEnable>)),
    CHANNEL(CISP_CMD_CH_REPLAY_SIFDMA_ENABLE, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cap::ReplaySifDmaEnable>)),
    CHANNEL(CISP_CMD_CH_AE_START, sizeof(sCIspControllerCmdHdrCh), &ae::Start),
    CHANNEL(CISP_CMD_CH_AE_STOP, sizeof(sCIspControllerCmdHdrCh), &ae::Stop),
    CHANNEL(CISP_CMD_CH_AE_AGC_PARAM_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::AgcSet>)),
    CHANNEL(CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChAeBias, &ae::BiasGet>)),
    CHANNEL(CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, sizeof(sCIspCmdChAeBias),
            (&Typed<sCIspCmdChAeBias, &ae::BiasSet>)),
    CHANNEL(CISP_CMD_CH_AE_CLIP_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::ClipGet>)),
    CHANNEL(CISP_CMD_CH_AE_CLIP_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::ClipSet>)),
    CHANNEL(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::FrameRateMaxGet>)),
    CHANNEL(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::FrameRateMaxSet>)),
    CHANNEL(CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::FrameRateMinGet>)),
    CHANNEL(CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::FrameRateMinSet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::GainCapGet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::GainCapSet>)),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::IntegrationTimeMaxGet>)),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::IntegrationTimeMaxSet>)),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::IntegrationTimeSet>)),
    CHANNEL(CISP_CMD_CH_AE_PARAM_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChAeParam, &ae::ParamGet>)),
    CHANNEL(CISP_CMD_CH_AE_SPEED_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &ae::SpeedGet>)),
    CHANNEL(CISP_CMD_CH_AE_SPEED_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::SpeedSet>)),
    CHANNEL(CISP_CMD_CH_AE_STABILITY_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::StabilityGet>)),
    CHANNEL(CISP_CMD_CH_AE_STABILITY_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::StabilitySet>)),
    CHANNEL(CISP_CMD_CH_AE_STROBE_PARAM_SET, offsetof(sCIspCmdChAeStrobeParam, flashValue),
            (&Typed<sCIspCmdChAeStrobeParam, &ae::StrobeParamSet>)),
    CHANNEL(CISP_CMD_CH_AE_SDGC_PARAM_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::SensorDigitalGainSet>)),
    CHANNEL(CISP_CMD_CH_AE_DGC_PARAM_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::DigitalGainSet>)),
    CHANNEL(CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET, sizeof(sCIspCmdChAeLuxCalcParams),
            (&Typed<sCIspCmdChAeLuxCalcParams, &ae::LuxCalcParamsSet>)),
    CHANNEL(CISP_CMD_CH_AE_TARGET_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::TargetGet>)),
    CHANNEL(CISP_CMD_CH_AE_TARGET_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::TargetSet>)),
    CHANNEL(CISP_CMD_CH_AE_PREFLASH_PARAM_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::PreflashParamSet>)),
    CHANNEL(CISP_CMD_CH_AE_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh), &ae::UpdateSuspend),
    CHANNEL(CISP_CMD_CH_AE_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh), &ae::UpdateResume),
    CHANNEL(CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::StabilityToStableGet>)),
    CHANNEL(CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::StabilityToStableSet>)),
    CHANNEL(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::SensorIntegrationTimeMinGet>)),
    CHANNEL(CISP_CMD_CH_AE_MANUAL_MODE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::ManualModeSet>)),
    CHANNEL(CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::SensorIntegrationTimeMaxGet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::GainCapMinGet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::GainCapMinSet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::GainCapWithExposureGet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::GainCapWithExposureSet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::GainCapOffGet>)),
    CHANNEL(CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::GainCapOffSet>)),
    CHANNEL(CISP_CMD_CH_AE_BRACKETING_MODE_SET, sizeof(sCIspCmdChAeBracketingMode),
            (&Typed<sCIspCmdChAeBracketingMode, &ae::BracketingModeSet>)),
    CHANNEL(CISP_CMD_CH_AE_MODE_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::ModeSet>)),
    CHANNEL(CISP_CMD_CH_AE_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::ModeGet>)),
    CHANNEL(CISP_CMD_CH_AE_PANO_LIMIT_SET, sizeof(sCIspCmdChAePanoLimit),
            (&Typed<sCIspCmdChAePanoLimit, &ae::PanoLimitSet>)),
    CHANNEL(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::PanoMaxExposureAdjustmentSet>)),
    CHANNEL(CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::PanoMaxExposureAdjustmentGet>)),
    CHANNEL(CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh),
            &ae::ExposureRatioUpdateSuspend),
    CHANNEL(CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh),
            &ae::ExposureRatioUpdateResume),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, sizeof(sCIspCmdChAeIntegrationGain),
            (&Typed<sCIspCmdChAeIntegrationGain, &ae::IntegrationGainSet>)),
    CHANNEL(CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, sizeof(sCIspCmdChAeEvMinus),
            (&Typed<sCIspCmdChAeEvMinus, &ae::EvMinusSet>)),
    CHANNEL(CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChAeEvMinus, &ae::EvMinusGet>)),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, sizeof(sCIspCmdChAeIntegrationTable),
            (&Typed<sCIspCmdChAeIntegrationTable, &ae::IntegrationTableSet>)),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, sizeof(sCIspCmdChAeIntegrationTable),
            (&Typed<sCIspCmdChAeIntegrationTable, &ae::IntegrationTableGet>)),
    CHANNEL(CISP_CMD_CH_AE_2WAYSPEED_SET, sizeof(sCIspCmdChAeTwoWaySpeed),
            (&Typed<sCIspCmdChAeTwoWaySpeed, &ae::TwoWaySpeedSet>)),
    CHANNEL(CISP_CMD_CH_AE_2WAYSPEED_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChAeTwoWaySpeed, &ae::TwoWaySpeedGet>)),
    CHANNEL(CISP_CMD_CH_AE_MS_RATIO_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &mc::AeMasterSlaveRatioSet>)),
    CHANNEL(CISP_CMD_CH_AE_BRACKETING_PROJECTOR_MANUAL_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_AE_INTEGRATION_GAIN_PROJECTOR_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_AE_STABLE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChAeStable, &ae::StableGet>)),
    CHANNEL(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &ae::SlowSyncFlashGet>)),
    CHANNEL(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::SlowSyncFlashSet>)),
    CHANNEL(CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::StageDetectEnableSet>)),
    CHANNEL(CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &ae::StageDetectEnableGet>)),
    CHANNEL(CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::FdaeWeightMultiplierSet>)),
    CHANNEL(CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_AE_PROJECTOR_REPEAT_SEQUENCE_CANCEL, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_AWB_START, sizeof(sCIspControllerCmdHdrCh), &wb::Start),
    CHANNEL(CISP_CMD_CH_AWB_STOP, sizeof(sCIspControllerCmdHdrCh), &wb::Stop),
    CHANNEL(CISP_CMD_CH_AWB_CCT_GET, sizeof(sCIspCmdChWord), (&Typed<sCIspCmdChWord, &wb::CctGet>)),
    CHANNEL(CISP_CMD_CH_AWB_CCT_MANUAL, sizeof(sCIspCmdChAwbCctManual),
            (&Typed<sCIspCmdChAwbCctManual, &wb::CctManual>)),
    CHANNEL(CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::BracketingParamsSet>)),
    CHANNEL(CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, sizeof(sCIspCmdChAwbSecondGainManual),
            (&Typed<sCIspCmdChAwbSecondGainManual, &wb::SecondGainManual>)),
    CHANNEL(CISP_CMD_CH_AWB_2ND_GAIN_GET, sizeof(sCIspCmdChAwbGains),
            (&Typed<sCIspCmdChAwbGains, &wb::SecondGainGet>)),
    CHANNEL(CISP_CMD_CH_AWB_FLASH_GAIN_SET, sizeof(sCIspCmdChAwbFlashGain),
            (&Typed<sCIspCmdChAwbFlashGain, &wb::FlashGainSet>)),
    CHANNEL(CISP_CMD_CH_AWB_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh), &wb::UpdateSuspend),
    CHANNEL(CISP_CMD_CH_AWB_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh), &wb::UpdateResume),
    CHANNEL(CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, sizeof(sCIspCmdChAwbManualWbGain),
            (&Typed<sCIspCmdChAwbManualWbGain, &wb::ManualWbGainSet>)),
    CHANNEL(CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, sizeof(sCIspCmdChAwbCctRange),
            (&Typed<sCIspCmdChAwbCctRange, &wb::ManualCctRangeGet>)),
    CHANNEL(CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, sizeof(sCIspCmdChAwbColorCalGain),
            (&Typed<sCIspCmdChAwbColorCalGain, &wb::ManualColorCalGainSet>)),
    CHANNEL(CISP_CMD_CH_AF_START, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_STOP, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_EARLYOUT_GET, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_EARLYOUT_SET, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_FOCUS_POS_GET, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_SEARCH_POS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_SEARCH_POS_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_ONE_SHOT, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_SOFTLANDING_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_SOFTLANDING_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_NEWCBAFSTATS_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_NEWCBAFSTATS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_KALEIDO_SET, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_KALEIDO_GET, sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &sc::FrameRateSet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_NVM_GET, sizeof(sCIspCmdChSensorNvmGet),
            (&Typed<sCIspCmdChSensorNvmGet, &sc::NvmGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_NVM_RELOAD, sizeof(sCIspCmdChSensorNvmReload),
            (&Typed<sCIspCmdChSensorNvmReload, &sc::NvmReload>)),
    CHANNEL(CISP_CMD_CH_SENSOR_TEST_PATTERN_CONFIG, sizeof(sCIspCmdChSensorTestPatternConfig),
            (&Typed<sCIspCmdChSensorTestPatternConfig, &sc::TestPatternConfig>)),
    CHANNEL(CISP_CMD_CH_SENSOR_WARM_STARTUP_CONFIG, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &sc::WarmStartupConfig>)),
    CHANNEL(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, sizeof(sCIspCmdChSensorCustomSettingConfig),
            (&Typed<sCIspCmdChSensorCustomSettingConfig, &sc::CustomSettingConfig>)),
    CHANNEL(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, sizeof(sCIspCmdChSensorTemperatureGet),
            (&Typed<sCIspCmdChSensorTemperatureGet, &sc::TemperatureGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, sizeof(sCIspCmdChSensorPerModuleLscInfoGet),
            (&Typed<sCIspCmdChSensorPerModuleLscInfoGet, &sc::PerModuleLscInfoGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, sizeof(sCIspCmdChSensorPerModuleLscGet),
            (&Typed<sCIspCmdChSensorPerModuleLscGet, &sc::PerModuleLscGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh),
            &sc::BlcUpdateSuspend),
    CHANNEL(CISP_CMD_CH_SENSOR_BLC_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh),
            &sc::BlcUpdateResume),
    CHANNEL(CISP_CMD_CH_SENSOR_INSTALL, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sc::Install>)),
    CHANNEL(CISP_CMD_CH_SENSOR_HDR_RATIO_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &sc::HdrRatioSet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_BINNING_MODE_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &sc::BinningModeSet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_SIDEBAND_ENABLE_SET, sizeof(sCIspCmdChSensorSwitch),
            (&Typed<sCIspCmdChSensorSwitch, &sc::SidebandEnableSet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET,
            sizeof(sCIspCmdChSensorLensCalibrationDataSet), &sc::LensCalibrationDataSet),
    CHANNEL(CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE, sizeof(sCIspCmdChSensorConfigurationCreate),
            (&Typed<sCIspCmdChSensorConfigurationCreate, &sc::ConfigurationCreate>)),
    CHANNEL(CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, sizeof(sCIspCmdChSensorPerModuleLscGridGet),
            (&Typed<sCIspCmdChSensorPerModuleLscGridGet, &sc::PerModuleLscGridGet>)),
    CHANNEL(CISP_CMD_CH_DYNAMIC_BLC_ENABLE, sizeof(sCIspCmdChSensorSwitch),
            (&Typed<sCIspCmdChSensorSwitch, &sc::DynamicBlcEnable>)),
    CHANNEL(CISP_CMD_CH_DYNAMIC_BLC_CONFIG, sizeof(sCIspCmdChDynamicBlcConfig),
            (&Typed<sCIspCmdChDynamicBlcConfig, &sc::DynamicBlcConfig>)),
    CHANNEL(CISP_CMD_CH_SENSOR_BLC_READ_ENABLE, sizeof(sCIspCmdChSensorSwitch),
            (&Typed<sCIspCmdChSensorSwitch, &sc::BlcReadEnable>)),
    CHANNEL(CISP_CMD_CH_SENSOR_POWER_ON, sizeof(sCIspControllerCmdHdrCh), &sc::PowerOn),
    CHANNEL(CISP_CMD_CH_SENSOR_POWER_OFF, sizeof(sCIspControllerCmdHdrCh), &sc::PowerOff),
    CHANNEL(CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, sizeof(sCIspCmdChSensorStaticDpcInfoGet),
            (&Typed<sCIspCmdChSensorStaticDpcInfoGet, &sc::StaticDpcInfoGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_STATIC_DPC_GET, sizeof(sCIspCmdChSensorStaticDpcGet),
            (&Typed<sCIspCmdChSensorStaticDpcGet, &sc::StaticDpcGet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET,
            sizeof(sCIspCmdChSensorLensCalibrationDataGet), &sc::LensCalibrationDataGet),
    CHANNEL(CISP_CMD_CH_SENSOR_HS_OUTPUT_LEVEL_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &sc::HsOutputLevelSet>)),
    CHANNEL(CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, sizeof(sCIspCmdChLpdpHsReceiverTuningSet),
            (&Typed<sCIspCmdChLpdpHsReceiverTuningSet, &sc::LpdpHsReceiverTuningSet>)),
    CHANNEL(CISP_CMD_CH_SENSOR_PUBLIC_KEY, sizeof(sCIspCmdChSensorPublicKey),
            (&Typed<sCIspCmdChSensorPublicKey, &sc::PublicKey>)),
    CHANNEL(CISP_CMD_CH_SENSOR_FPDC_GET, sizeof(sCIspCmdChSensorFPDCGet), &sc::FpdcGet),
    CHANNEL(CISP_CMD_CH_SENSOR_STREAM_STANDBY, sizeof(sCIspCmdChSensorSwitch),
            (&Typed<sCIspCmdChSensorSwitch, &sc::StreamStandby>)),
    CHANNEL(CISP_CMD_CH_SENSOR_FRAME_CNT_GET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &sc::FrameCountGet>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_OFF, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &led::TorchOff>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_ON, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &led::TorchOn>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_ON_INDICATOR, sizeof(sCIspCmdChLedIndicator),
            (&Typed<sCIspCmdChLedIndicator, &led::TorchIndicator>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_MANUAL_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &led::TorchManualSet>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &led::TorchColorModeSet>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_CURRENTS_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChLedPair, &led::TorchCurrentsGet>)),
    CHANNEL(CISP_CMD_CH_LED_NTC_STATUS_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &led::NtcStatusGet>)),
    CHANNEL(CISP_CMD_CH_LED_PARAMETERS_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &pj::TypeSelect>)),
    CHANNEL(CISP_CMD_CH_LED_NTC_STATUS_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &led::NtcStatusEnable>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_ON, sizeof(sCIspCmdChWord), (&Typed<sCIspCmdChWord, &pj::On>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_OFF, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &pj::Off>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_PARAMS_SET, sizeof(sCIspCmdChProjectorParams),
            (&Typed<sCIspCmdChProjectorParams, &pj::ParamsSet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_PATTERN_SET_DEPRECATED, sizeof(sCIspCmdChProjectorPattern16),
            (&Typed<sCIspCmdChProjectorPattern16, &pj::PatternSet16>)),
    CHANNEL(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &led::StatusLedBrightnessSet>)),
    CHANNEL(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChHalf, &led::StatusLedBrightnessGet>)),
    CHANNEL(CISP_CMD_CH_STATUS_LED_DEBUG_SET, sizeof(sCIspCmdChStatusLedDebug),
            (&Typed<sCIspCmdChStatusLedDebug, &led::StatusLedDebugSet>)),
    CHANNEL(CISP_CMD_CH_LED_SELECT_ON, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &led::FlashlightSelect>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChProjectorTemperature, &pj::TemperatureGet>)),
    CHANNEL(CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, sizeof(sCIspCmdChLedColorConfig),
            (&Typed<sCIspCmdChLedColorConfig, &led::ColorConfigSet>)),
    CHANNEL(CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET, sizeof(sCIspCmdChLedLumaConfig),
            (&Typed<sCIspCmdChLedLumaConfig, &led::LumaConfigSet>)),
    CHANNEL(CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &led::CurrentLimitSet>)),
    CHANNEL(CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &led::CurrentLimitSet>)),
    CHANNEL(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &led::CurrentLimitSet>)),
    CHANNEL(CISP_CMD_CH_LED_TOTAL_STROBE_OVERRIDE_SET, sizeof(sCIspCmdChLedOverride),
            (&Typed<sCIspCmdChLedOverride, &led::TotalStrobeOverrideSet>)),
    CHANNEL(CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, sizeof(sCIspCmdChLedPair),
            (&Typed<sCIspCmdChLedPair, &led::CurrentLimitSet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_PARAM_SET, sizeof(sCIspCmdChProjectorLutEntry),
            (&Typed<sCIspCmdChProjectorLutEntry, &pj::LutEntrySet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_LUT_ENTRY_ATTR_SET, sizeof(sCIspCmdChProjectorLutAttr),
            (&Typed<sCIspCmdChProjectorLutAttr, &pj::LutAttrSet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_SPEC_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChProjectorSpec, &pj::SpecGet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_FORCE_OFF, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &pj::ForceOff>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET_DEPRECATED, sizeof(sCIspCmdChProjectorSequence16),
            (&Typed<sCIspCmdChProjectorSequence16, &pj::SequenceSet16>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_ALLOW_ON, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &pj::AllowOn>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_WDT_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &pj::WatchdogSet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_REQUEST, offsetof(sCIspCmdChProjectorRequest, answer),
            (&Typed<sCIspCmdChProjectorRequest, &pj::Request>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_PATTERN_SET, sizeof(sCIspCmdChProjectorPattern64),
            (&Typed<sCIspCmdChProjectorPattern64, &pj::PatternSet64>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_SEQUENCE_SET, sizeof(sCIspCmdChProjectorSequence64),
            (&Typed<sCIspCmdChProjectorSequence64, &pj::SequenceSet64>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_USAGE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChProjectorUsage, &pj::UsageGet>)),
    CHANNEL(CISP_CMD_CH_PROX_OFF, sizeof(sCIspCmdChWord), &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_PROJECTOR_CHANGE_OTP_PAGE, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &pj::OtpPageSet>)),
    CHANNEL(CISP_CMD_CH_PROJECTOR_ENABLE_TEST_MODE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pj::TestModeSet>)),
    CHANNEL(CISP_CMD_CH_LED_SET_EXT_STROBE_PARAMS, sizeof(sCIspCmdChExtStrobeParams),
            (&Typed<sCIspCmdChExtStrobeParams, &led::ExternalStrobeSet>)),
    CHANNEL(CISP_CMD_CH_LED_GET_EXT_STROBE_PARAMS, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChExtStrobeParams, &led::ExternalStrobeGet>)),
    CHANNEL(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_LIMITS_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_LIMITS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_POSITION_SET, sizeof(sCIspControllerCmdHdrCh), &md::FocusPositionSet),
    CHANNEL(CISP_CMD_CH_FOCUS_POSITION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_STEP_SIZE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_STEP_SIZE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_DAC_POSITION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_ENABLE, sizeof(sCIspControllerCmdHdrCh), &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusActuatorCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_POSITION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_POSITION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_RUN_MODE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_TEMPERATURE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_STATUS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_RUN_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_ABWC_PARAM_SET, sizeof(sCIspCmdChStabiliserBias),
            (&Typed<sCIspCmdChStabiliserBias, &md::StabiliserBiasSet>)),
    CHANNEL(CISP_CMD_CH_OIS_ABWC_PARAM_GET, sizeof(sCIspCmdChStabiliserBias),
            (&Typed<sCIspCmdChStabiliserBias, &md::StabiliserBiasGet>)),
    CHANNEL(CISP_CMD_CH_OIS_ACTUATOR_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_BOOST_MODE, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_BOOST_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_ENDSTOP_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_ACTUATOR_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_POSITION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_POSITION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_DISTANCE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_DISTANCE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_RUN_MODE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_RUN_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_BETA_OVERWRITE, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_GET_EFL, sizeof(sCIspControllerCmdHdrCh), &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_ACTUATOR_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_RAW_OFFSET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_PWM_MODE_SET, sizeof(sCIspControllerCmdHdrCh), &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_AFE_ON, sizeof(sCIspControllerCmdHdrCh), &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_OIS_AFE_ON, sizeof(sCIspControllerCmdHdrCh), &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_TVX_IDENT_CALIBRATION, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_TVX_IDENT_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_TVX_INTR_CALIBRATION, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_APS_TVX_INTR_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_TVX_ENDSTOP_CALIBRATION, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CAMERA_TVX_ENDSTOP_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_PFL_DAC_FIT_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_DAC_CLAMP_ENABLE_SET, sizeof(sCIspCmdChDacClampEnableSet),
            (&Typed<sCIspCmdChDacClampEnableSet, &md::DacClampEnableSet>)),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_MANUAL_SET, sizeof(sCIspCmdChApsOffsetManualSet),
            (&Typed<sCIspCmdChApsOffsetManualSet, &md::ApsOffsetManualSet>)),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_APS_ACTUATOR_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_LENS_TEMPERATURE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::LensControllerCommand),
    CHANNEL(CISP_CMD_CH_CROP_GET, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_BPC_START, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_BPC_STOP, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_COLOR_CAL_DATA_SET, sizeof(sCIspCmdChColorCalDataSet),
            (&Typed<sCIspCmdChColorCalDataSet, &pc::ColorCalDataSet>)),
    CHANNEL(CISP_CMD_CH_COLOR_CAL_DATA_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChColorCal, &pc::ColorCalDataGet>)),
    // The ideal's set carries its values without the flag.
    CHANNEL(CISP_CMD_CH_COLOR_CAL_IDEAL_SET, offsetof(sCIspCmdChColorCal, present),
            (&Typed<sCIspCmdChColorCal, &pc::ColorCalIdealSet>)),
    CHANNEL(CISP_CMD_CH_COLOR_CAL_IDEAL_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChColorCal, &pc::ColorCalIdealGet>)),
    CHANNEL(CISP_CMD_CH_COLOR_CAL_ABS_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChColorCal, &pc::ColorCalAbsGet>)),
    CHANNEL(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, sizeof(sCIspCmdChColorCal),
            (&Typed<sCIspCmdChColorCal, &pc::ColorCalAbsOverride>)),
    CHANNEL(CISP_CMD_CH_CROP_SCL1_GET, sizeof(sCIspControllerCmdHdrCh), nullptr),
    CHANNEL(CISP_CMD_CH_TONE_CURVE_CUSTOM_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_COLOR_LSC_START, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_COLOR_LSC_STOP, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_NOISE_REDUCTION_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_HISTOGRAM_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::HistogramEnable>)),
    CHANNEL(CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, sizeof(sCIspCmdChFullResLscTable),
            (&Typed<sCIspCmdChFullResLscTable, &pc::FullResLscTableSet>)),
    CHANNEL(CISP_CMD_CH_ALS_ENABLE, sizeof(sCIspCmdChAlsEnable),
            (&Typed<sCIspCmdChAlsEnable, &pc::AlsEnable>)),
    CHANNEL(CISP_CMD_CH_ALS_DISABLE, sizeof(sCIspControllerCmdHdrCh), &pc::AlsDisable),
    CHANNEL(CISP_CMD_CH_ALS_MODE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::AlsModeSet>)),
    CHANNEL(CISP_CMD_CH_ALS_CCT_MANUAL, sizeof(sCIspCmdChAlsCctPair),
            (&Typed<sCIspCmdChAlsCctPair, &pc::AlsCctManual>)),
    CHANNEL(CISP_CMD_CH_ALS_POLYNOMIAL_SET, sizeof(sCIspCmdChAlsPolynomialSet),
            (&Typed<sCIspCmdChAlsPolynomialSet, &pc::AlsPolynomialSet>)),
    CHANNEL(CISP_CMD_CH_ALS_POLYNOMIAL_GET, sizeof(sCIspCmdChAlsPolynomialSet),
            (&Typed<sCIspCmdChAlsPolynomialSet, &pc::AlsPolynomialGet>)),
    CHANNEL(CISP_CMD_CH_ALS_TEST_PATTERN_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::AlsTestPatternSet>)),
    CHANNEL(CISP_CMD_CH_COLOR_LSC_IDEAL_TABLE_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_ALS_CCT_LIMIT_SET, sizeof(sCIspCmdChAlsCctPair),
            (&Typed<sCIspCmdChAlsCctPair, &pc::AlsCctLimitSet>)),
    CHANNEL(CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET, sizeof(sCIspControllerCmdHdrCh),
            &cc::Accepted),
    CHANNEL(CISP_CMD_CH_MANUAL_BPC_GAIN_THRESHOLD_SET, sizeof(sCIspControllerCmdHdrCh),
            &cc::Accepted),
    CHANNEL(CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::LscTableSourceSet>)),
    CHANNEL(CISP_CMD_CH_ALS_SUSPEND, sizeof(sCIspControllerCmdHdrCh), &pc::AlsSuspend),
    CHANNEL(CISP_CMD_CH_ALS_RESUME, sizeof(sCIspControllerCmdHdrCh), &pc::AlsResume),
    CHANNEL(CISP_CMD_CH_LSC_MODULATION_ENABLE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::LscModulationEnableSet>)),
    CHANNEL(CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::LscModulationSuspendSet>)),
    CHANNEL(CISP_CMD_CH_ALS2_PROFILE_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_SQRT_TONECURVE_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::SqrtToneCurveEnable>)),
    CHANNEL(CISP_CMD_CH_MBNR_ENABLE, sizeof(sCIspCmdChMbnrEnable),
            (&Typed<sCIspCmdChMbnrEnable, &pc::MbnrEnable>)),
    CHANNEL(CISP_CMD_CH_MBNR_CONFIG, sizeof(sCIspCmdChMbnrConfig),
            (&Typed<sCIspCmdChMbnrConfig, &pc::MbnrConfig>)),
    CHANNEL(CISP_CMD_CH_MBNR_CONFIG_GET, sizeof(sCIspCmdChMbnrConfigGet),
            (&Typed<sCIspCmdChMbnrConfigGet, &pc::MbnrConfigGet>)),
    CHANNEL(CISP_CMD_CH_RNF_STRENGTH_SET, sizeof(sCIspCmdChRnfStrength),
            (&Typed<sCIspCmdChRnfStrength, &pc::RnfStrengthSet>)),
    CHANNEL(CISP_CMD_CH_RNF_STRENGTH_GET, sizeof(sCIspCmdChRnfStrength),
            (&Typed<sCIspCmdChRnfStrength, &pc::RnfStrengthGet>)),
    CHANNEL(CISP_CMD_CH_BRACKETING_TUNING_SET, sizeof(sCIspCmdChBracketingTuningSet),
            (&Typed<sCIspCmdChBracketingTuningSet, &pc::BracketingTuningSet>)),
    CHANNEL(CISP_CMD_CH_ALS_FASTMODE_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::AlsFastModeEnable>)),
    CHANNEL(CISP_CMD_CH_FLASH_LSC_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &pc::FlashLscEnable>)),
    CHANNEL(CISP_CMD_CH_OUTPUT_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChOutputConfigGet, &oc::ConfigGet>)),
    // A configuration's buffer width is in the frame only when it is as long as the record.
    CHANNEL(CISP_CMD_CH_OUTPUT_CONFIG_SET, offsetof(sCIspCmdChOutputConfigSet, bufferWidth),
            (&Typed<sCIspCmdChOutputConfigSet, &oc::ConfigSet>)),
    CHANNEL(CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, offsetof(sCIspCmdChOutputConfigSet, bufferWidth),
            (&Typed<sCIspCmdChOutputConfigSet, &oc::CaptureConfigSet>)),
    CHANNEL(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChOutputConfigGet, &oc::Scl1ConfigGet>)),
    CHANNEL(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, offsetof(sCIspCmdChOutputConfigSet, bufferWidth),
            (&Typed<sCIspCmdChOutputConfigSet, &oc::Scl1ConfigSet>)),
    CHANNEL(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, sizeof(sCIspCmdChCaptureCrop),
            (&Typed<sCIspCmdChCaptureCrop, &oc::CaptureCropSet>)),
    CHANNEL(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChCaptureCrop, &oc::CaptureCropGet>)),
    CHANNEL(CISP_CMD_CH_PREVIEW_STREAM_SET, sizeof(sCIspCmdChPreviewStream),
            (&Typed<sCIspCmdChPreviewStream, &oc::PreviewStreamSet>)),
    CHANNEL(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, sizeof(sCIspCmdChAuxSclPyrConfig),
            (&Typed<sCIspCmdChAuxSclPyrConfig, &oc::AuxSclPyrConfigSet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_START, sizeof(sCIspControllerCmdHdrCh), &fdc::StartCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_STOP, sizeof(sCIspControllerCmdHdrCh), &fdc::StopCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChFaceDetectionConfigGet, &fdc::FDConfigGet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, sizeof(sCIspCmdChFaceDetectionConfigSet),
            (&Typed<sCIspCmdChFaceDetectionConfigSet, &fdc::FDConfigSet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_DISABLE, sizeof(sCIspControllerCmdHdrCh),
            &fdc::DisableCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_ENABLE, sizeof(sCIspCmdChFaceDetectionEnable),
            (&Typed<sCIspCmdChFaceDetectionEnable, &fdc::EnableCommand>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_INPUT_SET, sizeof(sCIspCmdChFaceDetectionInputSet),
            (&Typed<sCIspCmdChFaceDetectionInputSet, &md::FaceDetectionInputSet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET,
            sizeof(sCIspCmdChFaceDetectionImageOrientationSet),
            (&Typed<sCIspCmdChFaceDetectionImageOrientationSet,
                    &md::FaceDetectionImageOrientationSet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_OFFLINE, sizeof(sCIspControllerCmdHdrCh),
            &md::FaceDetectorCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, sizeof(sCIspControllerCmdHdrCh),
            &fdc::OfflineStartCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, sizeof(sCIspControllerCmdHdrCh),
            &fdc::OfflineStopCommand),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_MODE_SET, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, sizeof(sCIspCmdChFaceDetectionWindow),
            (&Typed<sCIspCmdChFaceDetectionWindow, &fdc::WindowSet>)),
    CHANNEL(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChFaceDetectionWindow, &fdc::WindowGet>)),
    CHANNEL(CISP_CMD_CH_NVSTORAGE_INFO_GET, sizeof(sCIspCmdChNvStorageInfoGet),
            (&Typed<sCIspCmdChNvStorageInfoGet, &pf::NvStorageInfoGet>)),
    CHANNEL(CISP_CMD_CH_NVSTORAGE_DATA_GET, sizeof(sCIspCmdChNvStorageData),
            (&Typed<sCIspCmdChNvStorageData, &pf::NvStorageDataGet>)),
    CHANNEL(CISP_CMD_CH_NVSTORAGE_DATA_SET, sizeof(sCIspCmdChNvStorageData),
            (&Typed<sCIspCmdChNvStorageData, &pf::NvStorageDataGet>)),
    CHANNEL(CISP_CMD_CH_HR_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh), &tc::HrUpdateSuspend),
    CHANNEL(CISP_CMD_CH_HR_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh), &tc::HrUpdateResume),
    CHANNEL(CISP_CMD_CH_HR_PARAMS_SET, sizeof(sCIspCmdChHrParams),
            (&Typed<sCIspCmdChHrParams, &tc::HrParamsSet>)),
    CHANNEL(CISP_CMD_CH_LTM_START, sizeof(sCIspControllerCmdHdrCh), &tc::LtmStart),
    CHANNEL(CISP_CMD_CH_LTM_STOP, sizeof(sCIspControllerCmdHdrCh), &tc::LtmStop),
    CHANNEL(CISP_CMD_CH_LTM_MODE_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &tc::LtmModeSet>)),
    CHANNEL(CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &tc::LtmRgbToneCurveEnable>)),
    CHANNEL(CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &tc::LtmHlgGammaCurveEnable>)),
    CHANNEL(CISP_CMD_CH_ZID_START, sizeof(sCIspCmdChZidStart),
            (&Typed<sCIspCmdChZidStart, &ae::ZidStart>)),
    CHANNEL(CISP_CMD_CH_ZID_PROJECTOR_BRACKETING_MANUAL_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_ZID_DOUBLET_BRACKETING_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_ZID_SECRET_VALIDATION, sizeof(sCIspControllerCmdHdrCh),
            &md::IlluminationCommand),
    CHANNEL(CISP_CMD_CH_ZID_ALGO_ARGS_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::ZidAlgoArgsSet>)),
    CHANNEL(CISP_CMD_CH_FD_ALGO_ARGS_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &ae::FdAlgoArgsSet>)),
    GLOBAL(CISP_CMD_IPC_ENDPOINT_SET, sizeof(sCIspCmdIpcEndpoint),
           (&Typed<sCIspCmdIpcEndpoint, &gc::IpcEndpointSet>)),
    GLOBAL(CISP_CMD_IPC_ENDPOINT_UNSET, sizeof(sCIspCmdIpcEndpoint),
           (&Typed<sCIspCmdIpcEndpoint, &gc::IpcEndpointUnset>)),
    CHANNEL(CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &cc::VioSuspendResume>)),
    GLOBAL(CISP_CMD_SPMI_READ, sizeof(sCIspCmdSpmi), (&Typed<sCIspCmdSpmi, &gc::SpmiRead>)),
    GLOBAL(CISP_CMD_SPMI_WRITE, sizeof(sCIspCmdSpmi), (&Typed<sCIspCmdSpmi, &gc::SpmiWrite>)),
    GLOBAL(CISP_CMD_SET_ISP_SPMI_BASE, sizeof(sCIspCmdSetIspSpmiBase),
           (&Typed<sCIspCmdSetIspSpmiBase, &gc::SetIspSpmiBase>)),
    GLOBAL(CISP_CMD_SET_DSID_CLR_REG_BASE, sizeof(sCIspControllerCmdHdr),
           (&Typed<sCIspCmdSetDsIdClrRegBase, &gc::SetDsIdClrRegBase>)),
    CHANNEL(CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, sizeof(sCIspCmdChTofPreloadFrameSet),
            (&Typed<sCIspCmdChTofPreloadFrameSet, &tof::PreloadFrameSet>)),
    CHANNEL(CISP_CMD_CH_TOF_FRAME_SET, sizeof(sCIspCmdChTofFrameSet),
            (&Typed<sCIspCmdChTofFrameSet, &tof::FrameSet>)),
    CHANNEL(CISP_CMD_CH_TOF_OFFSET_FRAME_SET, sizeof(sCIspCmdChTofOffsetFrameSet),
            (&Typed<sCIspCmdChTofOffsetFrameSet, &tof::OffsetFrameSet>)),
    CHANNEL(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, sizeof(sCIspCmdChTofFrameSequenceSet),
            (&Typed<sCIspCmdChTofFrameSequenceSet, &tof::FrameSequenceSet>)),
    CHANNEL(CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, sizeof(sCIspCmdChTofComplianceModeSet),
            (&Typed<sCIspCmdChTofComplianceModeSet, &tof::ComplianceModeSet>)),
    CHANNEL(CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChTofProjectorComplianceGet, &pf::TimeOfFlightComplianceGet>)),
    CHANNEL(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, sizeof(sCIspCmdChTofBuiltinSequenceSet),
            (&Typed<sCIspCmdChTofBuiltinSequenceSet, &tof::BuiltinSequenceSet>)),
    GLOBAL(CISP_CMD_MULTICAM_SESSION_CREATE, sizeof(sCIspCmdMultiCamSessionCreate),
           &MultiSessionCreate),
    GLOBAL(CISP_CMD_MULTICAM_SESSION_DESTROY, sizeof(sCIspControllerCmdHdr), &MultiSessionDestroy),
    GLOBAL(CISP_CMD_MULTICAM_ZOOM, offsetof(sCIspCmdMultiCamZoom, entry), &gc::MultiCamZoom),
    GLOBAL(CISP_CMD_MULTICAM_SESSION_STATUS, kMultiCamSessionSize, &gc::MultiCamSessionStatus),
    CHANNEL(CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &mc::SlavePropertySet>)),
    CHANNEL(CISP_CMD_CH_MULTICAM_FRAMEHISTORY_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &mc::FrameHistorySet>)),
    CHANNEL(CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, sizeof(sCIspCmdChMasterSlaveParamsSet),
            (&Typed<sCIspCmdChMasterSlaveParamsSet, &mc::MasterSlaveParamsSet>)),
    GLOBAL(CISP_CMD_CH_MC_ACCELERATE_SET, sizeof(sCIspCmdMotionAccelerate),
           (&Typed<sCIspCmdMotionAccelerate, &gc::MotionAccelerateSet>)),
    GLOBAL(CISP_CMD_CH_MC_VGL_ISP_INFO_SET, sizeof(sCIspControllerCmdHdr), &gc::MotionObsolete),
    GLOBAL(CISP_CMD_CH_MC_VGL_ISP_ENDPOINT_INFO_SET, sizeof(sCIspCmdMotionEndpointSet),
           (&Typed<sCIspCmdMotionEndpointSet, &gc::MotionEndpointSet>)),
    GLOBAL(CISP_CMD_CH_MC_DATARATE_SET, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::MotionRateSet>)),
    GLOBAL(CISP_CMD_CH_MC_DATARATE_GET, sizeof(sCIspCmdGlobalWord),
           (&Typed<sCIspCmdGlobalWord, &gc::MotionRateGet>)),
    CHANNEL(CISP_CMD_CH_SPD_ENABLE, sizeof(sCIspControllerCmdHdrCh), &cc::Accepted),
    CHANNEL(CISP_CMD_CH_DISTORTION_INFO_GET, sizeof(sCIspCmdChDistortionInfoGet),
            (&Typed<sCIspCmdChDistortionInfoGet, &pf::DistortionInfoGet>)),
    CHANNEL(CISP_CMD_CH_DISTORTION_DATA_GET, sizeof(sCIspCmdChDistortionDataGet),
            (&Typed<sCIspCmdChDistortionDataGet, &pf::DistortionDataGet>)),
    CHANNEL(CISP_CMD_CH_PLATFORM_INFO_GET, offsetof(sCIspCmdChPlatformInfoGet, request),
            (&Typed<sCIspCmdChPlatformInfoGet, &pf::PlatformInfoGet>)),
    CHANNEL(CISP_CMD_TOVRA_BUFFER_INFO_SET_GET, sizeof(sCIspCmdOutputBufferInfoGet),
            &cc::OutputBufferInfoGet),
    CHANNEL(CISP_CMD_SCENE_CLASSIFIER_SET, sizeof(sCIspCmdSceneClassifierSet),
            &pf::SceneClassifierSet),
    CHANNEL(CISP_CMD_TOVRA_CH_CONTEXTSWITCH_ENABLE, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &tc::ContextSwitchEnable>)),
    CHANNEL(CISP_CMD_TOVRA_CH_CONTEXTSWITCH_DISABLE, sizeof(sCIspControllerCmdHdrCh),
            &tc::ContextSwitchDisable),
    CHANNEL(CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_SET, sizeof(sCIspCmdTovraChNoiseModel),
            (&Typed<sCIspCmdTovraChNoiseModel, &tc::NoiseModelSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_SENSOR_NOISE_MODEL_GET, sizeof(sCIspCmdTovraChNoiseModel),
            (&Typed<sCIspCmdTovraChNoiseModel, &tc::NoiseModelGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_CONTEXTSWITCH_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &tc::ContextSwitchSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET,
            sizeof(sCIspCmdTovraChAeDynamicSceneMetering),
            (&Typed<sCIspCmdTovraChAeDynamicSceneMetering, &ae::DynamicSceneMeteringConfigSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_DYNAMIC_SCENE_METERING_START, sizeof(sCIspControllerCmdHdrCh),
            &ae::DynamicSceneMeteringStart),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_DYNAMIC_SCENE_METERING_STOP, sizeof(sCIspControllerCmdHdrCh),
            &ae::DynamicSceneMeteringStop),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_WINDOW_WEIGHT_SET, sizeof(sCIspCmdTovraChAeWindowWeight),
            (&Typed<sCIspCmdTovraChAeWindowWeight, &ae::WindowWeightSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_METERING_MODE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::MeteringModeSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_METERING_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &ae::MeteringModeGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_SET, sizeof(sCIspCmdTovraChAeFlickerFreq),
            (&Typed<sCIspCmdTovraChAeFlickerFreq, &ae::FlickerFreqSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::MaxFrameRateGainLimitSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChWord, &ae::MaxFrameRateGainLimitGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_TILES_MATRIX_METADATA_ENABLE, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::TilesMatrixMetaDataEnable>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET,
            sizeof(sCIspCmdTovraChAeBinningThreshold),
            (&Typed<sCIspCmdTovraChAeBinningThreshold, &ae::BinningGainLuxThresholdSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_PSEUDO_Y_WEIGHT_SET, sizeof(sCIspCmdTovraChAePseudoYWeight),
            (&Typed<sCIspCmdTovraChAePseudoYWeight, &ae::PseudoYWeightSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_SET,
            sizeof(sCIspCmdTovraChAeFaceMetering),
            (&Typed<sCIspCmdTovraChAeFaceMetering, &ae::FaceMeteringConfigSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &ae::GainConvergenceNormalizationSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET,
            sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdChByte, &ae::GainConvergenceNormalizationGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_FD_SCENE_METERING_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh),
            (&Typed<sCIspCmdTovraChAeFaceMetering, &ae::FaceMeteringConfigGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &ae::FlickerFreqUpdateCurrentSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SCHEME_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::SchemeSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SCHEME_GET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::SchemeGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_WEIGHT_SET, sizeof(sCIspCmdTovraChAwbHistogramWeight),
            (&Typed<sCIspCmdTovraChAwbHistogramWeight, &wb::HistogramWeightSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_PROJECTION_POINT_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::ProjectionPointSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::HistogramXToCctLutSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_2D_CCM_SET, sizeof(sCIspCmdTovraChAwbCcm2D),
            (&Typed<sCIspCmdTovraChAwbCcm2D, &wb::Ccm2DSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_PRE_CCM_GAIN_GET, sizeof(sCIspCmdChAwbGains),
            (&Typed<sCIspCmdChAwbGains, &wb::PreCcmGainGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_CCM_GET, sizeof(sCIspCmdTovraChAwbCcm),
            (&Typed<sCIspCmdTovraChAwbCcm, &wb::CcmGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_TEMPORAL_COHERENCE_FILTER_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &wb::TemporalCoherenceFilterSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::SuspendUponAEStableSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::SuspendUponAEStableGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_POST_TINT_PARAM_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::PostTintParamSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_MIX_LIGHTING_X_LOC_SET, sizeof(sCIspCmdTovraChAwbTriple),
            (&Typed<sCIspCmdTovraChAwbTriple, &wb::MixLightingXLocSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_MIX_LIGHTING_CCM_SET, sizeof(wb::sMixLightingCcmSet),
            (&Typed<wb::sMixLightingCcmSet, &wb::MixLightingCcmSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, sizeof(sCIspCmdTovraChAwbThresholds),
            (&Typed<sCIspCmdTovraChAwbThresholds, &wb::TileStatsYThresholdSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET,
            sizeof(sCIspCmdTovraChAwbThresholds),
            (&Typed<sCIspCmdTovraChAwbThresholds, &wb::RatioSpace2ndGainThresholdSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, sizeof(wb::sTrimFilterVSet),
            (&Typed<wb::sTrimFilterVSet, &wb::HistogramTrimFilterVSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET, sizeof(sCIspCmdTovraChAwbTriple),
            (&Typed<sCIspCmdTovraChAwbTriple, &wb::HistogramTrimFilterHSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET,
            sizeof(wb::sTrimScaleProfileSet),
            (&Typed<wb::sTrimScaleProfileSet, &wb::HistogramTrimScaleProfileSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_CCM_LUX_CLIP_SET, sizeof(sCIspCmdChHalf),
            (&Typed<sCIspCmdChHalf, &wb::CcmLuxClipSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SKIN_TO_WHITE_LUT_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::SkinToWhiteLutSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_CALIBRATION_MATRIX_GET,
            sizeof(sCIspCmdTovraChAwbCalibrationMatrix),
            (&Typed<sCIspCmdTovraChAwbCalibrationMatrix, &wb::CalibrationMatrixGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_FLASH_PROJECTION_CONFIG_SET,
            sizeof(wb::sFlashProjectionConfigSet),
            (&Typed<wb::sFlashProjectionConfigSet, &wb::FlashProjectionConfigSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_SET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::RgbColorspaceSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_RGB_COLORSPACE_GET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::RgbColorspaceGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET,
            sizeof(wb::sColorMatchingModelSet),
            (&Typed<wb::sColorMatchingModelSet, &wb::SlaveCameraColorMatchingModelSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, sizeof(wb::sSlaveColorConfigSet),
            (&Typed<wb::sSlaveColorConfigSet, &wb::SlaveCameraColorConfigSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::DaylightProjectionPointSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::SnowSceneProjectionPointSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_STABLE_GET, sizeof(sCIspCmdChByte),
            (&Typed<sCIspCmdChByte, &wb::StableGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET,
            sizeof(sCIspCmdChAwbList),
            (&Typed<sCIspCmdChAwbList, &wb::SlaveCameraListColorMatchingModelSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_PARAM_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_WEIGHT_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_FD_CONFIG, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_PEAK_PREDICT_ENABLE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_POS_OVERRIDE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_PEAK_TRACKING_START, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_MODE_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_CONFIG_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_MATRIX_MODE_DEBUG_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_SCAN_HISTORY_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_CONTINUOUS_FOCUS_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_PHASE_PIXELS_CONTROL, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_WINDOW_FLOATING_CONFIG, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_HINT, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_TRACKING_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_FOCUS_NOW, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE,
            sizeof(sCIspControllerCmdHdrCh), &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_FOCUS_SLAVE_POS_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_FOCUS_SLAVE_DIST_GET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    CHANNEL(CISP_CMD_TOVRA_CH_FOCUS_MULTICAM_BEHAVIOR_SET, sizeof(sCIspControllerCmdHdrCh),
            &md::FocusFilterCommand),
    // At least one weight follows the record.
    CHANNEL(CISP_CMD_TOVRA_CH_TILE_WEIGHT_SET, sizeof(sCIspCmdTovraChTileWeight) + 1,
            (&Typed<sCIspCmdTovraChTileWeight, &ae::TileWeightSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_COLOR_LSC_IDEAL_TABLE_SET, sizeof(sCIspControllerCmdHdrCh),
            &cc::Accepted),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_ADAPTATION_START, sizeof(sCIspControllerCmdHdrCh),
            &tc::ToneCurveAdaptationStart),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_ADAPTATION_STOP, sizeof(sCIspControllerCmdHdrCh),
            &tc::ToneCurveAdaptationStop),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_PARAM_SET, sizeof(sCIspCmdTovraChToneCurveParam),
            (&Typed<sCIspCmdTovraChToneCurveParam, &tc::ToneCurveParamSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_PARAM_GET, sizeof(sCIspCmdTovraChToneCurveParam),
            (&Typed<sCIspCmdTovraChToneCurveParam, &tc::ToneCurveParamGet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_SUSPEND, sizeof(sCIspControllerCmdHdrCh),
            &tc::ToneCurveUpdateSuspend),
    CHANNEL(CISP_CMD_TOVRA_CH_TONE_CURVE_UPDATE_RESUME, sizeof(sCIspControllerCmdHdrCh),
            &tc::ToneCurveUpdateResume),
    CHANNEL(CISP_CMD_TOVRA_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &tc::HdrClipScoreStrengthSet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET,
            sizeof(sCIspCmdChWord), (&Typed<sCIspCmdChWord, &tc::HdrClipSensitivitySet>)),
    CHANNEL(CISP_CMD_TOVRA_CH_HDRRATIO_MANUAL_SET, sizeof(sCIspCmdChWord),
            (&Typed<sCIspCmdChWord, &tc::HdrRatioManualSet>)),
};
#undef GLOBAL
#undef CHANNEL
// Taken behind the table, where the initialiser has fixed the number of rows, so that adding a row
// needs no other change.
const size_t C::kCommandCount = std::size(kCommands);

// Halving search over the sorted table. Null means that the id has no row, which is not yet an
// error: Serve still passes such an id on as a channel command when it is 0x0100 or above.
const sHostCommand* C::Find(uint16_t id) {
    const auto* end = kCommands + kCommandCount;
    const auto* row = std::lower_bound(kCommands, end, id,
                                       [](const sHostCommand& r, uint16_t v) { return r.id < v; });
    // The search stops at the first row whose id is not below the wanted one. For an id that lies
    // in a gap this is the next higher row, and for one above the whole table it is the end, which
    // must not be read; so the end is tested first and the id second.
    return row != end && row->id == id ? row : nullptr;
}
size_t C::CommandCount() {
    return kCommandCount;
}

// The interface's own body, reached when the channels' side brings no version of its own. It logs
// that the request was not carried out and still answers 0, the success value, so the caller goes
// on.
int IIspChannels::PipelineFrequencyRequest(size_t, const uint32_t (&)[kCameraChannelCount]) {
    CLogger::Print("%s: %s not implemented!\n", ChannelsName(), "PipelineFrequencyRequest");
    return 0;
}

// Builds the channel machines first and the main machine last, because the power-on posted at the
// end already runs an action. The machine manager and the channels' side are borrowed and must
// outlive this object: its destructor still calls both.
C::CIspController(CFSM& fsm, IIspChannels* channels, const sConfig& config)
    : m_fsm(fsm), m_channels(channels), m_config(config) {
    // Later loops and range checks rely on channelCount alone. A configuration that asks for more
    // than kCameraChannelCount channels is therefore cut here, before the first index is formed,
    // and the constructor works on its own copy so the caller's configuration stays as it was.
    m_config.channelCount = std::min(m_config.channelCount, kCameraChannelCount);
    // A channel's machine carries the controller's name and the channel's number: ISPFSMCh00.
    char name[32];
    for (size_t ch = 0; ch < m_config.channelCount; ch++) {
        std::snprintf(name, sizeof name, "%sFSMCh%02zu", kName, ch);
        // The assignment fills in the owner and the number and puts the other members back to
        // their defaults. The machine gets the address of this same element as its context; that
        // is how an action finds its channel and, through it, the controller. The elements must
        // therefore stay where they are as long as the machines live.
        m_channel[ch] = {this, ch,
                         m_fsm.Create(kChannelTable, name, &m_channel[ch], kChIdle, 32, 0, 10)};
        // Set after the element was assigned as a whole, since that assignment would overwrite it.
        m_channel[ch].exposure.pendingBracketingMode = kNoBracketingPending;
        // The channels' side receives pointers into this object, not copies, so what a handler
        // writes into a record here is what that side reads. The destructor hands in null for each
        // of them, which keeps the channels' side from following a pointer into a controller that
        // is gone.
        if (m_channels) {
            m_channels->ExposureTableKept(ch, &m_channel[ch].exposure);
            m_channels->ToneRecordKept(ch, &m_channel[ch].tone);
            m_channels->OutputRecordKept(ch, &m_channel[ch].outputs);
            m_channels->FaceDetectionRecordKept(ch, &m_channel[ch].faces);
            m_channels->PropertiesKept(ch, &m_channel[ch].properties);
        }
        // Leaving here means that the main machine is not created. MainState then reports OFF, and
        // RouteChannelCommand refuses every channel command as received at the wrong status.
        if (!m_channel[ch].machine) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "FSMCh%zu not created\n", ch);
            return;
        }
    }
    // One buffer for the controller's whole life, used by Process for frames that are too small to
    // be served in place. There is just one, so two frames cannot be served at the same time.
    m_room = static_cast<uCIspCmd*>(_kfxCalloc(kFrameRoom, 1));
    if (!m_room)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "no room for the host's frames\n");
    m_main = m_fsm.Create(kMainTable, "FSM", this, kMainOff, 32, 0, 10);
    // PowerOnEvent runs inside this call, so a controller whose main machine was created leaves
    // its constructor powered on and READY; the host has no separate power-on command in the table
    // above.
    if (m_main)
        PostMain(kPowerOn);
}

// Takes things down against the order in which they depend on each other: first the channels' side
// loses its pointers into this object, then the camera is powered off, and only then do the
// machines go.
C::~CIspController() {
    // The loop's condition holds the null check, so a controller without a channels' side skips
    // the loop as a whole.
    for (size_t ch = 0; m_channels && ch < m_config.channelCount; ch++) {
        m_channels->ExposureTableKept(ch, nullptr);
        m_channels->ToneRecordKept(ch, nullptr);
        m_channels->OutputRecordKept(ch, nullptr);
        m_channels->FaceDetectionRecordKept(ch, nullptr);
        m_channels->PropertiesKept(ch, nullptr);
    }
    // The buffer pool that ReplayLinks made on demand belongs to the controller. Deleting null
    // does nothing, so no test is needed for a controller that never replayed a frame.
    delete m_replayLinks;
    m_replayLinks = nullptr;
    if (m_main) {
        // From STARTED this runs ForcePowerOffEvent, which posts STOP and TEARDOWN to the channel
        // machines. They must still exist at this point, which is why they are deleted further
        // down and not before.
        PostMain(kPowerOff);
        m_fsm.Delete(m_main);
    }
    // The test covers the channels after one whose machine could not be created, where the
    // constructor broke off.
    for (size_t ch = 0; ch < m_config.channelCount; ch++)
        if (m_channel[ch].machine)
            m_fsm.Delete(m_channel[ch].machine);
    _kfxFree(m_room);
}

// Creates the pool at the first call and returns the same one from then on. The caller must not
// delete it; the destructor does.
CBufferPoolDynamicDummy* C::ReplayLinks() {
    // Two buffers, the raw image and its host block. Released, each goes back to the host
    // through the pool manager, under its own tag.
    constexpr int kLinks = 2;
    // Without a channels' side there is no pool manager to give buffers back to, and null is
    // passed in its place.
    if (!m_replayLinks)
        m_replayLinks = new CBufferPoolDynamicDummy(
            "ReplayLinks", nullptr, m_channels ? m_channels->HostPoolManager() : nullptr, false,
            kHostLinkPoolId, kLinks, true);
    return m_replayLinks;
}

// This guard is shared by the accessors that follow: null comes back when there is no channels'
// side, when the channel is out of range, or when that side has no such object for the channel. A
// handler can pass a channel straight from a frame or a property, and has one null check to make
// instead of three. The pointer belongs to the channels' side and is asked for anew at each call,
// since a channel's filters come and go with its set-up.
CLensController* C::LensController(size_t channel) const {
    return m_channels && channel < m_config.channelCount
               ? m_channels->ChannelLensController(channel)
               : nullptr;
}
// Capable uses this result as the sign that a channel can serve focus commands.
CAFBase* C::Focus(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelFocus(channel)
                                                         : nullptr;
}
CPDAF* C::PhaseDetection(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelPDAF(channel)
                                                         : nullptr;
}
// Null also ends NotificationAckProcess with -1, since without the capture filter there is no way
// to reset a device.
CICBase* C::Capture(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelCapture(channel)
                                                         : nullptr;
}
CAEBase* C::Exposure(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelExposure(channel)
                                                         : nullptr;
}
CFrameHistory* C::FrameHistory(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelFrameHistory(channel)
                                                         : nullptr;
}
// Capable takes a null here to mean that the channel serves no white balance command, and leaves
// the channel out of a group's targets.
CAWBBase* C::WhiteBalance(size_t channel) const {
    return m_channels && channel < m_config.channelCount ? m_channels->ChannelWhiteBalance(channel)
                                                         : nullptr;
}
// Answers false rather than an error for a channel that does not exist, so a caller can treat it
// like a channel without a configuration.
bool C::ConfigSelected(size_t channel) const {
    return m_channels && channel < m_config.channelCount &&
           m_channels->ChannelConfigSelected(channel);
}
// -1 stands for a channel that does not exist or a camera without a channels' side; otherwise the
// result is that side's own.
int C::AEEnable(size_t channel, bool on) {
    if (!m_channels || channel >= m_config.channelCount)
        return -1;
    // The wish is kept in the exposure record before the channels' side is asked, so it stands
    // even when that call fails. That side holds a pointer to the same record from the constructor
    // on and sees the new value during the call.
    m_channel[channel].exposure.aeEnabled = on;
    return m_channels->AEEnable(channel, on);
}
// Passes the switch straight on. Unlike the exposure's switch above, this one leaves no trace in
// the controller's own records.
int C::AWBEnable(size_t channel, bool on) {
    return m_channels && channel < m_config.channelCount ? m_channels->AWBEnable(channel, on) : -1;
}
// The log lines begin with the name of the channels' side, and this fallback keeps them printable
// when there is none.
const char* C::ChannelsName() const {
    return m_channels ? m_channels->ChannelsName() : "ISP";
}

// A main machine that could not be created counts as OFF, the state in which channel commands are
// refused, so callers need no check of their own.
int C::MainState() const {
    return m_main ? m_fsm.Get(m_main) : kMainOff;
}
// An unknown channel, or one without a machine, counts as IDLE. StartEvent relies on this: it
// marks a channel as started only after it has seen SETUP here.
int C::ChannelState(size_t channel) const {
    return channel < m_config.channelCount && m_channel[channel].machine
               ? m_fsm.Get(m_channel[channel].machine)
               : kChIdle;
}

double C::IspSeconds(uint64_t ticks) const {
    return m_config.timestampFrequency
               ? static_cast<double>(ticks) / static_cast<double>(m_config.timestampFrequency)
               : 0.0;
}

// Maps a result to what the host reads: 0 is Done, 1 is NotAcceptedNow and anything else is
// Failed. The 1 can come from a machine without a transition for the event, from the state checks
// in RouteChannelCommand, from the channels' side, or from a global or bus handler. A channel
// handler from the table cannot produce it, because ChannelCmd turns each of its failures into -1.
eCIspCmdStatus C::StatusOf(int result) {
    if (result == 0)
        return eCIspCmdStatus::Done;
    return result == kNotAccepted ? eCIspCmdStatus::NotAcceptedNow : eCIspCmdStatus::Failed;
}

// The machine calls this with the action's status, or with its own code when it took no
// transition. The flag next to the status is what lets PostMain tell a result of 0 from a callback
// that did not come. For the main machine the context is the controller itself.
void C::CmdQuickCallback(void* context, int status) {
    auto* c = static_cast<C*>(context);
    c->m_result = status;
    c->m_resultSet = true;
}
// A channel's machine has its sChannel as context, so the way to the controller leads through it.
// Both callbacks write the same pair of members, so the two kinds of post must not be nested.
void C::ChCmdQuickCallback(void* context, int status) {
    CmdQuickCallback(static_cast<sChannel*>(context)->controller, status);
}

// Posts an event and returns its action's result, relying on the machine to run the callback
// before the post returns. If the post fails, or the callback has not come by then, the answer is
// -1. The actions of the main machine post to the channel machines through m_fsm.Post and not
// through PostChannel; otherwise a channel's result would clear or replace the pair that this call
// waits for.
int C::PostMain(int event) {
    // Cleared for each post, or the result of an earlier command would pass for this one's.
    m_resultSet = false;
    if (m_fsm.PostCallback(m_main, event, &CmdQuickCallback) != 0 || !m_resultSet)
        return -1;
    return m_result;
}
// Works like PostMain for one channel. The index is not checked here: Serve has refused a frame
// whose channel is out of range, and Targets draws the other channels from the same range. An
// event that has no row in the channel's present state gives 1, which the host sees as "not
// accepted now".
int C::PostChannel(size_t channel, int event) {
    m_resultSet = false;
    if (m_fsm.PostCallback(m_channel[channel].machine, event, &ChCmdQuickCallback) != 0 ||
        !m_resultSet)
        return -1;
    return m_result;
}

// ---- Frames ------------------------------------------------------------------------------------

void C::Process(uCIspCmd* frame, uint32_t length, uint32_t capacity) {
    // From here on the capacity is at least the length, so copying back the bytes that came in can
    // never run over the frame. A caller that knows of no extra room passes the length for both.
    capacity = std::max(capacity, length);
    if (length < sizeof(sCIspControllerCmdHdr)) {
        // Too short to carry an id: there is nothing to rewrite.
        m_unanswered = false;
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "frame of %u bytes refused\n", length);
        return;
    }
    // A handler writes its answer at the offsets of its command and learns only afterwards
    // whether the frame had room for it; it reads what it needs the same way. A frame with less
    // room than any answer is served from the controller's own copy, and only what fits goes
    // back into the host's frame.
    if (!m_room || capacity >= kFrameRoom) {
        // With this much room the frame is served where it lies. m_answerTo stays null, which
        // tells Serve that there is nothing to copy back.
        Serve(frame, length, capacity);
        return;
    }
    // Copies what the host sent and no more; the length is below kFrameRoom here, since the
    // capacity is below it and the length does not exceed the capacity.
    std::memcpy(m_room, frame, length);
    // The room still holds the previous command. Zeroing the rest keeps its bytes from being read
    // as fields of this one and from going back to the host in an answer.
    std::memset(reinterpret_cast<uint8_t*>(m_room) + length, 0, kFrameRoom - length);
    // Set around this one call only. Serve copies the result to this address, and the pointer must
    // be gone afterwards, or the next frame served in place would be copied over a buffer that is
    // no longer the controller's to write.
    m_answerTo = frame;
    Serve(m_room, length, capacity);
    m_answerTo = nullptr;
}

// Decides who serves the frame and sends the one answer. The checks go from the frame to its
// contents: first the length, then direct bus access, then the channel's range, and only then the
// machines or a global handler. A frame that fails a check still gets an answer, with the status
// Failed and a reply length of 0.
void C::Serve(uCIspCmd* frame, uint32_t length, uint32_t capacity) {
    // Kept in a member for the duration of the call, so that a handler can learn how much room the
    // host's frame has. The reply length is checked against the same value at the end, so a
    // handler that ignores it cannot make the host read too much.
    m_capacity = capacity;
    uint32_t replyLength = 0;
    // The refusing branches below only log and leave this value standing.
    eCIspCmdStatus status = eCIspCmdStatus::Failed;
    m_unanswered = false;
    const uint16_t id = frame->hdr.id;
    const sHostCommand* row = Find(id);
    // Comes before the checks, so refused and unknown commands show up in the log and the trace as
    // well.
    Arrived(frame, id, row);
    // The row's flag has precedence over the id's range: the table holds global commands in the
    // midst of the channel ids, and a channel command or two among the low ones. The range decides
    // for ids without a row.
    const bool channelCommand = row ? row->channel : id >= 0x0100;
    // An id without a row needs at least the header that its kind is read through. For a channel
    // command this makes sure that the channel number, which is used next, was really sent.
    uint32_t least = row ? row->leastLength
                         : static_cast<uint32_t>(channelCommand ? sizeof(sCIspControllerCmdHdrCh)
                                                                : sizeof(sCIspControllerCmdHdr));
    // A row of the generation's own table is as long as that table says, whatever the state.
    if (channelCommand && m_channels)
        least = std::max(least, m_channels->ChannelCommandLeastLength(id));
    // Refusing short frames here spares the handlers the check for the fields they read. The
    // handlers get the length all the same, for those parts of a record that may be left out.
    if (length < least) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "CMD = %#04x: frame of %u bytes, at least %u needed\n", id, length, least);
    } else if ((id == CISP_CMD_CH_I2C_READ || id == CISP_CMD_CH_I2C_WRITE) &&
               frame->hdrCh.channel >= m_config.channelCount) {
        // Direct bus access: the channel word names a bus, whose handler checks it; no state
        // machine is involved, and "busy" (1) is "not accepted now".
        status = StatusOf(row->handler(*this, frame, length, &replyLength));
    } else if (channelCommand && frame->hdrCh.channel >= m_config.channelCount) {
        // With six channels, numbers 0 to 5 pass and 6 ends here. Past this point the channel can
        // be used as an index.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CMD = %#04x: no channel %u\n", id,
                       frame->hdrCh.channel);
    } else if (channelCommand) {
        // A machine's event carries no arguments, so ChannelCmd picks the frame and its length up
        // from these members. They must be set before the event is posted.
        m_frame = frame;
        m_length = length;
        status = RouteChannelCommand(frame, length, &replyLength);
    } else if (row && row->handler) {
        // Global handlers run directly. Those that concern the camera as a whole, such as
        // GlobalStart, post their event to the main machine themselves.
        status = StatusOf(row->handler(*this, frame, length, &replyLength));
    } else {
        // Reached by a global id without a row or without a handler. A channel id does not end
        // here: without a handler it goes to the channels' side, which has its own answer for ids
        // it does not serve.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CMD = %#04x: UNKNOWN COMMAND\n",
                       "ISP", id);
    }
    // Once cleared, a command event that reaches a channel's machine outside a frame finds nothing
    // to work on, and ChannelCmd answers -1 instead of using the previous frame.
    m_frame = nullptr;
    m_capacity = 0;
    // A frame that was too short did not run its handler, so it is answered with a failure even
    // when its id is on the list of commands that go without an answer.
    m_unanswered = length >= least && In(kNeverAnswered, id);
    if (m_unanswered) {
        // No answer is sent, but what the handler changed in the frame still reaches the host's
        // buffer. The copy is as long as what came in, so it fits.
        if (m_answerTo)
            std::memcpy(m_answerTo, frame, length);
        return;
    }
    // Checked after the handler ran, because only then is the length of the answer known. A host
    // frame of 64 bytes and an answer of 80, for example, end as Failed with a length of 0: the
    // host gets a status and no cut-off record. The handler's effects on the camera are not
    // undone.
    if (replyLength > capacity) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "CMD = %#04x: answer of %u bytes in a frame of %u\n", id, replyLength,
                       capacity);
        replyLength = 0;
        status = eCIspCmdStatus::Failed;
    }
    // Written last, so a handler's own writes to the header cannot decide the status that the host
    // sees.
    frame->hdr.status = status;
    if (m_answerTo) {
        // The answer goes back in the host's own frame.
        std::memcpy(m_answerTo, frame, std::max(length, replyLength));
        // The receiver of the answer must get the host's buffer and not the controller's room,
        // which the next command overwrites.
        frame = m_answerTo;
    }
    // Called once for each answered frame. The receiver is optional, and the reply length is 0
    // when there is nothing beyond the status; it is then up to the receiver how many bytes go
    // back.
    if (m_config.answer)
        m_config.answer(m_config.answerContext, frame, replyLength);
}

// Tells whether a channel has the filter that a command is meant for. Targets uses it to leave out
// members of a group that could only fail: one failure would become the answer for the whole
// frame. Ids that belong to neither family count as served by every channel.
bool C::Capable(size_t ch, uint16_t id) const {
    // The family is made up of the named list and a few more ids given as numbers. The ranges
    // include both ends: 0x8305 and 0x8323 belong to it, 0x8304 does not through its number.
    const bool whiteBalance = In(kWhiteBalanceFamily, id) || id == 0x8302 || id == 0x8303 ||
                              (id >= 0x8305 && id <= 0x8323);
    if (whiteBalance)
        return WhiteBalance(ch) != nullptr;
    // Here too the ranges have gaps on purpose of the test: 0x0406 and 0x0408 count as focus,
    // 0x0407 between them does not.
    const bool focus = (id >= 0x0400 && id <= 0x0406) || (id >= 0x0408 && id <= 0x0410) ||
                       (id >= 0x0413 && id <= 0x0418) || id == 0x8400 ||
                       (id >= 0x8402 && id <= 0x8412) || id == 0x8414;
    // A channel serves the focus family once it has its focus filter.
    return !focus || Focus(ch) != nullptr;
}

// Writes the channels that a frame is meant for and returns their number, three at the most and 0
// when no channel can serve it. Outside a synchronised session, and for a frame addressed to a
// single channel, there is one target. A multi-channel frame goes to the group's master and, for
// the ids in kGroupCommands, to the other members. The master stands first, which matters because
// RouteChannelCommand runs the targets in this order.
size_t C::Targets(const uCIspCmd* frame, size_t* targets) const {
    const sCIspControllerCmdHdrCh& header = frame->hdrCh;
    const uint16_t id = header.id;
    const size_t ch = header.channel;
    // Without a synchronised multi-camera session, the frame's own channel is the one target.
    if (!m_sync.on) {
        targets[0] = ch;
        return 1;
    }
    const CSystemConfigurator* s = CSystemConfigurator::instance;
    // Both conditions are needed: a statistics master mode must be set, and the master must be
    // channel 0. Without a configurator this is false and nothing is redirected.
    const bool wideIsStatsMaster =
        s && s->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE && s->StatsMasterGet() == 0;
    // The capture preparation is redirected for one value of its word only, so it cannot be part
    // of the list and has its own test here.
    const bool redirect = In(kStatsMasterRedirect, id) ||
                          (id == CISP_CMD_CH_COMMAND_CAPTURE_PREPARE && ChannelWord(frame) == 1);
    // Channels 0, 1 and 4 form one side and share the redirection to channel 0; the other channels
    // are addressed as they are.
    const bool wideSide = ch == 0 || ch == 1 || ch == 4;
    if (!header.IsMultiChannel()) {
        // A metering window for channel 4 goes to channel 0 while that is the statistics master.
        // The same frame for channel 2 stays with channel 2, and so does one for channel 4 whose
        // id is not on the redirect list.
        targets[0] = wideSide && wideIsStatsMaster && redirect ? 0 : ch;
        return 1;
    }
    // The configurator's answer is used only if it is a channel of this camera. Any value beyond
    // the range is taken as "no master", and the frame's own channel then stands in for it.
    size_t master = CSystemConfigurator::MasterChannelGet(ch);
    if (master >= m_config.channelCount)
        master = ch;
    const bool grouped = In(kGroupCommands, id);
    size_t n = 0;
    // A master outside channels 0, 1 and 4 is served together with its partner: 2 brings 3 along,
    // and any other master brings 2. Neither the frame's mask nor Capable is looked at on this
    // side.
    if (master != 0 && master != 1 && master != 4) {
        targets[n++] = master;
        if (grouped)
            targets[n++] = master == 2 ? 3 : 2;
        return n;
    }
    // For these ids the master is forced to channel 0, also when the group's master is 1 or 4, and
    // it stays a target even if it lacks the filter.
    const bool always = In(kAlwaysMaster, id);
    if ((wideIsStatsMaster && redirect) || always)
        master = 0;
    // A master that cannot serve the command is dropped, but its group can still be served below.
    // For an id that is not a group command this leaves the list empty.
    if (always || Capable(master, id))
        targets[n++] = master;
    if (grouped) {
        // There are three sources for the members, tried in turn: the mask in the frame, the mask
        // of the master's synchronised group, and a fixed pair. A mask of 0 in the frame means
        // that the host leaves the choice to the controller.
        uint32_t mask = header.ChannelMask();
        if (mask == 0) {
            // A group number of kSyncGroups or more means that the master is in no group. It must
            // be tested before it is used as an index into the masks.
            const uint8_t group = m_sync.groupOf[master];
            mask = group < kSyncGroups ? m_sync.groupMask[group] : 0;
        }
        // As bits, 17 names channels 0 and 4, and 3 names channels 0 and 1. The loop passes over
        // the master, which has been dealt with already. With master 0 and a mask of binary 10011,
        // channels 0, 1 and 4 become targets in this order, provided that each can serve the
        // command.
        if (mask == 0)
            mask = m_config.platformId == kSessionPlatform175 ? 17 : 3;
        // The list holds three targets: the lowest channels of a larger mask are served.
        for (size_t j = 0; j < m_config.channelCount && n < kMaxTargets; j++)
            if (j != master && (mask >> j & 1) && Capable(j, id))
                targets[n++] = j;
    }
    // The caller finds no target, runs nothing and answers Failed.
    if (n == 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "MultiChannelCommandCheck chTot=0! id = 0x%x\n", id);
    return n;
}

// Runs a channel command on each target in turn and folds the results into one answer. The main
// machine's state decides first what may pass at all: the full choice of commands once STARTED,
// two lists while ready, and nothing while OFF. Then the id decides which event the channel's
// machine gets, and the machine decides by its own state whether it takes it.
eCIspCmdStatus C::RouteChannelCommand(uCIspCmd* frame, uint32_t length, uint32_t* replyLength) {
    size_t targets[kMaxTargets];
    const size_t count = Targets(frame, targets);
    // Stands as the answer when Targets returns no channel.
    eCIspCmdStatus answer = eCIspCmdStatus::Failed;
    const uint16_t id = frame->hdr.id;
    // Read once for all targets: none of the events posted below goes to the main machine, so its
    // state cannot change during the loop.
    const int main = MainState();
    // Every target runs; the frame is answered once, with the first failure or the last status.
    bool failed = false;
    for (size_t t = 0; t < count; t++) {
        const size_t ch = targets[t];
        // Handlers and the channels' side read the channel from the frame's header, so it is
        // rewritten for each target. The frame goes back to the host with the number of the last
        // target in it.
        frame->hdrCh.channel = static_cast<uint16_t>(ch);
        // Without this, a target that sets no length of its own would report the length of the one
        // before it.
        m_replyLength = 0;
        int result;
        if (main == kMainStarted) {
            const int state = ChannelState(ch);
            // Starting and stopping a channel are transitions of its machine and not commands to
            // run in a state, so they become events of their own. A channel that is IDLE, not set
            // up by a global START, has no row for START and answers "not accepted now".
            if (id == CISP_CMD_CH_START || id == CISP_CMD_CH_STOP) {
                const bool start = id == CISP_CMD_CH_START;
                // Taken before the event is posted. The action runs inside PostChannel, so the
                // difference afterwards covers the whole start or stop.
                const uint64_t before = IspTimeCodeGet();
                // A channel's start is profiled from here; a START of the camera reports it.
                if (start && CTimeProfiler::instance)
                    CTimeProfiler::instance->ProfilingBegin();
                if (start)
                    TraceEvent(FWMARK_EVENT_CISP_CMD_CH_START);
                CLogger::Print("[%s: %.6f] CH = 0x%x CMD = %#04x [%s]\n", ChannelsName(),
                               IspSeconds(before), static_cast<unsigned>(ch), id, GetName(id));
                // Starting a channel that streams already is taken without an action and counts as
                // done, and so does stopping one that is idle, set up or ready.
                result = PostChannel(ch, start ? kChStart : kChStop);
                const uint64_t ticks = IspTimeCodeGet() - before;
                // With 6,000,000 ticks a second, 30,000 ticks are 0.005 seconds and are printed as
                // 5.0000ms.
                const double ms = IspSeconds(ticks) * 1000.0;
                CLogger::Print(start ? "[%s] Channel %u Start takes total %.4fms\n"
                                     : "[%s] Channel %u Stop takes total %.4fms\n",
                               ChannelsName(), static_cast<unsigned>(ch), ms);
            } else if (id == CISP_CMD_CH_RESET || id == CISP_CMD_CH_STANDBY) {
                // RESET is taken in SETUP and READY only. The standby command goes both ways by
                // its word: a value other than 0 puts a streaming channel into STANDBY, and 0 is
                // posted as START, which brings it back. Because it is the ordinary START, a 0
                // also starts a channel that is merely set up or ready.
                CLogger::Print("[%s] CH = 0x%x CMD = %#04x [%s]\n", ChannelsName(),
                               static_cast<unsigned>(ch), id, GetName(id));
                result =
                    id == CISP_CMD_CH_RESET
                        ? PostChannel(ch, kChReset)
                        : PostChannel(ch, ChannelWord(frame) != 0 ? kChStandbyEvent : kChStart);
            } else if (In(kAnyTime, id))
                result = PostChannel(ch, kChCmdAny);
            else if (In(kNotWhileStreaming, id))
                result = state == kChStreaming ? kNotAccepted : PostChannel(ch, kChCmd);
            else if (In(kOnlyWhileStreaming, id))
                result = state == kChStreaming ? PostChannel(ch, kChCmd) : kNotAccepted;
            else
                result = PostChannel(ch, kChCmd);
        } else if (main == kMainReady || main == kMainReadyIdle) {
            // Before the first START the two lists are asked one after the other, and they lead to
            // different events. The first posts CMD, which an IDLE channel refuses through
            // ChannelCmdInvalid; the second posts CMD_ANY, which it serves.
            if (In(kBeforeStart, id))
                result = PostChannel(ch, kChCmd);
            else if (In(kAnyTime, id))
                result = PostChannel(ch, kChCmdAny);
            else {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "[%s] CH = 0x%x CMD = %#04x [%s]: INVALID AT THIS TIME\n", "ISP",
                               static_cast<unsigned>(ch), id, GetName(id));
                // The host is told "not accepted now" and not "failed": the same frame can succeed
                // after a START.
                result = kNotAccepted;
            }
        } else {
            // Any other state of the main machine ends here, OFF above all, and also the case that
            // the machine could not be created.
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "[%s] CMD = %#04x [%s]: Received at wrong status\n", "ISP", id,
                           GetName(id));
            result = kNotAccepted;
        }
        const eCIspCmdStatus status = StatusOf(result);
        // The first failure freezes the answer, but the remaining targets still run. For three
        // targets that end as Done, Failed and NotAcceptedNow, the host reads Failed with a length
        // of 0. If all of them succeed, status and reply length are those of the last target.
        if (!failed) {
            answer = status;
            *replyLength = status == eCIspCmdStatus::Done ? m_replyLength : 0;
        }
        // Updated after the answer was taken, so that the failing target's own status gets into
        // the answer before it is frozen.
        failed = failed || status != eCIspCmdStatus::Done;
    }
    (void)length;
    return answer;
}

// Gives the channels that a START without a choice of its own is meant for. Bit n stands for
// channel n, as StartEvent reads the mask. The result may name channels that this camera does not
// have: StartEvent loops over the configured channels only and skips those without a sensor.
uint32_t C::DefaultStartMask(uint32_t platformId, uint32_t current) {
    switch (platformId) {
    case 44:
    case 45:
    case 160:
    case 174:
    case 180:
    case 181:
    case 182:
    case 183:
        // Channels 0 and 2.
        return 5;
    case 80:
    case 81:
    case 82:
    case 83:
    case 90:
    case 94:
    case 95:
        // Binary 111101: channels 0, 2, 3, 4 and 5, without channel 1.
        return 61;
    case 167:
    case 168:
    case 169:
    case 170:
    case 196:
        // Binary 1101: channels 0, 2 and 3.
        return 13;
    case 172:
    case 173:
    case 175:
        // Channels 0 to 5.
        return 63;
    case 162:
    case 194:
    case 195:
        // Channels 0 to 3.
        return 15;
    case 161:
        // Channels 0 to 2.
        return 7;
    case 243:
        // A mask and not a count: bit 2 alone, so channel 2.
        return 4;
    default:
        // A platform that is not listed keeps the mask that the last START or STOP left behind.
        return current;
    }
}

// ---- Global commands ---------------------------------------------------------------------------

int C::GlobalStart(C& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    // The word holds two fields: the low four bits are the mode, the twelve bits above it the
    // channels. 0x51 is mode 1 with mask 5, which names channels 0 and 2. With mode 0 the mask in
    // the word is ignored and the platform's own channels are taken. The mask is stored in the
    // controller because StartEvent gets no arguments.
    const uint32_t mode = r.value;
    c.m_startMask = (mode & 0xF) != 0 ? (mode >> 4) & 0xFFF
                                      : DefaultStartMask(c.m_config.platformId, c.m_startMask);
    // The name lookup and the time conversion are done only while printing is enabled.
    if (c.m_globals.printing)
        CLogger::Print("[%s: %.6f] CMD = %#04x [%s], mode %d (0x%x)\n", c.ChannelsName(),
                       c.IspSeconds(IspTimeCodeGet()), r.hdr.id, GetName(r.hdr.id),
                       static_cast<int>(mode & 0xF), c.m_startMask);
    // The ISP's time code runs at 6 ticks a microsecond: a start that took more than 11 ticks for
    // each microsecond of system time shows a timer set too fast. Also `SystemTimeGet`: the
    // time base's microseconds.
    const uint64_t ispBefore = IspTimeCodeGet();
    // Both clocks are read around the same post, so that the two intervals can be compared.
    const uint64_t usBefore = kfx::os::TimeBaseMicroseconds();
    // StartEvent runs inside this call and its result is the host's answer. Nothing that follows
    // changes it: the profile and the comparison of the timers only report.
    const int status = c.PostMain(kStart);
    // A start of the platform's channels, or of the last channel alone, completes the camera's
    // start: its profile is reported and closed.
    const uint32_t lastChannel =
        c.m_config.channelCount != 0 ? 1u << (c.m_config.channelCount - 1) : 0;
    // With six channels the last one is bit 5, value 32. The word 0x201 has mode 1 and mask 32 and
    // so completes the start, while 0x31 names channels 0 and 1 and leaves the profile running for
    // a later START. With no channels at all the value is 0, which also avoids a shift by a
    // negative count.
    if ((mode & 0xF) == 0 || c.m_startMask == lastChannel) {
        TraceEvent(FWMARK_EVENT_CISP_CMD_START_Done);
        if (CTimeProfiler::instance) {
            CTimeProfiler::instance->Show();
            CTimeProfiler::instance->ProfilingEnd();
        }
    }
    const uint64_t ispTicks = IspTimeCodeGet() - ispBefore;
    const uint64_t us = kfx::os::TimeBaseMicroseconds() - usBefore;
    // The message divides the ticks by 6, so both numbers are printed in microseconds. 12,000
    // ticks in 1,000 microseconds are above the limit of 11,000 and are printed as 2000 vs 1000.
    if (FasterIspTimer(ispTicks, us))
        CLogger::Error(
            "ERR: ", __FILE_NAME__, __LINE__, "ERR: FASTER ISP TIMER DETECTED! %llu vs %llu\n",
            static_cast<unsigned long long>(ispTicks / 6), static_cast<unsigned long long>(us));
    return status;
}

int C::GlobalStop(C& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    const uint32_t mode = r.value;
    // Mode 0 means every channel here, all twelve bits, and not the platform's choice as for a
    // START. StopEvent reduces the mask to the channels that were really started. With 0x21 the
    // mode is 1 and the mask is 2, so only channel 1 is stopped.
    c.m_startMask = (mode & 0xF) != 0 ? (mode >> 4) & 0xFFF : 0xFFF;
    if (c.m_globals.printing)
        CLogger::Print("[%s] CMD = %#04x [%s], mode %d (0x%x)\n", c.ChannelsName(), r.hdr.id,
                       GetName(r.hdr.id), static_cast<int>(mode & 0xF), c.m_startMask);
    // In READY the main machine takes STOP without an action, so a stop before the first start is
    // answered as done.
    return c.PostMain(kStop);
}

int C::GlobalReset(C& c, uCIspCmd*, uint32_t, uint32_t*) {
    // The main table has a row for RESET in its ready states only. After a START the machine stays
    // in STARTED, even across STOPs, and this command is then answered with "not accepted now".
    return c.PostMain(kReset);
}

int C::ConfigGet(C& c, sCIspCmdConfigGet& r, uint32_t, uint32_t* replyLength) {
    // The frame needs no more than a bare header to get this far, although the whole record is
    // written here. That works because a small frame is served from the controller's own room.
    // Serve then compares the length of the record with the room in the host's frame and answers
    // Failed if it does not fit.
    r.timestampFrequency = c.m_config.timestampFrequency;
    r.channelCount = static_cast<uint32_t>(c.m_config.channelCount);
    for (size_t i = 0; i < std::size(r.hostWords); i++)
        r.hostWords[i] = sCIspCmdConfigGet::kHostWords[i];
    *replyLength = sizeof r;
    return 0;
}

// The back channel sends its records and notifications only once the host enabled it.
int C::RpcEnable(C& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t*) {
    const uint32_t enable = r.value;
    CLogger::Print("[%s] CMD = %#04x [%s] [0x%llx]\n", c.ChannelsName(), r.hdr.id,
                   "CISP_CMD_RPC_ENABLE", static_cast<unsigned long long>(enable));
    // The command is done even when there is no back channel: the host then simply hears nothing
    // from it.
    if (CRPCClient::instance)
        CRPCClient::instance->EnableSet(enable);
    return 0;
}

int C::TraceEnable(C& c, sCIspCmdGlobalWord& r, uint32_t, uint32_t* replyLength) {
    const uint32_t flags = r.value;
    CLogger::Print("[%s] CMD = %#04x [%s] flags 0x%x \n", c.ChannelsName(), r.hdr.id,
                   "CISP_CMD_TRACE_ENABLE", flags);
    // The flags are kept by the back channel and not here, so without one they have no effect. The
    // reply length is set in both cases.
    if (CRPCClient::instance)
        CRPCClient::instance->PropertyWrite(CRPCClient::kPropertyTraceFlags, flags);
    *replyLength = kTraceEnableLength;
    return 0;
}

// The focus driver whose failure the host was told of is reset.
int C::NotificationAckProcess(size_t ch, uint32_t notification) {
    // Only the focus driver's failure calls for an action once the host knows of it. A frame
    // timeout returns 0 here without touching the hardware.
    if (notification != kNotificationFocusDriverFailed)
        return 0;
    // The capture filter is looked up at this moment, because the channel may have been torn down
    // since the notification was posted. In that case there is no device to reset, and the result
    // is -1.
    CICBase* capture = Capture(ch);
    return capture ? capture->DeviceReset(ch, static_cast<eCICDevice>(kCaptureFocusDevice)) : -1;
}

// Takes one message that a channel's capture filter posted and passes it on, either to the host
// over the back channel or to the channels' side. It is called from the controller's own task,
// like the commands, so it needs no lock against them.
void C::NotificationProcessor(size_t ch, const kfxMsg& message) {
    // The notification's kind leads the message; a context switch's parameters follow it.
    uint32_t kind;
    // The body is an array of bytes, so the leading word is copied out instead of read through a
    // cast pointer.
    std::memcpy(&kind, message.body.data, sizeof(kind));
    CRPCClient* back = CRPCClient::instance;
    switch (kind) {
    case kNotificationFrameDoneTimeout:
    case kNotificationFocusDriverFailed: {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: Notification (%d) sent back to the host.\n", ChannelsName(),
                       static_cast<int>(kind));
        // Two kinds share this branch and differ in the id that the host is sent; the channel's
        // number goes along with it.
        const uint16_t id = kind == kNotificationFrameDoneTimeout
                                ? CISP_CMD_CH_FRAMEDONE_TIMEOUT
                                : CISP_CMD_CH_FOCUS_DRIVER_INIT_FAILED;
        // The pointer is tested first, so without a back channel this is false. The same holds
        // when the back channel does not take the notification.
        const bool queued =
            back && back->ControllerNotification(id, static_cast<unsigned>(ch)) == 0;
        // The reset follows only when the notification was taken. Otherwise the driver stays in
        // its failed state, and the host is not left without knowledge of a reset.
        if (queued)
            NotificationAckProcess(ch, kind);
        break;
    }
    // The parameters begin right behind the kind, so the pointer is moved on by the size of that
    // word. It points into the message and is valid during this call; the channels' side has to
    // copy what it wants to keep.
    case kNotificationContextSwitch:
        if (m_channels)
            m_channels->ContextSwitchNotification(ch, message.body.data + sizeof(kind));
        break;
    // A kind that is not known here is dropped without a log line.
    default:
        break;
    }
}

// Every frame is logged, and traced to the host by its id, before anything else is done with it.
void C::Arrived(const uCIspCmd* frame, uint16_t id, const sHostCommand* row) {
    // The same rule as in Serve. Here it decides whether the channel field of the header has a
    // meaning for this frame.
    const bool channelCommand = row ? row->channel : id >= 0x0100;
    // The log is a ring: the running count modulo the number of entries gives the slot, so a new
    // command overwrites the oldest one.
    sCmdLogEntry& entry = m_commandLog[m_commandCount % kCommandLogEntries];
    entry.id = id;
    // A global command has no channel and stores the channel count, a number that no channel has.
    entry.channel =
        channelCommand ? frame->hdrCh.channel : static_cast<uint16_t>(m_config.channelCount);
    entry.channelCommand = channelCommand;
    // The entry gets the number of the command before the counter moves on, so the first command
    // is number 0 and the counter equals the number of commands so far. Info relies on both.
    entry.sequence = m_commandCount++;
    if (CTimeProfiler::instance) {
        // Looks the name up directly and not through CmdStringGet, which would log an error for an
        // unknown id.
        const char* name = GetString_eCIspCmdID(id);
        CTimeProfiler::instance->Profiling(name ? name : "UNKNOWN_COMMAND");
    }
    // The trace carries the id and the task that is serving the command. It is sent before the
    // command runs, so the host can see which one was last if nothing more comes.
    if (CRPCClient::instance)
        CRPCClient::instance->TracePost2Host(8, 9, id, static_cast<unsigned>(kfx::os::TaskSelf()),
                                             0, 0);
}

// Also `CDualStreamControllerStrings`: the name table's own error.
const char* C::CmdStringGet(uint16_t id) {
    // Ids without a name are not an error for the caller: it gets a fixed text that can be
    // printed, and need not test for null. The error is logged here, with the id, at each call.
    if (const char* name = GetString_eCIspCmdID(id))
        return name;
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ID 0x%x not supported!\n", id);
    return "UNKNOWN ID";
}

// Prints the controller's state for a person to read and changes nothing. It does not use
// CmdStringGet for the names, so that listing an unknown id does not add error lines of its own to
// the output.
void C::Info() const {
    CLogger::Print("  Streams = %d\n", static_cast<int>(m_config.channelCount));
    CLogger::Print("  Controller = %p\n", static_cast<void*>(m_channels));
    CLogger::Print("  Command log [Last issued first]:\n");
    if (m_commandCount == 0)
        CLogger::Print("    No commands issued so far.\n");
    // Until the ring has been filled once, there are fewer entries than slots. The smaller number
    // keeps the loop from printing slots that were not written and from counting below 0 in the
    // index.
    const size_t stored = std::min<size_t>(m_commandCount, kCommandLogEntries);
    for (size_t i = 0; i < stored; i++) {
        // Counts back from the newest entry. After 5 commands the indices are 4, 3, 2, 1 and 0;
        // once the count has passed the size of the ring, the modulo leads round to the slots at
        // its end.
        const sCmdLogEntry& e = m_commandLog[(m_commandCount - 1 - i) % kCommandLogEntries];
        const char* name = GetString_eCIspCmdID(e.id);
        // The entry's flag decides on the form of the line, so the channel count that stands in
        // for a global command's channel is not printed as a channel.
        if (!e.channelCommand)
            CLogger::Print("    [%08d] ->        %#08x [%s]\n", static_cast<int>(e.sequence), e.id,
                           name ? name : "UNKNOWN ID");
        else
            CLogger::Print("    [%08d] -> [CH %u] %#08x [%s]\n", static_cast<int>(e.sequence),
                           e.channel, e.id, name ? name : "UNKNOWN ID");
    }
}

// Where Lumen leaves its clock and bandwidth requests for Warden; none is sent before.
int C::WardenControlSet(C&, sCIspCmdWardenControlSet& r, uint32_t, uint32_t*) {
    // Copied once: the host can rewrite the frame while it is checked.
    sCIspWardenControlDescriptor clock = r.clock;
    sCIspWardenControlDescriptor bandwidth = r.bandwidth;
    CLogger::Print(
        "Warden clock [scratch 0x%llx, Int 0x%llx (bit %d)], bandwidth [scratch 0x%llx, Int "
        "0x%llx (bit %d)]\n",
        static_cast<unsigned long long>(clock.scratch), static_cast<unsigned long long>(clock.Int),
        static_cast<int>(clock.bit), static_cast<unsigned long long>(bandwidth.scratch),
        static_cast<unsigned long long>(bandwidth.Int), static_cast<int>(bandwidth.bit));
    // Each register is reached through the chip's window at 0xF0000000, so an address must be a
    // word of the part of it the image maps; a frame naming any other is refused and the requests
    // keep going where they went.
    const auto inWindow = [](uint64_t address) {
        // The rule about which addresses can be reached belongs to the configurator. It is a
        // static function, so the check works without an instance.
        return CSystemConfigurator::PeerRegisterFits(address);
    };
    // All four addresses must pass before any of them is used: the two descriptors are taken
    // together or not at all.
    if (!inWindow(clock.scratch) || !inWindow(clock.Int) || !inWindow(bandwidth.scratch) ||
        !inWindow(bandwidth.Int)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Warden request registers outside the window\n");
        return -1;
    }
    // Receives the copies that were checked and not the frame. Without a configurator nothing is
    // set up, and the command is still answered as done.
    if (CSystemConfigurator::instance != nullptr)
        CSystemConfigurator::instance->WardenControlSetup(&clock, &bandwidth);
    return 0;
}

// ---- Main machine actions ----------------------------------------------------------------------

// The host-fed pools' exchange and the generation controller behind the channels are made by
// the image's start-up before this controller, so power-on finds them; it marks their creation
// and turns off the rails of the channels that the board does not keep powered.
int C::PowerOnEvent(void* context) {
    // The first action of the main machine. It runs inside the constructor, through the post of
    // POWER_ON, so it may use the configuration and the channels, which are ready by then, but
    // nothing that is set later. Its result is 0 in every case, so a camera without a power supply
    // object becomes READY too.
    C& c = *static_cast<C*>(context);
    TraceEvent(FWMARK_EVENT_POWER_ON_START);
    if (c.m_globals.printing)
        CLogger::Print("[%s] POWERON (this=%p)\n", kName, context);
    TraceEvent(FWMARK_EVENT_DYNPOOL_CREATED);
    if (CPowerSupply::instance) {
        const size_t count = c.m_config.channelCount;
        // The bits above the last channel. For six channels, 1 << 6 minus 1 is 0x3F, and its
        // complement 0xFFFFFFC0. A shift by 32 would be undefined for a 32-bit value, so a count
        // of 32 or more is treated separately and has no bits beyond.
        const uint32_t beyond = count >= 32 ? 0 : ~((1u << count) - 1);
        // The mask names the rails to turn off. The kept channels and the bits beyond the last
        // channel are joined and then inverted, so both come out as 0. For six channels of which
        // channel 1 is kept, the result is 0x3D: channels 0, 2, 3, 4 and 5 are turned off.
        CPowerSupply::instance->TurnOffSelRail(~(c.m_config.keepPoweredChannels | beyond), count);
    }
    if (c.m_globals.printing)
        CLogger::Print("[%s] CTRL READY\n", kName);
    TraceEvent(FWMARK_EVENT_MSC_READY);
    CLogger::Log("[%s] CTRL READY\n", kName);
    return 0;
}

// Brings the camera back to the state before a synchronised session, while the main machine stays
// in READY. Each channel is dealt with first, then the channels' side as a whole, then the
// session's switches.
int C::ResetEvent(void* context) {
    C& c = *static_cast<C*>(context);
    // Every channel waits for its sensor to be ready and leaves its synchronised group.
    constexpr uint32_t kDeviceReadyProperty = 0x6080;
    for (size_t ch = 0; ch < c.m_config.channelCount; ch++) {
        // Written through the same function as the host's property command, so that a reset has
        // the same effects as the host writing the property itself.
        property_commands::PropertyWrite(c, ch, kDeviceReadyProperty, 0);
        c.MasterChannelReset(ch);
    }
    // Only this result is returned. A failure does not end the action: the synchronised mode is
    // switched off in either case, and the host reads the failure in the answer.
    const int status = c.m_channels ? c.m_channels->Reset() : 0;
    // The camera leaves synchronised running and no longer keeps its algorithms across stops;
    // the session's channels and groups stay until the host destroys it.
    c.m_sync.on = false;
    // With m_sync.on cleared, Targets sends each frame to its own channel again. The channels'
    // side has its own copy of the mode and must be told separately.
    if (c.m_channels)
        c.m_channels->SyncModeSet(false);
    c.m_session.multiCamSessionEnabled = false;
    return status;
}

// Sets the camera up and then each channel that m_startMask names and that is not started yet, so
// a later START adds channels to a running camera. GlobalStart has stored the mask before it
// posted the event. The order is fixed: sensor information, capture hardware, the camera's set-up,
// the channels' set-up, and the channels' side is started last.
int C::StartEvent(void* context) {
    auto& c = *static_cast<C*>(context);
    // The camera is set up once, by the first START that names a channel, and stays so until a
    // STOP leaves no channel started, whether or not any channel had a sensor.
    const bool first = !c.m_cameraSetUp && c.m_startMask != 0 && c.m_channels;
    // Every channel's sensor information is taken afresh, for its set-up chooses its filters by
    // it; the query is answered by the capture's task, before the hardware's start keeps it busy.
    // The capture hardware of the named channels starts next; their set-up waits for it.
    for (size_t ch = 0; ch < c.m_config.channelCount && c.m_channels; ch++)
        c.m_channels->ChannelSensorInfoUpdate(ch);
    // With a start mask of binary 101 and channel 0 started already, only channel 2 passes.
    // Starting the hardware of a running channel again would disturb its stream.
    for (size_t ch = 0; ch < c.m_config.channelCount && c.m_channels; ch++)
        if ((c.m_startMask & (1u << ch)) != 0 && (c.m_startedMask & (1u << ch)) == 0) {
            c.m_channels->ChannelHardwareSetup(ch);
            TraceEvent(FWMARK_EVENT_IMAGEFLOW_HW_STARTED);
        }
    // The channels' side is set up once for all channels. When first is true m_channels is not
    // null, since that is part of its condition; otherwise the call is skipped and the status is
    // 0.
    int status = first ? c.m_channels->Setup(c.m_startMask) : 0;
    if (status != 0) {
        // Can be reached by the first START only, so no channel was started before and everything
        // the mask names may be torn down. The camera is not marked as set up, and the next START
        // tries again from the beginning.
        c.m_channels->TearDown(c.m_startMask);
        return status;
    }
    // Kept true for later STARTs, which then skip the set-up. StopEvent clears it when the last
    // channel has stopped.
    c.m_cameraSetUp = c.m_cameraSetUp || first;
    for (size_t ch = 0; ch < c.m_config.channelCount; ch++) {
        const uint32_t bit = 1u << ch;
        if ((c.m_startMask & bit) == 0 || (c.m_startedMask & bit) != 0)
            continue;
        // A channel without a sensor is passed over with a warning and does not make the START
        // fail. Its bit in the started mask stays clear, so a later START looks for the sensor
        // again. Without a channels' side every channel ends here.
        if (!c.m_channels || !c.m_channels->SensorPresent(ch)) {
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ch[%zu] sensor not available\n", ch);
            continue;
        }
        // Posted without a result, because this action itself runs inside PostMain, which is
        // waiting for the one pair of result members that PostChannel would use as well.
        c.m_fsm.Post(c.m_channel[ch].machine, kChSetup);
        // The state tells whether ChannelSetupAction succeeded. A channel whose set-up failed is
        // not marked as started; it is skipped by a STOP's first loop and tried again by the next
        // START.
        if (c.ChannelState(ch) == kChSetUp)
            c.m_startedMask |= bit;
    }
    // The first START answers with the result of starting the channels' side, later ones with 0. A
    // channel whose set-up failed shows up in the log and not in this answer.
    return first ? c.m_channels->Start() : status;
}

// Undoes StartEvent in the opposite order: the streaming channels stop, the channels' side stops
// when none is left, the channel machines are torn down, and the camera's set-up goes last. A STOP
// that leaves other channels started touches only the named ones and keeps the camera set up.
int C::StopEvent(void* context) {
    auto& c = *static_cast<C*>(context);
    const uint32_t before = c.m_startedMask;
    // Channels that are named but not started drop out here. A mask of 0xFFF and started channels
    // 0 and 2 give 5.
    const uint32_t stopping = c.m_startMask & before;
    // While other channels stay started the answer is whether the last stop or tear-down was
    // taken: a channel machine whose queue is full drops it.
    int posted = 0;
    // STOP goes to the channels that stream. One that was set up and not started yet has nothing
    // to stop and goes straight to its tear-down.
    for (size_t ch = 0; ch < c.m_config.channelCount; ch++)
        if ((stopping & (1u << ch)) != 0 && c.ChannelState(ch) == kChStreaming)
            posted = c.m_fsm.Post(c.m_channel[ch].machine, kChStop);
    // Must come before the next line, which asks whether any started channel is left.
    c.m_startedMask &= ~stopping;
    // Needs the camera to be set up as well. A second STOP finds the flag cleared and does not
    // stop or tear down the channels' side again, and the flag also proves that m_channels is not
    // null.
    const bool last = c.m_cameraSetUp && c.m_startedMask == 0;
    // The channels' side stops after the channels' streams and before their filters are torn down
    // below. A failure is remembered and does not keep the tear-down from running.
    int status = last ? c.m_channels->Stop() : 0;
    for (size_t ch = 0; ch < c.m_config.channelCount; ch++)
        if ((c.m_startMask & (1u << ch)) != 0)
            posted = c.m_fsm.Post(c.m_channel[ch].machine, kChTearDown);
    if (!last)
        return posted;
    // Given the channels that were started and not the host's mask, which may name channels that
    // this camera does not have.
    const int down = c.m_channels->TearDown(stopping);
    c.m_cameraSetUp = false;
    // The earlier failure is the one reported: the result of the stop counts first, that of the
    // tear-down only if the stop succeeded.
    return status != 0 ? status : down;
}

// Taken from the ready states, where no channel has been started, so there is nothing to stop. The
// row needs an action of its own only to be told apart from the forced one.
int C::PowerOffEvent(void*) {
    return 0;
}

int C::ForcePowerOffEvent(void* context) {
    auto& c = *static_cast<C*>(context);
    // Puts the started channels in place of the host's mask, so StopEvent stops all of them, finds
    // none left and tears the camera down. The destructor depends on this when it powers off a
    // camera that still runs.
    c.m_startMask = c.m_startedMask;
    return StopEvent(context);
}

// ---- Channel machine actions -------------------------------------------------------------------

int C::ChannelCmd(void* context) {
    // The action behind both command events. It first asks whether the channels' side serves the
    // id itself, and only then uses the handler from the table; a row without a handler also goes
    // to that side.
    auto& ch = *static_cast<sChannel*>(context);
    C& c = *ch.controller;
    // Holds for handlers from the table as well: without a channels' side a channel command fails
    // here, so they can count on it. The frame is null when the event was not posted from within
    // Serve.
    if (!c.m_frame || !c.m_channels)
        return -1;
    if (c.m_globals.printing)
        CLogger::Print("[%s: %.6f] CH = %zx CMD = %#04x [%s]\n", c.ChannelsName(),
                       c.IspSeconds(IspTimeCodeGet()), ch.number, c.m_frame->hdr.id,
                       GetName(c.m_frame->hdr.id));
    const sHostCommand* row = Find(c.m_frame->hdr.id);
    // The order of the tests matters: a row without a handler must not reach the call at the end,
    // and a generation that serves an id itself takes precedence over a handler that is there.
    if (!row || !row->handler || c.m_channels->ServesChannelCommand(c.m_frame->hdr.id)) {
        // The reply length goes into the member, from where RouteChannelCommand takes it once the
        // machine has returned. The status is passed on unchanged, so a 1 from this side reaches
        // the host as "not accepted now", unlike a 1 from a handler in the table.
        const int status = c.m_channels->ChannelCommand(c.m_frame, c.m_length, &c.m_replyLength);
        // A new configuration changes the master's rate that its slave skips down from; the
        // answer is the selection's.
        if (c.m_frame->hdr.id == CISP_CMD_CH_CAMERA_CONFIG_SELECT)
            c.SlaveCameraFrameSkippingControl(ch.number);
        return status;
    }
    // A handler's "1" is a failure like any other: only the machines say "not now".
    return row->handler(c, c.m_frame, c.m_length, &c.m_replyLength) == 0 ? 0 : -1;
}

// Runs when a channel that was not set up gets a command outside the any-time list. Having an
// action for this makes the answer Failed, with a log line that names the command; without a row
// the machine itself would answer "not accepted now".
int C::ChannelCmdInvalid(void* context) {
    auto& ch = *static_cast<sChannel*>(context);
    // An id of 0 is logged when the event came without a frame.
    const uint16_t id = ch.controller->m_frame ? ch.controller->m_frame->hdr.id : 0;
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CH = %zx NOT READY, CMD = %#04x [%s]\n",
                   ch.number, id, GetName(id));
    return -1;
}

// Runs inside StartEvent, through the SETUP event, which is the only way out of IDLE. StartEvent
// posts it only with a channels' side present, so the other channel actions use that pointer
// without a check. What the host chose before the set-up is applied here, since the filters it
// concerns exist only now.
int C::ChannelSetupAction(void* context) {
    auto& ch = *static_cast<sChannel*>(context);
    ChannelSetupBase(*ch.controller, ch.number);
    // If this fails, the steps below have no filters to work on. The failure keeps the channel
    // from reaching SETUP, which is how StartEvent learns of it.
    const int status = ch.controller->m_channels->ChannelSetup(ch.number);
    if (status != 0)
        return status;
    // The host may have set this switch while the channel was idle. It was kept in the channel's
    // record and is handed over now.
    ch.controller->m_channels->LocalRawBufferSet(
        ch.number, ch.controller->BuffersRecord(ch.number).localRawBuffer);
    // A channel without a pipe simply posts no notifications. ChannelTearDownAction takes the pipe
    // away again under the same condition.
    if (ch.notify)
        ch.controller->m_channels->NotificationPipeInstall(ch.number, ch.notify);
    // The 3A objects take their defaults before the channel streams; a failed one is logged and
    // leaves the set-up standing.
    if (DefaultSetup3A(*ch.controller, ch.number) != 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ch[%zu] 3A defaults incomplete\n",
                       ch.number);
    // The white balance takes the channels' colour calibration with the channel's control loop.
    ConfigABSColorCal(*ch.controller, ch.number);
    GetIdealColorCalData(*ch.controller, ch.number);
    return 0;
}
int C::ChannelResetAction(void* context) {
    // RESET leads back to SETUP from SETUP and READY alike, so the next command or start moves the
    // channel on as after a fresh set-up.
    auto& ch = *static_cast<sChannel*>(context);
    // Face detection is stopped and disabled before the channel starts over.
    face_detection::StopAndDisable(*ch.controller, ch.number);
    // Its result is the host's answer. After a failure the control loop is not set up again,
    // because it would build on a channel that was not reset.
    const int status = ch.controller->m_channels->ChannelReset(ch.number);
    // The control loop starts afresh with the configuration; its failure is logged only.
    if (status == 0 && ControlLoopInit(*ch.controller, ch.number) != 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ch[%zu] control loop incomplete\n",
                       ch.number);
    return status;
}
int C::ChannelStartAction(void* context) {
    // The one action for three starting points: SETUP, READY and STANDBY. The channels' side gets
    // no hint which it was and must know from its own state whether the channel resumes or starts
    // anew.
    auto& ch = *static_cast<sChannel*>(context);
    // A channel whose start failed is left stopped by the channels' side and stays where it was.
    return ch.controller->m_channels->ChannelStart(ch.number);
}
int C::ChannelTearDownAction(void* context) {
    // Runs from SETUP or READY and leads back to IDLE. Everything that can still reach the
    // channel's filters is cut off first, and the filters themselves go last.
    auto& ch = *static_cast<sChannel*>(context);
    // The capture filter posts nothing more once its pipe is gone.
    if (ch.notify)
        ch.controller->m_channels->NotificationPipeInstall(ch.number, nullptr);
    // The second argument differs from the one that stopping and standby pass: here the channel
    // goes for good, there it stays set up and can start again.
    ch.controller->ActiveChannelRemove(ch.number, false);
    // A torn-down channel is no member of the session, and holds no slot in it.
    ch.controller->m_session.SetMultiCamBit(ch.number, false);
    // Face detection stops on the channel before its buffers go back.
    face_detection::FDStop(*ch.controller, ch.number);
    // Its result becomes the action's; the steps before it have run by then whatever it says.
    return ch.controller->m_channels->ChannelTearDown(ch.number);
}
int C::ChannelStopAction(void* context) {
    auto& ch = *static_cast<sChannel*>(context);
    // The last argument tells the two ways of halting a stream apart: false ends it, true puts the
    // channel on standby.
    const int status = ch.controller->m_channels->ChannelStop(ch.number, false);
    // Done even when the stop reported a failure, so the channel does not remain in the list of
    // active ones; the failure is still returned at the end.
    ch.controller->ActiveChannelRemove(ch.number, true);
    PostCameraStopConfig(*ch.controller, ch.number);
    return status;
}

// Called at the end of a stop and of a standby. It returns at the first other channel that
// streams. The channel that is stopping is left out of the search, because its action is still
// running and its machine may still report STREAMING; counted in, it would keep the board from
// ever being told.
void C::PostCameraStopConfig(C& c, size_t stopped) {
    // The board learns when the last stream stopped.
    for (size_t i = 0; i < c.m_config.channelCount; i++)
        if (i != stopped && c.Streaming(i))
            return;
    // Reached when no other channel streams, so the board hears of it once for each time the
    // camera falls idle and not for each channel that stops.
    if (CSystemConfigurator::instance)
        CSystemConfigurator::instance->ChannelsIdleNotify(0);
}
// Differs from ChannelStopAction in the flag passed to the channels' side and in the state it
// leads to: from STANDBY a START resumes the channel, while a STOP takes it to READY.
int C::ChannelStandby(void* context) {
    auto& ch = *static_cast<sChannel*>(context);
    // The stream halts as for a stop, so the lines that follow are the same: the channel leaves
    // the active ones, and the board is told if it was the last to stream.
    const int status = ch.controller->m_channels->ChannelStop(ch.number, true);
    ch.controller->ActiveChannelRemove(ch.number, true);
    PostCameraStopConfig(*ch.controller, ch.number);
    return status;
}
