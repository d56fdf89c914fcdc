#pragma once

// A ranging job: one host session (a service request) and the chip task it runs. The supervisor
// builds each job in a fixed slot, hands it chip responses and events, host triggers and
// Bluetooth connection events, and destroys it in place. This is the base that every job class
// shares, and the point-to-point job.

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"
#include "sensorhub/proximity/ranging/RangingRecords.h"
#include "sensorhub/proximity/ranging/Scheduler.h"

class RunLoop;
class VGLMistralCoex;
struct RangingAdvertisementElement;

// The chip start of a responder's session after an initiator's advertisement.
struct RangingResponderTiming {
    uint64_t address;
    uint64_t start;
    uint32_t uncertainty;
};

// What a job may ask of the supervisor.
class MistralJobOwner : public virtual RangingRecordSink {
public:
    virtual SNXStatus sendSessionData(uint16_t session, const uint8_t* payload) = 0;
    virtual bool isLogVerbose() = 0;
    virtual bool isCoexAllowed() = 0;
    virtual VGLMistralCoex* getCoex() = 0;
    // Bit 0 clear holds the chip awake, set releases the hold.
    virtual SNXStatus voteChipSleep(uint32_t vote) = 0;
    virtual bool convertTime(uint32_t from, uint32_t to, uint64_t time, uint64_t* out) = 0;
    // One host notification of 143 bytes: the u32 code, its data, zeros.
    virtual void notifyHost(uint64_t timestamp, const void* data, uint64_t size, uint32_t flag) = 0;
    // The job delegate of the advertisement-driven jobs.
    virtual uint32_t filterAdvertisement(const RangingAdvertisementElement& element) = 0;
    virtual bool isWhitelisted(uint64_t address) = 0;
    virtual bool computeResponderTiming(RangingResponderTiming* out,
                                        const RangingAdvertisementElement& element) = 0;
    virtual bool scheduleInitiatorUap(const RangingAdvertisementElement& element,
                                      uint16_t session) = 0;
    virtual bool scheduleGeneralizedUap(uint8_t a, uint16_t session, uint64_t time) = 0;
    virtual bool addBlacklistStrike(uint64_t address, uint64_t now) = 0;
    virtual bool removeFromBlacklist(uint64_t address) = 0;

protected:
    ~MistralJobOwner() = default;
};

constexpr uint32_t kRangingNotificationSize = 143;
constexpr uint32_t kRangeResultRecordSize = 139;
constexpr uint32_t kRangingTriggerSize = 29;
constexpr uint32_t kMessageImageSize = 128;

// Offsets of the 29-byte trigger (TriggerRangingStart).
namespace ranging_trigger {
constexpr uint32_t kTicket = 0;
constexpr uint32_t kStartUs = 2;
constexpr uint32_t kUncertainty = 10;
constexpr uint32_t kTimebase = 14;
constexpr uint32_t kBaseAddress = 16;
constexpr uint32_t kOnConnectionEvent = 24;
constexpr uint32_t kIntervalMs = 25;
}  // namespace ranging_trigger

// Offsets into a message image: 16 reserved bytes, then the chip message.
namespace message_image {
constexpr uint32_t kHeader = 16;
constexpr uint32_t kStatus = 20;
constexpr uint32_t kSession = 22;
constexpr uint32_t kReason = 24;
}  // namespace message_image

// Offsets into a 139-byte range-result record: kind, ticket, time, then the image.
namespace range_result {
constexpr uint32_t kKind = 0;
constexpr uint32_t kTicket = 1;
constexpr uint32_t kTime = 3;
constexpr uint32_t kImage = 11;
constexpr uint32_t kStatus = 31;
constexpr uint32_t kSession = 33;
}  // namespace range_result

// The chip's range-complete reasons and result statuses that jobs distinguish.
enum : uint16_t {
    kRangingSyncTimeout = 13,
    kRangingMissedCycle = 14,
    kRangingSessionCompleted = 17,
    kRangingYielding = 20,
};

class VGLMistralJob {
public:
    VGLMistralJob(const uint8_t* request, VGLMistralScheduler* scheduler, MistralJobOwner* owner,
                  RunLoop* loop);
    virtual ~VGLMistralJob();
    VGLMistralJob(const VGLMistralJob&) = delete;

    virtual void taskInvalidated(RangingTask*) {}
    virtual void taskRunning(RangingTask*) {}
    virtual void taskStateChanged(RangingTask*) {}
    virtual SNXStatus stopJob() = 0;
    virtual SNXStatus updateSessionData(const uint8_t*, uint32_t) { return kSNXErrorUnsupported; }
    virtual SNXStatus refreshSessionData() { return kSNXErrorUnsupported; }
    virtual SNXStatus handleRangeResult(uint8_t* record) = 0;
    virtual SNXStatus handleRangingComplete(const uint8_t* image) = 0;
    virtual SNXStatus handleCommandResponse(const uint8_t* image, uint16_t status);
    virtual SNXStatus handleDataEvent(const uint8_t*, uint32_t) { return kSNXSuccess; }
    virtual SNXStatus handleStatusEvent(const uint8_t*) { return kSNXSuccess; }
    // The trigger interface: jobs that the host starts.
    virtual SNXStatus startJob(const uint8_t*) { return kSNXErrorUnsupported; }
    virtual bool requiresBluetoothConnectionEventTrigger() { return false; }
    virtual void handleBluetoothConnectionEvent(const uint8_t*) {}
    // The advertisement listener: jobs that start from Bluetooth advertisements. Kind 0 is an
    // advertisement this device sent, 1 one it received.
    virtual uint64_t lastAdvertisementTime() { return 0; }
    virtual bool wantsAdvertisement(uint32_t, uint64_t, const RangingAdvertisementElement&) {
        return false;
    }
    virtual void handleAdvertisementSent(const RangingAdvertisementElement&) {}
    virtual uint32_t handleAdvertisementReceived(const RangingAdvertisementElement&) { return 0; }
    virtual void whitelistDidChange() {}
    virtual SNXStatus sessionDataReady(const uint8_t*) { return kSNXSuccess; }

    uint16_t ticket() const;
    void reportJobStatus(uint8_t state, uint8_t reason, uint16_t ticket);
    void reportHostRecord(const RangingHostRecord& record);
    void forwardRangeResult(uint8_t* record);

protected:
    void notify(uint32_t code, const void* data, uint32_t length, uint64_t timestamp);

    PLX_lock lock_{};
    uint8_t request_[kServiceRequestSize];
    int32_t coexTicket_ = -1;
    MistralJobOwner* owner_;
    RunLoop* loop_;
    VGLMistralScheduler* scheduler_;
};

// Point-to-point: one session that the host starts with a trigger, at a time from now or at a
// future Bluetooth connection event of an existing link.
class VGLMistralP2PJob final : public VGLMistralJob {
public:
    VGLMistralP2PJob(const uint8_t* request, VGLMistralScheduler* scheduler, MistralJobOwner* owner,
                     RunLoop* loop, RangingTask* task);
    ~VGLMistralP2PJob() override;

    void taskInvalidated(RangingTask* task) override;
    SNXStatus stopJob() override;
    SNXStatus handleRangeResult(uint8_t* record) override;
    SNXStatus handleRangingComplete(const uint8_t* image) override;
    SNXStatus handleCommandResponse(const uint8_t* image, uint16_t status) override;
    SNXStatus startJob(const uint8_t* trigger) override;
    bool requiresBluetoothConnectionEventTrigger() override;
    void handleBluetoothConnectionEvent(const uint8_t* event) override;

    RangingTask* task() const { return task_; }
    bool rangingActive() const { return active_; }

private:
    void setBaseAddress(uint64_t address);

    RangingTask* task_;
    bool ignoringSignals_ = false;
    bool active_ = false;
    bool triggerStored_ = false;
    uint8_t trigger_[kRangingTriggerSize] = {};
};

// The candidates for one advertisement element: a min-heap of at most 5 listeners ordered by
// their last advertisement's time, so the one that waited longest gets it.
class VGLMistralAdvertisementSelector {
public:
    static constexpr uint32_t kCapacity = 5;
    VGLMistralJob* top() const { return count_ ? heap_[0] : nullptr; }
    bool push(VGLMistralJob* listener);
    void reset() { count_ = 0; }

private:
    VGLMistralJob* heap_[kCapacity] = {};
    uint32_t count_ = 0;
};

// The connection-event counter at which a session that starts `startUs` after the event falls:
// counter + (startUs / 1000) / interval, the second division 0 for interval 0.
uint64_t RangingFutureConnectionEvent(uint16_t counter, uint64_t startUs, uint32_t intervalMs);
// µs to the nearest whole chip tick.
uint64_t RangingUsToChipTicks(int64_t us);
