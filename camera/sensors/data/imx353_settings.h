#pragma once

// The IMX353's configurations, readout windows and link tables. Its siblings (the IMX356 and
// IMX356A) keep some of the IMX353's operations, and those read these tables on purpose: the
// frame-rate limits and the bracketing frame lengths are the IMX353's whatever the sibling's own
// tables allow.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/imx403_settings.h"
#include "camera/sensors/data/register_lists.h"

namespace imx353 {

inline constexpr size_t kConfigCount = 10;

inline constexpr sCImageSensorConfig Config(uint32_t id, uint16_t width, uint16_t height,
                                            uint8_t bin, uint16_t maxRate, uint16_t minRate,
                                            uint16_t lineLength, uint32_t frameLength,
                                            uint32_t pixelClock, uint32_t list, uint16_t x,
                                            uint16_t y) {
    return {id,
            width,
            height,
            bin,
            bin,
            256,
            maxRate,
            minRate,
            lineLength,
            frameLength,
            pixelClock,
            list,
            16,
            5,
            2,
            x,
            y,
            0x0100041E,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr uint32_t kClockA = 801'600'000;  // pixel-clock choice 1, and the first silicon
inline constexpr uint32_t kClockB = 792'000'000;  // pixel-clock choice 0

enum eTable : uint8_t { kTableA, kTableB, kTableC };

// By table (A: second silicon, choice 1; B: second silicon, choice 0; C: first silicon).
inline constexpr std::array<std::array<sCImageSensorConfig, kConfigCount>, 3> kConfigs = {{
    {{
        Config(0x353, 4224, 3024, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3C02, 0x0300, 4128, 3236, kClockA, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xEFE1, 0x0600, 2216, 1508, kClockA, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x780F, 0x0500, 2592, 2576, kClockA, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x7805, 0x0500, 2496, 2676, kClockA, 5, 0, 324),
        Config(0x353, 4032, 3024, 0, 0x1E02, 0x0300, 4128, 6472, kClockA, 6, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3C0F, 0x0500, 2496, 5352, kClockA, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3C02, 0x0600, 2216, 6028, kClockA, 8, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockA, 9, 0, 0),
    }},
    {{
        Config(0x353, 4224, 3024, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BFD, 0x0300, 4128, 3198, kClockB, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xF030, 0x0600, 2216, 1488, kClockB, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x781C, 0x0500, 2592, 2544, kClockB, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x7805, 0x0500, 2496, 2644, kClockB, 5, 0, 324),
        Config(0x353, 4032, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockB, 6, 96, 0),
        Config(0x353, 4224, 4752, 0, 0x3C02, 0x0500, 2496, 5288, kClockB, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3C02, 0x0600, 2216, 5956, kClockB, 8, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockB, 9, 0, 0),
    }},
    {{
        Config(0x353, 4224, 3024, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 0, 0, 0),
        Config(0x353, 4032, 3024, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 1, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BF0, 0x0300, 4192, 3184, kClockA, 2, 0, 324),
        Config(0x353, 2112, 1188, 1, 0xEFC2, 0x0600, 2216, 1504, kClockA, 3, 0, 322),
        Config(0x353, 4224, 2376, 0, 0x77E1, 0x0500, 2592, 2576, kClockA, 4, 0, 324),
        Config(0x353, 4224, 2376, 0, 0x77E1, 0x0500, 2496, 2676, kClockA, 5, 0, 324),
        Config(0x353, 4032, 3024, 0, 0x1DF8, 0x0300, 4128, 6472, kClockA, 6, 96, 0),
        Config(0x353, 4224, 2376, 0, 0x3BF0, 0x0500, 2496, 5352, kClockA, 7, 0, 324),
        Config(0x353, 2112, 1512, 1, 0x3BF0, 0x0600, 2216, 6028, kClockA, 3, 0, 0),
        Config(0x353, 4224, 6048, 0, 0x1DFD, 0x0300, 4128, 6396, kClockA, 9, 0, 0),
    }},
}};

// Where each configuration reads the array, and the digital crop within that; shared by the
// three tables.
inline constexpr std::array<imx403::sReadoutPosition, kConfigCount> kReadoutPosition = {{
    {0, 4223, 0, 3023, 0, 0},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 324, 2699, 0, 0},
    {0, 4223, 320, 2703, 0, 2},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 320, 2703, 0, 4},
    {96, 4127, 0, 3023, 0, 0},
    {0, 4223, 320, 2703, 0, 4},
    {0, 4223, 0, 3023, 0, 0},
    {0, 4223, 0, 3023, 0, 0},
}};

// Link-rate words (w x 200 kHz), by agile index: 6.216, 6.100, 6.004 and 5.990 GHz.
inline constexpr std::array<uint16_t, 4> _IMX353_ALPDP_Freq = {31080, 30500, 30020, 29950};

// Written pair by pair before link training.
inline constexpr std::array<sSensorRegister, 5> kLinkInit = {
    {{0x051D, 0x00}, {0x052C, 0x01}, {0x0524, 0x01}, {0x0500, 0x01}, {0x0510, 0x01}}};

// ---- Register lists (synthetic) ------------------------------------------------------------
//
// Stand-ins of the right shape for the maker's lists: their counts and order, every register
// whose value the configuration and window tables fix, and made-up settings for the rest. The
// maker's lists replace them without a change of code.

inline constexpr size_t kCommonCountES1 = 549;
inline constexpr size_t kCommonCountES2 = 388;
inline constexpr size_t kConfigListCountES1 = 105;
inline constexpr size_t kConfigListCountES2 = 289;
inline constexpr uint16_t kFillerBase = 0x3A00;

// The manufacturer-register access sequence first, 0x0524 = 0x01 and 0x0525 = 0x01 last.
template <size_t count>
constexpr std::array<sSensorRegister, count> Common(uint8_t salt) {
    auto list = sensor_lists::Filled<count>(imx403::kAccessSequence, kFillerBase, salt);
    list[count - 2] = {0x0524, 0x01};
    list[count - 1] = {0x0525, 0x01};
    return list;
}

// The line-length register counts two clocks to one of the configuration's pixel clock.
inline constexpr uint32_t kLineUnits = 2;

// A configuration's list, from register 0x014E on; its line and frame lengths and readout rows
// are those of `table`.
template <size_t count>
constexpr std::array<sSensorRegister, count> ConfigList(eTable table, size_t config, uint8_t salt) {
    const auto mode =
        sensor_lists::Mode<count - 1>(kConfigs[table][config], kReadoutPosition[config].firstRow,
                                      kReadoutPosition[config].lastRow, kFillerBase + 0x400,
                                      static_cast<uint8_t>(salt + config * 16), kLineUnits);
    std::array<sSensorRegister, count> list{};
    list[0] = {0x014E, static_cast<uint8_t>(kConfigs[table][config].binH)};
    for (size_t i = 0; i < mode.size(); i++) {
        list[i + 1] = mode[i];
    }
    return list;
}

// A setting table: configuration lists by register-list index, then the common list, which is
// the table's last pair.
template <eTable table, uint8_t salt, size_t lists, size_t listCount, size_t commonCount>
struct SettingTable {
    static constexpr auto common = Common<commonCount>(salt);
    static constexpr auto modes = [] {
        std::array<std::array<sSensorRegister, listCount>, lists> all{};
        for (size_t i = 0; i < lists; i++) {
            all[i] = ConfigList<listCount>(table, i, salt);
        }
        return all;
    }();
    static constexpr auto rows = [] {
        std::array<SensorRegisterList, lists + 1> all{};
        for (size_t i = 0; i < lists; i++) {
            all[i] = modes[i];
        }
        all[lists] = common;
        return all;
    }();
};

// KZ ES1: nine lists, the list of position 8 is that of position 3.
template <uint8_t salt>
struct KzEs1Table {
    using Base = SettingTable<kTableC, salt, 8, kConfigListCountES1, kCommonCountES1>;
    static constexpr auto rows = [] {
        std::array<SensorRegisterList, 10> all{};
        for (size_t i = 0; i < 8; i++) {
            all[i] = Base::modes[i];
        }
        all[8] = Base::modes[3];
        all[9] = Base::common;
        return all;
    }();
};

using XjEs1 = SettingTable<kTableC, 0x10, 8, kConfigListCountES1, kCommonCountES1>;
using XjY = SettingTable<kTableA, 0x20, 10, kConfigListCountES2, kCommonCountES2>;
using XjY198 = SettingTable<kTableB, 0x28, 10, kConfigListCountES2, kCommonCountES2>;
using XjN = SettingTable<kTableA, 0x30, 10, kConfigListCountES2, kCommonCountES2>;
using XjN198 = SettingTable<kTableB, 0x38, 10, kConfigListCountES2, kCommonCountES2>;
using KzEs1 = KzEs1Table<0x40>;
// The KZ ES2 configuration lists serve both pixel-clock choices; only their common lists differ.
using KzY = SettingTable<kTableA, 0x50, 9, kConfigListCountES2, kCommonCountES2>;
using KzY198 = SettingTable<kTableA, 0x58, 9, kConfigListCountES2, kCommonCountES2>;
using KzN = SettingTable<kTableA, 0x60, 9, kConfigListCountES2, kCommonCountES2>;
using KzN198 = SettingTable<kTableA, 0x68, 9, kConfigListCountES2, kCommonCountES2>;

inline constexpr std::span<const SensorRegisterList> sSensorRegCfgXJPtrs = XjEs1::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgXJY_Ptrs = XjY::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgXJY_198_Ptrs = XjY198::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgXJN_Ptrs = XjN::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgXJN_198_Ptrs = XjN198::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgKZPtrs = KzEs1::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgKZY_Ptrs = KzY::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgKZY_198_Ptrs = KzY198::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgKZN_Ptrs = KzN::rows;
inline constexpr std::span<const SensorRegisterList> sSensorRegCfgKZN_198_Ptrs = KzN198::rows;

// The extra analog settings that some modules take after the configuration's list; the XJ
// lists add 0xD945 = 0x0E.
template <size_t count>
constexpr std::array<sSensorRegister, count> ExtraList(uint8_t first) {
    constexpr std::array<sSensorRegister, 16> all = {{{0x4905, 0},
                                                      {0x448A, 0x0D},
                                                      {0x48CB, 0x1C},
                                                      {0x448E, 0x0F},
                                                      {0x4915, 0x39},
                                                      {0x44A2, 0x0C},
                                                      {0x48DB, 0x1E},
                                                      {0x44A6, 0x10},
                                                      {0x4925, 0x46},
                                                      {0x492D, 0x46},
                                                      {0x44BA, 0x0B},
                                                      {0x44C6, 0x0B},
                                                      {0x48EB, 0x1D},
                                                      {0x44BE, 0x13},
                                                      {0x44CA, 0x13},
                                                      {0xD945, 0x0E}}};
    std::array<sSensorRegister, count> list{};
    for (size_t i = 0; i < count; i++) {
        list[i] = all[i];
    }
    list[0].value = first;
    return list;
}
inline constexpr auto kKzPsrrPrqList = ExtraList<15>(0x49);
inline constexpr auto kKzYList = ExtraList<15>(0x51);
inline constexpr auto kKzNList = ExtraList<15>(0x44);
inline constexpr auto kXjYList = ExtraList<16>(0x4C);
inline constexpr auto kXjNList = ExtraList<16>(0x40);

// Printed with the lists: three fields, bits 16 and up, 8 to 15 and 0 to 7.
inline constexpr uint32_t _XJ_VERSION = 0x909;
inline constexpr uint32_t _XJ_ES2_VERSION_P3 = 0x30400;
inline constexpr uint32_t _XJ_ES2_198_VERSION_P3 = 0x30402;
inline constexpr uint32_t _KZ_ES2_VERSION = 0x20700;
inline constexpr uint32_t _KZ_ES2_198_VERSION = 0x20702;
inline constexpr uint32_t _KZ_ES2_VERSION_P3 = 0x30200;
inline constexpr uint32_t _KZ_ES2_198_VERSION_P3 = 0x30202;
inline constexpr uint32_t kKzEs1Version = 0x160000;

// The project byte of a KZ module; every other value is an XJ module.
inline constexpr uint8_t kKzProject = 0x1A;

// The ten 16-bit values that each configuration's lists leave, most significant byte first:
// 0x0174, 0x0176, 0x015C, 0x015E, 0x0160, 0x0162, 0x0178, 0x017A, 0x0164, 0x0166.
inline constexpr std::array<sRegSearchEntry, 20> kRegisterSearch = {{
    {0x0174, 0}, {0x0175, 0}, {0x0176, 0}, {0x0177, 0}, {0x015C, 0}, {0x015D, 0}, {0x015E, 0},
    {0x015F, 0}, {0x0160, 0}, {0x0161, 0}, {0x0162, 0}, {0x0163, 0}, {0x0178, 0}, {0x0179, 0},
    {0x017A, 0}, {0x017B, 0}, {0x0164, 0}, {0x0165, 0}, {0x0166, 0}, {0x0167, 0},
}};

// The row of the family that the IMX353 and its siblings share; the siblings' rows differ in
// their chip id and configurations. Its configurations come from three tables, by silicon and
// pixel-clock choice.
inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0353,
    .memorySize = 4096,
    .configs = {},
    .integrationMargin = 14,
    .integrationMarginBinned = 24,
    .coarseMask = 0x3FFFE,
    .coarseMaskBinned = 0x3FFFC,
    .coarseMax = 0x3FFFE,
    .coarseMinLines = 4,
    .frameLengthStep = 2,
    .frameLengthMask = 0x7FFFE,
    .roundedLengthMask = ~0u,
    .linkRates = {_IMX353_ALPDP_Freq, _IMX353_ALPDP_Freq},
    .linkTraining = kLinkInit,
    .training = {.laneSwap = false, .auxReadyWait = false, .fullReport = false},
    .linkStandby = true,
    .linkTriggerWord = false,
    .sync = {0x4125, 1, 0, 0, 0x4126, 14, 15},
    .defects = {.groups = 0, .lastGroups = 36, .columnOffset = 8, .rowOffset = 12},
    .firstSiliconStream = 0,
    .powerUp = imx343_family::kPowerUpClockWithSupplies,
    .powerDown = imx343_family::kPowerDown,
    .colorFilterAt = 0,
    .adoptsBoardLevel = true,
    .maxFrameTimeUs = 0,
    .hostValueD = 256,
    .thumbnailH = 8,
    .thumbnailV = 8,
    .busAddress = 0x20,
    .sifrConfigs = 1u << 9,
    .sifrReadoutOffset = 57,
    .blackLevelClamp = false,
    .fixedLayoutFocusOffset = false,
    .fixedLayoutBuildCode = false,
    .tables = {kConfigs[kTableA], kConfigs[kTableB], kConfigs[kTableC]},
};

}  // namespace imx353
