#pragma once

// The IMX414's configurations, readout windows, link tables and register lists. The configuration,
// window, link-rate, charge-pump, link-training, clock and master-sync tables are the sensor's.
// SYNTHETIC: the init, patch, boot-setting and per-configuration lists are stand-ins of the right
// shape (counts, order, and every register whose value the tables fix), generated from the
// configuration and window tables; the manufacturer-register access sequence is made up too. The
// maker's lists replace them without a change of code; they cannot drive a real sensor.

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx414_family.h"
#include "camera/sensors/data/register_lists.h"

namespace imx414 {

inline constexpr size_t kConfigCount = 10;
inline constexpr uint32_t kPixelClock = 820'800'000;
inline constexpr uint16_t kLineLength = 3856;

// Frame rates, 8.8 fixed point.
inline constexpr uint16_t k2997 = 0x1DF8;
inline constexpr uint16_t k5994 = 0x3BF0;
inline constexpr uint16_t k5996 = 0x3BF5;

constexpr sCImageSensorConfig Row(uint32_t index, uint16_t width, uint16_t height, bool binned,
                                  uint16_t maxRate, uint32_t frameLength, uint16_t x, uint16_t y) {
    const uint8_t bin = binned ? 1 : 0;
    return {0x414,
            width,
            height,
            bin,
            bin,
            256,
            maxRate,
            0x0100,
            kLineLength,
            frameLength,
            kPixelClock,
            index,
            64,
            5,
            1,
            x,
            y,
            0x0100041E,
            eFEPixelFormat::Raw10};
}

inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs = {{
    Row(0, 3392, 2324, false, k2997, 7094, 80, 60),
    Row(1, 3392, 1908, false, k2997, 7094, 80, 268),
    Row(2, 1696, 956, true, k5994, 3548, 80, 264),
    Row(3, 3392, 2324, false, k5996, 7094, 80, 60),
    Row(4, 3392, 4640, false, k2997, 7094, 80, 60),
    Row(5, 3392, 3816, false, k2997, 7094, 80, 260),
    Row(6, 1696, 1920, true, k5994, 3548, 80, 260),
    Row(7, 1776, 1220, true, k5994, 3548, 0, 0),
    Row(8, 3552, 2440, false, k2997, 7094, 0, 0),
    Row(9, 3392, 1908, false, k5994, 3548, 80, 268),
}};

// The table of modules whose shading header is 23 or less: readout offsets moved, row 5 shorter,
// row 9 on the second init list.
inline constexpr std::array<sCImageSensorConfig, kConfigCount> kAltConfigs = [] {
    auto t = kConfigs;
    for (const size_t r : {0, 3, 4}) {
        t[r].readoutOffsetX = 0;
        t[r].readoutOffsetY = 0;
    }
    for (const size_t r : {1, 5, 9}) {
        t[r].readoutOffsetY = 208;
    }
    t[5].height = 1908;
    t[9].initSettings = 1;
    return t;
}();

using sWindow = imx414_family::sWindow;
inline constexpr std::array<sWindow, kConfigCount> kWindows = {{
    {80, 3471, 60, 2383, 0, 0},
    {80, 3471, 268, 2175, 0, 0},
    {80, 3471, 264, 2175, 0, 0},
    {80, 3471, 60, 2383, 0, 0},
    {80, 3471, 60, 2379, 0, 0},
    {80, 3471, 260, 2179, 0, 0},
    {80, 3471, 260, 2179, 0, 0},
    {0, 3551, 0, 2439, 0, 0},
    {0, 3551, 0, 2339, 0, 0},
    {80, 3471, 268, 2175, 0, 0},
}};

// Link rates, 100 kHz units.
inline constexpr std::array<uint32_t, 5> IMX414_LPDP_Freq_10 = {27000, 26930, 25800, 26450, 25730};
using sChargePump = imx414_family::sChargePump;
inline constexpr std::array<sChargePump, 3> IMX414_ChargePump_Freq = {
    {{7, 29314285}, {8, 25650000}, {9, 22800000}}};

inline constexpr std::array<sSensorRegister, 10> IMX414_Link_Training_3 = {{
    {0x052C, 1},
    {0x0511, 0x82},
    {0x052A, 0},
    {0x0518, 12},
    {0x0519, 12},
    {0x051D, 0},
    {0x0512, 0},
    {0x051C, 0},
    {0x0524, 1},
    {0x0525, 1},
}};
inline constexpr std::array<sSensorRegister, 2> kLinkStart = {{{0x0500, 1}, {0x0510, 1}}};

inline constexpr std::array<sSensorRegister, 4> kClk = {
    {{0x1210, 12}, {0x1211, 0}, {0x1103, 1}, {0x1113, 1}}};

inline constexpr std::array<sSensorRegister, 19> IMX414_JZ_MASTER_SYNC_MODE = {{
    {0x0108, 2}, {0x0660, 4}, {0x0658, 0}, {0x0659, 7}, {0x06C0, 1}, {0x06C1, 0}, {0x06C2, 1},
    {0x06C5, 0}, {0x06C6, 0}, {0x06C7, 0}, {0x06C8, 0}, {0x06C9, 0}, {0x06CA, 0}, {0x06CB, 1},
    {0x06CC, 0}, {0x06CD, 0}, {0x06CE, 0}, {0x06CF, 5}, {0x0672, 1},
}};

// SYNTHETIC from here on.

// The manufacturer-register access sequence.
inline constexpr std::array<sSensorRegister, 4> kAccess = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}}};

template <size_t n, size_t m>
constexpr std::array<sSensorRegister, n + m> Join(const std::array<sSensorRegister, n>& a,
                                                  const std::array<sSensorRegister, m>& b) {
    std::array<sSensorRegister, n + m> out{};
    for (size_t i = 0; i < n; i++) {
        out[i] = a[i];
    }
    for (size_t i = 0; i < m; i++) {
        out[n + i] = b[i];
    }
    return out;
}

// An init list of the first sample: the access sequence, then the configuration's timing and
// readout registers, then stand-in settings.
template <size_t count>
constexpr std::array<sSensorRegister, count> InitList(size_t config) {
    const sCImageSensorConfig& c = kConfigs[config];
    const sWindow& w = kWindows[config];
    const auto mode = sensor_lists::Mode<count - kAccess.size()>(c, w.yStart, w.yEnd, 0x4000,
                                                                 static_cast<uint8_t>(config * 11));
    return Join(kAccess, mode);
}

// A boot-setting list: the clock list, the loader registers 0x1200 to 0x1211, a patch image one
// byte a register from `window` upward, then the start pair. `variant` changes four values.
template <size_t count>
constexpr std::array<sSensorRegister, count> BootList(uint16_t window, uint8_t salt,
                                                      uint8_t variant) {
    std::array<sSensorRegister, count> list{};
    size_t n = 0;
    for (const sSensorRegister& r : kClk) {
        list[n++] = r;
    }
    for (uint16_t r = 0x1200; r <= 0x1211; r++) {
        list[n++] = {r, static_cast<uint8_t>(salt + r)};
    }
    for (uint16_t a = window; n < count - 2; a++) {
        const uint8_t v = static_cast<uint8_t>(salt + (a - window) * 13);
        list[n++] = {a, static_cast<uint8_t>(a - window < 4 ? v ^ variant : v)};
    }
    list[n++] = {0x1103, 1};
    list[n++] = {0x1113, 1};
    return list;
}

inline constexpr size_t kInitCount = 395;
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_0 = InitList<kInitCount>(0);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_1 = InitList<kInitCount>(1);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_2 = InitList<kInitCount>(2);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_3 = InitList<kInitCount>(3);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_4 = InitList<kInitCount>(4);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_5 = InitList<kInitCount>(5);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_6 = InitList<kInitCount>(6);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_7 = InitList<kInitCount>(7);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_8 = InitList<kInitCount>(8);
inline constexpr auto IMX414_JZ_RGB_54G_LPDP_HVS_INI_9 = InitList<kInitCount>(9);
// The init lists by init-settings index.
inline constexpr std::array<std::span<const sSensorRegister>, kConfigCount> kInit = {
    IMX414_JZ_RGB_54G_LPDP_HVS_INI_0, IMX414_JZ_RGB_54G_LPDP_HVS_INI_1,
    IMX414_JZ_RGB_54G_LPDP_HVS_INI_2, IMX414_JZ_RGB_54G_LPDP_HVS_INI_3,
    IMX414_JZ_RGB_54G_LPDP_HVS_INI_4, IMX414_JZ_RGB_54G_LPDP_HVS_INI_5,
    IMX414_JZ_RGB_54G_LPDP_HVS_INI_6, IMX414_JZ_RGB_54G_LPDP_HVS_INI_7,
    IMX414_JZ_RGB_54G_LPDP_HVS_INI_8, IMX414_JZ_RGB_54G_LPDP_HVS_INI_9,
};

inline constexpr auto IMX414_PatchBuff = BootList<424>(0x1800, 0x31, 0);

// The second sample's boot settings by fuse type (4: A, 8: B) and module kind (1, 0).
inline constexpr auto kBootA1 = BootList<2090>(0x2000, 0x45, 0);
inline constexpr auto kBootA0 = BootList<2090>(0x2000, 0x45, 0x5A);
inline constexpr auto kBootB1 = BootList<2161>(0x2000, 0x67, 0);
inline constexpr auto kBootB0 = BootList<2161>(0x2000, 0x67, 0x5A);

// The second sample's per-configuration list: the access sequence, 0x0124/0x0125, the charge
// pump, the configuration's timing and readout registers, stand-ins, and the closing four.
inline constexpr size_t kEs2Count = 80;
template <size_t count>
constexpr std::array<sSensorRegister, count> Es2List(size_t config) {
    constexpr std::array<sSensorRegister, 8> head = {{
        {0x0124, 12},
        {0x0125, 0},
        {0x060C, 0},
        {0x060D, 9},
        {0x060E, 0},
        {0x060F, 0},
        {0x0610, 0},
        {0x0611, 9},
    }};
    constexpr std::array<sSensorRegister, 4> tail = {
        {{0x09D2, 1}, {0x09E2, 62}, {0x09E3, 128}, {0x0517, 0}}};
    const sCImageSensorConfig& c = kConfigs[config];
    const sWindow& w = kWindows[config];
    const auto mode = sensor_lists::Mode<count - 16>(c, w.yStart, w.yEnd, 0x4400,
                                                     static_cast<uint8_t>(config * 17));
    return Join(Join(Join(kAccess, head), mode), tail);
}
// Stored in this order of configurations: 3, 0, 1, 9, 2, 7, 4, 5, 6, 8.
inline constexpr std::array<size_t, kConfigCount> kEs2Order = {3, 0, 1, 9, 2, 7, 4, 5, 6, 8};
inline constexpr std::array<std::array<sSensorRegister, kEs2Count>, kConfigCount> kEs2Stored = [] {
    std::array<std::array<sSensorRegister, kEs2Count>, kConfigCount> t{};
    for (size_t i = 0; i < kConfigCount; i++) {
        t[i] = Es2List<kEs2Count>(kEs2Order[i]);
    }
    return t;
}();
// The stored list of configuration `config`.
constexpr const std::array<sSensorRegister, kEs2Count>& Es2For(size_t config) {
    for (size_t i = 0; i < kConfigCount; i++) {
        if (kEs2Order[i] == config) {
            return kEs2Stored[i];
        }
    }
    return kEs2Stored[1];
}

// The power order: the supplies, then the reset line 2 ms later where the board has one; down in
// the other order, 2 ms after each of the reset and clock lines where they are.
inline constexpr std::array<imx414_family::sPowerStep, 7> kPowerUp = {{
    {3, true},
    {2, true},
    {0, true},
    {1, true},
    {8, true},
    {9, true, 2, 0, true},
    {sensor_power::kWait, false, 0, 5},
}};
inline constexpr std::array<imx414_family::sPowerStep, 7> kPowerDown = {{
    {9, false, 0, 2, true},
    {8, false, 0, 2, true},
    {1, false},
    {0, false},
    {2, false},
    {3, false},
    {sensor_power::kWait, false, 0, 2},
}};

inline constexpr std::array<uint32_t, kConfigCount> kFineIntegration = [] {
    std::array<uint32_t, kConfigCount> clocks{};
    clocks.fill(1384);
    return clocks;
}();

// The row of the family.
inline constexpr imx414_family::sModel kModel = {
    .chipId = {0x04, 0x14},
    .sensorId = 0x414,
    .texts = {"IMX414 timeout! %016llx\n", "IMX414: no boot sequence available! %016llx\n",
              "IMX414ES2: ERROR read uID\n", "IMX414: FrmCnt: %02x\n", "IMX414: AkG Keys:\n",
              "IMX414: Invalid Sensor ID: 0x%x\n"},
    .windows = kWindows,
    .linkRates = IMX414_LPDP_Freq_10,
    .chargePumps = IMX414_ChargePump_Freq,
    .chargePumpIndex = 2,
    .rateControlDefault = 0,
    .rateControlSelect = 0,
    .frameMask = 0x7FFFE,
    .pixelRate = kPixelClock,
    .lineLength = 3392,
    .frameLength = 2324,
    .exposureMargin = 16,
    .firstPixel = 1,
    .defectRowOrigin = 60,
    .defectColumnOrigin = 80,
    .fineIntegration = kFineIntegration,
    .sifrConfigs = 1u << 4 | 1u << 6,
    .powerUp = kPowerUp,
    .powerDown = kPowerDown,
    .listWaitBaseNs = 0,
    .listWaitEntryNs = 25'000,
    .listWaitInTicks = false,
    .clockListWaitMs = 20,
    .keyReadAfterTimeout = false,
};

}  // namespace imx414
