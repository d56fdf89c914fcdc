/*
 * Carries out the host's commands. target_task builds the controller, whose constructor creates
 * the engine, managers and server in the order they depend on each other. CmdProcessor then takes
 * a frame and Dispatch picks the handler, passing program commands to ProgramCommand and property
 * writes to PropertyRoute. The frame, its size and its id are members shared by the handlers,
 * which write their answer into that same frame and post it; START, STOP and RESET are answered
 * from the state machine's callback instead. A package must be loaded before the endpoint is set,
 * and the endpoint unset before the package is unloaded.
 */
#include "neural/controller/CNXRController.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/memory/CMMU.h"
#include "kfx/pelmo/CEnvironment.h"
#include "kfx/pelmo/CTraceEventBuffer.h"
#include "kfx/pelmo/kit_hooks.h"
#include "kfx/pelmo/ssi.h"
#include "kit/boot/boot.h"
#include "kit/kernel/thread.h"
#include "neural/abi/commands.h"
#include "neural/common/CDebugUtility.h"
#include "neural/common/CRPCClient.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"
#include "neural/engine/callManager/CNxrCallManagerEbony.h"
#include "neural/engine/exeLoop/CNxrDebugEventsManager.h"
#include "neural/engine/exeLoop/CNxrEngineExeLoop.h"
#include "neural/engine/exeLoop/CNxrHWState.h"
#include "neural/engine/progManager/CNxrProgramManagerEbony.h"
#include "neural/image/neuron.h"
#include "neural/server/CNxrServer.h"
#include "neural/service/CPowerControlService.h"
#include "neural/softwareEngine/CNxrSwEngineMaster.h"
#include "platform/memory.h"

using namespace kfx::os;

constinit CNXRController* CNXRController::instance = nullptr;

namespace {

// The peer's doorbell registers, as the loader gives them.
PLX_PATCHBAY PLX_patchbay_record<neuron_image::kPeerDoorbellsTag, uint64_t> g_peerDoorbells{
    neuron_image::kPeerDoorbellsBase};
PLX_PATCHBAY PLX_patchbay_record<neuron_image::kPeerDoorbellsSizeTag, uint32_t> g_peerDoorbellsSize{
    neuron_image::kPeerDoorbellsSize};

constexpr size_t kStack = 14336;
constexpr int kPipeDepth = 10;
// NotificationProcessor knows the numbers 0 to 2 and turns away a first data word of 3 or more.
constexpr int kNotificationTotal = 3;

// Start, stop and reset are posted for host commands through PostEvent, which arranges a reply.
// The two power events come from CmdInternalProcessor and have no host command behind them.
enum eMainEvent : int { kStart = 0, kStop = 1, kReset = 2, kPowerOn = 3, kPowerOff = 4 };
enum eMainState : int { kOff = 0, kReady = 1, kRunning = 3 };

struct sCommandName {
    uint64_t id;
    const char* name;
};
// Searched by id rather than indexed, since the ids are sparse: 0x2B is followed by 0x100, and
// 0x302 by 0x7000.
constexpr sCommandName kCommandNames[] = {
    {0x00, "CZNE_CMD_START"},
    {0x01, "CZNE_CMD_STOP"},
    {0x02, "CZNE_CMD_RESET"},
    {0x03, "CZNE_CMD_CONFIG_GET"},
    {0x04, "CZNE_CMD_PRINT_ENABLE"},
    {0x05, "CZNE_CMD_REG_FILE_LOAD"},
    {0x06, "CZNE_CMD_BUILDINFO"},
    {0x07, "CZNE_CMD_TIMEPROFILE_START"},
    {0x08, "CZNE_CMD_TIMEPROFILE_STOP"},
    {0x09, "CZNE_CMD_TIMEPROFILE_SHOW"},
    {0x0A, "CZNE_CMD_FW_RUN_MODE"},
    {0x0B, "CZNE_CMD_POWER_DOWN"},
    {0x0C, "CZNE_CMD_SET_ZNE_PMU_BASE"},
    {0x0D, "CZNE_CMD_SET_ZNE_RPC_CHECK_CMD"},
    {0x0E, "CZNE_CMD_RPC_ENABLE"},
    {0x0F, "CZNE_CMD_PLATFORM_INFO"},
    {0x10, "CZNE_CMD_BOOT"},
    {0x11, "CZNE_CMD_PING"},
    {0x12, "CZNE_CMD_CONFIG_GET_EXT"},
    {0x13, "CZNE_CMD_POWER_DEVICE_ON"},
    {0x14, "CZNE_CMD_POWER_DEVICE_OFF"},
    {0x15, "CZNE_CMD_IPC_ENDPOINT_SET"},
    {0x16, "CZNE_CMD_IPC_ENDPOINT_UNSET"},
    {0x17, "CZNE_CMD_CH_INFO_GET"},
    {0x18, "CZNE_CMD_CH_BUFFER_RECYCLE_MODE_SET"},
    {0x19, "CZNE_CMD_CH_BUFFER_RECYCLE_START"},
    {0x1A, "CZNE_CMD_CH_BUFFER_RECYCLE_STOP"},
    {0x1B, "CZNE_CMD_CH_BUFFER_RETURN"},
    {0x1C, "CZNE_CMD_CH_BUFFER_POOL_CONFIG_GET"},
    {0x1D, "CZNE_CMD_CH_BUFFER_POOL_CONFIG_SET"},
    {0x1E, "CZNE_CMD_CH_DATA_FILE_LOAD"},
    {0x1F, "CZNE_CMD_CH_PROPERTY_WRITE"},
    {0x20, "CZNE_CMD_CH_PROPERTY_READ"},
    {0x21, "CZNE_CMD_TRACE_ENABLE"},
    {0x22, "CZNE_CMD_RESOURCE_INFO_GET"},
    {0x23, "CZNE_CMD_STATS_BUFFER_SIZE_GET"},
    {0x24, "CZNE_CMD_SUSPEND"},
    {0x25, "CZNE_CMD_DSID_SET"},
    {0x26, "CZNE_CMD_MCACHE_SIZE_GET"},
    {0x27, "CZNE_CMD_SECURE_MODE_START"},
    {0x28, "CZNE_CMD_SECURE_MODE_STOP"},
    {0x29, "CZNE_CMD_SET_ZNE_PMU_BASE2"},
    {0x2A, "CZNE_CMD_IPC_ENDPOINT_SET2"},
    {0x2B, "CZNE_CMD_IPC_ENDPOINT_UNSET2"},
    {0x100, "CZNE_CMD_CH_ERROR_NOTIFICATION"},
    {0x101, "CZNE_CMD_CH_POWER_CONTROL"},
    {0x102, "CZNE_CMD_CH_WAYMARK_NOTIFICATION"},
    {0x103, "CZNE_CMD_CH_WAYMARK_NOTIFICATION_GROUP"},
    {0x104, "CZNE_CMD_CH_RESET_NOTIFICATION"},
    {0x200, "CZNE_CMD_LOAD_PROGRAM"},
    {0x201, "CZNE_CMD_UNLOAD_PROGRAM"},
    {0x202, "CZNE_CMD_CREATE_PROCESS"},
    {0x203, "CZNE_CMD_TERMINATE_PROCESS"},
    {0x204, "CZNE_CMD_PROCEDURE_CALL"},
    {0x205, "CZNE_CMD_LOAD_QFPP"},
    {0x206, "CZNE_CMD_UNLOAD_QFPP"},
    {0x207, "CZNE_CMD_PROGRAM_INTERFACE_VERSION_CHECK"},
    {0x300, "CZNE_CMD_PROGRAM_EVENT"},
    {0x301, "CZNE_CMD_USER_EVENT"},
    {0x302, "CZNE_CMD_DBG_EVENT"},
    {0x7000, "CZNE_CMD_BACK_CHANNEL_RPC"},
};
// 44 ids from 0x00 to 0x2B, 5 from 0x100, 8 from 0x200, 3 from 0x300 and the single 0x7000 make
// 61. A command added to the table needs this number raised too.
static_assert(std::size(kCommandNames) == 61);

// Does nothing while there is no RPC client, so handlers can place trace points without testing
// for one.
void Trace(uint32_t cls, uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
           uint32_t d = 0) {
    if (CRPCClient::instance)
        CRPCClient::instance->TracePost2Host(cls, code, a, b, c, d);
}

// Copies the bytes out, so the offset need not be aligned for T. There is no bounds check here:
// the caller must have made sure that the frame reaches offset + sizeof(T), usually through
// FrameHolds.
template <typename T>
T FrameGet(const uint8_t* frame, size_t offset) {
    T value;
    std::memcpy(&value, frame + offset, sizeof(T));
    return value;
}

// The counterpart of FrameGet, with the same duty on the caller to know that the frame is long
// enough.
template <typename T>
void FramePut(uint8_t* frame, size_t offset, const T& value) {
    std::memcpy(frame + offset, &value, sizeof(T));
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

CNXRController::CNXRController(const char* name, CObject* parent, int priority,
                               const sChannels& channels, bool poolFlag, uint64_t channelCount)
    : CController(name, parent, priority, true, channels.io.manager, channels.io.index, nullptr, 0),
      m_poolFlag(poolFlag),
      m_channelCount(channelCount),
      m_channels(channels),
      m_priority(priority) {
    instance = this;
    // The hook is a plain function with a context, so the controller passes itself and
    // _suspendWrapper casts it back.
    if (CEnvironment::instance)
        CEnvironment::instance->SuspendHookSet(&_suspendWrapper, this);
    // The state machine service has to exist before the controller does: Create, Post, Get and
    // Delete are called on it later without another test.
    NXR_ASSERT(CFSM::instance);
    char label[48];
    std::snprintf(label, sizeof(label), "%sFSM", Name());
    // The machine starts in kOff and takes the controller as the context for its actions. Until
    // kPowerOn arrives, a start from the host is refused.
    m_mainMachine = CFSM::instance->Create(MainTable(), label, this, kOff, 32, 10, 10);
    NXR_ASSERT(m_mainMachine);
    // Gives each channel a semaphore and a pipe that signals it. SignalProcessor is later handed
    // just the semaphore and finds the channel by comparing it with these records, so the two must
    // stay paired.
    for (uint32_t n = 0; n < kChannels; n++) {
        sChannelRecord& c = m_channelRecords[n];
        c.semaphore = CSemaphorePool::Take();
        NXR_ASSERT(c.semaphore);
        char pipeName[48];
        std::snprintf(pipeName, sizeof(pipeName), "%sNotifCh%u", Name(), n);
        c.pipe = new CPipe(pipeName, this, kPipeDepth);
        NXR_ASSERT(c.pipe && c.pipe->Valid());
        c.pipe->AttachSemaphore(c.semaphore);
        m_signals[n] = c.semaphore;
    }
    // Spawn takes the whole m_signals array, so it has to come after the loop that fills it.
    NXR_ASSERT(Spawn(kStack, kChannels, m_signals) == 0);
    m_profiler = new CTimeProfiler("TimeProfiler", this, 256, &IspTimeCodeGet,
                                   &IspTimestampFrequency, &ClockToMicroSecondConvert);
    NXR_ASSERT(m_profiler);
    // Opens the start-up profile at once. PowerOnEvent adds its marks to it, and the START command
    // shows and ends it.
    m_profiler->ProfilingBegin();
    m_rpc = new CRPCClient("RPCDaemon", this, 20, channels.ioT2h.manager, channels.ioT2h.index);
    NXR_ASSERT(m_rpc);
    // ChipIDGet and ChipRevGet stop the firmware on an unsupported chip family, so construction
    // gets no further than this on such a chip.
    m_power = CPowerControlService::Create(ChipIDGet(), ChipRevGet(), this);
    NXR_ASSERT(m_power);
    // Made before the engine because the engine is given a pointer to it; the destructor deletes
    // the two in the opposite order.
    m_hwState = new CNxrHWState("hwState", this, 2, 1);
    m_engine = CNxrEngineExeLoop::CreateNxrEngine("NxrEngine", nullptr, 12, m_hwState);
    NXR_ASSERT(m_engine);
    // Paired with zispKfxDeInit in the destructor, which is called once the program manager, call
    // manager, software engine, debug utility and server made below are deleted.
    zispKfxInit();
    // The call manager is constructed with a pointer to this manager. Keep this creation first,
    // and keep the call manager's deletion ahead of this one's.
    m_programManager = new CNxrProgramManagerEbony("Prgm", 20, 100);
    NXR_ASSERT(m_programManager);
    m_programManager->loadProgram();
    m_callManager = new CNxrCallManagerEbony("NxrCallManager", this, 24, 120, m_programManager);
    NXR_ASSERT(m_callManager);
    m_swEngine = new CNxrSwEngineMaster(sNxrSwEngineConfig{8, 8, 8});
    NXR_ASSERT(m_swEngine);
    m_mediaBus = new CDMediaBusManager("ZneDMBusManager", this, 20, 80, true, true);
    NXR_ASSERT(m_mediaBus);
    // The host names the peer's doorbell; the media bus rings nothing but the peer's own
    // doorbell registers, which the board gives.
    m_mediaBus->PeerDoorbellsSet(g_peerDoorbells.value, g_peerDoorbellsSize.value);
    // 1024 items of 144 bytes take 147456 bytes of shared memory. The sink is installed after the
    // buffer is made because it finds the buffer through CTraceBuffer::instance, which the
    // buffer's constructor sets.
    m_traceBuffer = new CTraceBuffer("NXRTraceBuffer", this, 1024);
    if (m_traceBuffer)
        kfx::TraceSinkSet(CTraceBuffer::Sink());
    // The kit's trace capture: no buffers are installed in it, so the owner holds none.
    m_traceEvents = new CTraceEventBuffer(&m_traceEvents);
    m_debugUtility = new CDebugUtility("DebugUtil", this);
    NXR_ASSERT(m_debugUtility);
    m_debugEvents = new CNxrDebugEventsManager("DbgEventsManager", this);
    NXR_ASSERT(m_debugEvents);
    // Program commands are really carried out until the host writes a non-zero value to property
    // 0xA0.
    m_dummy = false;
    m_server = new CNxrServer("NxrServer", this, 52);
    NXR_ASSERT(m_server);
}

// Takes the parts down so that users go before what they use: the call manager before the program
// manager, the engine before its hardware state. The RPC client goes after the other managers, so
// trace points posted while they shut down still have a way out.
CNXRController::~CNXRController() {
    delete m_callManager;
    delete m_swEngine;
    delete m_debugUtility;
    delete m_server;
    delete m_programManager;
    zispKfxDeInit();
    delete m_mediaBus;
    delete m_engine;
    delete m_hwState;
    delete m_power;
    // The framework must stop sending lines before the ring they go to is deleted.
    if (m_traceBuffer)
        kfx::TraceSinkSet(nullptr);
    delete m_traceBuffer;
    delete m_traceEvents;
    delete m_profiler;
    delete m_debugEvents;
    delete m_rpc;
    // The pipe is parted from its semaphore before it is deleted, so that its end cannot signal
    // the controller's task.
    for (sChannelRecord& c : m_channelRecords) {
        if (c.pipe)
            c.pipe->AttachSemaphore(0);
        delete c.pipe;
    }
    if (m_mainMachine)
        CFSM::instance->Delete(m_mainMachine);
    // Guarded so that destroying one controller does not clear the pointer to another that has
    // since taken its place.
    if (instance == this)
        instance = nullptr;
}

void CNXRController::Setup() {
    CmdInternal(0);
}

void CNXRController::TearDown() {
    CmdInternal(1);
}

int CNXRController::mainState() const {
    return CFSM::instance->Get(m_mainMachine);
}

// ---- State machine -----------------------------------------------------------------------------

void CNXRController::CmdInternalProcessor(uint32_t command) {
    // Setup issues command 0 and TearDown command 1; another number is a programming error and
    // stops the firmware.
    NXR_ASSERT(command == 0 || command == 1);
    CFSM::instance->Post(m_mainMachine, command == 0 ? kPowerOn : kPowerOff);
}

// The action on the way from Off to Ready: starts the buffer pool manager, readies the channel
// records and reports to the profile and the host's trace. It runs as a static function, so the
// controller comes in as the context given to Create.
int CNXRController::PowerOnEvent(void* context) {
    auto* self = static_cast<CNXRController*>(context);
    self->m_profiler->Profiling("POWER_ON");
    self->Print("[%s] POWERON (this=%p)\n", self->Name(), context);
    char name[48];
    std::snprintf(name, sizeof(name), "%sPoolMan", self->Name());
    const sNxrChannel& h2t = self->m_channels.bufH2t;
    const sNxrChannel& t2h = self->m_channels.bufT2h;
    // Both directions are needed to hand buffers back and forth. Without them the controller still
    // reaches Ready, just without a pool manager.
    if (h2t.manager && t2h.manager) {
        // The priority is relative to the controller's own: target_task passes 20, so the pool
        // manager gets 4. The pool's size grows with the channel count, 20 for each channel.
        self->m_poolManager = new CBufferPoolDynamicManagerSynch(
            name, self, self->m_priority - 16, h2t.manager, h2t.index, t2h.manager, t2h.index,
            20 * self->m_channelCount, self->m_poolFlag);
        NXR_ASSERT(self->m_poolManager != 0);
        self->m_poolManager->Start();
    }
    self->m_profiler->Profiling("DYNPOOL_CREATED");
    self->m_generationController = nullptr;
    // Numbers the records and clears their state at each power-on, so nothing is carried over from
    // before a power-off. SignalProcessor passes the number on with a notification.
    for (uint32_t n = 0; n < kChannels; n++) {
        self->m_channelRecords[n].number = n;
        self->m_channelRecords[n].owner = self;
        self->m_channelRecords[n].word = 0;
    }
    self->Print("[%s] CTRL READY\n", self->Name());
    self->m_profiler->Profiling("CTRL_READY");
    Trace(0, 0);
    return 0;
}

// Undoes PowerOnEvent. The pool pointer is nulled after the delete, so that a later power-on that
// finds no buffer channels, followed by another power-off, does not delete the old manager twice.
int CNXRController::PowerOffEvent(void* context) {
    auto* self = static_cast<CNXRController*>(context);
    self->ControllerDelete(self->m_generationController);
    delete self->m_poolManager;
    self->m_poolManager = nullptr;
    return 0;
}

// For transitions that need no work beyond the change of state; returns 0 as the power actions do
// on success.
int CNXRController::NoAction(void*) {
    return 0;
}

// The controller's own state machine; the actions take the controller as context. An event that
// has no transition in the current state is refused.
const sCFSMElem* CNXRController::MainTable() {
    // Static because the machine keeps using the table after MainTable returns. Running answers
    // start and stop by staying in Running, so a power-off is what leaves it. A reset is accepted
    // in Ready but has no entry in Running, where the host therefore gets kCZneStatusRefused; in
    // Off the same happens to anything but power-on.
    static constexpr sCFSMElem table[] = {
        sCFSMElem::Begin("fsmMain"),
        sCFSMElem::State(kOff, "Off", nullptr, nullptr),
        sCFSMElem::Transition(kPowerOn, "power on", kReady, "Ready", &PowerOnEvent),
        sCFSMElem::State(kReady, "Ready", nullptr, nullptr),
        sCFSMElem::Transition(kReset, "reset", kReady, "Ready", &NoAction),
        sCFSMElem::Transition(kStop, "stop", kReady, "Ready", nullptr),
        sCFSMElem::Transition(kStart, "start", kRunning, "Running", &NoAction),
        sCFSMElem::Transition(kPowerOff, "power off", kOff, "Off", &PowerOffEvent),
        sCFSMElem::State(kRunning, "Running", nullptr, nullptr),
        sCFSMElem::Transition(kStart, "start", kRunning, "Running", &NoAction),
        sCFSMElem::Transition(kStop, "stop", kRunning, "Running", &NoAction),
        sCFSMElem::Transition(kPowerOff, "power off", kOff, "Off", &PowerOffEvent),
        sCFSMElem::End(),
    };
    return table;
}

// The host's reply is sent by CmdQuickCallback once the machine has dealt with the event. If the
// event cannot even be posted, the callback is run here with -1, so the host gets
// kCZneStatusFailed rather than no answer.
void CNXRController::PostEvent(int event) {
    if (CFSM::instance->PostCallback(m_mainMachine, event, &CmdQuickCallback) != 0)
        CmdQuickCallback(this, -1);
}

// Turns the machine's result into the frame's status and replies. Status 0 writes nothing, since
// CmdProcessor has already put kCZneStatusDone there. It works on m_frame and m_cmdId, so it
// relies on the command that posted the event still being the current one.
void CNXRController::CmdQuickCallback(void* context, int status) {
    auto* self = static_cast<CNXRController*>(context);
    if (status == CFSM::kNoTransition)
        FramePut<uint16_t>(self->m_frame, 6, kCZneStatusRefused);
    else if (status != 0)
        FramePut<uint16_t>(self->m_frame, 6, kCZneStatusFailed);
    self->Print("[%s]  CMD = %#04x [%s] ack %d\n", self->Name(), self->m_cmdId,
                self->CmdStringGet(self->m_cmdId), FrameGet<uint16_t>(self->m_frame, 6));
    const int rcLocal = self->Post(self->m_frame, self->m_replyRoom);
    if (rcLocal != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "reply not taken: rcLocal == 0\n");
}

// Phases other than 1 are ignored. In phase 1 power control is reset first and the engine after
// it, each if it exists.
void CNXRController::_suspendWrapper(void* controller, int phase) {
    auto* self = static_cast<CNXRController*>(controller);
    if (phase != 1)
        return;
    if (CPowerControlService::instance)
        CPowerControlService::instance->Reset();
    if (self->m_engine)
        self->m_engine->Reset();
}

// Returns 0 for a semaphore that belongs to one of the channels and -1 for a foreign one. One
// message is taken for one signal.
long CNXRController::SignalProcessor(long semaphore) {
    for (sChannelRecord& c : m_channelRecords) {
        if (c.semaphore != semaphore)
            continue;
        kfxMsg message{};
        // A timeout of 0 means no waiting. An empty pipe is no error, as the signal was still one
        // of the controller's own.
        if (c.pipe->Pend(&message, 0) != 0)
            return 0;
        NotificationProcessor(c.number, &message);
        return 0;
    }
    return -1;
}

int CNXRController::NotificationProcessor(uint64_t, const void* message) {
    // No part of the firmware sends notifications; one that arrives all the same is dropped.
    const auto* m = static_cast<const kfxMsg*>(message);
    // The kind is tested first, because the data words mean something only in a data message. A
    // first word of 0, 1 or 2 returns 0, others -1.
    if (m->Kind() != kKfxMsgData || m->body.data[0] >= kNotificationTotal)
        return -1;
    return 0;
}

// ---- Prints ------------------------------------------------------------------------------------

int CNXRController::Print(const char* format, ...) {
    // The host's PRINT_ENABLE switch silences the terminal and the trace ring together.
    if (!m_print)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    // VPrint uses up the argument list, and a used va_list cannot be read again. The ring
    // therefore gets a copy made beforehand.
    va_list copy;
    va_copy(copy, arguments);
    const int rc = CLogger::VPrint(format, arguments);
    // Goes straight to addItemV, past the test of bit 30 that NxrTrace makes, so these lines are
    // kept at whatever debug level the controller has. Their item type is the fixed 0xFF instead
    // of a level.
    if (m_traceBuffer)
        m_traceBuffer->addItemV(0xFF, format, copy);
    va_end(copy);
    va_end(arguments);
    return rc;
}

void CNXRController::Info() const {
    CController::Info();
    InfoOut()("  Streams = %d\n", static_cast<int>(m_channelCount));
    InfoOut()("  Controller = %p\n", m_generationController);
    InfoOut()("  Command log [Last issued first]:\n");
    if (m_logCounter == 0) {
        InfoOut()("    No commands issued so far.\n");
        return;
    }
    // Shows the newest commands first and no more than the ring still holds. After three commands
    // the sequences printed are 2, 1 and 0.
    const uint32_t n = m_logCounter < kLogRecords ? m_logCounter : kLogRecords;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t sequence = m_logCounter - 1 - k;
        // The same mask as in CmdProcessor picks the slot, which works as a modulo as long as
        // kLogRecords is a power of two.
        const sLogRecord& r = m_log[sequence & (kLogRecords - 1)];
        if (r.channel == m_channelCount)
            InfoOut()("    [%08d] ->        %#08x [%s]\n", sequence, r.id, CmdStringGet(r.id));
        else
            InfoOut()("    [%08d] -> [CH %u] %#08x [%s]\n", sequence,
                      static_cast<unsigned>(r.channel), r.id, CmdStringGet(r.id));
    }
}

// Always returns printable text, so callers pass the result to a format without a null test. The
// error line for an unknown id appears from debug level 10 up, which keeps a talkative host from
// filling the terminal.
const char* CNxrControllerEbony::CmdStringGet(uint32_t id) const {
    for (const sCommandName& c : kCommandNames)
        if (c.id == id)
            return c.name;
    if (DbgLevelGet() >= 10)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ID 0x%x not supported!", id);
    return "UNKNOWN ID";
}

CNxrControllerEbony::CNxrControllerEbony(const char* name, CObject* parent, int priority,
                                         const sChannels& channels, bool poolFlag, uint64_t)
    : CNXRController(name, parent, priority, channels, poolFlag, kChannels) {
    // Powers the controller on when the base constructor has finished and the state machine,
    // channels and managers exist. The count given by the caller is ignored; kChannels is used.
    Setup();
}

CNxrControllerEbony::~CNxrControllerEbony() {
    // Has to happen here: the base destructor, which follows, deletes the state machine that the
    // power-off event is posted to.
    TearDown();
}

// ---- Dispatch ----------------------------------------------------------------------------------

int CNXRController::CmdProcessor(void* buffer, uint32_t length, uint32_t* flagsInReplyLengthOut) {
    // These members describe the command in hand until its reply is posted; the handlers and
    // CmdQuickCallback read them instead of taking parameters.
    m_frame = static_cast<uint8_t*>(buffer);
    m_cmdSize = length;
    // The channel gives the frame's length; the reply takes as much room.
    m_replyRoom = length;
    *flagsInReplyLengthOut = 0;
    // Such a frame has no complete header, so there is neither an id to read nor a status field to
    // answer in. It is dropped without a reply, and the test must come before the first FrameGet.
    if (length < sizeof(sCZneCmdHeader)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "a command of %u bytes is dropped\n",
                       length);
        return 0;
    }
    // The id is the 16-bit word at offset 4 and the status the one at offset 6.
    m_cmdId = FrameGet<uint16_t>(m_frame, 4);
    // The counter runs on and the mask wraps it, so the newest command overwrites the oldest
    // record. Info reads the log back from the same counter.
    m_log[m_logCounter & (kLogRecords - 1)] = {m_cmdId, 0};
    m_logCounter++;
    // Success is written in advance; handlers touch the status just when something goes wrong.
    // This also replaces whatever the host left in the field.
    FramePut<uint16_t>(m_frame, 6, kCZneStatusDone);
    m_cmdStart = IspTimeCodeGet();
    Dispatch();
    // The answer has been posted by a handler or will be by the callback, so nothing is reported
    // through the return value or the reply length, which stays 0.
    return 0;
}

// A frame that runs past the host's memory is refused with status 1 in its own header, when the
// header lies in that memory; else the answer carries no bytes.
void CNXRController::CmdRefused(void* buffer, uint32_t length, uint32_t* replyLength) {
    constexpr uint32_t kHeader = sizeof(sCZneCmdHeader);
    *replyLength = 0;
    // Tested before the first access: the header may be read and written only if it is whole and
    // lies in the host's window.
    if (length < kHeader || !CMMU::InHostWindow(reinterpret_cast<uintptr_t>(buffer), kHeader))
        return;
    // Discards cached bytes of the header, which the host wrote to memory, before the status is
    // put into it.
    CMMU::InvalidateDCache(buffer, kHeader);
    FramePut<uint16_t>(static_cast<uint8_t*>(buffer), 6, kCZneStatusFailed);
    *replyLength = kHeader;
}

// A size of 0 stands for the whole frame. CONFIG_GET replies with its 16 bytes, while Ack uses the
// default and sends back as much as came in.
void CNXRController::Reply(uint32_t size) {
    if (Post(m_frame, size ? size : m_replyRoom) != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "reply not taken: rc == 0\n");
}

// Status 0 leaves the field as it is, which is kCZneStatusDone from CmdProcessor. Results that a
// handler has already written into the frame travel with the acknowledgement.
void CNXRController::Ack(uint16_t status) {
    if (status)
        FramePut<uint16_t>(m_frame, 6, status);
    Print("[%s]  CMD = %#04x [%s] ack %d\n", Name(), m_cmdId, CmdStringGet(m_cmdId),
          FrameGet<uint16_t>(m_frame, 6));
    Reply();
}

// A command whose precondition does not hold is not carried out: its text is logged and the host
// gets status 1.
void CNXRController::Refuse(const char* text) {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s\n", text);
    Ack(kCZneStatusFailed);
}

// Guards each fixed-size read and write of a frame. On false the refusal has already been sent, so
// the caller must simply return; another Ack would answer the command twice. Longer frames are
// accepted even though the logged text speaks of equality.
bool CNXRController::FrameHolds(uint32_t bytes, const char* text) {
    if (m_cmdSize >= bytes && m_replyRoom >= bytes)
        return true;
    Refuse(text);
    return false;
}

// Brings the firmware to rest for STOP and SUSPEND. It returns false while media-bus endpoint 0 is
// not idle and leaves the reply to the caller. Programs or processes that the host forgot are
// logged but do not make it fail.
bool CNXRController::Quiesce() {
    // Starts as idle, so a controller without a media bus passes the test below.
    uint32_t state = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
    if (m_mediaBus && GetEndPointState(*m_mediaBus, 0, state) != 0) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                       "pDMBus failed to get its EndPoint status");
        return false;
    }
    if (state != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__, "Wrong DMBUS EndPoint Status");
        return false;
    }
    // The call manager is flushed before the engine is waited for. The other way round, a request
    // still queued could start after the wait.
    m_callManager->flushRequest();
    m_engine->WaitAllIdle();
    // Both counts are taken under the manager's mutex, so they belong to the same moment. The
    // server's own are subtracted, as the host cannot unload those: 5 programs with 2 of the
    // server's give a warning about 3.
    ResourceLock(m_programManager->Mutex());
    const int programs = static_cast<int>(m_programManager->ProgramCount()) -
                         static_cast<int>(m_server ? m_server->ProgramCount() : 0);
    const int processes = static_cast<int>(m_programManager->ProcessCount()) -
                          static_cast<int>(m_server ? m_server->ProcessCount() : 0);
    ResourceUnlock(m_programManager->Mutex());
    if (programs && DbgLevelGet() >= 20)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%d programs are NOT unloaded!", programs);
    if (processes && DbgLevelGet() >= 20)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%d processes are NOT terminated!",
                       processes);
    return true;
}

void CNXRController::Dispatch() {
    const char* name = CmdStringGet(m_cmdId);
    // A case that returns has seen to its own answer. Leaving the switch means that no case
    // matched, and the code after it decides.
    switch (m_cmdId) {
    case CZNE_CMD_START:
        Trace(0, 1);
        m_profiler->Profiling("CZNE_CMD_START");
        // Opens the way for DSID_SET again, which is refused from the first LOAD_PROGRAM on.
        m_programLoadMark = 0;
        PostEvent(kStart);
        Trace(0, 2);
        m_profiler->Profiling("START PROCESSED");
        // Prints and closes the profile that the constructor opened, so it covers the time from
        // construction to the first start.
        m_profiler->Show();
        m_profiler->ProfilingEnd();
        return;
    case CZNE_CMD_STOP:
        // The event is posted only from rest. With the endpoint busy the host gets a failure and
        // the state machine never sees the stop.
        if (!Quiesce())
            return Refuse("Wrong DMBUS EndPoint Status");
        PostEvent(kStop);
        return;
    case CZNE_CMD_RESET:
        if (!FrameHolds(8, "insize == sizeof(struct sCZneCmdReset)"))
            return;
        PostEvent(kReset);
        return;
    case CZNE_CMD_CONFIG_GET:
        if (!FrameHolds(16, "insize == sizeof(struct sCZneCmdConfigGet)"))
            return;
        // IspTimestampFrequency counts ticks per microsecond, and the host is told ticks per
        // second: 6 becomes 6,000,000.
        FramePut<uint32_t>(m_frame, 8, IspTimestampFrequency() * 1'000'000);
        FramePut<uint32_t>(m_frame, 12, static_cast<uint32_t>(m_channelCount));
        return Reply(16);
    case CZNE_CMD_PRINT_ENABLE: {
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdPrintEnable)"))
            return;
        // The answer carries the old setting, so the host can restore it. The new one is in force
        // before the line below is printed: switching off hides that line, switching on shows it.
        const uint32_t previous = m_print ? 1 : 0;
        m_print = FrameGet<uint32_t>(m_frame, 8) != 0;
        FramePut<uint32_t>(m_frame, 8, previous);
        Print("[%s] CMD = %#04x [%s] %d\n", Name(), m_cmdId, name, m_print ? 1 : 0);
        return Reply(12);
    }
    case CZNE_CMD_BUILDINFO: {
        if (!FrameHolds(sizeof(sCZneCmdBuildInfo), "insize == sizeof(struct sCZneCmdBuildInfo)"))
            return;
        auto* info = reinterpret_cast<sCZneCmdBuildInfo*>(m_frame);
        CEnvironment* env = CEnvironment::instance;
        std::snprintf(info->environment, sizeof(info->environment), "%s", env ? env->Name() : "");
        info->environment[31] = 0;
        // Without an environment the name is empty and these four fields go back with the bytes
        // the host sent.
        if (env) {
            env->LinkTime(info->linkTime, sizeof(info->linkTime));
            env->Release(info->release, sizeof(info->release));
            env->ToolChainName(info->toolChainName, sizeof(info->toolChainName));
            env->ToolChainVersion(info->toolChainVersion, sizeof(info->toolChainVersion));
        }
        return Reply(sizeof(sCZneCmdBuildInfo));
    }
    case CZNE_CMD_TIMEPROFILE_START:
        m_profiler->ProfilingBegin();
        return Ack();
    case CZNE_CMD_TIMEPROFILE_STOP:
        m_profiler->ProfilingEnd();
        return Ack();
    case CZNE_CMD_TIMEPROFILE_SHOW:
        m_profiler->ProfilingEnd();
        m_profiler->Show();
        return Ack();
    case CZNE_CMD_FW_RUN_MODE:
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdFwRunMode)"))
            return;
        Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", Name(), m_cmdId, name,
              FrameGet<uint32_t>(m_frame, 8));
        return Ack();
    case CZNE_CMD_POWER_DOWN:
        if (!FrameHolds(8, "insize == sizeof(struct sCZneCmdPowerDown)"))
            return;
        // Nothing is posted to the host here, neither before the shutdown nor after it.
        CEnvironment::instance->Shutdown();
        return;
    case CZNE_CMD_SET_ZNE_PMU_BASE:
    case CZNE_CMD_SET_ZNE_PMU_BASE2: {
        // Two layouts of one command: the base at offset 8 is 64 bits wide in the 16-byte frame
        // and 32 bits in the 12-byte one.
        const bool wide = m_cmdId == CZNE_CMD_SET_ZNE_PMU_BASE2;
        if (!FrameHolds(wide ? 16 : 12, "insize == sizeof(struct sCZneCmdSetPmuBase)"))
            return;
        const uint64_t base =
            wide ? FrameGet<uint64_t>(m_frame, 8) : FrameGet<uint32_t>(m_frame, 8);
        if (wide)
            Print("PMU base is 0x%llx\n", static_cast<unsigned long long>(base));
        else
            Print("PMU base is 0x%x\n", static_cast<uint32_t>(base));
        if (!CPowerControlService::instance)
            return Refuse("__null != pPC");
        // A base of 0 is let through without the window test. Other values must lie within the
        // coprocessor's registers, because the power service is going to use the address.
        if (base && !CPowerControlService::PMUBaseInRegisterWindow(base))
            return Refuse("PMU base outside the coprocessor's registers");
        CPowerControlService::instance->SetPMUBaseAddress(base);
        m_engine->powerDownNxr();
        return Ack();
    }
    case CZNE_CMD_SET_ZNE_RPC_CHECK_CMD:
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdRpcCheck)"))
            return;
        Print("RPC Id is 0x%x\n", FrameGet<uint32_t>(m_frame, 8));
        // Answered before the test runs, so the reply does not depend on how the test goes.
        Ack();
        CDebugUtilityRPCTest();
        return;
    case CZNE_CMD_RPC_ENABLE:
        if (!FrameHolds(16, "insize == sizeof(struct sCZneCmdRpcEnable)"))
            return;
        Print("[%s] CMD = %#04x [%s] [0x%llx]\n", Name(), m_cmdId, name,
              static_cast<unsigned long long>(FrameGet<uint64_t>(m_frame, 8)));
        return Ack();
    case CZNE_CMD_PLATFORM_INFO:
        if (!FrameHolds(48, "insize == sizeof(struct sCZneCmdPlatformInfo)"))
            return;
        Print(" PlatForm ID = %#08x, rev %04x\n", FrameGet<uint32_t>(m_frame, 8),
              FrameGet<uint32_t>(m_frame, 12));
        return Reply(48);
    case CZNE_CMD_POWER_DEVICE_ON:
    case CZNE_CMD_POWER_DEVICE_OFF:
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdPowerDevice)"))
            return;
        Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", Name(), m_cmdId, name,
              FrameGet<uint32_t>(m_frame, 8));
        return Reply(12);
    case CZNE_CMD_IPC_ENDPOINT_SET:
    case CZNE_CMD_IPC_ENDPOINT_UNSET:
        // Both are turned down whatever the frame holds; EndpointSet and EndpointUnset serve the
        // newer pair of commands.
        return Refuse("not supported: the host sets endpoints with IPC_ENDPOINT_SET2");
    case CZNE_CMD_CH_BUFFER_POOL_CONFIG_SET:
    case CZNE_CMD_CH_PROPERTY_WRITE:
    case CZNE_CMD_CH_PROPERTY_READ: {
        if (!FrameHolds(sizeof(sCZneCmdProperty), "insize == sizeof(struct sCZneCmdProperty)"))
            return;
        const uint32_t property = FrameGet<uint32_t>(m_frame, 0x0C);
        const uint32_t value = FrameGet<uint32_t>(m_frame, 0x10);
        Print("[%s]  CMD = %#04x [%s] : property = 0x%x value = 0x%x\n", Name(), m_cmdId, name,
              property, value);
        // The pool configuration takes the same path as a property write. PropertyRoute returns
        // nothing, so the acknowledgement does not tell the host whether the property was known.
        if (m_cmdId != CZNE_CMD_CH_PROPERTY_READ)
            PropertyRoute(property, value);
        return Ack();
    }
    case CZNE_CMD_TRACE_ENABLE: {
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdTraceEnable)"))
            return;
        const uint32_t flags = FrameGet<uint32_t>(m_frame, 8);
        Print("[%s] CMD = %#04x [%s] flags 0x%x \n", Name(), m_cmdId, name, flags);
        // Written to the RPC client directly. The controller's propertyWrite takes 0x1603 and
        // 0x1604 but not 0x1602, so a property write from the host does not reach this setting.
        m_rpc->PropertyWrite(0x1602, flags);
        return Reply(12);
    }
    case CZNE_CMD_RESOURCE_INFO_GET: {
        if (!FrameHolds(sizeof(sCZneCmdResourceInfo),
                        "insize == sizeof(struct sCZneCmdResourceInfo)"))
            return;
        auto* r = reinterpret_cast<sCZneCmdResourceInfo*>(m_frame);
        // The limits are written over the host's frame, and the Ack below carries them back.
        r->maxProgram = kMaxHostPrograms;
        r->maxProcess = kMaxHostProcesses;
        r->maxProcPerProg = kMaxProcedurePerProgram;
        r->maxCallPerProcess = kMaxCallPerProcess;
        r->maxRequestPerPriority = kMaxRequestPerPriority;
        Print(
            "resource_info_get: maxProgram=%d, maxProcess=%d, maxProcPerProg=%d, "
            "maxCallPerProcess=%d, maxRequestPerPriority=%d\n",
            r->maxProgram, r->maxProcess, r->maxProcPerProg, r->maxCallPerProcess,
            r->maxRequestPerPriority);
        return Ack();
    }
    case CZNE_CMD_STATS_BUFFER_SIZE_GET: {
        // Here the size must be exactly one of two, because it tells the short form from the long
        // one.
        if (m_cmdSize != 16 && m_cmdSize != 40) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Invalid command size CZNE_CMD_STATS_BUFFER_SIZE_GET %zu\n",
                           static_cast<size_t>(m_cmdSize));
            return Ack(kCZneStatusFailed);
        }
        // The long form counts when bit 0 of the word at 0x20 is set. A long frame with that bit
        // and 64 at 0x18 asks for 64 events; a short one, or a long one without the bit, passes
        // 0xFFFFFFFF. The size is tested first so that a 16-byte frame is never read at 0x20.
        const bool wide = m_cmdSize == 40 && (FrameGet<uint32_t>(m_frame, 0x20) & 1);
        const uint32_t events = wide ? FrameGet<uint32_t>(m_frame, 0x18) : 0xFFFFFFFF;
        const uint32_t program = FrameGet<uint32_t>(m_frame, 8);
        const uint32_t size = m_programManager->statsBufferSizeGet(program, events);
        FramePut<uint32_t>(m_frame, 0x0C, size);
        Print("stats_buffer_size[%d]: %d validCount %d logEvents %llu dbgEvents %llu\n", program,
              size, wide ? 1 : 0,
              static_cast<unsigned long long>(m_cmdSize == 40 ? FrameGet<uint64_t>(m_frame, 0x10)
                                                              : 0),
              static_cast<unsigned long long>(m_cmdSize == 40 ? FrameGet<uint64_t>(m_frame, 0x18)
                                                              : 0));
        // A size of 0 from the program manager means failure, though the 0 is still in the frame
        // for the host to read.
        return Ack(size == 0 ? kCZneStatusFailed : 0);
    }
    case CZNE_CMD_SUSPEND:
        if (!FrameHolds(8, "insize == sizeof(struct sCZneCmdSuspend)"))
            return;
        // Suspending needs the same rest as stopping. The acknowledgement below is sent when
        // Suspend has returned.
        if (!Quiesce())
            return Refuse("Wrong DMBUS EndPoint Status");
        CEnvironment::instance->Suspend();
        return Ack();
    case CZNE_CMD_DSID_SET: {
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdDsid)"))
            return;
        const uint32_t dsid = FrameGet<uint32_t>(m_frame, 8);
        Print("[%s] CMD = %#04x [%s], dsid=%d\n", Name(), m_cmdId, name, dsid);
        // The DSID can change just as long as no load has been tried since the last START; after
        // that the host must start again first.
        if (m_programLoadMark != 0)
            return Refuse("!isProgramLoaded");
        m_engine->updateDSID(dsid);
        return Ack();
    }
    case CZNE_CMD_MCACHE_SIZE_GET:
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdMCacheSize)"))
            return;
        FramePut<uint32_t>(m_frame, 8, kMCacheSize);
        return Ack();
    case CZNE_CMD_SECURE_MODE_START:
        Print("[%s] CMD = %#04x [%s], val=\n", Name(), m_cmdId, name);
        m_engine->SendSecureModeRequest(1);
        return Ack();
    case CZNE_CMD_SECURE_MODE_STOP:
        m_engine->SendSecureModeRequest(2);
        return Ack();
    case CZNE_CMD_IPC_ENDPOINT_SET2:
        return EndpointSet();
    case CZNE_CMD_IPC_ENDPOINT_UNSET2:
        return EndpointUnset();
    default:
        break;
    }
    // Ids 0x200 to 0x207 go on to ProgramCommand. What is left, such as 0x11 or an id without a
    // name, is acknowledged with the status that CmdProcessor wrote.
    if (m_cmdId >= CZNE_CMD_LOAD_PROGRAM && m_cmdId <= CZNE_CMD_PROGRAM_INTERFACE_VERSION_CHECK)
        return ProgramCommand();
    Ack();
}

void CNXRController::ProgramCommand() {
    const char* name = CmdStringGet(m_cmdId);
    // In dummy mode the ids 0x200 to 0x204 are answered without touching the program or call
    // manager. Loading and unloading a package refuse the mode in their own cases, and the version
    // check is not affected by it.
    if (m_dummy && m_cmdId <= CZNE_CMD_PROCEDURE_CALL) {
        Print("[%s] CMD = %#04x [%s] : Dummy return success\n", Name(), m_cmdId, name);
        return Ack(kCZneStatusRefused);
    }
    switch (m_cmdId) {
    case CZNE_CMD_LOAD_PROGRAM: {
        if (!FrameHolds(sizeof(sCZneCmdProgramLoad),
                        "insize == sizeof(struct sCZneCmdProgramLoad)"))
            return;
        auto* load = reinterpret_cast<sCZneCmdProgramLoad*>(m_frame);
        Trace(1, 0, load->programId);
        // Set before the load is tried, so a load that fails also bars DSID_SET until the next
        // START.
        m_programLoadMark = 1;
        const uint32_t id = m_programManager->AddProgram(load);
        // Put into the frame before the result is judged, so that on failure the host reads the
        // invalid id instead of the one it sent.
        FramePut<uint32_t>(m_frame, offsetof(sCZneCmdProgramLoad, programId), id);
        Print("[%s]  CMD = %#04x [%s] : ProgramId = %d\n", Name(), m_cmdId, name, id);
        Trace(1, 1, id);
        if (id == ECZneCmdId_Invalid) {
            Print("program Id is invalid, load_program failed\n");
            return Ack(kCZneStatusFailed);
        }
        return Ack();
    }
    case CZNE_CMD_UNLOAD_PROGRAM: {
        if (!FrameHolds(12, "insize == sizeof(struct sCZneCmdUnloadProgram)"))
            return;
        const uint32_t id = FrameGet<uint32_t>(m_frame, 8);
        Trace(1, 2, id);
        // Unloading the invalid id is not an error: nothing is deleted and the command is
        // acknowledged.
        if (id != ECZneCmdId_Invalid && m_programManager->DeleteProgram(id) != 0)
            return Refuse("rc == 0");
        Trace(1, 3, id);
        return Ack();
    }
    case CZNE_CMD_CREATE_PROCESS: {
        if (!FrameHolds(sizeof(sCZneCmdCreateProcess),
                        "insize == sizeof(struct sCZneCmdCreateProcess)"))
            return;
        auto* cmd = reinterpret_cast<sCZneCmdCreateProcess*>(m_frame);
        Trace(1, 4, cmd->programId);
        // The process id is overwritten too, so that a refused command does not return a number
        // that looks like a new process.
        if (cmd->programId == ECZneCmdId_Invalid) {
            cmd->processId = ECZneCmdId_Invalid;
            return Refuse("pCmd->programId != (0xFFFFFFFF)");
        }
        const uint32_t process = m_programManager->CreateProcess(cmd->programId, cmd);
        cmd->processId = process;
        Trace(1, 5, cmd->programId, process);
        if (process == ECZneCmdId_Invalid) {
            Print("create_process failed\n");
            return Ack(kCZneStatusFailed);
        }
        return Ack();
    }
    case CZNE_CMD_TERMINATE_PROCESS: {
        if (!FrameHolds(16, "insize == sizeof(struct sCZneCmdTerminateProcess)"))
            return;
        const uint32_t program = FrameGet<uint32_t>(m_frame, 8);
        const uint32_t process = FrameGet<uint32_t>(m_frame, 12);
        Trace(1, 6, program, process);
        if (program == ECZneCmdId_Invalid)
            return Refuse("pCmd->programId != ECZneCmdId_Invalid");
        // Requests are flushed before the process goes, so that it is not terminated with calls to
        // it still queued. This happens even when the process then turns out to be unknown.
        m_callManager->flushRequest();
        if (m_programManager->TerminateProcess(program, process) != 0)
            return Refuse("rc == 0");
        Trace(1, 7, program, process);
        return Ack();
    }
    case CZNE_CMD_PROCEDURE_CALL: {
        // The buffer list at the end varies in length, so the frame need hold just the part before
        // it at this point.
        constexpr uint32_t kFixed = offsetof(sCZneCmdProcedureCall, buffers);
        if (!FrameHolds(kFixed, "insize >= sizeof(struct sCZneCmdProcedureCall) head"))
            return;
        // The record as far as the frame holds it; the rest of it is zero.
        sCZneCmdProcedureCall call{};
        // All tests and the call itself work on this copy, so a value cannot change between being
        // checked and being used. The smaller of the two sizes bounds the copy at both ends.
        std::memcpy(&call, m_frame, m_cmdSize < sizeof(call) ? m_cmdSize : sizeof(call));
        Trace(1, 8, call.programId, call.processId, static_cast<uint32_t>(call.uuid >> 32),
              static_cast<uint32_t>(call.uuid));
        Print("[%s]  CMD = %#04x [%s] : ProgramId = %d ProcessId = %d, Procedure = %d\n", Name(),
              m_cmdId, name, call.programId, call.processId, call.procedureId);
        Print("\tBufs = %d Priority = %d uuid = %llx\n", call.nbfOfbuffers, call.priority,
              static_cast<unsigned long long>(call.uuid));
        // The first test keeps the count within the array that the loop below walks. The second
        // wants 40 bytes of frame for each buffer, 120 beyond the fixed part for 3, and is
        // computed in 64 bits so that a large count cannot wrap.
        if (call.nbfOfbuffers > kMaxCallBuffers ||
            kFixed + uint64_t{40} * call.nbfOfbuffers > m_cmdSize)
            return Refuse("the call's buffers do not fit its frame");
        for (uint32_t b = 0; b < call.nbfOfbuffers; b++)
            Print("buf[%ld]=0x%x, size=0x%x, type=%d\n", static_cast<long>(b),
                  call.buffers[b].buffer, call.buffers[b].size, call.buffers[b].type);
        // Priorities 2 to 7 are open to the host; 1 and 8 are refused.
        if (!(call.priority >= 2 && call.priority <= 7))
            return Refuse("(pCmd->priority >= 2)&&(pCmd->priority <= 7)");
        if (m_callManager->SendCall(&call, nullptr, nullptr, 0) != 0)
            return Refuse("rc == 0");
        Trace(1, 9, call.programId, call.processId, static_cast<uint32_t>(call.uuid));
        return Ack();
    }
    case CZNE_CMD_LOAD_QFPP: {
        if (!FrameHolds(sizeof(sCZneCmdQFPP), "insize == sizeof(struct sCZneCmdQFPP)"))
            return;
        // EndpointSet sets up the programs of the loaded package, so a package cannot arrive after
        // it. The tests from here to the server test change nothing, so a refusal leaves the state
        // as it was.
        if (m_endpointSet)
            return Refuse("CZNE_CMD_LOAD_QFPP is not allowed after IPC endpoint set");
        if (m_packageLoaded)
            return Refuse("CZNE_CMD_LOAD_QFPP is not allowed multi QFPP");
        if (m_dummy)
            return Refuse("CZNE_CMD_LOAD_QFPP does not support dummy response");
        if (!m_server)
            return Refuse("pServer");
        Trace(1, 14);
        // Taken by value: the range that is checked below is then the one that is wired and
        // loaded.
        const sCZneBufferDescriptor package = reinterpret_cast<sCZneCmdQFPP*>(m_frame)->package;
        // The package is read where the host put it: only inside its memory.
        if (!CMMU::InHostWindow(package.buffer, package.size)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "package [%#x, %u bytes] outside shared memory\n", package.buffer,
                           package.size);
            return Ack(kCZneStatusFailed);
        }
        // The range must be wired before QFPPLoad reads it. If the load fails it is unwired again
        // with the same values, and m_packageLoaded stays false, so the host can try once more.
        if (CMMU::instance)
            CMMU::instance->WireShared(platform::BusPointer(package.buffer, package.size),
                                       package.size, CMMU::kOwnRegion, __LINE__);
        Print("package buf = 0x%x, size=0x%x\n", package.buffer, package.size);
        Print("Load QFPP\n");
        if (m_server->QFPPLoad(package) != 0) {
            if (CMMU::instance)
                CMMU::instance->UnwireShared(platform::BusPointer(package.buffer, package.size),
                                             package.size, CMMU::kOwnRegion, __LINE__);
            return Ack(kCZneStatusFailed);
        }
        m_packageLoaded = true;
        Trace(1, 15);
        return Ack();
    }
    case CZNE_CMD_UNLOAD_QFPP: {
        if (!FrameHolds(sizeof(sCZneCmdQFPP), "insize == sizeof(struct sCZneCmdQFPP)"))
            return;
        // Unloading reverses loading: the endpoint has to be unset first, as its programs come
        // from the package.
        if (m_endpointSet)
            return Refuse("CZNE_CMD_UNLOAD_QFPP is not allowed after IPC endpoint set");
        if (!m_packageLoaded)
            return Refuse("CZNE_CMD_UNLOAD_QFPP is not allowed if there is no QFPP load before");
        if (m_dummy)
            return Refuse("CZNE_CMD_UNLOAD_QFPP does not support dummy response");
        if (!m_server)
            return Refuse("pServer");
        Trace(1, 14);
        Print("Unload QFPP\n");
        const sCZneBufferDescriptor package = reinterpret_cast<sCZneCmdQFPP*>(m_frame)->package;
        if (m_server->QFPPUnload(package) != 0)
            return Ack(kCZneStatusFailed);
        // Reached only when the server has let the package go. After a failed unload it still
        // counts as loaded, which keeps a second load out.
        m_packageLoaded = false;
        if (CMMU::instance)
            CMMU::instance->UnwireShared(platform::BusPointer(package.buffer, package.size),
                                         package.size, CMMU::kOwnRegion, __LINE__);
        Trace(1, 15);
        return Ack();
    }
    case CZNE_CMD_PROGRAM_INTERFACE_VERSION_CHECK: {
        if (!FrameHolds(sizeof(sCZneCmdInterfaceVersionCheck),
                        "insize == sizeof(struct sCZneCmdInterfaceVersionCheck)"))
            return;
        auto* v = reinterpret_cast<sCZneCmdInterfaceVersionCheck*>(m_frame);
        // A different minor version is logged and has no other effect; the major version alone
        // decides.
        if (v->expected_ver.minor != 0)
            Print(
                "Warning: NXR program interface minor version mismatch between driver (0x%x) and "
                "firmware (0x%x)\n",
                v->expected_ver.minor, kNxrInterfaceMinor);
        v->answered = 1;
        const bool compatible = v->expected_ver.major == kNxrInterfaceMajor;
        // Bit 0 carries the answer and the other bits stay as the host sent them: 6 becomes 7 when
        // compatible, and 7 becomes 6 when not. The command's status is success in both cases, so
        // the host has to look at this bit.
        v->compatible = (v->compatible & ~1u) | (compatible ? 1u : 0u);
        if (!compatible)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "pCmd->expected_ver.major == 0x0001\n");
        return Ack();
    }
    default:
        return Ack();
    }
}

// Connects the host to the package's programs: checks the state, checks and wires the two rings,
// starts the media bus, registers the service and sets up the programs. The package must be loaded
// and no endpoint set yet.
void CNXRController::EndpointSet() {
    if (!FrameHolds(sizeof(sCZneCmdIpcEndpoint), "insize == sizeof(struct sCZneCmdIpcEndpoint)"))
        return;
    if (m_endpointSet)
        return Refuse("false == ipcEndpointSetDone");
    if (!m_packageLoaded)
        return Refuse("true == QFPPLoaded");
    if (!m_server)
        return Refuse("pServer");
    // A copy of the frame, so the ring addresses tested below are the same ones that are wired and
    // given to the bus.
    sCZneCmdIpcEndpoint e;
    std::memcpy(&e, m_frame, sizeof(e));
    Trace(1, 10, static_cast<uint32_t>(e.readRing), static_cast<uint32_t>(e.writeRing),
          static_cast<uint32_t>(e.doorbellRegister), e.doorbellBit);
    Print("[%s]  CMD = %#04x [%s] : id = %d\n", Name(), m_cmdId, CmdStringGet(m_cmdId), e.endpoint);
    Print(
        "readBufAddr 0x%llx, writeBufAddr 0x%llx, readBufLen 0x%x, writeBufLen 0x%x, DoorBellBit "
        "0x%x, DoorBellReg 0x%llx\n",
        static_cast<unsigned long long>(e.readRing), static_cast<unsigned long long>(e.writeRing),
        e.readRingLength, e.writeRingLength, e.doorbellBit,
        static_cast<unsigned long long>(e.doorbellRegister));
    // The media bus reads and writes the rings where the host put them: only inside its memory.
    if (!CMMU::InHostWindow(e.readRing, e.readRingLength) ||
        !CMMU::InHostWindow(e.writeRing, e.writeRingLength))
        return Refuse("a media-bus ring lies outside shared memory");
    // Both rings are wired before the bus starts, because it works on them from then on.
    if (CMMU::instance) {
        CMMU::instance->WireShared(platform::BusPointer(e.readRing, e.readRingLength),
                                   e.readRingLength, CMMU::kOwnRegion, __LINE__);
        CMMU::instance->WireShared(platform::BusPointer(e.writeRing, e.writeRingLength),
                                   e.writeRingLength, CMMU::kOwnRegion, __LINE__);
    }
    // Remembered for EndpointUnset, which unwires these ranges and not the ones in its own frame.
    m_wiredRings[0] = {e.readRing, e.readRingLength};
    m_wiredRings[1] = {e.writeRing, e.writeRingLength};
    if (m_mediaBus) {
        m_mediaBus->Start();
        // The first argument makes this endpoint 0 whatever id the frame names; Quiesce and
        // EndpointUnset also look at endpoint 0.
        if (m_mediaBus->IpcEndpointSet(0, e.readRing, e.readRingLength, e.writeRing,
                                       e.writeRingLength, e.doorbellRegister, e.doorbellBit, 104,
                                       0x26B40098C, 0x100) != 0)
            return Refuse("the media bus refused the endpoint");
    }
    // Registration survives an unset, so a second set finds it done and skips both calls.
    if (!m_server->sapRegistered()) {
        m_server->RegSapService();
        m_server->Start();
    }
    // The endpoint is set whatever the package holds; a package whose programs cannot be set up
    // is reported to the host.
    const bool setUp = !m_packageLoaded || m_server->ProgramSetup() == 0;
    if (!setUp)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "the package's programs were not set up\n");
    // Set even when the programs failed, since the bus and rings are in use by now. The host gets
    // a failure status but can still clear up with an unset, which is refused while this is false.
    m_endpointSet = true;
    Trace(1, 11);
    Ack(setUp ? 0 : kCZneStatusFailed);
}

// Undoes EndpointSet in reverse: the programs, then the endpoint, then the bus, and the rings
// last. It needs the endpoint set and the package still loaded.
void CNXRController::EndpointUnset() {
    if (!FrameHolds(sizeof(sCZneCmdIpcEndpoint), "insize == sizeof(struct sCZneCmdIpcEndpoint)"))
        return;
    if (!m_endpointSet)
        return Refuse("true == ipcEndpointSetDone");
    if (!m_packageLoaded)
        return Refuse("true == QFPPLoaded");
    if (!m_server)
        return Refuse("pServer");
    sCZneCmdIpcEndpoint e;
    std::memcpy(&e, m_frame, sizeof(e));
    Trace(1, 12, static_cast<uint32_t>(e.readRing), static_cast<uint32_t>(e.writeRing),
          static_cast<uint32_t>(e.doorbellRegister), e.doorbellBit);
    Print("[%s]  CMD = %#04x [%s] : id = %d\n", Name(), m_cmdId, CmdStringGet(m_cmdId), e.endpoint);
    Print(
        "ReadRinbBufAddr 0x%llx, writeBufAddr 0x%llx, readBufLen 0x%x, writeBufLen 0x%x, "
        "DoorBellBit 0x%x, DoorBellReg 0x%llx\n",
        static_cast<unsigned long long>(e.readRing), static_cast<unsigned long long>(e.writeRing),
        e.readRingLength, e.writeRingLength, e.doorbellBit,
        static_cast<unsigned long long>(e.doorbellRegister));
    Print("CZNE_CMD_IPC_ENDPOINT_UNSET2 ProgramUnsetup\n");
    // The programs are taken down while the media bus is still running.
    m_server->ProgramUnsetup();
    if (m_mediaBus) {
        // The endpoint was set as endpoint 0 whatever the frame said, so endpoint 0 is the one
        // that closes: another id would leave it running behind an acknowledged unset, or (an
        // id that names no endpoint) have the wait below never end.
        m_mediaBus->IpcEndpointUnset(0);
        // Waits for the endpoint to be idle before the bus is stopped and the rings unwired; a bus
        // still at work could otherwise touch memory that is no longer wired.
        WaitUntilEndPointState(*m_mediaBus, 0, ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE);
        m_mediaBus->Stop();
    }
    // The rings the set wired are unwired: the unset frame's own ring words are the host's and
    // may name memory that is not its own.
    if (CMMU::instance)
        for (const sWiredRing& r : m_wiredRings)
            CMMU::instance->UnwireShared(platform::BusPointer(r.address, r.length), r.length,
                                         CMMU::kOwnRegion, __LINE__);
    // Cleared so that old ranges are not left behind as if they were wired.
    m_wiredRings[0] = m_wiredRings[1] = {};
    // The package stays loaded. The host may now set an endpoint again or unload the package,
    // which was barred until here.
    m_endpointSet = false;
    Trace(1, 13);
    Ack();
}

// The second byte of the property picks the receiver and the full number is passed on. 0x1603
// masks to 0x1600 and goes to the controller's own propertyWrite, which hands it to the RPC
// client; 0x1201 goes to the program manager.
void CNXRController::PropertyRoute(uint32_t property, uint32_t value) {
    switch (property & 0xFF00) {
    case 0x0000:
    case 0x1600:
        propertyWrite(property, value);
        break;
    case 0x1000:
    case 0x1200:
        m_programManager->propertyWrite(property, value);
        break;
    case 0x1100:
        m_callManager->propertyWrite(property, value);
        break;
    case 0x1300:
        m_debugEvents->propertyWrite(property, value);
        break;
    default:
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown property");
        break;
    }
}

// Handles the controller's own properties. It returns -1 for a number it does not know, and
// PropertyRoute ignores the result.
int CNXRController::propertyWrite(uint32_t property, uint32_t value) {
    switch (property) {
    case 1:
        if (m_server)
            m_server->ProgramInfo();
        return 0;
    case 2:
        return m_server ? m_server->PropertyWrite(2, value) : -1;
    case 0xA0:
        // Switches the mode in which ProgramCommand answers load, process and call commands
        // without carrying them out.
        m_dummy = value != 0;
        return 0;
    case 0xB0:
        // Value 2 pauses the scheduler and value 1 stops the firmware for good; other values do
        // nothing and still return 0.
        if (value == 2)
            PLX_scheduler_pause(10'000'000);
        else if (value == 1)
            // The debugging stop: the firmware halts here with its state in the crash log.
            NXR_ASSERT(false && "debugging stop requested by the host");
        return 0;
    case 0xC0:
        // 0 powers the engine down, a non-zero value powers it up.
        if (value == 0)
            m_engine->powerDownNxr();
        else
            m_engine->powerUpNxr();
        return 0;
    case 0x1603:
    case 0x1604:
        return m_rpc->PropertyWrite(property, value);
    default:
        if (DbgLevelGet() >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Unknown property");
        return -1;
    }
}

// ---- Start-up ----------------------------------------------------------------------------------

void target_task() {
    CEnvironment* env = CEnvironment::instance;
    NXR_ASSERT(env);
    // Looks up one channel by name. A negative index becomes 0, as it would turn into a huge
    // number in size_t; a missing channel is therefore recognised by its manager pointer, which is
    // what PowerOnEvent tests.
    auto channel = [env](const char* name) {
        const int index = env->ChannelIndexGet(name);
        return sNxrChannel{env->ChannelManagerGet(name),
                           static_cast<size_t>(index < 0 ? 0 : index)};
    };
    const CNXRController::sChannels channels{channel("IO"), channel("IO_T2H"), channel("BUF_H2T"),
                                             channel("BUF_T2H")};
    // This one expression brings up the whole firmware: the base constructor builds the parts and
    // the derived one powers the controller on. The object stays reachable through
    // CNXRController::instance after this function's pointer is gone.
    auto* controller = new CNxrControllerEbony("NXR", CRoot::Instance(), 20, channels, false,
                                               CNXRController::kChannels);
    NXR_ASSERT(controller && "controller");
    // Printed after construction, so the figures include what the controller and its parts have
    // taken.
    CLogger::Print("Initial Heap: Total size: %ld bytes used: %ld bytes\n",
                   static_cast<long>(env->InitialHeapSize()),
                   static_cast<long>(env->InitialHeapUsed()));
    CLogger::Print("Current Extra Heap: Total size: %ld bytes used: %ld bytes\n",
                   static_cast<long>(env->CurrExtraHeapSize()),
                   static_cast<long>(env->CurrExtraHeapUsed()));
    CTaskPool::instance->Terminate(0);
}
