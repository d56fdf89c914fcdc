// The IMX314: the table-driven sensor model's profile for it. Its frame length (16 bits) and
// line length sit at 0x0166 and 0x016A, its integration at 0x015E, its analog gain code at 0x0157,
// its digital gain at 0x0158 and its temperature byte at 0x0141; its module-memory window follows
// the page register once reading is enabled.

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

namespace {
constexpr ImageSensorTimingMap kImx314Timing{0x0166, 2,      0x016A, 0x015E, 2,
                                             0x0157, 0x0158, 0x0141, 1};

ImageSensorProfile Imx314() {
    ImageSensorProfile p{"IMX314", 0x10, 0x0314, 0x02, 0x00, 349'714'284, 0, 1, 2176, 4216, 1320};
    p.timing = &kImx314Timing;
    p.memoryWindow.pageWriteLoads = true;
    return p;
}
}  // namespace

const ImageSensorProfile kImx314Profile = Imx314();

}  // namespace sim::camera
