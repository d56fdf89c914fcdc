#pragma once

// The lines of a module's rail description, by entry (0xFFFF for a line the board does not have),
// and driving them through the board.

#include <array>
#include <bit>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/records/power_rail.h"

namespace sensor_rails {

inline constexpr int kClockEntry = 8;
inline constexpr int kShutdownEntry = 9;

inline uint16_t Line(const sPowerRailInfo& rails, int entry) {
    const auto lines = std::bit_cast<std::array<uint16_t, 10>>(rails);
    return lines[static_cast<size_t>(entry)];
}

// False, doing nothing, for an absent line or without a board.
inline bool Drive(uint16_t gpio, bool level) {
    if (gpio == kNoPowerLine || CSensorBoard::instance == nullptr) {
        return false;
    }
    CSensorBoard::instance->GpioSet(gpio, level);
    return true;
}

inline bool Drive(const sPowerRailInfo& rails, int entry, bool level) {
    return Drive(Line(rails, entry), level);
}

}  // namespace sensor_rails
