#pragma once

// The five-channel ambient-light sensor at 0x29 (0x52 in the 8-bit form). Identity 0x38 in the high
// six bits of 0xDF; chip id at 0xE0 (big-endian, 0 until the sensor has been enabled once);
// temperature calibration at 0xA0 and 0xA2. With enable (0x38) bits 0-1 set it integrates for
// (256 - 0x34) x 2780 µs at the analog gain 2^(0x33), then puts an 18-byte sample at 0x40
// (temperature word, status: bit 1 valid, bit 2 saturated; five 24-bit channels, all big-endian)
// and raises its interrupt pin until the sample is read. Auto-zero offsets are at 0x60. Registers
// it lacks read as 0; writes outside 0x30-0x38 are ignored.

#include <array>
#include <cstdint>

#include "sim/core/clock.h"
#include "sim/devices/sensorhub/gpio.h"
#include "sim/devices/sensorhub/i2c.h"
#include "sim/devices/sensorhub/sensors.h"
#include "sim/world/light.h"
#include "sim/world/trajectory.h"

namespace sim::sensorhub {

class Wp318 : public I2cTarget, public RegisterChip {
public:
    static constexpr uint8_t kAddress = 0x29;
    static constexpr uint32_t kStepUs = 2780;
    static constexpr uint32_t kFullScale = 0xFFFFFF;
    // Counts of each channel per lux, per unit of analog gain and per µs of integration.
    static constexpr double kCountsPerLuxGainUs = 4e-5;
    static constexpr std::array<double, 5> kResponse{1.0, 0.8, 0.5, 0.3, 0.2};
    // The chip's temperature calibration (0xA0, 0xA2).
    static constexpr uint16_t kTemperatureGain = 32768;
    static constexpr uint16_t kTemperatureOffset = 1024;

    Wp318(Clock& clock, const world::Trajectory& trajectory, const world::LightScene& scene,
          Gpio& gpio, uint32_t pin);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    void setAbsent(bool absent) { absent_ = absent; }
    void setSilent(bool silent) { silent_ = silent; }

    bool enabled() const { return (registers_[0x38] & 3) != 0; }
    uint32_t gain() const { return 1u << registers_[0x33]; }
    uint32_t steps() const { return 256u - registers_[0x34]; }
    uint32_t integrationUs() const { return steps() * kStepUs; }
    uint64_t samples() const { return samples_; }
    // The illuminance that the last sample integrated, and whether it saturated.
    double lastLux() const { return lastLux_; }
    bool lastSaturated() const { return lastSaturated_; }
    uint32_t lastChannel(size_t c) const { return last_[c]; }
    // Reads of registers the chip lacks and writes of registers it does not take.
    uint64_t strayAccesses() const { return strayAccesses_; }

private:
    uint8_t ReadRegister(uint8_t address) override;
    void WriteRegister(uint8_t address, uint8_t value) override;
    void Integrate();
    void Finish();

    Clock& clock_;
    const world::Trajectory& trajectory_;
    const world::LightScene& scene_;
    Gpio& gpio_;
    uint32_t pin_;
    Timer done_;
    Time started_ = 0;
    bool everEnabled_ = false;
    bool absent_ = false;
    bool silent_ = false;
    uint64_t samples_ = 0;
    uint64_t strayAccesses_ = 0;
    double lastLux_ = 0;
    bool lastSaturated_ = false;
    std::array<uint32_t, 5> last_{};
};

}  // namespace sim::sensorhub
