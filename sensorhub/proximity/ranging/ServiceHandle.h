#pragma once

// The ranging supervisor's one path to the chip service: a FIFO of chip commands sent one at a
// time (each waits for its response), long commands split into fragments of at most 48 bytes,
// the chip service's packets and notifications checked and passed on, the periodic time sync, and
// the handshake with which the supervisor drains the queue after resetting its jobs.

#include <cstdint>

#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/RangingRecords.h"

// What the handle passes on to the supervisor.
class MistralHandleDelegate : public virtual RangingRecordSink {
public:
    // Kind 1 a response, 2 an event (header word, then the bytes), 3 a time-sync pair.
    virtual void handleMistralMessage(uint8_t kind, const uint8_t* data, uint32_t length) = 0;
    virtual void onCommandQueueDrained() = 0;

protected:
    ~MistralHandleDelegate() = default;
};

// The chip command header word.
namespace chip_header {
constexpr uint32_t kIdMask = 0x3FF;
inline uint32_t id(uint32_t h) {
    return h & kIdMask;
}
inline uint32_t group(uint32_t h) {
    return h >> 10 & 0xF;
}
inline uint32_t type(uint32_t h) {
    return h >> 14 & 0x3;
}
constexpr uint32_t kMultipart = 1u << 16;
inline uint32_t segment(uint32_t h) {
    return h >> 17 & 0x3;
}
inline uint32_t withSegment(uint32_t h, uint32_t s) {
    return (h & ~(3u << 17)) | kMultipart | s << 17;
}
}  // namespace chip_header

constexpr uint32_t kChipCommandMax = 48;

class VGLMistralServiceHandle {
public:
    static constexpr uint32_t kQueueEntries = 43;
    static constexpr uint64_t kResponseTimeoutUs = 500000;
    static constexpr uint64_t kTimeSyncPeriodUs = 1000000;

    explicit VGLMistralServiceHandle(MistralHandleDelegate* delegate);
    ~VGLMistralServiceHandle();

    SNXStatus init(SNXServiceRecord* chipService, RunLoop* loop);
    SNXStatus sendCommandFIFO(const uint8_t* command, uint32_t size);
    SNXStatus sendMultipartCommand(const uint8_t* command, uint32_t size);
    SNXStatus configureFWSleep(bool allow);
    SNXStatus sendRangeDisable(uint16_t session, uint8_t flag);
    SNXStatus sendSessionData(uint16_t session, const uint8_t* payload);
    SNXStatus sendWriteMacAddressCommand(uint64_t address);
    void clearCommandQueue();
    void activateTimeSync();
    void resetTimeSync();
    bool allowedToCommand();
    void setCommandState(uint8_t state);
    void setRoute(uint8_t route);

    // Events: the send event, the time-sync tick and the response time-out.
    void sendNextCommand();
    void onTimeSyncTimer();
    void onResponseTimeout();
    void runPending();
    static void handleServiceMessage(SNXArg self, SNXServiceRecord* record, const void* header,
                                     uint32_t headerLength, const void* data, uint32_t length,
                                     uint32_t flags);

    PLX_lock* lock() { return &lock_; }
    uint32_t queued() const { return count_; }
    // The command bytes of queue entry `i` from the head (for the tests and the drop on a refused
    // fragment).
    const uint8_t* queuedCommand(uint32_t i, uint32_t* length) const;
    bool waitingForResponse() const { return waiting_; }
    uint8_t commandState() const { return commandState_; }
    uint64_t enqueuedWhileResetting = 0;
    uint8_t route = 1;
    uint16_t missedTimeSync() const { return missed_; }
    bool timeSyncRunning() const { return timeSyncRunning_; }

private:
    struct Entry {
        bool present;
        uint8_t packet[5 + kChipCommandMax];  // The chip service's command 40 input.
        uint32_t size;
    };
    enum Event : uint8_t { kSend, kTimeSync, kResponse, kEvents };
    void signal(Event e);
    bool popFront();
    void completeResponse();
    void handleChipPacket(uint16_t code, const uint8_t* data, uint32_t length);

    PLX_lock lock_{};
    bool initialised_ = false;
    bool timeSyncRunning_ = false;
    MistralHandleDelegate* delegate_;
    struct {
        uint8_t type = 0;
        SNXArg argument = 0;
    } subscription_;
    uint8_t commandState_ = 0;
    SNXServiceRecord* chip_ = nullptr;
    RunLoop* loop_ = nullptr;
    RunLoopEvent sendEvent_{};
    SNXEventTimer timeSyncTimer_{};
    SNXEventTimer responseTimer_{};
    uint32_t pending_ = 0;
    bool waiting_ = false;
    bool timeSyncPending_ = false;
    uint16_t missed_ = 0;
    Entry entries_[kQueueEntries] = {};
    uint16_t read_ = 0;
    uint16_t write_ = 0;
    uint64_t count_ = 0;
};
