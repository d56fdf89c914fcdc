#pragma once

// The IMX405's configurations, readout windows, link rates and register settings. The
// configuration, window and link tables are the sensor's; the register lists are synthetic
// stand-ins of the right shape (the counts and order of the maker's lists, and every register whose
// value the configuration and window tables fix), generated from those tables. The maker's lists
// replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/power_steps.h"
#include "camera/sensors/data/register_lists.h"

namespace imx405 {

inline constexpr size_t IMX405_CFG_NUM = 9;
inline constexpr uint32_t kPixelClock = 1'020'000'000;
// The configuration clock that every entry's clock word 0x01000416 gives.
inline constexpr uint32_t kConfigClockHz = 12'000'000;

inline constexpr sCImageSensorConfig Config(uint32_t id, uint16_t width, uint16_t height,
                                            uint8_t bin, uint16_t maxRate, uint16_t minRate,
                                            uint16_t lineLength, uint32_t frameLength,
                                            uint32_t list, uint16_t x, uint16_t y) {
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
            kPixelClock,
            list,
            16,
            5,
            1,
            x,
            y,
            0x01000416,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, IMX405_CFG_NUM> IMX405_Configs = {
    Config(0x405, 4224, 3176, 0, 15344, 256, 4712, 3608, 0, 0, 0),
    Config(0x405, 4224, 3176, 0, 7672, 256, 4712, 7216, 1, 0, 0),
    Config(0x405, 4224, 2376, 0, 15344, 256, 4712, 3608, 2, 0, 400),
    Config(0x405, 4224, 2376, 0, 7672, 256, 4712, 7216, 3, 0, 400),
    Config(0x405, 4224, 6336, 0, 7672, 256, 4712, 7216, 4, 0, 4),
    Config(0x405, 4224, 4768, 0, 7672, 256, 4712, 7216, 5, 0, 396),
    Config(0x405, 2112, 1188, 1, 61440, 512, 2556, 1664, 6, 0, 400),
    Config(0x405, 2112, 1588, 1, 30720, 512, 2556, 3328, 7, 0, 0),
    Config(0x405, 4032, 3024, 0, 15344, 256, 4712, 3608, 8, 96, 80),
};

// Where each configuration reads the array (full-array rows and columns), and the digital crop.
struct sReadoutWindow {
    uint16_t firstColumn, lastColumn, firstRow, lastRow, cropX, cropY;
};
inline constexpr std::array<sReadoutWindow, IMX405_CFG_NUM> IMX405_Readout_Window = {{
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 0, 3175, 0, 4},
    {0, 4223, 384, 2791, 0, 12},
    {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 0, 3175, 0, 0},
    {0, 4223, 80, 3111, 96, 0},
}};

// Integration beyond the whole lines, pixel clocks.
inline constexpr std::array<uint32_t, IMX405_CFG_NUM> kFineIntegration = {
    6128, 6128, 6128, 6128, 6128, 6128, 6632, 6632, 6128};

// Link-rate codes: c is c x 200 kHz on the link.
inline constexpr std::array<uint16_t, 5> IMX405_ALPDP_Freq = {31050, 30050, 30500, 30800, 31350};

inline constexpr uint32_t IMX405_VERSION_ES2 = 0x010101;
inline constexpr uint32_t IMX405_VERSION_24MHZ_ES2 = 0x210101;
inline constexpr uint32_t IMX405_VERSION_ES1 = 0x000303;

// ---- Register lists (synthetic) ------------------------------------------------------------

inline constexpr std::array<sSensorRegister, 4> kAccessSequence = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}}};
inline constexpr uint16_t kFillerBase = 0x3E00;

// The second silicon's common list: the access sequence, the 12 MHz input clock, the PLL block,
// the link block and both thumbnail outputs off, then stand-in settings.
inline constexpr std::array<sSensorRegister, 19> kCommonHeadES2 = {{
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x0124, 0x0C},
    {0x0125, 0x00}, {0x0301, 0x05}, {0x0302, 0x02}, {0x0303, 0x01}, {0x0304, 0x01},
    {0x0305, 0x00}, {0x0306, 0x55}, {0x0307, 0x00}, {0x0511, 0x82}, {0x0514, 0x18},
    {0x0524, 0x01}, {0x0525, 0x01}, {0x01D0, 0x00}, {0x01DC, 0x00},
}};

// A mode list: the configuration's frame and line lengths, readout rows and output size, then the
// link-rate code 30500 with its control on, then stand-in settings.
template <size_t count>
constexpr std::array<sSensorRegister, count> ModeList(const sCImageSensorConfig& c,
                                                      const sReadoutWindow& w, uint16_t base,
                                                      uint8_t salt) {
    std::array<sSensorRegister, count> list =
        sensor_lists::Mode<count>(c, w.firstRow, w.lastRow, base, salt);
    list[20] = {0x0528, 0x77};
    list[21] = {0x0529, 0x24};
    list[22] = {0x0550, 0x01};
    return list;
}

template <size_t count>
constexpr std::array<sSensorRegister, count> ListES2(size_t index) {
    return ModeList<count>(IMX405_Configs[index], IMX405_Readout_Window[index], kFillerBase + 0x400,
                           static_cast<uint8_t>(index * 16));
}
template <size_t count>
constexpr std::array<sSensorRegister, count> ListES1(size_t index) {
    return ModeList<count>(IMX405_Configs[index], IMX405_Readout_Window[index], kFillerBase + 0x580,
                           static_cast<uint8_t>(0x80 + index * 16));
}

inline constexpr auto kCommonES2 = sensor_lists::Filled<155>(kCommonHeadES2, kFillerBase, 0x11);
inline constexpr auto kListES20 = ListES2<44>(0);
inline constexpr auto kListES21 = ListES2<44>(1);
inline constexpr auto kListES22 = ListES2<44>(2);
inline constexpr auto kListES23 = ListES2<44>(3);
inline constexpr auto kListES24 = ListES2<44>(4);
inline constexpr auto kListES25 = ListES2<44>(5);
inline constexpr auto kListES26 = ListES2<44>(6);
inline constexpr auto kListES27 = ListES2<44>(7);
inline constexpr auto kListES28 = ListES2<46>(8);
inline constexpr std::array<SensorRegisterList, 10> _sSensorRegCfgIMX405_ES2_Ptrs = {
    kListES20, kListES21, kListES22, kListES23, kListES24,
    kListES25, kListES26, kListES27, kListES28, kCommonES2};

// The first silicon's head list: three settings, the data-port set-up, then a run of bytes into
// the data port 0x620B.
inline constexpr std::array<sSensorRegister, 8> kHeadES1Start = {{
    {0x3E18, 0x01},
    {0x3E19, 0x02},
    {0x3E1A, 0x03},
    {0x6401, 0x01},
    {0x6400, 0x00},
    {0x6200, 0x01},
    {0x6206, 0x00},
    {0x6207, 0x00},
}};
constexpr std::array<sSensorRegister, 248> HeadES1() {
    std::array<sSensorRegister, 248> list{};
    for (size_t i = 0; i < list.size(); i++) {
        list[i] = i < kHeadES1Start.size()
                      ? kHeadES1Start[i]
                      : sSensorRegister{0x620B, static_cast<uint8_t>(i * 13 + 5)};
    }
    return list;
}
inline constexpr auto kHeadES1 = HeadES1();
inline constexpr auto kTailES1 =
    sensor_lists::Filled<167>(kAccessSequence, kFillerBase + 0x200, 0x70);
inline constexpr auto kListES10 = ListES1<60>(0);
inline constexpr auto kListES11 = ListES1<60>(1);
inline constexpr auto kListES12 = ListES1<60>(2);
inline constexpr auto kListES13 = ListES1<60>(3);
inline constexpr auto kListES14 = ListES1<60>(4);
inline constexpr auto kListES15 = ListES1<60>(5);
inline constexpr auto kListES16 = ListES1<60>(6);
inline constexpr auto kListES17 = ListES1<60>(7);
inline constexpr auto kListES18 = ListES1<62>(8);
inline constexpr std::array<SensorRegisterList, 10> _sSensorRegCfgIMX405_Ptrs = {
    kListES10, kListES11, kListES12, kListES13, kListES14,
    kListES15, kListES16, kListES17, kListES18, kTailES1};

inline constexpr imx343_family::sModel kModel = {
    .chipId = 0x0405,
    .memorySize = 6144,
    .configs = IMX405_Configs,
    .integrationMargin = 32,
    .integrationMarginBinned = 32,
    .coarseMask = 0x7FFFE,
    .coarseMaskBinned = 0x7FFFE,
    .coarseMax = 0x7FFFE,
    .coarseMinLines = 4,
    .frameLengthStep = 2,
    .frameLengthMask = 0x7FFFE,
    .roundedLengthMask = ~0u,
    .frameWrites = {.aloneMask = 0xFFFFFF,
                    .secondWithExposure = true,
                    .secondFrameMask = 0x3FFFF,
                    .secondDigitalGainAtZero = true},
    .linkRates = {IMX405_ALPDP_Freq, IMX405_ALPDP_Freq},
    .linkTraining = {},
    .training = {.laneSwap = false,
                 .auxReadyWait = false,
                 .fullReport = false,
                 .auxReadyReads = 52,
                 .auxReadyTicks = 1},
    .linkStandby = false,
    .sync = {},
    .defects = {},
    .firstSiliconStream = 0,
    .powerUp = imx343_family::kPowerUpClockAfterSupplies,
    .powerDown = imx343_family::kPowerDown,
    .colorFilterAt = 0,
    .adoptsBoardLevel = true,
    .maxFrameTimeUs = 1'000'000,
    .hostValueD = 230,
    .thumbnailH = 8,
    .thumbnailV = 8,
    .fineIntegration = kFineIntegration,
    .sifrConfigs = 1u << 4 | 1u << 5,
    .sifrReadoutOffset = 113,
    .patterns = {.linkLanes = 2, .prbsLaneSwap = false, .pn31WhileStreaming = true},
};

// The power order: the supplies 3, 2, 0 and 1, then after 2 ms the clock and the shutdown line,
// and 5 ms to settle; down, the shutdown line, the clock (1 ms after it where it is there), the
// supplies in the other order and 1 ms.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {3, true},
    {2, true},
    {0, true},
    {1, true},
    {8, true, 2},
    {9, true},
    {sensor_power::kWait, false, 0, 5},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false},
    {8, false, 0, 1, true},
    {1, false},
    {0, false},
    {2, false},
    {3, false},
    {sensor_power::kWait, false, 0, 1},
};

}  // namespace imx405
