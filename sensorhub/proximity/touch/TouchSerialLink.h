#pragma once

// The touch controller's serial link: a byte port powered by reference counts, with a
// transmit-ready line on which the controller says it can take a byte and an attention line on
// which it announces that it is about to send. The controller's one-byte and six-byte messages,
// one outgoing message with acknowledge and retry, the receive parser and the callbacks through
// which received messages reach the touch service.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sensorhub/abi/status.h"
#include "sensorhub/framework/devices/ManagedDevice.h"

class RunLoop;

namespace touch {

// Header byte: bits 7-6 the class, bit 0 makes the byte's parity odd.
constexpr uint8_t kClassMask = 0xC0;
constexpr uint8_t kClassShort = 0x00;     // Acknowledge, wake request, state.
constexpr uint8_t kClassCommand = 0x40;   // The link's own outgoing one-byte message.
constexpr uint8_t kClassPosition = 0x80;  // Six bytes; always acknowledged.
constexpr uint8_t kClassOther = 0xC0;     // Six bytes; no effect.
constexpr uint8_t kParity = 0x01;
constexpr uint8_t kAcknowledge = 0x02;  // Class 00; in class 10 it marks a position report.
constexpr uint8_t kWakeRequest = 0x04;
constexpr uint8_t kStateBit = 0x08;
constexpr uint8_t kModeMask = 0x06;   // Outgoing: 11 for mode 1, 10 otherwise.
constexpr uint8_t kLevelMask = 0x38;  // Outgoing: bit 5 and the level in bits 4-3.
constexpr size_t kLongMessage = 6;

// Body bytes after a header, by class.
constexpr uint8_t kBodyLength[4] = {0, 0, 4, 4};

constexpr bool OddParity(uint8_t byte) {
    return __builtin_popcount(byte) % 2 == 1;
}
// The header with bit 0 chosen to make its parity odd.
constexpr uint8_t WithParity(uint8_t header) {
    const uint8_t rest = header & ~kParity;
    return OddParity(rest) ? rest : static_cast<uint8_t>(rest | kParity);
}
// The sixth byte of a long message: the six bytes then sum to 0 modulo 256.
constexpr uint8_t Checksum(const uint8_t* bytes) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 5; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(-sum);
}
constexpr uint8_t WithMode(uint8_t header, uint32_t mode) {
    return WithParity(static_cast<uint8_t>((header & ~kModeMask) | (mode == 1 ? 0x06 : 0x04)));
}
constexpr uint8_t WithLevel(uint8_t header, uint8_t level) {
    constexpr uint8_t kLevels[3] = {0x00, 0x08, 0x10};
    return WithParity(static_cast<uint8_t>((header & ~kLevelMask) | 0x20 | kLevels[level]));
}

}  // namespace touch

// The serial hardware under the link: the managed operations and the byte transfers.
struct TouchSerialPort : ManagedPort {
    // Interrupt events of the port: 2 follows buffered received bytes, 1 ends a reception.
    static constexpr uint32_t kReceptionEnd = 1;
    static constexpr uint32_t kReceived = 2;
    virtual SNXStatus write(const void* data, uint64_t length, uint64_t* written) = 0;
    virtual SNXStatus read(void* buffer, uint64_t capacity, uint64_t* got) = 0;
};

// The board around the link: its two lines, its one-shot and periodic timers (run-loop event
// timers) and the critical section.
struct TouchLinkBoard {
    enum Timer : uint32_t { kTransmitDone, kAcknowledge, kProbe, kSilence, kTimers };
    using Handler = void (*)(void* argument);
    static constexpr uint32_t kRisingEdgeInterrupt = 0x804;
    static constexpr uint32_t kIdleInput = 0x807;

    virtual ~TouchLinkBoard() = default;
    virtual void configurePin(uint16_t pin, uint32_t configuration, Handler handler,
                              void* argument) = 0;
    virtual void releasePin(uint16_t pin) = 0;
    virtual bool pinHigh(uint16_t pin) = 0;
    // The board calls `handler` with `argument` when the timer expires.
    virtual void bindTimer(Timer timer, Handler handler, void* argument) = 0;
    virtual void armTimer(Timer timer, uint64_t delayUs, uint64_t periodUs) = 0;
    // Stops the timer and drops an expiry not yet run.
    virtual void cancelTimer(Timer timer) = 0;
    virtual bool enterCritical() = 0;
    virtual void exitCritical(bool state) = 0;
};

class TouchSerialLink;

class TouchSerialDevice final : public ManagedDevice {
public:
    static constexpr SNXStatus kBusy = 0xE00002D8;
    static constexpr SNXStatus kShortWrite = 0xE00002DB;
    static constexpr uint32_t kBitCount = 1;  // A byte counts 9 + 1 bit times.

    TouchSerialDevice(uint32_t id, TouchSerialPort* port, uint32_t rate, TouchLinkBoard* board,
                      uint16_t readyPin, uint16_t attentionPin)
        : ManagedDevice(id, port, rate),
          port_(port),
          board_(board),
          readyPin_(readyPin),
          attentionPin_(attentionPin) {}

    // Sends the bytes; the port stays busy until they are on the wire.
    SNXStatus transfer(const void* data, uint32_t size) override;

    void bind(TouchSerialLink* link) { link_ = link; }
    void attach();
    void armReady();
    void armAttention();
    void disarmAttention();
    bool busy() const { return busy_ != 0; }

    static void onReceive(void* self);
    static void onReceptionEnd(void* self);
    static void onAttentionEdge(void* self);
    static void onReadyEdge(void* self);
    static void onTransmitDone(void* self);

private:
    void receiverHeld(bool on) { static_cast<void>(on ? startStreamA() : stopStreamA()); }
    void transmitterHeld(bool on) { static_cast<void>(on ? startStreamB() : stopStreamB()); }

    TouchSerialPort* port_;
    TouchLinkBoard* board_;
    TouchSerialLink* link_ = nullptr;
    uint16_t readyPin_;
    uint8_t readyArmed_ = 0;
    uint8_t busy_ = 0;
    uint16_t attentionPin_;
    uint8_t attentionArmed_ = 0;
};

// Time on the wire of a write, µs: each byte is 9 + bit-count bit times, plus 500 µs of margin.
constexpr uint64_t TouchTransmitTimeUs(uint64_t bytes, uint32_t bitCount, uint32_t rate) {
    return bytes * (9 + bitCount) * 1000000 / rate + 500;
}

class TouchSerialLink {
public:
    using Signal = std::function<void()>;
    using Position = std::function<void(uint16_t x, uint16_t y)>;
    using State = std::function<void(uint8_t a, uint8_t bit)>;
    struct Callbacks {
        Signal wakeRequest;
        Signal silent;
        Position position;
        Position gesture;  // Never called by the link.
        Position query;    // Never called by the link.
        State stateChange;
    };
    struct Config {
        uint32_t id;
        uint32_t rate;
        uint16_t readyPin;
        uint16_t attentionPin;
        uint8_t shortMessage;
        bool acknowledgeRequired;
        uint8_t lastStateBit;
        bool probe;
    };
    enum TransmitState : uint32_t { kIdle = 0, kAwaitingAck = 1, kRetryDue = 2 };
    static constexpr uint64_t kAckTimeoutUs = 10000;
    static constexpr uint64_t kProbePeriodUs = 500000;
    static constexpr uint64_t kSilenceUs = 400000;

    TouchSerialLink(const Config& config, TouchSerialPort* port, TouchLinkBoard* board);
    virtual ~TouchSerialLink() = default;

    virtual void setMode(uint32_t mode);
    virtual void setLevel(uint8_t level);
    virtual void slot2(uint32_t) {}
    virtual void slot3() {}
    virtual void setData(const void* data, uint64_t length);
    virtual void setAutoSend(bool on);
    virtual bool init(RunLoop* loop, Callbacks callbacks);

    void requestTransmit();
    void transmit();
    void parse(const uint8_t* bytes, size_t count);
    void resetParser();

    uint8_t outgoing() const;
    uint32_t transmitState() const { return transmitState_; }
    uint8_t retriesLeft() const { return retries_; }
    bool pending() const { return pending_ != 0; }
    bool heard() const { return received_ != 0; }
    TouchSerialDevice& device() { return device_; }

private:
    static void ackTimeout(void* self);
    static void probe(void* self);
    static void silence(void* self);
    uint8_t* current() { return longMode_ ? longMessage_ : &shortMessage_; }
    void changed();
    void complete();
    void write(const void* data, uint64_t length);

    RunLoop* loop_ = nullptr;
    Callbacks callbacks_;
    TouchLinkBoard* board_;
    TouchSerialDevice device_;
    uint8_t ackOwed_ = 0;
    uint8_t lastState_;
    uint8_t autoSend_ = 0;
    uint8_t pending_ = 0;
    uint8_t longMode_ = 0;
    uint8_t shortMessage_;
    uint8_t longMessage_[touch::kLongMessage] = {};
    uint8_t copy_[8] = {};
    uint64_t copyLength_ = 0;
    uint32_t transmitState_ = kIdle;
    uint8_t ackRequired_;
    uint8_t retries_ = 0;
    enum ParserState : uint32_t { kHeader, kBody, kCheck, kComplete };
    uint32_t parser_ = kHeader;
    uint8_t buffer_[touch::kLongMessage] = {};
    uint64_t stored_ = 0;
    uint64_t expected_ = 0;
    uint8_t probeEnabled_;
    uint8_t received_ = 0;

    friend class TouchSerialDevice;
};
