#pragma once

// What the lens module calibrations share of the board: the device power of the generation-9
// chip, on for the measurement and given back at every exit.

#include "camera/common/util/chip_id.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/os/kernel.h"

namespace lens_cal {

// The device power that the generation-9 chip needs for the measurement, given back at every exit.
class DevicePower {
    static constexpr uint32_t kDevicePowerWord = 3;

public:
    DevicePower() : m_on(CPowerSupply::instance && ChipIDGet() == kChipId9) {
        if (m_on) {
            CPowerSupply::instance->TurnOnDevicePower(kDevicePowerWord);
            kfx::os::TaskDelay(20);
        }
    }
    ~DevicePower() {
        if (m_on)
            CPowerSupply::instance->TurnOffDevicePower(kDevicePowerWord);
    }
    DevicePower(const DevicePower&) = delete;
    DevicePower& operator=(const DevicePower&) = delete;

private:
    bool m_on;
};

}  // namespace lens_cal
