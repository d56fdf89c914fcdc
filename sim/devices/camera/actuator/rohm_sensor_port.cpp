#include "sim/devices/camera/actuator/rohm_sensor_port.h"

#include <array>

namespace sim::camera {

bool RohmSensorPort::Write(std::span<const uint8_t>) {
    return !nack_;
}

bool RohmSensorPort::Read(std::span<uint8_t> bytes) {
    if (nack_) {
        return false;
    }
    reads_++;
    const auto w = static_cast<uint16_t>(west_);
    const auto e = static_cast<uint16_t>(east_);
    std::array<uint8_t, 6> block{};
    if (packing_ == Packing::kWords16) {
        block = {static_cast<uint8_t>(w >> 8),     static_cast<uint8_t>(w),
                 static_cast<uint8_t>(e >> 8),     static_cast<uint8_t>(e),
                 static_cast<uint8_t>(coil_ >> 8), static_cast<uint8_t>(coil_)};
    } else {
        block = {static_cast<uint8_t>(w >> 4 & 0xFF),
                 static_cast<uint8_t>((w & 0x0F) << 4 | (e >> 8 & 0x0F)),
                 static_cast<uint8_t>(e),
                 static_cast<uint8_t>(coil_ >> 8),
                 static_cast<uint8_t>(coil_),
                 0};
    }
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = i < block.size() ? block[i] : 0;
    }
    return true;
}

}  // namespace sim::camera
