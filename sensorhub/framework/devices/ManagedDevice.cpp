#include "sensorhub/framework/devices/ManagedDevice.h"

#include "kit/endpoints/power.h"
#include "sensorhub/framework/devices/DeviceTrace.h"

namespace {
void trace(uint32_t id, uint32_t event, bool on) {
    SNX_device_trace(id, 3, event, 3, kSNXTraceContext, on ? 1 : 0);
}
}  // namespace

SNXStatus ManagedDevice::init() {
    device_->configure(id_);
    device_->power(true);
    device_->reset();
    device_->power(false);
    return kSNXSuccess;
}

SNXStatus ManagedDevice::setParameter(uint32_t key, uint32_t value) {
    if (key == kNoPowerHold) {
        noPowerHold_ = value != 0;
        return kSNXSuccess;
    }
    if (key == kRate) {
        configure(value, 1);
        return kSNXSuccess;
    }
    return kSNXErrorBadArgument;
}

SNXStatus ManagedDevice::getParameter(uint32_t key, uint32_t* out) {
    if (key == kNoPowerHold) {
        *out = noPowerHold_;
        return kSNXSuccess;
    }
    if (key == kRate) {
        *out = rate_;
        return kSNXSuccess;
    }
    return kSNXErrorBadArgument;
}

void ManagedDevice::power(bool on) {
    trace(id_, 62, on);
    if (on) {
        if (powerUsers_++ == 0) {
            device_->power(true);
            device_->clock(true);
            configure(rate_, framing_);
        }
        return;
    }
    if (powerUsers_ && --powerUsers_ == 0) {
        device_->clock(false);
        device_->power(false);
    }
}

void ManagedDevice::configure(uint32_t rate, uint32_t framing) {
    rate_ = rate;
    framing_ = framing;
    if (!powerUsers_)
        return;
    if (streamB_)
        device_->stopStreamB();
    if (streamA_)
        device_->stopStreamA();
    device_->setRate(rate, framing);
    if (streamB_)
        device_->startStreamB();
    if (streamA_)
        device_->startStreamA();
}

SNXStatus ManagedDevice::startStreamA() {
    trace(id_, 60, true);
    power(true);
    if (streamA_++ == 0) {
        device_->startStreamA();
        if (!noPowerHold_) {
            PLX_power_hold(true);
            ++holdsA_;
        }
    }
    return kSNXSuccess;
}

SNXStatus ManagedDevice::stopStreamA() {
    trace(id_, 60, false);
    if (!streamA_)
        return kSNXSuccess;
    if (--streamA_ == 0) {
        device_->stopStreamA();
        if (holdsA_) {
            PLX_power_hold(false);
            --holdsA_;
        }
    }
    power(false);
    return kSNXSuccess;
}

SNXStatus ManagedDevice::startStreamB() {
    trace(id_, 61, true);
    power(true);
    if (streamB_++ == 0) {
        device_->startStreamB();
        if (!noPowerHold_) {
            PLX_power_hold(true);
            ++holdsB_;
        }
    }
    return kSNXSuccess;
}

SNXStatus ManagedDevice::stopStreamB() {
    trace(id_, 61, false);
    if (!streamB_)
        return kSNXSuccess;
    if (--streamB_ == 0) {
        device_->stopStreamB();
        if (holdsB_) {
            PLX_power_hold(false);
            --holdsB_;
        }
    }
    power(false);
    return kSNXSuccess;
}

void ManagedDevice::registerInterruptEvent(uint32_t line, RunLoopEvent* event) {
    device_->registerInterrupt(line, RunLoopEvent::signalHandler, event);
}
