// The IMX257: the shared sensor model, its AUX bridge at 0x6180 in front of a receiver whose DPCD
// holds its capabilities, the link settings written to it and the lane status, which reports both
// lanes trained once the clock-recovery and then the equalisation pattern were set on the link
// that the settings describe. Its firmware-update ready bit (0x5A33 bit 0) comes up after a number
// of reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

extern const ImageSensorProfile kImx257Profile;

class Imx257Sensor final : public ImageSensor {
public:
    static constexpr uint16_t kRegAuxAddress = 0x6180;  // 3 bytes
    static constexpr uint16_t kRegAuxCommand = 0x6183;
    static constexpr uint16_t kRegAuxStatus = 0x6184;  // 3 bytes
    static constexpr uint16_t kRegAuxReady = 0x6188;
    static constexpr uint16_t kRegAuxData = 0x6190;  // 16 bytes
    static constexpr uint16_t kRegFirmwareReady = 0x5A33;

    Imx257Sensor(Clock& clock, std::vector<Line*> supplies, Line* inputClock);

    // The ready bit shows from the n-th read on (1 is the first); never with 0.
    void FirmwareReadyAtRead(uint32_t n) { firmwareReadyAt_ = n; }

private:
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    void ChipPowerUp() override { firmwareReads_ = 0; }

    uint32_t firmwareReadyAt_ = 1;
    uint32_t firmwareReads_ = 0;
};

}  // namespace sim::camera
