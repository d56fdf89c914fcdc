#pragma once

// The touch link on this board: the serial port is one of the coprocessor's UARTs in a power
// domain of its own, the two lines are pins of the board target, the timers are run-loop event
// timers. Port interrupts and timer expiries run the link's handlers on the service's run loop;
// the line edges call theirs from the GPIO interrupt, as the link expects.

#include <cstdint>

#include "kit/devices/uart.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/proximity/touch/TouchSerialLink.h"

class TouchUartPort final : public TouchSerialPort {
public:
    TouchUartPort(plx_dev_uart* uart, uint32_t domain, PLX_interrupt_spec line, RunLoop* loop)
        : uart_(uart), domain_(domain), line_(line), loop_(loop) {}

    void reset() override;
    void registerInterrupt(uint32_t line, void (*function)(void*), void* argument) override;
    void configure(uint32_t) override {}
    void setRate(uint32_t rate, uint32_t framing) override;
    void power(bool on) override;
    void clock(bool) override {}  // The port's clock follows its domain.
    void startStreamB() override { control(PLX_UART_TRANSMIT, 1); }
    void stopStreamB() override { control(PLX_UART_TRANSMIT, 0); }
    void startStreamA() override { control(PLX_UART_RECEIVE, 1); }
    void stopStreamA() override { control(PLX_UART_RECEIVE, 0); }
    SNXStatus write(const void* data, uint64_t length, uint64_t* written) override;
    SNXStatus read(void* buffer, uint64_t capacity, uint64_t* got) override;

private:
    struct Event {
        RunLoopEvent event;
        void (*function)(void*) = nullptr;
        void* argument = nullptr;
    };
    void control(uint32_t code, uint64_t value);
    void installCallbacks();
    static uint32_t run(void* event);
    static void dataReceived(void* self, uint32_t);
    static void receiveTimeout(void* self, uint32_t);

    plx_dev_uart* uart_;
    uint32_t domain_;
    PLX_interrupt_spec line_;
    RunLoop* loop_;
    uint32_t rate_ = 0;
    bool powered_ = false;
    Event received_, receptionEnd_;
};

class TouchTargetBoard final : public TouchLinkBoard {
public:
    explicit TouchTargetBoard(RunLoop* loop) : loop_(loop) {}

    // `pin` is the board target's pin index.
    void configurePin(uint16_t pin, uint32_t configuration, Handler handler,
                      void* argument) override;
    void releasePin(uint16_t pin) override;
    bool pinHigh(uint16_t pin) override;
    void bindTimer(Timer timer, Handler handler, void* argument) override;
    void armTimer(Timer timer, uint64_t delayUs, uint64_t periodUs) override;
    void cancelTimer(Timer timer) override;
    bool enterCritical() override { return SNX_critical_section_enter(); }
    void exitCritical(bool state) override { SNX_critical_section_exit(state); }

private:
    struct Slot {
        SNXEventTimer timer;
        Handler handler = nullptr;
        void* argument = nullptr;
    };
    static uint32_t expired(void* slot);

    RunLoop* loop_;
    Slot timers_[kTimers];
};
