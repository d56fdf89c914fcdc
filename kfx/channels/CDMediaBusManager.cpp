#include "kfx/channels/CDMediaBusManager.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/primitives.h"
#include "platform/memory.h"

using namespace kfx::os;

constinit CDMediaBusManager* CDMediaBusManager::instance = nullptr;

namespace {

enum eCommand : uint32_t {
    kPropertyWrite = 0,
    kPropertyRead = 1,
    kSet = 2,
    kUnset = 3,
    kMalloc = 4,
    kFree = 5,
    kSend = 6,
    kRegister = 7,
    kUnregister = 8,
    kState = 9,
};

constexpr uint32_t kSharedTag = 0x4550534D;
constexpr size_t kStackBytes = 4096;
constexpr uint64_t kPeerDoorbellWindow = 0xF000'0000;  // bits 28 to 31 select the window

}  // namespace

// What a public operation hands to the task, and what comes back.
struct CDMediaBusManager::sCommand {
    uint32_t id;
    unsigned endpoint;
    uint64_t readRing, writeRing;
    unsigned readLength, writeLength;
    uint64_t peerDoorbell, ackRegister;
    unsigned peerDoorbellValue, interrupt, ackValue;
    size_t size;
    unsigned handle, index;
    void* address;
    unsigned sapId;
    const void* payload;
    unsigned payloadLength;
    unsigned count;
    void* const* buffers;
    const uint64_t* sizes;
    const uint32_t* references;
    Receiver receiver;
    void* argument;
    uint32_t property;
    uint64_t value;
    int result;
};

CDMediaBusManager::CDMediaBusManager(const char* name, CObject* parent, int priority,
                                     size_t commandDepth, bool formatRings, bool maskHandles)
    : CFilter(name, parent, priority, 1, 1, 1),
      m_maskHandles(maskHandles),
      m_commandDepth(commandDepth),
      m_format(formatRings) {
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    for (unsigned e = 0; e < kEndpoints; e++) {
        m_indices[e] = new CIndexPool(commandDepth);
        m_ringSemaphores[e] =
            CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
        if (CSignalPool::instance)
            CSignalPool::instance->Acquire();
    }
    instance = this;
    if (Spawn(kStackBytes, kEndpoints, m_ringSemaphores) == 0)
        Setup();
}

CDMediaBusManager::~CDMediaBusManager() {
    TearDown();
    for (unsigned e = 0; e < kEndpoints; e++) {
        if (m_in[e]) {
            m_in[e]->DiscardAllMessage();
            delete m_in[e];
        }
        delete m_out[e];
        delete m_indices[e];
    }
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (instance == this)
        instance = nullptr;
}

int CDMediaBusManager::Post(sCommand& command) {
    if (!m_lock)
        return -1;
    CScopedLock lock(m_lock);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(8);
    frame.id = static_cast<int32_t>(command.id);
    frame.ParamSet(0, reinterpret_cast<uint64_t>(&command));
    command.result = -1;
    const int rc = Cmd(&frame, kWaitForever);
    return rc != 0 ? rc : command.result;
}

unsigned long CDMediaBusManager::CmdProcessor(unsigned long id, unsigned long bytes,
                                              unsigned long capacity, void* params) {
    if (bytes < 8 || capacity == 0) {
        CLogger::Print("CDM: Got an unknown Command %zu\n", static_cast<size_t>(id));
        return static_cast<unsigned long>(-1);
    }
    sCommand* c;
    std::memcpy(&c, params, sizeof(c));
    switch (id) {
    case kPropertyWrite:
        CmdPropertyAccess(*c, true);
        break;
    case kPropertyRead:
        CmdPropertyAccess(*c, false);
        break;
    case kSet:
        c->result = DoSet(*c);
        break;
    case kUnset:
        c->result = DoUnset(c->endpoint);
        break;
    case kMalloc:
        c->result = DoMalloc(*c);
        break;
    case kFree:
        c->result = DoFree(*c);
        break;
    case kSend:
        c->result = DoSend(*c);
        break;
    case kRegister: {
        c->result = -1;
        if (c->endpoint >= kEndpoints)
            break;
        for (sSap& sap : m_endpoints[c->endpoint].saps)
            if (!sap.inUse) {
                sap = {c->sapId, 1, c->receiver, c->argument};
                c->result = 0;
                break;
            }
        if (c->result != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Couldn't find spare SapInfo !!!\n");
        break;
    }
    case kUnregister: {
        c->result = -1;
        if (c->endpoint >= kEndpoints)
            break;
        for (sSap& sap : m_endpoints[c->endpoint].saps)
            if (sap.inUse && sap.id == c->sapId) {
                sap = {};
                c->result = 0;
                break;
            }
        if (c->result != 0)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Couldn't find SapId %d registered !!!\n", static_cast<int>(c->sapId));
        break;
    }
    case kState:
        c->result =
            c->endpoint < kEndpoints ? static_cast<int>(m_endpoints[c->endpoint].state) : -1;
        break;
    default:
        CLogger::Print("CDM: Got an unknown Command %zu\n", static_cast<size_t>(id));
        return static_cast<unsigned long>(-1);
    }
    return 0;
}

void CDMediaBusManager::CmdPropertyAccess(sCommand& c, bool write) {
    CLogger::Print("CDMediaBusManager Property Operation(%s): id %d \n", write ? "W" : "R",
                   static_cast<int>(c.property));
    c.result = 0;
    if (!write || c.property != 1 || !c.value)
        return;
    bool any = false;
    for (unsigned e = 0; e < kEndpoints; e++)
        if (m_endpoints[e].state == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING && m_in[e] &&
            m_out[e]) {
            Ping(e);
            any = true;
        }
    if (!any && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "No Endpoint is running to send the Ping Message\n");
}

void CDMediaBusManager::FillHeader(sCDMediaBusHeader& h, eMediaBusType type, uint32_t length,
                                   uint16_t index) {
    h = {};
    h.type = type;
    h.length = length;
    h.counter = ++m_counter;
    h.magic = kMediaBusMagic;
    h.commandIndex = m_noAnswer ? kMediaBusNoAnswer : index;
}

bool CDMediaBusManager::Write(unsigned e, const void* message, size_t length) {
    if (!m_out[e] || m_out[e]->WriteMessage(message, length, 0, 0) != 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "IPC Endpoint cmd failed %d",
                           static_cast<int>(e));
        m_failed++;
        return false;
    }
    return true;
}

void CDMediaBusManager::Ping(unsigned e) {
    const size_t index = m_indices[e]->Get();
    if (index == CIndexPool::kNone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of cmdDepth !!!\n");
        return;
    }
    sCDMediaBusPing ping{};
    FillHeader(ping.header, kMediaBusPing, sizeof(ping), static_cast<uint16_t>(index));
    std::strncpy(ping.text, "hello DMBus\n", sizeof(ping.text) - 1);
    m_processed++;
    if (!Write(e, &ping, sizeof(ping)))
        m_indices[e]->Return(index);
}

int CDMediaBusManager::DoSet(const sCommand& c) {
    const unsigned e = c.endpoint;
    // Wrong requests are refused rather than stopping the firmware.
    if (e >= kEndpoints || m_endpoints[e].state != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE ||
        m_configured[e] || !c.readRing || !c.readLength || !c.writeRing || !c.writeLength)
        return -1;
    if (m_in[e] || m_out[e])
        return 0;
    void* read = platform::BusPointer(c.readRing, c.readLength);
    void* write = platform::BusPointer(c.writeRing, c.writeLength);
    if (!read || !write)
        return -1;
    // The rings are read and written a 32-bit word at a time: a ring that the host places off
    // that alignment is refused, not written through misaligned words.
    constexpr uint64_t kRingAlignment = alignof(sIOPRingHeader);
    if (c.readRing % kRingAlignment || c.writeRing % kRingAlignment)
        return -1;
    // The peer's doorbell is a 32-bit register: one named off that alignment could not be rung
    // (the core takes no misaligned access to a register) and is refused too.
    if (c.peerDoorbell % sizeof(uint32_t))
        return -1;
    // The peer's doorbell is reached through the fabric's window at 0xF0000000, which shows the
    // peer's registers by the low 28 bits of their address: the upper word the host names has no
    // place in it, and kept it would ring outside the window.
    const uint64_t doorbell =
        c.peerDoorbell ? (c.peerDoorbell & 0xFFFF'FFFFu) | kPeerDoorbellWindow : 0;
    // Only the peer's doorbell registers answer in the window: one named elsewhere would fault at
    // the first message written, so the endpoint is refused before any ring is made.
    if (doorbell && m_doorbellsSize) {
        const uint64_t first = kPeerDoorbellWindow | (m_doorbellsBase & 0x0FFF'FFFFu);
        if (doorbell < first || doorbell - first + sizeof(uint32_t) > m_doorbellsSize) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "endpoint %u: the peer's doorbell 0x%llx is not one of its registers\n",
                           e, static_cast<unsigned long long>(c.peerDoorbell));
            return -1;
        }
    }
    m_in[e] = new CIOPRingBuffer("IpcRingBufferIn", this, read, c.readLength, true,
                                 static_cast<int>(c.interrupt), m_ringSemaphores[e], c.ackRegister,
                                 c.ackValue, m_format, nullptr);
    m_in[e]->DiscardAllMessage();
    m_out[e] = new CIOPRingBuffer("IpcRingBufferOut", this, write, c.writeLength, false, -1, 0,
                                  doorbell, c.peerDoorbellValue, m_format, nullptr);
    m_configured[e] = true;
    m_endpoints[e].state = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING;
    return 0;
}

void CDMediaBusManager::PeerDoorbellsSet(uint64_t base, uint64_t size) {
    m_doorbellsBase = base;
    m_doorbellsSize = size;
}

int CDMediaBusManager::DoUnset(unsigned e) {
    if (e >= kEndpoints || m_endpoints[e].state != ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING ||
        !m_configured[e])
        return -1;
    if (!m_in[e] || !m_out[e])
        return 0;
    sEndpoint& ep = m_endpoints[e];
    for (sBufferInfo& b : ep.allocatedBuffers)
        if (b.inUse) {
            if (CSharedMemory::instance)
                CSharedMemory::instance->Free(reinterpret_cast<void*>(b.address));
            b = {};
        }
    ep.allocatedCount = 0;
    bool referenced = false;
    for (sBufferInfo& b : ep.mappedBuffers)
        if (b.inUse) {
            b.local = 0;
            if (b.references == 0) {
                if (CSharedMemory::instance && !b.released)
                    CSharedMemory::instance->UnRemap(reinterpret_cast<void*>(b.address));
                b = {};
                ep.mappedCount--;
            } else {
                CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                               "EndPointUnset remap not by local %llu\n",
                               static_cast<unsigned long long>(b.references));
                referenced = true;
            }
        }
    m_in[e]->DiscardAllMessage();
    delete m_in[e];
    delete m_out[e];
    m_in[e] = m_out[e] = nullptr;
    m_configured[e] = false;
    m_indices[e]->Reset();
    ep.state = referenced ? ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_CLOSING
                          : ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
    return 0;
}

int CDMediaBusManager::DoMalloc(sCommand& c) {
    const unsigned e = c.endpoint;
    if (e >= kEndpoints || !m_out[e] || !CSharedMemory::instance)
        return -1;
    m_processed++;
    const size_t index = m_indices[e]->Get();
    if (index == CIndexPool::kNone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of cmdDepth !!!\n");
        return -1;
    }
    sEndpoint& ep = m_endpoints[e];
    sBufferInfo* entry = nullptr;
    for (sBufferInfo& b : ep.allocatedBuffers)
        if (!b.inUse) {
            entry = &b;
            break;
        }
    if (!entry) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of Shared Mem Info !!!\n");
        m_indices[e]->Return(index);
        return -1;
    }
    uint32_t handle = 0;
    void* block = CSharedMemory::instance->Malloc(c.size, kSharedTag, this, &handle);
    if (!block) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of CSharedMemory !!!\n");
        m_indices[e]->Return(index);
        return -1;
    }
    *entry = {handle, c.size, reinterpret_cast<uint64_t>(block), 1, 1, 0};
    sCDMediaBusManagerEndPointRemapCmd remap{};
    FillHeader(remap.header, kMediaBusRemap, sizeof(remap), static_cast<uint16_t>(index));
    remap.handle = handle;
    remap.size = c.size;
    if (!Write(e, &remap, sizeof(remap))) {
        m_indices[e]->Return(index);
        CSharedMemory::instance->Free(block);
        *entry = {};
        return -1;
    }
    ep.allocatedCount++;
    c.handle = handle;
    c.index = static_cast<unsigned>(entry - ep.allocatedBuffers);
    c.address = block;
    return 0;
}

int CDMediaBusManager::DoFree(const sCommand& c) {
    const unsigned e = c.endpoint;
    if (e >= kEndpoints || !m_out[e])
        return -1;
    m_processed++;
    const size_t index = m_indices[e]->Get();
    if (index == CIndexPool::kNone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of cmdDepth !!!\n");
        return -1;
    }
    sEndpoint& ep = m_endpoints[e];
    if (c.index >= kBuffers || !ep.allocatedBuffers[c.index].inUse ||
        ep.allocatedBuffers[c.index].address != reinterpret_cast<uint64_t>(c.address)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Couldn't find ShareMemInfoItem to free !!!\n");
        m_indices[e]->Return(index);
        return -1;
    }
    sBufferInfo& entry = ep.allocatedBuffers[c.index];
    sCDMediaBusManagerEndPointRemapCmd unmap{};
    FillHeader(unmap.header, kMediaBusUnmap, sizeof(unmap), static_cast<uint16_t>(index));
    unmap.handle = entry.handle;
    unmap.size = entry.size;
    if (!Write(e, &unmap, sizeof(unmap))) {
        m_indices[e]->Return(index);
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "unremap WriteMessage failed\n");
        return -1;
    }
    if (CSharedMemory::instance)
        CSharedMemory::instance->Free(reinterpret_cast<void*>(entry.address));
    entry = {};
    ep.allocatedCount--;
    return 0;
}

int CDMediaBusManager::DoSend(const sCommand& c) {
    const unsigned e = c.endpoint;
    if (e >= kEndpoints || c.count > kMediaBusMaxBuffers || c.payloadLength > kMediaBusMaxPayload)
        return -1;
    sEndpoint& ep = m_endpoints[e];
    if (ep.state == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "Recieved a SendBufMsg command during idle state %d\n", static_cast<int>(e));
        return -1;
    }
    std::memset(m_scratch, 0, sizeof(m_scratch));
    auto* message = reinterpret_cast<sCDMediaBusManagerEndPointSendBufMsgCmd*>(m_scratch);
    message->sapId = c.sapId;
    message->count = c.count;
    bool lost = false;
    for (unsigned i = 0; i < c.count; i++) {
        const uint32_t r = c.references[i];
        sBufferInfo* entry = nullptr;
        if ((r >> 24) == 0) {
            if (r < kBuffers && ep.allocatedBuffers[r].inUse)
                entry = &ep.allocatedBuffers[r];
        } else if ((r & 0xFFFFFF) < kBuffers && ep.mappedBuffers[r & 0xFFFFFF].inUse) {
            entry = &ep.mappedBuffers[r & 0xFFFFFF];
            if (entry->references)
                entry->references--;
            lost = lost || !entry->local;
        }
        if (!entry)
            return -1;
        message->handles[i] = entry->handle;
        message->offsets[i] = reinterpret_cast<uint64_t>(c.buffers[i]) - entry->address;
        message->sizes[i] = c.sizes[i];
    }
    if (ep.state == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_CLOSING) {
        bool referenced = false;
        for (sBufferInfo& b : ep.mappedBuffers) {
            if (!b.inUse)
                continue;
            if (b.references == 0) {
                if (CSharedMemory::instance && !b.released)
                    CSharedMemory::instance->UnRemap(reinterpret_cast<void*>(b.address));
                b = {};
                ep.mappedCount--;
            } else {
                referenced = true;
            }
        }
        if (!referenced)
            ep.state = ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
        return 0;
    }
    if (lost)
        return -1;
    m_processed++;
    const size_t index = m_indices[e]->Get();
    if (index == CIndexPool::kNone) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Run out of cmdDepth !!!\n");
        return -1;
    }
    FillHeader(message->header, kMediaBusBuffers,
               static_cast<uint32_t>(sizeof(*message) + c.payloadLength),
               static_cast<uint16_t>(index));
    if (c.payloadLength)
        std::memcpy(m_scratch + sizeof(*message), c.payload, c.payloadLength);
    if (!Write(e, m_scratch, sizeof(*message) + c.payloadLength)) {
        m_indices[e]->Return(index);
        return -1;
    }
    return 0;
}

long CDMediaBusManager::SignalProcessor(long semaphore) {
    for (unsigned e = 0; e < kEndpoints; e++)
        if (m_ringSemaphores[e] == semaphore && m_in[e] &&
            m_endpoints[e].state == ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING)
            Receive(e);
    return 0;
}

void CDMediaBusManager::Receive(unsigned e) {
    for (;;) {
        size_t length = sizeof(m_scratch);
        if (m_in[e]->ReadMessage(m_scratch, length, false, nullptr, nullptr, nullptr) != 0)
            return;
        Serve(e, m_scratch, length);
    }
}

void CDMediaBusManager::Serve(unsigned e, uint8_t* bytes, size_t length) {
    // The peer wrote it: every length it claims is checked against what arrived.
    if (length < sizeof(sCDMediaBusHeader))
        return;
    auto* header = reinterpret_cast<sCDMediaBusHeader*>(bytes);
    sEndpoint& ep = m_endpoints[e];
    if (header->answer) {
        m_acked++;
        if (header->commandIndex != kMediaBusNoAnswer)
            m_indices[e]->Return(header->commandIndex);
        return;
    }
    m_processed++;
    const bool answer = header->commandIndex != kMediaBusNoAnswer;
    switch (header->type) {
    case kMediaBusPing: {
        if (length < sizeof(sCDMediaBusPing))
            return;
        auto* ping = reinterpret_cast<sCDMediaBusPing*>(bytes);
        ping->header.answer = 1;
        std::memset(ping->text, 0, sizeof(ping->text));
        std::strncpy(ping->text, "hello DMBus ACK\n", sizeof(ping->text) - 1);
        if (answer)
            Write(e, ping, sizeof(*ping));
        return;
    }
    case kMediaBusRemap:
    case kMediaBusUnmap: {
        if (length < sizeof(sCDMediaBusManagerEndPointRemapCmd))
            return;
        auto* remap = reinterpret_cast<sCDMediaBusManagerEndPointRemapCmd*>(bytes);
        remap->header.answer = 1;
        remap->header.status = 0;
        if (header->type == kMediaBusRemap) {
            sBufferInfo* entry = nullptr;
            for (sBufferInfo& b : ep.mappedBuffers)
                if (!b.inUse) {
                    entry = &b;
                    break;
                }
            size_t size = 0;
            void* mapped = entry && CSharedMemory::instance
                               ? CSharedMemory::instance->Remap(remap->handle, &size, this)
                               : nullptr;
            if (!mapped) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "ERROR: Remap out of space : handle 0x%x size 0x%lx\n",
                               remap->handle, static_cast<unsigned long>(remap->size));
                remap->header.status = 1;
            } else {
                *entry = {remap->handle, size, reinterpret_cast<uint64_t>(mapped), 1, 1, 0};
                ep.mappedCount++;
            }
        } else {
            sBufferInfo* entry = nullptr;
            for (sBufferInfo& b : ep.mappedBuffers)
                if (b.inUse && b.handle == remap->handle && b.size >= remap->size) {
                    entry = &b;
                    break;
                }
            if (!entry) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "ERROR: UnRemap out of space : handle 0x%x size 0x%lx\n",
                               remap->handle, static_cast<unsigned long>(remap->size));
                remap->header.status = 3;
            } else {
                if (CSharedMemory::instance && !entry->released)
                    CSharedMemory::instance->UnRemap(reinterpret_cast<void*>(entry->address));
                entry->local = 0;
                entry->released = 1;
                if (entry->references == 0) {
                    *entry = {};
                    ep.mappedCount--;
                }
            }
        }
        if (answer)
            Write(e, remap, sizeof(*remap));
        return;
    }
    case kMediaBusBuffers: {
        if (length < sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd))
            return;
        auto* message = reinterpret_cast<sCDMediaBusManagerEndPointSendBufMsgCmd*>(bytes);
        const size_t payloadLength = length - sizeof(*message);
        // More buffers than a message holds, or a payload longer than the message buffer, is
        // refused: the peer's counts are not trusted.
        if (message->count > kMediaBusMaxBuffers || payloadLength > kMediaBusMaxPayload ||
            message->header.length != length)
            return;
        if (answer) {
            alignas(8) uint8_t reply[sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd)] = {};
            std::memcpy(reply, message, sizeof(sCDMediaBusHeader));
            auto* h = reinterpret_cast<sCDMediaBusHeader*>(reply);
            h->answer = 1;
            h->length = sizeof(reply);
            Write(e, reply, sizeof(reply));
        }
        const sSap* sap = nullptr;
        for (const sSap& s : ep.saps)
            if (s.inUse && s.id == message->sapId && s.receiver) {
                sap = &s;
                break;
            }
        if (!sap) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "ERROR: couldn't find SAP callback registered\n");
            return;
        }
        sCDMediaBusManagerRecvBufMsg record{};
        record.endpoint = e;
        record.sapId = message->sapId;
        record.count = message->count;
        for (uint32_t i = 0; i < message->count; i++) {
            const uint32_t handle =
                m_maskHandles ? message->handles[i] & 0xFFFFFF : message->handles[i];
            sBufferInfo* entry = nullptr;
            uint32_t reference = 0;
            for (uint32_t k = 0; ep.mappedCount && k < kBuffers && !entry; k++)
                if (ep.mappedBuffers[k].inUse && ep.mappedBuffers[k].handle == handle) {
                    entry = &ep.mappedBuffers[k];
                    reference = kMappedReference | k;
                }
            for (uint32_t k = 0; k < kBuffers && !entry; k++)
                if (ep.allocatedBuffers[k].inUse && ep.allocatedBuffers[k].handle == handle) {
                    entry = &ep.allocatedBuffers[k];
                    reference = k;
                }
            // A buffer must lie inside the shared buffer that its handle names.
            if (!entry || message->offsets[i] > entry->size ||
                message->sizes[i] > entry->size - message->offsets[i]) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "ERROR: couldn't find shared buffer item\n");
                continue;
            }
            if (reference & kMappedReference)
                entry->references++;
            record.addresses[i] = entry->address + message->offsets[i];
            record.sizes[i] = message->sizes[i];
            record.references[i] = reference;
        }
        sap->receiver(&record, sizeof(record), payloadLength ? bytes + sizeof(*message) : nullptr,
                      static_cast<unsigned>(payloadLength), sap->argument);
        return;
    }
    default:
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Got an unknown EndPoint command %d\n",
                       static_cast<int>(header->type));
        return;
    }
}

// ---- Public operations --------------------------------------------------------------------------

int CDMediaBusManager::IpcEndpointSet(unsigned endpoint, uint64_t readRing, unsigned readLength,
                                      uint64_t writeRing, unsigned writeLength,
                                      uint64_t peerDoorbell, unsigned peerDoorbellValue,
                                      unsigned interrupt, uint64_t ackRegister, unsigned ackValue) {
    sCommand c{};
    c.id = kSet;
    c.endpoint = endpoint;
    c.readRing = readRing;
    c.readLength = readLength;
    c.writeRing = writeRing;
    c.writeLength = writeLength;
    c.peerDoorbell = peerDoorbell;
    c.peerDoorbellValue = peerDoorbellValue;
    c.interrupt = interrupt;
    c.ackRegister = ackRegister;
    c.ackValue = ackValue;
    return Post(c);
}

int CDMediaBusManager::IpcEndpointUnset(unsigned endpoint) {
    sCommand c{};
    c.id = kUnset;
    c.endpoint = endpoint;
    return Post(c);
}

int CDMediaBusManager::IpcSharedMemoryMalloc(unsigned endpoint, size_t size, unsigned& handle,
                                             unsigned& index, void*& address) {
    sCommand c{};
    c.id = kMalloc;
    c.endpoint = endpoint;
    c.size = size;
    const int rc = Post(c);
    if (rc == 0) {
        handle = c.handle;
        index = c.index;
        address = c.address;
    }
    return rc;
}

int CDMediaBusManager::IpcSharedMemoryFree(unsigned endpoint, void* address, unsigned index) {
    sCommand c{};
    c.id = kFree;
    c.endpoint = endpoint;
    c.address = address;
    c.index = index;
    return Post(c);
}

int CDMediaBusManager::SendBufMsg(unsigned endpoint, unsigned sapId, const void* payload,
                                  unsigned payloadLength, unsigned count, void* const* buffers,
                                  const uint64_t* sizes, const uint32_t* references) {
    sCommand c{};
    c.id = kSend;
    c.endpoint = endpoint;
    c.sapId = sapId;
    c.payload = payload;
    c.payloadLength = payloadLength;
    c.count = count;
    c.buffers = buffers;
    c.sizes = sizes;
    c.references = references;
    // A receiver answering from its callback runs on the manager's own task, which would wait
    // for ever on itself for the send: the message goes out there and then.
    if (Task() && kfx::os::TaskSelf() == Task())
        return DoSend(c);
    return Post(c);
}

int CDMediaBusManager::RegSAP(unsigned endpoint, unsigned sapId, Receiver receiver,
                              void* argument) {
    sCommand c{};
    c.id = kRegister;
    c.endpoint = endpoint;
    c.sapId = sapId;
    c.receiver = receiver;
    c.argument = argument;
    return Post(c);
}

int CDMediaBusManager::UnRegSAP(unsigned endpoint, unsigned sapId) {
    sCommand c{};
    c.id = kUnregister;
    c.endpoint = endpoint;
    c.sapId = sapId;
    return Post(c);
}

int CDMediaBusManager::PropertyWrite(uint32_t property, uint64_t value) {
    sCommand c{};
    c.id = kPropertyWrite;
    c.property = property;
    c.value = value;
    return Post(c);
}

eCDMediaBusManagerEndPointCBState CDMediaBusManager::EndpointState(unsigned endpoint) const {
    return endpoint < kEndpoints ? m_endpoints[endpoint].state
                                 : ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE;
}

void CDMediaBusManager::Info() const {
    CFilter::Info();
    InfoOut()("  total command acked = %d\n", static_cast<int>(m_acked));
    InfoOut()("  total command processed = %d\n", static_cast<int>(m_processed));
    InfoOut()("  total command failed = %d\n", static_cast<int>(m_failed));
    for (unsigned e = 0; e < kEndpoints; e++) {
        if (m_in[e])
            m_in[e]->Info();
        if (m_out[e])
            m_out[e]->Info();
    }
}
