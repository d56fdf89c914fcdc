#include "sim/devices/sensorhub/touch.h"

namespace sim::sensorhub {

namespace {

bool OddParity(uint8_t byte) {
    return __builtin_popcount(byte) % 2 == 1;
}

}  // namespace

TouchController::TouchController(Clock& clock, const world::TouchScene* scene, Lines lines)
    : clock_(clock), lines_(std::move(lines)) {
    if (scene)
        for (const world::TouchScene::Tap& tap : scene->taps())
            clock_.At(tap.at, [this, tap] { Send(Report(tap.x, tap.y)); });
    clock_.After(kReadyPeriod, [this] { Pulse(); });
}

std::vector<uint8_t> TouchController::Report(uint16_t x, uint16_t y) {
    std::vector<uint8_t> m = {kReportHeader, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                              static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8)};
    uint8_t sum = 0;
    for (uint8_t b : m)
        sum = static_cast<uint8_t>(sum + b);
    m.push_back(static_cast<uint8_t>(-sum));
    return m;
}

void TouchController::Pulse() {
    if (clock_.now() >= busyUntil_ && !holdReady_) {
        ready_ = true;
        readySince_ = clock_.now();
        if (lines_.ready)
            lines_.ready(true);
        clock_.After(kReadyPulse, [this] {
            ready_ = false;
            if (lines_.ready)
                lines_.ready(false);
        });
    }
    clock_.After(kReadyPeriod, [this] { Pulse(); });
}

void TouchController::FromHost(uint8_t byte) {
    const Time started = clock_.now() - kByteTime;
    // The byte must follow a ready signal given after the previous byte was taken.
    const bool signalled =
        readySince_ >= busyUntil_ && readySince_ <= started + kByteTime && readySince_ > 0;
    busyUntil_ = clock_.now() + kByteProcessing;
    readySince_ = 0;
    if (!signalled || !OddParity(byte)) {
        ++violations_;
        return;
    }
    if (fault_ == Fault::kNoAnswer)
        return;
    if (byte == kAck) {
        if (awaitingAcks_ == 0) {
            ++violations_;
            return;
        }
        --awaitingAcks_;
        ++reportsAcked_;
        return;
    }
    if ((byte & 0xC0) != kCommandClass) {
        ++violations_;
        return;
    }
    commands_.push_back(byte);
    const uint8_t ack = state_ ? 0x0B : kAck;
    Send({ack});
}

void TouchController::Send(std::vector<uint8_t> message) {
    if (fault_ == Fault::kNoAnswer)
        return;
    if (message.size() == 6 && fault_ == Fault::kGarbledReport) {
        message[5] = static_cast<uint8_t>(message[5] + 1);
        fault_ = Fault::kNone;
    }
    queue_.push_back(std::move(message));
    if (!sending_)
        StartSending();
}

void TouchController::StartSending() {
    if (queue_.empty())
        return;
    sending_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    next_ = 0;
    attention_ = true;
    if (lines_.attention)
        lines_.attention(true);
    clock_.After(kAttentionLead + kByteTime, [this] { SendNext(); });
}

void TouchController::SendNext() {
    const uint8_t byte = garbleBytes_ ? current_[next_] ^ 0x10 : current_[next_];
    if (lines_.byte && !dropBytes_)
        lines_.byte(byte);
    if (++next_ < current_.size()) {
        clock_.After(kByteTime, [this] { SendNext(); });
        return;
    }
    if (current_.size() == 6) {
        ++reportsSent_;
        ++awaitingAcks_;
    }
    attention_ = false;
    if (lines_.attention)
        lines_.attention(false);
    sending_ = false;
    // The next message waits a little so that the host sees the attention line fall.
    clock_.After(Milliseconds(1), [this] {
        if (!sending_)
            StartSending();
    });
}

}  // namespace sim::sensorhub
