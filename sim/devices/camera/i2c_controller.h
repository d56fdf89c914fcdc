// One of the ISP's four I2C masters.
#pragma once

#include <deque>
#include <vector>

#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class I2cController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    I2cController(std::string name, Clock& clock, I2cBus& bus);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    Line& interrupt() { return interrupt_; }

    // Every word pushed into the command FIFO.
    std::vector<uint32_t>& commands() { return commands_; }
    // What the divider and the timing word make of the 24 MHz reference.
    uint32_t speedHz() const;

    // Faults: the next transfer ends without its interrupt; an error that nothing clears.
    void LoseNextInterrupt() { loseInterrupt_ = true; }
    void Break();

private:
    void Push(uint32_t word);
    void Control(uint32_t value);
    void Acknowledge(uint32_t bits);
    uint32_t Status() const;
    size_t NextTransferLength() const;
    void Schedule();
    void Finish();
    bool Execute(const std::vector<uint32_t>& words);
    void Update();

    I2cBus& bus_;
    Timer wire_;
    Line interrupt_;
    std::deque<uint32_t> fifo_;
    std::deque<uint8_t> received_;
    std::vector<uint32_t> commands_;
    RegisterFile timing_{"timing"};
    uint32_t control_ = 0;
    uint32_t mask_ = 0;
    uint32_t events_ = 0;
    uint32_t permanentEvents_ = 0;
    unsigned transferEnds_ = 0;  // Each is signalled on its own.
    bool halted_ = false;        // After a NACK, until the FIFOs are cleared.
    bool loseInterrupt_ = false;
};

}  // namespace sim::camera
