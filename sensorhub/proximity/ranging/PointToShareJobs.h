#pragma once

// Point-to-share ranging (chip session type 20), both sides. The initiator starts its session
// when this device has sent a point-to-share advertisement and schedules one initiator UAP per
// later advertisement; the responder gives every accepted initiator that it hears its own task,
// up to 25, and keeps the blacklist informed.

#include "sensorhub/proximity/ranging/BluetoothLink.h"
#include "sensorhub/proximity/ranging/MistralJob.h"

// An element of the point-to-share kind: type 15 with 0x35 at its byte 3.
bool RangingIsPointToShare(const RangingAdvertisementElement& element);

class VGLMistralP2SInitiatorJob final : public VGLMistralJob {
public:
    static constexpr uint64_t kStartDelayTicks = 460800;  // 12 ms.

    VGLMistralP2SInitiatorJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                              MistralJobOwner* owner, RunLoop* loop);
    ~VGLMistralP2SInitiatorJob() override;

    void taskInvalidated(RangingTask* task) override;
    SNXStatus stopJob() override;
    SNXStatus handleRangeResult(uint8_t* record) override;
    SNXStatus handleRangingComplete(const uint8_t* image) override;
    SNXStatus handleStatusEvent(const uint8_t* image) override;
    bool wantsAdvertisement(uint32_t kind, uint64_t address,
                            const RangingAdvertisementElement& element) override;
    void handleAdvertisementSent(const RangingAdvertisementElement& element) override;
    SNXStatus sessionDataReady(const uint8_t* image) override;

    RangingTask* task() const { return task_; }

private:
    RangingTask* task_ = nullptr;
    bool active_ = false;
    bool ignoringSignals_ = false;
    bool uapAllowed_ = true;
};

class VGLMistralP2SResponderJob final : public VGLMistralJob {
public:
    static constexpr uint32_t kTasks = 25;

    VGLMistralP2SResponderJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                              MistralJobOwner* owner, RunLoop* loop);
    ~VGLMistralP2SResponderJob() override;

    void taskInvalidated(RangingTask* task) override;
    SNXStatus stopJob() override;
    SNXStatus handleRangeResult(uint8_t* record) override;
    SNXStatus handleRangingComplete(const uint8_t* image) override;
    SNXStatus handleDataEvent(const uint8_t* image, uint32_t length) override;
    bool wantsAdvertisement(uint32_t kind, uint64_t address,
                            const RangingAdvertisementElement& element) override;
    uint32_t handleAdvertisementReceived(const RangingAdvertisementElement& element) override;
    void whitelistDidChange() override;

    uint32_t tasks() const { return count_; }

private:
    static uint64_t peerOf(const RangingTask* task);
    void invalidateAll();
    void removeTask(RangingTask* task);

    RangingTask* tasks_[kTasks] = {};  // In creation order; the first `count_` are used.
    uint32_t count_ = 0;
    bool ignoringSignals_ = false;
    bool active_ = false;
};
