// SYNTHETIC. The time-of-flight module's memory at 0x51 (32 KB; the storage driver takes a chip
// whose byte 4 is under 0x40 for one of 32 KB), made up for the model: the hardware type 0x20 at
// address 4, which the laser driver reads and the sensor's calibration takes as its format (an
// older one), and every other byte unprogrammed (0xFF), so that the sensor's bias coefficients fall
// back to their defaults. A real module's image replaces it without a change of code.
#pragma once

#include <array>
#include <cstdint>

namespace sim::camera {

inline constexpr std::array<uint8_t, 0x8000> kGannetModuleMemory = [] {
    std::array<uint8_t, 0x8000> memory{};
    memory.fill(0xFF);
    memory[4] = 0x20;  // hardware type
    return memory;
}();

}  // namespace sim::camera
