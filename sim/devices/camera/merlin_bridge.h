// One of the Merlin chip's four I2C masters, fed through command FIFOs in its register space.
//
// A command is a header (bit 1 set, bit 0 asks for a completion interrupt, the id in the top
// bits), a length, the device address with the read bit, and for a write its bytes. The high
// priority FIFO goes first whenever it holds a whole command. A device that does not acknowledge
// stops the FIFO until the firmware skips the command; its partner, the read that follows a
// register address, goes with it. A command leaves its FIFO when it goes on the wire: flushing
// the FIFO does not stop it, and while a device holds the clock low the bridge stays busy.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class MerlinBridge {
public:
    enum Priority { kLow, kHigh };
    using RaiseInterrupt = std::function<void(unsigned number)>;

    static constexpr unsigned kNackMessage = 21;
    static constexpr size_t kLowDepth = 191;
    static constexpr size_t kHighDepth = 63;

    // Command ids have `idBits` bits: 4 on the first revision of the chip, 6 on the second.
    MerlinBridge(Clock& clock, I2cBus& bus, unsigned index, unsigned idBits, RaiseInterrupt raise);

    void Reset();
    // `offset` is the low byte of the register address; `unlocked` is the chip's test mode.
    uint8_t Read(uint8_t offset);
    void Write(uint8_t offset, uint8_t value, bool unlocked);
    static bool IsFifoPort(uint8_t offset) { return offset >= 0xE0 && offset <= 0xE3; }
    // The I2C timing and drive registers, which only take writes in test mode.
    static bool IsProtected(uint8_t offset) { return offset >= 0x09 && offset <= 0x0F; }

    // This bridge's bit of the chip's event register.
    bool nackEvent() const { return nackEvent_; }
    void ClearNackEvent() { nackEvent_ = false; }
    // How long an interrupt message (a NACK or a completion) takes to leave the chip once its
    // event is set: 0 sends it at once; a busy interrupt path sends it later, in order.
    void SetMessageLatency(Time latency) { messageLatency_ = latency; }

    // Every byte written to a command FIFO.
    std::vector<uint8_t>& commands(Priority priority) { return lanes_[priority].log; }
    // Every write to a register other than the FIFO ports, in order: (offset, value).
    std::vector<std::pair<uint8_t, uint8_t>>& registerWrites() { return registerWrites_; }
    uint8_t reg(uint8_t offset) const { return registers_.at(offset); }
    // From the timing registers; 0 for values that are none of the three speeds.
    uint32_t speedHz() const;

private:
    struct Lane {
        std::deque<uint8_t> commands;
        std::deque<uint8_t> received;
        std::vector<uint8_t> log;
        bool failed = false;       // A command was not acknowledged, and waits to be skipped.
        bool dropPartner = false;  // It was a register address: its read goes with it.
    };

    // Bytes of the oldest command, 0 while it is incomplete.
    static size_t CommandLength(const Lane& lane);
    uint8_t IdOf(uint8_t header) const { return static_cast<uint8_t>(header >> (8 - idBits_)); }
    void FifoControl(uint8_t value);
    // Drops the oldest command and, for a register address, the read that goes with it.
    void Skip(Lane& lane);
    void Schedule();
    void Finish();

    I2cBus& bus_;
    const unsigned index_;
    const unsigned idBits_;
    const RaiseInterrupt raise_;
    Timer wire_;
    void Send(unsigned number);

    Timer messageTimer_;
    std::deque<std::pair<Time, unsigned>> messages_;
    Time messageLatency_ = 0;
    std::array<Lane, 2> lanes_;
    std::vector<std::pair<uint8_t, uint8_t>> registerWrites_;
    std::vector<uint8_t> inFlight_;  // The command on the wire, from lane current_.
    std::array<uint8_t, 0x25> registers_{};
    Priority current_ = kLow;
    bool nackEvent_ = false;
};

}  // namespace sim::camera
