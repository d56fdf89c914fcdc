#pragma once

// The IMX356's configurations, readout windows and register settings. The configuration, window
// and link tables are the sensor's; the register lists are synthetic stand-ins of the right
// shape (counts, order, and every register whose value the configuration and window tables fix),
// built from those tables. The maker's lists replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/imx353_settings.h"
#include "camera/sensors/data/register_lists.h"

namespace imx356 {

inline constexpr size_t kConfigCount = 10;

using imx353::kClockA;
using imx353::kClockB;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t pixelClock,
                                            uint32_t list, uint16_t x, uint16_t y) {
    return imx353::Config(0x356, width, height, bin, maxRate, minRate, lineLength, frameLength,
                          pixelClock, list, x, y);
}

// Table A (pixel-clock choice 1) and table B (choice 0).
inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigsA = {{
    Config(4224, 3024, 0, 0x3C02, 0x00BE, 4128, 3236, kClockA, 0, 0, 0),
    Config(4032, 3024, 0, 0x3C02, 0x00BE, 4128, 3236, kClockA, 1, 96, 0),
    Config(4224, 2376, 0, 0x3C02, 0x00BE, 4128, 3236, kClockA, 2, 0, 324),
    Config(2112, 1188, 1, 0xEFE1, 0x0162, 2216, 1508, kClockA, 3, 0, 324),
    Config(4224, 2376, 0, 0x780F, 0x012F, 2592, 2576, kClockA, 4, 0, 324),
    Config(4224, 2376, 0, 0x7805, 0x013A, 2496, 2676, kClockA, 5, 0, 324),
    Config(4032, 3024, 0, 0x1E02, 0x00BE, 4128, 6472, kClockA, 6, 96, 0),
    Config(4224, 4768, 0, 0x3C0F, 0x013A, 2496, 5352, kClockA, 7, 0, 320),
    Config(2112, 1512, 1, 0x3C02, 0x0162, 2216, 5956, kClockA, 8, 0, 0),
    Config(4224, 6048, 0, 0x1DFD, 0x00BE, 4128, 6472, kClockA, 9, 0, 0),
}};
inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigsB = {{
    Config(4224, 3024, 0, 0x3C02, 0x00BC, 4128, 3198, kClockB, 0, 0, 0),
    Config(4032, 3024, 0, 0x3C02, 0x00BC, 4128, 3198, kClockB, 1, 96, 0),
    Config(4224, 2376, 0, 0x3C02, 0x00BC, 4128, 3198, kClockB, 2, 0, 324),
    Config(2112, 1188, 1, 0xEFE1, 0x015E, 2216, 1488, kClockB, 3, 0, 324),
    Config(4224, 2376, 0, 0x780F, 0x012B, 2592, 2544, kClockB, 4, 0, 324),
    Config(4224, 2376, 0, 0x7805, 0x0136, 2496, 2644, kClockB, 5, 0, 324),
    Config(4032, 3024, 0, 0x1E02, 0x00BC, 4128, 6396, kClockB, 6, 96, 0),
    Config(4224, 4768, 0, 0x3C0F, 0x0136, 2496, 5288, kClockB, 7, 0, 320),
    Config(2112, 1512, 1, 0x3C02, 0x015E, 2216, 5956, kClockB, 8, 0, 0),
    Config(4224, 6048, 0, 0x1DFD, 0x00BC, 4128, 6396, kClockB, 9, 0, 0),
}};

// Where each configuration reads the array and its digital crop, and the row alignment of the
// readout window.
inline constexpr std::array<imx403::sReadoutPosition, kConfigCount> kReadoutPosition = {{
    {0, 4223, 0, 3023, 0, 0},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 320, 2703, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
}};
inline constexpr std::array<uint16_t, kConfigCount> kRowAlignment = {4,  4,  4,  16, 16,
                                                                     16, 16, 16, 4,  16};

inline constexpr std::array<uint32_t, kConfigCount> kFineIntegration = {724, 724, 724, 366, 0,
                                                                        0,   724, 0,   366, 724};
// The rows that a SIFR readout adds to the host's window: configuration 7's more.
inline constexpr std::array<uint16_t, kConfigCount> kSifrReadoutOffsets = {57, 57, 57,  57, 57,
                                                                           57, 57, 241, 57, 57};

// ---- Register lists (synthetic) ------------------------------------------------------------

// Ten configuration lists of 281 entries (configuration 9 shares the list of configuration 6)
// and a 409-entry common list that opens with the manufacturer-register access sequence.
inline constexpr size_t kCommonCount = 409;
inline constexpr size_t kConfigListCount = 281;
inline constexpr uint16_t kFillerBase = 0x3E00;

inline constexpr auto kCommon =
    sensor_lists::Filled<kCommonCount>(imx403::kAccessSequence, kFillerBase, 0x11);
inline constexpr auto kCommon198 =
    sensor_lists::Filled<kCommonCount>(imx403::kAccessSequence, kFillerBase, 0x13);

template <size_t count>
constexpr std::array<sSensorRegister, count> ConfigList(
    const std::array<sCImageSensorConfig, kConfigCount>& table, size_t index, uint8_t salt) {
    return sensor_lists::Mode<count>(table[index], kReadoutPosition[index].firstRow,
                                     kReadoutPosition[index].lastRow, kFillerBase + 0x400,
                                     static_cast<uint8_t>(salt + index * 16));
}

template <const std::array<sCImageSensorConfig, kConfigCount>& table, uint8_t salt,
          size_t count = kConfigListCount>
struct Lists {
    static constexpr auto l0 = ConfigList<count>(table, 0, salt);
    static constexpr auto l1 = ConfigList<count>(table, 1, salt);
    static constexpr auto l2 = ConfigList<count>(table, 2, salt);
    static constexpr auto l3 = ConfigList<count>(table, 3, salt);
    static constexpr auto l4 = ConfigList<count>(table, 4, salt);
    static constexpr auto l5 = ConfigList<count>(table, 5, salt);
    static constexpr auto l6 = ConfigList<count>(table, 6, salt);
    static constexpr auto l7 = ConfigList<count>(table, 7, salt);
    static constexpr auto l8 = ConfigList<count>(table, 8, salt);
    // By register-list index, configuration 9 on the list of configuration 6.
    static constexpr std::array<SensorRegisterList, kConfigCount> rows = {l0, l1, l2, l3, l4,
                                                                          l5, l6, l7, l8, l6};
};

using XjpnLists = Lists<kConfigsA, 0x20>;
using Xjpn198Lists = Lists<kConfigsB, 0x28>;

// The fab's extra analog settings, sent after the configuration's list: the registers of the
// IMX353's extra lists, then 0xD944 and 0xD945. XJPN and XJPO share one list.
inline constexpr std::array<sSensorRegister, 17> ExtraList(uint8_t first) {
    const auto shared = imx353::ExtraList<15>(first);
    std::array<sSensorRegister, 17> list{};
    for (size_t i = 0; i < shared.size(); i++) {
        list[i] = shared[i];
    }
    list[15] = {0xD944, 0x01};
    list[16] = {0xD945, 0x0E};
    return list;
}
inline constexpr auto sSensorRegCfgXJPN_PSRR_Ptrs = ExtraList(0x40);
inline constexpr auto sSensorRegCfgXJPO_PSRR_Ptrs = ExtraList(0x40);
inline constexpr auto sSensorRegCfgXJPY_PSRR_Ptrs = ExtraList(0x4C);

// By register-list index: pixel-clock choice 1, then choice 0.
inline constexpr const auto& sSensorRegCfgXJPN_Ptrs = XjpnLists::rows;
inline constexpr const auto& sSensorRegCfgXJPN_198_Ptrs = Xjpn198Lists::rows;

// Printed with the lists, by fab and pixel-clock choice.
inline constexpr uint32_t _XJPN_VERSION = 0x40206;
inline constexpr uint32_t _XJPY_VERSION = 0x40206;
inline constexpr uint32_t _XJPO_VERSION = 0x40206;
inline constexpr uint32_t _XJPN_198_VERSION = 0x40207;
inline constexpr uint32_t _XJPY_198_VERSION = 0x40207;
inline constexpr uint32_t _XJPO_198_VERSION = 0x40207;

// Link-rate words (w x 200 kHz), the IMX353's.
inline constexpr std::array<uint16_t, 4> _IMX356_ALPDP_Freq = imx353::_IMX353_ALPDP_Freq;

// The row of the family: the IMX353's, with the IMX356's id, configurations (two tables by
// pixel-clock choice, whatever the silicon), fine integration and SIFR configurations (7 and 9).
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel model = imx353::kModel;
    model.chipId = 0x0356;
    model.tables = {kConfigsA, kConfigsB, {}};
    model.linkRates = {_IMX356_ALPDP_Freq, _IMX356_ALPDP_Freq};
    model.fineIntegration = kFineIntegration;
    model.sifrConfigs = 1u << 7 | 1u << 9;
    model.sifrReadoutOffsets = kSifrReadoutOffsets;
    return model;
}();

}  // namespace imx356
