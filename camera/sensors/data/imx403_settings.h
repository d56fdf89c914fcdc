#pragma once

// The IMX403's configurations and register settings. The configuration, window and link tables
// are the sensor's; the register lists are stand-ins of the right shape (counts, order, and every
// register whose value the configuration tables fix), built from those tables. The maker's lists
// replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/register_lists.h"

namespace imx403 {

inline constexpr size_t IMX403_CFG_NUM = 9;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t list, uint16_t x,
                                            uint16_t y) {
    return {0x0403,
            width,
            height,
            bin,
            bin,
            256,
            maxRate,
            minRate,
            lineLength,
            frameLength,
            1'020'000'000,
            list,
            16,
            5,
            2,
            x,
            y,
            0x0100041E,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, IMX403_CFG_NUM> IMX403_Configs = {
    Config(4224, 3176, 0, 0x3BFD, 0x0100, 2532, 6716, 0, 0, 0),
    Config(4224, 6336, 0, 0x1DF8, 0x0100, 2532, 13428, 1, 0, 4),
    Config(4224, 2376, 0, 0x3BFD, 0x0100, 2532, 6716, 2, 0, 400),
    Config(4224, 3176, 0, 0x1DFD, 0x0200, 5936, 5728, 3, 0, 0),
    Config(2112, 1188, 1, 0xEFFD, 0x0100, 2476, 1716, 4, 0, 400),
    Config(4224, 2376, 0, 0x77FD, 0x0100, 2532, 3358, 5, 0, 400),
    Config(2112, 1588, 1, 0x3BFD, 0x0100, 2476, 6868, 6, 0, 0),
    Config(4224, 6048, 0, 0x1DF8, 0x0100, 2532, 13428, 7, 0, 76),
    Config(4032, 3024, 0, 0x3BFD, 0x0100, 2532, 6716, 8, 96, 80),
};

// Where each configuration reads the array, and the digital crop within that.
using sReadoutPosition = imx343_family::sReadoutPosition;
inline constexpr std::array<sReadoutPosition, IMX403_CFG_NUM> IMX403_Readout_Position = {{
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 0, 3175, 0, 4},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 64, 3111, 0, 12},
    {0, 4223, 80, 3111, 96, 0},
}};

inline constexpr std::array<uint32_t, IMX403_CFG_NUM> kFineIntegration = {
    6496, 6496, 6496, 0, 6456, 6496, 6456, 6456, 6496};

// Link-rate words: w is w x 200 kHz on the link. One table per agile array.
inline constexpr std::array<uint16_t, 6> IMX403_ALPDP_Freq = {37550, 37820, 38200,
                                                              38500, 39130, 39240};
inline constexpr std::array<uint16_t, 7> IMX403_ALPDP_Freq2 = {20730, 20890, 20180, 20380,
                                                               20630, 20920, 19910};
inline constexpr size_t IMX403_FREQ_TOT = IMX403_ALPDP_Freq.size();

// Written pair by pair before link training.
inline constexpr std::array<sSensorRegister, 5> kLinkInit = {
    {{0x051D, 0x00}, {0x052C, 0x21}, {0x0524, 0x01}, {0x0500, 0x01}, {0x0510, 0x01}}};

// ---- Register lists ------------------------------------------------------------------------

// The second silicon's lists for the KZ module code: a 240-entry common list and one list per
// configuration (44 entries, 46 for list 8). Configuration 7 shares the list of configuration 1.
inline constexpr size_t kCommonCount = 240;
inline constexpr size_t kConfigListCount = 44;
inline constexpr size_t kConfigList8Count = 46;

// The manufacturer-register access sequence opens the common list; its values are stand-ins.
inline constexpr std::array<sSensorRegister, 4> kAccessSequence = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}}};

// Stand-in analog settings: registers of the manufacturer's block, each written once.
inline constexpr uint16_t kFillerBase = 0x3E00;

inline constexpr auto kCommon = sensor_lists::Filled<kCommonCount>(kAccessSequence, kFillerBase, 0);
template <size_t count>
inline constexpr std::array<sSensorRegister, count> ConfigList(size_t index) {
    return sensor_lists::Mode<count>(IMX403_Configs[index], IMX403_Readout_Position[index].firstRow,
                                     IMX403_Readout_Position[index].lastRow, kFillerBase + 0x400,
                                     static_cast<uint8_t>(index * 16));
}

inline constexpr auto kList0 = ConfigList<kConfigListCount>(0);
inline constexpr auto kList1 = ConfigList<kConfigListCount>(1);
inline constexpr auto kList2 = ConfigList<kConfigListCount>(2);
inline constexpr auto kList3 = ConfigList<kConfigListCount>(3);
inline constexpr auto kList4 = ConfigList<kConfigListCount>(4);
inline constexpr auto kList5 = ConfigList<kConfigListCount>(5);
inline constexpr auto kList6 = ConfigList<kConfigListCount>(6);
inline constexpr auto kList8 = ConfigList<kConfigList8Count>(8);

// By register-list index; the last row is the common list.
inline constexpr std::array<SensorRegisterList, 10> sSensorRegCfgIMX403_ES2_KZ_Ptrs = {
    kList0, kList1, kList2, kList3, kList4, kList5, kList6, kList1, kList8, kCommon};

inline constexpr uint32_t kSettingsVersionES2 = 0x100000;

// The second silicon's lists for the KJ module code: a 231-entry common list and one list per
// configuration (53 entries, 55 for list 8).
inline constexpr auto kCommonKJ = sensor_lists::Filled<231>(kAccessSequence, kFillerBase, 0x40);
template <size_t count>
inline constexpr std::array<sSensorRegister, count> ConfigListKJ(size_t index) {
    return sensor_lists::Mode<count>(IMX403_Configs[index], IMX403_Readout_Position[index].firstRow,
                                     IMX403_Readout_Position[index].lastRow, kFillerBase + 0x500,
                                     static_cast<uint8_t>(0x40 + index * 16));
}
inline constexpr auto kListKJ0 = ConfigListKJ<53>(0);
inline constexpr auto kListKJ1 = ConfigListKJ<53>(1);
inline constexpr auto kListKJ2 = ConfigListKJ<53>(2);
inline constexpr auto kListKJ3 = ConfigListKJ<53>(3);
inline constexpr auto kListKJ4 = ConfigListKJ<53>(4);
inline constexpr auto kListKJ5 = ConfigListKJ<53>(5);
inline constexpr auto kListKJ6 = ConfigListKJ<53>(6);
inline constexpr auto kListKJ8 = ConfigListKJ<55>(8);
inline constexpr std::array<SensorRegisterList, 10> sSensorRegCfgIMX403_ES2_KJ_Ptrs = {
    kListKJ0, kListKJ1, kListKJ2, kListKJ3, kListKJ4,
    kListKJ5, kListKJ6, kListKJ1, kListKJ8, kCommonKJ};

// The first silicon's: a 466-entry common list sent first, then a 475-entry one (also entry 9),
// then the configuration's list (49 entries, 51 for list 8).
inline constexpr auto kCommonES1First =
    sensor_lists::Filled<466>(kAccessSequence, kFillerBase, 0x60);
inline constexpr auto kCommonES1 =
    sensor_lists::Filled<475>(kAccessSequence, kFillerBase + 0x200, 0x70);
template <size_t count>
inline constexpr std::array<sSensorRegister, count> ConfigListES1(size_t index) {
    return sensor_lists::Mode<count>(IMX403_Configs[index], IMX403_Readout_Position[index].firstRow,
                                     IMX403_Readout_Position[index].lastRow, kFillerBase + 0x580,
                                     static_cast<uint8_t>(0x80 + index * 16));
}
inline constexpr auto kListES10 = ConfigListES1<49>(0);
inline constexpr auto kListES11 = ConfigListES1<49>(1);
inline constexpr auto kListES12 = ConfigListES1<49>(2);
inline constexpr auto kListES13 = ConfigListES1<49>(3);
inline constexpr auto kListES14 = ConfigListES1<49>(4);
inline constexpr auto kListES15 = ConfigListES1<49>(5);
inline constexpr auto kListES16 = ConfigListES1<49>(6);
inline constexpr auto kListES18 = ConfigListES1<51>(8);
inline constexpr std::array<SensorRegisterList, 10> sSensorRegCfgIMX403_Ptrs = {
    kListES10, kListES11, kListES12, kListES13, kListES14,
    kListES15, kListES16, kListES11, kListES18, kCommonES1};
inline constexpr uint32_t kSettingsVersionES1 = 0x030300;

inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0403,
    .memorySize = 6144,
    .configs = IMX403_Configs,
    .integrationMargin = 64,
    .integrationMarginBinned = 64,
    .coarseMask = 0x7FFFE,
    .coarseMaskBinned = 0x7FFFC,
    .coarseMax = 0x7FFFE,
    .coarseMinLines = 16,
    .frameLengthStep = 4,
    .frameLengthMask = 0x7FFFC,
    .roundedLengthMask = ~0u,
    .linkRates = {IMX403_ALPDP_Freq, IMX403_ALPDP_Freq2},
    .linkTraining = kLinkInit,
    .training = {.laneSwap = true, .auxReadyWait = true, .fullReport = true},
    .linkStandby = false,
    .sync = {0x6F26, 0, 1, 1, 0x6F25, 7, 7},
    .defects = {.groups = 0x500, .lastGroups = 0, .columnOffset = 8, .rowOffset = 0x1C},
    .firstSiliconStream = 0,
    .powerUp = imx343_family::kPowerUpClockWithSupplies,
    .powerDown = imx343_family::kPowerDown,
    .colorFilterAt = 6114,
    .adoptsBoardLevel = false,
    .maxFrameTimeUs = 1'000'000,
    .hostValueD = 358,
    .thumbnailH = 8,
    .thumbnailV = 8,
    .readouts = IMX403_Readout_Position,
    .fineIntegration = kFineIntegration,
    .sifrConfigs = 1u << 1 | 1u << 7,
    .sifrReadoutOffset = 185,
    .blackLevelClamp = false,
    .extrinsicTrade = false,
    .fixedLayoutFocusOffset = false,
    .fixedLayoutBuildCode = false,
    .settings = {.secondKz = sSensorRegCfgIMX403_ES2_KZ_Ptrs,
                 .secondKj = sSensorRegCfgIMX403_ES2_KJ_Ptrs,
                 .secondVersion = kSettingsVersionES2,
                 .first = sSensorRegCfgIMX403_Ptrs,
                 .firstCommonA = kCommonES1First,
                 .firstCommonB = kCommonES1,
                 .firstVersion = kSettingsVersionES1},
};

}  // namespace imx403
