#include "sensorhub/proximity/touch/TouchSerialLink.h"

#include <cstring>

using namespace touch;

namespace {

// Interrupts are off for the scope: the line handlers share the link's fields with the run loop.
class Masked {
public:
    explicit Masked(TouchLinkBoard* board) : board_(board), state_(board->enterCritical()) {}
    ~Masked() { board_->exitCritical(state_); }
    Masked(const Masked&) = delete;
    Masked& operator=(const Masked&) = delete;

private:
    TouchLinkBoard* board_;
    bool state_;
};

constexpr size_t kReadChunk = 16;

}  // namespace

SNXStatus TouchSerialDevice::transfer(const void* data, uint32_t size) {
    if (busy_)
        return kBusy;
    busy_ = 1;
    transmitterHeld(true);
    uint64_t written = 0;
    const SNXStatus status = port_->write(data, size, &written);
    board_->armTimer(TouchLinkBoard::kTransmitDone, TouchTransmitTimeUs(written, kBitCount, rate()),
                     0);
    if (status == kSNXSuccess && written < size)
        return kShortWrite;
    return status;
}

void TouchSerialDevice::attach() {
    board_->bindTimer(TouchLinkBoard::kTransmitDone, onTransmitDone, this);
    armAttention();
    port_->registerInterrupt(TouchSerialPort::kReceived, onReceive, this);
    port_->registerInterrupt(TouchSerialPort::kReceptionEnd, onReceptionEnd, this);
}

void TouchSerialDevice::armReady() {
    if (readyArmed_)
        return;
    board_->configurePin(readyPin_, TouchLinkBoard::kRisingEdgeInterrupt, onReadyEdge, this);
    readyArmed_ = 1;
}

void TouchSerialDevice::armAttention() {
    if (attentionArmed_)
        return;
    board_->configurePin(attentionPin_, TouchLinkBoard::kRisingEdgeInterrupt, onAttentionEdge,
                         this);
    attentionArmed_ = 1;
}

void TouchSerialDevice::disarmAttention() {
    if (!attentionArmed_)
        return;
    board_->releasePin(attentionPin_);
    board_->configurePin(attentionPin_, TouchLinkBoard::kIdleInput, nullptr, nullptr);
    attentionArmed_ = 0;
}

void TouchSerialDevice::onReadyEdge(void* self) {
    auto* d = static_cast<TouchSerialDevice*>(self);
    if (d->readyArmed_) {
        d->board_->releasePin(d->readyPin_);
        d->readyArmed_ = 0;
    }
    d->link_->transmit();
}

void TouchSerialDevice::onTransmitDone(void* self) {
    auto* d = static_cast<TouchSerialDevice*>(self);
    d->transmitterHeld(false);
    d->busy_ = 0;
}

void TouchSerialDevice::onReceive(void* self) {
    auto* d = static_cast<TouchSerialDevice*>(self);
    uint8_t bytes[kReadChunk];
    uint64_t got = 0;
    while (d->port_->read(bytes, sizeof bytes, &got) == kSNXSuccess && got > 0) {
        d->link_->parse(bytes, got < sizeof bytes ? got : sizeof bytes);
        got = 0;
    }
}

void TouchSerialDevice::onAttentionEdge(void* self) {
    auto* d = static_cast<TouchSerialDevice*>(self);
    d->disarmAttention();
    d->receiverHeld(true);
}

void TouchSerialDevice::onReceptionEnd(void* self) {
    auto* d = static_cast<TouchSerialDevice*>(self);
    {
        Masked masked(d->board_);
        d->receiverHeld(false);
        d->armAttention();
        if (d->board_->pinHigh(d->attentionPin_)) {
            d->disarmAttention();
            d->receiverHeld(true);
        }
    }
    d->link_->resetParser();
}

TouchSerialLink::TouchSerialLink(const Config& config, TouchSerialPort* port, TouchLinkBoard* board)
    : board_(board),
      device_(config.id, port, config.rate, board, config.readyPin, config.attentionPin),
      lastState_(config.lastStateBit),
      shortMessage_(config.shortMessage),
      ackRequired_(config.acknowledgeRequired),
      probeEnabled_(config.probe) {
    device_.bind(this);
}

bool TouchSerialLink::init(RunLoop* loop, Callbacks callbacks) {
    loop_ = loop;
    callbacks_ = std::move(callbacks);
    if (device_.init() != kSNXSuccess)
        return false;
    device_.attach();
    board_->bindTimer(TouchLinkBoard::kAcknowledge, ackTimeout, this);
    board_->bindTimer(TouchLinkBoard::kProbe, probe, this);
    board_->bindTimer(TouchLinkBoard::kSilence, silence, this);
    if (probeEnabled_)
        board_->armTimer(TouchLinkBoard::kProbe, kProbePeriodUs, kProbePeriodUs);
    return true;
}

uint8_t TouchSerialLink::outgoing() const {
    return longMode_ ? longMessage_[0] : shortMessage_;
}

void TouchSerialLink::changed() {
    if (longMode_)
        longMessage_[kLongMessage - 1] = Checksum(longMessage_);
}

void TouchSerialLink::setMode(uint32_t mode) {
    {
        Masked masked(board_);
        current()[0] = WithMode(current()[0], mode);
        changed();
    }
    if (autoSend_)
        requestTransmit();
}

void TouchSerialLink::setLevel(uint8_t level) {
    if (level > 2)
        return;
    {
        Masked masked(board_);
        current()[0] = WithLevel(current()[0], level);
        changed();
    }
    if (autoSend_)
        requestTransmit();
}

void TouchSerialLink::setData(const void* data, uint64_t length) {
    if (length != 4 || !longMode_)
        return;
    {
        Masked masked(board_);
        std::memcpy(longMessage_ + 1, data, 4);
        changed();
    }
    if (autoSend_)
        requestTransmit();
}

void TouchSerialLink::setAutoSend(bool on) {
    autoSend_ = on;
    if (on)
        requestTransmit();
}

void TouchSerialLink::requestTransmit() {
    Masked masked(board_);
    device_.armReady();
    pending_ = 1;
}

void TouchSerialLink::write(const void* data, uint64_t length) {
    // A write refused while the port is still busy is made good by the acknowledge retries.
    static_cast<void>(device_.transfer(data, static_cast<uint32_t>(length)));
}

void TouchSerialLink::transmit() {
    if (ackOwed_) {
        const uint8_t ack = kAcknowledge;
        write(&ack, 1);
        ackOwed_ = 0;
    } else if (transmitState_ == kRetryDue) {
        write(copy_, copyLength_);
        if (transmitState_ == kRetryDue) {
            transmitState_ = kAwaitingAck;
            --retries_;
            board_->armTimer(TouchLinkBoard::kAcknowledge, kAckTimeoutUs, 0);
        }
    } else if (transmitState_ == kIdle && pending_) {
        copyLength_ = longMode_ ? kLongMessage : 1;
        std::memcpy(copy_, current(), copyLength_);
        write(copy_, copyLength_);
        if (transmitState_ == kIdle && ackRequired_) {
            transmitState_ = kAwaitingAck;
            retries_ = 2;
            board_->armTimer(TouchLinkBoard::kAcknowledge, kAckTimeoutUs, 0);
        }
        pending_ = 0;
    }
    if (ackOwed_ || transmitState_ == kRetryDue || pending_)
        device_.armReady();
}

void TouchSerialLink::ackTimeout(void* self) {
    auto* l = static_cast<TouchSerialLink*>(self);
    Masked masked(l->board_);
    if (l->transmitState_ == kAwaitingAck && l->retries_ > 0) {
        l->transmitState_ = kRetryDue;
        l->device_.armReady();
    } else if (l->transmitState_ == kAwaitingAck) {
        l->copyLength_ = 0;
        l->transmitState_ = kIdle;
        l->retries_ = 0;
    } else if (l->transmitState_ == kRetryDue) {
        l->device_.armReady();
    }
}

void TouchSerialLink::probe(void* self) {
    auto* l = static_cast<TouchSerialLink*>(self);
    l->requestTransmit();
    l->board_->armTimer(TouchLinkBoard::kSilence, kSilenceUs, 0);
}

void TouchSerialLink::silence(void* self) {
    auto* l = static_cast<TouchSerialLink*>(self);
    if (l->received_) {
        if (l->callbacks_.silent)
            l->callbacks_.silent();
        l->received_ = 0;
    }
}

void TouchSerialLink::resetParser() {
    parser_ = kHeader;
    stored_ = 0;
    expected_ = 0;
}

void TouchSerialLink::parse(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        // Every state below stores first; a header restarts the count, so it stays within 6.
        if (stored_ >= kLongMessage)
            resetParser();
        buffer_[stored_++] = byte;
        switch (parser_) {
        case kHeader:
            expected_ = kBodyLength[byte >> 6];
            if (expected_ > 0)
                parser_ = kBody;
            else if (OddParity(byte))
                complete();
            else
                resetParser();
            break;
        case kBody:
            if (--expected_ == 0)
                parser_ = kCheck;
            break;
        case kCheck: {
            uint8_t sum = 0;
            for (uint64_t k = 0; k < stored_; ++k)
                sum = static_cast<uint8_t>(sum + buffer_[k]);
            if (!OddParity(buffer_[0]) || sum != 0)
                resetParser();
            else
                complete();
            break;
        }
        default:
            resetParser();
            break;
        }
    }
}

void TouchSerialLink::complete() {
    uint8_t message[kLongMessage];
    const uint64_t length = stored_;
    std::memcpy(message, buffer_, length);
    resetParser();
    board_->cancelTimer(TouchLinkBoard::kSilence);
    received_ = 1;
    const uint8_t header = message[0];
    const uint8_t kind = header & kClassMask;
    if (kind == kClassPosition && length == kLongMessage) {
        {
            Masked masked(board_);
            device_.armReady();
            ackOwed_ = 1;
        }
        if ((header & kAcknowledge) && callbacks_.position)
            callbacks_.position(static_cast<uint16_t>(message[1] | message[2] << 8),
                                static_cast<uint16_t>(message[3] | message[4] << 8));
    } else if (kind == kClassShort && length == 1) {
        if (header & kAcknowledge) {
            {
                Masked masked(board_);
                if (transmitState_ == kAwaitingAck) {
                    board_->cancelTimer(TouchLinkBoard::kAcknowledge);
                    copyLength_ = 0;
                    transmitState_ = kIdle;
                    retries_ = 0;
                }
            }
            if ((header & kWakeRequest) && callbacks_.wakeRequest)
                callbacks_.wakeRequest();
        }
        const uint8_t bit = (header & kStateBit) ? 1 : 0;
        if (bit != lastState_) {
            lastState_ = bit;
            if (callbacks_.stateChange)
                callbacks_.stateChange(0, bit);
        }
    }
}
