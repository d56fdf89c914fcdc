// The Merlin power-management chip: clock outputs, GPIOs, regulators and a measurement converter,
// behind SPMI. It answers while it has its clock and is out of reset; it then reports idle
// (interrupt message 196) and, asked to, active (192).
#pragma once

#include <array>
#include <deque>
#include <map>

#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/merlin_bridge.h"
#include "sim/devices/camera/spmi_controller.h"

namespace sim::camera {

class Merlin : public SpmiSlave {
public:
    static constexpr unsigned kSlaveId = 9;
    static constexpr unsigned kPinCount = 32;
    static constexpr uint8_t kRevisionA0 = 0x81;
    static constexpr uint8_t kRevisionB0 = 0xC9;
    static constexpr unsigned kIdleMessage = 196;
    static constexpr unsigned kActiveMessage = 192;
    static constexpr Time kIdleTime = Milliseconds(5);
    static constexpr Time kActiveTime = Milliseconds(8);

    struct Config {
        uint8_t revision = kRevisionB0;
        uint8_t trim = 4;
        bool dead = false;  // Fault: it never leaves reset.
    };

    // The test-mode word that opens the bridges' timing and drive registers.
    static constexpr uint32_t kBridgeUnlock = 0x53494254;

    // `buses` are those that bridges 0-3 drive; a bridge without one is not there.
    Merlin(Clock& clock, SpmiController& master, Line& running, Config config,
           std::array<I2cBus*, 4> buses = {});

    bool Responds() const override { return state_ != State::kOff; }
    uint8_t ReadRegister(uint16_t address) override;
    void WriteRegister(uint16_t address, uint8_t value) override;
    bool IsFifoPort(uint16_t address) const override;
    // Null for a bridge without a bus.
    MerlinBridge* bridge(unsigned index) { return index < 4 ? bridges_[index] : nullptr; }

    // Pins 0-3 are clock outputs, 4-16 GPIOs, 17-31 regulators and switches.
    Line& output(unsigned pin) { return outputs_.at(pin); }
    // The level to which a regulator (pins 17-26) is set.
    double millivolts(unsigned pin) const;
    void SetAdcCode(unsigned channel, uint16_t code) { adcCodes_[channel] = code; }
    uint8_t peek(uint16_t address) const;
    // The last word written to the test-mode register, most significant byte first.
    uint32_t testModeWord() const { return testWord_; }
    bool active() const { return state_ == State::kActive; }

private:
    enum class State { kOff, kIdle, kActive };

    void PowerChanged(bool on);
    void UpdateOutputs();
    bool OutputLevel(unsigned pin) const;

    SpmiController& master_;
    const Config config_;
    State state_ = State::kOff;
    Timer idle_;
    Timer active_;
    std::map<uint16_t, uint8_t> registers_;
    std::map<unsigned, uint16_t> adcCodes_;
    std::array<Line, kPinCount> outputs_;
    uint32_t testWord_ = 0;
    uint32_t bridgeWord_ = 0;
    std::deque<MerlinBridge> bridgeStore_;
    std::array<MerlinBridge*, 4> bridges_{};
};

}  // namespace sim::camera
