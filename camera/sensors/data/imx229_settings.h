#pragma once

// The IMX229's and IMX248's configurations, link rates and register settings. The configuration
// and link tables are the sensors'; the register lists are synthetic stand-ins of the right shape
// (the counts and order of the maker's lists, and every register whose value the configuration
// tables or the sensors' behaviour fix, built from those tables). The maker's lists replace them
// without a change of code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/power_steps.h"
#include "camera/sensors/data/register_lists.h"

namespace imx229 {

inline constexpr uint32_t kChipId = 0x229;
inline constexpr uint8_t kAddress = 0x10;
inline constexpr uint32_t kMemorySize = 768;
inline constexpr uint32_t kMemoryUsed = 688;
inline constexpr uint32_t kPixelClock = 280'800'000;
inline constexpr size_t kConfigCount = 5;

namespace reg {
inline constexpr uint16_t kChipId = 0x0000;
inline constexpr uint16_t kFrameCount = 0x0018;
inline constexpr uint16_t kStream = 0x0100;
inline constexpr uint16_t kSoftwareReset = 0x0103;
inline constexpr uint16_t kOrientation = 0x0172;
inline constexpr uint16_t kTemperature = 0x0140;
inline constexpr uint16_t kBankSelect = 0x0150;
inline constexpr uint16_t kAnalogGain = 0x0157;
inline constexpr uint16_t kDigitalGain = 0x0158;
inline constexpr uint16_t kExposure = 0x015A;
inline constexpr uint16_t kFrameLength = 0x0160;
inline constexpr uint16_t kStartX = 0x0164;
inline constexpr uint16_t kStartY = 0x0168;
inline constexpr uint16_t kOutputWidth = 0x016C;
inline constexpr uint16_t kOutputHeight = 0x016E;
inline constexpr uint16_t kPreDivider = 0x0305;
inline constexpr uint16_t kMultiplier = 0x030C;
inline constexpr uint16_t kLinkApply = 0x0314;
inline constexpr uint16_t kTestPattern = 0x0600;
inline constexpr uint16_t kTestWidth = 0x0624;
inline constexpr uint16_t kTestHeight = 0x0626;
inline constexpr uint16_t kMemoryLoad = 0x3200;
inline constexpr uint16_t kMemoryPage = 0x3202;
inline constexpr uint16_t kMemoryWindow = 0x3204;
inline constexpr uint16_t kGainCompensationA = 0x49A8;
inline constexpr uint16_t kGainCompensationB = 0x49AC;
inline constexpr uint16_t kLinkValue = 0xD01F;
}  // namespace reg
inline constexpr uint16_t kBankStride = 0x100;

// The manufacturer-register access sequence: its first two writes open the registers, the last
// two open the one-time-programmable memory as well.
inline constexpr std::array<sSensorRegister, 6> kAccessSequence = {{{0x30EB, 0x05},
                                                                    {0x30EB, 0x0C},
                                                                    {0x300A, 0xFF},
                                                                    {0x300B, 0xFF},
                                                                    {0x30EB, 0x05},
                                                                    {0x30EB, 0x09}}};

inline constexpr sCImageSensorConfig Config(uint16_t width, uint16_t height, uint8_t bin,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint16_t x, uint16_t y,
                                            uint32_t list) {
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
            kPixelClock,
            list,
            64,
            5,
            1,
            x,
            y,
            1320,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs = {
    Config(3264, 2456, 0, 7672, 319, 3448, 2717, 0, 0, 0),
    Config(3264, 1844, 0, 7672, 319, 3448, 2717, 0, 306, 1),
    Config(1632, 924, 1, 30689, 615, 1784, 1314, 0, 302, 2),
    Config(1632, 1228, 1, 15352, 615, 1784, 2626, 0, 0, 3),
    Config(1280, 720, 0, 7672, 319, 3448, 2717, 992, 868, 4),
};

struct sMipiRate {
    uint8_t preDivider;
    uint16_t multiplier;
    uint8_t valueA;
    uint8_t valueB;
    uint32_t bitsPerSecond;
};
inline constexpr std::array<sMipiRate, 9> _IMX229_W46x_MIPI_Freq = {{
    {2, 145, 0x10, 0xAF, 870'000'000},
    {2, 143, 0x10, 0xAF, 858'000'000},
    {2, 141, 0x10, 0xAF, 846'000'000},
    {2, 136, 0x10, 0xAF, 816'000'000},
    {2, 134, 0x96, 0xAF, 786'000'000},
    {2, 130, 0x96, 0xAF, 780'000'000},
    {2, 121, 0x10, 0xAF, 726'000'000},
    {2, 122, 0x10, 0xAF, 732'000'000},
    {2, 132, 0x96, 0xAF, 792'000'000},
}};

// The common list: the extended access sequence, the clocking, the line length's high byte, then
// stand-in fixed settings.
inline constexpr std::array<sSensorRegister, 17> kCommonHead = {{
    {0x30EB, 0x05},
    {0x30EB, 0x0C},
    {0x300A, 0xFF},
    {0x300B, 0xFF},
    {0x30EB, 0x05},
    {0x30EB, 0x09},
    {0x0301, 0x05},
    {0x0303, 0x01},
    {0x0304, 0x02},
    {0x0305, 0x02},
    {0x0306, 0x00},
    {0x0307, 0x75},
    {0x0309, 0x0A},
    {0x030B, 0x01},
    {0x030C, 0x00},
    {0x030D, 0x98},
    {0x0162, 0x0D},
}};
inline constexpr auto kCommon = sensor_lists::Filled<32>(kCommonHead, 0x4A00, 0x21);

// A mode list: exposure, frame length (in pairs of lines when binned), the line length's low
// byte, the window, the output size, the binning registers and the link value.
template <size_t count>
constexpr std::array<sSensorRegister, count> Mode(const sCImageSensorConfig& c) {
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    const bool binned = c.IsBinned();
    // Binned, the frame length counts pairs of lines and the line length the clocks of a pair.
    const uint32_t frame = binned ? (c.frameLength >> 1) & 0xFFFE : c.frameLength & 0xFFFE;
    const uint32_t line = binned ? c.lineLength * 2u : c.lineLength;
    const uint32_t x1 = c.readoutOffsetX + c.width * (binned ? 2 : 1) - 1;
    const uint32_t y1 = c.readoutOffsetY + c.height * (binned ? 2 : 1) - 1;
    const std::array<sSensorRegister, 19> head = {{
        {0x015A, b(frame - 8, 8)},
        {0x015B, b(frame - 8, 0)},
        {0x0160, b(frame, 8)},
        {0x0161, b(frame, 0)},
        {0x0163, b(line, 0)},
        {0x0164, b(c.readoutOffsetX, 8)},
        {0x0165, b(c.readoutOffsetX, 0)},
        {0x0166, b(x1, 8)},
        {0x0167, b(x1, 0)},
        {0x0168, b(c.readoutOffsetY, 8)},
        {0x0169, b(c.readoutOffsetY, 0)},
        {0x016A, b(y1, 8)},
        {0x016B, b(y1, 0)},
        {0x016C, b(c.width, 8)},
        {0x016D, b(c.width, 0)},
        {0x016E, b(c.height, 8)},
        {0x016F, b(c.height, 0)},
        {0x0174, static_cast<uint8_t>(binned ? 3 : 0)},
        {0x0175, static_cast<uint8_t>(binned ? 3 : 0)},
    }};
    std::array<sSensorRegister, count> list{};
    for (size_t i = 0; i < head.size(); i++) {
        list[i] = head[i];
    }
    if constexpr (count > 19) {
        list[19] = {0xD01F, static_cast<uint8_t>(binned ? 0xAF : 0x10)};
    }
    return list;
}
// The link value of lists 0 to 3 follows the window; list 4 keeps it last.
inline constexpr std::array<std::array<sSensorRegister, 19>, 4> kModes = {
    Mode<19>(kConfigs[0]), Mode<19>(kConfigs[1]), Mode<19>(kConfigs[2]), Mode<19>(kConfigs[3])};
inline constexpr auto kMode4 = Mode<20>(kConfigs[4]);

// The power order: the clock, the shutdown line 2 ms later where the board has one, then the
// enable line (entry 6) and 6 ms to settle; down, the enable and shutdown lines 2 ms apart where
// they are, then the clock.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {8, true},
    {9, true, 2, 0, true},
    {6, true},
    {sensor_power::kWait, false, 0, 6},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {6, false, 0, 2, true},
    {9, false, 0, 2, true},
    {8, false, 0, 2},
};

}  // namespace imx229

namespace imx248 {

inline constexpr uint32_t kChipId = 0x248;
inline constexpr uint8_t kAddress = 0x36;
inline constexpr uint32_t kPixelClock = 38'400'000;

inline constexpr std::array<sCImageSensorConfig, 1> _IMX248_Configs = {
    {{kChipId, 1296, 736, 0, 0, 256, 7672, 256, 1428, 896, kPixelClock, 0, 64, 33, 0, 0, 0, 1320,
      static_cast<eFEPixelFormat>(1)}}};

// The initial list: the telling rows (exposure, frame and line length, window, output size and
// clocking) and stand-in analog settings.
inline constexpr std::array<sSensorRegister, 32> kInitHead = {{
    {0x015A, 0x03}, {0x015B, 0x44}, {0x0160, 0x03}, {0x0161, 0x80}, {0x0162, 0x05}, {0x0163, 0x94},
    {0x0164, 0x00}, {0x0165, 0x00}, {0x0166, 0x05}, {0x0167, 0x0F}, {0x0168, 0x00}, {0x0169, 0x00},
    {0x016A, 0x02}, {0x016B, 0xDF}, {0x016C, 0x05}, {0x016D, 0x10}, {0x016E, 0x02}, {0x016F, 0xE0},
    {0x0301, 0x05}, {0x0303, 0x02}, {0x0304, 0x02}, {0x0305, 0x0C}, {0x0306, 0x00}, {0x0307, 0x20},
    {0x0309, 0x0A}, {0x030B, 0x02}, {0x030C, 0x01}, {0x030D, 0x68}, {0x0174, 0x00}, {0x0175, 0x00},
    {0x0172, 0x03}, {0x0123, 0x5F},
}};
inline constexpr auto kInit = sensor_lists::Filled<89>(kInitHead, 0x4B00, 0x31);

}  // namespace imx248
