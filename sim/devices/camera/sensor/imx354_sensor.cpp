#include "sim/devices/camera/sensor/imx354_sensor.h"

namespace sim::camera {

namespace {
// The IMX314's map: frame length and line length at 0x0166 and 0x016A, integration at 0x015E,
// analog gain at 0x0157, digital gain at 0x0158, temperature at 0x0141.
constexpr ImageSensorTimingMap kImx354Timing{0x0166, 2,      0x016A, 0x015E, 2,
                                             0x0157, 0x0158, 0x0141, 1};

ImageSensorProfile Imx354() {
    ImageSensorProfile p{"IMX354", 0x10, 0x0314, 0x02, 0x00, 349'714'284, 0, 1, 2176, 4616, 2528};
    p.timing = &kImx354Timing;
    p.memoryWindow.pageWriteLoads = true;
    return p;
}
}  // namespace

const ImageSensorProfile kImx354Profile = Imx354();

bool Imx354Sensor::ChipWrite(uint16_t address, uint8_t value) {
    if (step_ == kUnlocked) {
        return false;
    }
    // 0x30EB = 0x05, 0x30EB = 0x0C, 0x300A = 0xFF, 0x300B = 0xFF, in that order.
    static constexpr struct {
        uint16_t address;
        uint8_t value;
    } kSequence[kUnlocked] = {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}};
    if (address == kSequence[step_].address && value == kSequence[step_].value) {
        step_++;
    } else {
        step_ = address == kSequence[0].address && value == kSequence[0].value ? 1 : 0;
    }
    return false;
}

std::optional<uint8_t> Imx354Sensor::ChipRead(uint16_t address) {
    if (address != kIdRegister && address != kIdRegister + 1) {
        return std::nullopt;
    }
    const uint16_t id = step_ == kUnlocked ? kOwnId : profile().chipId;
    return static_cast<uint8_t>(address == kIdRegister ? id >> 8 : id);
}

}  // namespace sim::camera
