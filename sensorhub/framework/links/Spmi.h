#pragma once

// The SPMI links to the radio chips: the baseband (slave 13) both ways and the Bluetooth chip
// (slave 14), which only sends. A transport moves one packet at a time through the chip's
// register window; an SPMI endpoint wakes the chip before it sends and holds packets meanwhile;
// the baseband service speaks the baseband's packet protocol.

#include <atomic>
#include <cstdint>

#include "kit/devices/spmi.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"

// Kit statuses of the SPMI driver as framework statuses.
SNXStatus SNX_spmi_translate(PLX_status status);

struct SpmiTransportConfig {
    uint8_t dataReadyLine;  // 255: none.
    uint8_t readyToReceiveLine;
    uint8_t afterRead;  // Register 0 after a packet was read.
    uint8_t doorbell;   // Register 0 after a packet was written.
    uint8_t release;
    uint8_t assert;
    uint16_t transmitWindow;
    uint16_t receiveRegister;
    uint16_t pad;
    uint32_t receiveTimeoutMs;
    uint32_t transmitTimeoutMs;
};
static_assert(sizeof(SpmiTransportConfig) == 20);

extern const SpmiTransportConfig kBasebandSpmi;
extern const SpmiTransportConfig kBluetoothSpmi;

// Register access to one slave.
class SpmiPort {
public:
    virtual ~SpmiPort() = default;
    virtual SNXStatus read(uint32_t address, uint8_t* buffer, uint32_t length) = 0;
    virtual SNXStatus write(uint32_t address, const uint8_t* buffer, uint32_t length) = 0;
    virtual SNXStatus writeRegister0(uint8_t value) = 0;
    virtual SNXStatus attach(uint32_t line, void (*handler)(void*), void* argument) = 0;
};

// The kit's SPMI controller and a slave id.
class KitSpmiPort final : public SpmiPort {
public:
    KitSpmiPort(plx_dev_spmi* controller, uint32_t slave)
        : controller_(controller), slave_(slave) {}
    SNXStatus read(uint32_t address, uint8_t* buffer, uint32_t length) override;
    SNXStatus write(uint32_t address, const uint8_t* buffer, uint32_t length) override;
    SNXStatus writeRegister0(uint8_t value) override;
    SNXStatus attach(uint32_t line, void (*handler)(void*), void* argument) override;

private:
    plx_dev_spmi* controller_;
    uint32_t slave_;
};

// What a transport tells its endpoint.
class SpmiTransportClient {
public:
    virtual void packetReceived(const uint8_t* data, uint32_t length) = 0;
    virtual void sendDone() = 0;

protected:
    ~SpmiTransportClient() = default;
};

// The baseband's packet: "OCP", type, u16 total length, flags, sequence, payload, CRC-16/MODBUS.
constexpr uint32_t kBasebandMaxPacket = 256;
constexpr uint32_t kBasebandOverhead = 10;
uint16_t SNX_crc16_modbus(const uint8_t* bytes, uint32_t length);
// The packet's length, or 0 when the payload does not fit.
uint32_t SNX_baseband_build(uint8_t type, uint8_t flags, const void* payload, uint32_t length,
                            uint8_t* out);

class SpmiTransport {
public:
    enum Counter : uint32_t {
        kSent,
        kReceived,
        kTxErrors,
        kRxErrors,
        kWriteTimeouts,
        kWriteNacks,
        kReadTimeouts,
        kReadParity,
        kReg0Timeouts,
        kReg0Nacks,
        kCounters
    };
    enum ReadStatus : uint32_t { kComplete = 0, kError = 1, kMore = 2, kWait = 3 };

    SpmiTransport(uint32_t id, const SpmiTransportConfig& config, SpmiPort* port, const char* name)
        : id_(id), config_(config), port_(port), name_(name) {}
    virtual ~SpmiTransport() = default;

    virtual SNXStatus start(RunLoop* loop);
    virtual SNXStatus send(const SNXIovec* pieces, uint32_t count);
    virtual SNXStatus prepare(const SNXIovec*, uint32_t) { return kSNXErrorUnsupported; }
    virtual uint32_t pump() { return kError; }  // 0 done, 1 error, 2 more, 3 wait.
    virtual void resetReceive() = 0;
    virtual uint32_t read() = 0;
    virtual const uint8_t* packetData() const = 0;
    virtual uint32_t packetLength() const = 0;
    virtual SNXStatus powerAssert() { return kSNXSuccess; }
    virtual SNXStatus powerRelease() { return kSNXSuccess; }

    SNXStatus regRead(uint32_t address, uint8_t* buffer, uint32_t length);
    SNXStatus regWrite(uint32_t address, const uint8_t* buffer, uint32_t length);
    SNXStatus reg0Write(uint8_t value);

    void setClient(SpmiTransportClient* client) { client_ = client; }
    uint16_t counter(Counter c) const { return counters_[c]; }
    uint32_t transmitState() const { return txState_.load(); }
    // The chip's lines, as its interrupts call them.
    static void dataReadyInterrupt(void* self);
    static void readyToReceiveInterrupt(void* self);
    // The events' work, on the transport's loop.
    void transmit();
    void receive();

protected:
    void trace(uint32_t point, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
    void count(Counter c) { ++counters_[c]; }
    void countPower(uint32_t which) { ++power_[which]; }

    uint32_t id_;
    SpmiTransportConfig config_;
    SpmiPort* port_;
    const char* name_;
    SpmiTransportClient* client_ = nullptr;
    uint16_t power_[4] = {};  // Asserts, assert errors, releases, release errors.
    uint16_t counters_[kCounters] = {};
    uint64_t lastRxError_ = 0, lastRxInterrupt_ = 0, lastRxPacket_ = 0;
    RunLoop* loop_ = nullptr;
    RunLoopEvent txEvent_{}, rxEvent_{};
    SNXTimer rxTimeout_{}, txTimeout_{};
    std::atomic<uint32_t> txState_{0};
    uint32_t rxState_ = 0;
    std::atomic<uint32_t> unserved_{0};
    uint64_t rxTimeoutUs_ = 0, txTimeoutUs_ = 0;

private:
    void transmitFinished(bool error);
    void receiveFinished(uint32_t status);
    static uint32_t txEvent(void* self);
    static uint32_t rxEvent(void* self);
    static void txTimeoutExpired(void* self, RunLoopCallbackEvent*);
    static void rxTimeoutExpired(void* self, RunLoopCallbackEvent*);
};

class BasebandSpmiTransport final : public SpmiTransport {
public:
    BasebandSpmiTransport(SpmiPort* port) : SpmiTransport(0, kBasebandSpmi, port, "BB") {}
    SNXStatus prepare(const SNXIovec* pieces, uint32_t count) override;
    uint32_t pump() override;
    void resetReceive() override;
    uint32_t read() override;
    const uint8_t* packetData() const override { return rx_; }
    uint32_t packetLength() const override { return rxFill_; }
    SNXStatus powerAssert() override;
    SNXStatus powerRelease() override;

private:
    uint8_t tx_[kBasebandMaxPacket] = {};
    uint32_t txFill_ = 0, txSent_ = 0;
    uint8_t window_ = 0;
    uint8_t waiting_ = 0;
    uint8_t readOffset_ = 0;
    uint8_t rx_[kBasebandMaxPacket] = {};
    uint32_t rxFill_ = 0;
};

class BluetoothSpmiTransport final : public SpmiTransport {
public:
    BluetoothSpmiTransport(SpmiPort* port) : SpmiTransport(1, kBluetoothSpmi, port, "BT") {}
    SNXStatus send(const SNXIovec*, uint32_t) override { return kSNXErrorUnsupported; }
    void resetReceive() override;
    uint32_t read() override;
    const uint8_t* packetData() const override { return rx_; }
    uint32_t packetLength() const override { return rxFill_; }

private:
    uint8_t rx_[64] = {};
    uint32_t rxFill_ = 0;
    uint8_t readOffset_ = 0;
};

// An endpoint to a radio chip: wakes it before sending and holds packets while it wakes.
class SpmiEndpoint final : public SharedMemoryEndpoint, public SpmiTransportClient {
public:
    static constexpr uint64_t kWakeTime = 1000;

    SpmiEndpoint(uint16_t kind, const char* name, SpmiTransport* transport,
                 HistoryAllocator* history)
        : SharedMemoryEndpoint(kind, name, 0, static_cast<uint8_t>(kind)), transport_(transport) {
        history_ = history;
        transport->setClient(this);
    }
    SNXStatus init(RunLoop* loop, uint32_t argument) override;
    void start(RunLoop* loop) override;
    uint32_t send(uint32_t client, const SNXIovec* pieces, uint32_t count, uint32_t flags,
                  uint32_t value) override;
    uint32_t pushHistorical(uint32_t mode, uint32_t client, const SNXIovec* pieces, uint32_t count,
                            uint32_t flags, uint32_t value) override;
    void packetReceived(const uint8_t* data, uint32_t length) override;
    void sendDone() override;

private:
    static void wakeExpired(void* self, RunLoopCallbackEvent*);
    uint32_t transmitNow(const SNXIovec* pieces, uint32_t count, bool* held);

    SpmiTransport* transport_;
    SNXTimer wake_{};
    bool ready_ = false;
};

// The baseband's service: pings, requests from and to the motion service, radio motion context.
class BasebandService final : public SNXService {
public:
    SNXStatus probe(RunLoop* loop, uint32_t* priority) override;
    void systemReady(RunLoop* loop) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event, SNXArg a,
                                      SNXArg b) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;

    // A packet of `type` to the baseband.
    SNXStatus sendPacket(uint8_t type, uint8_t flags, const void* payload, uint32_t length);
    // A packet the baseband sent (message 267).
    SNXStatus receivePacket(const uint8_t* packet, uint32_t length);

private:
    static void motionContext(SNXArg self, SNXServiceRecord* record, const void* header,
                              uint32_t headerLength, const void* data, uint32_t length,
                              uint32_t flags);

    SharedMemoryEndpoint* spmi_ = nullptr;
    SNXServiceRecord* client_ = nullptr;
    std::atomic<uint32_t> sequence_{0};
    uint8_t ping_[246] = {};
    uint32_t pingLength_ = 0;
    bool pingKept_ = false;
    SNXReplyDescriptor* pending_ = nullptr;
    bool requestPending_ = false;
};

// The radio motion context: radio line 21 from bit 0, line 35 from bit 1.
SNXStatus radio_set_motion_context(uint32_t bits);

// One timed pulse at a time, armed by the hardware-specific part; the elapsed time once it ended.
class PulseGenerator {
public:
    virtual ~PulseGenerator() = default;
    SNXStatus start(uint32_t mode, uint64_t duration);
    SNXStatus getElapsed(uint64_t* out) const;
    // Called by the hardware-specific part when the pulse has ended.
    void finished();
    bool running() const { return running_; }

protected:
    virtual SNXStatus arm(uint64_t duration) = 0;

private:
    bool running_ = false;
    uint32_t mode_ = 0;
    uint64_t duration_ = 0;
    uint64_t startTime_ = 0;
    uint64_t endTime_ = 0;
};

// A byte log that wraps, read oldest first.
class RingLog {
public:
    RingLog(uint8_t* buffer, uint32_t size) : buffer_(buffer), size_(size) {}
    void append(const void* data, uint32_t length);
    // The log into `out` when it holds the whole log: its length; else 0.
    uint32_t snapshot(void* out, uint32_t size);

private:
    PLX_lock lock_{};
    uint8_t* buffer_;
    uint32_t size_;
    uint32_t write_ = 0;
    bool wrapped_ = false;
};
