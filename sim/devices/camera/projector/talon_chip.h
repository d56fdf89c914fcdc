// The time-of-flight module's laser driver chip at 0x33 and its neighbours: the over-voltage
// companion (0x34, state 3 when good), the power controller (0x10) and the module memory (0x51).
// The laser emits only while it is enabled, armed, given an intensity and free of faults; a fault
// stops it at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class TalonChip final : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x33;

    TalonChip();

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    uint8_t Register(uint8_t reg) const { return regs_[reg]; }
    bool Emitting() const;
    uint8_t Intensity() const { return regs_[0x54]; }

    // The world: the voltage each converter channel sees; the module's NTC in degrees C.
    void SetChannelVolts(unsigned channel, double volts);
    void SetNtcDegrees(double degrees);
    static double NtcVolts(double degrees);
    // Latch fault bits into 0x43..0x46 (register - 0x43); the chip's arming and safety type.
    void LatchFault(unsigned index, uint8_t bits);
    void SetArmed(bool armed, uint8_t safetyType = 0x3F);

    // Faults: no acknowledge; a converter that never finishes.
    void SetNack(bool on) { nack_ = on; }
    void SetAdcStuck(bool on) { adcStuck_ = on; }

    struct Logged {
        uint8_t reg;
        uint8_t value;
        bool operator==(const Logged&) const = default;
    };
    const std::vector<Logged>& log() const { return log_; }
    void ClearLog() { log_.clear(); }

private:
    uint8_t Load(uint8_t reg);
    void Store(uint8_t reg, uint8_t value);
    void UpdateStateMachine();

    uint8_t regs_[256] = {};
    uint16_t channelCodes_[16] = {};
    uint8_t pointer_ = 0;
    unsigned adcBusyReads_ = 0;
    bool nack_ = false;
    bool adcStuck_ = false;
    std::vector<Logged> log_;
};

// The three neighbours, as plain register files.
struct TofLaserNeighbours {
    I2cRegisterDevice ovp{1};
    I2cRegisterDevice power{2};
    I2cRegisterDevice memory{2};

    explicit TofLaserNeighbours(uint8_t hardwareType = 0x20) {
        ovp[0x14] = 3;
        memory[0x0004] = hardwareType;
    }
};

}  // namespace sim::camera
