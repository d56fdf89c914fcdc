// The projector module's optics monitor at 0x66: 16-bit register addresses, four-byte words most
// significant byte first, a capacitance measurement and the module's memory at 0x4000.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class QuokkaChip final : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x66;

    explicit QuokkaChip(uint32_t status = 0x15);

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    void SetStatus(uint32_t status) { PutWord(0x8860, status); }
    void SetNvm(std::span<const uint8_t> image);
    // Faults: no acknowledge; a measurement that never becomes ready.
    void SetNack(bool on) { nack_ = on; }
    void SetNeverReady(bool on) { neverReady_ = on; }

    struct Logged {
        uint16_t reg;
        uint32_t word;
        bool operator==(const Logged&) const = default;
    };
    const std::vector<Logged>& log() const { return log_; }

private:
    void PutWord(uint16_t reg, uint32_t word);
    uint32_t Word(uint16_t reg);

    bool nack_ = false;
    bool neverReady_ = false;
    std::vector<Logged> log_;
};

}  // namespace sim::camera
