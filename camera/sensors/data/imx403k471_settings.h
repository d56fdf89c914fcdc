#pragma once

// The IMX403's configurations and register settings on the K471 boards. The configuration and
// readout tables are the sensor's; the register lists are stand-ins of the right shape, built
// from those tables, as for the other boards.

#include <array>

#include "camera/sensors/data/imx403_settings.h"
#include "camera/sensors/data/register_lists.h"

namespace imx403k471 {

inline constexpr size_t IMX403K471_CFG_NUM = 5;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t list, uint16_t x,
                                            uint16_t y) {
    sCImageSensorConfig c =
        imx403::Config(width, height, bin, maxRate, minRate, lineLength, frameLength, list, x, y);
    c.laneCode = 1;
    return c;
}

inline constexpr std::array<sCImageSensorConfig, IMX403K471_CFG_NUM> IMX403K471_Configs = {
    Config(4224, 3176, 0, 0x3BFD, 0x0100, 4940, 4724, 0, 0, 0),
    Config(2496, 2496, 0, 0x59F8, 0x0200, 3000, 3780, 1, 848, 336),
    Config(1248, 1248, 1, 0x59FD, 0x0100, 2476, 4578, 2, 864, 336),
    Config(2656, 2272, 0, 0x1EFD, 0x0200, 3100, 10614, 3, 784, 448),
    Config(2400, 2216, 0, 0x5A40, 0x0200, 3100, 3636, 4, 912, 480),
};

inline constexpr std::array<imx403::sReadoutPosition, IMX403K471_CFG_NUM> IMX403T_Readout_Position =
    {{
        {0, 4223, 0, 3175, 0, 0},
        {336, 2839, 336, 2839, 0, 0},
        {432, 1679, 336, 2839, 0, 0},
        {784, 3439, 448, 2727, 0, 0},
        {480, 2695, 480, 2695, 0, 0},
    }};

// One set of lists per module code: a 245-pair common list, and by configuration a list of 40
// pairs (41 for the last); entry 5 is the common list again.
inline constexpr size_t kCommonCount = 245;

template <size_t count>
inline constexpr std::array<sSensorRegister, count> ConfigList(size_t index, uint8_t salt) {
    return sensor_lists::Mode<count>(
        IMX403K471_Configs[index], IMX403T_Readout_Position[index].firstRow,
        IMX403T_Readout_Position[index].lastRow, imx403::kFillerBase + 0x600,
        static_cast<uint8_t>(salt + index * 16));
}

template <uint8_t salt>
struct sListSet {
    static constexpr auto kCommon =
        sensor_lists::Filled<kCommonCount>(imx403::kAccessSequence, imx403::kFillerBase, salt);
    static constexpr auto k0 = ConfigList<40>(0, salt);
    static constexpr auto k1 = ConfigList<40>(1, salt);
    static constexpr auto k2 = ConfigList<40>(2, salt);
    static constexpr auto k3 = ConfigList<40>(3, salt);
    static constexpr auto k4 = ConfigList<41>(4, salt);
    static constexpr std::array<SensorRegisterList, 6> kTable = {k0, k1, k2, k3, k4, kCommon};
};

inline constexpr const std::array<SensorRegisterList, 6>& kSettingsKZ = sListSet<0x10>::kTable;
inline constexpr const std::array<SensorRegisterList, 6>& kSettingsKJ = sListSet<0x20>::kTable;

// The IMX403 on these boards: its own configurations, the rest as on the others.
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel model = imx403::kModel;
    model.configs = IMX403K471_Configs;
    return model;
}();

}  // namespace imx403k471
