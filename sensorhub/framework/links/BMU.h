#pragma once

// The link with the board management unit: a ring pair with an interrupt each way, over which
// Vigil reads and writes the unit's keys (one request in flight, up to four queued) and receives
// its ready report, its charge-path reports and its key events. bmu-control is the host's front
// (rings, doorbell, switch, BMU GPIO lines); bmu owns the queue and what the unit sends.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "platform/registers.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"

class InterruptSharedMemoryEndpoint;

// Message 32 of the bmu service, 40 bytes.
struct BMUKeyRequest {
    void (*completion)(void* argument, uint32_t status, const uint8_t* value, uint32_t length);
    void* argument;
    uint32_t key;  // Four characters, the first in the most significant byte.
    uint32_t write;
    uint8_t value[8];
    uint64_t length;
};
static_assert(sizeof(BMUKeyRequest) == 40);

class BMUService final : public SNXService {
public:
    static constexpr uint32_t kQueue = 4;
    static constexpr uint64_t kAnswerTimeout = 500000;
    static constexpr uint64_t kReadyTimeout = 60000000;
    static constexpr uint32_t kAcknowledgeKey = 0x6F6B676F;  // "okgo"

    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    // Key requests (message 32, a `BMUKeyRequest`) name a function to call, so they are taken
    // only from senders in the firmware, which pass the "bmu" record itself as the client (e).
    void dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                         SNXArg e) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* target, uint32_t event, SNXArg a,
                                      SNXArg b) override;
    bool forwardsToEndpoint() const override { return false; }
    SNXStatus peerPacket(uint32_t message, const void* packet, uint32_t size, uint32_t flags,
                         SharedMemoryEndpoint* from, SNXMessageContext* context) override;

    void setDoorbell(uint32_t offset, uint32_t value);
    static void notifyPeer(void* self);

    bool ready() const { return ready_; }
    uint32_t queued() const { return count_; }
    bool busy() const { return busy_; }

private:
    void sendNext();
    void completeRequest(const uint8_t* answer, uint32_t length, bool timedOut);
    static void timerExpired(void* self, RunLoopCallbackEvent*);
    void readyTimedOut();
    void linkReady();
    void chargePath(const uint8_t* payload, uint32_t length);
    void keyEvent(const uint8_t* payload, uint32_t length);

    SNXServiceRecord* compass_ = nullptr;
    SNXServiceRecord* motion_ = nullptr;
    uint16_t tags_ = 0;
    uint16_t inFlightTag_ = 0;
    uint32_t doorbellOffset_ = 0;
    uint32_t doorbellValue_ = 0;
    bool doorbellSet_ = false;
    RegisterBlock doorbells_;
    bool ready_ = false;
    bool waiting_ = false;
    BMUKeyRequest queue_[kQueue] = {};
    PLX_lock lock_{};
    uint32_t count_ = 0;
    bool busy_ = false;
    SNXTimer timer_{};
};

class BMUControlService final : public SNXService {
public:
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;

private:
    InterruptSharedMemoryEndpoint* link_ = nullptr;
    RunLoop* loop_ = nullptr;
    BMUService* bmu_ = nullptr;
    uint8_t on_ = 0;
};
