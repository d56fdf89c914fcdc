#pragma once

// The inertial unit, the magnetometers and the pressure sensor, each sampling one trajectory of
// sim/world. Every model spells its own registers and can be told to fail: to stay silent, to be
// absent, to corrupt its records.

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "sim/core/clock.h"
#include "sim/devices/sensorhub/bus_sequencer.h"
#include "sim/devices/sensorhub/gpio.h"
#include "sim/devices/sensorhub/i2c.h"
#include "sim/world/trajectory.h"

namespace sim::sensorhub {

// Gaussian noise in counts, repeatable.
class Noise {
public:
    explicit Noise(double sigma, uint32_t seed) : sigma_(sigma), engine_(seed) {}
    double Draw() { return sigma_ > 0 ? std::normal_distribution<double>(0, sigma_)(engine_) : 0; }
    void setSigma(double sigma) { sigma_ = sigma; }

private:
    double sigma_;
    std::mt19937 engine_;
};

// A register file that a chip answers over I2C or SPI: the first byte written names the register,
// then bytes go to or come from successive registers, except at the chip's data ports.
class RegisterChip {
public:
    virtual ~RegisterChip() = default;
    uint8_t reg(uint8_t address) const { return registers_[address]; }

protected:
    virtual uint8_t ReadRegister(uint8_t address) { return registers_[address]; }
    virtual void WriteRegister(uint8_t address, uint8_t value) { registers_[address] = value; }
    virtual bool IsPort(uint8_t) const { return false; }

    void Begin() { addressed_ = false; }
    void WriteByte(uint8_t byte);
    uint8_t ReadByte();

    uint8_t registers_[256] = {};
    uint8_t address_ = 0;
    bool addressed_ = false;
};

// The 6-axis inertial unit on SPI (read bit 0x80): identity 0xE4 at 0, chip id at 1, revision at
// 2; 20-byte frames into a FIFO read at register 45, at the rate of register 23; the watermark of
// register 22 raises its interrupt pin.
class Bmi262 : public SpiTarget, public RegisterChip {
public:
    static constexpr uint8_t kFifo = 45;
    static constexpr size_t kFifoFrames = 64;

    Bmi262(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin,
           uint8_t revision = 33, uint8_t chip = 8);

    void Select() override;
    uint32_t Transfer(uint32_t word) override;

    Noise accelNoise{0, 1};
    Noise gyroNoise{0, 2};
    // Failures on command.
    void setSilent(bool silent) { silent_ = silent; }
    void setAbsent(bool absent) { absent_ = absent; }
    void corruptNextFrames(uint32_t count) { corrupt_ = count; }

    uint64_t framesMade() const { return made_; }
    uint64_t framesLost() const { return lost_; }
    size_t fifoFrames() const { return fifo_.size() / 20; }
    // The interval of the rate programmed, µs.
    uint32_t interval() const;
    double countsPerG() const;
    double countsPerDps() const;

private:
    uint8_t ReadRegister(uint8_t address) override;
    void WriteRegister(uint8_t address, uint8_t value) override;
    bool IsPort(uint8_t address) const override { return address == kFifo; }
    void MakeFrame();
    void Schedule();
    void UpdatePin();

    Clock& clock_;
    const world::Trajectory& trajectory_;
    Gpio& gpio_;
    uint32_t pin_;
    Timer tick_;
    std::deque<uint8_t> fifo_;
    bool first_ = true;
    bool reading_ = false;
    bool silent_ = false;
    bool absent_ = false;
    uint32_t corrupt_ = 0;
    uint64_t made_ = 0;
    uint64_t lost_ = 0;
};

// The magnetometer at 0x0E: identity 0x40 at 1 (0xDD at 0), 16-byte records in a FIFO read at
// 0x27 at the rate of 0x17 bits 0-1, data-ready on its pin at the watermark of 0x16.
class Hscdtd602a : public I2cTarget, public RegisterChip {
public:
    static constexpr uint8_t kAddress = 0x0E;
    static constexpr uint8_t kFifo = 0x27;
    static constexpr double kScale = 0.075;  // µT per count, for the version byte 0x12.

    Hscdtd602a(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    Noise noise{0, 3};
    void setSilent(bool silent) { silent_ = silent; }
    void setAbsent(bool absent) { absent_ = absent; }
    uint64_t recordsMade() const { return made_; }
    uint32_t interval() const;

private:
    void WriteRegister(uint8_t address, uint8_t value) override;
    uint8_t ReadRegister(uint8_t address) override;
    bool IsPort(uint8_t address) const override { return address == kFifo; }
    void MakeRecord();
    void Schedule();
    void UpdatePin();

    Clock& clock_;
    const world::Trajectory& trajectory_;
    Gpio& gpio_;
    uint32_t pin_;
    Timer tick_;
    std::deque<uint8_t> fifo_;
    bool silent_ = false;
    bool absent_ = false;
    uint64_t made_ = 0;
};

// The other magnetometer, at 0x0F (identity 0x49 at 0): one sample of x, y, z and temperature at
// 0x04 per data-ready. On this board it is not fitted unless a test fits it.
class Hscdt600a : public I2cTarget, public RegisterChip {
public:
    static constexpr uint8_t kAddress = 0x0F;
    Hscdt600a(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

private:
    void WriteRegister(uint8_t address, uint8_t value) override;
    void Sample();
    Clock& clock_;
    const world::Trajectory& trajectory_;
    Gpio& gpio_;
    uint32_t pin_;
    Timer tick_;
};

// The pressure sensor at 0x76 (identity E4 28 at 0x80): one conversion per write of forced mode to
// 0xF4, ready on its pin, 3 pressure and 3 temperature bytes at 0xFF, in either of the two
// coefficient layouts.
class Bmp284 : public I2cTarget, public RegisterChip {
public:
    static constexpr uint8_t kAddress = 0x76;
    static constexpr Time kConversion = Microseconds(4000);
    enum class Layout { k20Bit, k24Bit };

    Bmp284(Clock& clock, const world::Trajectory& trajectory, Gpio& gpio, uint32_t pin,
           Layout layout = Layout::k24Bit);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    // The conversions of the chip's formulas, in double precision, for checking the firmware.
    double Temperature(uint32_t adcT) const;
    double PressureOf(uint32_t adcP, uint32_t adcT) const;
    uint32_t lastPressure() const { return adcP_; }
    uint32_t lastTemperature() const { return adcT_; }
    uint64_t conversions() const { return conversions_; }
    Layout layout() const { return layout_; }
    void setAbsent(bool absent) { absent_ = absent; }
    void setSilent(bool silent) { silent_ = silent; }

private:
    void WriteRegister(uint8_t address, uint8_t value) override;
    uint8_t ReadRegister(uint8_t address) override;
    bool IsPort(uint8_t address) const override { return address == 0xFF; }
    void Convert();
    void Finish();

    Clock& clock_;
    const world::Trajectory& trajectory_;
    Gpio& gpio_;
    uint32_t pin_;
    Layout layout_;
    Timer done_;
    Timer continuous_;
    uint8_t data_[6] = {};
    uint32_t dataAt_ = 0;
    uint32_t adcP_ = 0, adcT_ = 0;
    uint64_t conversions_ = 0;
    bool absent_ = false;
    bool silent_ = false;
};

}  // namespace sim::sensorhub
