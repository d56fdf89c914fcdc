// The blur-metric filter: its state machine, properties, the frame's run here or on the host, and
// the result posted to the focus filter.

#include "camera/focus/filter/CBlurM.h"

#include <cstdio>
#include <cstring>

#include "camera/focus/blur/BlurMContext.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/memory/cache.h"
#include "kfx/os/heap.h"

namespace {

constexpr size_t kStackBytes = 4096;
constexpr int kMessageEntries = 10;
constexpr size_t kMessageBytes = 200;
constexpr size_t kCmdQueueDepth = 8;
constexpr size_t kFrameQueueDepth = 2;
constexpr size_t kFsmEvents = 8;
constexpr size_t kOutputs = 3;
constexpr size_t kCacheLine = 64;
constexpr size_t kMaxDumpLevels = 4;
constexpr size_t kNameBytes = 192;  // 191 characters and the terminator
// The context's first 12 bytes: version, the format word and status.
constexpr size_t kContextHeadBytes = 12;
constexpr size_t kResultBytes = sizeof(BlurM::Context::results);
static_assert(kResultBytes == 1024);
static_assert(kResultBytes + BlurM::kGeometryCopyBytes == sizeof(sBlurMOutput));

CBuffer* const* BuffersOf(CMsgQueue::sEntry* e) {
    return CMsgQueue::Buffers(e);
}

}  // namespace

using F = CBlurM;
const sCFSMElem CBlurM::fsmDef[] = {
    sCFSMElem::Begin("CBlurM::fsmDef"),
    sCFSMElem::State(BLURM_STATE_INIT, "INIT", nullptr, nullptr),
    sCFSMElem::Transition(BLURM_EVENT_RESET, "RESET", BLURM_STATE_STANDBY, "STANDBY", &FSMReset),
    sCFSMElem::State(BLURM_STATE_STANDBY, "STANDBY", &FSMStandby, nullptr),
    sCFSMElem::Transition(BLURM_EVENT_RESET, "RESET", BLURM_STATE_STANDBY, "STANDBY", nullptr),
    sCFSMElem::Transition(BLURM_EVENT_START, "START", BLURM_STATE_READY, "READY", &FSMStart),
    sCFSMElem::Transition(BLURM_EVENT_CMD, "CMD", BLURM_STATE_STANDBY, "STANDBY", &FSMCmd),
    sCFSMElem::Transition(BLURM_EVENT_BUFFER, "BUFFER", BLURM_STATE_STANDBY, "STANDBY", &FSMDrop),
    sCFSMElem::Transition(BLURM_EVENT_TEARDOWN, "TEARDOWN", BLURM_STATE_INIT, "INIT", nullptr),
    sCFSMElem::State(BLURM_STATE_READY, "READY", &FSMReady, nullptr),
    sCFSMElem::Transition(BLURM_EVENT_STOP, "STOP", BLURM_STATE_STANDBY, "STANDBY", nullptr),
    sCFSMElem::Transition(BLURM_EVENT_CMD, "CMD", BLURM_STATE_READY, "READY", &FSMCmd),
    sCFSMElem::Transition(BLURM_EVENT_BUFFER, "BUFFER", BLURM_STATE_PROCESSING, "PROCESSING",
                          &FSMProcess),
    sCFSMElem::State(BLURM_STATE_PROCESSING, "PROCESSING", nullptr, nullptr),
    sCFSMElem::Transition(BLURM_EVENT_STOP, "STOP", BLURM_STATE_STOPPING, "STOPPING", nullptr),
    sCFSMElem::Transition(BLURM_EVENT_CMD, "CMD", BLURM_STATE_PROCESSING, "PROCESSING", nullptr),
    sCFSMElem::Transition(BLURM_EVENT_BUFFER, "BUFFER", BLURM_STATE_PROCESSING, "PROCESSING",
                          &FSMDrop),
    sCFSMElem::Transition(BLURM_EVENT_DONE, "DONE", BLURM_STATE_READY, "READY", &FSMDone),
    sCFSMElem::State(BLURM_STATE_STOPPING, "STOPPING", &FSMStopping, nullptr),
    sCFSMElem::Transition(BLURM_EVENT_CMD, "CMD", BLURM_STATE_STOPPING, "STOPPING", nullptr),
    sCFSMElem::Transition(BLURM_EVENT_BUFFER, "BUFFER", BLURM_STATE_STOPPING, "STOPPING", &FSMDrop),
    sCFSMElem::Transition(BLURM_EVENT_DONE, "DONE", BLURM_STATE_STANDBY, "STANDBY", &FSMDiscard),
    sCFSMElem::End(),
};

CBlurM::CBlurM(const char* name, CObject* parent, int priority, size_t channelNumber)
    : CFilter(name, parent, priority, 1, 1, 0), channel(channelNumber) {
    messagePool = new CPool(kMessageEntries, kMessageBytes, 8);
    cmdQueue = new CMsgQueue(messagePool, this, kCmdQueueDepth);
    frameQueue = new CMsgQueue(messagePool, this, kFrameQueueDepth);
    char fsmName[kNameLength + 4];
    std::snprintf(fsmName, sizeof fsmName, "%sFSM", Name());
    fsm = CFSM::instance
              ? CFSM::instance->Create(fsmDef, fsmName, this, BLURM_STATE_INIT, kFsmEvents, 0, 10)
              : nullptr;

    const size_t contextSizes[1] = {sizeof(BlurM::Context)};
    const size_t alignments[1] = {kCacheLine};
    const size_t strides[1] = {0};
    const size_t contextBytes = CBufferPoolStatic::PoolSizeGet(1, 1, contextSizes, alignments);
    if (CSharedMemory::instance) {
        contextMemory = CSharedMemory::instance->Malloc(contextBytes, kContextTag, this);
        contextShared = contextMemory != nullptr;
    }
    if (!contextMemory)
        contextMemory = _kfxAlignedAlloc(contextBytes, kCacheLine);
    // The run fills only what the frame gives; the rest of the context (the geometry of objects a
    // frame does not use) starts as zeros rather than as whatever the memory held.
    if (contextMemory)
        std::memset(contextMemory, 0, contextBytes);
    if (contextMemory)
        contextPool = new CBufferPoolStatic("BlurMContextPool", this, contextMemory, contextBytes,
                                            1, 1, contextSizes, alignments, strides);
    const size_t outputSizes[1] = {sizeof(sBlurMOutput)};
    const size_t outputBytes = CBufferPoolStatic::PoolSizeGet(kOutputs, 1, outputSizes, alignments);
    outputMemory = _kfxAlignedAlloc(outputBytes, kCacheLine);
    if (outputMemory)
        outputPool = new CBufferPoolStatic("BlurMOutputPool", this, outputMemory, outputBytes,
                                           kOutputs, 1, outputSizes, alignments, strides);

    if (CSemaphorePool::instance) {
        requestSemaphore = CSemaphorePool::instance->ObjectAcquire();
        doneSemaphore = CSemaphorePool::instance->ObjectAcquire();
    }
    if (fsm)
        CFSM::instance->Post(fsm, BLURM_EVENT_RESET);
    // The task owns its wake signal once it runs and gives it back, with the kernel's signal
    // reserved for it here, as it ends.
    const bool reserved = !CSignalPool::instance || CSignalPool::instance->Acquire();
    const long signals[] = {doneSemaphore};
    m_valid = reserved && fsm && contextPool && contextPool->Valid() && outputPool &&
              outputPool->Valid() && requestSemaphore && doneSemaphore &&
              Spawn(kStackBytes, 1, signals) == 0;
    if (reserved && !Task() && CSignalPool::instance)
        CSignalPool::instance->Return();
}

CBlurM::~CBlurM() {
    // The done semaphore is one of the task's wake signals: the task gives it back as it ends.
    if (requestSemaphore && CSemaphorePool::instance)
        CSemaphorePool::instance->ObjectReturn(requestSemaphore);
    if (doneSemaphore && !Task() && CSemaphorePool::instance)
        CSemaphorePool::instance->ObjectReturn(doneSemaphore);
    delete outputPool;
    _kfxAlignedFree(outputMemory);
    delete contextPool;
    if (contextShared && CSharedMemory::instance)
        CSharedMemory::instance->Free(contextMemory);
    else
        _kfxAlignedFree(contextMemory);
    if (fsm && CFSM::instance)
        CFSM::instance->Delete(fsm);
    delete frameQueue;
    delete cmdQueue;
    delete messagePool;
}

void CBlurM::Info() const {
    CFilter::Info();
}

int CBlurM::State() const {
    return fsm && CFSM::instance ? CFSM::instance->Get(fsm) : -1;
}

void CBlurM::Event(int event) {
    if (fsm && CFSM::instance)
        CFSM::instance->Post(fsm, event);
}

const char* CBlurM::StatusName(uint32_t status) {
    static const char* const names[] = {"OK",
                                        "TIMEOUT",
                                        "RUN_ERROR_NO_RESOURCE",
                                        "RUN_ERROR_PARAMETER",
                                        "RUN_ERROR_FILE_ACCESS",
                                        "RUN_ERROR_OTHERS",
                                        "RUN_ERROR_ISP_TEAR_DOWN"};
    return status < sizeof names / sizeof names[0] ? names[status] : "EXE_STATUS_UNKNOWN";
}

// ---- Commands and properties
// ---------------------------------------------------------------------

int CBlurM::PropertyWrite(uint32_t property, uint32_t value, int wait) {
    const sPropertyBody body{
        .command = kCmdPropertyWrite, .apply = 1, .property = property, .value = value};
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof body);
    frame.id = kCmdPropertyWrite;
    std::memcpy(frame.params, &body, sizeof body);
    // The framework copies the frame, so a caller that does not wait leaves nothing behind.
    const int rc = Cmd(&frame, wait < 0 ? kfx::os::kWaitForever : wait);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

int CBlurM::PropertyRead(uint32_t property, uint32_t* value) {
    if (!value)
        return -1;
    sPropertyBody body{
        .command = kCmdPropertyRead, .apply = 1, .property = property, .value = *value};
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof body);
    frame.id = kCmdPropertyRead;
    std::memcpy(frame.params, &body, sizeof body);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (rc != 0)
        return rc;
    // The value comes back in the caller's own frame.
    std::memcpy(&body, frame.params, sizeof body);
    if (frame.status == 0)
        *value = body.value;
    return static_cast<int>(frame.status);
}

unsigned long CBlurM::CmdProcessor(unsigned long id, unsigned long paramBytes, unsigned long,
                                   void* params) {
    sPropertyBody body{};
    if (params)
        std::memcpy(&body, params, paramBytes < sizeof body ? paramBytes : sizeof body);
    switch (id) {
    case kCmdPropertyWrite:
        if (cmdQueue->Put(id, sizeof body, &body, &RunCommand) != 0) {
            KFX_ERROR_ALWAYS("BlurM: CH%zu command queue full, property 0x%08X not set\n", channel,
                             body.property);
            return static_cast<unsigned long>(-1);
        }
        Event(BLURM_EVENT_CMD);
        return 0;
    case kCmdPropertyRead: {
        // Reads are answered at once, in the frame the caller waits on: a queued copy could not
        // carry the value back.
        if (!Read(body.property, &body.value))
            return static_cast<unsigned long>(-1);
        if (params && paramBytes >= sizeof body)
            std::memcpy(params, &body, sizeof body);
        return 0;
    }
    default:
        KFX_ERROR_ALWAYS("unexpected command with id = %zu\n", static_cast<size_t>(id));
        return static_cast<unsigned long>(-1);
    }
}

void CBlurM::RunCommand(void* self, uint64_t id, uint64_t length, const void* data) {
    auto* f = static_cast<CBlurM*>(self);
    sPropertyBody body{};
    std::memcpy(&body, data, length < sizeof body ? length : sizeof body);
    if (id == kCmdPropertyWrite)
        f->ApplyWrite(body.property, body.value);
}

void CBlurM::ApplyWrite(uint32_t property, uint32_t value) {
    switch (property) {
    case ISP_PROPERTY_BLURM_WRITE:
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_WRITE = %d\n", static_cast<int>(value));
        writeCount = value;
        break;
    case ISP_PROPERTY_BLURM_LOG:
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_LOG = 0x%08X\n", value);
        logFlags = value;
        break;
    case ISP_PROPERTY_BLURM_RPC_MODE:
        CLogger::Print("BlurM: set ISP_PROPERTY_BLURM_RPC_MODE = %d\n", static_cast<int>(value));
        if (value > kRpcAsynchronous) {
            CLogger::Print(
                "BlurM: invalid RPC mode (%d), property ISP_PROPERTY_BLURM_RPC_MODE not set\n",
                static_cast<int>(value));
            break;
        }
        rpcMode = value;
        break;
    default:
        KFX_ERROR_ALWAYS("unexpected property with id = 0x%08X\n", property);
        break;
    }
}

bool CBlurM::Read(uint32_t property, uint32_t* value) {
    switch (property) {
    case ISP_PROPERTY_BLURM_WRITE:
        *value = writeCount;
        CLogger::Print("BlurM: get ISP_PROPERTY_BLURM_WRITE = %d\n", static_cast<int>(*value));
        return true;
    case ISP_PROPERTY_BLURM_LOG:
        *value = logFlags;
        CLogger::Print("BlurM: get ISP_PROPERTY_BLURM_LOG = 0x%08X\n", *value);
        return true;
    case ISP_PROPERTY_BLURM_RPC_MODE:
        *value = rpcMode;
        CLogger::Print("BlurM: get ISP_PROPERTY_BLURM_RPC_MODE = %d\n", static_cast<int>(*value));
        return true;
    default:
        KFX_ERROR_ALWAYS("unexpected property with id = 0x%08X\n", property);
        return false;
    }
}

// ---- Framework operations ----------------------------------------------------------------------

void CBlurM::SetupExecute() {
    Event(BLURM_EVENT_RESET);
    CFilter::SetupExecute();
}

void CBlurM::TearDownExecute() {
    Event(BLURM_EVENT_TEARDOWN);
    CFilter::TearDownExecute();
}

void CBlurM::Started() {
    Event(BLURM_EVENT_START);
    CFilter::Started();
}

void CBlurM::Stopped() {
    Event(BLURM_EVENT_STOP);
    CFilter::Stopped();
}

void CBlurM::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                             void* extra) {
    if (input != 0) {
        CFilter::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    const size_t n = count < CMsgQueue::kMaxBuffers ? count : CMsgQueue::kMaxBuffers;
    const size_t infoBytes = extraBytes < kFrameInfoBytes ? extraBytes : kFrameInfoBytes;
    if (frameQueue->Put(input, n, buffers, infoBytes, extra) != 0) {
        CFilter::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    for (size_t i = n; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
    Event(BLURM_EVENT_BUFFER);
}

long CBlurM::SignalProcessor(long semaphore) {
    if (semaphore == doneSemaphore)
        Event(BLURM_EVENT_DONE);
    return 0;
}

// ---- States and actions ------------------------------------------------------------------------

int CBlurM::FSMStandby(void* self, int repeat) {
    if (repeat == 0)
        static_cast<CBlurM*>(self)->cmdQueue->ProcessCmd();
    return 0;
}

int CBlurM::FSMReady(void* self, int repeat) {
    if (repeat == 0)
        static_cast<CBlurM*>(self)->cmdQueue->ProcessCmd();
    return 0;
}

int CBlurM::FSMStopping(void* self, int) {
    auto* f = static_cast<CBlurM*>(self);
    // The host answers every request; its answer ends the frame in flight.
    kfx::os::SemaphoreWait(f->doneSemaphore, kfx::os::kWaitForever);
    f->Event(BLURM_EVENT_DONE);
    return 0;
}

int CBlurM::FSMReset(void*) {
    return 0;
}

int CBlurM::FSMStart(void*) {
    return 0;
}

int CBlurM::FSMCmd(void* self) {
    static_cast<CBlurM*>(self)->cmdQueue->ProcessCmd();
    return 0;
}

int CBlurM::FSMDrop(void* self) {
    auto* f = static_cast<CBlurM*>(self);
    CMsgQueue::sEntry* e = f->frameQueue->GetBuffRef();
    if (!e)
        return 0;
    CBuffer* const* buffers = BuffersOf(e);
    for (uint64_t i = 0; i < e->count && i < CMsgQueue::kMaxBuffers; ++i)
        if (buffers[i])
            buffers[i]->Release();
    f->frameQueue->Recycle(e);
    return 0;
}

int CBlurM::FSMProcess(void* self) {
    auto* f = static_cast<CBlurM*>(self);
    CMsgQueue::sEntry* e = f->frameQueue->GetBuffRef();
    if (!e)
        return 0;
    sBlurMTask& t = f->task;
    t = sBlurMTask{};
    CBuffer* const* buffers = BuffersOf(e);
    t.pyramidBuffer = e->count > 0 ? buffers[0] : nullptr;
    t.metaBuffer = e->count > 1 ? buffers[1] : nullptr;
    for (uint64_t i = 2; i < e->count && i < CMsgQueue::kMaxBuffers; ++i)
        if (buffers[i])
            buffers[i]->Release();
    const uint64_t infoBytes = CMsgQueue::ExtraLength(e);
    std::memcpy(t.frameInfo, CMsgQueue::Extra(e),
                infoBytes < kFrameInfoBytes ? infoBytes : kFrameInfoBytes);
    f->frameQueue->Recycle(e);
    t.contextBuffer = f->contextPool->Get(kfx::os::kNoWait);
    if (t.contextBuffer) {
        t.contextAddress = reinterpret_cast<uintptr_t>(t.contextBuffer->PlaneAddress(0));
        t.pContext = static_cast<BlurM::Context*>(t.contextBuffer->PlaneAddress(0));
    }
    if (t.metaBuffer && t.metaBuffer->PlaneSize(0) >= sizeof(sMetaData))
        t.meta = static_cast<const sMetaData*>(t.metaBuffer->PlaneAddress(0));
    t.outputBuffer = f->outputPool->Get(kfx::os::kNoWait);
    if (!t.pContext || !t.pyramidBuffer || !t.meta) {
        // A frame without its pyramid or its metadata cannot be measured.
        KFX_ERROR_ALWAYS("BlurM: CH%zu frame without its pyramid or metadata\n", f->channel);
        t.status = 3;
        f->Event(BLURM_EVENT_DONE);
        return 0;
    }
    f->Process();
    return 0;
}

int CBlurM::FSMDone(void* self) {
    auto* f = static_cast<CBlurM*>(self);
    f->Complete();
    f->task = sBlurMTask{};
    return 0;
}

int CBlurM::FSMDiscard(void* self) {
    auto* f = static_cast<CBlurM*>(self);
    f->ReleaseTask(true);
    f->task = sBlurMTask{};
    return 0;
}

void CBlurM::ReleaseTask(bool withOutput) {
    sBlurMTask& t = task;
    for (CBuffer* b :
         {withOutput ? t.outputBuffer : nullptr, t.contextBuffer, t.pyramidBuffer, t.metaBuffer})
        if (b)
            b->Release();
}

// ---- A frame -----------------------------------------------------------------------------------

namespace {

struct sFrameInfoHead {
    uint32_t frameNumber;
    uint16_t width;
    uint16_t height;
};

sFrameInfoHead HeadOf(const uint8_t* info) {
    sFrameInfoHead h;
    std::memcpy(&h, info, sizeof h);
    return h;
}

// Level 0 is half the frame rounded up; each further level halves again.
uint32_t LevelSide(uint32_t side, size_t level) {
    uint32_t s = side;
    for (size_t k = 0; k <= level; ++k)
        s = (s + 1) / 2;
    return s;
}

}  // namespace

CBlurMHost* CBlurM::UsableHost() {
    if (!rpcClient) {
        CBlurMHost* host = CBlurMHost::instance;
        if (host && (host->RpcEnableMask() & CBlurMHost::kBlurMRequestsBit))
            rpcClient = host;
    }
    return rpcClient;
}

void CBlurM::DumpInputs() {
    const sBlurMTask& t = task;
    const sFrameInfoHead h = HeadOf(t.frameInfo);
    CBlurMHost* host = CBlurMHost::instance;
    if (!host) {
        CLogger::Print("BlurM: CH%d #%08d failed to write inputs (RPC client not available)\n",
                       t.meta->channel, static_cast<int>(t.meta->frameNumber));
        return;
    }
    const size_t planes = t.pyramidBuffer->PlaneCount();
    for (size_t k = 0; k < planes && k < kMaxDumpLevels; ++k) {
        void* address = t.pyramidBuffer->PlaneAddress(k);
        const uint32_t size = t.pyramidBuffer->PlaneSize(k);
        if (!address || size == 0)
            continue;
        char name[kNameBytes];
        std::snprintf(name, sizeof name, "CH%d-%08d-pos%d.%dx%d.%zu.%zux%zu-%zu.pyr",
                      t.meta->channel, static_cast<int>(h.frameNumber), t.meta->af.lensPos, h.width,
                      h.height, k, static_cast<size_t>(LevelSide(h.width, k)),
                      static_cast<size_t>(LevelSide(h.height, k)),
                      static_cast<size_t>(t.pyramidBuffer->Stride(k)));
        const int status = host->FileWrite(name, address, size);
        CLogger::Print("BlurM: CH%d wrote %s (%zu bytes, status = %s)\n", t.meta->channel, name,
                       static_cast<size_t>(size), StatusName(static_cast<uint32_t>(status)));
    }
}

void CBlurM::Process() {
    sBlurMTask& t = task;
    const sMetaData& m = *t.meta;
    const sFrameInfoHead h = HeadOf(t.frameInfo);
    BlurM::Context& c = *t.pContext;
    if (writeCount != 0)
        DumpInputs();
    t.status = 0;
    c.logFlags = static_cast<uint8_t>(logFlags & 0xFF);
    const auto& af = m.af;
    if (c.logFlags & BlurM::kLogDebug) {
        CLogger::Print("BlurM: CH%d #%08d POS %3d LUX %4d isDEFAULT=%d isFD=%d isTTF=%d\n",
                       m.channel, static_cast<int>(m.frameNumber), af.lensPos, m.ae.luxEstimate,
                       af.layoutFifteen, af.layoutFace, af.layoutSixteen);
        CLogger::Print("BlurM: sizeof(pTask->pContext->buffers)=%lu\n",
                       static_cast<unsigned long>(sizeof c.buffers));
        for (int i = 0; i < static_cast<int>(kBlurMWindowCount); ++i)
            CLogger::Print("BlurM: WIN[%d][sx,sy,ex,ey,w,h]=[%d, %d, %d, %d, %d, %d]\n", i,
                           af.pyrWindowX[i], af.pyrWindowY[i], af.pyrWindowX[i] + af.pyrWindowW[i],
                           af.pyrWindowY[i] + af.pyrWindowH[i], af.pyrWindowW[i], af.pyrWindowH[i]);
    }
    std::memset(&c.inputCount, 0,
                offsetof(BlurM::Context, imageHeight) + sizeof c.imageHeight -
                    offsetof(BlurM::Context, inputCount));
    const uint8_t* planes[kBlurMLevelCount] = {};
    for (size_t k = 0; k < kBlurMLevelCount; ++k) {
        BlurM::sBlurMInputPlane& in = c.inputs[k];
        in.level = static_cast<uint8_t>(k);
        in.width = LevelSide(h.width, k);
        in.height = LevelSide(h.height, k);
        if (k < t.pyramidBuffer->PlaneCount()) {
            in.size = t.pyramidBuffer->PlaneSize(k);
            in.stride = t.pyramidBuffer->Stride(k);
            planes[k] = static_cast<const uint8_t*>(t.pyramidBuffer->PlaneAddress(k));
        }
    }
    c.inputCount = kBlurMLevelCount;
    c.imageWidth = h.width;
    c.imageHeight = h.height;
    c.channel = m.channel;
    c.frameNumber = h.frameNumber;
    c.lensPosition = af.lensPos;
    c.lensMovePending = af.moveInProgress;
    c.lux = m.ae.luxEstimate;
    for (size_t i = 0; i < kBlurMWindowCount; ++i) {
        c.winX[i] = static_cast<uint16_t>(af.pyrWindowX[i]);
        c.winY[i] = static_cast<uint16_t>(af.pyrWindowY[i]);
        c.winW[i] = static_cast<uint16_t>(af.pyrWindowW[i]);
        c.winH[i] = static_cast<uint16_t>(af.pyrWindowH[i]);
    }
    c.isDEFAULT = af.layoutFifteen;
    c.isFD = af.layoutFace;
    c.isTTF = af.layoutSixteen;
    BlurM::Prepare(c);

    CBlurMHost* host = rpcMode == kRpcLocal || !CBlurMHost::instance ? nullptr : UsableHost();
    if (!host) {
        BlurM::Process(c, planes);
        t.status = 0;
        Event(BLURM_EVENT_DONE);
        return;
    }
    kfx::memory::CacheClean(&c, sizeof c);
    t.request = sBlurMHostRequest{};
    sBlurMHostRequest& r = t.request;
    r.type = CBlurMHost::kRequestType;
    r.bufferCount = 4;
    r.buffers[0] = {static_cast<uint32_t>(t.contextAddress), sizeof(BlurM::Context), 0};
    for (size_t k = 0; k < kBlurMLevelCount; ++k)
        r.buffers[k + 1] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(planes[k])),
                            c.inputs[k].size, 1};
    if (rpcMode == kRpcBlocking) {
        r.asynchronous = false;
        r.semaphore = requestSemaphore;
        t.status = host->SendUserRequest(r) == 0 ? 0 : kRunErrorNoResource;
        Event(BLURM_EVENT_DONE);
        return;
    }
    r.asynchronous = true;
    r.completion = &process_callback;
    r.context = this;
    r.cookie = h.frameNumber;
    // A request that the back channel did not take is never answered: the frame ends here,
    // without output.
    if (host->SendUserRequest(r) != 0) {
        t.status = kRunErrorNoResource;
        Event(BLURM_EVENT_DONE);
    }
}

void CBlurM::process_callback(void* filter, uint32_t, uint32_t status) {
    auto* f = static_cast<CBlurM*>(filter);
    f->task.status = status;
    if (status == kRunErrorOthers)
        KFX_ERROR_ALWAYS("RPC ERROR: BLURM RPC_STATUS=%s!!!\n", "RUN_ERROR_OTHERS");
    kfx::os::SemaphoreSignal(f->doneSemaphore);
}

void CBlurM::DumpContext() {
    const sBlurMTask& t = task;
    const sFrameInfoHead h = HeadOf(t.frameInfo);
    const int ch = t.meta ? t.meta->channel : static_cast<int>(channel);
    if (CBlurMHost* host = CBlurMHost::instance) {
        char name[kNameBytes];
        std::snprintf(name, sizeof name, "CH%d-%08d-pos%d.ctx", ch, static_cast<int>(h.frameNumber),
                      t.meta ? t.meta->af.lensPos : 0);
        const int status = host->FileWrite(name, t.pContext, sizeof(BlurM::Context));
        CLogger::Print("BlurM: CH%d wrote %s (%zu bytes, status = %s)\n", ch, name,
                       sizeof(BlurM::Context), StatusName(static_cast<uint32_t>(status)));
    } else {
        CLogger::Print("BlurM: CH%d #%08d failed to write context (RPC client not available)\n", ch,
                       static_cast<int>(t.meta ? t.meta->frameNumber : h.frameNumber));
    }
    writeCount--;
    if (writeCount != 0)
        CLogger::Print("BlurM: CH%zu finished writing #%08d (%d to go)\n", channel,
                       static_cast<int>(h.frameNumber), static_cast<int>(writeCount));
    else
        CLogger::Print("BlurM: CH%zu finished writing #%08d (done)\n", channel,
                       static_cast<int>(h.frameNumber));
}

void CBlurM::Complete() {
    sBlurMTask& t = task;
    const uint32_t status = t.status;
    bool succeeded = false;
    if (t.pContext) {
        kfx::memory::CacheInvalidate(t.pContext, kContextHeadBytes);
        kfx::memory::CacheInvalidate(&t.pContext->results, sizeof(sBlurMOutput));
        if (writeCount != 0)
            DumpContext();
        succeeded = status == 0 && t.pContext->status == 0;
    }
    if (t.outputBuffer) {
        if (succeeded && Output(0)) {
            auto* out = static_cast<uint8_t*>(t.outputBuffer->PlaneAddress(0));
            std::memcpy(out, &t.pContext->results, kResultBytes);
            std::memcpy(out + kResultBytes, t.pContext->geometryCopy, BlurM::kGeometryCopyBytes);
            t.outputBuffer->PayloadSet(0, sizeof(sBlurMOutput));
            t.outputBuffer->WriteBack();
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, messageSequence++,
                                           static_cast<uint32_t>(kKfxMsgBufferListSize));
            message.body.list.count = 1;
            message.body.list.buffers[0] = t.outputBuffer;
            Deliver(0, &message, kfx::os::kNoWait);
        }
        t.outputBuffer->Release();
        t.outputBuffer = nullptr;
    }
    ReleaseTask(false);
    if (status == kRunErrorIspTearDown)
        Event(BLURM_EVENT_STOP);
}
