#include "sim/devices/camera/sensor/imx257_sensor.h"

namespace sim::camera {

const ImageSensorProfile kImx257Profile{"IMX257", 0x10, 0x0257, 0x02, 0x00, 14'112'000,
                                        0,        1,    0,      840,  2800};

namespace {
constexpr uint32_t kLinkBandwidth = 0x100;
constexpr uint32_t kLaneCount = 0x101;
constexpr uint32_t kTrainingPattern = 0x102;
constexpr uint32_t kLaneStatus = 0x202;
constexpr uint32_t kAlignStatus = 0x204;
}  // namespace

Imx257Sensor::Imx257Sensor(Clock& clock, std::vector<Line*> supplies, Line* inputClock)
    : ImageSensor(clock, kImx257Profile, std::move(supplies), inputClock) {
    ChipPowerUp();
}

void Imx257Sensor::ChipPowerUp() {
    dpcd_.fill(0);
    // A receiver of DPCD revision 1.2 that takes up to 2.7 Gbit/s on up to 4 lanes.
    const uint8_t capabilities[12] = {0x12, 0x0A, 0x84, 0x01, 0x01, 0x00,
                                      0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
    for (size_t k = 0; k < sizeof capabilities; k++) {
        dpcd_[k] = capabilities[k];
    }
    firmwareReads_ = 0;
    auxBusy_ = false;
    clockRecovered_ = false;
}

bool Imx257Sensor::LinkTrained() const {
    return dpcd_[kLaneStatus] == 0x77;
}

std::optional<uint8_t> Imx257Sensor::ChipRead(uint16_t address) {
    if (address == kRegAuxReady) {
        return fault() == Fault::AuxNotReady || auxBusy_ ? 0 : 1;
    }
    if (address == kRegFirmwareReady) {
        firmwareReads_++;
        const bool ready = firmwareReadyAt_ != 0 && firmwareReads_ >= firmwareReadyAt_;
        return static_cast<uint8_t>(ready ? 1 : 0);
    }
    return std::nullopt;
}

bool Imx257Sensor::ChipWrite(uint16_t address, uint8_t value) {
    if (address == kRegAuxCommand && (value & 0x80) != 0) {
        Transaction(value);
        return true;
    }
    return false;
}

void Imx257Sensor::Transaction(uint8_t command) {
    if (auxHang_) {
        auxBusy_ = true;
        return;
    }
    const uint32_t target = (Peek(kRegAuxAddress) & 0x0F) << 16 | Peek(kRegAuxAddress + 1) << 8 |
                            Peek(kRegAuxAddress + 2);
    const size_t length = (command & 0x0F) + 1u;
    Poke(kRegAuxStatus, auxStatus_);
    Poke(kRegAuxStatus + 1, 0);
    Poke(kRegAuxStatus + 2, 0);
    if (auxStatus_ != 1) {
        return;
    }
    const bool write = (command & 0x40) != 0;
    for (size_t k = 0; k < length; k++) {
        const uint32_t at = target + static_cast<uint32_t>(k);
        const auto data = static_cast<uint16_t>(kRegAuxData + k);
        if (write && at < dpcd_.size()) {
            dpcd_[at] = Peek(data);
        } else if (!write) {
            Poke(data, Dpcd(at));
        }
    }
    if (!write || target > kTrainingPattern || target + length <= kTrainingPattern) {
        return;
    }
    // The link as the settings describe it trains in two steps: clock recovery on pattern 1,
    // then equalisation and symbol lock on pattern 3.
    const bool supported = dpcd_[kLinkBandwidth] != 0 && dpcd_[kLinkBandwidth] <= dpcd_[1] &&
                           (dpcd_[kLaneCount] & 0x1F) == 2;
    const uint8_t pattern = dpcd_[kTrainingPattern] & 0x0F;
    if (fault() == Fault::LinkNeverTrains || !supported) {
        dpcd_[kLaneStatus] = 0;
        dpcd_[kAlignStatus] = 0;
    } else if (pattern == 1) {
        clockRecovered_ = true;
        dpcd_[kLaneStatus] = 0x11;
    } else if (pattern == 3 && clockRecovered_) {
        dpcd_[kLaneStatus] = 0x77;
        dpcd_[kAlignStatus] = 0x01;
    }
}

}  // namespace sim::camera
