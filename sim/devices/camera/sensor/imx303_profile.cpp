// The IMX303: its AUX bridge sits at 0xB180. The first silicon (revision 1) runs a pixel clock of
// half the later revisions'. Its mode lists set the clock: a 24-bit multiplier at 0x0306 in steps
// of 7,680 Hz.
#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx303Profile = [] {
    ImageSensorProfile p{"IMX303", 0x10, 0x0303, 0x02, 0x00, 1'603'200'000, 0, 1, 4096, 8376, 6384};
    p.pedestal = 64;
    p.auxBase = 0xB180;
    p.clockRegister = 0x0306;
    p.clockStepHz = 7'680;
    p.clockRegisterBytes = 3;
    return p;
}();

const ImageSensorProfile kImx303Es1Profile = [] {
    ImageSensorProfile p = kImx303Profile;
    p.name = "IMX303 ES1";
    p.revision = 0x01;
    p.pixelClockHz = 801'600'000;
    p.resetLineLength = 4416;
    p.resetFrameLength = 6048;
    return p;
}();

}  // namespace sim::camera
