#include "neural/common/CRPCClient.h"

#include <cstring>

#include "kfx/channels/CChannelManager.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/primitives.h"
#include "kfx/pelmo/kit_objects.h"
#include "kfx/pelmo/platform_managers.h"
#include "neural/abi/commands.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"
#include "neural/common/trace_post.h"

using namespace kfx::os;

constinit CRPCClient* CRPCClient::instance = nullptr;

namespace {

constexpr size_t kStack = 4096;
constexpr int kPipeDepth = 100;
constexpr int kSecondPipeDepth = 10;
constexpr uint32_t kBufferBytes = kRpcBufferBytes;
constexpr uint32_t kCacheSizeAt = 336;
// Command and file addresses the host can reach.
constexpr uint64_t kAddressLimit = 0xE0000000;

uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

// What a request carries to the client's task.
struct CRPCClient::sRequest {
    uint32_t error;
    uint64_t channel;
    bool on;
    uint8_t resetFlags;
    uint16_t identifiers[kResetIdentifiers];
    uint32_t programId, processId, procedure, status, offset, kind;
    uint64_t uuid;
    uint8_t operation;  // 0 size query, 1 read, 2 write
    const char* name;
    uint32_t nameLength;
    uint32_t size;
    uint32_t offsetOrAppend;
    void* data;  // a read or write's buffer; a size query's result
    SemaphoreId semaphore;
};
static_assert(sizeof(CRPCClient::sRequest) <= kCmdParamBytes);

CRPCClient::CRPCClient(const char* name, CObject* parent, int priority, CChannelManager* manager,
                       size_t index)
    : CFilter(name, parent, priority, 2, 1, 0), m_manager(manager), m_index(index) {
    NXR_ASSERT(nullptr == instance);
    m_mutex = CResourcePool::Take();
    NXR_ASSERT(m_mutex != 0);
    if (CSharedMemory::instance)
        m_commandBlock = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(
            kCommandBuffers * kBufferBytes, kCommandBlockTag, this));
    NXR_ASSERT(m_commandBlock != nullptr);
    m_freeBuffers = new CFifo(kCommandBuffers);
    NXR_ASSERT(m_freeBuffers && m_freeBuffers->Valid());
    for (uint32_t i = 0; i < kCommandBuffers; i++)
        m_freeBuffers->Put(m_commandBlock + i * kBufferBytes);
    m_cachePool = new CPool(kCacheEntries, kCacheEntryBytes, 8);
    NXR_ASSERT(m_cachePool);
    m_cache = new CFifo(kCacheEntries);
    NXR_ASSERT(m_cache && m_cache->Valid());
    m_map = static_cast<sSlot*>(_kfxCalloc(kMapSlots, sizeof(sSlot)));
    m_freeSlots = new CFifo(kMapSlots);
    NXR_ASSERT(m_map && m_freeSlots && m_freeSlots->Valid());
    for (uint32_t i = 0; i < kMapSlots; i++) {
        m_map[i].index = static_cast<uint16_t>(i);
        m_freeSlots->Put(&m_map[i]);
    }
    m_channelSemaphore = CSemaphorePool::Take();
    NXR_ASSERT(m_channelSemaphore != 0);
    m_fileSemaphore = CSemaphorePool::Take();
    NXR_ASSERT(m_fileSemaphore != 0);
    m_powerSemaphore = CSemaphorePool::Take();
    NXR_ASSERT(m_powerSemaphore != 0);
    m_resetMutex = CResourcePool::Take();
    NXR_ASSERT(m_resetMutex != 0);
    m_resetSemaphore = CSemaphorePool::Take();
    NXR_ASSERT(m_resetSemaphore != 0);
    m_traceFlushTimer = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
    NXR_ASSERT(m_traceFlushTimer != nullptr);
    m_traceFlushSemaphore = CSemaphorePool::Take();
    NXR_ASSERT(m_traceFlushSemaphore != 0);
    m_traceMutex = CResourcePool::Take();
    m_tracePages = static_cast<sTracePage*>(_kfxCalloc(kTracePages, sizeof(sTracePage)));
    m_tracePool = new CFifo(kTracePages);
    NXR_ASSERT(m_traceMutex && m_tracePages && m_tracePool && m_tracePool->Valid());
    for (uint32_t i = 0; i < kTracePages; i++)
        m_tracePool->Put(&m_tracePages[i]);
    m_traceBlock = static_cast<sTraceGroup*>(
        CSharedMemory::instance->Malloc(sizeof(sTraceGroup), kTraceBlockTag, this));
    NXR_ASSERT(m_traceBlock != nullptr);

    const long signals[] = {m_channelSemaphore, m_traceFlushSemaphore};
    NXR_ASSERT(Spawn(kStack, 2, signals) == 0);
    Setup();
    Start();
    NXR_ASSERT(manager != nullptr);
    m_channel =
        manager->RegisterByIndex(index, &Signal, reinterpret_cast<void*>(m_channelSemaphore));
    NXR_ASSERT(m_channel != nullptr);
    m_pipes[0] = new CPipe("CRPCClientPipe", this, kPipeDepth);
    m_pipes[1] = new CPipe("CRPCClientPipe", this, kSecondPipeDepth);
    NXR_ASSERT(m_pipes[0] && m_pipes[0]->Valid() && m_pipes[1] && m_pipes[1]->Valid());
    BindInput(0, m_pipes[0]);
    BindInput(1, m_pipes[1]);
    instance = this;
}

CRPCClient::~CRPCClient() {
    instance = nullptr;
    Stop();
    TearDown();
    BindInput(0, nullptr);
    BindInput(1, nullptr);
    if (m_manager && m_channel)
        m_manager->Unregister(m_channel);
    delete m_pipes[0];
    delete m_pipes[1];
    for (uint32_t i = 0; i < kMapSlots; i++)
        if (m_map[i].dirty)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "RPCEventMap[%d] is dirty. (No ack from driver) : cmd[%d]", i,
                           m_map[i].cmdId);
    if (m_traceFlushTimer) {
        TimerStop(m_traceFlushTimer);
        CTimerPool::instance->Return(m_traceFlushTimer);
    }
    if (CSharedMemory::instance) {
        CSharedMemory::instance->Free(m_traceBlock);
        CSharedMemory::instance->Free(m_commandBlock);
    }
    delete m_tracePool;
    _kfxFree(m_tracePages);
    delete m_freeSlots;
    _kfxFree(m_map);
    delete m_cache;
    delete m_cachePool;
    delete m_freeBuffers;
    // The channel and flush signals are the task's: it gives them back at its end.
    for (SemaphoreId s : {m_fileSemaphore, m_powerSemaphore, m_resetSemaphore})
        CSemaphorePool::Give(s);
    for (ResourceId m : {m_mutex, m_resetMutex, m_traceMutex})
        if (m && CResourcePool::instance)
            CResourcePool::instance->Return(m);
}

void CRPCClient::Info() const {
    CIOObject::Info();
}

void CRPCClient::Signal(void* semaphore) {
    SemaphoreSignal(reinterpret_cast<SemaphoreId>(semaphore));
}

size_t CRPCClient::Pending() const {
    return kMapSlots - m_freeSlots->Count();
}

// ---- Requests -----------------------------------------------------------------------------------

int CRPCClient::Request(eCommand command, const sRequest& request) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgCommand, 0, 4 + sizeof(sRequest));
    message.body.command.id = command;
    std::memcpy(message.body.command.params, &request, sizeof(request));
    return m_pipes[0]->Post(&message, kWaitForever);
}

int CRPCClient::ProgramEvent(uint32_t programId, uint32_t processId, uint32_t procedure,
                             uint64_t uuid, uint32_t status, SemaphoreId semaphore) {
    sRequest r{};
    r.programId = programId;
    r.processId = processId;
    r.procedure = procedure;
    r.status = status;
    r.uuid = uuid;
    r.semaphore = semaphore;
    return Request(kProgramEvent, r);
}

int CRPCClient::DbgEvent(uint32_t programId, uint32_t processId, uint32_t procedure,
                         uint32_t offset, uint64_t uuid, uint32_t kind, SemaphoreId semaphore) {
    sRequest r{};
    r.programId = programId;
    r.processId = processId;
    r.procedure = procedure;
    r.offset = offset;
    r.kind = kind;
    r.uuid = uuid;
    r.semaphore = semaphore;
    return Request(kDbgEvent, r);
}

int CRPCClient::signalResetNotification(bool start, bool end, const uint16_t* identifiers) {
    CScopedLock lock(m_resetMutex);
    sRequest r{};
    r.resetFlags = static_cast<uint8_t>((start ? 1 : 0) | (end ? 2 : 0));
    for (uint32_t i = 0; i < kResetIdentifiers; i++)
        r.identifiers[i] = identifiers ? identifiers[i] : kNoIdentifier;
    r.semaphore = m_resetSemaphore;
    NXR_TRACE("sending reset notification to driver");
    Request(kResetNotification, r);
    SemaphoreWait(m_resetSemaphore, kWaitForever);
    return 0;
}

int CRPCClient::FileInfo(const char* name, uint32_t nameLength, uint32_t* result,
                         SemaphoreId semaphore) {
    if (!NXR_CHECK(name) || !NXR_CHECK(nameLength <= kMaxFileName) || !NXR_CHECK(result))
        return -1;
    sRequest r{};
    r.operation = 0;
    r.name = name;
    r.nameLength = nameLength;
    r.data = result;
    if (semaphore) {
        r.semaphore = semaphore;
        return Request(kFileOperation, r);
    }
    CScopedLock lock(m_mutex);
    r.semaphore = m_fileSemaphore;
    Request(kFileOperation, r);
    SemaphoreWait(m_fileSemaphore, kWaitForever);
    return 0;
}

int CRPCClient::FileRead(const char* name, uint32_t nameLength, void* data, uint32_t size,
                         uint32_t offset, SemaphoreId semaphore) {
    if (!NXR_CHECK(name) || !NXR_CHECK(nameLength <= kMaxFileName) || !NXR_CHECK(data))
        return -1;
    sRequest r{};
    r.operation = 1;
    r.name = name;
    r.nameLength = nameLength;
    r.data = data;
    r.size = size;
    r.offsetOrAppend = offset;
    if (semaphore) {
        r.semaphore = semaphore;
        return Request(kFileOperation, r);
    }
    CScopedLock lock(m_mutex);
    r.semaphore = m_fileSemaphore;
    Request(kFileOperation, r);
    SemaphoreWait(m_fileSemaphore, kWaitForever);
    return 0;
}

int CRPCClient::FileWrite(const char* name, uint32_t nameLength, const void* data, uint32_t size,
                          bool append, SemaphoreId semaphore) {
    if (!NXR_CHECK(name) || !NXR_CHECK(nameLength <= kMaxFileName) || !NXR_CHECK(data))
        return -1;
    sRequest r{};
    r.operation = 2;
    r.name = name;
    r.nameLength = nameLength;
    r.data = const_cast<void*>(data);
    r.size = size;
    r.offsetOrAppend = append ? 1 : 0;
    if (semaphore) {
        r.semaphore = semaphore;
        return Request(kFileOperation, r);
    }
    CScopedLock lock(m_mutex);
    r.semaphore = m_fileSemaphore;
    Request(kFileOperation, r);
    SemaphoreWait(m_fileSemaphore, kWaitForever);
    return 0;
}

int CRPCClient::PropertyWrite(uint32_t property, uint32_t value) {
    switch (property) {
    case 0x1601: {
        sRequest r{};
        r.on = value != 0;
        r.semaphore = m_powerSemaphore;
        Request(kPowerControl, r);
        SemaphoreWait(m_powerSemaphore, kWaitForever);
        return 0;
    }
    case 0x1602:
        m_traceClassMask = value;
        return 0;
    case 0x1603:
        if (value <= 29)
            m_traceFlushTime = value;
        NXR_TRACE("NXR_PROPERTY_PRCDAEMON_FWMARK_FLUSH_TIME %d", static_cast<int>(value));
        return 0;
    case 0x1604:
        return 0;
    default:
        return -1;
    }
}

// ---- Building and sending -----------------------------------------------------------------------

uint8_t* CRPCClient::TakeBuffer(uint32_t size, bool* cached) {
    // Behind messages that wait already, a message waits too: the host takes them in order.
    if (m_freeBuffers->Count() && !m_cache->Count()) {
        *cached = false;
        return static_cast<uint8_t*>(m_freeBuffers->Get());
    }
    *cached = true;
    auto* entry = static_cast<uint8_t*>(m_cachePool->Get());
    if (!entry || m_cache->Put(entry) != 0) {
        if (entry)
            m_cachePool->Return(entry);
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "out of command cache!\n");
        return nullptr;
    }
    std::memcpy(entry + kCacheSizeAt, &size, sizeof(size));
    return entry;
}

bool CRPCClient::TakeSlot(uint16_t cmdId, SemaphoreId semaphore, uint32_t* result, uint32_t* tag) {
    auto* slot = static_cast<sSlot*>(m_freeSlots->Get());
    if (!slot) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "RPCEventMap is full: message %#x refused\n", cmdId);
        return false;
    }
    slot->dirty = true;
    slot->cmdId = cmdId;
    slot->tag = RpcTag(m_sequence, slot->index);
    slot->semaphore = semaphore;
    slot->timeCode = IspTimeCodeGet();
    slot->result = result;
    m_sequence = static_cast<uint16_t>(m_sequence + 1);
    if (m_sequence == 0xFFFF)
        m_sequence = 0;
    *tag = slot->tag;
    return true;
}

unsigned long CRPCClient::CmdProcessor(unsigned long id, unsigned long, unsigned long,
                                       void* params) {
    sRequest request;
    std::memcpy(&request, params, sizeof(request));
    switch (id) {
    case kTracePost:
        if (m_currentCount || m_waitingCount) {
            if (m_traceBlockFree)
                SendTraceBatch();
            else
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "[Can't post] Driver has trace shared buffer handle!\n");
        }
        return 0;
    case kErrorNotification:
    case kPowerControl:
    case kResetNotification:
    case kProgramEvent:
    case kDbgEvent:
    case kFileOperation:
        Build(request, static_cast<eCommand>(id));
        return 0;
    default:
        NXR_ASSERT(false);
    }
}

void CRPCClient::Build(const sRequest& r, eCommand command) {
    static constexpr uint16_t kIds[] = {
        CZNE_CMD_CH_ERROR_NOTIFICATION, CZNE_CMD_CH_POWER_CONTROL, 0,
        CZNE_CMD_CH_RESET_NOTIFICATION, CZNE_CMD_PROGRAM_EVENT,    CZNE_CMD_DBG_EVENT,
        CZNE_CMD_BACK_CHANNEL_RPC};
    static constexpr uint32_t kSizes[] = {sizeof(sRpcErrorNotification),
                                          sizeof(sRpcPowerControlNotification),
                                          0,
                                          sizeof(sRpcResetNotification),
                                          sizeof(sRpcProgramEvent),
                                          sizeof(sRpcDbgEvent),
                                          kFileMessageBytes};
    const uint16_t cmdId = kIds[command];
    const uint32_t size = kSizes[command];
    uint32_t* result =
        command == kFileOperation && r.operation == 0 ? static_cast<uint32_t*>(r.data) : nullptr;
    // A file request needs a command buffer: its name block and data must be in shared memory.
    uint32_t tag;
    if (!TakeSlot(cmdId, r.semaphore, result, &tag)) {
        m_refused++;
        if (r.semaphore)
            SemaphoreSignal(r.semaphore);
        return;
    }
    bool cached;
    uint8_t* buffer = TakeBuffer(size, &cached);
    if (!buffer) {
        m_refused++;
        sSlot& slot = m_map[RpcTagSlot(tag)];
        slot.dirty = false;
        m_freeSlots->Put(&slot);
        if (r.semaphore)
            SemaphoreSignal(r.semaphore);
        return;
    }
    std::memset(buffer, 0, command == kFileOperation ? kBufferBytes : size);
    sRpcHeader header{tag, cmdId, 0};
    std::memcpy(buffer, &header, sizeof(header));
    switch (command) {
    case kErrorNotification: {
        sRpcErrorNotification m{header, r.error, r.channel};
        std::memcpy(buffer, &m, sizeof(m));
        NXR_TRACE("Error Notification (%d) ch %d being sent to the host.",
                  static_cast<int>(r.error), static_cast<int>(r.channel));
        break;
    }
    case kPowerControl: {
        sRpcPowerControlNotification m{header, 0, r.on ? 1u : 0u};
        std::memcpy(buffer, &m, sizeof(m));
        NXR_TRACE("Power Control Notification (0x%x) being sent to the host with Norm %d", cmdId,
                  r.on ? 1 : 0);
        break;
    }
    case kResetNotification: {
        sRpcResetNotification m{};
        m.header = header;
        m.flags = r.resetFlags;
        for (uint32_t i = 0; i < kResetIdentifiers; i++)
            if (r.identifiers[i] != kNoIdentifier)
                m.identifiers[m.count++] = r.identifiers[i];
        std::memcpy(buffer, &m, sizeof(m));
        NXR_TRACE("Reset Notification (%d) being sent to the host. start=%d, end=%d", cmdId,
                  r.resetFlags & 1, r.resetFlags >> 1 & 1);
        break;
    }
    case kProgramEvent: {
        sRpcProgramEvent m{header, r.uuid, r.programId, r.processId, r.procedure, r.status};
        std::memcpy(buffer, &m, sizeof(m));
        NXR_TRACE("Program Event (0x%x) (0x%x 0x%x 0x%x 0x%llx)\n", cmdId, r.programId, r.processId,
                  r.procedure, static_cast<unsigned long long>(r.uuid));
        break;
    }
    case kDbgEvent: {
        sRpcDbgEvent m{header, r.uuid, r.programId, r.processId, r.procedure, r.offset, r.kind, 0};
        std::memcpy(buffer, &m, sizeof(m));
        NXR_TRACE("Dbg Event (0x%x) (0x%x 0x%x 0x%x 0x%x 0x%llx)", cmdId, r.programId, r.processId,
                  r.procedure, r.offset, static_cast<unsigned long long>(r.uuid));
        break;
    }
    case kFileOperation: {
        auto* f = reinterpret_cast<sRpcFileOperation*>(buffer);
        f->one = 1;
        f->operation = r.operation == 0 ? kFileSize : r.operation == 1 ? kFileRead : kFileWrite;
        f->argumentCount = r.operation == 0 ? 1 : 2;
        std::memcpy(f->name, r.name, r.nameLength);
        f->nameLength = r.nameLength;
        const uint64_t nameBlock = Address(f->name);
        f->arguments[0] = {nameBlock, kFileNameBlockBytes, 0};
        if (r.operation != 0)
            f->arguments[1] = {Address(r.data), r.size, 0};
        if (r.operation == 1) {
            f->word0 = r.offsetOrAppend;
            f->word1 = r.size;
        } else if (r.operation == 2) {
            f->word0 = r.size;
            f->word1 = r.offsetOrAppend;
        }
        if (!NXR_CHECK(cached || nameBlock < kAddressLimit) ||
            !NXR_CHECK(r.operation == 0 || reinterpret_cast<uintptr_t>(r.data) < kAddressLimit)) {
            // Refused: the host could not reach the data.
            sSlot& slot = m_map[RpcTagSlot(tag)];
            slot.dirty = false;
            m_freeSlots->Put(&slot);
            if (!cached)
                m_freeBuffers->Put(buffer);
            m_refused++;
            if (r.semaphore)
                SemaphoreSignal(r.semaphore);
            return;
        }
        break;
    }
    default:
        break;
    }
    if (!cached)
        PostCmd(buffer, size);
    else
        SendCached();
}

bool CRPCClient::Send(void* buffer, uint32_t size) {
    if (!m_channel) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "t2hchIOMan is NULL\n");
        return false;
    }
    CMMU::CleanDCache(buffer, kBufferBytes);
    return IOProcessorChannelSend(m_channel, buffer, size, size) == 0;
}

int CRPCClient::PostCmd(void* buffer, uint32_t size) {
    if (!m_channel) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "t2hchIOMan is NULL\n");
        return -1;
    }
    if (Send(buffer, size))
        return 0;
    // The channel is full until the host takes what waits in it: the message waits in the cache
    // and goes when the host gives a buffer back.
    auto* entry = static_cast<uint8_t*>(m_cachePool->Get());
    if (!entry || m_cache->Put(entry) != 0) {
        if (entry)
            m_cachePool->Return(entry);
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "out of command cache!\n");
        m_refused++;
    } else {
        std::memcpy(entry, buffer, kCacheSizeAt);
        std::memcpy(entry + kCacheSizeAt, &size, sizeof(size));
    }
    m_freeBuffers->Put(buffer);
    return -1;
}

bool CRPCClient::IsCommandBuffer(const void* address) const {
    const auto* p = static_cast<const uint8_t*>(address);
    return p >= m_commandBlock && p < m_commandBlock + kCommandBuffers * kBufferBytes &&
           (p - m_commandBlock) % kBufferBytes == 0;
}

// The waiting messages, oldest first, while there are buffers and the channel has room; one
// that does not go stays first.
void CRPCClient::SendCached() {
    while (m_cache->Count() && m_freeBuffers->Count()) {
        auto* entry = static_cast<uint8_t*>(m_cache->PeekByIndex(0));
        auto* buffer = static_cast<uint8_t*>(m_freeBuffers->Get());
        uint32_t size;
        std::memcpy(&size, entry + kCacheSizeAt, sizeof(size));
        std::memcpy(buffer, entry, kCacheSizeAt);
        // A file operation names its name block by address: now the buffer's.
        auto* f = reinterpret_cast<sRpcFileOperation*>(buffer);
        if (f->header.id == CZNE_CMD_BACK_CHANNEL_RPC)
            f->arguments[0].address = Address(f->name);
        if (!Send(buffer, size)) {
            m_freeBuffers->Put(buffer);
            return;
        }
        m_cache->Get();
        m_cachePool->Return(entry);
    }
}

// A message that the host gave back. Only the firmware's own buffers and pending messages count:
// anything else is a stray, logged and dropped.
void CRPCClient::Returned(void* address, uint32_t) {
    const bool trace = address == m_traceBlock;
    if (!trace && !IsCommandBuffer(address)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "stray message %p given back, dropped\n",
                       address);
        return;
    }
    CMMU::InvalidateDCache(address, trace ? sizeof(sTraceGroup) : kBufferBytes);
    sRpcHeader header;
    std::memcpy(&header, address, sizeof(header));
    const uint32_t index = RpcTagSlot(header.tag);
    if (index >= kMapSlots || m_map[index].index != index || !m_map[index].dirty ||
        m_map[index].cmdId != header.id) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "message %#x (tag %#x) matches no pending message, dropped\n", header.id,
                       header.tag);
        return;
    }
    sSlot& slot = m_map[index];
    const SemaphoreId semaphore = slot.semaphore;
    uint32_t* result = slot.result;
    slot.dirty = false;
    m_freeSlots->Put(&slot);
    if (trace) {
        m_traceBlockFree = true;
        if (m_waitingCount)
            SendTraceBatch();
        return;
    }
    if (result) {
        const auto* f = static_cast<const sRpcFileOperation*>(address);
        *result = f->word0;
    }
    m_freeBuffers->Put(address);
    if (semaphore)
        SemaphoreSignal(semaphore);
    SendCached();
}

long CRPCClient::SignalProcessor(long semaphore) {
    if (semaphore == m_channelSemaphore) {
        void* address = nullptr;
        uint32_t length = 0, flags = 0;
        while (m_channel && IOProcessorChannelReceive(m_channel, &address, &length, &flags) == 0)
            Returned(address, length);
        return 0;
    }
    if (semaphore == m_traceFlushSemaphore) {
        NXR_TRACE("%s:[%lld] traceFlushSema is up", "SignalProcessor",
                  static_cast<long long>(IspTimeCodeGet()));
        if (kfxTimerArmed(m_traceFlushTimer))
            kfxTimerStop(m_traceFlushTimer, m_traceFlushSemaphore);
        RequestFlush();
    }
    return 0;
}

// ---- Trace points -------------------------------------------------------------------------------

bool CRPCClient::AddTracePoint(const sTraceRecord& record) {
    CScopedLock lock(m_traceMutex);
    bool filled = false;
    if (!m_currentPage) {
        m_currentPage = static_cast<sTracePage*>(m_tracePool->Get());
        m_currentCount = 0;
    }
    if (m_currentPage && m_currentCount == kTraceRecordsPerPage) {
        m_waiting[m_waitingWrite] = m_currentPage;
        m_waitingWrite = (m_waitingWrite + 1) % kTracePages;
        m_waitingCount++;
        filled = true;
        m_currentPage = static_cast<sTracePage*>(m_tracePool->Get());
        m_currentCount = 0;
    }
    if (!m_currentPage) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "All %d of trace buffer cache is used. (trace point drops)", kTracePages);
        return filled;
    }
    m_currentPage->records[m_currentCount++] = record;
    return filled;
}

void CRPCClient::RequestFlush() {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgCommand, 0, 4);
    message.body.command.id = kTracePost;
    if (m_pipes[0]->Post(&message, kNoWait) != 0 && DbgLevelGet() >= kDbgLevelWarning)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: FwMark lost", Name());
}

void CRPCClient::TracePost2Host(uint32_t traceClass, uint32_t code, uint32_t v1, uint32_t v2,
                                uint32_t v3, uint32_t v4) {
    NXR_TRACE("trace type %zu code %d  %d %d %d %d", static_cast<size_t>(traceClass),
              static_cast<int>(code), static_cast<int>(v1), static_cast<int>(v2),
              static_cast<int>(v3), static_cast<int>(v4));
    if (!(m_traceClassMask >> (traceClass % 32) & 1))
        return;
    if (kfxTimerArmed(m_traceFlushTimer))
        kfxTimerStop(m_traceFlushTimer, m_traceFlushSemaphore);
    sTraceRecord record{};
    record.id = CZNE_CMD_CH_WAYMARK_NOTIFICATION;
    record.classCode = static_cast<uint16_t>((traceClass & 0xFF) << 8 | (code & 0xFF));
    record.value[0] = v1;
    record.value[1] = v2;
    record.value[2] = v3;
    record.value[3] = v4;
    record.timeCode = IspTimeCodeGet();
    record.timebase = CPlatformTimerManager::TimebaseCount() / 24;
    if (AddTracePoint(record))
        RequestFlush();
    else
        TimerStart(m_traceFlushTimer, static_cast<int>(m_traceFlushTime), 0, m_traceFlushSemaphore);
}

void CRPCClient::SendTraceBatch() {
    sTracePage* page = nullptr;
    uint32_t count = 0;
    {
        CScopedLock lock(m_traceMutex);
        if (m_waitingCount) {
            page = m_waiting[m_waitingRead];
            m_waitingRead = (m_waitingRead + 1) % kTracePages;
            m_waitingCount--;
            count = kTraceRecordsPerPage;
        } else if (m_currentPage && m_currentCount) {
            page = m_currentPage;
            count = m_currentCount;
            m_currentPage = nullptr;
            m_currentCount = 0;
        }
        if (!page)
            return;
        std::memcpy(m_traceBlock->records, page->records, count * sizeof(sTraceRecord));
        m_traceBlock->count = count;
        m_tracePool->Put(page);
    }
    m_traceBlockFree = false;
    uint32_t tag;
    if (!TakeSlot(CZNE_CMD_CH_WAYMARK_NOTIFICATION_GROUP, 0, nullptr, &tag)) {
        m_traceBlockFree = true;
        return;
    }
    m_traceBlock->header = {tag, CZNE_CMD_CH_WAYMARK_NOTIFICATION_GROUP, 0};
    CMMU::CleanDCache(m_traceBlock, sizeof(sTraceGroup));
    NXR_ASSERT(IOProcessorChannelSend(m_channel, m_traceBlock, sizeof(sTraceGroup),
                                      sizeof(sTraceGroup)) == 0);
}

void NxrTracePost(uint32_t traceClass, uint32_t code, uint32_t v1, uint32_t v2, uint32_t v3,
                  uint32_t v4) {
    if (CRPCClient::instance)
        CRPCClient::instance->TracePost2Host(traceClass, code, v1, v2, v3, v4);
}
