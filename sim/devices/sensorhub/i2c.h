#pragma once

// An I2C bus and its controller. Targets answer by their 7-bit address; the controller block
// takes command words (bit 8 START with the address byte, bit 9 STOP, bit 10 READ of the count in
// bits 0-7) from the CPU through its registers or from the bus sequencer in front of it.
//
// Registers: 0x00 command queue, 0x04 receive queue, 0x08 counts (bits 8-15 received bytes
// waiting), 0x0c transmit level, 0x10 configuration, 0x14 status (write 1 to clear: bit 27
// complete, bit 21 no acknowledge, bit 20 stop done, bit 16 queue empty), 0x18 interrupt enables,
// 0x1c control (bits 9-10 flush), 0x2c-0x3c timing.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::sensorhub {

class I2cTarget {
public:
    virtual ~I2cTarget() = default;
    // A START for this target; false: no acknowledge.
    virtual bool Start(bool read) = 0;
    virtual bool WriteByte(uint8_t byte) = 0;
    virtual uint8_t ReadByte() = 0;
    virtual void Stop() {}
};

class I2cController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;
    static constexpr Time kByteTime = Microseconds(25);

    I2cController(std::string name, Clock& clock);

    void Attach(uint8_t address, I2cTarget& target) { targets_[address] = &target; }
    void Detach(uint8_t address) { targets_.erase(address); }
    Line& interrupt() { return interrupt_; }

    // The sequencer's use: runs a program's words, returns the bytes read; false on a missing
    // acknowledge, which sets the status and interrupts as the controller does.
    bool Run(const std::vector<uint32_t>& words, std::vector<uint8_t>& read);
    // The sequencer's run that fails on the bus: it ends as a missing acknowledge does.
    void MissAcknowledge();
    // Failures on command: a target that stops acknowledging, a lost interrupt.
    void setLoseInterrupts(bool lose) { loseInterrupts_ = lose; }
    uint64_t transactions() const { return transactions_; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override { return offset <= 4; }

private:
    // One word on the wire; false on a missing acknowledge.
    bool Execute(uint32_t word, std::vector<uint8_t>& read);
    void Finish();
    void Update();

    Timer done_;
    std::map<uint8_t, I2cTarget*> targets_;
    I2cTarget* current_ = nullptr;
    bool reading_ = false;
    std::deque<uint32_t> pending_;
    std::deque<uint8_t> receive_;
    uint32_t configuration_ = 0;
    uint32_t status_ = 0;
    uint32_t enables_ = 0;
    uint32_t control_ = 0;
    uint32_t timing_[5] = {};
    bool loseInterrupts_ = false;
    uint64_t transactions_ = 0;
    Line interrupt_;
};

}  // namespace sim::sensorhub
