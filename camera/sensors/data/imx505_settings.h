#pragma once

// The IMX505's configurations, readout windows, lens-shading grid and register settings. The
// configuration, window and grid tables are the sensor's; the register lists are synthetic
// stand-ins of the right shape (the counts and order of the maker's lists, and every register whose
// value the configuration and window tables fix), generated from those tables. The maker's lists
// replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx343_family.h"
#include "camera/sensors/data/imx405_settings.h"
#include "camera/sensors/data/power_steps.h"
#include "camera/sensors/data/register_lists.h"

namespace imx505 {

inline constexpr size_t IMX505_CFG_NUM = 8;
inline constexpr uint16_t kArrayColumns = 4224;
inline constexpr uint16_t kArrayRows = 3176;
inline constexpr uint32_t kFineIntegration = 6128;
// The setting version that the register lists carry, printed as three bytes.
inline constexpr uint32_t IMX505_VERSION = 0x010004;

// The entries share the IMX405's clocks and formats: only sizes, rates and lengths differ.
inline constexpr std::array<sCImageSensorConfig, IMX505_CFG_NUM> IMX505_Configs = {
    imx405::Config(0x0505, 4160, 2808, 0, 15360, 256, 4712, 3608, 0, 0, 0),
    imx405::Config(0x0505, 3840, 2808, 0, 15360, 256, 4712, 3608, 1, 160, 0),
    imx405::Config(0x0505, 4160, 2336, 0, 15360, 256, 4712, 3608, 2, 0, 236),
    imx405::Config(0x0505, 2080, 1168, 1, 61440, 512, 2556, 1664, 3, 0, 236),
    imx405::Config(0x0505, 3840, 5600, 0, 7680, 256, 4712, 7216, 4, 160, 4),
    imx405::Config(0x0505, 4160, 4672, 0, 7680, 256, 4712, 7216, 5, 0, 236),
    imx405::Config(0x0505, 1920, 1404, 1, 15360, 512, 2556, 6648, 6, 160, 0),
    imx405::Config(0x0505, 3840, 2760, 0, 15344, 256, 4712, 3608, 7, 160, 24),
};

// Where each configuration reads the array, and its digital crop.
inline constexpr std::array<imx405::sReadoutWindow, IMX505_CFG_NUM> IMX505_Readout_Window = {{
    {32, 4191, 176, 2999, 0, 8},
    {192, 4031, 176, 2999, 0, 8},
    {32, 4191, 416, 2759, 0, 4},
    {32, 4191, 416, 2759, 0, 2},
    {32, 4191, 176, 2999, 160, 12},
    {32, 4191, 416, 2759, 0, 4},
    {192, 4031, 176, 2999, 0, 4},
    {0, 4223, 208, 2967, 160, 0},
}};

// Link-rate words: w is w x 200 kHz on the link, and what 0x0528 takes.
inline constexpr std::array<uint16_t, 5> IMX505_ALPDP_Freq = {31050, 30050, 30500, 30800, 31350};

// The defect lists' positions count from the full array's corner: this far above and to the left
// of the first configuration's output, in array pixels.
inline constexpr int32_t kDefectRowOrigin = 184;
inline constexpr int32_t kDefectColumnOrigin = 32;
inline constexpr int32_t kDefectRowOffset = 228;
inline constexpr int32_t kDefectColumnOffset = 40;

// The per-module lens-shading grid: 19 x 15 cells per colour channel, at these fractions of the
// image's width and height.
inline constexpr std::array<float, 19> kLscColumns = {
    0.01f, 0.03f, 0.05f, 0.08f, 0.12f, 0.18f, 0.26f, 0.34f, 0.42f, 0.5f,
    0.58f, 0.66f, 0.74f, 0.82f, 0.88f, 0.92f, 0.95f, 0.97f, 0.99f};
inline constexpr std::array<float, 15> kLscRows = {0.01f, 0.03f, 0.06f, 0.1f,  0.14f,
                                                   0.26f, 0.38f, 0.5f,  0.62f, 0.74f,
                                                   0.86f, 0.9f,  0.94f, 0.97f, 0.99f};
inline constexpr size_t kLscSize = 4 * 19 * 15;

// ---- Register lists (synthetic) ------------------------------------------------------------

inline constexpr uint16_t kFillerBase = 0x3E00;

// The common list: the access sequence, the coarse integration and both thumbnail outputs off, the
// clock tree and the link's lane set-up; then stand-in settings, and the closing three.
inline constexpr std::array<sSensorRegister, 29> kCommonHead = {{
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x014D, 0x00}, {0x01D0, 0x00},
    {0x01DC, 0x00}, {0x0304, 0x01}, {0x0306, 0x00}, {0x0307, 0xAA}, {0x0303, 0x01}, {0x0301, 0x08},
    {0x0511, 0x82}, {0x0551, 0x00}, {0x0567, 0x02}, {0x0564, 0x3E}, {0x0554, 0x03}, {0x0555, 0xE8},
    {0x0556, 0x03}, {0x0557, 0xE8}, {0x0560, 0x03}, {0x0561, 0xE8}, {0x0562, 0x03}, {0x0563, 0xE8},
    {0x0560, 0x03}, {0x0561, 0xE8}, {0x0562, 0x03}, {0x0563, 0xE8}, {0xD640, 0x00},
}};
inline constexpr std::array<sSensorRegister, 3> kCommonTail = {
    {{0x4402, 0x02}, {0x0524, 0x01}, {0x0525, 0x01}}};

constexpr std::array<sSensorRegister, 150> Common() {
    auto list = sensor_lists::Filled<150>(kCommonHead, kFillerBase, 0x15);
    for (size_t i = 0; i < kCommonTail.size(); i++) {
        list[list.size() - kCommonTail.size() + i] = kCommonTail[i];
    }
    return list;
}

// A mode list: the frame and line lengths, readout rows and output size (the shape of every
// family list), then the link-rate word 30500 with its lanes and ALPM, the analog gain, the
// coarse integration, the readout columns, the binning switches and the digital crop; then stand-in
// settings.
template <size_t count>
constexpr std::array<sSensorRegister, count> ModeList(size_t index) {
    const sCImageSensorConfig& c = IMX505_Configs[index];
    const imx405::sReadoutWindow& w = IMX505_Readout_Window[index];
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    std::array<sSensorRegister, count> list = sensor_lists::Mode<count>(
        c, w.firstRow, w.lastRow, kFillerBase + 0x400, static_cast<uint8_t>(index * 16));
    const uint8_t bin = c.binH != 0 ? 1 : 0;
    const std::array<sSensorRegister, 17> more = {{
        {0x0528, 0x77},
        {0x0529, 0x24},
        {0x0552, 0x02},
        {0x0550, 0x01},
        {0x0149, 0x00},
        {0x014E, 0x00},
        {0x014F, static_cast<uint8_t>(bin != 0 ? 8 : 4)},
        {0x015C, b(w.firstColumn, 8)},
        {0x015D, b(w.firstColumn, 0)},
        {0x015E, b(w.lastColumn, 8)},
        {0x015F, b(w.lastColumn, 0)},
        {0x0170, bin},
        {0x0171, bin},
        {0x0174, b(w.cropX, 8)},
        {0x0175, b(w.cropX, 0)},
        {0x0176, b(w.cropY, 8)},
        {0x0177, b(w.cropY, 0)},
    }};
    for (size_t i = 0; i < more.size(); i++) {
        list[20 + i] = more[i];
    }
    return list;
}

inline constexpr auto kCommon = Common();
inline constexpr auto kList0 = ModeList<48>(0);
inline constexpr auto kList1 = ModeList<48>(1);
inline constexpr auto kList2 = ModeList<48>(2);
inline constexpr auto kList3 = ModeList<48>(3);
inline constexpr auto kList4 = ModeList<48>(4);
inline constexpr auto kList5 = ModeList<48>(5);
inline constexpr auto kList6 = ModeList<48>(6);
inline constexpr auto kList7 = ModeList<49>(7);
// Rows 0 to 7 by init-settings index, row 8 the common list.
inline constexpr std::array<SensorRegisterList, 9> sSensorRegCfgIMX505_Ptrs = {
    kList0, kList1, kList2, kList3, kList4, kList5, kList6, kList7, kCommon};
inline constexpr size_t kCommonRow = 8;

// The IMX405's row, but for the chip, its configurations and link rates, the shortest exposure,
// the bus address and the sign of the second common black level.
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel m = imx405::kModel;
    m.chipId = 0x0505;
    m.configs = IMX505_Configs;
    m.coarseMinLines = 2;
    m.linkRates = {IMX505_ALPDP_Freq, IMX505_ALPDP_Freq};
    m.busAddress = 0x20;
    m.secondBlackLevelSigned = true;
    return m;
}();

// The power order: the supplies 3, 2, 0 and 1, the clock 5 ms later and the shutdown line 2 ms
// after it (each where the board has it), and 2 ms to settle; down, the shutdown and clock lines
// 2 ms after each that is there, the supplies in the other order and 2 ms.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {3, true},
    {2, true},
    {0, true},
    {1, true},
    {8, true, 5, 0, true},
    {9, true, 2, 0, true},
    {sensor_power::kWait, false, 0, 2},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false, 0, 2, true},
    {8, false, 0, 2, true},
    {1, false},
    {0, false},
    {2, false},
    {3, false},
    {sensor_power::kWait, false, 0, 2},
};

}  // namespace imx505
