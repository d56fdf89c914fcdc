/*
 * Moves bytes between the firmware's register accesses and the simulated outside through two
 * FIFOs. Received bytes and time-outs latch bits in causes_, and Update combines those with the
 * enable bits of the control register to drive the interrupt, so a change to either must be
 * followed by it.
 */
#include "sim/devices/kit/uart.h"

namespace sim::kit {
namespace {
constexpr uint64_t kControl = 0x04;
constexpr uint64_t kStatus = 0x10;
constexpr uint64_t kErrors = 0x14;
constexpr uint64_t kFifoStatus = 0x18;
constexpr uint64_t kTransmit = 0x20;
constexpr uint64_t kReceive = 0x24;
constexpr uint32_t kReset = 1u << 20;
constexpr uint32_t kReceiveEnable = 1u << 12;  // The cause-4 interrupt: data received.
constexpr uint32_t kDataCause = 1u << 4;
constexpr uint32_t kTimeoutCause = 1u << 3;
constexpr uint32_t kTimeoutEnable = 1u << 7;  // One of the driver's time-out event bits.
constexpr uint64_t kDivisor = 0x28;
}  // namespace

void Uart::ReceiveTimeout() {
    causes_ |= kTimeoutCause;
    Update();
}

uint32_t Uart::Rate(uint32_t clock) const {
    const uint32_t divisor = registers_[kDivisor / 4];
    // Between 1 and 16, so the product below is never zero. A divisor register of 25 gives 16 * 26
    // = 416, and 48 MHz / 416 = 115384.
    const uint32_t oversampling = 16 - ((divisor >> 16) & 0xF);
    return clock / (oversampling * ((divisor & 0xFFFF) + 1));
}

bool Uart::Receive(uint8_t byte) {
    // A byte that finds the FIFO full is dropped and leaves the causes as they were.
    if (receive_.size() >= kFifo)
        return false;
    receive_.push_back(byte);
    causes_ |= kDataCause;
    Update();
    return true;
}

void Uart::setStalled(bool stalled) {
    // Set before the drain, so that a byte written from inside onTransmit goes straight out
    // instead of growing the deque being walked.
    stalled_ = stalled;
    if (!stalled) {
        for (uint8_t b : transmit_) {
            transmitted_ += static_cast<char>(b);
            if (onTransmit)
                onTransmit(b);
        }
        transmit_.clear();
    }
}

void Uart::Update() {
    const uint32_t control = registers_[kControl / 4];
    interrupt_.Set(((causes_ & kDataCause) && (control & kReceiveEnable)) ||
                   ((causes_ & kTimeoutCause) && (control & kTimeoutEnable)));
}

uint32_t Uart::Read(uint64_t offset) {
    if (offset % 4 || offset >= kSize)
        Refuse(offset);
    switch (offset) {
    case kStatus:
        return (receive_.empty() ? 0 : 1) | (transmit_.empty() ? 6 : 0) | causes_;
    case kErrors:
        return 0;
    case kFifoStatus: {
        // The count fields are four bits wide and can't hold 16, so a full FIFO shows a count of 0
        // and its own flag, bit 8 or 9. With 3 bytes received and 5 queued the result is 0x53.
        const uint32_t rx =
            receive_.size() >= kFifo ? 0x100 : static_cast<uint32_t>(receive_.size());
        const uint32_t tx =
            transmit_.size() >= kFifo ? 0x200 : static_cast<uint32_t>(transmit_.size()) << 4;
        return rx | tx;
    }
    case kReceive: {
        if (receive_.empty())
            Refuse(offset, "receive FIFO empty");
        const uint8_t byte = receive_.front();
        receive_.pop_front();
        // The data cause drops with the last byte read; the time-out cause goes only by a write to
        // the status register.
        if (receive_.empty())
            causes_ &= ~kDataCause;
        Update();
        return byte;
    }
    case kTransmit:
        Refuse(offset, "write only");
    default:
        return registers_[offset / 4];
    }
}

void Uart::Write(uint64_t offset, uint32_t value) {
    if (offset % 4 || offset >= kSize)
        Refuse(offset);
    switch (offset) {
    case kTransmit:
        if (transmit_.size() >= kFifo)
            Refuse(offset, "transmit FIFO overrun");
        if (stalled_)
            transmit_.push_back(static_cast<uint8_t>(value));
        else {
            transmitted_ += static_cast<char>(value & 0xFF);
            if (onTransmit)
                onTransmit(static_cast<uint8_t>(value));
        }
        return;
    case kReceive:
        Refuse(offset, "read only");
    case kStatus:
        // Writing a one clears a cause. If the data cause is cleared while bytes still wait, it
        // comes back only with the next Receive.
        causes_ &= ~(value & 0x78);
        Update();
        return;
    case kControl:
        // A software reset is done at once: the bit reads back clear.
        registers_[offset / 4] = value & ~kReset;
        Update();
        return;
    default:
        registers_[offset / 4] = value;
    }
}

}  // namespace sim::kit
