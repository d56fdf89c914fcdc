// The IMX353 of the XJ modules: second silicon of fab 3, at its own bus address, running on the
// second pixel-clock choice (792 MHz) that its driver starts with. Its line length counts two
// clocks to a pixel clock.
#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx353Profile{"IMX353", 0x20, 0x0353, 0x02, 0xC0, 792'000'000,
                                        0,        1,    4096,   8448, 3024, 2};

}  // namespace sim::camera
