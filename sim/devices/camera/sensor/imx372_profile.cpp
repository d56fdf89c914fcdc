// The super-wide camera's IMX372: IMX353 silicon, at its own bus address, running on the second
// pixel-clock choice (792 MHz) that its driver starts with; its line length counts two clocks to
// a pixel clock.
#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx372Profile{"IMX372", 0x20, 0x0372, 0x02, 0x00, 792'000'000,
                                        724,      1,    4096,   8448, 3024, 2};

}  // namespace sim::camera
