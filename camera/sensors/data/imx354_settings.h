#pragma once

// The IMX354's configurations, link rates and register settings. It is IMX314 silicon with an
// array and settings of its own; the charge-pump table, calibration-memory map and defect list are
// the IMX314's. The tables are the sensor's; the register lists are synthetic stand-ins of the
// right shape: the counts and order of the maker's lists and every register whose value the
// configuration table fixes (line length, frame length, integration, window and output size),
// with made-up values for the maker's own settings. The fab-3 list is the maker's.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx314_settings.h"
#include "camera/sensors/data/power_steps.h"

namespace imx354 {

inline constexpr uint32_t kSensorId = 0x354;
inline constexpr uint8_t kAddress = imx314::kAddress;
inline constexpr uint32_t kPixelClock = imx314::kPixelClock;
inline constexpr size_t kConfigCount = 5;
inline constexpr uint16_t kLineLength = 4616;
// The id that the manufacturer registers show once unlocked.
inline constexpr uint16_t kIdRegister = 0xD400;

// Where each configuration's output starts on the array.
struct sReadoutOffset {
    uint16_t x, y;
};
inline constexpr std::array<sReadoutOffset, kConfigCount> kReadoutOffsets = {{
    {0, 0},
    {368, 2},
    {8, 88},
    {384, 10},
    {0, 0},
}};

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t binH,
                                            uint16_t maxRate, uint32_t frameLength, uint32_t list) {
    return {kSensorId,
            width,
            height,
            0,
            binH,
            256,
            maxRate,
            0x0128,
            kLineLength,
            frameLength,
            kPixelClock,
            list,
            64,
            5,
            1,
            kReadoutOffsets[list].x,
            kReadoutOffsets[list].y,
            0x01000416,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, kConfigCount> _IMX354_ES2_Configs = {
    Config(3856, 2340, 0, 0x1DF8, 2528, 0), Config(3120, 2336, 0, 0x1DF8, 2528, 1),
    Config(3840, 2160, 0, 0x1DF8, 2528, 2), Config(3088, 2320, 0, 0x1DF8, 2528, 3),
    Config(3856, 1170, 1, 0x3BF0, 1264, 4),
};

inline constexpr auto _IMX354_MIPI_Freq_10 = imx314::_IMX314_MIPI_Freq_10;
inline constexpr auto _IMX354_ChargePump_Freq = imx314::_IMX314_ChargePump_Freq;

// Revision byte 2 (0x0002) at or above this: fab 3, which takes the fab-3 list.
inline constexpr uint8_t kFab3 = 0xC0;

// ---- Register lists -----------------------------------------------------------------------------

namespace detail {
using imx314::detail::List;

constexpr List<138> Common() {
    List<138> l;
    // The manufacturer-register access sequence.
    l.Byte(0x30EB, 0x05).Byte(0x30EB, 0x0C).Word(0x300A, 0xFFFF);
    l.Fill(0x4050, 128, 0x37).Word(0x016A, kLineLength);
    return l.Word(0x0174, 3856).Word(0x0176, 2340);
}

// Integration and frame length first, then the window the output is read from, the output size,
// the binning flag and made-up settings of the maker's.
constexpr List<24> ConfigList(const sCImageSensorConfig& c, uint16_t integration) {
    List<24> l;
    l.Word(0x015E, integration).Word(0x0166, static_cast<uint16_t>(c.frameLength));
    const uint16_t rows = static_cast<uint16_t>(c.height * (c.binH != 0 ? 2 : 1));
    l.Word(0x016C, c.readoutOffsetX)
        .Word(0x016E, static_cast<uint16_t>(c.readoutOffsetX + c.width - 1));
    l.Word(0x0170, c.readoutOffsetY)
        .Word(0x0172, static_cast<uint16_t>(c.readoutOffsetY + rows - 1));
    l.Word(0x0174, c.width).Word(0x0176, c.height).Byte(0x017D, c.binH);
    return l.Fill(0x5850, 7, static_cast<uint8_t>(0x61 + c.initSettings));
}

constexpr List<8> Fab3() {
    List<8> l;
    l.Byte(0x4D10, 0x8A).Byte(0x4D16, 0x30).Byte(0x4E8C, 0x30).Byte(0x4E8D, 0x8A);
    return l.Byte(0x4E94, 0x38).Byte(0x4E95, 0x09).Byte(0x4E96, 0x38).Byte(0x4E97, 0x09);
}
}  // namespace detail

inline constexpr auto kCommon = imx314::detail::Whole(detail::Common());
inline constexpr std::array<std::array<sSensorRegister, 24>, kConfigCount> kConfigLists = {
    imx314::detail::Whole(detail::ConfigList(_IMX354_ES2_Configs[0], 0x09DC)),
    imx314::detail::Whole(detail::ConfigList(_IMX354_ES2_Configs[1], 0x09DC)),
    imx314::detail::Whole(detail::ConfigList(_IMX354_ES2_Configs[2], 0x09DC)),
    imx314::detail::Whole(detail::ConfigList(_IMX354_ES2_Configs[3], 0x09DC)),
    imx314::detail::Whole(detail::ConfigList(_IMX354_ES2_Configs[4], 0x04EC)),
};
inline constexpr auto kFab3List = imx314::detail::Whole(detail::Fab3());
static_assert(kCommon[137].address == 0x0177 && kFab3List[7].address == 0x4E97);
static_assert(kConfigLists[4][23].address == 0x5856 && kConfigLists[4][3].value == 0xF0);

// The power order: the one it shares with the IMX343 family's members whose clock waits for their
// supplies.
inline constexpr auto& kPowerUp = sensor_power::kSuppliesFirstUp;
inline constexpr auto& kPowerDown = sensor_power::kSuppliesLastDown;

}  // namespace imx354
