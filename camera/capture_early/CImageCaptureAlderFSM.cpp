// The earlier family's capture machine: set-up and tear-down, the start and stop of streaming,
// the frame cycle and the recovery after a receiver error, as one table of the framework's state
// machines, run on the filter's task.
//
// The start, frame and stop work itself is the shared capture path's (this generation's filter
// does it without a machine); the events of its signals and commands reach the machine after the
// path has handled them, so an action sees the path as the event left it. What is the family's
// own runs here: a receiver error waits for the frame's end, restarts the capture path there and
// arms no frame until two more frame ends have passed.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/projector_control.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/common/util/fw_mark_event.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

using A = CImageCaptureAlder;
using E = sCFSMElem;

A& Self(void* self) {
    return *static_cast<A*>(self);
}

constexpr size_t kMachineQueue = 8;
// The frames a replay's stop waits for its path to stop once its frame end met a busy source.
constexpr uint32_t kReplayDrainFrames = 2;
// The number every command's trace line carries.
constexpr int kCmdProcessorLine = 63;
constexpr int kMachineDebugLevel = 10;
// A reprocessed frame: the destinations' busy register is read up to this many times, and the
// frame is given this many ticks before its source is closed.
constexpr uint32_t kReprocessDestinationReads = 50;
constexpr int kReprocessFrameTicks = 30;
// Frame ends that a receiver recovery lasts.
constexpr uint32_t kRecoveryFrameEnds = 2;
// The low four bits of the error-handling word ask for the recovery.
constexpr uint32_t kErrorHandlingRecovery = 0x0F;
// The camera whose last frame end while stopping ends its own way.
constexpr uint64_t kLastFrameEndCamera = 3;

// The commands that reach the machine as IC_EVENT_COMMAND, in id ranges: the trigger and the
// reset, the configuration, capture and streaming-mode settings, the manual exposure, the test
// pattern, the sensor interface's format, the stabiliser's and aperture's positions, the preview
// stream, the full-resolution capture, the capture preparation and the field-of-view deltas. A
// state that takes no command refuses the trigger too, so that nothing held runs mid-stop.
constexpr std::pair<int32_t, int32_t> kMachineQueued[] = {
    {0, 1},     {4, 6},     {10, 10},   {16, 16},   {18, 18},   {20, 25},   {30, 30},
    {43, 43},   {46, 46},   {63, 63},   {89, 89},   {93, 94},   {102, 103}, {120, 120},
    {134, 134}, {153, 154}, {164, 165}, {167, 168}, {197, 197},
};

// Whether a queued command's block asks to apply it now (its flag byte after the channel) rather
// than hold it for the next trigger.
bool ApplyNow(const void* params, unsigned long bytes) {
    sICCmdArgs head{};
    if (!params || bytes < sizeof(head))
        return true;
    std::memcpy(&head, params, sizeof(head));
    return head.executeNow != 0;
}

constexpr E St(int id, FsmStateCallback entry) {
    return E::State(static_cast<uint32_t>(id), nullptr, entry, nullptr);
}
constexpr E Tr(int event, int destination, FsmActionCallback action) {
    return E::Transition(static_cast<uint32_t>(event), nullptr, static_cast<uint32_t>(destination),
                         nullptr, action);
}

}  // namespace

// Each state row followed by its transitions.
// A tear-down takes the machine off from every state, not only from reset and stopped: the host
// may take a channel down while it streams, stops or recovers (the tear-down stops a running
// stream itself), and a machine left in such a state would refuse the next set-up and start.
const sCFSMElem A::icFSMDefinition[] = {
    E::Begin("icFSMDefinition"),
    St(IC_STATE_OFF, nullptr),
    Tr(IC_EVENT_SETUP, IC_STATE_RESET, &A::FSMReset),
    St(IC_STATE_RESET, &A::FSMCmdMore),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_RESET, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_COMMAND_MORE, IC_STATE_STOPPED, nullptr),
    Tr(IC_EVENT_START, IC_STATE_IDLE, &A::FSMStart),
    St(IC_STATE_STOPPED, &A::FSMCmdProcessor),
    Tr(IC_EVENT_RESET, IC_STATE_RESET, &A::FSMReset),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_STOPPED, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOPPED, nullptr),
    Tr(IC_EVENT_PREP_BUSY, IC_STATE_STOP_WAIT_PREP, nullptr),
    Tr(IC_EVENT_START, IC_STATE_IDLE, &A::FSMStart),
    St(IC_STATE_REPROCESS_WAIT, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_REPROCESS_INPUT, IC_STATE_REPROCESS, &A::FSMSifDMAInGO),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPED, &A::FSMStopped),
    St(IC_STATE_REPROCESS, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_REPROCESS, nullptr),
    Tr(IC_EVENT_FRAME_END, IC_STATE_REPROCESS, nullptr),
    Tr(IC_EVENT_REPROCESS, IC_STATE_REPROCESS_WAIT, nullptr),
    Tr(IC_EVENT_REPROCESS_DONE, IC_STATE_REPROCESS, &A::FSMReProcesingDone),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPED, &A::FSMStopped),
    St(IC_STATE_IDLE, &A::FSMCmdProcessor),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_REPROCESS, IC_STATE_REPROCESS_WAIT, nullptr),
    Tr(IC_EVENT_STREAMING, IC_STATE_NEW_FRAME, &A::FSMEventFVInIdle),
    Tr(IC_EVENT_STREAMING_FAILED, IC_STATE_IDLE, nullptr),
    Tr(IC_EVENT_FRAME_END, IC_STATE_NEW_FRAME, &A::FSMEventFVInIdle),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_COMMAND, IC_STATE_IDLE, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_IDLE_FOCUS, &A::FSMEventStopInIdle),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_FRAME_START, IC_STATE_IDLE, &A::FSMRisingVsync),
    St(IC_STATE_NEW_FRAME, &A::FSMProcessOneFrame),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_DMA_GO, IC_STATE_DMA, nullptr),
    Tr(IC_EVENT_OTF_GO, IC_STATE_OTF, nullptr),
    Tr(IC_EVENT_DMA_OTF_GO, IC_STATE_DMA_OTF, nullptr),
    Tr(IC_EVENT_STANDBY_GO, IC_STATE_ARMED, &A::FSMStandbyModeGo),
    Tr(IC_EVENT_SIF_DMA_GO, IC_STATE_DMA, nullptr),
    Tr(IC_EVENT_SKIP_GO, IC_STATE_ARMED, &A::FSMSkipFrame),
    St(IC_STATE_OTF, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_OTF, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_OTF, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_WAIT_ACK, &A::FSMStopping),
    Tr(IC_EVENT_ACK_READY, IC_STATE_ARMED, &A::FSMEventAckReady),
    St(IC_STATE_DMA_OTF, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_DMA_OTF, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_DMA_OTF, nullptr),
    Tr(IC_EVENT_NO_DMA_BUFFER, IC_STATE_OTF, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_WAIT_ACK, &A::FSMStopping),
    Tr(IC_EVENT_ACK_READY, IC_STATE_DMA, &A::FSMEventAckReadyDMA),
    St(IC_STATE_DMA, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_FRAME_DONE, nullptr),
    Tr(IC_EVENT_FRAME_CLOSED, IC_STATE_FRAME_DONE, nullptr),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &A::FSMEventFrameDoneTimeout),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_FRAME_END, IC_STATE_DMA, nullptr),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_DMA, nullptr),
    Tr(IC_EVENT_NO_DMA_BUFFER, IC_STATE_ARMED, nullptr),
    Tr(IC_EVENT_COMMAND, IC_STATE_DMA, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    Tr(IC_EVENT_ARMED, IC_STATE_ARMED_WAIT, nullptr),
    Tr(IC_EVENT_ARMED_DMA, IC_STATE_DMA_ARMED_WAIT, nullptr),
    Tr(IC_EVENT_FRAME_START, IC_STATE_DMA, &A::FSMRisingVsync),
    St(IC_STATE_ARMED, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_END, IC_STATE_FRAME_DONE, nullptr),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_ARMED, nullptr),
    Tr(IC_EVENT_COMMAND, IC_STATE_ARMED, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &A::FSMEventFrameDoneTimeout),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    Tr(IC_EVENT_ARMED, IC_STATE_ARMED_WAIT, nullptr),
    Tr(IC_EVENT_FRAME_START, IC_STATE_ARMED, &A::FSMRisingVsync),
    St(IC_STATE_ARMED_WAIT, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_WAIT_FRAME_END, &A::FSMStopping),
    Tr(IC_EVENT_FRAME_END, IC_STATE_ARMED, nullptr),
    St(IC_STATE_DMA_ARMED_WAIT, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_WAIT_FRAME_END, &A::FSMStopping),
    Tr(IC_EVENT_FRAME_END, IC_STATE_DMA, nullptr),
    St(IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_MIPI_ERROR, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_FRAME_START, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_ACK_READY, IC_STATE_MIPI_ERROR, &A::FSMEventAckReadyMIPIError),
    Tr(IC_EVENT_FRAME_END, IC_STATE_MIPI_RECOVERY, &A::FSMEventMipiError),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &A::FSMEventFrameDoneTimeout),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    St(IC_STATE_MIPI_RECOVERY, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_MIPI_RECOVERY, nullptr),
    Tr(IC_EVENT_ACK_READY, IC_STATE_MIPI_RECOVERY, &A::FSMEventAckReadyMIPIError),
    Tr(IC_EVENT_FRAME_END, IC_STATE_MIPI_RECOVERY, &A::FSMEventMipiRecovery),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_MIPI_RECOVERY, nullptr),
    Tr(IC_EVENT_RECOVERY_DONE, IC_STATE_IDLE, nullptr),
    Tr(IC_EVENT_COMMAND, IC_STATE_MIPI_RECOVERY, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    St(IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_FRAME_END, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_RECOVERY_WAIT, nullptr),
    Tr(IC_EVENT_RECOVERY_DONE, IC_STATE_IDLE, nullptr),
    Tr(IC_EVENT_COMMAND, IC_STATE_RECOVERY_WAIT, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    St(IC_STATE_FRAME_DONE, &A::FSMOneFrameDone),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_FRAME_DONE, &A::FSMEventQueueAndExeCmd),
    Tr(IC_EVENT_CONTEXT_SWITCH, IC_STATE_CONTEXT_SWITCH, &A::FSMEventExeCmd),
    Tr(IC_EVENT_STOP, IC_STATE_STOP_LAST_FRAME, &A::FSMEventStopInIdle),
    Tr(IC_EVENT_FRAME_CLOSED, IC_STATE_NEW_FRAME, &A::FSMEventExeCmd),
    Tr(IC_EVENT_FRAME_COMPLETE, IC_STATE_NEW_FRAME, &A::FSMEventExeCmd),
    St(IC_STATE_CONTEXT_SWITCH, &A::FSMCmdProcessor),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_COMMAND, IC_STATE_CONTEXT_SWITCH, &A::FSMEventQueueCmd),
    Tr(IC_EVENT_FRAME_START, IC_STATE_CONTEXT_SWITCH, nullptr),
    Tr(IC_EVENT_FRAME_END, IC_STATE_CONTEXT_SWITCH, &A::FSMEventExeCmd),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPING, &A::FSMStopping),
    Tr(IC_EVENT_CONTEXT_SWITCH_DONE, IC_STATE_IDLE, &A::FSMEventExeCmd),
    St(IC_STATE_STOP_FOCUS, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_STOP_FOCUS, &A::FSMRisingVsync),
    Tr(IC_EVENT_FRAME_CLOSED, IC_STATE_STOP_LAST_FRAME, &A::FSMEventStoppingFocusSettled),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_STOP_LAST_FRAME, &A::FSMEventStoppingFocusSettled),
    St(IC_STATE_STOP_LAST_FRAME, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_STOP_LAST_FRAME, &A::FSMRisingVsync),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_STOPPED, &A::FSMStopped),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_STOPPED, &A::FSMStopped),
    Tr(IC_EVENT_FRAME_CLOSED, IC_STATE_STOPPED, &A::FSMStopped),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOPPED, &A::FSMStopped),
    St(IC_STATE_STOP_IDLE_FOCUS, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FOCUS_SETTLED, IC_STATE_STOP_LAST_FRAME, &A::FSMEventStoppingFocusSettled),
    St(IC_STATE_STOP_WAIT_FRAME_END, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOP_IDLE_FOCUS, &A::FSMEventStoppingAckReady),
    St(IC_STATE_STOP_WAIT_ACK, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_ACK_READY, IC_STATE_STOP_IDLE_FOCUS, &A::FSMEventStoppingAckReady),
    St(IC_STATE_STOP_WAIT_PREP, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_STOP, IC_STATE_STOPPED, &A::FSMStopped),
    // A replay's stop drains here (`FSMReplayStopDrain`). Beyond the drain's DMA done, a replayed
    // frame's end that still comes is the stop's own (as in STOPPING), and a timeout aborts the
    // stop as in STOPPING; the drain's own watch ends it through the DMA done that follows
    // `ReplayDrainEnd`, since a replay posts no timeout.
    St(IC_STATE_STOP_DRAIN, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_STOPPED, &A::FSMAbort),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOP_DRAIN, &A::FSMStoppedOTF),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_STOPPED, &A::FSMAbort),
    St(IC_STATE_STOPPING, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_START, IC_STATE_STOPPING, &A::FSMRisingVsync),
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_STOPPED, &A::FSMAbort),
    Tr(IC_EVENT_RECOVERY_WAIT, IC_STATE_STOPPED, &A::FSMAbort),
    Tr(IC_EVENT_REPLAY_STOP, IC_STATE_STOP_DRAIN, &A::FSMReplayStopDrain),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_STOP_FOCUS, &A::FSMStopStreaming),
    Tr(IC_EVENT_FRAME_CLOSED, IC_STATE_STOP_FOCUS, &A::FSMStopStreaming),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOPPING, &A::FSMStoppedOTF),
    // Camera 3's last frame end checks the path as any stop's frame end does: once the path has
    // stopped there no later frame end comes, and no DMA done is taken while stopping, so the
    // stop would never end (after a receiver recovery, no frame is in the DMA).
    Tr(IC_EVENT_FRAME_END_LAST, IC_STATE_STOP_LAST_FRAME_END, &A::FSMStoppedOTF),
    St(IC_STATE_STOP_LAST_FRAME_END, nullptr),
    Tr(IC_EVENT_TEARDOWN, IC_STATE_OFF, &A::FSMTearDown),
    Tr(IC_EVENT_FRAME_END, IC_STATE_STOP_LAST_FRAME_END, &A::FSMStoppedOTF),
    Tr(IC_EVENT_DMA_DONE, IC_STATE_STOP_FOCUS, &A::FSMStopStreaming),
    // The stop's frame end never came and the frame-done watch ended the stop
    // (`StopEndedByTimeout`): aborted as from STOPPING.
    Tr(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_STOPPED, &A::FSMAbort),
    E::End(),
};

void A::CaptureMachineCreate() {
    if (m_icMachine || !CFSM::instance)
        return;
    char name[48];
    std::snprintf(name, sizeof name, "%sFSM", Name());
    m_icMachine = CFSM::instance->Create(icFSMDefinition, name, this, IC_STATE_OFF, kMachineQueue,
                                         0, kMachineDebugLevel);
    if (!m_icMachine && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: no capture machine", Name());
}

// The references to devices, buffers and the sensor start empty and the stream's fields at their
// power-up values as the filter is made; what remains is the placeholder sensor.
void A::FSMPowerUp() {
    PlaceholderSensorMake("DummySensor");
}

int A::CaptureState() const {
    return m_icMachine && CFSM::instance ? CFSM::instance->Get(m_icMachine) : IC_STATE_OFF;
}

int A::CaptureDebugLevel() const {
    return m_icMachine && CFSM::instance ? CFSM::instance->DebugLevelGet(m_icMachine) : -1;
}

// The stop's last steps follow the shared path's stop: until the path has stopped, the frame and
// DMA ends and the time-outs that would end the machine's stop are not the stop's last ones.
bool A::StopEventEarly(int event) const {
    if (CapturePathStopped())
        return false;
    const bool ending = event == IC_EVENT_DMA_DONE || event == IC_EVENT_FRAME_CLOSED ||
                        event == IC_EVENT_FRAME_DONE_TIMEOUT || event == IC_EVENT_RECOVERY_WAIT;
    switch (CaptureState()) {
    case IC_STATE_STOPPING:
    case IC_STATE_STOP_LAST_FRAME_END:
    case IC_STATE_STOP_DRAIN:
        return ending;
    case IC_STATE_STOP_LAST_FRAME:
        return ending || event == IC_EVENT_FRAME_END;
    default:
        return false;
    }
}

void A::CapturePost(int event) {
    if (StopEventEarly(event))
        return;
    if (m_icMachine && CFSM::instance && CFSM::instance->Post(m_icMachine, event) != 0 &&
        DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: capture event %d lost", Name(),
                       event);
}

bool A::CapturePathStopped() const {
    return m_streamingState != kICStreamStarting && m_streamingState != kICStreaming &&
           m_streamingState != kICStreamStopping;
}

bool A::InReceiverRecovery() const {
    const int state = CaptureState();
    return state == IC_STATE_MIPI_ERROR || state == IC_STATE_MIPI_RECOVERY ||
           state == IC_STATE_RECOVERY_WAIT;
}

eICEvent A::GoEventOf(eStreamingMode mode) {
    switch (mode) {
    case eStreamingMode::None:
        return IC_EVENT_STANDBY_GO;
    case eStreamingMode::Dma:
        return IC_EVENT_DMA_GO;
    case eStreamingMode::DmaAndOnTheFly:
        return IC_EVENT_DMA_OTF_GO;
    case eStreamingMode::SifDma:
        return IC_EVENT_SIF_DMA_GO;
    default:
        return IC_EVENT_OTF_GO;
    }
}

eICEvent A::FrameGoEvent(eStreamingMode mode) const {
    if (m_settings.framePath & kDebugControlNoCapture)
        return IC_EVENT_STANDBY_GO;
    if (!m_metaCurrent)
        return IC_EVENT_SKIP_GO;
    return GoEventOf(mode);
}

void A::SkipOneFrameGo() {
    SensorInterfaceUnArm();
    if (!m_metaNext)
        MetaBufferNextGet();
}

void A::StandbyModeGo() {
    for (CBuffer** slot : {&m_hostMeta, &m_secondHostMeta, &m_statSide[0], &m_statSide[1]})
        if (*slot) {
            (*slot)->Release();
            *slot = nullptr;
        }
    SkipOneFrameGo();
}

// ---- The filter's hooks ------------------------------------------------------------------------

void A::SetupExecute() {
    // A start posted again before a tear-down that flushed it never came.
    m_startAfterStopDropped = 0;
    CImageCaptureCoreFennel::SetupExecute();
    CaptureMachineCreate();
    FocusCreate();
    LoopMachinesCreate();
    ContextMachinesCreate();
    CapturePost(IC_EVENT_SETUP);
}

void A::CaptureDataStartExecute(uint32_t laneOffset, bool quick) {
    SensorPowerOn();
    CImageCaptureCoreFennel::CaptureDataStartExecute(laneOffset, quick);
}

void A::DeInitialization() {
    CImageCaptureCoreFennel::DeInitialization();
    m_lastStartedConfig = -1;
}

void A::TearDownExecute() {
    DeviceJobWait();
    StartAfterStopRefuse();
    CapturePost(IC_EVENT_TEARDOWN);
    FocusRelease();
    LoopMachinesDelete();
    ContextMachinesDelete();
    m_tearingDown = true;
    CImageCaptureCoreFennel::TearDownExecute();
    m_tearingDown = false;
}

bool A::IsMachineQueued(int32_t id) {
    for (const auto& [first, last] : kMachineQueued)
        if (id >= first && id <= last)
            return true;
    return false;
}

bool A::StateTakesCommands(int state) {
    bool inState = false;
    for (const sCFSMElem& row : icFSMDefinition) {
        if (row.type == kFsmState)
            inState = row.id == static_cast<uint64_t>(state);
        else if (row.type == kFsmTransition && inState && row.id == IC_EVENT_COMMAND)
            return true;
        else if (row.type == kFsmEnd)
            break;
    }
    return false;
}

// A held configuration released while streaming would be refused where it runs, after its poster
// heard 0: it stays held for a trigger outside a stream.
bool A::QueuedCommandStaysHeld(int32_t id) const {
    return id == kICCmdConfigurationSet && m_streaming;
}

bool A::QueuedCommandWaits(int32_t id) const {
    // The starts and the stop are served at once, as the family's own commands are. Nothing
    // waits where no frame will end: the shared path has stopped under a machine that has not
    // heard the last frame end yet, or has not started.
    if (id == kICCmdReset || !IsMachineQueued(id) || !m_icMachine ||
        m_streamingState != kICStreaming)
        return false;
    switch (CaptureState()) {
    case IC_STATE_DMA:
    case IC_STATE_ARMED:
    case IC_STATE_OTF:
    case IC_STATE_DMA_OTF:
    case IC_STATE_MIPI_ERROR:
    case IC_STATE_MIPI_RECOVERY:
    case IC_STATE_RECOVERY_WAIT:
        return true;
    case IC_STATE_FRAME_DONE:
        // A replay's frames come at its own pace: what it sends between them runs at once.
        return !InReplay();
    case IC_STATE_NEW_FRAME:
        // A streaming mode set while the next frame is chosen waits for the frame it can take.
        return id == kICCmdStreamingModeSet;
    default:
        return false;
    }
}

bool A::QueuedCommandDeferred(int32_t id) const {
    return id == kICCmdStreamingModeSet;
}

unsigned long A::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                              void* params) {
    const auto signedId = static_cast<int32_t>(id);
    const uint32_t startMark =
        signedId == kICCmdCaptureStart ? StartAfterStopMarkOf(params, bytes) : 0;
    // The host's stop came after the start was posted again: the channel stays stopped.
    if (startMark != 0 && startMark == m_startAfterStopDropped) {
        m_startAfterStopDropped = 0;
        return static_cast<unsigned long>(-1L);
    }
    // The start held for the stop before it runs now, and its sender hears how it went.
    if (startMark != 0 && startMark == m_startAfterStopPosted) {
        m_startAfterStopPosted = 0;
        const unsigned long started = A::CmdProcessor(id, bytes, capacity, params);
        CommandOwner().CmdRelease(m_startAfterStop, static_cast<int>(static_cast<long>(started)));
        return started;
    }
    // A host's start that overtook the held one posted again is a second start: the held one,
    // sent first, is the one that starts the channel.
    if (signedId == kICCmdCaptureStart && m_startAfterStopPosted != 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: capture start refused, a held start is due", Name());
        return static_cast<unsigned long>(-1L);
    }
    CLogger::Print("CImageCaptureAlder::CmdProcessor L:%d, Cmd: 0x%x\n", kCmdProcessorLine,
                   static_cast<unsigned>(id));
    if (DeviceJobWaitsFor(signedId, {static_cast<const uint8_t*>(params), params ? bytes : 0}))
        DeviceJobWait();
    // The key read and the memory's read and reload (28, 29, on the sensor's job or here) power a
    // module they find unpowered for themselves alone, and cut it after: behind a start's
    // capture-data start still powering and programming the sensor beside this task, one is held
    // until that is done, so that it finds the module as the start leaves it and its restore cuts
    // nothing under it. This task is not held up meanwhile: the front pair's other camera shares
    // it.
    constexpr int32_t kModuleCommands[] = {28, 29, 77};
    if (m_capturePrep == kICPrepStarted &&
        std::ranges::find(kModuleCommands, signedId) != std::end(kModuleCommands))
        return ModuleCommandHeld(signedId, bytes, capacity, params)
                   ? 0
                   : static_cast<unsigned long>(-1L);
    // A queued command reaches the machine, and a state without a place for it (a frame being
    // chosen, a wait for the sensor interface's arm, a stop) refuses it: its poster is answered
    // -1 and nothing of it runs or stays held.
    const bool queued = IsMachineQueued(signedId);
    // Between frames a streaming mode waits rather than being refused: a pause's undo that was
    // refused there would leave the capture paused for good.
    const bool waitsForTheNextFrame = queued && m_icMachine && signedId == kICCmdStreamingModeSet &&
                                      CaptureState() == IC_STATE_NEW_FRAME &&
                                      QueuedCommandWaits(signedId);
    if (queued && m_icMachine && !waitsForTheNextFrame) {
        const int state = CaptureState();
        if (!StateTakesCommands(state)) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "%s: command %d refused at state %d", Name(),
                               static_cast<int>(signedId), state);
            return static_cast<unsigned long>(-1L);
        }
        // Only a stopped machine takes the reset: elsewhere it would give the buffers back and
        // set the capture data up again under a stream that still writes them.
        if (signedId == kICCmdReset && state != IC_STATE_STOPPED && state != IC_STATE_RESET) {
            if (DbgLevelGet() >= kDbgLevelWarning)
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: reset refused at state %d",
                               Name(), state);
            return static_cast<unsigned long>(-1L);
        }
    }
    // The configuration changes only between streams: one to apply now would wait for the
    // frame's end, to be refused there after its poster was answered, so it is refused now. One
    // held for a trigger is held as any other: the trigger may come after the stop.
    if (signedId == kICCmdConfigurationSet && m_streaming && QueuedCommandWaits(signedId) &&
        ApplyNow(params, bytes)) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: configuration refused while streaming", Name());
        return static_cast<unsigned long>(-1L);
    }
    const std::span<const uint8_t> frame(static_cast<const uint8_t*>(params), bytes);
    if (signedId == kCmdCameraAlignmentCalSet)
        return static_cast<unsigned long>(static_cast<long>(
            CmdCameraAlignmentCalSet(ICCmdRecordIn<kCmdCameraAlignmentCalSet>(frame))));
    if (signedId == kCmdOisExtendedStroke) {
        CameraOisExtendedStrokeSet(ICCmdRecordIn<kCmdOisExtendedStroke>(frame).on != 0);
        return 0;
    }
    // The host's order is kept: a stop after a held start leaves the channel stopped.
    if (signedId == kICCmdCaptureStop)
        StartAfterStopRefuse();
    // A further stop while one is held for the capture-data start's task is held with it, and
    // answered with it once the stream is down.
    if (signedId == kICCmdCaptureStop && m_stopAfterPrep) {
        StopHeldKeep(CommandOwner().CmdHold());
        return 0;
    }
    // A stop during a recovery's capture-data start is held until the task is done, as one during
    // a stream's start is, while this task goes on serving: the front pair's other camera shares
    // it. The recovery then starts its stream and the stop takes it down (`RecoveryStreamStart`).
    if (signedId == kICCmdCaptureStop && m_recoveryStartDue && m_capturePrep == kICPrepStarted &&
        m_icMachine && !m_stopAfterPrep) {
        ShortStartStopWarn();
        m_stopAfterPrep = true;
        m_stopHeld = CommandOwner().CmdHold();
        return 0;
    }
    // A start while a recovery's capture-data start runs does not wait for it here (`StartHeld`).
    if (signedId == kICCmdCaptureStart && StartHeld())
        return 0;
    // A start or a stop finds the stream as a recovery under way leaves it; a start only once the
    // recovery's capture-data start is done: while it runs, a start after a held stop is held
    // above, and one with no stop before it is refused as a start while streaming, without
    // waiting. When this serves a stop held for the recovery, a start finds the machine stopping.
    if ((signedId == kICCmdCaptureStart && m_capturePrep != kICPrepStarted) ||
        signedId == kICCmdCaptureStop)
        RecoveryPrepFinish();
    // A start the machine refuses is answered -1, as a refused stream start is in both families:
    // nothing was started.
    if (signedId == kICCmdCaptureStart && CaptureStartRefused())
        return static_cast<unsigned long>(-1L);
    if (signedId == kICCmdStreamingStart)
        m_startTimeCode = IspTimeCodeGet();
    if (signedId == kICCmdCaptureStop) {
        ShortStartStopWarn();
        // The capture-data start still runs on its own task: the machine goes through its stop
        // and waits there for the task, while this task goes on serving; the stream comes down
        // and the stop is answered when the task is done.
        if (m_capturePrep == kICPrepStarted && m_icMachine && !m_stopAfterPrep) {
            m_stopAfterPrep = true;
            m_stopHeld = CommandOwner().CmdHold();
            DeferredStartRefuse();
            CapturePost(IC_EVENT_STOP);
            return 0;
        }
    }
    if (signedId == kICCmdWaitDeviceReady && SensorBootWaitHeld(ICCmdRecordIn<214>(frame)))
        return 0;
    unsigned long status = 0;
    if (IsFamilyQueued(signedId)) {
        status = static_cast<unsigned long>(
            static_cast<long>(QueuedCommandProcess(signedId, params, static_cast<size_t>(bytes))));
    } else {
        bool served = false;
        const unsigned long early = EarlyCommand(signedId, bytes, params, served);
        if (served)
            return early;
        status = CImageCaptureCoreFennel::CmdProcessor(id, bytes, capacity, params);
    }
    switch (signedId) {
    case kICCmdCaptureStart:
        CapturePost(IC_EVENT_START);
        break;
    case kICCmdCaptureStop:
        CapturePost(IC_EVENT_STOP);
        break;
    case kICCmdReset:
        CapturePost(IC_EVENT_RESET);
        break;
    case kICCmdTrigger:
        // No state moves on a trigger; it only releases the held commands.
        CapturePost(IC_EVENT_TRIGGER);
        break;
    default:
        if (queued && status == 0 && !waitsForTheNextFrame)
            CapturePost(IC_EVENT_COMMAND);
        break;
    }
    return status;
}

long A::SignalProcessor(long semaphore) {
    if (semaphore == Signal(kSignalDeviceJobDone)) {
        DeviceJobDone();
        return 0;
    }
    // A recovery's capture-data start is done: its stream starts.
    if (m_recoveryStartDue && semaphore == Signal(kICSignalCapturePrepDone)) {
        CapturePrepDone();
        RecoveryStreamStart();
        StartAfterStopPost();
        return 0;
    }
    // The frame end on which a switch begins is not one of the frames it waits for.
    const int switchBefore = ContextSwitchState();
    // Only a stop signalled before this frame end follows it: one the end itself ends comes with
    // its own.
    const bool replayStopDue = m_replayStopDue && semaphore == Signal(kICSignalFrameDone);
    const uint32_t goesBefore = m_goesPosted;
    const uint32_t timeoutsBefore = FrameDoneTimeouts();
    const long handled = CImageCaptureCoreFennel::SignalProcessor(semaphore);
    // A frame-done timeout's report ends with the capture machine's history.
    if (FrameDoneTimeouts() != timeoutsBefore && CFSM::instance && m_icMachine)
        CFSM::instance->Log(m_icMachine, CLogger::Print);
    if (semaphore == Signal(kICSignalSensorBootDone))
        SensorBootWaitRelease();
    if (semaphore == Signal(kICSignalCapturePrepDone) && m_stopAfterPrep &&
        CaptureState() == IC_STATE_STOP_WAIT_PREP) {
        StopAfterPrep();
        CapturePost(IC_EVENT_STOP);
    }
    if (handled < 0 && LoopSignalProcessor(semaphore))
        return 0;
    // A replayed frame comes at the replay's pace from memory, through no receiver.
    const bool live = !InReplay();
    if (semaphore == Signal(kICSignalRVSync)) {
        m_newFrame = false;  // until this frame ends, a lens move waits a frame more
        RawBufferUnavailableCheck();
        CapturePost(IC_EVENT_FRAME_START);
    } else if (semaphore == Signal(kICSignalFrameDone) && !FrameEndDropped()) {
        m_timeoutReportsAtFrame = FrameTimeoutReports();
        // The shared path has closed the frame and prepared the next: when the machine has gone
        // on to the next frame's go with it, this end is not the next frame's. A frame not in
        // memory (standby, skipped, on the fly) would otherwise end as it is armed, and the
        // machine would wait a whole frame between frames, where a stop or a command has no place.
        if (m_goesPosted == goesBefore)
            CapturePost(m_channel == kLastFrameEndCamera && CaptureState() == IC_STATE_STOPPING
                            ? IC_EVENT_FRAME_END_LAST
                            : IC_EVENT_FRAME_END);
        if (m_sensor && switchBefore != CS_STATE_IDLE && switchBefore != CS_STATE_PENDING)
            CsPost(CS_EVENT_FRAME_END);
    } else if (semaphore == Signal(kICSignalRawDmaDone) && CaptureState() != IC_STATE_DMA &&
               m_streamingState != kICStreamStopping)
        // The shared path closes a frame of the sensor interface's DMA at the frame's end; the
        // DMA's end that follows is the closed frame's, not the one now armed. A stop ends on the
        // frame end after which the path has stopped.
        CapturePost(IC_EVENT_DMA_DONE);
    else if (semaphore == Signal(kICSignalEventAck))
        CapturePost(IC_EVENT_ACK_READY);
    // A receiver error leaves the frame cycle only where the low four bits of the error handling
    // (0x500) ask for its recovery; the upper bits ask only for standby frames. The signal is
    // taken whether a receiver driver is attached or not: the fake error (0x501) and every 128th
    // interface error raise it as well, and recover the same.
    else if (semaphore == Signal(kICSignalMipiError) && live &&
             (m_settings.framePath & kErrorHandlingRecovery) != 0)
        CapturePost(IC_EVENT_MIPI_ERROR);
    else if (semaphore == Signal(kICSignalFrameDoneTimeout) && live &&
             (m_streaming ? FrameDoneTimeoutLeavesTheCycle() : StopEndedByTimeout()))
        CapturePost(IC_EVENT_FRAME_DONE_TIMEOUT);
    else if (semaphore == Signal(kSignalFocusTimer))
        FocusPost(FOCUS_EVENT_TIMER);
    if (replayStopDue) {
        m_replayStopDue = false;
        CapturePost(IC_EVENT_REPLAY_STOP);
    }
    if (semaphore == Signal(kICSignalFrameDoneTimeout) && CaptureState() == IC_STATE_STOP_DRAIN)
        ReplayDrainEnd();
    // An on-the-fly frame whose readers never answered: the shared path ends the stop at the
    // frame's end without it, and the readiness the stop waits for will not come. Nor does the
    // DMA end a replay's drain waits for once the path has stopped after its stop's frame end.
    if (CaptureState() == IC_STATE_STOP_WAIT_ACK && CapturePathStopped())
        CapturePost(IC_EVENT_ACK_READY);
    else if (CaptureState() == IC_STATE_STOP_DRAIN && CapturePathStopped())
        CapturePost(IC_EVENT_DMA_DONE);
    StartAfterStopPost();
    return handled;
}

// A start that comes while a recovery's capture-data start still runs on its own task is not held
// up on this task, which the front pair's other camera shares: the recovery's programming can take
// as long as a sensor's secure boot. With no stop before it the channel streams, and the start is
// one while streaming (the machine takes a start only in RESET and STOPPED): it goes on to be
// refused as such, at once. After a stop held for the same task the channel is the host's to start
// again, though its stream runs on until the task is done: the start is held and runs once that
// stop has taken the stream down.
bool A::StartHeld() {
    if (!m_recoveryStartDue || m_capturePrep != kICPrepStarted || !m_stopAfterPrep ||
        m_startAfterStopDue)
        return false;
    m_startAfterStopDue = true;
    m_startAfterStop = CommandOwner().CmdHold();
    return true;
}

void A::StartAfterStopPost() {
    if (!m_startAfterStopDue || m_streamingState != kICStreamStopped ||
        CaptureState() != IC_STATE_STOPPED)
        return;
    m_startAfterStopDue = false;
    // Through the command path, as the host's own: the pair's wrapper starts its side first.
    if (++m_startAfterStopMarks == 0)
        m_startAfterStopMarks = 1;
    constexpr const sICCmdRow* row = ICCmdRowFind(kICCmdCaptureStart);
    CIOObject& owner = CommandOwner();
    sCIOObjectCmd frame{};
    frame.header = owner.NextHeader(row->ArgBytes());
    frame.id = kICCmdCaptureStart;
    sICCmdArgs args{};
    args.channel = m_channel;
    args.executeNow = 1;
    std::memcpy(args.reserved9, &m_startAfterStopMarks, sizeof m_startAfterStopMarks);
    std::memcpy(frame.params, &args, sizeof args);
    if (owner.Cmd(&frame, kfx::os::kNoWait) == 0)
        m_startAfterStopPosted = m_startAfterStopMarks;
    else
        owner.CmdRelease(m_startAfterStop, -1);
}

void A::StartAfterStopRefuse() {
    if (!m_startAfterStopDue && m_startAfterStopPosted == 0)
        return;
    if (m_startAfterStopPosted != 0)
        m_startAfterStopDropped = m_startAfterStopPosted;
    m_startAfterStopDue = false;
    m_startAfterStopPosted = 0;
    CommandOwner().CmdRelease(m_startAfterStop, -1);
}

uint32_t A::StartAfterStopMarkOf(const void* params, unsigned long bytes) {
    if (!params || bytes < sizeof(sICCmdArgs))
        return 0;
    sICCmdArgs args;
    std::memcpy(&args, params, sizeof args);
    uint32_t mark;
    std::memcpy(&mark, args.reserved9, sizeof mark);
    return mark;
}

// A frame-done timeout leaves the frame cycle only where something will handle it: a real
// sensor with error handling on, the last frame of a stop that will not come, or a stopping
// time-of-flight sensor that is not running its self-test. With error handling off the frames
// that come again are armed as they come.
bool A::FrameDoneTimeoutLeavesTheCycle() const {
    const int state = CaptureState();
    if (m_sensor && !m_sensor->IsSimulated() &&
        (m_settings.framePath != 0 || state == IC_STATE_STOP_LAST_FRAME))
        return true;
    const CTofSequencer* tof = TofSequencerGet();
    return tof && state == IC_STATE_STOPPING && !tof->IsDnlActive();
}

// The shared path has ended a stop whose frame did not come at the frame-done timeout, and the
// stream is down: the machine, still waiting for that frame, follows through its own timeout row
// (`FSMAbort` from STOPPING and from camera 3's last frame end, `FSMStopped` from the last
// frame's wait), whatever the error handling. Without it the machine stayed there and refused
// every later start. A wrapper's camera takes this road too: it leaves receiver errors to its
// wrapper, which recovers its cameras together, but its stop has no one else to end it, and a
// stop whose frames stopped coming would otherwise never be answered.
bool A::StopEndedByTimeout() const {
    const int state = CaptureState();
    return (state == IC_STATE_STOPPING || state == IC_STATE_STOP_LAST_FRAME ||
            state == IC_STATE_STOP_LAST_FRAME_END) &&
           CapturePathStopped();
}

int A::StartStreaming() {
    // A replay stop still due belongs to the stream before.
    m_replayStopDue = false;
    m_timeoutReportsAtFrame = FrameTimeoutReports();
    // The first start of a stream takes the actuator's settings; a recovery's restart does not.
    const bool first = m_focusDevice && !m_focusRunning;
    if (first)
        FocusInit();
    // Exposure control's starting values stand, for this start only, in place of the host's:
    // its rate, its integration time unless it gave none, and its gain.
    const sStartValues host = StartValuesGet();
    const sInitialExposure initial = m_initialExposure;
    constexpr uint16_t kNoInitialExposure = 0xFFFF;
    if (initial.held) {
        sStartValues start = host;
        if (initial.frameRate)
            start.frameRate = initial.frameRate;
        if (initial.exposureUs != kNoInitialExposure)
            start.exposureUs = initial.exposureUs;
        if (initial.analogGain)
            start.analogGain = initial.analogGain;
        StartValuesSet(start);
        m_initialExposure = {};
    }
    // The stream's records take exposure control's starting values from here on; a new stream
    // without them carries none.
    if (initial.held)
        m_exposureStart = initial.record;
    else if (!m_pathRestarting)
        m_exposureStart = {};
    for (CBuffer* buffer : {m_metaCurrent, m_metaNext})
        if (sMetaData* meta = Meta(buffer))
            meta->exposureStart = m_exposureStart;
    WarmWhiteBalanceRestore();
    m_startGainSpread = initial.held && initial.analogGain != 0;
    const int started = CImageCaptureCoreFennel::StartStreaming();
    m_startGainSpread = false;
    if (initial.held) {
        // The host's values stay for the next start; a rate of its own that this start did not
        // take among them.
        sStartValues after = StartValuesGet();
        if (initial.frameRate)
            after.frameRate = host.frameRate;
        if (initial.exposureUs != kNoInitialExposure)
            after.exposureUs = host.exposureUs;
        if (initial.analogGain)
            after.analogGain = host.analogGain;
        StartValuesSet(after);
    }
    if (first && started == 0) {
        m_focusRunning = true;
        FocusStart();
    }
    StreamingStartedPost(started);
    return started;
}

void A::StreamingStartedPost(int started) {
    CapturePost(started == 0 ? IC_EVENT_STREAMING : IC_EVENT_STREAMING_FAILED);
}

// This family holds a projector's errors (bits 5 and 7) over to the next frame when bit 0 of the
// projector option word (0x5A1) and bit 7 of the flags ask for it; the current family clears them
// all. No writer here sets either bit yet, so the hold stays unused until one does.
uint16_t A::ErrorFlagsHeldOver(uint16_t flags) const {
    constexpr uint32_t kHoldProjectorErrors = 1u << 0;
    constexpr uint16_t kProjectorErrorHold = 1u << 7;
    constexpr uint16_t kHeldErrors = (1u << 5) | (1u << 7);
    if ((m_settings.debugOptions & kHoldProjectorErrors) && (flags & kProjectorErrorHold))
        return static_cast<uint16_t>(flags & kHeldErrors);
    return 0;
}

void A::OneFrameDone() {
    // A frame written to memory ends without a raw buffer: while raw output is asked for, it
    // counts as a raw frame missing. The stop's last frames give theirs back on purpose.
    if ((m_streamingMode == eStreamingMode::Dma || m_streamingMode == eStreamingMode::SifDma) &&
        !m_rawBuffer && RawOutputRequested() && m_streamingState != kICStreamStopping)
        m_missingRawFrames++;
    SplitPDMetaUpdate();
    ProjectorFrameDoneMeta();
    CImageCaptureCoreFennel::OneFrameDone();
    // After the frame has gone on: the time-of-flight sequencer's step for it, on the shared
    // road, reads the laser as it lit the frame.
    TofLaserWatchdogCheck();
    CaptureRequestProcess();
    // The commands that waited for this frame's end run as it is handed on, where the machine
    // runs them on its way to the next frame; a frame the machine follows late (an on-the-fly
    // frame whose readiness it still waits for) holds them back no longer than its end.
    QueuedCommandsRun();
    // The last frame of a stop is closed before the path stops; its frame end ends the stop.
    if (m_streamingState != kICStreamStopping)
        CapturePost(FrameClosedEvent());
}

// A time-of-flight camera's laser whose watchdog ran out (the host sets its interval again, command
// 139, to keep it alive) is switched off at the frame's end; the laser's driver then refuses to
// light it until the interval is set again. The current family has no such step: its laser goes
// dark only when its driver is next asked to switch on.
void A::TofLaserWatchdogCheck() {
    constexpr uint32_t kSwitchOffExpired = 6;
    CStrobeDriver* laser = TofLaserGet();
    if (m_tof && laser && laser->WDTExpired())
        laser->LEDTorchControl(kSwitchOffExpired);
}

// The on-the-fly modes send a frame's capture data as the frame is armed, the others at its end.
static bool SentAsArmed(eStreamingMode mode) {
    return mode == eStreamingMode::OnTheFly || mode == eStreamingMode::DmaAndOnTheFly;
}

// As a projector's frame ends, the control table's entry that lit it gives the frame's own record
// the depth engine's words (`ProjectorDepthWordsWrite`), and a filler entry's frame is marked to be
// withheld from the processing chain; the capture still tells the lens controller of it. Nothing in
// this family marks a projector change as pending, so the mark follows the entry alone. The entry
// is the one the frame's projector words were taken from as its host block was: by the frame's end
// the table has stepped on for the next frame. The words are written before the shared core sends
// the frame's record. An on-the-fly frame's capture data went out when it was armed, and its words
// and mark were written then (`ProjectorFrameArmMark`): its end leaves the words and clears the
// mark, as either written now would only reach the frame after it, whose record starts as a copy of
// this one.
void A::ProjectorFrameDoneMeta() {
    sMetaData* meta = Meta(m_metaCurrent);
    if (!meta || !HasProjector())
        return;
    if (SentAsArmed(m_streamingMode)) {
        meta->projectorMode.flags &= ~kProjectorModeWithhold;
        return;
    }
    ProjectorDepthWordsWrite(*meta);
    ProjectorWithholdMark(*meta);
}

// The frame's end is late for an on-the-fly frame: its entry, known once its projector words are
// written, gives it its depth words and its mark before its capture data goes out.
void A::ProjectorFrameArmMark(sMetaData& meta) {
    if (!SentAsArmed(m_streamingMode) || !HasProjector())
        return;
    ProjectorDepthWordsWrite(meta);
    ProjectorWithholdMark(meta);
}

// The pattern code and secondary code of the entry's mode when the entry fired, both 0 when it did
// not. While no table drives the projector they stay as the frame's own illumination wrote them
// (the infrared exposure's request), which the depth filter reads.
void A::ProjectorDepthWordsWrite(sMetaData& meta) {
    const sFrameProjectorControl& entry = FrameProjectorControl();
    if (meta.strobeMode != eStrobeMode::Projector || !entry.driven)
        return;
    uint16_t code = 0, secondary = 0;
    if (entry.flags & IRProjectorControl::kFired) {
        ProjectorMode mode = entry.mode;
        StrobeGet()->IsPDECompatible(&mode, nullptr, &code, &secondary);
    }
    meta.projectorSubMode = code;
    meta.projectorProbeMode = secondary;
}

// Set for a filler entry's frame, and cleared on every other frame of a projector's channel, so
// that no frame is withheld for an earlier filler.
void A::ProjectorWithholdMark(sMetaData& meta) const {
    const sFrameProjectorControl& entry = FrameProjectorControl();
    if (meta.strobeMode == eStrobeMode::Projector && entry.driven &&
        (entry.flags & IRProjectorControl::kFiller))
        meta.projectorMode.flags |= kProjectorModeWithhold;
    else
        meta.projectorMode.flags &= ~kProjectorModeWithhold;
}

// While the sensor reads out its split phase-detection lines, the frame's record takes the
// read-out's configuration as the frame ends: valid once the sensor has it configured, its mode (1
// binned, 2 not), region, offsets (the sensor's read-out start) and sizes, and the time in
// microseconds; bit 1 of the debug word prints it with the time since the frame's start.
void A::SplitPDMetaUpdate() {
    sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return;
    // The record is carried from frame to frame: once the read-out stops, it says so, and the
    // host's section no longer reports the last read-out's region as valid.
    if (!m_sensor || !m_sensor->SplitPDOnGet()) {
        meta->splitPD.valid = 0;
        return;
    }
    const sSplitPDConfig* config = m_sensor->GetSplitPDConfig();
    sSplitPDMetaData& split = meta->splitPD;
    split.valid = config && config->configured ? 1 : 0;
    if (split.valid) {
        split.mode = config->scale;
        split.region = {static_cast<int32_t>(config->x0), static_cast<int32_t>(config->y0),
                        config->x1 - config->x0 + 1, config->y1 - config->y0 + 1};
        split.offset[0] = m_readoutStart[0];
        split.offset[1] = m_readoutStart[1];
        split.size = config->size;
        split.width = config->width;
        split.height = config->height;
        split.stride = config->paddedLineBytes;
        split.step = 1u << config->scaleShift;
    }
    const uint64_t now = IspTimeCodeGet();
    split.timeUs = TimeCodeMicroseconds(now);
    if (DebugWord() & kTraceFrameSend) {
        const uint64_t start = FrameStartTimeCode();
        CLogger::Print(
            "%s spd meta data[%d]: %s {%d, %d, %d, %d} ofst {%d, %d} delt %llu\n", Name(),
            static_cast<int>(meta->frameNumber), split.valid ? "ON" : "OFF", split.region.x,
            split.region.y, split.region.width, split.region.height,
            static_cast<int>(split.offset[0]), static_cast<int>(split.offset[1]),
            static_cast<unsigned long long>(now > start ? TimeCodeMicroseconds(now - start) : 0));
    }
}

// A frame handed on is complete while the sensor sends split phase-detection data on a further
// stream (bits 0 to 14 of the data-path flags), else closed. The frame-done state takes either;
// the stop takes only a closed frame, and nothing is posted once the path is stopping.
int A::FrameClosedEvent() const {
    constexpr uint32_t kFurtherStreams = kDataPathFirstStream - 1;
    return (m_dataPathFlags & kFurtherStreams) != 0 ? IC_EVENT_FRAME_COMPLETE
                                                    : IC_EVENT_FRAME_CLOSED;
}

void A::NewFrameProcessing(eStreamingMode mode) {
    m_newFrame = true;
    // The frame's record chooses these again (`FrameKindMark`); a frame without one has neither.
    m_quadraOutput = QuadraOutput::None;
    m_highRateFrame = false;
    NewFrameFocus();
    // No frame is armed while a receiver error is recovered from or the sensor changes context.
    const bool recovering = InReceiverRecovery() || ContextSwitchState() != CS_STATE_IDLE;
    CImageCaptureCoreFennel::NewFrameProcessing(recovering ? eStreamingMode::None : mode);
    if (recovering)
        return;
    m_pendingGo = FrameGoEvent(mode);
    m_pendingNoBuffer =
        !m_rawBuffer && (m_pendingGo == IC_EVENT_DMA_GO || m_pendingGo == IC_EVENT_SIF_DMA_GO ||
                         m_pendingGo == IC_EVENT_DMA_OTF_GO);
    // An on-the-fly frame whose readers took its capture data in time was armed at once: the
    // machine hears the readiness that it waits for after the go.
    m_pendingReady = (m_pendingGo == IC_EVENT_OTF_GO || m_pendingGo == IC_EVENT_DMA_OTF_GO) &&
                     m_armed && !m_otfArmPending;
    if (CaptureState() == IC_STATE_NEW_FRAME)
        PendingGoPost();
}

// Property 0x509's two raw-output words: the host's request and the interval the frame path
// applies, which a replay holds at every frame. A frame in memory only has nowhere to go without
// a raw buffer; the stop's last frames give theirs back on purpose.
bool A::RawOutputRequested() const {
    constexpr uint16_t kRawOutputRequested = 1;
    return m_settings.slaveRatio == kRawOutputRequested ||
           m_settings.slaveRatioApplied == kRawOutputRequested;
}

// A frame in memory expects its raw data whenever the host asked for raw output: no word of the
// frame's record says more than that request does, so the request alone decides.
void A::RawBufferUnavailableCheck() const {
    if (m_streamingMode != eStreamingMode::Dma || m_rawBuffer || !RawOutputRequested())
        return;
    const int state = CaptureState();
    if (state == IC_STATE_STOP_FOCUS || state == IC_STATE_STOP_LAST_FRAME)
        return;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Raw buffer unavailable!\n", Name());
}

void A::PendingGoPost() {
    if (m_pendingGo < 0)
        return;
    m_goesPosted++;
    CapturePost(m_pendingGo);
    // Without a buffer the frame goes nowhere in memory: a DMA frame waits for its frame end as
    // an armed one does, a DMA frame on the fly as one on the fly only.
    if (m_pendingNoBuffer)
        CapturePost(IC_EVENT_NO_DMA_BUFFER);
    if (m_pendingReady) {
        m_readyAtFrameEnd = true;
        CapturePost(IC_EVENT_ACK_READY);
    }
    m_pendingGo = -1;
    m_pendingReady = false;
    m_pendingNoBuffer = false;
}

// ---- Entry handlers ----------------------------------------------------------------------------

// The shared command queue runs the queued commands in their order; the first command after a
// reset leaves the reset state.
int A::FSMCmdMore(void* self, int) {
    A& a = Self(self);
    if (a.m_commandsSinceReset > 0)
        a.CapturePost(IC_EVENT_COMMAND_MORE);
    return 0;
}

// The resting states run what waited for a frame's end: a stop or a recovery that came first
// ends here, so nothing queued is lost.
int A::FSMCmdProcessor(void* self, int) {
    Self(self).QueuedCommandsRun();
    return 0;
}

// The go event of the frame that the shared path prepared; the next preparation posts it when
// none is waiting.
int A::FSMProcessOneFrame(void* self, int) {
    A& a = Self(self);
    // A replay whose last frame is done arms no frame until the next request: no frame is
    // wanted, so the machine waits armed, where a stop or the next request's frame finds it.
    if (a.m_pendingGo < 0 && a.InReplay() && a.ReplayState() == kReplayIdle) {
        a.m_goesPosted++;  // the same signal's frame end is not this frame's
        a.CapturePost(IC_EVENT_SKIP_GO);
        return 0;
    }
    // Every replayed frame is wanted in memory.
    if (a.InReplay())
        a.m_settings.slaveRatioApplied = 1;
    a.PendingGoPost();
    return 0;
}

// The shared path has handed the frame on when the machine hears of it: the frame is closed.
// The close that brought the machine here was the frame's end (a frame in memory), or the frame
// end itself (an armed frame); this second close is the state's own step on to the next frame's
// go, which the shared path prepares next. A context switch that waits for a frame's end begins
// here.
int A::FSMOneFrameDone(void* self, int) {
    A& a = Self(self);
    a.m_framesHandedOn++;
    if (a.ContextSwitchState() == CS_STATE_PENDING) {
        a.CapturePost(IC_EVENT_CONTEXT_SWITCH);
        a.CsPost(CS_EVENT_START);
        return 0;
    }
    a.CapturePost(a.FrameClosedEvent());
    return 0;
}

// ---- Actions -----------------------------------------------------------------------------------

int A::FSMNoAction(void*) {
    return 0;
}

// The host's frame is set up on its input: its source goes, and once the front end's
// destinations have taken it the frame is done.
int A::FSMSifDMAInGO(void* self) {
    A& a = Self(self);
    a.RawInputTrigger();
    a.CheckDestinations(kReprocessDestinationReads);
    kfx::os::TaskDelay(kReprocessFrameTicks);
    a.CapturePost(IC_EVENT_REPROCESS_DONE);
    return 0;
}

int A::FSMStandbyModeGo(void* self) {
    Self(self).StandbyModeGo();
    return 0;
}

int A::FSMSkipFrame(void* self) {
    Self(self).SkipOneFrameGo();
    return 0;
}

int A::FSMReProcesingDone(void* self) {
    Self(self).RawProcessingDone();
    return 0;
}

int A::FSMReset(void* self) {
    A& a = Self(self);
    a.m_oisDropped = 0;
    a.m_commandsSinceReset = 0;
    a.m_pendingGo = -1;
    a.m_pendingReady = false;
    a.m_recoveryCountdown = 0;
    return 0;
}

// The tear-down keeps the filter's devices: the sensor, its focus actuator and strobe stay attached
// to the filter that owns them and deletes them at its end. Dropping the references here would
// lose them (the next set-up's discovery looks only for devices the filter lacks, so it would
// make new ones beside the old), and the module commands the tear-down runs after this step still
// read the sensor.
int A::FSMTearDown(void*) {
    return 0;
}

int A::FSMEventQueueCmd(void* self) {
    Self(self).m_commandsSinceReset++;
    return 0;
}

int A::FSMEventExeCmd(void* self) {
    Self(self).QueuedCommandsRun();
    return 0;
}

int A::FSMEventQueueAndExeCmd(void* self) {
    A& a = Self(self);
    a.m_commandsSinceReset++;
    if (a.InReplay())
        a.QueuedCommandsRun();
    return 0;
}

// A camera without a sensor streams nothing: its start ends in a stop.
int A::FSMStart(void* self) {
    A& a = Self(self);
    a.m_oisDropped = 0;
    a.m_pendingGo = -1;
    a.m_pendingReady = false;
    a.m_recoveryCountdown = 0;
    a.m_lensFrames = 0;
    a.FocusRequestsReset();
    if (!a.m_sensor)
        a.CapturePost(IC_EVENT_STOP);
    return 0;
}

// A stop with no frame in flight is ended by the shared path at once: the machine follows it
// through the frame end (or readiness) that it would otherwise wait for.
// The two context machines hear of the stop as it is asked for, on both roads (this and the stop
// from idle, which never runs `FSMStopStreaming`), not once the stream is down: a switch under
// way would otherwise count the stop's last frame ends, complete and set the frames' context,
// and post its done to a machine that has no row for it, with the stream half down.
int A::FSMStopping(void* self) {
    A& a = Self(self);
    a.m_projectorStateWord = 2;
    a.OisStop();
    a.CsPost(CS_EVENT_STOP);
    a.CtxPost(CTX_EVENT_RESET);
    a.m_highRateSaved.saved = false;
    if (a.CapturePathStopped()) {
        a.CapturePost(IC_EVENT_FRAME_END);
        a.CapturePost(IC_EVENT_ACK_READY);
    }
    return 0;
}

// The frame end of a stop: once the shared path has stopped, the last frame is done.
int A::FSMStoppedOTF(void* self) {
    A& a = Self(self);
    if (a.CapturePathStopped())
        a.CapturePost(IC_EVENT_DMA_DONE);
    return 0;
}

// A replay's stop that no frame end has ended: no replayed frame follows to end it, so the
// frame-done watch ends it, at the replay's pace.
uint32_t A::ReplayDrainRate() const {
    constexpr uint32_t kFallbackRate = 30u << 8;
    if (m_replay && m_replay->frameRate)
        return m_replay->frameRate << 8;
    return m_frameRate ? m_frameRate : kFallbackRate;
}

// No frame end ended the stop after the replay's last frame: the path's stop ends without it.
void A::ReplayDrainEnd() {
    if (m_streamingState != kICStreamStopping)
        return;
    ProcessStoppedOTF();
    StopStreaming();
    ProcessStopped();
    m_streamingState = kICStreamStopped;
}

int A::FSMReplayStopDrain(void* self) {
    A& a = Self(self);
    if (a.CapturePathStopped())
        a.CapturePost(IC_EVENT_DMA_DONE);
    else
        a.FrameDoneTimerStart(kReplayDrainFrames, a.ReplayDrainRate());
    return 0;
}

// The shared path has stopped and given the buffers back; the lens parks, and the focus machine
// ends the stop's wait when it has.
int A::FSMStopStreaming(void* self) {
    Self(self).FocusPark();
    return 0;
}

// A stop that came while the capture-data start ran waits for it; once it is done the stream
// comes down.
int A::FSMStopped(void* self) {
    A& a = Self(self);
    a.m_replayStopDue = false;
    if (!a.m_stopAfterPrep)
        return 0;
    if (a.m_capturePrep != kICPrepStarted) {
        a.StopAfterPrep();
        return 0;
    }
    if (a.DbgLevelGet() >= kDbgLevelError)
        CLogger::Print("%s CAPTURE_STOP: ic prep task still running! %d %llu\n", a.Name(), 1,
                       static_cast<unsigned long long>(TimeCodeMicroseconds(IspTimeCodeGet())));
    a.CapturePost(IC_EVENT_PREP_BUSY);
    return 0;
}

// The held stop takes the stream down now; it is answered once the stream is.
void A::StopAfterPrep() {
    m_stopAfterPrep = false;
    StopHeldServe(m_stopHeld);
}

int A::FSMEventStopInIdle(void* self) {
    A& a = Self(self);
    a.OisStop();
    a.CsPost(CS_EVENT_STOP);
    a.CtxPost(CTX_EVENT_RESET);
    a.m_highRateSaved.saved = false;
    a.FocusPark();
    return 0;
}

// Once the shared path has stopped (and with it the sensor) the stop ends; otherwise its next frame
// end or time-out ends it.
int A::FSMEventStoppingFocusSettled(void* self) {
    A& a = Self(self);
    if (a.CapturePathStopped() || a.m_stopAfterPrep)
        a.CapturePost(IC_EVENT_FRAME_END);
    return 0;
}

int A::FSMEventStoppingAckReady(void* self) {
    Self(self).FocusPark();
    return 0;
}

// A frame-done timeout while stopping: the shared path has ended the stop without its frame.
int A::FSMAbort(void* self) {
    A& a = Self(self);
    a.m_replayStopDue = false;
    if (a.DbgLevelGet() >= kDbgLevelError)
        CLogger::Print("%s Aborting @%f\n", a.Name(),
                       static_cast<double>(TimeCodeMicroseconds(IspTimeCodeGet())) / 1e6);
    // The stop ends without waiting for the lens, which parks all the same.
    a.FocusPark();
    return 0;
}

// The frame in which the receiver failed has ended: the capture path starts over.
int A::FSMEventMipiError(void* self) {
    Self(self).MipiErrorRecovery();
    return 0;
}

int A::FSMEventMipiRecovery(void* self) {
    A& a = Self(self);
    // The frames that end while the restart's sensor is still being programmed are not the
    // restarted stream's: the count begins once that stream has started.
    if (a.m_recoveryStartDue)
        return 0;
    if (a.m_recoveryCountdown > 0 && --a.m_recoveryCountdown == 0)
        a.CapturePost(IC_EVENT_RECOVERY_DONE);
    return 0;
}

int A::FSMEventFrameDoneTimeout(void* self) {
    A& a = Self(self);
    if ((a.m_settings.framePath & kErrorHandlingRecovery) != 0 && a.m_sensor)
        a.MipiErrorRecovery();
    else
        a.m_recoveryCountdown = kRecoveryFrameEnds;
    return 0;
}

// The on-the-fly frame's readers have its capture data: the shared path's `ReadyToArm` has
// armed the sensor interface as the readiness came. Armed at a frame's end, the next frame end is
// the armed frame's; armed later, on a late readiness, the frame in flight ends first (the armed
// wait). A readiness that armed nothing leaves the machine waiting in the armed state.
bool A::ArmedInFlight() {
    const bool atFrameEnd = m_readyAtFrameEnd;
    m_readyAtFrameEnd = false;
    return m_armed && !atFrameEnd;
}

int A::FSMEventAckReady(void* self) {
    A& a = Self(self);
    if (a.ArmedInFlight())
        a.CapturePost(IC_EVENT_ARMED);
    return 0;
}

int A::FSMEventAckReadyDMA(void* self) {
    A& a = Self(self);
    if (a.ArmedInFlight())
        a.CapturePost(IC_EVENT_ARMED_DMA);
    return 0;
}

int A::FSMEventAckReadyMIPIError(void* self) {
    A& a = Self(self);
    a.SensorInterfaceGo(static_cast<int>(a.m_sifIndex));
    return 0;
}

int A::FSMRisingVsync(void* self) {
    A& a = Self(self);
    a.NoGelDetection();
    a.TorvexBoostModeProcess();
    // A link error the receiver latched without raising its interrupt, found by the frame
    // start's check, starts the same recovery as the interrupt's.
    if (a.m_frameLinkError && a.m_settings.framePath != 0) {
        a.m_frameLinkError = false;
        a.CapturePost(IC_EVENT_MIPI_ERROR);
    }
    return 0;
}

// The stream's first frame: the interval a replay held goes back to the host's request.
int A::FSMEventFVInIdle(void* self) {
    A& a = Self(self);
    a.m_settings.slaveRatioApplied = a.m_settings.slaveRatio;
    return 0;
}
