#include "sim/devices/camera/actuator/ois_hall_port.h"

#include <array>

namespace sim::camera {

namespace {

int16_t Signed11(unsigned value) {
    return static_cast<int16_t>((value & 0x400) != 0 ? (value & 0x7FF) - 0x800 : value & 0x7FF);
}

}  // namespace

bool OisHallPort::Write(std::span<const uint8_t> bytes) {
    if (nack_) {
        return false;
    }
    if (bytes.size() == 3) {
        drives_.push_back({Signed11((bytes[0] >> 3 & 0x07) << 8 | bytes[1]),
                           Signed11((bytes[0] & 0x07) << 8 | bytes[2]),
                           static_cast<uint8_t>(bytes[0] >> 6)});
    }
    return true;
}

bool OisHallPort::Read(std::span<uint8_t> bytes) {
    if (nack_) {
        return false;
    }
    if (bytes.size() < 8) {
        readsOf_[bytes.size()]++;
    }
    const auto x = static_cast<uint16_t>(hallX_) & 0xFFF;
    const auto y = static_cast<uint16_t>(hallY_) & 0xFFF;
    std::array<uint8_t, 6> frame = {static_cast<uint8_t>(x >> 4),
                                    static_cast<uint8_t>((x & 0x0F) << 4 | y >> 8),
                                    static_cast<uint8_t>(y),
                                    static_cast<uint8_t>(temperature_ >> 8 & 0x0F),
                                    static_cast<uint8_t>(temperature_),
                                    0};
    if (aps_) {
        const auto w = static_cast<uint16_t>(west_) & 0xFFF;
        const auto e = static_cast<uint16_t>(east_) & 0xFFF;
        frame[3] = static_cast<uint8_t>(w >> 4);
        frame[4] = static_cast<uint8_t>((w & 0x0F) << 4 | e >> 8);
        frame[5] = static_cast<uint8_t>(e);
    }
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = i < frame.size() ? frame[i] : 0;
    }
    return true;
}

}  // namespace sim::camera
