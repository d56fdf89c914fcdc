#include "camera/controller/CRPCClient.h"

#include <algorithm>
#include <cstring>

#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/channels/CChannelManager.h"
#include "kfx/channels/iop.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"

using namespace kfx::os;

constinit CRPCClient* CRPCClient::instance = nullptr;

namespace {

void GiveLock(ResourceId r) {
    if (r && CResourcePool::instance)
        CResourcePool::instance->Return(r);
}

class Locked {
public:
    explicit Locked(ResourceId lock) : m_lock(lock) { ResourceLock(m_lock); }
    ~Locked() { ResourceUnlock(m_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    ResourceId m_lock;
};

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

constexpr uint32_t kTraceBufferBytes = kCIspTraceRecordsPerGroup * sizeof(sCIspTraceRecord);

}  // namespace

// What a queued request carries to the client's task.
struct CRPCClient::sRequest {
    uint32_t words[3];
    uint32_t result;
};
static_assert(sizeof(CRPCClient::sRequest) <= kCmdParamBytes);

// A user request as it waits on the first pipe: the caller's record, copied, and where it lives.
struct CRPCClient::sUserMessage {
    _sRPCUserRequestCmd request;
    _sRPCUserRequestCmd* origin;
};
static_assert(sizeof(CRPCClient::sUserMessage) <= kKfxMsgBodyBytes);

CRPCClient::CRPCClient(const char* name, CObject* parent, int priority, CChannelManager* manager,
                       size_t index)
    : CFilter(name, parent, priority, 2, 0, 0), m_manager(manager) {
    m_fileLock = CResourcePool::Take();
    if (CSharedMemory::instance)
        m_rpcBlock = static_cast<uint8_t*>(
            CSharedMemory::instance->Malloc(kRpcBlockBytes, kRpcBlockTag, this));
    KFX_ASSERT(nullptr != m_rpcBlock);
    std::memset(m_rpcBlock, 0, kRpcBlockBytes);
    m_rpcFrame = reinterpret_cast<sCIspBackChannelRpc*>(m_rpcBlock);
    m_fileRecord = reinterpret_cast<sCIspFileRecord*>(m_rpcBlock + kFileRecordOffset);
    m_replySemaphore = CSemaphorePool::Take();
    m_fileSemaphore = CSemaphorePool::Take();
    m_flushTimer = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
    m_flushSemaphore = CSemaphorePool::Take();
    m_traceLock = CResourcePool::Take();
    for (auto& buffer : m_traceBuffers)
        buffer = static_cast<sCIspTraceRecord*>(_kfxCalloc(1, kTraceBufferBytes));
    m_traceBatch = static_cast<sCIspTraceGroup*>(
        CSharedMemory::instance->Malloc(sizeof(sCIspTraceGroup), kTraceBlockTag, this));
    bool ok = m_fileLock && m_replySemaphore && m_fileSemaphore && m_flushTimer &&
              m_flushSemaphore && m_traceLock && m_traceBuffers[0] && m_traceBuffers[1] &&
              m_traceBatch && manager;
    if (ok) {
        m_channel = manager->RegisterByIndex(index, &ChannelSignal,
                                             reinterpret_cast<void*>(m_replySemaphore));
        ok = m_channel != nullptr;
    }
    // Only PostCmdSynchronous waits for the host's answers: the task's wait list has the flush
    // timer's signal alone, as a semaphore has one waiter at a time.
    const long signals[] = {m_flushSemaphore};
    ok = ok && Spawn(kStack, 1, signals) == 0;
    if (ok) {
        Setup();
        Start();
        m_pipes[0] = new CPipe("CRPCClientPipe", this, kPipeDepth);
        m_pipes[1] = new CPipe("CRPCClientPipe", this, kSecondPipeDepth);
        ok = m_pipes[0] && m_pipes[0]->Valid() && m_pipes[1] && m_pipes[1]->Valid() &&
             BindInput(0, m_pipes[0]) == 0 && BindInput(1, m_pipes[1]) == 0;
    }
    m_powerState = 0xFFFFFFFF;
    m_valid = ok;
    if (ok)
        instance = this;
}

CRPCClient::~CRPCClient() {
    if (instance == this)
        instance = nullptr;
    if (m_flushTimer)
        TimerStop(m_flushTimer);
    Stop();
    if (m_manager && m_channel)
        m_manager->Unregister(m_channel);
    BindInput(0, nullptr);
    BindInput(1, nullptr);
    TearDown();
    delete m_pipes[0];
    delete m_pipes[1];
    if (m_flushTimer && CTimerPool::instance)
        CTimerPool::instance->Return(m_flushTimer);
    if (CSharedMemory::instance) {
        CSharedMemory::instance->Free(m_traceBatch);
        CSharedMemory::instance->Free(m_rpcBlock);
    }
    for (auto* buffer : m_traceBuffers)
        _kfxFree(buffer);
    CSemaphorePool::Give(m_replySemaphore);
    CSemaphorePool::Give(m_fileSemaphore);
    // Without a task the flush semaphore is still ours.
    if (!Task())
        CSemaphorePool::Give(m_flushSemaphore);
    GiveLock(m_traceLock);
    GiveLock(m_fileLock);
}

void CRPCClient::Info() const {
    CIOObject::Info();
    CLogger::Print("  enabled = %u, trace flags = 0x%llx, flush period = %u ms, power = %d\n",
                   m_enabled, static_cast<unsigned long long>(m_traceFlags), m_flushPeriod,
                   static_cast<int>(m_powerState));
    CLogger::Print("  trace buffers: %u and %u records, filling %u\n", m_traceCounts[0],
                   m_traceCounts[1], m_traceIndex);
}

void CRPCClient::ChannelSignal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

// ---- Host traffic (the client's task)
// ------------------------------------------------------------

int CRPCClient::PostCmdSynchronous(void* frame, uint32_t length, uint32_t* replyLength) {
    if (!m_channel)
        return -1;
    // An answer that came after its request was given up is dropped, so that it is never taken
    // for this one's.
    void* stale = nullptr;
    uint32_t staleLength = 0, flags = 0;
    while (IOProcessorChannelReceive(m_channel, &stale, &staleLength, &flags) == 0)
        KFX_ERROR("%s: late answer at %p dropped\n", Name(), stale);
    CMMU::CleanDCache(frame, length);
    SemaphoreReset(m_replySemaphore);
    if (IOProcessorChannelSend(m_channel, frame, length, *replyLength) != 0)
        return -1;
    void* answer = nullptr;
    uint32_t answered = 0;
    for (;;) {
        if (IOProcessorChannelReceive(m_channel, &answer, &answered, &flags) == 0)
            break;
        if (SemaphoreWait(m_replySemaphore, kReplyWait) != 0) {
            KFX_ERROR("%s: no answer from the host to 0x%x\n", Name(),
                      static_cast<const sCIspControllerCmdHdr*>(frame)->id);
            return -1;
        }
    }
    *replyLength = answered;
    CMMU::InvalidateDCache(frame, length);
    return 0;
}

int CRPCClient::SendFrame(void* frame, uint32_t length) {
    uint32_t reply = length;
    return PostCmdSynchronous(frame, length, &reply);
}

int CRPCClient::PowerControl(uint32_t state) {
    auto* frame = reinterpret_cast<sCIspPowerControl*>(m_rpcBlock);
    std::memset(frame, 0, sizeof(*frame));
    frame->hdr.id = CISP_CMD_CH_POWER_CONTROL;
    frame->state = state & 1;
    const int rc = SendFrame(frame, sizeof(*frame));
    if (rc == 0)
        m_powerState = state & 1;
    return rc;
}

void CRPCClient::FlushTrace(uint32_t buffer) {
    if (buffer > 1)
        return;
    uint32_t count;
    {
        Locked lock(m_traceLock);
        count = m_traceCounts[buffer];
        if (count == 0)
            return;
        std::memset(m_traceBatch, 0, sizeof(*m_traceBatch));
        m_traceBatch->hdr.id = CISP_CMD_CH_WAYMARK_NOTIFICATION_GROUP;
        m_traceBatch->count = count;
        std::memcpy(m_traceBatch->records, m_traceBuffers[buffer],
                    count * sizeof(sCIspTraceRecord));
        m_traceCounts[buffer] = 0;
    }
    SendFrame(m_traceBatch, sizeof(*m_traceBatch));
}

void CRPCClient::MCacheRun(eRequest kind, uint32_t stream, uint32_t size) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (kind == kMCacheReleaseKind) {
        auto* frame = reinterpret_cast<sCIspMCacheRelease*>(m_rpcBlock);
        std::memset(frame, 0, sizeof(*frame));
        frame->hdr.id = CISP_CMD_MCACHE_RELEASE;
        frame->stream = stream;
        SendFrame(frame, sizeof(*frame));
        if (configurator) {
            Locked lock(m_fileLock);
            configurator->MCacheStreamGet(stream) =
                CSystemConfigurator::MCacheStreamDefault(stream);
        }
        return;
    }
    // A request and an update share the head of the frame; an update's answer is shorter.
    auto* frame = reinterpret_cast<sCIspMCacheRequest*>(m_rpcBlock);
    std::memset(frame, 0, sizeof(*frame));
    const bool request = kind == kMCacheRequestKind;
    frame->hdr.id = request ? CISP_CMD_MCACHE_REQUEST : CISP_CMD_MCACHE_UPDATE;
    frame->stream = stream;
    frame->size = size;
    const uint32_t length = request ? sizeof(sCIspMCacheRequest) : sizeof(sCIspMCacheUpdate);
    const bool answered = SendFrame(frame, length) == 0;
    const uint32_t granted = answered ? frame->granted : 0;
    if (!configurator)
        return;
    Locked lock(m_fileLock);
    auto& record = configurator->MCacheStreamGet(stream);
    if (granted == 0) {
        KFX_ERROR_ALWAYS(request ? "%s MCache Driver returned size ZERO, MCacheRequest failed!\n"
                                 : "%s MCache Driver returned size ZERO, MCacheUpdate failed!\n",
                         Name());
        record = CSystemConfigurator::MCacheStreamFailed(stream);
        return;
    }
    if (granted < size)
        KFX_WARN(request ? "%s MCache Driver returned size 0x%x less than requested size 0x%x\n"
                         : "%s MCache Driver returned size 0x%x less than updated size 0x%x\n",
                 Name(), granted, size);
    if (request) {
        record.size = granted;
        // The host gives at most three values; a larger count is the host's fault and is cut.
        record.count = static_cast<uint8_t>(std::min(frame->count, kCIspMCacheValues));
        for (uint32_t i = 0; i < kCIspMCacheValues; i++)
            record.values[i] = static_cast<uint8_t>(i < record.count ? frame->values[i] : 0);
        record.valid = true;
    } else if (granted != record.size) {
        record.size = granted;
        record.valid = true;
    }
}

// Runs in the client's task: a request of the file service, with the record and the caller's data.
int CRPCClient::FileRequest(uint32_t requestId, const void* data, uint32_t size) {
    _sRPCUserRequestCmd request{};
    request.semaphore = m_fileSemaphore;
    request.requestId = requestId;
    request.bufferCount = 1;
    request.buffers[0] = {Address(m_fileRecord), sizeof(sCIspFileRecord), 0};
    if (data) {
        request.buffers[1] = {Address(data), size, 0};
        request.bufferCount = 2;
    }
    if (SendUserRequest(&request) != 0)
        return -1;
    CMMU::InvalidateDCache(m_fileRecord, sizeof(*m_fileRecord));
    return static_cast<int>(m_fileRecord->result);
}

int CRPCClient::SetProperty(uint32_t id, uint32_t value) {
    switch (id) {
    case kPropertyPowerState:
        return PowerControl(value & 1);
    case kPropertyTraceFlags:
        m_traceFlags = value;
        return 0;
    case kPropertyFlushPeriod:
        if (value <= kMaxFlushPeriod)
            m_flushPeriod = value;
        return 0;
    default:
        return 0;
    }
}

int CRPCClient::GetProperty(uint32_t id, uint32_t* value) {
    switch (id) {
    case kPropertyPowerState:
        *value = m_powerState;
        return 0;
    case kPropertyTraceFlags:
        *value = static_cast<uint32_t>(m_traceFlags);
        return 0;
    case kPropertyFlushPeriod:
        // The read answers the period; it does not change it.
        *value = m_flushPeriod;
        return 0;
    default:
        return 0;
    }
}

unsigned long CRPCClient::CmdProcessor(unsigned long id, unsigned long, unsigned long,
                                       void* params) {
    sRequest request;
    std::memcpy(&request, params, sizeof(request));
    const int rc = Run(static_cast<eRequest>(id), request);
    // A synchronous sender finds the answer in its parameters.
    std::memcpy(params, &request, sizeof(request));
    return static_cast<unsigned long>(rc);
}

int CRPCClient::Run(eRequest kind, sRequest& r) {
    switch (kind) {
    case kPowerControl:
        return PowerControl(r.words[0]);
    case kErrorNotification: {
        auto* frame = reinterpret_cast<sCIspErrorNotification*>(m_rpcBlock);
        std::memset(frame, 0, sizeof(*frame));
        frame->hdr.id = CISP_CMD_CH_ERROR_NOTIFICATION;
        std::memcpy(frame->words, r.words, sizeof(frame->words));
        return SendFrame(frame, sizeof(*frame));
    }
    case kPropertyWriteRequest:
        return SetProperty(r.words[0], r.words[1]);
    case kPropertyReadRequest:
        return GetProperty(r.words[0], &r.result);
    case kTraceFlush:
        FlushTrace(r.words[0]);
        return 0;
    case kMCacheRequestKind:
    case kMCacheUpdateKind:
    case kMCacheReleaseKind:
        MCacheRun(kind, r.words[0], r.words[1]);
        return 0;
    case kControllerNotification: {
        auto* frame = reinterpret_cast<sCIspChannelNotification*>(m_rpcBlock);
        std::memset(frame, 0, sizeof(*frame));
        frame->hdr.id = static_cast<eCIspCmdID>(r.words[0]);
        frame->channel = r.words[1];
        return SendFrame(frame, sizeof(*frame));
    }
    }
    return -1;
}

void CRPCClient::DataProcessor(size_t, size_t size, void* data) {
    if (size < sizeof(sUserMessage))
        return;
    sUserMessage message;
    std::memcpy(&message, data, sizeof(message));
    const _sRPCUserRequestCmd& r = message.request;
    std::memset(m_rpcFrame, 0, sizeof(*m_rpcFrame));
    m_rpcFrame->hdr.id = CISP_CMD_BACK_CHANNEL_RPC;
    m_rpcFrame->one = 1;
    m_rpcFrame->request = r.requestId;
    m_rpcFrame->bufferCount = r.bufferCount;
    for (uint32_t i = 0; i < r.bufferCount; i++) {
        m_rpcFrame->buffers[i] = {r.buffers[i].address, 0, r.buffers[i].size, r.buffers[i].flags};
        // What the host is to read must be in memory, what it writes must not be overwritten
        // by a later eviction.
        void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(r.buffers[i].address));
        CMMU::CleanDCache(buffer, r.buffers[i].size);
    }
    const int rc = SendFrame(m_rpcFrame, sizeof(*m_rpcFrame));
    const uint32_t result = rc == 0 ? m_rpcFrame->result : 0xFFFFFFFF;
    for (uint32_t i = 0; i < r.bufferCount; i++)
        CMMU::InvalidateDCache(
            reinterpret_cast<void*>(static_cast<uintptr_t>(r.buffers[i].address)),
            r.buffers[i].size);
    if (r.asynchronous) {
        if (r.completion)
            r.completion(message.origin, result);
        return;
    }
    if (message.origin)
        message.origin->result = result;
    if (r.semaphore)
        SemaphoreSignal(r.semaphore);
}

long CRPCClient::SignalProcessor(long semaphore) {
    if (semaphore != m_flushSemaphore)
        return -1;
    sRequest request{};
    {
        Locked lock(m_traceLock);
        request.words[0] = m_traceIndex;
    }
    Run(kTraceFlush, request);
    return 0;
}

// ---- Callers' side (any task)
// ----------------------------------------------------------------------

int CRPCClient::Queue(eRequest kind, const sRequest& request, int timeout) {
    if (!m_pipes[0])
        return -1;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgCommand, 0, 4 + sizeof(request));
    message.body.command.id = kind;
    std::memcpy(message.body.command.params, &request, sizeof(request));
    return m_pipes[0]->Post(&message, timeout) == 0 ? 0 : -1;
}

void CRPCClient::TracePost2Host(unsigned long kind, int classBit, unsigned int event,
                                unsigned int a, unsigned int b, unsigned int c) {
    const uint64_t flags = m_traceFlags;
    const bool wanted = (classBit >= 0 && classBit < 64 && (flags >> classBit & 1)) ||
                        (kind == kTraceKindCommand && (flags >> 28 & 1)) ||
                        (kind == kTraceKindStats && (flags >> 6 & 1));
    if (!m_enabled || !wanted || !m_valid)
        return;
    TimerStop(m_flushTimer);
    bool switched = false;
    bool lost = false;
    uint32_t full = 0;
    {
        Locked lock(m_traceLock);
        if (m_traceCounts[m_traceIndex] == kCIspTraceRecordsPerGroup) {
            full = m_traceIndex;
            m_traceIndex ^= 1;
            lost = m_traceCounts[m_traceIndex] == kCIspTraceRecordsPerGroup;
            switched = !lost;
        }
        if (!lost)
            Record(kind, classBit, event, a, b, c);
    }
    if (lost) {
        KFX_ERROR_ALWAYS("\33[31mBoth ping and pong trace buffer is full!\33[39m\n");
        return;
    }
    // The record that opened the other buffer is flushed after the period as any other: without
    // the timer it would wait for whichever record came next, however late.
    TimerStart(m_flushTimer, static_cast<int>(m_flushPeriod), 0, m_flushSemaphore);
    if (!switched)
        return;
    sRequest request{};
    request.words[0] = full;
    if (Queue(kTraceFlush, request, kNoWait) != 0)
        KFX_WARN("%s: FwMark lost\n", Name());
}

// Under the trace lock, with room in the buffer being filled.
void CRPCClient::Record(unsigned long kind, int classBit, unsigned int event, unsigned int a,
                        unsigned int b, unsigned int c) {
    sCIspTraceRecord& record = m_traceBuffers[m_traceIndex][m_traceCounts[m_traceIndex]];
    record = {};
    record.hdr.id = CISP_CMD_CH_WAYMARK_NOTIFICATION;
    record.kindClass = static_cast<uint16_t>((kind & 0xFF) << 8 | (classBit & 0xFF));
    record.event = event;
    record.args[0] = a;
    record.args[1] = b;
    record.args[2] = c;
    record.ispTimeCode = IspTimeCodeGet();
    record.systemTimeUs = TimeBaseMicroseconds();
    m_traceCounts[m_traceIndex]++;
}

int CRPCClient::ErrorNotification(unsigned int a, unsigned int b, unsigned int c) {
    if (!m_enabled)
        return 0;
    sRequest request{{a, b, c}, 0};
    if (Queue(kErrorNotification, request, kNoWait) != 0) {
        KFX_WARN("%s: Error notification dropped\n", Name());
        return 1;
    }
    return 0;
}

int CRPCClient::ControllerNotification(unsigned int id, unsigned int channel) {
    if (!m_enabled)
        return 0;
    sRequest request{{id, channel, 0}, 0};
    if (Queue(kControllerNotification, request, kNoWait) != 0) {
        KFX_WARN("%s: Controller notification dropped\n", Name());
        return 1;
    }
    return 0;
}

int CRPCClient::MCacheRequest(uint32_t stream, uint32_t size) {
    if (!m_enabled)
        return 0;
    if (stream >= kCIspMCacheStreams)
        return -1;
    return Queue(kMCacheRequestKind, {{stream, size, 0}, 0}, kWaitForever);
}

int CRPCClient::MCacheUpdate(uint32_t stream, uint32_t size) {
    if (!m_enabled)
        return 0;
    if (stream >= kCIspMCacheStreams)
        return -1;
    return Queue(kMCacheUpdateKind, {{stream, size, 0}, 0}, kWaitForever);
}

int CRPCClient::MCacheRelease(uint32_t stream) {
    if (!m_enabled)
        return 0;
    if (stream >= kCIspMCacheStreams)
        return -1;
    return Queue(kMCacheReleaseKind, {{stream, 0, 0}, 0}, kWaitForever);
}

int CRPCClient::SendUserRequest(_sRPCUserRequestCmd* request) {
    if (!request || request->bufferCount > kCIspRpcBuffers || !m_pipes[0])
        return -1;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof(sUserMessage));
    const sUserMessage body{*request, request};
    std::memcpy(message.body.data, &body, sizeof(body));
    const bool wait = !request->asynchronous && request->semaphore;
    if (wait)
        SemaphoreReset(request->semaphore);
    if (m_pipes[0]->Post(&message, kWaitForever) != 0)
        return -1;
    if (wait)
        SemaphoreWait(request->semaphore, kWaitForever);
    return 0;
}

int CRPCClient::FileRead(const char* name, uint32_t nameLength, void* data, uint32_t size,
                         uint32_t offset) {
    if (!m_enabled)
        return 0;
    if (!name || nameLength > kCIspFileNameBytes)
        return -1;
    Locked lock(m_fileLock);
    std::memset(m_fileRecord, 0, sizeof(*m_fileRecord));
    std::memcpy(m_fileRecord->name, name, nameLength);
    m_fileRecord->nameLength = nameLength;
    m_fileRecord->words[0] = offset;
    m_fileRecord->words[1] = size;
    return FileRequest(kCIspRpcFileRead, data, size);
}

int CRPCClient::FileWrite(const char* name, uint32_t nameLength, const void* data, uint32_t size,
                          bool append) {
    if (!m_enabled)
        return 0;
    if (!name || nameLength > kCIspFileNameBytes)
        return -1;
    Locked lock(m_fileLock);
    std::memset(m_fileRecord, 0, sizeof(*m_fileRecord));
    std::memcpy(m_fileRecord->name, name, nameLength);
    m_fileRecord->nameLength = nameLength;
    m_fileRecord->words[0] = size;
    m_fileRecord->words[1] = append ? 1 : 0;
    return FileRequest(kCIspRpcFileWrite, data, size);
}

int CRPCClient::FileInfo(sCIspFileRecord* record) {
    if (!m_enabled)
        return 0;
    if (!record || record->nameLength > kCIspFileNameBytes)
        return -1;
    Locked lock(m_fileLock);
    std::memcpy(m_fileRecord, record, sizeof(*m_fileRecord));
    const int rc = FileRequest(kCIspRpcFileInfo, nullptr, 0);
    std::memcpy(record, m_fileRecord, sizeof(*record));
    return rc;
}

int CRPCClient::FileSizeGet(const char* name, uint32_t nameLength, uint32_t* size) {
    if (!name || nameLength > kCIspFileNameBytes)
        return -1;
    sCIspFileRecord record{};
    std::memcpy(record.name, name, nameLength);
    record.nameLength = nameLength;
    const int rc = FileInfo(&record);
    if (rc == 0 && size)
        *size = record.words[0];
    return rc;
}

int CRPCClient::PropertyWrite(uint32_t id, uint32_t value) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof(sRequest));
    frame.id = kPropertyWriteRequest;
    const sRequest request{{id, value, 0}, 0};
    std::memcpy(frame.params, &request, sizeof(request));
    if (Cmd(&frame, kWaitForever) != 0)
        return -1;
    return frame.status;
}

int CRPCClient::PropertyRead(uint32_t id, uint32_t* value) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof(sRequest));
    frame.id = kPropertyReadRequest;
    const sRequest request{{id, 0, 0}, 0};
    std::memcpy(frame.params, &request, sizeof(request));
    if (Cmd(&frame, kWaitForever) != 0)
        return -1;
    sRequest answer;
    std::memcpy(&answer, frame.params, sizeof(answer));
    if (value)
        *value = answer.result;
    return frame.status;
}

void CRPCClient::Suspend() {
    if (!m_valid)
        return;
    TimerStop(m_flushTimer);
    uint32_t buffer;
    {
        Locked lock(m_traceLock);
        buffer = m_traceIndex;
    }
    // The caller's own task sends: the client's may not run again before the processor sleeps.
    FlushTrace(buffer);
}
