#include "sim/devices/lumen/uart.h"

namespace sim::lumen {

namespace {
constexpr uint64_t kLine = 0x00, kControl = 0x04, kFifoControl = 0x08, kModem = 0x0C;
constexpr uint64_t kStatus = 0x10, kError = 0x14, kFifoStatus = 0x18, kModemStatus = 0x1C;
constexpr uint64_t kTransmit = 0x20, kReceive = 0x24, kDivisor = 0x28, kAutoBaud = 0x2C;
constexpr uint64_t kTxOffset = 0x34, kRxOffset = 0x38, kVersionRegister = 0x3C;

constexpr uint32_t kReceiveReady = 1u << 0;
constexpr uint32_t kTransmitEmpty = 1u << 1;
constexpr uint32_t kRxInterrupt = 1u << 4;
constexpr uint32_t kTxInterrupt = 1u << 5;
constexpr uint32_t kWriteToClear = 0x38;
constexpr uint32_t kKept = 0x40;
}  // namespace

uint32_t Uart::Get(uint64_t offset) const {
    switch (offset) {
    case kLine:
        return line_;
    case kControl:
        return control_;
    case kFifoControl:
        return fifoControl_;
    case kModem:
        return modem_;
    case kStatus:
        return status_ | (rx_.empty() ? 0 : kReceiveReady) | (tx_.empty() ? kTransmitEmpty : 0);
    case kError:
        return error_;
    case kFifoStatus: {
        const uint32_t rx = static_cast<uint32_t>(rx_.size());
        const uint32_t tx = static_cast<uint32_t>(tx_.size());
        return (rx == kFifo ? 1u << 8 : rx & 0xF) | (tx == kFifo ? 1u << 9 : (tx & 0xF) << 4);
    }
    case kDivisor:
        return divisor_;
    case kModemStatus:
    case kTransmit:
    case kAutoBaud:
    case kTxOffset:
    case kRxOffset:
        return 0;
    case kVersionRegister:
        return kVersion;
    default:
        Refuse(offset);
    }
}

uint32_t Uart::Read(uint64_t offset) {
    if (offset == kError) {
        const uint32_t value = error_;
        error_ = 0;
        return value;
    }
    if (offset == kReceive) {
        if (rx_.empty())
            return 0;
        const uint8_t c = rx_.front();
        rx_.pop_front();
        return c;
    }
    return Get(offset);
}

void Uart::Write(uint64_t offset, uint32_t value) {
    switch (offset) {
    case kLine:
        line_ = value;
        return;
    case kControl:
        control_ = value;
        return;
    case kFifoControl:
        fifoControl_ = value;
        return;
    case kModem:
        modem_ = value;
        return;
    case kStatus:
        status_ = (status_ & ~(value & kWriteToClear)) | (value & kKept);
        return;
    case kTransmit:
        if (tx_.size() == kFifo)
            Refuse(offset, "transmit FIFO full");
        tx_.push_back(static_cast<uint8_t>(value));
        status_ |= kTxInterrupt;
        Drain();
        return;
    case kDivisor:
        divisor_ = value;
        return;
    default:
        Refuse(offset, "read-only or no such register");
    }
}

size_t Uart::Receive(std::string_view text) {
    size_t taken = 0;
    for (const char c : text) {
        if (rx_.size() == kFifo)
            break;
        rx_.push_back(static_cast<uint8_t>(c));
        taken++;
    }
    if (taken != 0)
        status_ |= kRxInterrupt;
    return taken;
}

void Uart::Hold(bool held) {
    held_ = held;
    Drain();
}

void Uart::Drain() {
    if (held_)
        return;
    transmitted_.append(tx_.begin(), tx_.end());
    tx_.clear();
}

}  // namespace sim::lumen
