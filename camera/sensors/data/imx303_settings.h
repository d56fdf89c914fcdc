#pragma once

// The IMX303's configurations, readout windows, link rates and register settings. The
// configuration, window and link tables are the sensor's; the register lists are synthetic
// stand-ins of the right shape (the counts and the order of the maker's lists, and every register
// whose value the configuration tables fix, built from those tables). The maker's lists replace
// them without a change of code. Tables come in two sets: the first silicon's (ES1, revision 1)
// and every later revision's.

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/register_lists.h"

namespace imx303 {

inline constexpr uint32_t kChipId = 0x303;
inline constexpr uint8_t kAddress = 0x10;
inline constexpr uint32_t kMemorySize = 4096;
inline constexpr size_t kConfigCount = 8;
inline constexpr uint8_t kRevisionEs1 = 1;

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t pixelClock, uint16_t x,
                                            uint16_t y, uint32_t list) {
    return {kChipId,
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
            64,
            5,
            1,
            x,
            y,
            0x01000416,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr uint32_t kEs1Clock = 801'600'000;
inline constexpr uint32_t kClock = 1'603'200'000;

inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigsEs1 = {
    Config(4096, 3072, 0, 7672, 710, 4416, 6048, kEs1Clock, 0, 0, 0),
    Config(4032, 3024, 0, 7672, 710, 4416, 6048, kEs1Clock, 32, 24, 1),
    Config(4096, 2304, 0, 15344, 710, 4416, 3024, kEs1Clock, 0, 384, 2),
    Config(2048, 1152, 1, 61363, 1350, 2320, 1440, kEs1Clock, 0, 384, 3),
    Config(4032, 3024, 0, 7672, 441, 7104, 3760, kEs1Clock, 32, 24, 4),
    Config(2048, 1152, 1, 30689, 710, 4416, 1520, 805'478'400, 0, 384, 5),
    Config(4032, 3024, 0, 14336, 710, 4416, 3248, kEs1Clock, 32, 24, 6),
    Config(4032, 3024, 0, 7672, 710, 4416, 6048, kEs1Clock, 32, 24, 7),
};

inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs = {
    Config(4096, 3072, 0, 7672, 748, 8376, 6384, kClock, 0, 0, 0),
    Config(4032, 3024, 0, 7672, 748, 8376, 6384, kClock, 32, 24, 1),
    Config(4096, 2304, 0, 15344, 748, 8376, 3192, kClock, 0, 384, 2),
    Config(2048, 1152, 1, 61363, 1414, 4432, 1504, kClock, 0, 384, 3),
    Config(4032, 3024, 0, 7672, 882, 7104, 3760, kClock, 32, 24, 4),
    Config(2048, 1152, 1, 30689, 748, 8376, 1592, 1'600'151'040, 0, 384, 5),
    Config(4032, 3024, 0, 15104, 748, 8376, 3248, kClock, 32, 24, 6),
    Config(4032, 3024, 0, 7672, 748, 8376, 3192, kClock, 32, 24, 7),
};

// Where a configuration reads the array, and the digital crop within that.
struct sReadoutWindow {
    uint16_t xStart, xEnd, yStart, yEnd, cropX, cropY;
};
inline constexpr std::array<sReadoutWindow, 7> kReadoutEs1 = {{
    {0, 4095, 0, 3071, 0, 0},
    {32, 4063, 24, 3047, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {32, 4063, 24, 3047, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {32, 4063, 24, 3047, 0, 0},
}};
inline constexpr std::array<sReadoutWindow, 9> kReadout = {{
    {0, 4095, 0, 3071, 0, 0},
    {32, 4063, 24, 3047, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {32, 4095, 24, 3047, 0, 0},
    {0, 4095, 384, 2687, 0, 0},
    {32, 4095, 24, 3047, 0, 0},
    {32, 4095, 24, 3047, 0, 0},
    {32, 4095, 24, 3047, 0, 0},
}};

// Link rates of the half-rate clock in units of 100 kHz; the bit rate is twice the clock.
inline constexpr std::array<uint16_t, 8> IMX303_ALPDP_Freq = {25750, 25790, 26165, 26350,
                                                              26575, 26960, 26830, 25825};

// ---- Register lists (synthetic) --------------------------------------------------------------

// The manufacturer-register access sequence and its extended form; the values are stand-ins.
inline constexpr std::array<sSensorRegister, 4> kAccessSequence = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}}};
inline constexpr std::array<sSensorRegister, 6> kExtendedAccessSequence = {{{0x30EB, 0x05},
                                                                            {0x30EB, 0x0C},
                                                                            {0x300A, 0xFF},
                                                                            {0x300B, 0xFF},
                                                                            {0x30EB, 0x05},
                                                                            {0x30EB, 0x09}}};

inline constexpr uint16_t kFillerBase = 0x3E00;

inline constexpr std::array<sSensorRegister, 5> kEs1CommonHead = {
    {{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x0106, 0x01}}};
inline constexpr auto kCommonEs1 = sensor_lists::Filled<282>(kEs1CommonHead, kFillerBase, 0x10);
inline constexpr auto kCommon = sensor_lists::Filled<299>(kAccessSequence, kFillerBase, 0x20);
inline constexpr auto kTailEs1 =
    sensor_lists::Filled<78>(std::span<const sSensorRegister>{}, kFillerBase + 0x200, 0x30);

// A mode list also sets its configuration's pixel clock, a 24-bit multiplier of 7,680 Hz at
// 0x0306 (made up, like the list), in place of three of its stand-in settings.
inline constexpr uint32_t kClockStepHz = 7'680;
inline constexpr uint16_t kRegClockMultiplier = 0x0306;

template <size_t count>
inline constexpr std::array<sSensorRegister, count> ModeList(
    const std::array<sCImageSensorConfig, kConfigCount>& table, size_t mode, uint8_t salt) {
    const sCImageSensorConfig& c = table[mode];
    auto list = sensor_lists::Mode<count>(
        c, c.readoutOffsetY, static_cast<uint16_t>(c.readoutOffsetY + c.height - 1),
        kFillerBase + 0x400, static_cast<uint8_t>(salt + mode * 16));
    const uint32_t multiplier = c.pixelClock / kClockStepHz;
    for (size_t i = 0; i < 3; i++) {
        list[20 + i] = {static_cast<uint16_t>(kRegClockMultiplier + i),
                        static_cast<uint8_t>(multiplier >> (16 - 8 * i))};
    }
    return list;
}
constexpr bool ClocksInSteps(const std::array<sCImageSensorConfig, kConfigCount>& table) {
    for (const sCImageSensorConfig& c : table) {
        if (c.pixelClock % kClockStepHz != 0 || c.pixelClock / kClockStepHz >= 1u << 24) {
            return false;
        }
    }
    return true;
}
static_assert(ClocksInSteps(kConfigs) && ClocksInSteps(kConfigsEs1));

inline constexpr auto kModeEs1_0 = ModeList<87>(kConfigsEs1, 0, 0x40);
inline constexpr auto kModeEs1_1 = ModeList<87>(kConfigsEs1, 1, 0x40);
inline constexpr auto kModeEs1_2 = ModeList<87>(kConfigsEs1, 2, 0x40);
inline constexpr auto kModeEs1_3 = ModeList<87>(kConfigsEs1, 3, 0x40);
inline constexpr auto kModeEs1_4 = ModeList<87>(kConfigsEs1, 4, 0x40);
inline constexpr auto kModeEs1_5 = ModeList<87>(kConfigsEs1, 5, 0x40);
inline constexpr auto kModeEs1_6 = ModeList<87>(kConfigsEs1, 6, 0x40);
// ES1 has no SIFR-S mode: setting mode 7 loads the mode-1 list.
inline constexpr std::array<SensorRegisterList, kConfigCount> kModesEs1 = {
    kModeEs1_0, kModeEs1_1, kModeEs1_2, kModeEs1_3, kModeEs1_4, kModeEs1_5, kModeEs1_6, kModeEs1_1};

inline constexpr auto kMode0 = ModeList<77>(kConfigs, 0, 0x80);
inline constexpr auto kMode1 = ModeList<78>(kConfigs, 1, 0x80);
inline constexpr auto kMode2 = ModeList<78>(kConfigs, 2, 0x80);
inline constexpr auto kMode3 = ModeList<82>(kConfigs, 3, 0x80);
inline constexpr auto kMode4 = ModeList<78>(kConfigs, 4, 0x80);
inline constexpr auto kMode5 = ModeList<82>(kConfigs, 5, 0x80);
inline constexpr auto kMode6 = ModeList<78>(kConfigs, 6, 0x80);
inline constexpr auto kMode7 = ModeList<78>(kConfigs, 7, 0x80);
inline constexpr std::array<SensorRegisterList, kConfigCount> kModes = {
    kMode0, kMode1, kMode2, kMode3, kMode4, kMode5, kMode6, kMode7};

// The link bridge's output patch, sent by UpdateLpdpOutPatch around the swing byte.
inline constexpr std::array<sSensorRegister, 9> kLpdpPatchOpen = {{{0xC000, 0x00},
                                                                   {0xC243, 0x05},
                                                                   {0xC243, 0x0C},
                                                                   {0xC201, 0x00},
                                                                   {0xC202, 0x1C},
                                                                   {0xC203, 0x1D},
                                                                   {0xC204, 0x1C},
                                                                   {0xC205, 0x10},
                                                                   {0xC206, 0x50}}};
inline constexpr std::array<sSensorRegister, 3> kLpdpPatchClose = {
    {{0xC243, 0x05}, {0xC243, 0x09}, {0xC000, 0x01}}};

}  // namespace imx303
