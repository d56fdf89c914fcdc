#pragma once

// The IMX343 on the XQ modules of the V93 wide camera: the IMX343's tables and XQ register lists,
// with configuration 6 read over the whole array as a SIFR configuration.

#include <array>

#include "camera/sensors/data/imx343_settings.h"

namespace imx343a {

inline constexpr size_t kConfigCount = imx343::kConfigCount;
inline constexpr size_t kSifrConfig = 6;

inline constexpr std::array<sCImageSensorConfig, kConfigCount> TableOf(imx343::eTable t) {
    std::array<sCImageSensorConfig, kConfigCount> configs = imx343::kConfigs[t];
    configs[kSifrConfig].width = 4224;
    configs[kSifrConfig].height = 6048;
    configs[kSifrConfig].readoutOffsetX = 0;
    return configs;
}
inline constexpr std::array<std::array<sCImageSensorConfig, kConfigCount>, 3> kConfigs = {
    TableOf(imx343::kTableA), TableOf(imx343::kTableB), TableOf(imx343::kTableC)};

inline constexpr std::array<imx343::sReadoutPosition, kConfigCount> kReadoutPositions = [] {
    auto positions = imx343::kReadoutPositions;
    positions[kSifrConfig].firstColumn = 0;
    positions[kSifrConfig].lastColumn = 4223;
    return positions;
}();

// The row of the family: the IMX343's, with the IMX343A's tables and thumbnail decimation.
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel model = imx343::kModel;
    model.tables = {kConfigs[imx343::kTableA], kConfigs[imx343::kTableB],
                    kConfigs[imx343::kTableC]};
    model.thumbnailH = 8;
    model.thumbnailV = 8;
    return model;
}();

}  // namespace imx343a
