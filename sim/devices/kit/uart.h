#pragma once

// A serial port block: what the firmware transmits is captured, what the outside sends waits in a
// 16-byte receive FIFO. Transmission takes no time unless the line is stalled, when the transmit
// FIFO fills up.

#include <cstdint>
#include <deque>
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
