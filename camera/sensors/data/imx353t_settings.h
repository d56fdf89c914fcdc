#pragma once

// The IMX353 run at four times its line lengths, on the platform that takes it so: nine
// configurations at a quarter of the IMX353's frame rates, and the line-length lists sent after
// the IMX353's own.

#include <array>

#include "camera/sensors/data/imx353_settings.h"

namespace imx353t {

inline constexpr size_t kConfigCount = 9;
inline constexpr uint32_t kPlatform = 0xA4;
inline constexpr uint32_t kClock = imx353::kClockB;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t list, uint16_t x,
                                            uint16_t y, uint32_t laneCode) {
    sCImageSensorConfig c = imx353::Config(0x353, width, height, bin, maxRate, minRate, lineLength,
                                           frameLength, kClock, list, x, y);
    c.laneCode = laneCode;
    return c;
}

inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs = {{
    Config(4224, 3024, 0, 0x0EFD, 0x0100, 16512, 3198, 0, 0, 0, 0),
    Config(4032, 3024, 0, 0x0EFD, 0x0100, 16512, 3198, 1, 96, 0, 0),
    Config(4224, 2376, 0, 0x0EFD, 0x0100, 16512, 3198, 2, 0, 324, 0),
    Config(2112, 1188, 1, 0x3C30, 0x0200, 8864, 1488, 3, 0, 322, 0),
    Config(4224, 2376, 0, 0x1E00, 0x0200, 10368, 2544, 4, 0, 324, 2),
    Config(4224, 2376, 0, 0x1E00, 0x0200, 9984, 2644, 5, 0, 324, 2),
    Config(4032, 3024, 0, 0x1DFD, 0x0100, 16512, 6396, 6, 96, 0, 2),
    Config(4224, 2376, 0, 0x3C02, 0x0200, 9984, 5288, 7, 0, 324, 2),
    Config(2112, 1512, 1, 0x3C02, 0x0200, 8864, 5956, 8, 0, 0, 2),
}};

// The line length (0x015A, 0x015B) and 0x0511 = 0x81, by configuration.
inline constexpr std::array<sSensorRegister, 3> LineList(uint8_t high, uint8_t low) {
    return {{{0x015A, high}, {0x015B, low}, {0x0511, 0x81}}};
}
inline constexpr std::array<std::array<sSensorRegister, 3>, kConfigCount> kLineLists = {{
    LineList(0x81, 0x00),
    LineList(0x81, 0x00),
    LineList(0x81, 0x00),
    LineList(0x45, 0x40),
    LineList(0x51, 0x00),
    LineList(0x4E, 0x00),
    LineList(0x81, 0x00),
    LineList(0x4E, 0x00),
    LineList(0x45, 0x40),
}};

inline constexpr uint16_t kHdrRatio = 0x800;

}  // namespace imx353t
