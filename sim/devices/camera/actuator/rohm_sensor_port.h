// The sensor port of the ROHM position-sensing focus chips, at the address after their control
// port: a read without a register address returns the two magnetic sensors' readings (W, E)
// and the coil word. The ROHM64305 sends W and E as 16 bits each, high byte first, then the
// coil word; the ROHM64303 packs two 12-bit readings into three bytes and adds the coil word.
// A register byte written before a read is taken and ignored.
#pragma once

#include <cstdint>
#include <span>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class RohmSensorPort final : public I2cDevice {
public:
    enum class Packing : uint8_t { kWords16, kPacked12 };

    explicit RohmSensorPort(Packing packing) : packing_(packing) {}

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    // What the sensors read now; a 12-bit port keeps the low 12 bits of each.
    void ReadingsSet(int16_t west, int16_t east) { west_ = west, east_ = east; }
    void CoilSet(uint16_t coil) { coil_ = coil; }
    void SetNack(bool nack) { nack_ = nack; }
    unsigned reads() const { return reads_; }

private:
    Packing packing_;
    int16_t west_ = 0;
    int16_t east_ = 0;
    uint16_t coil_ = 0;
    bool nack_ = false;
    unsigned reads_ = 0;
};

}  // namespace sim::camera
