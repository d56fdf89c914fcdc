// The Merlin power-management chip: clock outputs, GPIOs, regulators, a measurement converter and
// four I2C bridges, all behind SPMI.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <span>

#include "sim/devices/camera/merlin_bridge.h"
#include "sim/devices/camera/spmi_controller.h"

namespace sim::camera {

class Merlin : public SpmiSlave {
public:
    static constexpr unsigned kSlaveId = 9;
    static constexpr unsigned kPinCount = 32;
    static constexpr uint8_t kRevisionA0 = 0x81;
    static constexpr uint8_t kRevisionB0 = 0xC9;

    struct Config {
        uint8_t revision = kRevisionB0;
        uint8_t trim = 4;
        bool dead = false;  // Fault: it never leaves reset.
    };

    // The chip runs while `running` is high: it has its clock and is out of reset.
    Merlin(Clock& clock, SpmiController& master, Line& running, std::span<I2cBus* const, 4> buses,
           Config config);

    bool Responds() const override { return state_ != State::kOff; }
    uint8_t ReadRegister(uint16_t address) override;
    void WriteRegister(uint16_t address, uint8_t value) override;
    bool IsFifoPort(uint16_t address) const override;

    // Pins 0-3 are clock outputs, 4-16 GPIOs, 17-31 regulators and switches.
    Line& output(unsigned pin) { return outputs_.at(pin); }
    void DriveInput(unsigned pin, bool high);
    // The level to which a regulator (pins 17-26) is set.
    double millivolts(unsigned pin) const;
    // The 12-bit result of a converter channel that measures no regulator's voltage.
    void SetAdcCode(unsigned channel, uint16_t code) { adcCodes_[channel] = code; }

    uint8_t peek(uint16_t address) const;
    bool testMode() const;
    MerlinBridge& bridge(unsigned index) { return *bridges_.at(index); }

private:
    enum class State { kOff, kIdle, kActive };

    void PowerChanged(bool on);
    void StateReached();
    MerlinBridge* BridgeAt(uint16_t address) const;
    void WriteOwnRegister(uint16_t address, uint8_t value);
    void Convert(unsigned channel);
    bool OutputLevel(unsigned pin) const;
    void UpdateOutputs();

    SpmiController& master_;
    const Config config_;
    State state_ = State::kOff;
    Timer transition_;
    std::map<uint16_t, uint8_t> registers_;
    std::map<unsigned, uint16_t> adcCodes_;
    std::array<Line, kPinCount> outputs_;
    std::array<std::unique_ptr<MerlinBridge>, 4> bridges_;
};

}  // namespace sim::camera
