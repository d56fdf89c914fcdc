#pragma once

// The media bus to another coprocessor over up to four endpoints. Each endpoint is a pair of
// inter-processor rings that the host sets up: one this side reads, one it writes. Over it the
// sides exchange pings, the announcement and withdrawal of shared buffers (remap, unmap), and
// buffer messages to numbered service access points (SAPs). All the work runs in the manager's
// own task; public operations post a command to it and wait for it to finish.

#include <cstddef>
#include <cstdint>

#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/containers.h"

inline constexpr uint32_t kMediaBusMagic = 0x5A5AF0F0;
inline constexpr uint16_t kMediaBusNoAnswer = 0xFFFE;
inline constexpr size_t kMediaBusMaxBuffers = 8;
inline constexpr size_t kMediaBusMessageBytes = 1024;
inline constexpr size_t kMediaBusMaxPayload = 812;

enum eMediaBusType : uint32_t {
    kMediaBusPing = 0,
    kMediaBusRemap = 1,
    kMediaBusUnmap = 2,
    kMediaBusBuffers = 3
};

struct sCDMediaBusHeader {
    uint32_t zero0;
    uint32_t type;
    uint32_t length;
    uint32_t counter;
    uint32_t zero1[2];
    uint16_t status;  // 0 done, 1 no room to map, 3 mapping not found
    uint16_t answer;  // 1 in an answer
    uint32_t zero2;
    uint32_t magic;
    uint16_t commandIndex;  // kMediaBusNoAnswer: no answer wanted
    uint8_t zero3[6];
};
static_assert(sizeof(sCDMediaBusHeader) == 0x2C);

struct sCDMediaBusPing {
    sCDMediaBusHeader header;
    char text[32];
};
static_assert(sizeof(sCDMediaBusPing) == 76);

struct __attribute__((packed)) sCDMediaBusManagerEndPointRemapCmd {
    sCDMediaBusHeader header;
    uint32_t handle;
    uint64_t size;
};
static_assert(sizeof(sCDMediaBusManagerEndPointRemapCmd) == 56);

struct __attribute__((packed)) sCDMediaBusManagerEndPointSendBufMsgCmd {
    sCDMediaBusHeader header;
    uint32_t sapId;
    uint32_t count;
    uint32_t handles[kMediaBusMaxBuffers];
    uint64_t offsets[kMediaBusMaxBuffers];
    uint64_t sizes[kMediaBusMaxBuffers];
    // The payload follows.
};
static_assert(sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) == 0xD4);

struct __attribute__((packed)) sCDMediaBusManagerRecvBufMsg {
    uint8_t zero[16];
    uint32_t endpoint;
    uint32_t sapId;
    uint32_t count;
    uint64_t addresses[kMediaBusMaxBuffers];
    uint64_t sizes[kMediaBusMaxBuffers];
    uint32_t references[kMediaBusMaxBuffers];
};
static_assert(sizeof(sCDMediaBusManagerRecvBufMsg) == 188);

enum eCDMediaBusManagerEndPointCBState : uint32_t {
    ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE = 0,
    ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING = 1,
    ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_CLOSING = 2,
};

class CDMediaBusManager : public CFilter {
public:
    static constexpr unsigned kEndpoints = 4;
    static constexpr unsigned kSaps = 16;
    static constexpr unsigned kBuffers = 32;
    static constexpr uint32_t kMappedReference = 0xFF000000;
    using Receiver = int (*)(sCDMediaBusManagerRecvBufMsg* record, unsigned int recordSize,
                             void* payload, unsigned int payloadLength, void* argument);

    CDMediaBusManager(const char* name, CObject* parent, int priority, size_t commandDepth,
                      bool formatRings, bool maskHandles);
    ~CDMediaBusManager() override;
    void Info() const override;

    int IpcEndpointSet(unsigned endpoint, uint64_t readRing, unsigned readLength,
                       uint64_t writeRing, unsigned writeLength, uint64_t peerDoorbell,
                       unsigned peerDoorbellValue, unsigned interrupt, uint64_t ackRegister,
                       unsigned ackValue);
    int IpcEndpointUnset(unsigned endpoint);
    // The peer's registers that an endpoint's doorbell may name, [base, base + size) by the low
    // 28 bits through which the fabric's window shows them. Nothing answers a write elsewhere in
    // the window, so an endpoint whose doorbell lies outside them is refused. Until it is set,
    // any register may be named.
    void PeerDoorbellsSet(uint64_t base, uint64_t size);
    int IpcSharedMemoryMalloc(unsigned endpoint, size_t size, unsigned& handle, unsigned& index,
                              void*& address);
    int IpcSharedMemoryFree(unsigned endpoint, void* address, unsigned index);
    int SendBufMsg(unsigned endpoint, unsigned sapId, const void* payload, unsigned payloadLength,
                   unsigned count, void* const* buffers, const uint64_t* sizes,
                   const uint32_t* references);
    int RegSAP(unsigned endpoint, unsigned sapId, Receiver receiver, void* argument);
    int UnRegSAP(unsigned endpoint, unsigned sapId);
    // Property 1 with a non-zero value pings every running endpoint.
    int PropertyWrite(uint32_t property, uint64_t value);
    eCDMediaBusManagerEndPointCBState EndpointState(unsigned endpoint) const;

    static constinit CDMediaBusManager* instance;

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    long SignalProcessor(long semaphore) override;

private:
    struct sBufferInfo {
        uint32_t handle;
        uint64_t size;
        uint64_t address;
        uint32_t local;  // allocated here, or mapped
        uint32_t inUse;
        uint64_t references;
        // A mapping that the peer's unmap gave back while a receiver still held a buffer of it:
        // the entry stays for that reference, and the mapping is not given back again.
        uint32_t released = 0;
    };
    struct sSap {
        uint32_t id;
        uint32_t inUse;
        Receiver receiver;
        void* argument;
    };
    struct sEndpoint {
        eCDMediaBusManagerEndPointCBState state;
        sSap saps[kSaps];
        uint32_t allocated;
        uint32_t mapped;
        sBufferInfo allocatedBuffers[kBuffers];
        uint32_t allocatedCount;
        sBufferInfo mappedBuffers[kBuffers];
        uint32_t mappedCount;
    };
    struct sCommand;

    int Post(sCommand& command);
    void CmdPropertyAccess(sCommand& command, bool write);
    int DoSet(const sCommand& c);
    int DoUnset(unsigned e);
    int DoMalloc(sCommand& c);
    int DoFree(const sCommand& c);
    int DoSend(const sCommand& c);
    void Receive(unsigned e);
    void Serve(unsigned e, uint8_t* message, size_t length);
    bool Write(unsigned e, const void* message, size_t length);
    void FillHeader(sCDMediaBusHeader& h, eMediaBusType type, uint32_t length, uint16_t index);
    void Ping(unsigned e);

    bool m_noAnswer = false;
    uint64_t m_acked = 0;
    uint64_t m_processed = 0;
    uint64_t m_failed = 0;
    uint32_t m_counter = 0;
    bool m_maskHandles;
    size_t m_commandDepth;
    uint64_t m_doorbellsBase = 0;
    uint64_t m_doorbellsSize = 0;
    bool m_configured[kEndpoints] = {};
    CIOPRingBuffer* m_in[kEndpoints] = {};
    CIOPRingBuffer* m_out[kEndpoints] = {};
    sEndpoint m_endpoints[kEndpoints] = {};
    long m_ringSemaphores[kEndpoints] = {};
    kfx::os::ResourceId m_lock = 0;
    CIndexPool* m_indices[kEndpoints] = {};
    bool m_format;
    alignas(16) uint8_t m_scratch[kMediaBusMessageBytes] = {};
};
