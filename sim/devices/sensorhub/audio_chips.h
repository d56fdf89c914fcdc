#pragma once

// The speaker amplifier on the I2C bus: a register file of 32-bit registers at 32-bit addresses,
// each transfer a 4-byte address then 4-byte values, most significant byte first, the address
// moving on by 4 per value. The model knows the registers that the bring-up touches and its
// program memory; a write anywhere else is counted as a fault of the driver. It can be told to
// refuse transfers (no acknowledge) and to lose a bit on read-back.

#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/sensorhub/i2c.h"

namespace sim::sensorhub {

class Cs35l27 : public I2cTarget {
public:
    static constexpr uint32_t kDeviceIdValue = 0x35A270;

    explicit Cs35l27(uint32_t revision = 0xB0, uint32_t otpRevision = 0x3);

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;
    void Stop() override;

    uint32_t Register(uint32_t address) const;
    // The value of each write, in order, to one address.
    std::vector<uint32_t> WritesTo(uint32_t address) const;
    uint32_t transfers() const { return transfers_; }
    uint32_t strayWrites() const { return stray_; }

    void setDeviceId(uint32_t id) { registers_[kDeviceId] = id; }
    // The next `n` STARTs are not acknowledged.
    void refuseTransfers(uint32_t n) { refuse_ = n; }
    // Read-backs of `address` lose `bits`, `times` times.
    void dropBitsOnReadBack(uint32_t address, uint32_t bits, uint32_t times) {
        dropAddress_ = address;
        dropBits_ = bits;
        dropTimes_ = times;
    }
    void setCalibrationResult(bool complete, bool failed) {
        calibrationComplete_ = complete;
        calibrationFailed_ = failed;
    }

private:
    static constexpr uint32_t kDeviceId = 0x0;
    static constexpr uint32_t kRevisionId = 0x4;
    static constexpr uint32_t kSoftwareId = 0x10;
    static constexpr uint32_t kPacInterrupt6 = 0x2824;
    static constexpr uint32_t kPacProgram = 0xE08000;
    static constexpr uint32_t kPacProgramBytes = 0x1000;

    bool Known(uint32_t address) const;
    uint32_t ReadWord(uint32_t address);
    void WriteWord(uint32_t address, uint32_t value);

    std::map<uint32_t, uint32_t> registers_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    uint32_t address_ = 0;
    uint32_t shift_ = 0;
    uint32_t word_ = 0;
    uint32_t addressBytes_ = 0;
    bool reading_ = false;
    uint32_t transfers_ = 0;
    uint32_t stray_ = 0;
    uint32_t refuse_ = 0;
    uint32_t dropAddress_ = 0, dropBits_ = 0, dropTimes_ = 0;
    bool calibrationComplete_ = true;
    bool calibrationFailed_ = false;
};

// The codec on its peripheral bus: the same framing as the amplifier. Its RC oscillator is ready
// (interrupt register 0x40014 bit 3 clear) unless told to stay busy.
class Cs42l77 : public I2cTarget {
public:
    static constexpr uint32_t kDeviceIdValue = 0x42A77;

    Cs42l77();
    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    uint32_t Register(uint32_t address) const;
    uint32_t writes() const { return writes_; }
    uint32_t strayWrites() const { return stray_; }
    void setDeviceId(uint32_t id) { registers_[0] = id; }
    void setOscillatorStuck(bool stuck) { stuck_ = stuck; }

private:
    bool Known(uint32_t address) const { return registers_.count(address) != 0; }

    std::map<uint32_t, uint32_t> registers_;
    uint32_t address_ = 0, addressBytes_ = 0, shift_ = 0, word_ = 0;
    uint32_t writes_ = 0, stray_ = 0;
    bool stuck_ = false;
};

}  // namespace sim::sensorhub
