// The IMX354: IMX314 silicon that answers with the IMX314's id at 0x0000 and with its own at
// 0xD400 once the manufacturer registers are unlocked (0x30EB = 0x05, 0x30EB = 0x0C, then 0xFFFF
// into 0x300A); until then 0xD400 shows the IMX314's id too. The map and timing are the IMX314's.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

extern const ImageSensorProfile kImx354Profile;

class Imx354Sensor final : public ImageSensor {
public:
    static constexpr uint16_t kOwnId = 0x0354;
    static constexpr uint16_t kIdRegister = 0xD400;

    Imx354Sensor(Clock& clock, const ImageSensorProfile& profile, std::vector<Line*> supplies,
                 Line* inputClock)
        : ImageSensor(clock, profile, std::move(supplies), inputClock) {}

    bool Unlocked() const { return step_ == kUnlocked; }

protected:
    bool ChipWrite(uint16_t address, uint8_t value) override;
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    void ChipPowerUp() override { step_ = 0; }

private:
    static constexpr int kUnlocked = 4;
    int step_ = 0;  // how far the access sequence has come
};

}  // namespace sim::camera
