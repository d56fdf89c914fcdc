#pragma once

// The OV7739's and OV7736's register map, configurations, analog-gain table and register
// settings. The configuration and gain tables are the sensors'; the register lists are synthetic
// stand-ins of the right shape (the counts, variants and order of the maker's lists, the registers
// that the driver's behaviour names, and the frame timing, window and clock of the configuration
// each list programs, built from the configuration tables). The maker's lists replace them without
// a change of code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/register_lists.h"

namespace ov77xx {

inline constexpr uint8_t kAddress = 0x3C;
inline constexpr uint32_t kChipIdOV7739 = 0x7739;
inline constexpr uint32_t kChipIdOV7736 = 0x7736;
inline constexpr uint32_t kMemorySize = 16;
// The timing that the drivers start with, before a configuration is chosen.
inline constexpr uint16_t kResetLineLength = 840;
inline constexpr uint32_t kResetFrameLength = 3936;

namespace reg {
inline constexpr uint16_t kSystemMode = 0x3000;
inline constexpr uint16_t kSystemControl = 0x3008;
inline constexpr uint16_t kChipId = 0x300A;  // 2 bytes
inline constexpr uint16_t kPadControl = 0x300E;
inline constexpr uint16_t kPll = 0x3011;
inline constexpr uint16_t kPadOutputA = 0x3017;
inline constexpr uint16_t kPadOutputB = 0x3018;
inline constexpr uint16_t kPowerA = 0x302D;
inline constexpr uint16_t kPowerB = 0x302E;
inline constexpr uint16_t kGroupHold = 0x3212;
inline constexpr uint16_t kMipiControl = 0x4805;
inline constexpr uint16_t kMipiTiming = 0x483B;
inline constexpr uint16_t kExposure = 0x3500;  // 20 bits, 4 of them fractional
inline constexpr uint16_t kAnalogGain = 0x350B;
inline constexpr uint16_t kFrameLengthCopy = 0x350C;  // 2 bytes
inline constexpr uint16_t kStartX = 0x3800;
inline constexpr uint16_t kStartY = 0x3802;
inline constexpr uint16_t kWidth = 0x3804;
inline constexpr uint16_t kHeight = 0x3806;
inline constexpr uint16_t kOutputWidth = 0x3808;
inline constexpr uint16_t kOutputHeight = 0x380A;
inline constexpr uint16_t kLineLength = 0x380C;   // 2 bytes
inline constexpr uint16_t kFrameLength = 0x380E;  // 2 bytes
inline constexpr uint16_t kOtp = 0x3D00;          // byte n at 0x3D00 + n
inline constexpr uint16_t kOtpLoad = 0x3D10;
inline constexpr uint16_t kOV7736Compatible = 0x501F;  // 1 on an OV7739 that behaves as an OV7736
inline constexpr uint16_t kTestPattern = 0x503D;
}  // namespace reg

inline constexpr uint8_t kSoftReset = 0x82;
inline constexpr uint8_t kStandby = 0x42;
inline constexpr uint8_t kRun = 0x02;

// The PLL settings of the two pixel clocks.
inline constexpr uint8_t kPll12825k = 0x09;
inline constexpr uint8_t kPll12149k = 0x0A;

inline constexpr sCImageSensorConfig Config(uint32_t id, uint16_t width, uint16_t height,
                                            uint16_t maxRate, uint16_t minRate, uint16_t lineLength,
                                            uint32_t frameLength, uint32_t pixelClock,
                                            uint32_t list, uint16_t offset, uint32_t clockWord) {
    return {id,
            width,
            height,
            0,
            0,
            256,
            maxRate,
            minRate,
            lineLength,
            frameLength,
            pixelClock,
            list,
            16,
            4,
            0,
            offset,
            offset,
            clockWord,
            static_cast<eFEPixelFormat>(1)};
}

inline constexpr std::array<sCImageSensorConfig, 2> kConfigsOV7739 = {
    Config(kChipIdOV7739, 640, 480, 0x0200, 0x0100, 2046, 2969, 12'149'148, 1, 8, 19),
    Config(kChipIdOV7739, 656, 488, 0x1DF5, 0x0200, 788, 543, 12'825'000, 0, 0, 18),
};
inline constexpr std::array<sCImageSensorConfig, 1> kConfigsOV7736 = {
    Config(kChipIdOV7736, 656, 488, 0x1DF5, 0x0200, 806, 531, 12'825'000, 0, 0, 18),
};

struct sGainRow {
    uint8_t code;
    uint16_t gain;  // 8.8
};
inline constexpr std::array<sGainRow, 64> kAnalogGains = {{
    {0, 256},    {1, 269},    {2, 292},    {3, 306},    {4, 324},    {5, 342},    {6, 361},
    {7, 374},    {8, 393},    {9, 406},    {10, 425},   {11, 438},   {12, 457},   {13, 475},
    {14, 493},   {15, 507},   {16, 502},   {17, 538},   {18, 574},   {19, 610},   {20, 646},
    {21, 682},   {22, 718},   {23, 745},   {24, 781},   {25, 808},   {26, 844},   {27, 871},
    {28, 906},   {29, 942},   {30, 978},   {31, 1005},  {48, 1041},  {49, 1097},  {50, 1190},
    {51, 1246},  {52, 1339},  {53, 1395},  {54, 1469},  {55, 1525},  {56, 1599},  {57, 1674},
    {58, 1748},  {59, 1804},  {60, 1878},  {61, 1953},  {62, 2027},  {63, 2064},  {112, 2064},
    {113, 2175}, {114, 2359}, {115, 2470}, {116, 2617}, {117, 2728}, {118, 2875}, {119, 3023},
    {120, 3170}, {121, 3281}, {122, 3428}, {123, 3539}, {124, 3686}, {125, 3834}, {126, 3981},
    {127, 4092},
}};
inline constexpr uint8_t kTopGainCode = 127;
inline constexpr uint16_t kTopGain = 4092;

// An OV7739 list: the clock, the configuration's window, output size, line and frame length,
// then stand-in settings of the image pipe.
template <size_t count>
constexpr std::array<sSensorRegister, count> Mode(const sCImageSensorConfig& c, uint8_t pll,
                                                  uint8_t salt) {
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    const std::array<sSensorRegister, 19> head = {{
        {reg::kPadControl, 0x04},
        {reg::kSystemControl, kStandby},
        {reg::kPll, pll},
        {reg::kStartX, b(c.readoutOffsetX, 8)},
        {reg::kStartX + 1, b(c.readoutOffsetX, 0)},
        {reg::kStartY, b(c.readoutOffsetY, 8)},
        {reg::kStartY + 1, b(c.readoutOffsetY, 0)},
        {reg::kWidth, b(c.width, 8)},
        {reg::kWidth + 1, b(c.width, 0)},
        {reg::kHeight, b(c.height, 8)},
        {reg::kHeight + 1, b(c.height, 0)},
        {reg::kOutputWidth, b(c.width, 8)},
        {reg::kOutputWidth + 1, b(c.width, 0)},
        {reg::kOutputHeight, b(c.height, 8)},
        {reg::kOutputHeight + 1, b(c.height, 0)},
        {reg::kLineLength, b(c.lineLength, 8)},
        {reg::kLineLength + 1, b(c.lineLength, 0)},
        {reg::kFrameLength, b(c.frameLength, 8)},
        {reg::kFrameLength + 1, b(c.frameLength, 0)},
    }};
    return sensor_lists::Filled<count>(head, 0x5000, salt);
}

// Type 0 (the 656 x 488 configuration), in the variant of platform 8 and of every other platform.
inline constexpr auto kInitType0 = Mode<91>(kConfigsOV7739[1], kPll12825k, 0x11);
inline constexpr auto kInitType0Platform8 = Mode<91>(kConfigsOV7739[1], kPll12825k, 0x21);
// Type 1 (the 640 x 480 configuration) and type 2 (the 656 x 488 timing with the 640 x 480
// clock's pipe settings).
inline constexpr auto kInitType1 = Mode<92>(kConfigsOV7739[0], kPll12149k, 0x31);
inline constexpr auto kInitType2 = Mode<92>(kConfigsOV7739[1], kPll12825k, 0x41);

// The OV7736's table, written register by register: the first three and last four entries and
// the three that differ on platform 7 are the sensor's; the timing rows are the configuration's.
struct sWordByte {
    uint16_t address;
    uint8_t value;
};
inline constexpr size_t kOV7736InitCount = 105;

constexpr std::array<sWordByte, kOV7736InitCount> OV7736Init(bool platform7) {
    const sCImageSensorConfig& c = kConfigsOV7736[0];
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    const std::array<sWordByte, 18> head = {{
        {reg::kPadControl, 0x04},
        {reg::kSystemControl, kStandby},
        {reg::kPll, kPll12825k},
        {0x3012, static_cast<uint8_t>(platform7 ? 0x02 : 0x12)},
        {0x3015, static_cast<uint8_t>(platform7 ? 0x07 : 0x06)},
        {0x4837, static_cast<uint8_t>(platform7 ? 0x64 : 0x57)},
        {reg::kWidth, b(c.width, 8)},
        {reg::kWidth + 1, b(c.width, 0)},
        {reg::kHeight, b(c.height, 8)},
        {reg::kHeight + 1, b(c.height, 0)},
        {reg::kOutputWidth, b(c.width, 8)},
        {reg::kOutputWidth + 1, b(c.width, 0)},
        {reg::kOutputHeight, b(c.height, 8)},
        {reg::kOutputHeight + 1, b(c.height, 0)},
        {reg::kLineLength, b(c.lineLength, 8)},
        {reg::kLineLength + 1, b(c.lineLength, 0)},
        {reg::kFrameLength, b(c.frameLength, 8)},
        {reg::kFrameLength + 1, b(c.frameLength, 0)},
    }};
    const std::array<sWordByte, 3> tail = {{
        {0x3811, 0x04},
        {reg::kSystemMode, 0x23},
        {reg::kSystemControl, kRun},
    }};
    std::array<sWordByte, kOV7736InitCount> table{};
    size_t n = 0;
    for (const sWordByte& entry : head) {
        table[n++] = entry;
    }
    // Stand-in settings of the image pipe; 0x3810 is the table's fourth entry from the end.
    for (uint16_t i = 0; n < kOV7736InitCount - tail.size() - 1; i++) {
        table[n++] = {static_cast<uint16_t>(0x5100 + i), static_cast<uint8_t>(0x51 + i * 7)};
    }
    table[n++] = {0x3810, 0x08};
    for (const sWordByte& entry : tail) {
        table[n++] = entry;
    }
    return table;
}
inline constexpr auto kOV7736InitTable = OV7736Init(false);
inline constexpr auto kOV7736InitTablePlatform7 = OV7736Init(true);

}  // namespace ov77xx
