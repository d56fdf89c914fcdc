#pragma once

// "mistral": the ultra-wideband radio chip's service. It boots the chip (three firmware segments
// downloaded while the chip reports its progress in its status register and raises its host-wake
// line), then carries the chip's packets: commands from the host or the ranging supervisor go out
// one at a time, and responses and events are routed by packet type to the host, to local clients
// (the supervisor, the time sync) or into the chip log.

#include <atomic>
#include <cstdint>

#include "kit/devices/transient.h"
#include "kit/endpoints/statreport.h"
#include "kit/kernel/lock.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/endpoints/iop_ringbuffer.h"
#include "sensorhub/proximity/ranging/MistralPacket.h"

// The chip's side of the service: the bus sequencer's register, download and receive channels
// and the two lines (host wake in, time sync out). The board supplies it.
class MistralService;
class RunLoop;

class MistralWire {
public:
    // Sets up the register channel and binds the host-wake line to the service's handler, on
    // `loop`; before any other call.
    virtual void open(MistralService*, RunLoop*) {}
    // Whether the download channel may read `bytes` from `address` (a segment of the host's).
    virtual bool reachable(uint64_t, uint64_t) { return true; }
    // One full-duplex transfer on the register channel: `frame` goes out and is overwritten by
    // what came back. A kit status.
    virtual PLX_status exchange(uint8_t* frame, uint32_t length) = 0;
    // Downloads `frameCount` frames of `frameSize` bytes from `address`, in chunks; the service's
    // download event is signalled after each chunk, and `chunkDone` programs the next.
    virtual void startSegment(uint64_t address, uint32_t frameSize, uint32_t frameCount) = 0;
    virtual void chunkDone() = 0;
    virtual void stopDownload() = 0;
    // The receive channel: each rise of the chip's interrupt line clocks one entry in.
    virtual void armReceive() = 0;
    virtual void stopReceive() = 0;
    // One entry and its stamp (24 MHz ticks); PLX_OK, or 0x80000010 when none is left.
    virtual PLX_status readEntry(uint8_t* entry, uint64_t* ticks) = 0;
    virtual void rearmReceive() = 0;
    virtual void setHostWakeInterrupt(bool enabled) = 0;
    // Drives the time-sync line (bit 0 of its pin register).
    virtual void setSyncLevel(uint8_t level) = 0;

protected:
    ~MistralWire() = default;
};

// Chip registers.
enum : uint8_t {
    kMistralRegStatus = 0,
    kMistralRegBootCommand = 1,
    kMistralRegInfo = 2,
    kMistralRegVersion = 3,
    kMistralRegIdLow = 4,
    kMistralRegIdHigh = 5,
    kMistralRegBlock = 6,         // 32 bytes.
    kMistralRegCalibration = 14,  // 8 bytes.
    kMistralRegControl = 16,
};

// Status register bits.
namespace mistral_status {
constexpr uint16_t kStage = 0x3;
constexpr uint16_t kCrd = 1u << 2;
constexpr uint16_t kDrd = 1u << 3;
constexpr uint16_t kMrx = 1u << 4;
constexpr uint16_t kPok = 1u << 5;
constexpr uint16_t kNonce = 1u << 6;
constexpr uint16_t kApCrd = 1u << 7;
constexpr uint16_t kApDrd = 1u << 8;
constexpr uint16_t kAppOk = 1u << 9;
// The low 7 bits read 5 after the chip has reset itself.
inline bool chipReset(uint16_t status) {
    return (status & 0x7F) == 5;
}
}  // namespace mistral_status

// The firmware descriptor of command 33: one entry per segment.
struct [[gnu::packed]] MistralSegment {
    uint64_t address;
    uint32_t frameSize;
    uint32_t frameCount;
    uint32_t bootParameter;
    uint32_t reserved;
};
static_assert(sizeof(MistralSegment) == 24);

// Command 35 and 40 records as the queue holds them.
struct MistralCommandRecord {
    uint8_t type;
    uint8_t route;       // 1 host, 2 local clients.
    uint16_t timeoutMs;  // 0: 500 ms.
    uint8_t length;
    uint8_t payload[kMistralMaxCommandPayload];
};
constexpr uint32_t kMistralQueueElement = 70;
constexpr uint32_t kMistralQueueBytes = 280;  // Three records; one slot stays free.

// What a local data client of the service registers as its context: the packet type it takes.
struct MistralSubscription {
    uint8_t type;
    SNXArg argument;
};

struct MistralStatistics {
    uint8_t errors[kMistralLinkErrorKinds];
    uint32_t packetsSent[kMistralPacketTypes];
    uint32_t responses[kMistralPacketTypes];
    uint32_t events[kMistralPacketTypes];
    uint8_t emptyPackets;
    uint32_t logStaged;
    uint64_t logFlushed;
    uint32_t logDropped;
    uint8_t responseTimeouts;
    uint8_t sequenceMismatches;
};

class MistralService;

// The link statistics as reporting channels: 14 of them, in group "MistralService", each read
// through a getter on the service's counters.
constexpr uint32_t kMistralStatisticsChannels = 14;
void MistralStatisticsChannels(MistralService* service,
                               PLX_statreport_descriptor (&out)[kMistralStatisticsChannels]);

// The chip's log: payloads of log packets staged in Vigil's memory, moved in batches into a ring
// that the host provides in its own memory.
class MistralLogDRAMBuffer {
public:
    static constexpr uint32_t kCapacity = 4096;
    static constexpr uint32_t kFlushThreshold = 3072;

    MistralLogDRAMBuffer();
    // Copies when the staged bytes stay below the capacity; false (nothing copied) otherwise.
    bool append(const void* data, uint32_t length);
    uint32_t used();
    void clear();
    const uint8_t* data() const { return staging_; }

    SNXStatus bind(uint64_t address, uint64_t size);
    bool bound() const { return ring_.shared != nullptr; }
    // Writes the staged bytes into the ring as one record, dropping its oldest records for room.
    void writeRing(const uint8_t* bytes, uint32_t length);

private:
    PLX_lock lock_{};
    uint8_t staging_[kCapacity];
    uint32_t fill_ = 0;
    iop_ringbuffer ring_{};
    PLX_transient* mapping_ = nullptr;
};

// The sync line's pulse: each edge with its time, taken with interrupts masked so that the two
// are as close as the hardware allows.
class MistralSyncPulse {
public:
    explicit MistralSyncPulse(MistralWire* wire) : wire_(wire) {}
    void setLevel(uint8_t level, uint64_t* time);

private:
    MistralWire* wire_;
};

// The time sync: a 15 ms low pulse on the sync line; the chip's next time report is paired with
// the Vigil time of the pulse's rising edge.
class MistralTimesync final : public SNXServiceExtension {
public:
    static constexpr uint64_t kPulseUs = 15000;

    explicit MistralTimesync(MistralService* service) : service_(service) {}
    ~MistralTimesync();
    SNXStatus init(RunLoop* loop) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;

    SNXStatus startPulse();
    void pulseExpired();
    bool pulseRunning() const { return busy_.load(); }
    static void onPacket(SNXArg self, SNXServiceRecord* record, const void* header,
                         uint32_t headerLength, const void* data, uint32_t length, uint32_t flags);

    uint64_t lastVigilTime = 0;
    uint64_t lastChipTime = 0;

private:
    MistralService* service_;
    std::atomic<bool> busy_{false};
    uint64_t startTime_ = 0;
    uint64_t endTime_ = 0;
    _plx_timer_call timer_{};
    MistralSubscription subscription_{3, 0};
};

class MistralService final : public SNXService {
public:
    enum Event : uint8_t {
        kEventHostWake,
        kEventTransition,
        kEventPacket,
        kEventDownload,
        kEventTransmit,
        kEventResponseTimeout,
        kEventLogFlush,
        kEvents,
    };

    explicit MistralService(MistralWire* wire);
    // Never destroyed on the image; a test's service takes its timers with it.
    ~MistralService();

    SNXStatus init(RunLoop* loop) override;
    SNXStatus start(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;

    // Event handlers; on the image the run loop calls them, and `runPending` runs those that were
    // signalled while no loop was attached.
    void handleHostWake();
    void handleTransition();
    void receivePackets();
    void transmitNext();
    void responseTimeout();
    void flushLogToDRAM();
    void runPending();

    void signal(Event event);
    void notifyClients(uint16_t code, uint32_t flags, const void* payload, uint32_t length);
    SNXStatus readStatus(uint16_t* status);
    SNXStatus writeRegister(uint8_t reg, uint32_t value);
    SNXStatus readRegister(uint8_t reg, uint32_t* value);
    SNXStatus readRegisterBlock(uint8_t reg, void* out, uint32_t length);
    SNXStatus enqueueCommand(const MistralCommandRecord& record);

    MistralWire* wire() { return wire_; }
    uint32_t state() const { return state_; }
    uint32_t queuedCommands() const { return queue_.count(); }
    bool responseOutstanding() const { return outstanding_; }
    const MistralStatistics& statistics() const { return stats_; }
    MistralLogDRAMBuffer& log() { return log_; }
    MistralTimesync& timesync() { return timesync_; }

    // Registers one reporting channel; the kit's by default (start waits for the host).
    PLX_status (*addStatisticsChannel)(const PLX_statreport_descriptor&) =
        PLX_statreport_add_channel;

    uint8_t routes[kMistralPacketTypes] = {1, 0, 1, 2, 1, 1};
    uint16_t monitorMask = 0;
    uint8_t logEnabled = 1;
    uint8_t verbose = 1;

private:
    struct FsmEvent {
        uint32_t kind;  // 1 firmware descriptor, 3 host wake, 4 internal transition.
        uint16_t status;
    };
    void fsmHandle(FsmEvent event);
    void enterState(uint32_t state, FsmEvent event);
    void recoverFromReset();
    SNXStatus transfer(uint8_t reg, uint8_t opcode, const void* write, void* read, uint32_t length);
    SNXStatus queueChecked(uint8_t type, uint8_t route, uint16_t timeout, uint8_t length,
                           const uint8_t* payload);
    void reportLinkError(MistralLinkError kind, uint64_t argument, const uint8_t* packet);
    void monitor(uint8_t direction, uint8_t route, const uint8_t* packet, uint32_t length,
                 uint64_t time);
    void deliver(const MistralPacketHeader& header, const uint8_t* payload, uint32_t length,
                 uint8_t route);
    void sendToHost(const SNXIovec* pieces, uint32_t count, uint32_t flags);

    MistralWire* wire_;
    RunLoopEvent events_[kEvents];
    uint32_t pending_ = 0;
    bool eventsBound_ = false;
    uint32_t state_ = 0;
    MistralSegment segments_[3] = {};
    PLX_lock queueLock_{};
    uint8_t queueStorage_[kMistralQueueBytes] = {};
    CircularQueue queue_;
    bool outstanding_ = false;
    SNXEventTimer responseTimer_{};
    uint16_t expectedSequence_ = 0;
    uint8_t nonceReported_ = 0;
    MistralStatistics stats_{};
    MistralLogDRAMBuffer log_;
    MistralTimesync timesync_{this};
};

// The system-wide transmit sequence counter: the first command carries 1.
uint16_t MistralNextSequence();
