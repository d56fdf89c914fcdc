#pragma once

// The touch controller on its serial byte link at 38400 bit/s, ten bit times a byte. It pulses
// its ready line every millisecond while it can take a byte from the host and raises its
// attention line 200 µs before it sends. Its messages: a header byte of odd parity whose bits 7-6
// are the class, one byte for classes 00 and 01, six for 10 and 11 (four data bytes and a byte
// that makes the six sum to 0). It reports a tap as a class-10 message {0x83, x, y} (little-
// endian) and wants the one-byte acknowledge 0x02 for it; it answers each class-01 command from
// the host with the acknowledge 0x02 (bit 3 its state). It is strict: a byte sent while it did
// not signal ready, a header of even parity or an unknown host byte is counted as a violation.
// It can be told to give no answer or to garble its next report's checksum, and, for as long as
// a fault lasts, to lose the bytes it sends, to garble each of them (one bit flipped) or to hold
// its ready line low, so that it takes nothing from the host.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/world/touch.h"

namespace sim::sensorhub {

class TouchController {
public:
    static constexpr uint32_t kBitRate = 38400;
    static constexpr Time kByteTime = Seconds(10) / kBitRate;  // 260.4 µs
    static constexpr Time kReadyPeriod = Milliseconds(1);
    static constexpr Time kReadyPulse = Microseconds(50);
    static constexpr Time kAttentionLead = Microseconds(200);
    // After a byte it is busy this long before it signals ready again.
    static constexpr Time kByteProcessing = Microseconds(500);

    // Its own wire format.
    static constexpr uint8_t kReportHeader = 0x83;  // Class 10, position bit, odd parity.
    static constexpr uint8_t kAck = 0x02;
    static constexpr uint8_t kCommandClass = 0x40;

    enum class Fault { kNone, kNoAnswer, kGarbledReport };

    struct Lines {
        std::function<void(bool)> ready;
        std::function<void(bool)> attention;
        std::function<void(uint8_t)> byte;  // A byte to the host, at the end of its wire time.
    };

    TouchController(Clock& clock, const world::TouchScene* scene, Lines lines);

    // A byte from the host, at the end of its wire time.
    void FromHost(uint8_t byte);
    void SetState(bool on) { state_ = on; }
    // Faults:
    void SetFault(Fault fault) { fault_ = fault; }
    void SetDropBytes(bool on) { dropBytes_ = on; }
    void SetGarbleBytes(bool on) { garbleBytes_ = on; }
    void SetHoldReady(bool on) { holdReady_ = on; }

    uint32_t violations() const { return violations_; }
    uint32_t reportsSent() const { return reportsSent_; }
    uint32_t reportsAcknowledged() const { return reportsAcked_; }
    // Host commands received, in order.
    const std::vector<uint8_t>& commands() const { return commands_; }
    bool ready() const { return ready_; }
    bool attention() const { return attention_; }

private:
    void Pulse();
    void Send(std::vector<uint8_t> message);
    void StartSending();
    void SendNext();
    static std::vector<uint8_t> Report(uint16_t x, uint16_t y);

    Clock& clock_;
    Lines lines_;
    Fault fault_ = Fault::kNone;
    bool dropBytes_ = false;
    bool garbleBytes_ = false;
    bool holdReady_ = false;
    bool state_ = false;
    bool ready_ = false;
    bool attention_ = false;
    bool sending_ = false;
    Time busyUntil_ = 0;
    Time readySince_ = 0;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<uint8_t> current_;
    size_t next_ = 0;
    uint32_t awaitingAcks_ = 0;
    uint32_t violations_ = 0;
    uint32_t reportsSent_ = 0;
    uint32_t reportsAcked_ = 0;
    std::vector<uint8_t> commands_;
};

}  // namespace sim::sensorhub
