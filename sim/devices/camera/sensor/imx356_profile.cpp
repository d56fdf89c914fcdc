// The IMX356 family's chips: the IMX356 of the rear modules, at its own bus address, running on
// the second pixel-clock choice (792 MHz) that its driver starts with.
#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx356Profile{"IMX356", 0x20, 0x0356, 0x02, 0x00, 792'000'000,
                                        724,      1,    4096,   4224, 3024};

}  // namespace sim::camera
