#pragma once

// The IMX356A's register settings and link: the IMX356's configurations and windows, with lists
// of its own for each fab and pixel-clock choice. The register lists are synthetic stand-ins of
// the right shape (counts, order, and every register whose value the configuration and window
// tables fix), built from those tables; the maker's lists replace them without a change of code.

#include <array>
#include <cstdint>

#include "camera/sensors/data/imx356_settings.h"
#include "camera/sensors/data/power_steps.h"

namespace imx356a {

// A fab's lists for one pixel-clock choice: the configurations' (configuration 9 on the list of
// configuration 6) and the common list, and the version printed with them.
struct sFabLists {
    std::span<const SensorRegisterList> rows;
    SensorRegisterList common;
    uint32_t version;
    const char* message;  // printed with the configuration code, the version and the index
};

inline constexpr uint32_t _ZJN_VERSION = 0x40703;
inline constexpr uint32_t _ZJN_198_VERSION = 0x40702;
inline constexpr uint32_t _ZJY_VERSION = 0x40703;
inline constexpr uint32_t _ZJY_198_VERSION = 0x40702;
inline constexpr uint32_t _ZJD_VERSION = 0x40501;
inline constexpr uint32_t _ZJD_198_VERSION = 0x40500;

inline constexpr auto kCommonZJN =
    sensor_lists::Filled<423>(imx403::kAccessSequence, imx356::kFillerBase, 0x31);
inline constexpr auto kCommonZJN198 =
    sensor_lists::Filled<423>(imx403::kAccessSequence, imx356::kFillerBase, 0x33);
inline constexpr auto kCommonZJY =
    sensor_lists::Filled<423>(imx403::kAccessSequence, imx356::kFillerBase, 0x35);
inline constexpr auto kCommonZJY198 =
    sensor_lists::Filled<423>(imx403::kAccessSequence, imx356::kFillerBase, 0x37);
inline constexpr auto kCommonZJD =
    sensor_lists::Filled<409>(imx403::kAccessSequence, imx356::kFillerBase, 0x39);
inline constexpr auto kCommonZJD198 =
    sensor_lists::Filled<409>(imx403::kAccessSequence, imx356::kFillerBase, 0x3B);

using ZjnLists = imx356::Lists<imx356::kConfigsA, 0x40, 275>;
using Zjn198Lists = imx356::Lists<imx356::kConfigsB, 0x48, 275>;
using ZjyLists = imx356::Lists<imx356::kConfigsA, 0x50, 275>;
using Zjy198Lists = imx356::Lists<imx356::kConfigsB, 0x58, 275>;
using ZjdLists = imx356::Lists<imx356::kConfigsA, 0x60, 281>;
using Zjd198Lists = imx356::Lists<imx356::kConfigsB, 0x68, 281>;

inline constexpr sFabLists sSensorRegCfgZJN_Ptrs = {
    ZjnLists::rows, kCommonZJN, _ZJN_VERSION,
    "ZJN Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};
inline constexpr sFabLists sSensorRegCfgZJN_198_Ptrs = {
    Zjn198Lists::rows, kCommonZJN198, _ZJN_198_VERSION,
    "ZJN 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};
inline constexpr sFabLists sSensorRegCfgZJY_Ptrs = {
    ZjyLists::rows, kCommonZJY, _ZJY_VERSION,
    "ZJY Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};
inline constexpr sFabLists sSensorRegCfgZJY_198_Ptrs = {
    Zjy198Lists::rows, kCommonZJY198, _ZJY_198_VERSION,
    "ZJY 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};
inline constexpr sFabLists sSensorRegCfgZJD_Ptrs = {
    ZjdLists::rows, kCommonZJD, _ZJD_VERSION,
    "ZJD Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};
inline constexpr sFabLists sSensorRegCfgZJD_198_Ptrs = {
    Zjd198Lists::rows, kCommonZJD198, _ZJD_198_VERSION,
    "ZJD 198 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"};

// Sent after the configuration's list on ZJD modules only.
inline constexpr auto sSensorRegCfgZJD_PSRR_Ptrs = imx356::ExtraList(0x48);

// Link-rate words (w x 200 kHz), the IMX356's.
inline constexpr std::array<uint16_t, 4> _IMX356A_ALPDP_Freq = imx356::_IMX356_ALPDP_Freq;

// The most hermit defects that one of the records' 19-byte lists holds.
inline constexpr uint32_t kHermitDefectsMax = 6;

// The IMX356's row, training with the board's lane swap, waiting a tick before the training
// list and 20 after it, taking the link as locked only when both lanes of the first two
// lane-status bytes are, and giving up after five reads; its defect list lies at the family's
// place.
inline constexpr imx343_family::sModel kModel = [] {
    imx343_family::sModel model = imx356::kModel;
    model.linkRates = {_IMX356A_ALPDP_Freq, _IMX356A_ALPDP_Freq};
    model.training.laneSwap = true;
    model.training.laneStatusReads = 5;
    model.training.ticksBeforeList = 1;
    model.training.ticksAfterList = 20;
    model.training.lockMask = 0xFFFF;
    model.training.lockValue = 0x7707;
    model.training.swapPrefix = "IMX356A::FullLinkTraining";
    model.defects = {.groups = 0, .lastGroups = 0, .columnOffset = 8, .rowOffset = 12};
    return model;
}();

// The power order: the supplies 3, 0, 2 and 1, then after 2 ms the clock and the shutdown line,
// and 3 ms to settle; down, the shutdown line, the clock (1 ms after it where it is there) and
// the supplies in the other order.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {3, true},
    {0, true},
    {2, true},
    {1, true},
    {8, true, 2},
    {9, true},
    {sensor_power::kWait, false, 0, 3},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {9, false}, {8, false, 0, 1, true}, {1, false}, {2, false}, {0, false}, {3, false},
};

}  // namespace imx356a
