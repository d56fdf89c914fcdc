#pragma once

// The IMX372's configurations, readout windows and register settings. The configuration, window
// and link tables are the sensor's; the register lists are synthetic stand-ins of the right
// shape (counts, order, and every register whose value the configuration and window tables fix),
// built from those tables. The stand-in configuration lists of one pixel-clock choice serve all
// four of its sets; the maker's lists replace them without a change of code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/sensors/data/imx356_settings.h"

namespace imx372 {

inline constexpr size_t kConfigCount = 11;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t pixelClock,
                                            uint32_t list, uint16_t x, uint16_t y) {
    return imx353::Config(0x372, width, height, bin, maxRate, minRate, lineLength, frameLength,
                          pixelClock, list, x, y);
}

using imx353::kClockA;
using imx353::kClockB;

// Table A (pixel-clock choice 1) and table B (any other choice).
inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigsA = {{
    Config(4224, 3024, 0, 15362, 190, 4128, 3236, kClockA, 0, 0, 0),
    Config(4032, 3024, 0, 15362, 190, 4128, 3236, kClockA, 1, 96, 0),
    Config(4224, 2376, 0, 15362, 190, 4128, 3236, kClockA, 2, 0, 324),
    Config(2112, 1188, 1, 61409, 354, 2216, 1508, kClockA, 3, 0, 324),
    Config(4224, 2376, 0, 30735, 303, 2592, 2576, kClockA, 4, 0, 324),
    Config(4224, 2376, 0, 30725, 314, 2496, 2676, kClockA, 5, 0, 324),
    Config(4224, 6048, 0, 7682, 190, 4128, 6472, kClockA, 6, 0, 0),
    Config(4224, 4768, 0, 15375, 314, 2496, 5352, kClockA, 7, 0, 320),
    Config(2112, 1512, 1, 15362, 354, 2216, 6028, kClockA, 8, 0, 0),
    Config(4224, 3024, 0, 7677, 314, 2496, 5352, kClockA, 10, 0, 0),
    Config(4224, 6048, 0, 7682, 314, 2496, 10704, kClockA, 10, 0, 0),
}};
inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigsB = {{
    Config(4224, 3024, 0, 15362, 188, 4128, 3198, kClockB, 0, 0, 0),
    Config(4032, 3024, 0, 15362, 188, 4128, 3198, kClockB, 1, 96, 0),
    Config(4224, 2376, 0, 15362, 188, 4128, 3198, kClockB, 2, 0, 324),
    Config(2112, 1188, 1, 61409, 350, 2216, 1488, kClockB, 3, 0, 324),
    Config(4224, 2376, 0, 30735, 299, 2592, 2544, kClockB, 4, 0, 324),
    Config(4224, 2376, 0, 30725, 310, 2496, 2644, kClockB, 5, 0, 324),
    Config(4224, 6048, 0, 7682, 188, 4128, 6396, kClockB, 6, 0, 0),
    Config(4224, 4768, 0, 15375, 310, 2496, 5288, kClockB, 7, 0, 320),
    Config(2112, 1512, 1, 15362, 350, 2216, 5956, kClockB, 8, 0, 0),
    Config(4224, 3024, 0, 15344, 310, 2496, 5288, kClockB, 9, 0, 0),
    Config(4224, 6048, 0, 7682, 310, 2496, 10576, kClockB, 10, 0, 0),
}};

// Where each configuration reads the array and its digital crop, and the rows its readout window
// is aligned to.
inline constexpr std::array<imx403::sReadoutPosition, kConfigCount> kReadoutPosition = {{
    {0, 4223, 0, 3023, 0, 0},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 320, 2703, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
}};
inline constexpr std::array<uint16_t, kConfigCount> kRowStep = {4,  4,  4, 16, 16, 16,
                                                                16, 16, 4, 4,  16};

inline constexpr std::array<uint32_t, kConfigCount> kFineIntegration = {724, 724, 724, 366, 0, 0,
                                                                        724, 0,   366, 0,   0};

// The lens-shading grids: 15 x 11 below shading version 2, 19 x 15 from it.
inline constexpr std::array<float, 19> kLscColumns19 = {
    0.01f, 0.03f, 0.05f, 0.08f, 0.12f, 0.18f, 0.26f, 0.34f, 0.42f, 0.5f,
    0.58f, 0.66f, 0.74f, 0.82f, 0.88f, 0.92f, 0.95f, 0.97f, 0.99f};
inline constexpr std::array<float, 15> kLscRows15 = {0.01f, 0.03f, 0.06f, 0.1f,  0.14f,
                                                     0.26f, 0.38f, 0.5f,  0.62f, 0.74f,
                                                     0.86f, 0.9f,  0.94f, 0.97f, 0.99f};
inline constexpr uint16_t kLscSize19 = 1140;

// Link-rate words (w x 200 kHz on the link, w x 100 kHz reported as MIPI), the IMX353's.
inline constexpr std::array<uint16_t, 4> IMX372_ALPDP_Freq = imx353::_IMX353_ALPDP_Freq;

// ---- Register lists (synthetic) ------------------------------------------------------------

inline constexpr size_t kCommonCount = 423;
inline constexpr size_t kConfigListCount = 275;
inline constexpr uint16_t kFillerBase = 0x3C00;

template <const std::array<sCImageSensorConfig, kConfigCount>& table, uint8_t salt>
struct ConfigLists {
    static constexpr auto lists = [] {
        std::array<std::array<sSensorRegister, kConfigListCount>, kConfigCount> all{};
        for (size_t i = 0; i < kConfigCount; i++) {
            // By register-list number: the list of the configuration that names it.
            size_t config = i;
            for (size_t k = 0; k < kConfigCount; k++) {
                if (table[k].initSettings == i) {
                    config = k;
                    break;
                }
            }
            all[i] = sensor_lists::Mode<kConfigListCount>(
                table[config], kReadoutPosition[config].firstRow, kReadoutPosition[config].lastRow,
                kFillerBase + 0x400, static_cast<uint8_t>(salt + i * 16), imx353::kLineUnits);
        }
        return all;
    }();
};
using ListsA = ConfigLists<kConfigsA, 0x20>;
using ListsB = ConfigLists<kConfigsB, 0x28>;

// A set: the eleven configuration lists of its pixel-clock choice and its own common list.
template <typename Lists, uint8_t salt>
struct Set {
    static constexpr auto common =
        sensor_lists::Filled<kCommonCount>(imx403::kAccessSequence, kFillerBase, salt);
    static constexpr auto rows = [] {
        std::array<SensorRegisterList, kConfigCount + 1> all{};
        for (size_t i = 0; i < kConfigCount; i++) {
            all[i] = Lists::lists[i];
        }
        all[kConfigCount] = common;
        return all;
    }();
};

inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZLN_198_Ptrs =
    Set<ListsB, 0x11>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZLN_Ptrs =
    Set<ListsA, 0x12>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZGN_198_Ptrs =
    Set<ListsB, 0x13>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZGN_Ptrs =
    Set<ListsA, 0x14>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZLY_198_Ptrs =
    Set<ListsB, 0x15>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZLY_Ptrs =
    Set<ListsA, 0x16>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZGY_198_Ptrs =
    Set<ListsB, 0x17>::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgIMX372VZGY_Ptrs =
    Set<ListsA, 0x18>::rows;

inline constexpr uint32_t VZLN_198_VERSION = 0x00040704;
inline constexpr uint32_t VZLN_VERSION = 0x00040705;
inline constexpr uint32_t VZGN_198_VERSION = 0x00040704;
inline constexpr uint32_t VZGN_VERSION = 0x00040705;
inline constexpr uint32_t VZLY_198_VERSION = 0x00040704;
inline constexpr uint32_t VZLY_VERSION = 0x00040705;
inline constexpr uint32_t VZGY_198_VERSION = 0x00040704;
inline constexpr uint32_t VZGY_VERSION = 0x00040705;

struct sSettingSet {
    std::span<const SensorRegisterList> rows;
    uint32_t version;
    const char* line;
};
// By the module variant (G: 1), the fab (Y: 1) and the pixel-clock choice (1), in that order of
// bits.
inline constexpr std::array<sSettingSet, 8> kSets = {{
    {sSensorRegCfgIMX372VZLN_198_Ptrs, VZLN_198_VERSION,
     "IMX372 VZLN_198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZLN_Ptrs, VZLN_VERSION,
     "IMX372 VZLN Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZLY_198_Ptrs, VZLY_198_VERSION,
     "IMX372 VZLY_198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZLY_Ptrs, VZLY_VERSION,
     "IMX372 VZLY Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZGN_198_Ptrs, VZGN_198_VERSION,
     "IMX372 VZGN_198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZGN_Ptrs, VZGN_VERSION,
     "IMX372 VZGN Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZGY_198_Ptrs, VZGY_198_VERSION,
     "IMX372 VZGY_198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
    {sSensorRegCfgIMX372VZGY_Ptrs, VZGY_VERSION,
     "IMX372 VZGY Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"},
}};

// The module variant of the G sets (the records' project version).
inline constexpr uint32_t kVariantG = 16;

// The module memory's second layout names the camera project in a 65-byte block whose offset its
// bytes 6 and 7 give (little-endian): the block's third byte. Where that byte lies in a memory of
// `size` bytes, or nothing when the header is short or the block does not lie whole in it.
inline constexpr size_t kProjectHeaderLength = 44;
inline constexpr size_t kProjectBlockLength = 65;
inline constexpr std::optional<size_t> CameraProjectAt(std::span<const uint8_t> header,
                                                       size_t size) {
    if (header.size() < 8) {
        return std::nullopt;
    }
    const size_t offset = static_cast<size_t>(header[6] | header[7] << 8);
    if (offset + kProjectBlockLength > size) {
        return std::nullopt;
    }
    return offset + 2;
}

// The IMX372's own power order: the supplies 3, 2, 1 and 0, then after 2 ms the clock and the
// shutdown line, and 3 ms to settle; down, the shutdown line (1 ms after it where it is there),
// the clock, the supplies 0, 1, 2 and 3, and 1 ms.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {3, true},
    {2, true},
    {1, true},
    {0, true},
    {8, true, 2},
    {9, true},
    {sensor_power::kWait, false, 0, 3},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false, 0, 1, true},
    {8, false},
    {0, false},
    {1, false},
    {2, false},
    {3, false},
    {sensor_power::kWait, false, 0, 1},
};

// The row of the family: the IMX353's, with the IMX372's id, configurations (two tables by
// pixel-clock choice, whatever the silicon), power order, fine
// integration, SIFR configurations (6, 7 and 10) and the IMX356's SIFR readout offsets.
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel model = imx353::kModel;
    model.chipId = 0x0372;
    model.linkTriggerWord = true;
    model.tables = {kConfigsA, kConfigsB, {}};
    model.fineIntegration = kFineIntegration;
    model.sifrConfigs = 1u << 6 | 1u << 7 | 1u << 10;
    model.sifrReadoutOffsets = imx356::kSifrReadoutOffsets;
    model.powerUp = kPowerUp;
    model.powerDown = kPowerDown;
    model.training.laneSwap = true;
    return model;
}();

}  // namespace imx372
