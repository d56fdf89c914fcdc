// The board-to-board connector services.

#include "sensorhub/framework/links/B2BConnector.h"

#include "kit/devices/gpio.h"
#include "platform/arithmetic.h"
#include "sensorhub/framework/Binlog.h"
#include "sensorhub/framework/VGLTarget.h"

namespace {
constexpr uint16_t kCodeConnector = 229;
}  // namespace

SNXStatus B2BConnectorService::start(RunLoop* loop) {
    RunLoop* l = loop ? loop : &gMainRunLoop;
    detect_.init(pinInterrupt, this);
    detect_.triggerMode = 2050;
    detect_.rising = 1;
    detect_.disableOnInterrupt = 1;
    l->addSource(&detect_);
    repeat_.init(repeatTimerExpired, this);
    l->addSource(&repeat_);
    repeat_.interval = kRepeat;
    repeat_.periodic = 0;
    simulation_.init(simulationTimerExpired, this);
    l->addSource(&simulation_);
    return kSNXSuccess;
}

SNXStatus FinchConnectorService::start(RunLoop* loop) {
    if (VGL_boot_value(platform::FourCC("dFND")) & 0xFF)
        return kSNXErrorUnsupported;
    return B2BConnectorService::start(loop);
}

void B2BConnectorService::announce(RunLoop* loop) {
    SNXService::announce(loop);
    detect_.enable();
    SNX_timer_start(&repeat_);
}

SNXStatus B2BConnectorService::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (id == 208)
        return SNX_reply_u32(out, size, detected_);
    return SNXService::getProperty(id, out, size, client);
}

SNXStatus B2BConnectorService::setProperty(uint32_t id, const void* value, uint32_t size,
                                           void* client) {
    switch (id) {
    case 209: {
        if (size < 4)
            return kSNXErrorBadArgument;
        const uint8_t v = SNX_read<uint32_t>(value) != 0;
        if (v != simulated_) {
            simulated_ = v;
            reportTime_ = SNX_get_current_timestamp();
            report(v);
        }
        return kSNXSuccess;
    }
    case 210: {
        if (size < 4)
            return kSNXErrorBadArgument;
        SNX_timer_stop(&simulation_);
        simulation_.interval = uint64_t{SNX_read<uint32_t>(value)} * 1000000;
        simulation_.periodic = 0;
        SNX_timer_start(&simulation_);
        return kSNXSuccess;
    }
    default:
        return SNXService::setProperty(id, value, size, client);
    }
}

uint32_t B2BConnectorService::pinInterrupt(void* argument) {
    auto* self = static_cast<B2BConnectorService*>(argument);
    PLX_dev* controller = SNX_gpio_controller_for_pin(self->detect_.pin);
    const uint32_t pin = SNX_gpio_pin_index(self->detect_.pin);
    auto& gpio = controller->methods_as<plx_gpio_methods>();
    uint8_t level = 0;
    gpio.get_input(controller, pin, &level);
    if (!level)
        return 0;
    self->reportTime_ = self->detect_.lastInterrupt;
    self->detected_ = 1;
    gpio.configure(controller, pin, 2059, nullptr);
    self->report(1);
    return 0;
}

void B2BConnectorService::repeatTimerExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<B2BConnectorService*>(argument);
    if (self->detected_)
        self->report(1);
}

void B2BConnectorService::simulationTimerExpired(void* argument, RunLoopCallbackEvent*) {
    auto* self = static_cast<B2BConnectorService*>(argument);
    self->simulated_ = 1;
    self->reportTime_ = SNX_get_current_timestamp();
    self->report(1);
}

void B2BConnectorService::report(uint8_t state) {
    uint8_t packed[26];
    VGL_binlog_log(
        7, PLX_BINLOG_FORMAT("warning : %s B2B %s detected"),
        binlog_pack_str_str(packed, record ? record->name : "", state ? "unplug" : "plug"));
    SNX_service_notify_clients(record, kCodeConnector, connectorId() << 16 | 2, reportTime_, &state,
                               1);
}
