#pragma once

// The generalized-ranging job (chip session type 22): armed by the host's trigger, started by
// Bluetooth advertisements (as initiator when this device has sent one, as responder when the
// expected peer's has been heard), restarted when the chip is busy or the own advertising address
// changes, and keeping the chip's session data fresh.

#include "sensorhub/proximity/ranging/BluetoothLink.h"
#include "sensorhub/proximity/ranging/MistralJob.h"

class VGLGeneralizedRangingJob final : public VGLMistralJob {
public:
    enum State : uint8_t { kWaitingTrigger, kStarting, kRunning, kStopping, kStopped };
    static constexpr uint64_t kStartDelayTicks = 768000;  // 20 ms.

    VGLGeneralizedRangingJob(const uint8_t* request, VGLMistralScheduler* scheduler,
                             MistralJobOwner* owner, RunLoop* loop);
    ~VGLGeneralizedRangingJob() override;

    void taskInvalidated(RangingTask* task) override;
    SNXStatus stopJob() override;
    SNXStatus updateSessionData(const uint8_t* payload, uint32_t size) override;
    SNXStatus refreshSessionData() override;
    SNXStatus handleRangeResult(uint8_t* record) override;
    SNXStatus handleRangingComplete(const uint8_t* image) override;
    SNXStatus handleCommandResponse(const uint8_t* image, uint16_t status) override;
    SNXStatus handleDataEvent(const uint8_t* image, uint32_t length) override;
    SNXStatus handleStatusEvent(const uint8_t* image) override;
    SNXStatus startJob(const uint8_t* trigger) override;
    bool requiresBluetoothConnectionEventTrigger() override;
    void handleBluetoothConnectionEvent(const uint8_t* event) override;
    uint64_t lastAdvertisementTime() override;
    bool wantsAdvertisement(uint32_t kind, uint64_t address,
                            const RangingAdvertisementElement& element) override;
    void handleAdvertisementSent(const RangingAdvertisementElement& element) override;
    uint32_t handleAdvertisementReceived(const RangingAdvertisementElement& element) override;

    // The chip accepted (or refused) a UAP for this job, or completed it.
    void setUapOutstanding(bool outstanding);
    bool uapOutstanding();
    void uapFailed(uint16_t status);
    uint8_t state() const { return state_; }
    RangingTask* task() const { return task_; }

private:
    bool initiator() const { return request_[218] == 0; }
    bool ensureTask();
    bool populateAddress(uint32_t offset, uint64_t address);
    SNXStatus stopJobInternal(bool reportWithoutTask, bool* suspended);
    SNXStatus scheduleRestart();
    SNXStatus finalizeRestart();
    bool gate(bool sent);
    void checkFreshness(uint16_t intervalMs);

    RangingTask* task_ = nullptr;
    bool destroying_ = false;
    uint8_t state_ = kStopped;
    uint64_t lastAdvertisement_ = 0;
    bool uapOutstanding_ = false;
    bool firstResult_ = false;
    bool restartPending_ = false;
    uint64_t lastSessionData_ = 0;
    bool triggerStored_ = false;
    uint8_t trigger_[kRangingTriggerSize] = {};
    bool ownStored_ = false;
    uint64_t own_ = 0;
};
