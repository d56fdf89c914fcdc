#pragma once

// The board's UART: a 16-byte receive FIFO that the test side fills, a 16-byte transmit FIFO
// that drains to a text at once unless the line is held, and the status, error and FIFO status
// registers that the driver reads. Control, line, divisor and the reported-only registers keep
// what is written.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "sim/core/device.h"

namespace sim::lumen {

inline constexpr uint64_t kUartBase = 0x2'3520'4000;
inline constexpr uint64_t kUartSize = 0x40;

class Uart : public Device {
public:
    static constexpr unsigned kFifo = 16;
    static constexpr uint32_t kVersion = 0x00040000;

    Uart() : Device("lumen uart") {}
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override { return offset == 0x20 || offset == 0x24; }

    // Characters arriving on the line; those beyond a full FIFO are lost, as on the wire. Answers
    // how many were taken.
    size_t Receive(std::string_view text);
    // Errors seen on the line (the error status bits), until the driver reads them.
    void RaiseError(uint32_t bits) { error_ |= bits; }
    // With the line held, written characters stay in the transmit FIFO.
    void Hold(bool held);

    const std::string& transmitted() const { return transmitted_; }
    uint32_t Get(uint64_t offset) const;  // without side effects

private:
    void Drain();

    std::deque<uint8_t> rx_;
    std::deque<uint8_t> tx_;
    std::string transmitted_;
    bool held_ = false;
    uint32_t line_ = 0;
    uint32_t control_ = 0;
    uint32_t fifoControl_ = 0;
    uint32_t modem_ = 0;
    uint32_t status_ = 0;  // interrupt status bits 3 to 5 and bit 6
    uint32_t error_ = 0;
    uint32_t divisor_ = 0;
};

}  // namespace sim::lumen
