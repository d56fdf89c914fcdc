#pragma once

// Vigil's end of one channel to a peer: the host (mailbox shared-memory endpoints), the camera
// firmware and the board management unit (interrupt shared-memory endpoints), the radio chips
// (SPMI endpoints). A shared-memory endpoint moves records through three rings in one shared
// buffer: A to the peer, B from the peer, C the history ring that the host fetches; while the host
// sleeps reports wait in a history store.

#include <atomic>
#include <cstdint>

#include "kit/devices/transient.h"
#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/iop_ringbuffer.h"
#include "sensorhub/framework/snx.h"

class SharedMemoryEndpoint;

enum EndpointKind : uint16_t {
    kEndpointMailbox = 0,
    kEndpointCameraLink = 2,
    kEndpointBaseband = 3,
    kEndpointBmu = 4,
    kEndpointBluetooth = 8,
};

enum EndpointState : uint32_t {
    kPeerAsleep = 1,
    kPeerAwake = 2,
    kPeerWaking = 3,
    kPeerSleeping = 4,
    kPeerStopping = 5,
    kPeerStopped = 6,
};

enum : uint32_t {
    kEndpointKeepsHistory = 0x1,
    kEndpointHasRingC = 0x2,
    kEndpointNeverHolds = 0x4,
    kEndpointHeldWakes = 0x100,
    kEndpointStartedByOwner = 0x200,
    kEndpointPlainStart = 0x400,
    kEndpointNoSend = 0x1000,
    kEndpointNarrowIndices = 0x10000,
    kEndpointVersion6 = 0x20000,
    kEndpointMapFollowsPower = 0x40000,
    kEndpointHostGreets = 0x1000000,
    kEndpointNeedsStart = 0x2000000,
    kEndpointSerialised = 0x4000000,
};

// Records held while the host sleeps, shared by several endpoints. Never wraps a record: once it
// reaches its end it takes records again only after it has been drained empty.
class HistoryStore {
public:
    static constexpr uint16_t kNone = 0xFFFF;
    struct [[gnu::packed]] Record {
        uint64_t endpoint;
        uint16_t next;
        uint16_t previous;
        uint16_t sizeWord;  // (payload length + 12) | mode << 14.
        uint16_t pad;
        uint32_t client;
        uint32_t flags;
        uint32_t value;
    };
    static_assert(sizeof(Record) == 28);

    HistoryStore(uint8_t* buffer, uint16_t capacity, uint16_t threshold, uint8_t* resend)
        : buffer_(buffer), capacity_(capacity), threshold_(threshold), resend_(resend) {}
    // The loop on which a full drain runs when the store fills up.
    void attach(RunLoop* loop);
    void requestDrain();
    // 1 stored, 0 refused.
    uint32_t store(SharedMemoryEndpoint* endpoint, uint32_t mode, uint32_t client,
                   const SNXIovec* pieces, uint32_t count, uint32_t flags, uint32_t value);
    // Resends the held records of `endpoint` (or all) oldest first; at most `limit` (0: all).
    void sendToHistorical(SharedMemoryEndpoint* endpoint, uint32_t limit);
    uint32_t fill() const;
    uint16_t capacity() const { return capacity_; }
    uint16_t threshold() const { return threshold_; }
    bool empty() const { return newest_ == kNone; }

private:
    static uint32_t footprint(uint32_t length) { return (length + 31) & ~3u; }
    Record header(uint16_t at) const;
    void unlink(uint16_t at);

    PLX_lock lock_;
    PLX_lock resendLock_;
    RunLoopEvent drainEvent_;
    uint16_t oldest_ = kNone;
    uint16_t newest_ = kNone;
    uint8_t* buffer_;
    uint16_t capacity_;
    uint16_t threshold_;
    uint8_t* resend_;
};

// An endpoint's share of the history: held records, and for some a ring C.
class HistoryAllocator {
public:
    HistoryAllocator(HistoryStore* store, bool ringC) : store_(store), ringC_(ringC) {}
    uint32_t hold(SharedMemoryEndpoint* endpoint, uint32_t mode, uint32_t client,
                  const SNXIovec* pieces, uint32_t count, uint32_t flags, uint32_t value);
    bool hasRingC() const { return ringC_; }
    HistoryStore* store() const { return store_; }
    uint8_t percent = 50;

private:
    HistoryStore* store_;
    bool ringC_;
};

// A row of the sizing table.
struct SNXEndpointSizing {
    const char* name;
    uint8_t kind;
    uint8_t percent;
    uint32_t ringA;
    uint32_t ringB;
    uint32_t ringC;
};
SNXEndpointSizing* SNX_endpoint_sizing(uint16_t kind, const char* name);

class SharedMemoryEndpoint {
public:
    SharedMemoryEndpoint(uint16_t kind, const char* name, uint32_t flags, uint8_t number = 0);

    virtual SNXStatus init(RunLoop* loop, uint32_t argument);
    virtual void startOnRunLoop(RunLoop* loop);
    virtual void start(RunLoop* loop) = 0;
    virtual void wakeHost(uint32_t value) {}
    // 1 accepted (queued, held or routed), 0 dropped.
    virtual uint32_t send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                          uint32_t value) = 0;
    virtual void drain(void (*completion)(void*), void* argument) {}
    virtual void setBatchCount(uint32_t count) {}
    virtual void flush() {}
    virtual void setEnabled(bool on) {}
    virtual void sendDoorbell(uint32_t value) {}
    virtual void resize(uint32_t ringA, uint32_t ringB, uint32_t ringC, uint32_t percent) {}
    // The value handed over at start-up (the accelerometer's `aclH`).
    virtual void configure(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

    void setAdapter(EndpointAdapter* adapter) { adapter_ = adapter; }
    EndpointAdapter* adapter() const { return adapter_; }
    uint16_t kind() const { return kind_; }
    const char* name() const { return name_; }
    uint32_t flags() const { return flags_; }
    uint8_t number() const { return number_; }
    uint32_t state() const { return state_; }
    bool hostAwake() const { return state_ == kPeerAwake; }
    void setHistory(HistoryAllocator* history) { history_ = history; }
    HistoryAllocator* history() const { return history_; }
    SharedMemoryEndpoint* next() const { return next_; }
    static SharedMemoryEndpoint* first();
    // Moves held records into ring A or ring C: the store's resend.
    virtual uint32_t pushHistorical(uint32_t mode, uint32_t client, const SNXIovec* pieces,
                                    uint32_t count, uint32_t flags, uint32_t value);

protected:
    ~SharedMemoryEndpoint() = default;
    void setState(uint32_t state);

    uint32_t state_ = kPeerAsleep;
    PLX_lock lock_;
    uint32_t flags_;
    uint16_t kind_;
    const char* name_;
    uint8_t number_;
    EndpointAdapter* adapter_ = nullptr;
    HistoryAllocator* history_ = nullptr;
    RunLoopEvent event_;
    RunLoop* loop_ = nullptr;

private:
    SharedMemoryEndpoint* next_ = nullptr;
};

SharedMemoryEndpoint* SNX_endpoint_find(uint16_t kind, const char* name);

// An endpoint over record rings.
class RingEndpoint : public SharedMemoryEndpoint {
public:
    using SharedMemoryEndpoint::SharedMemoryEndpoint;

    uint32_t send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                  uint32_t value) override;
    void drain(void (*completion)(void*), void* argument) override;
    void setBatchCount(uint32_t count) override;
    void flush() override;
    uint32_t pushHistorical(uint32_t mode, uint32_t client, const SNXIovec* pieces, uint32_t count,
                            uint32_t flags, uint32_t value) override;

    iop_ringbuffer& ringA() { return a_; }
    iop_ringbuffer& ringB() { return b_; }
    iop_ringbuffer& ringC() { return c_; }
    uint32_t dropped() const { return dropped_; }

protected:
    ~RingEndpoint() = default;
    uint32_t enqueueReport(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                           uint32_t value);
    uint32_t pushRingA(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags);
    void setupRing(iop_ringbuffer& ring, uint8_t* area, uint32_t size, bool outgoing);
    void afterWrite(uint32_t oldWrite, uint32_t newWrite, uint32_t read);
    void drainRingB();

    iop_ringbuffer a_, b_, c_;
    PLX_lock ringLock_;
    PLX_lock drainLock_;
    uint16_t batch_ = 0;
    uint16_t sinceDoorbell_ = 0;
    uint32_t highWater_ = 0;
    bool aboveHighWater_ = false;
    bool loggedFull_ = false;
    bool pendingDoorbell_ = false;
    uint32_t dropped_ = 0;
    iop_ringbuffer_ops opsA_{}, opsB_{}, opsC_{};
};

// A mailbox endpoint to the host: its set-up handshake, the host's power messages, doorbells.
class MailboxSharedMemoryEndpoint final : public RingEndpoint {
public:
    MailboxSharedMemoryEndpoint(const char* name, uint32_t flags, HistoryAllocator* history,
                                EndpointAdapter* adapter);
    SNXStatus init(RunLoop* loop, uint32_t argument) override;
    void start(RunLoop* loop) override;
    void wakeHost(uint32_t value) override;
    uint32_t send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                  uint32_t value) override;
    void sendDoorbell(uint32_t value) override;
    void resize(uint32_t ringA, uint32_t ringB, uint32_t ringC, uint32_t percent) override;
    void configure(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override;

    uint32_t mailboxId() const { return id_; }
    bool ready() const { return ready_; }
    uint32_t setupState() const { return setup_; }
    uint32_t totalSize() const { return total_; }

private:
    static uint32_t receiveEvent(void* self);
    static bool mailboxHandler(void* self, uint64_t payload);
    static void drained(void* self);
    void setupStep(uint64_t message);
    void message(uint64_t payload);
    void post(uint8_t type, uint64_t value);
    void computeSize();

    uint32_t id_ = 0;
    uint32_t setup_ = 0;
    uint32_t sizeA_ = 0, sizeB_ = 0, sizeC_ = 0;
    uint32_t total_ = 0;
    uint64_t host_ = 0;
    PLX_transient* mapping_ = nullptr;
    uint8_t* buffer_ = nullptr;
    bool ready_ = false;
    volatile bool flushing_ = false;
    uint8_t wakeClient_ = 255;
    bool voteHeld_ = false;
    bool hasClient_ = false;
    PLX_lock voteLock_;
};

// A ring pair that the host gives to a link with another coprocessor, with an interrupt each way.
class InterruptSharedMemoryEndpoint final : public RingEndpoint {
public:
    InterruptSharedMemoryEndpoint(uint16_t kind, const char* name, uint32_t flags,
                                  EndpointAdapter* adapter);
    SNXStatus setupSharedMemory(uint64_t outAddress, uint32_t outSize, uint64_t inAddress,
                                uint32_t inSize);
    SNXStatus setupInterrupt(void (*notify)(void*), void* argument, uint32_t interrupt);
    void start(RunLoop* loop) override;
    void setEnabled(bool on) override;
    uint32_t send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                  uint32_t value) override;
    void sendDoorbell(uint32_t value) override;

    bool configured() const { return ringASet_ && interruptSet_; }
    bool hasRing() const { return ringASet_ || ringBSet_; }
    bool interruptSet() const { return interruptSet_; }
    bool started() const { return started_; }
    uint64_t lastInterrupt() const { return lastInterrupt_; }

private:
    static void interruptHandler(void* self);
    static uint32_t drainEvent(void* self);

    void (*notify_)(void*) = nullptr;
    void* notifyArgument_ = nullptr;
    uint32_t interrupt_ = 0;
    bool ringASet_ = false;
    bool ringBSet_ = false;
    bool interruptSet_ = false;
    bool started_ = false;
    uint64_t lastInterrupt_ = 0;
    PLX_transient* mappings_[2] = {};
};

// The two history stores.
HistoryStore* SNX_mailbox_history();
HistoryStore* SNX_spmi_history();
