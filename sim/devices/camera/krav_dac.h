// The KRAV chip: the two programmable supplies of the time-of-flight illumination.
#pragma once

#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

class KravDac : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x40;

    KravDac() : I2cRegisterDevice(1) {}

    void PowerChanged(bool on) override;

    // 0 while the output is off.
    int positiveMillivolts() const;
    int negativeMillivolts() const;

    // Fault: latches one of the 24 flags, counted from bit 0 of the first fault register.
    void RaiseFault(unsigned flag);

private:
    void WriteRegister(uint16_t address, uint8_t value) override;

    uint32_t recentKeys_ = 0;
};

}  // namespace sim::camera
