/*
 * Builds the IMX257's profile and answers one register itself, a ready bit that turns on after a
 * set number of reads; the rest is left to ImageSensor.
 */
#include "sim/devices/camera/sensor/imx257_sensor.h"

namespace sim::camera {

namespace {

// A receiver of DPCD revision 1.2 that takes up to 2.7 Gbit/s on up to 4 lanes.
constexpr uint8_t kReceiverCapabilities[12] = {0x12, 0x0A, 0x84, 0x01, 0x01, 0x00,
                                               0x01, 0x00, 0x02, 0x00, 0x00, 0x00};

constexpr ImageSensorProfile Imx257() {
    ImageSensorProfile p{"IMX257", 0x10, 0x0257, 0x02, 0x00, 14'112'000, 0, 1, 0, 840, 2800};
    p.auxBase = Imx257Sensor::kRegAuxAddress;
    p.receiverCapabilities = kReceiverCapabilities;
    p.chipTrainsLink = false;
    p.linkLanes = 2;
    return p;
}

}  // namespace

const ImageSensorProfile kImx257Profile = Imx257();

Imx257Sensor::Imx257Sensor(Clock& clock, std::vector<Line*> supplies, Line* inputClock)
    : ImageSensor(clock, kImx257Profile, std::move(supplies), inputClock) {}

std::optional<uint8_t> Imx257Sensor::ChipRead(uint16_t address) {
    if (address == kRegFirmwareReady) {
        // The read counts itself before the comparison: with a threshold of 3, reads one and two
        // return 0 and the third returns 1. Without the test for 0, that setting would show ready
        // at once instead of never.
        firmwareReads_++;
        const bool ready = firmwareReadyAt_ != 0 && firmwareReads_ >= firmwareReadyAt_;
        return static_cast<uint8_t>(ready ? 1 : 0);
    }
    return std::nullopt;
}

}  // namespace sim::camera
