/*
 * Carries requests for network programs to the accelerator over the media bus and brings the
 * answers back to the users that registered for them. Public methods build a command on the
 * caller's stack and post it to the filter's task, where CmdProcessor does the work and sends the
 * packets. Answers arrive in the bus's task through Receive, cross to the filter's task as pool
 * buffers named on the pipe, and end in Reply, which updates a program's flags or runs the user's
 * data call-back. An endpoint has to be set before programs can be found, and a user has to
 * register before it asks for a description, a load or a call.
 */
#include "camera/faces/client/CNxrClient.h"

#include <cstring>

#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/primitives.h"

using namespace kfx::os;

constinit CNxrClient* CNxrClient::instance = nullptr;
constinit uint8_t CNxrClient::inited[CNxrClient::kEndpoints] = {};

namespace {

enum eClientCommand : uint32_t {
    kPropertyWriteCmd = 0,
    kPropertyReadCmd = 1,
    kGetShared = 2,
    kReturnShared = 3,
    kRegister = 4,
    kDescription = 5,
    kLoad = 6,
    kUnload = 7,
    kCall = 8,
    kExpire = 9,  // a waiter gave up on a reply: the request may be sent again
};

// Index into m_requests, in the order in which Info prints the counts. Reply works out its index
// for descriptions and loads from the packet type instead, so the two orders have to stay in step.
enum eCounter : size_t { kCountDescription = 0, kCountLoad = 1, kCountUnload = 2, kCountCall = 3 };

constexpr size_t kStackBytes = 4096;
constexpr size_t kPipeDepth = 10;
constexpr unsigned kBusEndpoint = 0;
constexpr unsigned kBusCommandDepth = 32;
// The accelerator's interrupt controller raises lines 0 to 127 through four words at 0x900, which
// the fabric's window shows this processor by the low 28 bits of their address.
constexpr uint64_t kAcceleratorRaiseWords = 0x06B4'0900;
constexpr uint64_t kAcceleratorRaiseWordsBytes = 4 * sizeof(uint32_t);
// Works out to 68 bytes. Receive drops a longer payload, because it is copied into a fixed pool
// buffer behind the record.
constexpr size_t kMaxPayload = 256 - 188;

// Rounds down, but never to 0, so a short time still waits: 5 ms at 100 ticks a second gives 500 /
// 1000 = 0 and becomes 1. The product is taken in 64 bits so that it cannot overflow an int.
int Ticks(int ms) {
    const int ticks = static_cast<int>(static_cast<uint64_t>(ms) * TicksPerSecond() / 1000);
    return ticks > 0 ? ticks : 1;
}

}  // namespace

// One request, living on the caller's stack; only its address travels to the task. That holds
// because Post waits without limit until the command has run. The task writes its answers into
// result, value, address and handle.
struct CNxrClient::sCommand {
    uint32_t id;
    uint32_t userId, sapId, program;
    uint32_t property, value;
    uint64_t size;
    uint32_t handle;
    void* address;
    void* destination;
    DataCallBack data;
    DownCallBack down;
    void* context;
    int result;
};

CNxrClient::CNxrClient(const char* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 0, 0) {
    // Two locks, because m_lock is held for as long as a command runs. The buffer pool has its
    // own, so that Receive can take a buffer while a request is in progress.
    m_lock = CResourcePool::Take();
    if (m_lock)
        ResourceDefine(m_lock, true);
    m_poolLock = CResourcePool::Take();
    if (m_poolLock)
        ResourceDefine(m_poolLock, true);
    for (sProgramItem& item : m_items)
        item.semaphore = CSemaphorePool::Take();
    m_timerSemaphore = CSemaphorePool::Take();
    m_timer = TimerAllocate();
    if (CSignalPool::instance)
        CSignalPool::instance->Acquire();
    // The timer's semaphore is handed to the task here, so it has to be taken first; the task then
    // wakes on it and runs SignalProcessor.
    if (Spawn(kStackBytes, 1, &m_timerSemaphore) == 0)
        Setup();
    m_bus = new CDMediaBusManager("DMBusManager", this, priority + 1, kBusCommandDepth, true, true);
    // The accelerator is rung through the raise words of its interrupt controller, and through
    // nothing else the host could name.
    m_bus->PeerDoorbellsSet(kAcceleratorRaiseWords, kAcceleratorRaiseWordsBytes);
    m_bus->Start();
    m_pipe = new CPipe("CNxrClientPipe", this, kPipeDepth);
    BindInput(0, m_pipe);
    instance = this;
    std::memset(inited, 0, sizeof inited);
    bypassFlagBits = 0;
}

// The order matters. Endpoints are unset while the bus and the lock still exist, since
// DeInitialize frees shared memory through the bus. The bus goes next, so that Receive has stopped
// posting before the pipe is unbound and deleted, and the semaphores and locks go back last.
CNxrClient::~CNxrClient() {
    for (unsigned e = 0; e < kEndpoints; e++)
        IpcEndpointUnset(e);
    // A client created later may have put itself here, and its pointer must stay.
    if (instance == this)
        instance = nullptr;
    if (m_timer) {
        TimerStop(m_timer);
        TimerFree(m_timer);
    }
    delete m_bus;
    m_bus = nullptr;
    BindInput(0, nullptr);
    TearDown();
    delete m_pipe;
    for (sProgramItem& item : m_items)
        CSemaphorePool::Give(item.semaphore);
    if (CSignalPool::instance)
        CSignalPool::instance->Return();
    if (CResourcePool::instance) {
        if (m_lock)
            CResourcePool::instance->Return(m_lock);
        if (m_poolLock)
            CResourcePool::instance->Return(m_poolLock);
    }
}

void CNxrClient::Info() const {
    CFilter::Info();
    CLogger::Print("  total request GetDescription = %d\n", static_cast<int>(m_requests[0]));
    CLogger::Print("  total request LoadProgram = %d\n", static_cast<int>(m_requests[1]));
    CLogger::Print("  total request UnloadProgram = %d\n", static_cast<int>(m_requests[2]));
    CLogger::Print("  total request CallProc = %d\n", static_cast<int>(m_requests[3]));
    CLogger::Print("  total receive GetDescription = %d\n", static_cast<int>(m_replies[0]));
    CLogger::Print("  total receive LoadProgram = %d\n", static_cast<int>(m_replies[1]));
    CLogger::Print("  total receive UnloadProgram = %d\n", static_cast<int>(m_replies[2]));
    CLogger::Print("  total receive CallProc = %d\n", static_cast<int>(m_replies[3]));
}

// ---- Public requests -------------------------------------------------------------------------

int CNxrClient::Post(sCommand& c, bool lock) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(8);
    frame.id = static_cast<int32_t>(c.id);
    frame.ParamSet(0, reinterpret_cast<uint64_t>(&c));
    // Failure is the starting value, so a command that the task does not finish reads as failed.
    // The kRegister case also relies on it to tell whether it found an existing entry.
    c.result = -1;
    if (lock && !m_lock)
        return -1;
    if (lock)
        ResourceLock(m_lock);
    // The lock stays held until the command has run, so locked requests from several tasks go one
    // at a time.
    const int rc = Cmd(&frame, kWaitForever);
    if (lock)
        ResourceUnlock(m_lock);
    return rc != 0 ? rc : c.result;
}

// Goes without the access lock, as PropertyRead does: the property commands touch only the bypass
// flag and the command itself, not the bus or the tables.
int CNxrClient::PropertyWrite(uint32_t id, uint32_t value) {
    sCommand c{};
    c.id = kPropertyWriteCmd;
    c.property = id;
    c.value = value;
    return Post(c, false);
}

int CNxrClient::PropertyRead(uint32_t id, uint32_t* value) {
    if (!value)
        return -1;
    // Answered here with 0, without a trip to the task.
    if (id == kReservedProperty) {
        *value = 0;
        return 0;
    }
    sCommand c{};
    c.id = kPropertyReadCmd;
    c.property = id;
    // The value starts at 0 and is copied out whatever rc says, so a read that never reached the
    // task gives 0.
    const int rc = Post(c, false);
    *value = c.value;
    return rc;
}

// Failure shows only as a null address, with handle 0. The caller keeps both values, because
// ReturnIpcSharedBuffer looks the buffer up by the pair.
void* CNxrClient::GetIpcSharedBuffer(uint64_t size, uint32_t& handle) {
    sCommand c{};
    c.id = kGetShared;
    c.size = size;
    Post(c, true);
    handle = c.handle;
    return c.address;
}

int CNxrClient::ReturnIpcSharedBuffer(void* address, uint32_t handle) {
    sCommand c{};
    c.id = kReturnShared;
    c.address = address;
    c.handle = handle;
    return Post(c, true);
}

int CNxrClient::RegIpcSapCallBack(uint32_t userId, uint32_t sapId, DataCallBack data, void* context,
                                  DownCallBack down) {
    sCommand c{};
    c.id = kRegister;
    c.userId = userId;
    c.sapId = sapId;
    c.data = data;
    c.context = context;
    c.down = down;
    return Post(c, true);
}

// A description or load: an answer of 1 to 0xfffff means that the request is on its way; the
// caller waits on the item's semaphore (outside the lock) and asks again, which copies the data.
int CNxrClient::Request(uint32_t id, uint32_t userId, uint32_t sapId, uint32_t program,
                        void* destination) {
    sCommand c{};
    c.id = id;
    c.userId = userId;
    c.sapId = sapId;
    c.program = program;
    c.destination = destination;
    // Three kinds of answer: 0 when the data was already there and has been copied, a pending
    // mark, or a failure. The mark holds the item's index above bit 16 and 1 below, so 0x30001
    // means a request under way for item 3, and 0xF0001, for item 15, is the largest that fits.
    const int first = Post(c, true);
    if (first < 1 || first > 0xFFFFF)
        return first;
    const uint32_t index = static_cast<uint32_t>(first) >> 16;
    // A failed send is tagged with the index too. Status 2 for item 3 gives 0x30002, which is no
    // pending mark and goes straight back to the caller.
    if ((first & 0xFFFF) != 1 || index >= kNxrBuiltinPrograms)
        return first;
    // No reply in time: kExpire clears the item's requested marks. Left set, they would make each
    // later request wait for this lost reply instead of sending a new packet.
    if (SemaphoreWait(m_items[index].semaphore, Ticks(kReplyWaitMs)) != 0) {
        sCommand expire = c;
        expire.id = kExpire;
        Post(expire, true);
        return kReplyTimedOut;
    }
    // Only an answer of 0 means that the destination was filled.
    return Post(c, true);
}

int CNxrClient::GetProgramDescription(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                                      sNxrProgramDescription2* desc) {
    return Request(kDescription, userId, sapId, builtinProgramId, desc);
}

int CNxrClient::LoadProgram(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                            sNxrProgramContext* context) {
    return Request(kLoad, userId, sapId, builtinProgramId, context);
}

// Returns once the call is sent; its end is reported through the registered data call-back. DoCall
// writes into the caller's record, replacing buffer 0 and part of the sub-packet.
int CNxrClient::CallProcedure(uint32_t userId, uint32_t sapId, uint32_t builtinProgramId,
                              sNxrIpcProgramCallParam* call) {
    if (!call)
        return -1;
    sCommand c{};
    c.id = kCall;
    c.userId = userId;
    c.sapId = sapId;
    c.program = builtinProgramId;
    c.destination = call;
    return Post(c, true);
}

// ---- Endpoints -------------------------------------------------------------------------------

int CNxrClient::IpcEndpointSet(unsigned endpoint, uint64_t readRing, unsigned readLength,
                               uint64_t writeRing, unsigned writeLength, uint64_t notifier,
                               unsigned notifierValue, unsigned interrupt, uint64_t ackRegister,
                               unsigned ackValue) {
    if (endpoint >= kEndpoints || !m_lock)
        return -1;
    // Setting an endpoint that is already up changes nothing, even when the rings differ; it has
    // to be unset first.
    if (inited[endpoint])
        return 0;
    CScopedLock lock(m_lock);
    const int status =
        m_bus->IpcEndpointSet(endpoint, readRing, readLength, writeRing, writeLength, notifier,
                              notifierValue, interrupt, ackRegister, ackValue);
    if (status == 0) {
        // The items get their blocks before Start lets the task run, because the task looks
        // programs up in them. The endpoint is marked only when all of this is done.
        Initialize(endpoint);
        Start();
        inited[endpoint] = 1;
    }
    return status;
}

int CNxrClient::IpcEndpointUnset(unsigned endpoint) {
    if (endpoint >= kEndpoints || !m_lock)
        return -1;
    // Makes an unset of an idle endpoint harmless, which the destructor uses when it goes through
    // all of them.
    if (!inited[endpoint])
        return 0;
    // Every request reaches the media bus under the access lock, so none can go out while the
    // endpoint is taken down, and the media-bus manager needs no mark of an unset in progress.
    CScopedLock lock(m_lock);
    // Runs while the bus still has the endpoint, because the shared blocks are given back through
    // it.
    DeInitialize(endpoint);
    inited[endpoint] = 0;
    const int status = m_bus->IpcEndpointUnset(endpoint);
    Stop();
    return status;
}

// Runs in the caller's task under the access lock; the task is idle until Start.
void CNxrClient::Initialize(unsigned endpoint) {
    m_bus->RegSAP(endpoint, 0, &CNxrClient::Receive, this);
    // One item for each built-in program, with the item's index as its program number. When no
    // shared block can be had, the endpoint still comes up, but Item passes over that entry and
    // requests for the program fail with -1.
    for (uint32_t n = 0; n < kNxrBuiltinPrograms; n++) {
        sProgramItem& item = m_items[n];
        unsigned handle = 0, index = 0;
        void* block = nullptr;
        if (m_bus->IpcSharedMemoryMalloc(endpoint, kNxrProgramBlockBytes, handle, index, block) !=
            0)
            block = nullptr;
        item.flags = 0;
        item.sapId = 0;
        item.builtinProgramId = n;
        item.block = static_cast<uint8_t*>(block);
        item.handle = block ? handle : 0;
        item.busIndex = block ? index : 0;
        item.size = block ? kNxrProgramBlockBytes : 0;
        // Drops the signal that DeInitialize gave at an earlier link-down, which would otherwise
        // end the first wait at once.
        SemaphoreReset(item.semaphore);
    }
}

// Down call-backs run here, in the task that unsets the endpoint, under the access lock.
void CNxrClient::DeInitialize(unsigned endpoint) {
    m_bus->UnRegSAP(endpoint, 0);
    // The users are told first, while their shared buffers still exist. After this loop the
    // registrations are wiped and the buffers freed, so a user has to register and allocate again
    // once the link is back.
    for (SapInfo& s : m_saps)
        if (s.valid && s.down)
            s.down(s.context);
    std::memset(m_saps, 0, sizeof m_saps);
    for (sSharedRecord& r : m_shared)
        if (r.address) {
            m_bus->IpcSharedMemoryFree(kBusEndpoint, r.address, r.index);
            r = {};
        }
    for (sProgramItem& item : m_items) {
        if (item.block)
            m_bus->IpcSharedMemoryFree(endpoint, item.block, item.busIndex);
        // The semaphore belongs to the client and not to the endpoint, so it is kept while the
        // rest of the item is cleared.
        const SemaphoreId semaphore = item.semaphore;
        item = {};
        item.semaphore = semaphore;
        // A caller still waiting for a reply is released: it finds no program and fails.
        SemaphoreSignal(semaphore);
    }
}

// ---- Receiving -------------------------------------------------------------------------------

// In the media bus's task: copy and post, nothing more.
int CNxrClient::Receive(sCDMediaBusManagerRecvBufMsg* record, unsigned recordSize, void* payload,
                        unsigned payloadLength, void* argument) {
    auto* self = static_cast<CNxrClient*>(argument);
    if (!self || !record || recordSize < kRecordBytes)
        return -1;
    if (payloadLength > kMaxPayload || (payloadLength && !payload)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "ERROR: NxrClient payload of %u bytes dropped\n", payloadLength);
        return -1;
    }
    // Waits as long as it takes for a free buffer, holding up the bus's task rather than losing a
    // reply. The lock is let go before each delay, or DataProcessor could never return an index
    // and the loop would not end.
    size_t index = CIndexPool::kNone;
    for (;;) {
        {
            CScopedLock lock(self->m_poolLock);
            index = self->m_poolIndices.Get();
        }
        if (index != CIndexPool::kNone)
            break;
        TaskDelay(1);
    }
    uint8_t* buffer = self->m_pool[index];
    // Reply copies a whole sub-packet whatever length arrived, so the bytes past a short payload
    // must read as 0 and not as remains of an earlier message.
    std::memset(buffer, 0, kPoolBufferBytes);
    std::memcpy(buffer, record, kRecordBytes);
    if (payloadLength)
        std::memcpy(buffer + kRecordBytes, payload, payloadLength);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
    // Only the buffer's index goes through the pipe. Once the post succeeds, DataProcessor returns
    // the buffer; if it fails, nobody else will, so it is returned here.
    const uint64_t word = index;
    std::memcpy(message.body.data, &word, sizeof word);
    const int rc = self->m_pipe->Post(&message, kWaitForever);
    if (rc != 0) {
        CScopedLock lock(self->m_poolLock);
        self->m_poolIndices.Return(index);
    }
    return rc;
}

void CNxrClient::DataProcessor(size_t, size_t size, void* data) {
    if (!data || size < sizeof(uint64_t))
        return;
    uint64_t index;
    std::memcpy(&index, data, sizeof index);
    if (index >= kPoolBuffers)
        return;
    // The message is copied to the stack so that the buffer is free again before Reply runs a
    // user's call-back. A slow call-back then does not keep pool buffers from Receive.
    uint8_t bytes[kPoolBufferBytes];
    std::memcpy(bytes, m_pool[index], sizeof bytes);
    {
        CScopedLock lock(m_poolLock);
        m_poolIndices.Return(index);
    }
    Reply(bytes);
}

// Ends one outstanding request, whichever it was: all requests share one count and one timer.
void CNxrClient::Answered() {
    m_outstanding--;
    if (m_outstanding <= 0 && m_timer)
        TimerStop(m_timer);
}

void CNxrClient::Reply(const uint8_t* bytes) {
    sCDMediaBusManagerRecvBufMsg record;
    std::memcpy(&record, bytes, sizeof record);
    sCNxrSubPacket message;
    std::memcpy(&message, bytes + kRecordBytes, sizeof message);
    // Every reply needs a registered user with a data call-back, even a description or load reply
    // that only sets flags. Without one the reply is dropped here, the semaphore is not signalled
    // and the waiter in Request times out.
    const SapInfo* sap = Sap(message.userId, record.sapId);
    if (!sap || !sap->data) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "ERROR: Could find NXR user SAP service\n");
        return;
    }
    const uint16_t type = message.cmd;
    // Lets only reply types through. The lower bound also keeps the counter index at the end of
    // this method from going below 0.
    if (type > CNXR_SUB_PACKET_CMD_PROCEDURE_CALL || type < CNXR_SUB_PACKET_REPLY_DESCRIPTION ||
        type >= CNXR_SUB_PACKET_CMD_GET_DESCRIPTION) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "ERROR: NxrClient cmd %d not expected",
                           static_cast<int>(type));
        return;
    }
    if (type == CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE) {
        Answered();
        // The record is rebuilt on this stack, so a call-back has to copy what it wants to keep.
        // The count is cut to kNxrIpcBuffers to keep the loop inside the arrays, and the handles
        // stay 0.
        sNxrIpcProgramCallParam call{};
        call.bufferCount = record.count < kNxrIpcBuffers ? record.count : kNxrIpcBuffers;
        for (uint32_t i = 0; i < call.bufferCount; i++) {
            call.addresses[i] = record.addresses[i];
            call.sizes[i] = record.sizes[i];
        }
        call.subPacket = message;
        sap->data(&call, sizeof call, sap->context);
        m_replies[kCountCall]++;
        return;
    }
    Answered();
    sProgramItem* item = Item(record.sapId, message.builtinProgramId);
    if (!item) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Couldn't find builtinProgramId %d !!!\n",
                           static_cast<int>(message.builtinProgramId));
    } else {
        // A refused request only ends the request, so that the waiter may ask again.
        uint32_t flags = item->flags & ~0xFu;
        // The low four flags are rebuilt from the reply. A refusal keeps what was valid or loaded
        // before. A load marks the description valid as well, so a later GetProgramDescription is
        // served from the block without a packet. Any other success leaves just kValid.
        if (message.status != 0)
            flags |= item->flags & (kValid | kLoaded);
        else if (type == CNXR_SUB_PACKET_REPLY_LOADED)
            flags |= kValid | kLoaded;
        else
            flags |= kValid;
        item->flags = flags;
        SemaphoreSignal(item->semaphore);
    }
    m_replies[type - CNXR_SUB_PACKET_REPLY_DESCRIPTION]++;
}

// ---- The task's requests ---------------------------------------------------------------------

CNxrClient::sProgramItem* CNxrClient::Item(uint32_t sapId, uint32_t program) {
    // An item without a block never matches, which covers both a failed allocation and an endpoint
    // that is down.
    for (sProgramItem& item : m_items)
        if (item.block && item.sapId == sapId && item.builtinProgramId == program)
            return &item;
    return nullptr;
}

const CNxrClient::SapInfo* CNxrClient::Sap(uint32_t userId, uint32_t sapId) const {
    for (const SapInfo& s : m_saps)
        if (s.valid && s.userId == userId && s.sapId == sapId)
            return &s;
    return nullptr;
}

// The single timer starts afresh with each request sent, so the time runs from the latest one:
// with requests 150 ms apart, the full time counts from the second.
void CNxrClient::TimerRestart() {
    if (!m_timer)
        return;
    if (m_outstanding > 0)
        TimerStop(m_timer);
    TimerStart(m_timer, Ticks(kRequestTimeoutMs), 0, m_timerSemaphore);
}

// The timer comes before the count, because TimerRestart reads the count to see whether earlier
// requests left the timer running.
void CNxrClient::Sent() {
    TimerRestart();
    m_outstanding++;
}

int CNxrClient::SendProgramRequest(sProgramItem& item, uint16_t type, uint32_t userId) {
    sCNxrSubPacket m{};
    m.cmd = type;
    m.userId = userId;
    m.size = kSubPacketSent;
    m.builtinProgramId = item.builtinProgramId;
    // The program's whole shared block goes along as the one buffer. The description is later read
    // from its start and the context from just behind it.
    void* buffers[1] = {item.block};
    const uint64_t sizes[1] = {item.size};
    const uint32_t handles[1] = {item.busIndex};
    const int status =
        m_bus->SendBufMsg(kBusEndpoint, item.sapId, &m, kSubPacketSent, 1, buffers, sizes, handles);
    // Only a request that went out is counted, since a failed send brings no reply to take it off
    // again.
    if (status == 0)
        Sent();
    return status;
}

int CNxrClient::DoCall(sCommand& c) {
    sProgramItem* item = Item(c.sapId, c.program);
    if (!item) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Couldn't find builtinProgramId %d !!!\n", static_cast<int>(c.program));
        return -1;
    }
    auto* call = static_cast<sNxrIpcProgramCallParam*>(c.destination);
    if (!(item->flags & kValid) || !(item->flags & kLoaded)) {
        CLogger::Print("%s(%p) : CallProc userId = 0x%x\n", Name(), static_cast<void*>(this),
                       c.userId);
        CLogger::Print("sapId = 0x%x\n", c.sapId);
        CLogger::Print("builtinProgramId = %d\n", static_cast<int>(c.program));
        // Only a program that is not loaded stops the call; a missing description is printed and
        // the call goes on.
        if (!(item->flags & kLoaded)) {
            CLogger::Print("pItem->loaded = %d\n", 0);
            CLogger::Print("Program %d not loaded yet\n", static_cast<int>(c.program));
            // Nothing is sent, so no reply will end the caller's call.
            return -1;
        }
        CLogger::Print("pItem->valid = %d\n", 0);
    }
    // Buffer 0 is needed for the program's own block, so a count of 0 cannot be served. The upper
    // limit protects the local array below.
    if (call->bufferCount == 0 || call->bufferCount > kNxrIpcBuffers)
        return -1;
    call->subPacket.cmd = CNXR_SUB_PACKET_CMD_PROCEDURE_CALL;
    call->subPacket.userId = c.userId;
    // Buffer 0 is the client's, and whatever the caller put there is replaced. The caller's own
    // buffers start at 1, so one input and one output make a bufferCount of 3.
    call->addresses[0] = reinterpret_cast<uint64_t>(item->block);
    call->sizes[0] = item->size;
    call->handles[0] = item->busIndex;
    m_requests[kCountCall]++;
    // With the bypass on, nothing is sent and nothing becomes outstanding. The data call-back runs
    // here, before CallProcedure returns, and the output buffers keep what they held.
    if (bypassFlagBits & 1) {
        if (const SapInfo* sap = Sap(c.userId, c.sapId); sap && sap->data)
            sap->data(call, sizeof *call, sap->context);
        return 0;
    }
    void* buffers[kNxrIpcBuffers];
    for (uint32_t i = 0; i < call->bufferCount; i++)
        buffers[i] = reinterpret_cast<void*>(call->addresses[i]);
    const int status =
        m_bus->SendBufMsg(kBusEndpoint, c.sapId, &call->subPacket, kSubPacketCallReply,
                          call->bufferCount, buffers, call->sizes, call->handles);
    if (status == 0)
        Sent();
    return status;
}

unsigned long CNxrClient::CmdProcessor(unsigned long id, unsigned long, unsigned long,
                                       void* params) {
    // The parameters hold just the address of the caller's sCommand. The return value says whether
    // the command was recognised; its outcome goes into c->result.
    uint64_t pointer;
    std::memcpy(&pointer, params, sizeof pointer);
    auto* c = reinterpret_cast<sCommand*>(pointer);
    if (!c)
        return static_cast<unsigned long>(-1);
    switch (id) {
    case kPropertyWriteCmd:
    case kPropertyReadCmd: {
        const bool write = id == kPropertyWriteCmd;
        CLogger::Print("CNxrClient Property Operation(%s): id %d \n", write ? "W" : "R",
                       static_cast<int>(c->property));
        // Other properties are accepted without effect: a write succeeds and a read gives 0.
        if (c->property == kBypassProperty) {
            if (write)
                bypassFlagBits = (bypassFlagBits & ~1u) | (c->value != 0 ? 1u : 0u);
            else
                c->value = bypassFlagBits & 1;
            CLogger::Print("\t [NxrClient] bypassFlagBits = 0x%x\n", bypassFlagBits);
        } else if (!write) {
            c->value = 0;
        }
        c->result = 0;
        break;
    }
    case kGetShared: {
        c->address = nullptr;
        sSharedRecord* free = nullptr;
        for (sSharedRecord& r : m_shared)
            if (!r.address) {
                free = &r;
                break;
            }
        // The table of shared buffers has a fixed size, so a request can fail here even when the
        // bus has memory left.
        if (!free) {
            c->result = -1;
            break;
        }
        unsigned handle = 0, index = 0;
        void* block = nullptr;
        c->result = m_bus->IpcSharedMemoryMalloc(kBusEndpoint, c->size, handle, index, block);
        if (c->result == 0 && block) {
            *free = {c->size, handle, index, block};
            c->address = block;
            // Calls name the buffer by the media bus's slot, which translates it for the peer.
            c->handle = index;
        }
        break;
    }
    case kReturnShared: {
        // Address and slot must both match a live record, so returning the same buffer twice gives
        // -1 the second time.
        sSharedRecord* record = nullptr;
        for (sSharedRecord& r : m_shared)
            if (r.address && r.address == c->address && r.index == c->handle)
                record = &r;
        if (!record) {
            c->result = -1;
            break;
        }
        c->result = m_bus->IpcSharedMemoryFree(kBusEndpoint, record->address, record->index);
        // If the bus refuses, the record stays, and DeInitialize tries the buffer again at
        // link-down.
        if (c->result == 0)
            *record = {};
        break;
    }
    case kRegister: {
        // A filter registers again each time it tries to set a program up; the same
        // registration keeps its one entry, or failed set-ups would use up the table (and run
        // the down call-back once for each at link-down).
        for (const SapInfo& s : m_saps)
            if (s.valid && s.userId == c->userId && s.sapId == c->sapId && s.data == c->data &&
                s.context == c->context && s.down == c->down) {
                c->result = 0;
                break;
            }
        // The break in the loop above leaves only the loop. This test leaves the case, and it
        // works because Post set the result to -1.
        if (c->result == 0)
            break;
        c->result = -1;
        for (SapInfo& s : m_saps)
            if (!s.valid) {
                s = {c->userId, c->sapId, c->data, c->down, c->context, 1};
                c->result = 0;
                break;
            }
        if (c->result != 0 && DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Couldn't find spare SapInfo !!!\n");
        break;
    }
    case kDescription:
    case kLoad:
    case kUnload: {
        sProgramItem* item = Item(c->sapId, c->program);
        if (!item || !c->destination) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "Couldn't find builtinProgramId %d !!!\n",
                               static_cast<int>(c->program));
            c->result = -1;
            break;
        }
        // The item's index, placed above bit 16 so that Request knows which semaphore to wait on.
        const int tag = static_cast<int>(item - m_items) << 16;
        if (id == kUnload) {
            if (!(item->flags & kLoaded)) {
                c->result = 0;
                break;
            }
            c->result = SendProgramRequest(*item, CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM, c->userId);
            // Cleared at once, without waiting for the reply, so that calls posted from now on are
            // refused.
            item->flags &= ~kLoaded;
            m_requests[kCountUnload]++;
            break;
        }
        const bool description = id == kDescription;
        const uint32_t done = description ? kValid : kLoaded;
        const uint32_t asked = description ? kDescRequested : kLoadRequested;
        // Once a reply has filled the block, this and later requests are answered from it with no
        // packet sent.
        if (item->flags & done) {
            if (description)
                std::memcpy(c->destination, item->block, sizeof(sNxrProgramDescription2));
            else
                std::memcpy(c->destination, item->block + sizeof(sNxrProgramDescription2),
                            sizeof(sNxrProgramContext));
            item->flags &= ~asked;
            c->result = 0;
            break;
        }
        // The same request is already on its way, so this caller is told to wait for that reply
        // and no second packet goes out.
        if (item->flags & asked) {
            c->result = 1 | tag;
            break;
        }
        // Reset before sending, because the reply may come before the caller starts to wait and
        // its signal must not be lost. It also removes a signal left by a reply that came after
        // its waiter gave up.
        SemaphoreReset(item->semaphore);
        const int status = SendProgramRequest(
            *item,
            description ? CNXR_SUB_PACKET_CMD_GET_DESCRIPTION : CNXR_SUB_PACKET_CMD_LOAD_PROGRAM,
            c->userId);
        m_requests[description ? kCountDescription : kCountLoad]++;
        if (status == 0) {
            // Setting the mark after the send is early enough: replies are handled in this same
            // task, so none can be processed in between.
            item->flags |= asked;
            c->result = 1 | tag;
        } else {
            c->result = status | tag;
        }
        break;
    }
    case kCall:
        c->result = DoCall(*c);
        break;
    case kExpire:
        if (sProgramItem* item = Item(c->sapId, c->program))
            item->flags &= ~(kDescRequested | kLoadRequested);
        c->result = 0;
        break;
    default:
        CLogger::Print("Got an unknown Command\n");
        return static_cast<unsigned long>(-1);
    }
    return 0;
}

// A timeout only corrects the count, by one request each time. It wakes no waiter and runs no
// call-back; a caller in Request gives up by its own kReplyWaitMs.
long CNxrClient::SignalProcessor(long semaphore) {
    if (semaphore != m_timerSemaphore)
        return 0;
    CLogger::Print("\x1b[34mNXR IPC command 200ms timeout\x1b[39m\n");
    if (m_outstanding > 0)
        m_outstanding--;
    if (m_outstanding == 0 && m_timer)
        TimerStop(m_timer);
    return 0;
}

// ---- Descriptions ----------------------------------------------------------------------------

bool CNxrClient::InfoProgramDesc(const sNxrProgramDescription2& desc, CNxrModelInfo& info,
                                 int level) {
    // The counts are checked before they are used as loop limits over the description's arrays. A
    // description that fails a check leaves info unchanged, because info is written only at the
    // end.
    if (desc.numProcedures > kMaxDescriptionProcedures)
        return false;
    // The largest buffer of each kind over all procedures, so one set of buffers can serve any of
    // them: outputs of 1024 and 4096 bytes give a maxOutputSize of 4096. A kind that does not
    // occur gives 0.
    uint64_t largest[3] = {};
    for (uint32_t p = 0; p < desc.numProcedures; p++) {
        const sNxrProcedureDescription& proc = desc.procedures[p];
        if (proc.numIoBuffers > maxNxrIpcProgCallBufNbr)
            return false;
        for (uint32_t b = 0; b < proc.numIoBuffers; b++) {
            const sCZneBufferDescriptor& d = proc.buffers[b];
            if (d.type > kNxrMaxBufferKind)
                return false;
            if (level >= 50)
                CLogger::Print("proc %u buf %u kind %u size %u\n", p, b, d.type, d.size);
            // Kinds above kNxrBufferIntermediate, up to kNxrMaxBufferKind, are accepted but not
            // measured; the test keeps them from indexing past the three entries.
            if (d.type <= kNxrBufferIntermediate && d.size > largest[d.type])
                largest[d.type] = d.size;
        }
    }
    info.maxInputSize = largest[kNxrBufferInput];
    info.maxIntermediateSize = largest[kNxrBufferIntermediate];
    info.maxOutputSize = largest[kNxrBufferOutput];
    return true;
}
