#pragma once

// The touch link's surroundings on the simulated clock: the board's lines and timers, and the
// serial port carrying bytes to and from the controller's model at its bit rate.

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "sensorhub/proximity/touch/TouchSerialLink.h"
#include "sim/core/clock.h"
#include "sim/devices/sensorhub/touch.h"

namespace touch_test {

using sim::Clock;
using sim::sensorhub::TouchController;

constexpr uint16_t kReadyPin = 14;
constexpr uint16_t kAttentionPin = 5;
constexpr uint32_t kRate = 38400;

// Lines and timers on the simulated clock; a rising edge calls the handler of an armed pin.
class Board final : public TouchLinkBoard {
public:
    explicit Board(Clock& clock) : clock_(clock) {}
    void configurePin(uint16_t pin, uint32_t configuration, Handler h, void* a) override {
        pins_[pin].configuration = configuration;
        pins_[pin].handler = configuration == kRisingEdgeInterrupt ? h : nullptr;
        pins_[pin].argument = a;
    }
    void releasePin(uint16_t pin) override { pins_[pin].handler = nullptr; }
    bool pinHigh(uint16_t pin) override { return pins_[pin].level; }
    void bindTimer(Timer t, Handler h, void* a) override { timers_[t] = {h, a, 0}; }
    void armTimer(Timer t, uint64_t delayUs, uint64_t periodUs) override {
        cancelTimer(t);
        TimerSlot& slot = timers_[t];
        slot.event = clock_.After(sim::Microseconds(delayUs), [this, t, periodUs] {
            timers_[t].event = 0;
            if (periodUs)
                armTimer(t, periodUs, periodUs);
            timers_[t].handler(timers_[t].argument);
        });
    }
    void cancelTimer(Timer t) override {
        if (timers_[t].event)
            clock_.Cancel(timers_[t].event);
        timers_[t].event = 0;
    }
    bool enterCritical() override { return false; }
    void exitCritical(bool) override {}

    void drive(uint16_t pin, bool level) {
        Pin& p = pins_[pin];
        const bool rising = level && !p.level;
        p.level = level;
        if (rising && p.handler)
            p.handler(p.argument);
    }
    bool armed(uint16_t pin) { return pins_[pin].handler != nullptr; }

private:
    struct Pin {
        uint32_t configuration = 0;
        Handler handler = nullptr;
        void* argument = nullptr;
        bool level = false;
    };
    struct TimerSlot {
        Handler handler = nullptr;
        void* argument = nullptr;
        Clock::EventId event = 0;
    };
    Clock& clock_;
    std::map<uint16_t, Pin> pins_;
    TimerSlot timers_[kTimers];
};

// The serial port: bytes go to the controller at 38400 bit/s; received bytes are kept only while
// the receiver is powered (stream A) and raise event 2; two idle byte times after the last byte
// of a message raise event 1.
class Port final : public TouchSerialPort {
public:
    explicit Port(Clock& clock) : clock_(clock) {}
    void connect(TouchController* peer) { peer_ = peer; }

    void reset() override {}
    void registerInterrupt(uint32_t line, void (*f)(void*), void* a) override {
        events_[line] = {f, a};
    }
    void configure(uint32_t) override {}
    void setRate(uint32_t rate, uint32_t) override { rate_ = rate; }
    void power(bool) override {}
    void clock(bool) override {}
    void startStreamB() override { transmitter_ = true; }
    void stopStreamB() override { transmitter_ = false; }
    void startStreamA() override { receiver_ = true; }
    void stopStreamA() override { receiver_ = false; }

    SNXStatus write(const void* data, uint64_t length, uint64_t* written) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        writes.push_back({clock_.now(), std::vector<uint8_t>(bytes, bytes + length)});
        const uint64_t take = length > limit_ ? limit_ : length;
        for (uint64_t i = 0; i < take; ++i) {
            const uint8_t b = bytes[i];
            clock_.After(TouchController::kByteTime * (i + 1), [this, b] {
                if (peer_)
                    peer_->FromHost(b);
            });
        }
        *written = take;
        return kSNXSuccess;
    }
    SNXStatus read(void* buffer, uint64_t capacity, uint64_t* got) override {
        auto* out = static_cast<uint8_t*>(buffer);
        uint64_t n = 0;
        while (n < capacity && !received_.empty()) {
            out[n++] = received_.front();
            received_.pop_front();
        }
        *got = n;
        return kSNXSuccess;
    }

    // A byte from the controller at the end of its wire time.
    void arrive(uint8_t byte) {
        if (!receiver_) {
            ++lost;
            return;
        }
        received_.push_back(byte);
        raise(kReceived);
        if (idle_)
            clock_.Cancel(idle_);
        idle_ = clock_.After(TouchController::kByteTime * 2, [this] {
            idle_ = 0;
            raise(kReceptionEnd);
        });
    }
    void limitWrites(uint64_t bytes) { limit_ = bytes; }
    bool receiverOn() const { return receiver_; }

    struct Write {
        sim::Time at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Write> writes;
    uint32_t lost = 0;

private:
    void raise(uint32_t line) {
        auto it = events_.find(line);
        if (it != events_.end())
            it->second.first(it->second.second);
    }
    Clock& clock_;
    TouchController* peer_ = nullptr;
    std::map<uint32_t, std::pair<void (*)(void*), void*>> events_;
    std::deque<uint8_t> received_;
    Clock::EventId idle_ = 0;
    uint64_t limit_ = ~uint64_t{0};
    uint32_t rate_ = 0;
    bool receiver_ = false;
    bool transmitter_ = false;
};

inline TouchSerialLink::Config ServiceConfig() {
    return {.id = 1,
            .rate = kRate,
            .readyPin = kReadyPin,
            .attentionPin = kAttentionPin,
            .shortMessage = 0x40,
            .acknowledgeRequired = true,
            .lastStateBit = 1,
            .probe = false};
}

// The controller's model wired to a board and a port.
struct Wiring {
    explicit Wiring(Clock& clock, Board& board, Port& port,
                    const sim::world::TouchScene* scene = nullptr)
        : peer(clock, scene,
               TouchController::Lines{
                   .ready = [&board](bool on) { board.drive(kReadyPin, on); },
                   .attention = [&board](bool on) { board.drive(kAttentionPin, on); },
                   .byte = [&port](uint8_t b) { port.arrive(b); }}) {
        port.connect(&peer);
    }
    TouchController peer;
};

}  // namespace touch_test
