// The IMX505: the table-driven sensor model's profile for it.

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx505Profile{"IMX505", 0x20, 0x0505, 0x02, 0x00, 1'020'000'000,
                                        6128,     1,    6144,   4224, 3176};

}  // namespace sim::camera
