#pragma once

// The two microcontrollers beside the back-end scaler, as far as their loader sees them: each a
// program memory and a control word. The programs themselves do not run here.

#include <cstdint>

#include "sim/core/bus.h"
#include "sim/core/device.h"

namespace sim::camera {

class IspMicrocontrollers {
public:
    static constexpr uint64_t kWarperMemory = 0x2'2BA8'0000;
    static constexpr uint64_t kWarperControl = 0x2'2BA9'0000;
    static constexpr uint64_t kSensorMemory = 0x2'2BAA'0000;
    static constexpr uint64_t kSensorControl = 0x2'2BAB'0000;
    static constexpr uint64_t kWarperBytes = 0x1000;
    static constexpr uint64_t kSensorBytes = 0x4000;
    static constexpr uint64_t kControlWord = 0x8;
    static constexpr uint32_t kRun = 1;
    static constexpr uint32_t kHeld = 14;

    void Map(Bus& bus);

    RegisterFile warperMemory{"isp-warper-memory"};
    RegisterFile warperControl{"isp-warper-control"};
    RegisterFile sensorMemory{"isp-sensor-memory"};
    RegisterFile sensorControl{"isp-sensor-control"};
};

}  // namespace sim::camera
