// One I2C bus, seen transfer by transfer, and the interface of the chips on it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/line.h"

namespace sim::camera {

// Each call is one addressed phase, made when its last byte is on the wire: a register read is a
// Write of the register's address and then a Read. Returning false withholds the acknowledge.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    virtual bool Write(std::span<const uint8_t> bytes) = 0;
    virtual bool Read(std::span<uint8_t> bytes) = 0;

    // The device's supplies, clock and shutdown pin have all come up, or one of them has fallen.
    // Devices start unpowered, and hear nothing from the bus while they are.
    virtual void PowerChanged(bool /*on*/) {}
};

class I2cBus {
public:
    struct Phase {
        Time time;
        uint8_t address;
        bool read;
        bool acknowledged;
        std::vector<uint8_t> bytes;
    };

    explicit I2cBus(Clock& clock) : clock_(clock) {}

    // `device` answers at a 7-bit address while `power` is high, or always without one.
    void Attach(uint8_t address, I2cDevice& device, Line* power = nullptr);
    // The device at `address` leaves the bus (one attached without a power line): nothing
    // answers there until another is attached.
    void Detach(uint8_t address);

    // For the bus master. False without an acknowledge.
    bool Write(uint8_t address, std::span<const uint8_t> bytes);
    bool Read(uint8_t address, std::span<uint8_t> bytes);

    // Faults. While stuck() is high a device holds the clock low, and nothing moves.
    void RefuseNext(unsigned phases) { refusals_ = phases; }
    Line& stuck() { return stuck_; }

    const std::vector<Phase>& log() const { return log_; }
    void ClearLog() { log_.clear(); }

private:
    struct Attachment {
        uint8_t address;
        I2cDevice* device;
        Line* power;
    };

    I2cDevice* Select(uint8_t address);

    Clock& clock_;
    std::vector<Attachment> attachments_;
    std::vector<Phase> log_;
    unsigned refusals_ = 0;
    Line stuck_;
};

// The common kind of chip: byte registers behind an address that counts up.
class I2cRegisterDevice : public I2cDevice {
public:
    explicit I2cRegisterDevice(unsigned addressBytes)
        : addressBytes_(addressBytes), registers_(size_t{1} << 8 * addressBytes) {}

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    // Without side effects.
    uint8_t& operator[](uint16_t address) { return registers_.at(address); }
    uint8_t operator[](uint16_t address) const { return registers_.at(address); }

protected:
    virtual uint8_t ReadRegister(uint16_t address) { return registers_[address]; }
    virtual void WriteRegister(uint16_t address, uint8_t value) { registers_[address] = value; }
    void ClearRegisters() { registers_.assign(registers_.size(), 0); }

private:
    uint16_t Advance();

    const unsigned addressBytes_;
    std::vector<uint8_t> registers_;
    size_t pointer_ = 0;
};

}  // namespace sim::camera
