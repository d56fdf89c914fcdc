#include "camera/controller/CIspCommandController.h"

#include <algorithm>

#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/ISPCTimeProfiler.h"
#include "camera/common/util/isp_clock.h"
#include "camera/controller/CParallelTaskProc.h"
#include "camera/controller/CRPCClient.h"
#include "camera/controller/blur_metric_host.h"
#include "camera/controller/depth_fitting_host.h"
#include "camera/controller/global_commands.h"
#include "camera/controller/pixel_engine_host.h"
#include "kfx/channels/host_channels.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/rtxc/CEnvironment.h"

CIspCommandController* CIspCommandController::Create(CObject* parent, IIspChannels* channels,
                                                     uint32_t platformId) {
    CChannelManager *io = nullptr, *t2h = nullptr;
    size_t ioIndex = 0, t2hIndex = 0;
    if (!CFSM::instance || RealChannelGet("IO", &io, &ioIndex) != 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ISP: no IO channel\n");
        return nullptr;
    }
    if (RealChannelGet("IO_T2H", &t2h, &t2hIndex) != 0)
        t2h = nullptr;
    // The back channel owns IO_T2H: everything the firmware starts towards the host goes through
    // its task.
    auto* c = new CIspCommandController(parent, io, ioIndex);
    if (!c)
        return nullptr;
    // Every mark from here on is timed, the controller's making first.
    c->m_profiler = new ISPCTimeProfiler("TimeProfiler", c, kProfilerEvents);
    c->m_profiler->ProfilingBegin();
    TraceEvent(FWMARK_EVENT_PROFILE_START);
    if (t2h) {
        c->m_backChannel = new CRPCClient("RPCDaemon", c, kPriority, t2h, t2hIndex);
        if (c->m_backChannel && !c->m_backChannel->valid()) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ISP: no back channel\n");
            delete c->m_backChannel;
            c->m_backChannel = nullptr;
        }
    }
    if (c->m_backChannel) {
        c->m_blurHost = new CBlurMBackChannel(*c->m_backChannel);
        CBlurMHost::instance = c->m_blurHost;
        c->m_fittingHost = new CPDEFittingBackChannel(*c->m_backChannel);
        CPDEFittingHost::instance = c->m_fittingHost;
        c->m_pixelEngineHost = new CPixelEngineBackChannel(*c->m_backChannel);
    }
    c->m_channels = channels;
    if (channels) {
        channels->HostBackChannelSet(c->m_backChannel != nullptr);
        channels->PixelEngineHostSet(c->m_pixelEngineHost);
    }
    if (CSharedMemory::instance)
        c->m_sharedBlock = CSharedMemory::instance->Malloc(kSharedBlockBytes, kSharedBlockTag, c);
    if (!c->m_sharedBlock)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "ISP: no shared block\n");
    CIspController::sConfig config;
    // The rate of the ISP's time code, which the host reads to turn frame times into its own;
    // the generation controller made the board's configurator, whose ISP driver set the divider.
    config.timestampFrequency = IspTimestampFrequency();
    config.platformId = platformId;
    if (CSystemConfigurator::instance)
        config.keepPoweredChannels =
            CSystemConfigurator::instance->SysConfigGet()->keepPoweredChannels;
    config.answer = &Answered;
    config.answerContext = c;
    c->m_core = new CIspController(*CFSM::instance, channels, config);
    if (!c->m_core || !c->m_core->valid() || !c->NotificationPipesCreate() || !c->WorkersCreate() ||
        c->Spawn(kStack, kCameraChannelCount, c->m_notifySemaphores) != 0) {
        delete c;
        return nullptr;
    }
    if (CEnvironment::instance)
        CEnvironment::instance->SuspendHookSet(&CIspController::SuspendWrapper, c->m_core);
    return c;
}

CIspCommandController::CIspCommandController(CObject* parent, CChannelManager* io, size_t ioIndex)
    : CController("ISP", parent, kPriority, false, io, ioIndex, nullptr, 0) {}

CIspCommandController::~CIspCommandController() {
    if (CEnvironment::instance && m_core)
        CEnvironment::instance->SuspendHookSet(nullptr, nullptr);
    delete m_core;
    delete m_profiler;
    if (CBlurMHost::instance == m_blurHost)
        CBlurMHost::instance = nullptr;
    delete m_blurHost;
    if (CPDEFittingHost::instance == m_fittingHost)
        CPDEFittingHost::instance = nullptr;
    delete m_fittingHost;
    if (m_channels && m_pixelEngineHost)
        m_channels->PixelEngineHostSet(nullptr);
    delete m_pixelEngineHost;
    delete m_backChannel;
    for (CParallelTaskProc* worker : m_workers)
        delete worker;
    for (CPipe* pipe : m_notify)
        delete pipe;
    if (m_sharedBlock && CSharedMemory::instance)
        CSharedMemory::instance->Free(m_sharedBlock);
    // The semaphores are the task's once it was spawned, and it gives them back.
    if (!Task())
        for (long s : m_notifySemaphores)
            if (s && CSemaphorePool::instance)
                CSemaphorePool::instance->Return(s);
}

// One pipe for each channel, which its capture filter posts notifications to; each wakes the
// controller's task through a semaphore of its own.
bool CIspCommandController::NotificationPipesCreate() {
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        char name[32];
        m_notifySemaphores[ch] =
            CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
        m_notify[ch] =
            new CPipe(NameAppend(name, "NotifCh", static_cast<int>(ch)), this, kNotificationDepth);
        if (!m_notifySemaphores[ch] || !m_notify[ch] || !m_notify[ch]->Valid())
            return false;
        kfx::os::SemaphoreReset(m_notifySemaphores[ch]);
        m_notify[ch]->AttachSemaphore(m_notifySemaphores[ch]);
        m_notify[ch]->AttachFilter(this);
        m_core->NotificationPipeSet(ch, m_notify[ch]);
    }
    return true;
}

// One worker for each channel, with a task of its own.
bool CIspCommandController::WorkersCreate() {
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        char name[32];
        m_workers[ch] = new CParallelTaskProc(
            NameAppend(name, "ParallelTask", static_cast<int>(ch)), this, kWorkerPriority);
        if (!m_workers[ch] || !m_workers[ch]->Valid())
            return false;
    }
    return true;
}

// A frame that runs past the host's memory is refused with the protocol's error in its own
// header, when the header lies in that memory; else the answer carries no bytes.
void CIspCommandController::CmdRefused(void* buffer, uint32_t length, uint32_t* replyLength) {
    constexpr uint32_t kHeader = sizeof(sCIspControllerCmdHdr);
    *replyLength = 0;
    if (length < kHeader || !CMMU::InHostWindow(reinterpret_cast<uintptr_t>(buffer), kHeader))
        return;
    CMMU::InvalidateDCache(buffer, kHeader);
    static_cast<sCIspControllerCmdHdr*>(buffer)->status = eCIspCmdStatus::Failed;
    *replyLength = kHeader;
}

long CIspCommandController::SignalProcessor(long semaphore) {
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        if (m_notifySemaphores[ch] != semaphore)
            continue;
        kfxMsg message;
        if (m_notify[ch]->Pend(&message, kfx::os::kNoWait) != 0)
            return 0;
        // One message a wake-up: the semaphore is raised again while the pipe holds more.
        if (m_notify[ch]->InUse() > 0)
            kfx::os::SemaphoreSignal(semaphore);
        m_core->NotificationProcessor(ch, message);
        return 0;
    }
    return -1;
}

void CIspCommandController::Answered(void* context, uCIspCmd*, uint32_t replyLength) {
    auto* c = static_cast<CIspCommandController*>(context);
    c->m_replyLength = replyLength;
    c->m_answered = true;
}

int CIspCommandController::CmdProcessor(void* buffer, uint32_t length,
                                        uint32_t* flagsInReplyLengthOut) {
    m_answered = false;
    m_replyLength = 0;
    m_core->Process(static_cast<uCIspCmd*>(buffer), length, length);
    if (m_core->Unanswered()) {
        *flagsInReplyLengthOut = 0;
        if (m_core->TakePowerDownRequest() && CEnvironment::instance)
            CEnvironment::instance->Shutdown();
        return 0;
    }
    // An answer without a reply of its own, and a frame too short to carry a status, go back as
    // long as they came, so that the host has its buffer again.
    *flagsInReplyLengthOut = m_answered ? std::max(m_replyLength, length) : length;
    uint32_t rpcCheck = 0;
    if (m_core->TakeRpcCheck(&rpcCheck)) {
        // The check waits for the host's answer to a request of the firmware's own, so the
        // command is answered first.
        Post(buffer, *flagsInReplyLengthOut);
        *flagsInReplyLengthOut = 0;
        global_commands::RpcCheck(rpcCheck);
    }
    if (m_core->TakeSuspendRequest()) {
        // A SUSPEND is answered before the processor sleeps; the host sees no second answer.
        Post(buffer, *flagsInReplyLengthOut);
        *flagsInReplyLengthOut = 0;
        if (CEnvironment::instance)
            CEnvironment::instance->Suspend();
    }
    return 0;
}
