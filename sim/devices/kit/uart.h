#pragma once

// A serial port block: what the firmware transmits is captured, what the outside sends waits in a
// 16-byte receive FIFO. Transmission takes no time unless the line is stalled, when the transmit
// FIFO fills up.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class Uart : public Device {
public:
    static constexpr uint64_t kSize = 0x40;
    static constexpr size_t kFifo = 16;

    explicit Uart(std::string name) : Device(std::move(name)) {}

    const std::string& transmitted() const { return transmitted_; }
    // False when the receive FIFO is full.
    bool Receive(uint8_t byte);
    // Failure on command: nothing leaves the transmit FIFO.
    void setStalled(bool stalled);
    Line& interrupt() { return interrupt_; }
    // The receiver's idle time-out after the last byte of a burst: cause 3.
    void ReceiveTimeout();
    // Whether the receiver and the transmitter are switched on (control bits 1-0 and 3-2).
    bool receiverOn() const { return registers_[1] & 3; }
    bool transmitterOn() const { return registers_[1] & 0xC; }
    // The bit rate that the divisor register gives from `clock` Hz.
    uint32_t Rate(uint32_t clock) const;
    // Called with each byte as it leaves the transmit FIFO, when set.
    std::function<void(uint8_t)> onTransmit;

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override { return offset == 0x20 || offset == 0x24; }

private:
    void Update();

    uint32_t registers_[kSize / 4] = {};
    std::deque<uint8_t> receive_;
    std::deque<uint8_t> transmit_;
    std::string transmitted_;
    uint32_t causes_ = 0;
    bool stalled_ = false;
    Line interrupt_{"uart"};
};

}  // namespace sim::kit
