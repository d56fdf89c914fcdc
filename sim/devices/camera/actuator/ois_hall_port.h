// The fast port of the hall-sensed stabiliser chips (AD5840, AD5841, AD5842), at the address
// after their registers: a read without a register address returns the hall frame (X and Y as
// 12-bit two's complement in three bytes, then the temperature word in two more; on the AD5842
// the focus sensor's W and E in three more instead), a 3-byte write sets both stabilising drives
// (11-bit two's complement, bits 7-6 of the first byte the PWM setting).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class OisHallPort final : public I2cDevice {
public:
    struct Drive {
        int16_t x;
        int16_t y;
        uint8_t pwm;
        bool operator==(const Drive&) const = default;
    };

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    // What the hall sensors read now (low 12 bits each) and the raw temperature word.
    void HallSet(int16_t x, int16_t y) { hallX_ = x, hallY_ = y; }
    void TemperatureWordSet(uint16_t word) { temperature_ = word; }
    // From now on the frame carries the focus sensor's two readings after the hall ones.
    void ApsSet(int16_t west, int16_t east) {
        aps_ = true;
        west_ = west;
        east_ = east;
    }
    void SetNack(bool nack) { nack_ = nack; }

    const std::vector<Drive>& drives() const { return drives_; }
    // Reads of each length.
    unsigned reads(size_t length) const { return length < 8 ? readsOf_[length] : 0; }

private:
    int16_t hallX_ = 0;
    int16_t hallY_ = 0;
    uint16_t temperature_ = 0;
    bool aps_ = false;
    int16_t west_ = 0;
    int16_t east_ = 0;
    bool nack_ = false;
    std::vector<Drive> drives_;
    unsigned readsOf_[8] = {};
};

}  // namespace sim::camera
