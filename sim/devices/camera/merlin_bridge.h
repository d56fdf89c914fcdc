// One of the Merlin chip's four I2C masters, fed through command FIFOs in its register space.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class MerlinBridge {
public:
    enum Priority { kLow, kHigh };
    using RaiseInterrupt = std::function<void(unsigned number)>;

    // Command ids have `idBits` bits: 4 on the first revision of the chip, 6 on the second.
    MerlinBridge(Clock& clock, I2cBus& bus, unsigned index, unsigned idBits, RaiseInterrupt raise);

    void Reset();
    uint8_t Read(uint8_t offset);
    void Write(uint8_t offset, uint8_t value);
    static bool IsFifoPort(uint8_t offset);
    static bool IsProtected(uint8_t offset);

    // This bridge's bit of the chip's event register.
    bool nackEvent() const { return nackEvent_; }
    void ClearNackEvent();

    // Every byte written to a command FIFO.
    std::vector<uint8_t>& commands(Priority priority) { return lanes_[priority].log; }
    uint32_t speedHz() const;

private:
    struct Lane {
        std::deque<uint8_t> commands;
        std::deque<uint8_t> received;
        std::vector<uint8_t> log;
        bool failed = false;  // The oldest command was not acknowledged, and waits to be skipped.
    };

    static size_t CommandLength(const Lane& lane);
    uint8_t IdOf(uint8_t header) const { return static_cast<uint8_t>(header >> (8 - idBits_)); }
    void Push(Priority priority, uint8_t byte);
    void FifoControl(uint8_t value);
    void Discard(Priority priority);
    void Schedule();
    void Finish();

    I2cBus& bus_;
    const unsigned index_;
    const unsigned idBits_;
    const RaiseInterrupt raise_;
    Timer wire_;
    std::array<Lane, 2> lanes_;
    std::array<uint8_t, 0x25> registers_{};
    Priority current_ = kLow;
    bool inRead_ = false;  // Between a read's register address and its data.
    bool nackEvent_ = false;
};

}  // namespace sim::camera
