#include "sensorhub/framework/devices/GpioPowerController.h"

#include <cstring>

#include "kit/devices/domainctl.h"
#include "kit/devices/gpio.h"
#include "kit/devices/platform.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/VGLTarget.h"

void GpioPowerController::init(uint16_t line1Pin, uint16_t line0Pin, uint32_t domainB,
                               PLX_dev* controlled) {
    pins_[0] = line0Pin;
    pins_[1] = line1Pin;
    modeOne_ = 7;
    domainA_ = 2;
    domainB_ = domainB;
    device = controlled;
    powerManager_ = &gVGLPowerManager;
    gpio_ = &gVGLGpio[0];
}

void GpioPowerController::setCallback(uint32_t index, uint64_t a, uint64_t b) {
    if (index < 5) {
        tableA[index] = a;
        tableB[index] = b;
    }
}

void GpioPowerController::clearBlock(void* buffer) {
    std::memset(buffer, 0, 80);
}

namespace {
const plx_gpio_methods& gpio(PLX_dev* device) {
    return device->methods_as<plx_gpio_methods>();
}
}  // namespace

void GpioPowerController::interruptHandler(void* argument) {
    auto* self = static_cast<GpioPowerController*>(argument);
    gpio(self->gpio_).rearm(self->gpio_, self->pins_[0], true);
    self->registered_[0] = 0;
    if (self->counters_) {
        ++self->counters_->a;
        ++self->counters_->b;
    }
    if (self->callback_)
        self->callback_(self->callbackArgument_);
}

SNXStatus GpioPowerController::configureLine(uint32_t line, uint32_t mode, uint32_t drive) {
    if (line > 1)
        return kSNXErrorBadArgument;
    if (registered_[line]) {
        gpio(gpio_).rearm(gpio_, pins_[line], true);
        registered_[line] = 0;
    }
    static constexpr uint32_t kModes[] = {11, 0, 4, 5, 1, 257};
    static constexpr uint32_t kDrive[] = {0, 512, 1024, 2048};
    const uint32_t value = mode == 1 ? modeOne_ : mode < 6 ? kModes[mode] : 0;
    const uint32_t strength = drive < 4 ? kDrive[drive] : 0;
    if (mode != 2 && mode != 3)
        return gpio(gpio_).configure(gpio_, pins_[line], value | strength, nullptr) & 0x80000000
                   ? kSNXErrorGeneral
                   : kSNXSuccess;
    if (line != 0)
        PLX_abort("unsupported");
    registered_[0] = 1;
    const PLX_gpio_event event{.callback = interruptHandler, .argument = this};
    return gpio(gpio_).configure(gpio_, pins_[0], 2, &event) & 0x80000000 ? kSNXErrorGeneral
                                                                          : kSNXSuccess;
}

SNXStatus GpioPowerController::control(uint64_t a, uint64_t b) {
    if (!device)
        return kSNXErrorNoDevice;
    PLX_dev_control(device, 20, a);
    return PLX_dev_control(device, 25, b) ? kSNXErrorGeneral : kSNXSuccess;
}

void GpioPowerController::powerDomains(uint32_t flags) {
    if (!powerManager_ || domainA_ == 0)
        return;
    PLX_dev* second = device;
    if (flags & 1) {
        PLX_dev_control(powerManager_, 3, domainA_, 2);
        if (domainB_ && second)
            PLX_dev_control(second, 5, domainB_, 1);
    } else {
        if (domainB_ && second)
            PLX_dev_control(second, 5, domainB_, 0);
        PLX_dev_control(powerManager_, 3, domainA_, 0);
    }
}
