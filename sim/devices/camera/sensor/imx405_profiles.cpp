// The IMX405 family's chips: the table-driven sensor model's profiles for them.

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx405Profile{"IMX405", 0x10, 0x0405, 0x02, 0x00, 1'020'000'000,
                                        6128,     1,    6144,   4224, 3176};

}  // namespace sim::camera
