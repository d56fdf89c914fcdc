// The Jackal expander: the buck regulator that feeds the focus actuators.
#pragma once

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class Jackal : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x75;

    Jackal() : I2cRegisterDevice(2) {}

    void PowerChanged(bool on) override;

    Line& output() { return output_; }
    double millivolts() const;

private:
    uint8_t ReadRegister(uint16_t address) override;
    void WriteRegister(uint16_t address, uint8_t value) override;

    Line output_;
};

}  // namespace sim::camera
