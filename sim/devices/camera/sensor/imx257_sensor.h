// The IMX257: the shared sensor model with its DisplayPort AUX bridge on top. The driver writes a
// DPCD address, a command and data to a window of registers at 0x6180; the sensor runs the AUX
// transaction with a receiver whose DPCD holds its capabilities, the link settings written to it
// and the lane status, which reports both lanes trained once the clock-recovery and then the
// equalisation pattern were set on the link that the settings describe. Its firmware-update
// ready bit (0x5A33 bit 0) comes up after a number of reads.
#pragma once

#include <array>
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

    uint8_t Dpcd(uint32_t address) const { return address < dpcd_.size() ? dpcd_[address] : 0; }
    // The ready bit shows from the n-th read on (1 is the first); never with 0.
    void FirmwareReadyAtRead(uint32_t n) { firmwareReadyAt_ = n; }
    // Started transactions never finish: the ready register stays 0.
    void AuxHangSet(bool hang) { auxHang_ = hang; }
    // Transactions finish with this status in 0x6184 (1 is success).
    void AuxStatusSet(uint8_t status) { auxStatus_ = status; }
    bool LinkTrained() const;

private:
    bool ChipWrite(uint16_t address, uint8_t value) override;
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    void ChipPowerUp() override;
    void Transaction(uint8_t command);

    std::array<uint8_t, 0x300> dpcd_{};
    uint32_t firmwareReadyAt_ = 1;
    uint32_t firmwareReads_ = 0;
    bool auxHang_ = false;
    bool auxBusy_ = false;
    uint8_t auxStatus_ = 1;
    bool clockRecovered_ = false;
};

}  // namespace sim::camera
