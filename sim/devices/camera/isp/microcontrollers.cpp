/*
 * Places each controller's program memory and control block on the bus as a separate register
 * range.
 */
#include "sim/devices/camera/isp/microcontrollers.h"

namespace sim::camera {

void IspMicrocontrollers::Map(Bus& bus) {
    bus.Map(kWarperMemory, kWarperBytes, warperMemory);
    bus.Map(kWarperControl, 0x10, warperControl);
    bus.Map(kSensorMemory, kSensorBytes, sensorMemory);
    bus.Map(kSensorControl, 0x10, sensorControl);
}

}  // namespace sim::camera
