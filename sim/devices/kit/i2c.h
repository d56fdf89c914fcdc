#pragma once

// An I2C bus with its slaves, and the SMBus master controller that drives it: the controller takes
// command words into its FIFO and runs them on the bus when a STOP ends a transaction, or at once
// for the SCM sequencer that owns the FIFO.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

// A slave at a 7-bit address: bytes written after the address, and bytes it answers.
class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    virtual void Start(bool read) {}
    virtual void Write(uint8_t byte) = 0;
    virtual uint8_t Read() = 0;
    virtual void Stop() {}
};

// Registers behind a pointer that the first written byte sets; both directions step it.
class RegisterSlave : public I2cSlave {
public:
    void Start(bool read) override { first_ = !read; }
    void Write(uint8_t byte) override;
    uint8_t Read() override;

    uint8_t& reg(uint8_t index) { return registers_[index]; }
    // Called before each read of register `index`, to let a sensor move its value.
    void OnRead(std::function<void(uint8_t index)> hook) { onRead_ = std::move(hook); }

private:
    uint8_t registers_[256] = {};
    uint8_t pointer_ = 0;
    bool first_ = false;
    std::function<void(uint8_t)> onRead_;
};

class SmbusMaster : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    SmbusMaster(std::string name, Clock& clock);

    void Attach(uint8_t address, I2cSlave& slave) { slaves_[address] = &slave; }
    Line& interrupt() { return interrupt_; }

    // Slaves whose answers end with a packet error code over the transaction's bytes, and a
    // failure on command: the next code sent is wrong.
    void setPacketCheck(bool on) { pec_ = on; }
    void CorruptNextPacketCheck() { corruptPec_ = true; }
    void setLoseInterrupts(bool lose) { loseInterrupts_ = lose; }
    Time byteTime() const { return byteTime_; }

    // Runs a program of command words on the bus now; the bytes read, one per element. For the
    // SCM sequencer, which feeds the controller itself. False when a slave did not acknowledge.
    bool Execute(std::span<const uint32_t> program, std::vector<uint32_t>* read);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override { return offset <= 4; }

private:
    struct Transfer {
        bool nak = false;
        uint32_t received = 0;
    };
    // Runs one word on the bus, collecting what it reads.
    void Step(uint32_t word, Transfer& t, std::vector<uint8_t>* read, std::vector<uint8_t>* wire);
    void Finish(bool complete);
    void Update();

    Timer done_;
    std::map<uint8_t, I2cSlave*> slaves_;
    I2cSlave* current_ = nullptr;
    bool reading_ = false;
    std::vector<uint32_t> fifo_;
    std::deque<uint8_t> receive_;
    std::vector<uint8_t> wire_;
    Transfer transfer_;
    uint32_t status_ = 0;
    uint32_t enables_ = 0;
    uint32_t control_ = 0;
    uint32_t counts_ = 0;
    uint32_t timing_[5] = {};
    bool pec_ = false;
    bool corruptPec_ = false;
    bool loseInterrupts_ = false;
    Time byteTime_ = Microseconds(10);
    Line interrupt_{"smbus"};
};

}  // namespace sim::kit
