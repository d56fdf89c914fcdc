// One of the ISP's four I2C masters: a 120-word command FIFO in front of the wire, a receive FIFO,
// and one transfer-end event for every stop, each signalled on its own.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class I2cController : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;
    static constexpr size_t kFifoDepth = 120;
    static constexpr uint32_t kReferenceHz = 24'000'000;
    // How long the controller lets a device hold the clock low before it gives up.
    static constexpr Time kStretchLimit = Milliseconds(2);

    // Status bits, as the hardware names them.
    static constexpr uint32_t kDataHigh = 0x8;
    static constexpr uint32_t kClockHigh = 0x10;
    static constexpr uint32_t kMTF = 0x20000;
    static constexpr uint32_t kMRNE = 0x80000;
    static constexpr uint32_t kNACK = 0x200000;
    static constexpr uint32_t kMTO = 0x800000;
    static constexpr uint32_t kBusJam = 0x1000000;
    static constexpr uint32_t kTransferEnd = 0x8000000;

    I2cController(std::string name, Clock& clock, I2cBus& bus);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    Line& interrupt() { return interrupt_; }

    // Every word pushed into the command FIFO.
    std::vector<uint32_t>& commands() { return commands_; }
    // What the divider and the timing word make of the 24 MHz reference.
    uint32_t speedHz() const;
    uint32_t timing(uint64_t offset) const { return timing_.Get(offset); }
    uint32_t interruptMask() const { return mask_; }

    // Faults: the next transfer ends without its interrupt; an error that nothing clears.
    void LoseNextInterrupt() { loseInterrupt_ = true; }
    void Break();
    // The next read keeps only `bytes` of what the device sent.
    void TruncateNextRead(unsigned bytes) { truncateRead_ = bytes; }

private:
    void Push(uint32_t word);
    void Control(uint32_t value);
    void Acknowledge(uint32_t bits);
    uint32_t Status() const;
    uint32_t LineLevels() const;
    size_t NextTransferLength() const;
    void Schedule();
    void Finish();
    void Stalled();
    // False when a device did not acknowledge.
    bool Execute(const std::vector<uint32_t>& words);
    void Raise(uint32_t events);
    void Update();

    I2cBus& bus_;
    Timer wire_;
    Line interrupt_;
    std::deque<uint32_t> fifo_;
    std::vector<uint32_t> inFlight_;
    std::deque<uint8_t> received_;
    std::vector<uint32_t> commands_;
    RegisterFile timing_{"timing"};
    uint32_t control_ = 0;
    uint32_t mask_ = 0;
    uint32_t events_ = 0;
    uint32_t permanentEvents_ = 0;
    unsigned transferEnds_ = 0;  // Beyond the one that the status shows.
    bool halted_ = false;        // After an error, until the FIFOs are cleared.
    bool loseInterrupt_ = false;
    std::optional<unsigned> truncateRead_;
};

}  // namespace sim::camera
