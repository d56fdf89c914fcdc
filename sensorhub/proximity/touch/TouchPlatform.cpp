/*
 * Connects the touch link to the UART, GPIO and timer drivers. Received data travels in two steps:
 * a driver callback signals an Event, and the run loop later calls run, which passes control to
 * the registered function; timers reach their handlers through expired in the same way. powered_
 * gates the requests sent to the UART, since its registers exist only while the domain is on. Pin
 * calls keep no state here and look up the controller each time.
 */
#include "sensorhub/proximity/touch/TouchPlatform.h"

#include "kit/devices/domainctl.h"
#include "kit/devices/gpio.h"
#include "kit/devices/icu.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/VGLTarget.h"

namespace {

constexpr uint32_t kDomainOn = 2;
constexpr uint32_t kDomainOff = 0;

plx_icu& icu() {
    return static_cast<plx_icu&>(PLX_dev_wrapper_icu);
}

const plx_gpio_methods& gpio(PLX_dev* controller) {
    return controller->methods_as<plx_gpio_methods>();
}

}  // namespace

// Requests made while the port is off are dropped, not queued, so a stream started before
// power(true) has to be started again after it.
void TouchUartPort::control(uint32_t code, uint64_t value) {
    if (powered_)
        static_cast<void>(PLX_dev_control(uart_, code, value, 0));
}

void TouchUartPort::reset() {
    control(PLX_DEV_RESET, 0);
    installCallbacks();
}

// A reset clears the control register, and with it the interrupt enables of both callbacks.
void TouchUartPort::installCallbacks() {
    if (!powered_)
        return;
    PLX_dev_control(uart_, PLX_UART_CAUSE4_CALLBACK, &dataReceived, this);
    PLX_dev_control(uart_, PLX_UART_CAUSE3_CALLBACK, &receiveTimeout, this);
}

// Lines other than kReceived and kReceptionEnd are ignored. The loop is given a pointer into this
// object, so the port must outlive its attachment.
void TouchUartPort::registerInterrupt(uint32_t line, void (*function)(void*), void* argument) {
    Event* e = line == kReceived ? &received_ : line == kReceptionEnd ? &receptionEnd_ : nullptr;
    if (!e)
        return;
    e->function = function;
    e->argument = argument;
    e->event.init(run, e);
    e->event.attach(loop_);
}

uint32_t TouchUartPort::run(void* event) {
    Event* e = static_cast<Event*>(event);
    if (e->function)
        e->function(e->argument);
    return 0;
}

void TouchUartPort::dataReceived(void* self, uint32_t) {
    static_cast<void>(static_cast<TouchUartPort*>(self)->received_.event.signal());
}

void TouchUartPort::receiveTimeout(void* self, uint32_t) {
    static_cast<void>(static_cast<TouchUartPort*>(self)->receptionEnd_.event.signal());
}

// The rate is kept even when the port is off: setRate(115200) before power(true) sends nothing
// now, and power-up applies it.
void TouchUartPort::setRate(uint32_t rate, uint32_t) {
    rate_ = rate;
    control(PLX_UART_SET_BAUD, rate);
}

// The domain loses the port's registers: each power-up resets the port and sets it up again.
void TouchUartPort::power(bool on) {
    // A repeated power(true) must not reach reset(), which would clear the settings of a running
    // port.
    if (on == powered_)
        return;
    if (on) {
        PLX_domain_call(&gVGLPowerManager, PLX_DOMAIN_SET_STATE, domain_, kDomainOn);
        uart_->interrupt = line_;
        // Set before reset(), because control() and installCallbacks() do nothing while it is
        // false.
        powered_ = true;
        reset();
        // Zero means no rate has been chosen, and the port keeps what the reset left.
        if (rate_)
            control(PLX_UART_SET_BAUD, rate_);
    } else {
        // The interrupt is disabled and powered_ cleared while the domain is still up, so that no
        // callback or request touches registers that are gone.
        icu().set_enabled(line_, false);
        powered_ = false;
        PLX_domain_call(&gVGLPowerManager, PLX_DOMAIN_SET_STATE, domain_, kDomainOff);
    }
}

SNXStatus TouchUartPort::write(const void* data, uint64_t length, uint64_t* written) {
    *written = 0;
    if (!powered_)
        return kSNXErrorNotReady;
    // The count goes in as the length and comes back as the bytes moved, and is reported on
    // failure too.
    size_t count = length;
    const PLX_status status =
        PLX_dev_transfer(uart_, PLX_UART_WRITE, const_cast<void*>(data), &count);
    *written = count;
    return status == PLX_OK ? kSNXSuccess : kSNXErrorIO;
}

SNXStatus TouchUartPort::read(void* buffer, uint64_t capacity, uint64_t* got) {
    *got = 0;
    // Unlike write, reading while off succeeds with zero bytes, so a handler still queued at
    // power-off finds no data instead of an error.
    if (!powered_)
        return kSNXSuccess;
    size_t count = capacity;
    const PLX_status status = PLX_dev_transfer(uart_, PLX_UART_READ, buffer, &count);
    *got = count;
    return status == PLX_OK ? kSNXSuccess : kSNXErrorIO;
}

void TouchTargetBoard::configurePin(uint16_t pin, uint32_t configuration, Handler handler,
                                    void* argument) {
    const uint32_t line = VGL_get_target()->pin(pin);
    PLX_dev* controller = SNX_gpio_controller_for_pin(line);
    const PLX_gpio_event event{.callback = handler, .argument = argument};
    const PLX_status status = gpio(controller)
                                  .configure(controller, SNX_gpio_pin_index(line), configuration,
                                             handler ? &event : nullptr);
    // Only the top bit counts as failure: 0x8000000F panics, while a status of 1 would pass.
    if (status & 0x80000000)
        SNX_panic_with_location("TouchPlatform", __LINE__, status);
}

void TouchTargetBoard::releasePin(uint16_t pin) {
    const uint32_t line = VGL_get_target()->pin(pin);
    PLX_dev* controller = SNX_gpio_controller_for_pin(line);
    static_cast<void>(gpio(controller).rearm(controller, SNX_gpio_pin_index(line), true));
}

bool TouchTargetBoard::pinHigh(uint16_t pin) {
    const uint32_t line = VGL_get_target()->pin(pin);
    PLX_dev* controller = SNX_gpio_controller_for_pin(line);
    // Starts low, so a read that delivers no level reports the pin as low.
    uint8_t level = 0;
    static_cast<void>(gpio(controller).get_input(controller, SNX_gpio_pin_index(line), &level));
    return level != 0;
}

// Must run before the timer is armed or cancelled, as it initialises the slot that both use.
void TouchTargetBoard::bindTimer(Timer timer, Handler handler, void* argument) {
    Slot& s = timers_[timer];
    SNX_event_timer_init(&s.timer);
    s.handler = handler;
    s.argument = argument;
    s.timer.init(expired, &s);
    s.timer.attach(loop_);
}

uint32_t TouchTargetBoard::expired(void* slot) {
    Slot* s = static_cast<Slot*>(slot);
    if (s->handler)
        s->handler(s->argument);
    return 0;
}

void TouchTargetBoard::armTimer(Timer timer, uint64_t delayUs, uint64_t periodUs) {
    // Cancelling first lets a new delay replace a pending one: arming for 5000 and then 2000 µs
    // leaves just the second.
    SNX_event_timer_cancel(&timers_[timer].timer);
    SNX_event_timer_arm(&timers_[timer].timer, delayUs, periodUs);
}

void TouchTargetBoard::cancelTimer(Timer timer) {
    SNX_event_timer_cancel(&timers_[timer].timer);
}
