/*
 * Two mailbox callbacks feed one decision: a step record is copied out and handed to forward,
 * which publishes it or only stores it, while an elevation callback just raises the force count
 * that forward spends. The latest record, the timestamp last published and the force count carry
 * over between callbacks, and attach resets all three before it enables the listeners.
 */
#include "sensorhub/motion/StepForwarder.h"

#include <cstring>

#include "sensorhub/motion/QVSNXService.h"

namespace {

template <typename T>
T field(const uint8_t* record, uint32_t offset) {
    // Copying the bytes out allows a read at any offset, whatever alignment T would need.
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

}  // namespace

QVStepForwarder::QVStepForwarder(QVEventChannel* out)
    : out_(out),
      step_(QV_channel(kQVChannelStepRecord)),
      elevation_(QV_channel(kQVChannelElevation)) {}

void QVStepForwarder::attach(RunLoop* loop, QVSNXService* service) {
    service_ = service;
    std::memset(stored_, 0, sizeof stored_);
    lastPublished_ = 0;
    force_ = 0;
    step_.setCallback(onStep, this);
    elevation_.setCallback(onElevation, this);
    loop->addSource(&step_.event);
    loop->addSource(&elevation_.event);
    step_.enable();
    elevation_.enable();
}

void QVStepForwarder::forward(const uint8_t* record, bool hostAwake) {
    if (!hostAwake) {
        if (field<uint32_t>(record, kCount) == field<uint32_t>(stored_, kCount) && force_ == 0) {
            std::memcpy(stored_, record, kRecordSize);
            return;
        }
        // Differing timestamps mean the stored record is still unsent; after attach both are zero,
        // so the zeroed buffer is not published.
        if (field<uint64_t>(stored_, kTimestamp) != lastPublished_)
            publish(stored_);
    }
    publish(record);
    std::memcpy(stored_, record, kRecordSize);
    if (force_)
        --force_;
}

void QVStepForwarder::publish(const uint8_t* record) {
    QV_publish(out_, record);
    lastPublished_ = field<uint64_t>(record, kTimestamp);
}

uint32_t QVStepForwarder::onStep(void* argument) {
    auto* self = static_cast<QVStepForwarder*>(argument);
    uint8_t record[kRecordSize];
    self->step_.read(record);
    self->forward(record, self->service_->hostState() == QVSNXService::kHostAwake);
    return 0;
}

uint32_t QVStepForwarder::onElevation(void* argument) {
    static_cast<QVStepForwarder*>(argument)->elevationChanged();
    return 0;
}
