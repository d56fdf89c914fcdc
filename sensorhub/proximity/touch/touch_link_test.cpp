// The touch controller's link against the controller's model: taps reported and acknowledged,
// commands acknowledged or retried and dropped, malformed messages dropped, and the header and
// timing arithmetic.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "sensorhub/proximity/touch/TouchSerialLink.h"
#include "sim/core/clock.h"
#include "sim/devices/sensorhub/touch.h"

namespace {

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

TouchSerialLink::Config ServiceConfig() {
    return {.id = 1,
            .rate = kRate,
            .readyPin = kReadyPin,
            .attentionPin = kAttentionPin,
            .shortMessage = 0x40,
            .acknowledgeRequired = true,
            .lastStateBit = 1,
            .probe = false};
}

class Link : public ::testing::Test {
protected:
    void Start(const sim::world::TouchScene* scene = nullptr) {
        peer = std::make_unique<TouchController>(
            clock, scene,
            TouchController::Lines{.ready = [this](bool on) { board.drive(kReadyPin, on); },
                                   .attention = [this](bool on) { board.drive(kAttentionPin, on); },
                                   .byte = [this](uint8_t b) { port.arrive(b); }});
        port.connect(peer.get());
        ASSERT_EQ(link.device().setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
        TouchSerialLink::Callbacks callbacks;
        callbacks.wakeRequest = [this] { ++wakes; };
        callbacks.position = [this](uint16_t x, uint16_t y) { positions.push_back({x, y}); };
        callbacks.stateChange = [this](uint8_t a, uint8_t v) { states.push_back({a, v}); };
        ASSERT_TRUE(link.init(nullptr, callbacks));
    }
    void RunFor(sim::Time t) { clock.AdvanceTo(clock.now() + t); }
    std::vector<std::vector<uint8_t>> Written() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& w : port.writes)
            out.push_back(w.bytes);
        return out;
    }

    Clock clock;
    Board board{clock};
    Port port{clock};
    TouchSerialLink link{ServiceConfig(), &port, &board};
    std::unique_ptr<TouchController> peer;
    std::vector<std::pair<uint16_t, uint16_t>> positions;
    std::vector<std::pair<uint8_t, uint8_t>> states;
    int wakes = 0;
};

TEST_F(Link, ReportsATapAndAcknowledgesIt) {
    sim::world::TouchScene scene;
    scene.AddTap(sim::Milliseconds(5), 1234, 40000);
    scene.AddTap(sim::Milliseconds(40), 65535, 0);
    Start(&scene);
    RunFor(sim::Milliseconds(80));
    using P = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(positions, (std::vector<P>{{1234, 40000}, {65535, 0}}));
    EXPECT_EQ(peer->reportsSent(), 2u);
    EXPECT_EQ(peer->reportsAcknowledged(), 2u);
    EXPECT_EQ(Written(), (std::vector<std::vector<uint8_t>>{{0x02}, {0x02}}));
    EXPECT_EQ(peer->violations(), 0u);
    EXPECT_EQ(port.lost, 0u);
    // The receiver is powered from an attention edge to the end of that reception only.
    EXPECT_FALSE(port.receiverOn());
    EXPECT_TRUE(board.armed(kAttentionPin));
}

TEST_F(Link, SendsItsMessageAndStopsWaitingAtTheAcknowledge) {
    Start();
    link.setMode(1);
    EXPECT_TRUE(port.writes.empty()) << "auto-send is off";
    link.setAutoSend(true);
    RunFor(sim::Milliseconds(50));
    EXPECT_EQ(peer->commands(), (std::vector<uint8_t>{0x46}));
    EXPECT_EQ(Written().size(), 1u);
    EXPECT_EQ(link.transmitState(), TouchSerialLink::kIdle);
    EXPECT_EQ(peer->violations(), 0u);
}

TEST_F(Link, RetriesTwiceTenMillisecondsApartThenDrops) {
    Start();
    peer->SetFault(TouchController::Fault::kNoAnswer);
    link.setAutoSend(true);
    RunFor(sim::Milliseconds(100));
    ASSERT_EQ(port.writes.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(port.writes[i].bytes, std::vector<uint8_t>{0x40});
        // The retry waits for the next ready signal after the 10 ms time-out.
        const sim::Time gap = port.writes[i].at - port.writes[i - 1].at;
        EXPECT_GE(gap, sim::Milliseconds(10));
        EXPECT_LE(gap, sim::Milliseconds(10) + TouchController::kReadyPeriod);
    }
    EXPECT_EQ(link.transmitState(), TouchSerialLink::kIdle);
    EXPECT_FALSE(link.pending());
}

TEST_F(Link, DropsAGarbledReportUnacknowledged) {
    sim::world::TouchScene scene;
    scene.AddTap(sim::Milliseconds(5), 100, 200);
    scene.AddTap(sim::Milliseconds(40), 300, 400);
    Start(&scene);
    peer->SetFault(TouchController::Fault::kGarbledReport);
    RunFor(sim::Milliseconds(80));
    using P = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(positions, (std::vector<P>{{300, 400}}));
    EXPECT_EQ(peer->reportsAcknowledged(), 1u);
    EXPECT_EQ(Written().size(), 1u);
}

TEST_F(Link, ParsesTheControllersMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool awaiting;  // The link's message waits for its acknowledge.
        int wakes;
        std::vector<std::pair<uint8_t, uint8_t>> states;
        bool heard;
        bool ackOwed;
        bool ackEnds;
    };
    const Case cases[] = {
        {"acknowledge with wake and state 1", {0x0E}, true, 1, {}, true, false, true},
        {"wake bit without acknowledge", {0x04}, true, 0, {{0, 0}}, true, false, false},
        {"even parity", {0x06}, true, 0, {}, false, false, false},
        {"class 01", {0x40}, false, 0, {}, true, false, false},
        {"class 11",
         {0xC1, 1, 2, 3, 4, static_cast<uint8_t>(-(0xC1 + 10))},
         false,
         0,
         {},
         true,
         false,
         false},
        {"class 10, bad checksum", {0x83, 1, 2, 3, 4, 0}, false, 0, {}, false, false, false},
        {"class 10, even-parity header",
         {0x82, 1, 2, 3, 4, static_cast<uint8_t>(-(0x82 + 10))},
         false,
         0,
         {},
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        Board board(clock);
        Port port(clock);
        TouchSerialLink link(ServiceConfig(), &port, &board);
        ASSERT_EQ(link.device().setParameter(ManagedDevice::kNoPowerHold, 1), kSNXSuccess);
        int wakes = 0;
        std::vector<std::pair<uint8_t, uint8_t>> states;
        TouchSerialLink::Callbacks callbacks;
        callbacks.wakeRequest = [&] { ++wakes; };
        callbacks.stateChange = [&](uint8_t a, uint8_t v) { states.push_back({a, v}); };
        ASSERT_TRUE(link.init(nullptr, callbacks));
        if (c.awaiting) {
            link.setAutoSend(true);
            board.drive(kReadyPin, true);
            ASSERT_EQ(link.transmitState(), TouchSerialLink::kAwaitingAck);
        }
        link.parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(wakes, c.wakes);
        // The configured last state bit is 1: 0x0E keeps it, 0x04 changes it.
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(link.heard(), c.heard);
        if (c.awaiting)
            EXPECT_EQ(link.transmitState() == TouchSerialLink::kIdle, c.ackEnds);
        clock.AdvanceTo(sim::Milliseconds(1));
        board.drive(kReadyPin, false);
        board.drive(kReadyPin, true);
        const size_t acks = c.awaiting ? 1 : 0;
        EXPECT_EQ(port.writes.size(), acks) << "nothing is acknowledged";
    }
}

TEST(TouchHeader, ModeAndLevelKeepTheOtherBitsAndTheParity) {
    EXPECT_EQ(touch::WithMode(0x40, 1), 0x46);
    EXPECT_EQ(touch::WithMode(0x40, 0), 0x45);
    EXPECT_EQ(touch::WithMode(0x40, 7), 0x45);
    EXPECT_EQ(touch::WithLevel(0x40, 2), 0x70);
    EXPECT_EQ(touch::WithLevel(0x40, 1), 0x68);
    EXPECT_EQ(touch::WithLevel(touch::WithMode(0x40, 1), 0), 0x67);
    const uint8_t m[6] = {0xC1, 1, 2, 3, 4, 0};
    EXPECT_EQ(static_cast<uint8_t>(touch::Checksum(m) + 0xC1 + 10), 0);
}

TEST_F(Link, KeepsThePortBusyForTheWireTimeOfAWrite) {
    EXPECT_EQ(TouchTransmitTimeUs(1, 1, kRate), 760u);
    EXPECT_EQ(TouchTransmitTimeUs(6, 1, kRate), 2062u);
    Start();
    const uint8_t b = 0x41;
    EXPECT_EQ(link.device().transfer(&b, 1), kSNXSuccess);
    RunFor(sim::Microseconds(759));
    EXPECT_EQ(link.device().transfer(&b, 1), TouchSerialDevice::kBusy);
    RunFor(sim::Microseconds(1));
    EXPECT_FALSE(link.device().busy());
    port.limitWrites(0);
    EXPECT_EQ(link.device().transfer(&b, 1), TouchSerialDevice::kShortWrite);
}

}  // namespace
