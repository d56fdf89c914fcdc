#pragma once

// Passes the classifier's step records on to the motion service. While the host sleeps a record
// whose count did not change is held back, but the held record goes out before the next changed
// one, so that the host sees every change once it looks; an elevation change forces the next two
// records through.

#include <cstdint>

#include "sensorhub/motion/QVModule.h"

class QVSNXService;

class QVStepForwarder final : public QVModule {
public:
    static constexpr uint32_t kRecordSize = 64;
    static constexpr uint32_t kCount = 0;       // u32
    static constexpr uint32_t kTimestamp = 48;  // u64 µs

    explicit QVStepForwarder(QVEventChannel* out = QV_channel(kQVChannelStepCount));
    void attach(RunLoop* loop, QVSNXService* service) override;

    // The handlers' work, for a record already copied out of its mailbox.
    void forward(const uint8_t* record, bool hostAwake);
    void elevationChanged() { force_ = 2; }

private:
    static uint32_t onStep(void* self);
    static uint32_t onElevation(void* self);
    void publish(const uint8_t* record);

    QVEventChannel* out_;
    QVMailboxListener<kRecordSize> step_;
    QVMailboxListener<32> elevation_;
    uint8_t stored_[kRecordSize] = {};
    uint64_t lastPublished_ = 0;
    QVSNXService* service_ = nullptr;
    uint32_t force_ = 0;
};
