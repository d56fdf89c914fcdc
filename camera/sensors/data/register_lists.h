#pragma once

// Stand-in register lists of the right shape for sensors whose maker's settings are not carried:
// the counts and the order of the real lists, every register whose value the configuration and
// readout tables fix, and made-up settings for the rest. The maker's lists replace them without a
// change of code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"

namespace sensor_lists {

// `head`, then `count - head.size()` settings of the maker's block from `base` on, each written
// once, with values that `salt` varies.
template <size_t count>
constexpr std::array<sSensorRegister, count> Filled(std::span<const sSensorRegister> head,
                                                    uint16_t base, uint8_t salt) {
    std::array<sSensorRegister, count> list{};
    size_t n = 0;
    for (; n < head.size() && n < count; n++) {
        list[n] = head[n];
    }
    for (size_t i = 0; n < count; i++, n++) {
        list[n] = {static_cast<uint16_t>(base + i), static_cast<uint8_t>(salt + i * 7)};
    }
    return list;
}

// A mode list: the frame and line lengths, the readout rows, the output size and the second
// readout's frame length of `config`, then stand-in settings. The line-length register counts
// `lineUnits` clocks to one of the configuration's pixel clock.
template <size_t count>
constexpr std::array<sSensorRegister, count> Mode(const sCImageSensorConfig& c, uint16_t firstRow,
                                                  uint16_t lastRow, uint16_t base, uint8_t salt,
                                                  uint32_t lineUnits = 1) {
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    const uint32_t line = c.lineLength * lineUnits;
    const std::array<sSensorRegister, 20> head = {{
        {0x0155, b(c.frameLength, 16)}, {0x0156, b(c.frameLength, 8)},
        {0x0157, b(c.frameLength, 0)},  {0x015A, b(line, 8)},
        {0x015B, b(line, 0)},           {0x0160, b(firstRow, 8)},
        {0x0161, b(firstRow, 0)},       {0x0162, b(lastRow, 8)},
        {0x0163, b(lastRow, 0)},        {0x0164, b(firstRow, 8)},
        {0x0165, b(firstRow, 0)},       {0x0166, b(lastRow, 8)},
        {0x0167, b(lastRow, 0)},        {0x0178, b(c.width, 8)},
        {0x0179, b(c.width, 0)},        {0x017A, b(c.height, 8)},
        {0x017B, b(c.height, 0)},       {0x018D, b(c.frameLength, 16)},
        {0x018E, b(c.frameLength, 8)},  {0x018F, b(c.frameLength, 0)},
    }};
    return Filled<count>(head, base, salt);
}

}  // namespace sensor_lists
