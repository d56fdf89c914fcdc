// The AD5844 focus and stabiliser chip: 16-bit registers behind a one-byte address at its base
// address, and at base + 1 the 14-byte sensor block (read) and the 3-byte drive word (write).
// Behind it the lens moves as three resonant axes (sim/world/camera), in the simulator's time.
//
// The on-chip loops are modelled as the drivers use them: a loop counts as closed when its
// configuration register (0x55 focus, 0x54 stabiliser) has the enable and close bits and its open
// bit in 0x56 is clear. A closed loop takes its drive as a position target in coil codes and adds
// velocity damping from its own sensor; the chip's real loop law is not known here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/world/camera/lens_plant.h"

namespace sim::camera {

// What the chip's sensors read of the lens, per element: count = offset + slope x height
// (um) + per-degree drift x (T - 25) + coupling x the stabiliser's shift along each axis (um).
struct Ad5844SensorParams {
    double westOffset = -1000.0, westSlope = 8.0, westDrift = 1.5;
    double eastOffset = 1000.0, eastSlope = -8.0, eastDrift = -0.5;
    // Counts per square micrometre of height: an element that is not linear in the height.
    double westCurve = 0.0, eastCurve = 0.0;
    double westCouplingX = 0.4, westCouplingY = -0.2;
    double eastCouplingX = -0.4, eastCouplingY = 0.2;
    double hallPerUm = 12.0;    // hall counts per micrometre of shift
    double hallPerCode = 0.05;  // hall counts per drive code: the coils' own field
    double noiseCounts = 0.0;   // uniform, on every element
};

// What sets the AD5844's predecessor, the AD5843, apart on the bus: its identity, its status
// register, a shorter sensor block and its temperature sensor's scale. It has no on-chip loops.
struct Ad5844ChipVariant {
    uint16_t identity = 0x4405;
    uint8_t statusRegister = 0xFF;
    size_t sensorBlockBytes = 14;
    double temperatureOffset = 1569, temperatureSlope = 5.72;  // raw = offset + slope x T
    bool onChipLoops = true;
};
inline constexpr Ad5844ChipVariant kAd5843Variant{0x4404, 0x28, 9, 1579, 5.713, false};

class Ad5844Actuator {
public:
    struct LoggedWrite {
        Time time;
        uint8_t reg;
        uint16_t value;
    };

    static constexpr double kFocusMaPerCode = 300.0 / 2047.0;
    static constexpr double kOisMaPerCode = 0.14648438;

    Ad5844Actuator(Clock& clock, uint8_t base, const world::camera::LensAxisParams& focus,
                   const world::camera::LensAxisParams& shift, const Ad5844SensorParams& sensor,
                   uint64_t seed = 1, const Ad5844ChipVariant& variant = {});

    uint8_t base() const { return m_base; }
    I2cDevice& registers() { return m_registers; }
    I2cDevice& port() { return m_port; }

    // The world around the chip.
    void TemperatureSet(double celsius) { m_temperature = celsius; }
    void GravitySet(double g) { m_gravity = g; }
    world::camera::LensAxis& focusAxis() { return m_focus; }
    world::camera::LensAxis& shiftAxis(int axis) { return m_shift[axis]; }
    // Where the lens is now (um).
    double Height();
    double Shift(int axis);

    // Faults: no acknowledge on either address; sensors that read one constant; a tripped
    // thermal shutdown.
    void Nack(bool on) { m_nack = on; }
    void DeadSensor(bool on) { m_deadSensor = on; }
    void ThermalShutdown(bool on) { m_thermalShutdown = on; }
    void RevisionSet(uint16_t revision) { m_regs[0x01] = revision; }
    void IdentitySet(uint16_t identity) { m_regs[0x00] = identity; }

    uint16_t Register(uint8_t reg) const { return m_regs[reg]; }
    const std::vector<LoggedWrite>& log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // The last value written to `reg`, or -1.
    int Written(uint8_t reg) const;
    size_t WritesTo(uint8_t reg) const;
    bool FocusLoopClosed() const;
    bool OisLoopClosed() const;
    int16_t DriveCode(int axis) const { return m_drive[axis]; }
    // The 3-byte drive words written at base + 1.
    size_t DriveWords() const { return m_driveWords; }

    // The sensor block as the chip would send it now.
    std::array<uint8_t, 14> SensorBlock();

private:
    class Registers final : public I2cDevice {
    public:
        explicit Registers(Ad5844Actuator& chip) : m_chip(chip) {}
        bool Write(std::span<const uint8_t> bytes) override;
        bool Read(std::span<uint8_t> bytes) override;

    private:
        Ad5844Actuator& m_chip;
        uint8_t m_pointer = 0;
    };
    class Port final : public I2cDevice {
    public:
        explicit Port(Ad5844Actuator& chip) : m_chip(chip) {}
        bool Write(std::span<const uint8_t> bytes) override;
        bool Read(std::span<uint8_t> bytes) override;

    private:
        Ad5844Actuator& m_chip;
    };

    void WriteRegister(uint8_t reg, uint16_t value);
    void Advance();
    double Damping(const world::camera::LensAxis& axis) const;
    static int16_t Signed11(uint16_t value);

    Clock& m_clock;
    uint8_t m_base;
    Registers m_registers;
    Port m_port;
    world::camera::LensAxis m_focus;
    std::array<world::camera::LensAxis, 2> m_shift;
    Ad5844SensorParams m_sensor;
    Ad5844ChipVariant m_variant;
    world::camera::Noise m_noise;
    std::array<uint16_t, 256> m_regs{};
    std::array<int16_t, 2> m_drive{};  // the stabiliser's codes, from the drive word or 0x04/0x05
    size_t m_driveWords = 0;
    std::vector<LoggedWrite> m_log;
    Time m_advanced = 0;
    double m_temperature = 25.0;
    double m_gravity = 0.0;
    bool m_nack = false;
    bool m_deadSensor = false;
    bool m_thermalShutdown = false;
};

}  // namespace sim::camera
