#pragma once

// The IMX514's register settings, readout windows and link tables. The fixed columns of the
// configuration table, the readout windows and the link, sync and test-pattern lists are the
// sensor's. SYNTHETIC: the eight setting lists and the two built-in certificate lists are
// stand-ins of the right shape (counts, order, and the timing entries that the driver parses back
// into its configuration table); they cannot drive a real sensor. The maker's replace them
// without a change of code.

#include <array>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/imx414_settings.h"

namespace imx514 {

inline constexpr size_t kConfigCount = 8;
inline constexpr uint32_t kPixelClock = 1'020'000'000;

struct sRowTiming {
    uint16_t width, height;  // one frame
    uint16_t x, y;
    uint8_t bin;
    bool sifr;
    uint16_t lineLength;
    uint32_t frameLength;
    uint32_t fineIntegration;
};
inline constexpr std::array<sRowTiming, kConfigCount> kTiming = {{
    {4032, 3024, 0, 0, 0, false, 4712, 3608, 3052},
    {3136, 2352, 448, 336, 0, false, 4712, 3608, 3052},
    {4032, 2272, 0, 376, 0, false, 4712, 3608, 3052},
    {2016, 1136, 0, 376, 1, false, 4944, 1720, 3176},
    {4032, 3024, 0, 0, 0, true, 4712, 7216, 3052},
    {3136, 2352, 448, 336, 0, true, 4712, 7216, 3052},
    {4032, 2272, 0, 376, 0, true, 4712, 7216, 3052},
    {2016, 1512, 0, 0, 1, false, 4944, 3440, 3176},
}};

inline constexpr std::array<imx414::sWindow, kConfigCount> kWindows = {{
    {0, 4031, 0, 3023, 0, 0},
    {448, 3583, 336, 2687, 0, 0},
    {0, 4031, 376, 2647, 0, 0},
    {0, 4031, 376, 2647, 0, 0},
    {0, 4031, 0, 3023, 0, 0},
    {448, 3583, 336, 2687, 0, 0},
    {0, 4031, 376, 2647, 0, 0},
    {0, 4031, 0, 3023, 0, 0},
}};

inline constexpr std::array<uint32_t, 6> _IMX514_LPDP_Freq_10 = {33000, 32650, 32250,
                                                                 31850, 31650, 32800};
inline constexpr std::array<imx414::sChargePump, 1> _IMX514_ChargePump_Freq = {{{8, 31875000}}};

inline constexpr std::array<sSensorRegister, 17> kLinkStartFast = {{
    {0x052C, 0x20},
    {0x052D, 0x07},
    {0x051D, 0x00},
    {0x051B, 0x02},
    {0x0518, 0x0C},
    {0x0519, 0x0C},
    {0x05EC, 0x01},
    {0x05ED, 0x3C},
    {0x0554, 0x04},
    {0x0555, 0x65},
    {0x0560, 0x04},
    {0x0561, 0x65},
    {0x0550, 0x01},
    {0x0524, 0x01},
    {0x0525, 0x01},
    {0x0500, 0x01},
    {0x0510, 0x01},
}};
inline constexpr std::array<sSensorRegister, 8> kLinkStart = {{
    {0x052C, 0x20},
    {0x052D, 0x07},
    {0x051D, 0x00},
    {0x051B, 0x02},
    {0x0524, 0x01},
    {0x0525, 0x01},
    {0x0500, 0x01},
    {0x0510, 0x01},
}};
inline constexpr std::array<sSensorRegister, 27> kTrainingA = {{
    {0x0534, 0x00}, {0x0659, 0x00}, {0x0658, 0x03}, {0x0511, 0x82}, {0x0528, 0x80}, {0x0529, 0xE8},
    {0x052A, 0x00}, {0x0517, 0x18}, {0x0518, 0x0C}, {0x0519, 0x0C}, {0x051D, 0x00}, {0x0512, 0x00},
    {0x051C, 0x00}, {0x0550, 0x01}, {0x0551, 0x02}, {0x0567, 0x02}, {0x0564, 0x3E}, {0x0554, 0x03},
    {0x0555, 0xE8}, {0x0556, 0x03}, {0x0557, 0xE8}, {0x0552, 0x02}, {0x0560, 0x03}, {0x0561, 0xE8},
    {0x0562, 0x03}, {0x0563, 0xE8}, {0x052D, 0x00},
}};
inline constexpr std::array<sSensorRegister, 2> kTrainingB = {{{0x052C, 0x01}, {0x0524, 0x01}}};
inline constexpr std::array<sSensorRegister, 2> kTrainingC = {{{0x0500, 0x01}, {0x0510, 0x01}}};

inline constexpr std::array<sSensorRegister, 19> _IMX514_JZ_MASTER_SYNC_MODE =
    imx414::IMX414_JZ_MASTER_SYNC_MODE;

inline constexpr std::array<sSensorRegister, 13> kPrbs7Restart = {{
    {0x0510, 0x00},
    {0x0500, 0x00},
    {0x0101, 0x00},
    {0x052C, 0x00},
    {0x0550, 0x00},
    {0x0524, 0x01},
    {0x0525, 0x01},
    {0x052D, 0x00},
    {0x0500, 0x01},
    {0x0510, 0x01},
    {0x0600, 0x01},
    {0x0601, 0x00},
    {0x0100, 0x01},
}};
inline constexpr std::array<sSensorRegister, 4> kPrbs7 = {
    {{0x05D2, 0x01}, {0x05D3, 0x0F}, {0x05D8, 0x06}, {0x05D9, 0x01}}};
inline constexpr std::array<sSensorRegister, 10> kD102Restart = {{
    {0x0510, 0x00},
    {0x0500, 0x00},
    {0x0101, 0x00},
    {0x052C, 0x00},
    {0x0550, 0x00},
    {0x0524, 0x01},
    {0x0525, 0x01},
    {0x0500, 0x01},
    {0x0510, 0x01},
    {0x0100, 0x01},
}};

// SYNTHETIC from here on.

// A setting list: 27 stand-ins (the access sequence first), the 33 timing entries from entry 27,
// and 46 stand-ins after them.
inline constexpr size_t kListEntries = 106;
constexpr std::array<sSensorRegister, kListEntries> SettingList(size_t row) {
    const sRowTiming& t = kTiming[row];
    const imx414::sWindow& w = kWindows[row];
    const auto b = [](uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); };
    std::array<sSensorRegister, kListEntries> list{};
    size_t n = 0;
    for (const sSensorRegister& r : imx414::kAccess) {
        list[n++] = r;
    }
    for (uint16_t i = 0; n < 27; i++) {
        list[n++] = {static_cast<uint16_t>(0x3400 + i), static_cast<uint8_t>(row * 9 + i * 5)};
    }
    const sSensorRegister timing[] = {
        {0x0155, b(t.frameLength, 16)},
        {0x0156, b(t.frameLength, 8)},
        {0x0157, b(t.frameLength, 0)},
        {0x015A, b(t.lineLength, 8)},
        {0x015B, b(t.lineLength, 0)},
        {0x015C, b(t.x, 8)},
        {0x015D, b(t.x, 0)},
        {0x0160, b(w.yStart, 8)},
        {0x0161, b(w.yStart, 0)},
        {0x0162, b(w.yEnd, 8)},
        {0x0163, b(w.yEnd, 0)},
        {0x0164, b(t.y, 8)},
        {0x0165, b(t.y, 0)},
        {0x0166, b(w.yEnd, 8)},
        {0x0167, b(w.yEnd, 0)},
        {0x0170, t.bin},
        {0x0171, t.bin},
        {0x0178, b(t.width, 8)},
        {0x0179, b(t.width, 0)},
        {0x017A, b(t.height, 8)},
        {0x017B, b(t.height, 0)},
        {0x018A, static_cast<uint8_t>(t.sifr ? 4 : 0)},
    };
    for (const sSensorRegister& r : timing) {
        list[n++] = r;
    }
    for (uint16_t i = 0; n < 60; i++) {
        list[n++] = {static_cast<uint16_t>(0x0300 + i), static_cast<uint8_t>(row + i)};
    }
    for (uint16_t i = 0; n < kListEntries; i++) {
        list[n++] = {static_cast<uint16_t>(0x3500 + i), static_cast<uint8_t>(row * 3 + i * 11)};
    }
    return list;
}

inline constexpr std::array<std::array<sSensorRegister, kListEntries>, kConfigCount> kLists = [] {
    std::array<std::array<sSensorRegister, kListEntries>, kConfigCount> t{};
    for (size_t i = 0; i < kConfigCount; i++) {
        t[i] = SettingList(i);
    }
    return t;
}();

// One list descriptor: the list and its count of 16-bit words (twice its entries).
struct sConfigSettingList {
    const sSensorRegister* list;
    uint32_t words;
};
inline constexpr std::array<sConfigSettingList, kConfigCount> sIMX514ConfigSettingList = [] {
    std::array<sConfigSettingList, kConfigCount> t{};
    for (size_t i = 0; i < kConfigCount; i++) {
        t[i] = {kLists[i].data(), static_cast<uint32_t>(2 * kListEntries)};
    }
    return t;
}();

// A built-in certificate: 16 bytes to 0x1200, 1045 to 0x2000, 392 to 0x2424, then the start pair.
inline constexpr size_t kCertificateEntries = 1455;
constexpr std::array<sSensorRegister, kCertificateEntries> Certificate(uint8_t salt) {
    std::array<sSensorRegister, kCertificateEntries> list{};
    size_t n = 0;
    for (uint16_t i = 0; i < 16; i++) {
        list[n++] = {static_cast<uint16_t>(0x1200 + i), static_cast<uint8_t>(salt + i)};
    }
    for (uint16_t i = 0; i < 1045; i++) {
        list[n++] = {static_cast<uint16_t>(0x2000 + i), static_cast<uint8_t>(salt * 3 + i * 7)};
    }
    for (uint16_t i = 0; i < 392; i++) {
        list[n++] = {static_cast<uint16_t>(0x2424 + i), static_cast<uint8_t>(salt + i * 13)};
    }
    list[n++] = {0x1103, 1};
    list[n++] = {0x1113, 1};
    return list;
}
inline constexpr auto kCertificateKZ = Certificate(0x3C);
inline constexpr auto kCertificateKJ = Certificate(0x71);

// The power order: three supplies, then the reset and clock lines 2 ms later; down, the reset
// line first.
inline constexpr std::array<imx414_family::sPowerStep, 6> kPowerUp = {{
    {3, true},
    {2, true},
    {0, true},
    {9, true, 2},
    {8, true},
    {sensor_power::kWait, false, 0, 6},
}};
inline constexpr std::array<imx414_family::sPowerStep, 6> kPowerDown = {{
    {9, false, 0, 2},
    {8, false},
    {0, false},
    {2, false},
    {3, false},
    {sensor_power::kWait, false, 0, 1},
}};

inline constexpr std::array<uint32_t, kConfigCount> kFineIntegration = [] {
    std::array<uint32_t, kConfigCount> clocks{};
    for (size_t i = 0; i < kConfigCount; i++) {
        clocks[i] = kTiming[i].fineIntegration;
    }
    return clocks;
}();

// The row of the family. Its configurations, and which of them are SIFR ones, are parsed from its
// setting lists.
inline constexpr imx414_family::sModel kModel = {
    .chipId = {0x05, 0x14},
    .sensorId = 0x514,
    .texts = {"IMX514 timeout! %016llx\n", "IMX514: no boot sequence available! %016llx\n",
              "IMX514: ERROR read uID\n", "IMX514: FrmCnt: %02x\n", "IMX514: AkG Keys:\n",
              "IMX514: Invalid Sensor ID: 0x%x\n", "IMX514 Sensor Query!SMB: %s %p\n",
              "IMX514 IDs: %02x %02x %02x %02x\n"},
    .windows = kWindows,
    .linkRates = _IMX514_LPDP_Freq_10,
    .chargePumps = _IMX514_ChargePump_Freq,
    .chargePumpIndex = 0,
    .rateControlDefault = 1,
    .rateControlSelect = 1,
    .frameMask = 0x3FFFE,
    .pixelRate = 255'000'000,
    .lineLength = 4032,
    .frameLength = 3024,
    .exposureMargin = 32,
    .firstPixel = 2,
    .defectRowOrigin = 0,
    .defectColumnOrigin = 0,
    .fineIntegration = kFineIntegration,
    .sifrConfigs = 0,
    .powerUp = kPowerUp,
    .powerDown = kPowerDown,
    .listWaitBaseNs = 500'000,
    .listWaitEntryNs = 10'000,
    .listWaitInTicks = true,
    .clockListWaitMs = 2,
    .keyReadAfterTimeout = true,
    .statusDumpLines = 7,
};

// The lane byte of link training: 0x80 + lanes + 1 for up to three lanes, 0x80 for four or more.
constexpr uint8_t LaneByte(uint32_t lanes) {
    return static_cast<uint8_t>(lanes <= 3 ? 0x80 + lanes + 1 : 0x80);
}

}  // namespace imx514
