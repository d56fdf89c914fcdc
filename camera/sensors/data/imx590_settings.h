#pragma once

// The time-of-flight sensor's configurations and register lists. The three long main lists are
// SYNTHETIC stand-ins of the maker's counts (491, 459 and 1578 pairs): they set the frame timing
// that the configuration table gives (line length at 0x00F0, frame length at 0x00F2, clock
// divider at 0x00F4, as the sensor model reads them) and fill the rest with made-up settings of a
// block the sensor does not otherwise use. They cannot drive a real sensor.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/data/power_steps.h"
#include "camera/sensors/data/register_lists.h"

namespace imx590 {

constexpr uint32_t kChipId = 0x590;
constexpr size_t kConfigCount = 15;
constexpr uint32_t kSlowClock = 7'663'872;
constexpr uint32_t kFastClock = 15'327'744;

constexpr sCImageSensorConfig Row(uint16_t width, uint16_t height, uint16_t lineLength,
                                  uint32_t frameLength, uint32_t clock, uint32_t initSettings) {
    // The words after the list type are 0x20010, 0, 0, 0x12, 0 as the record lays them out.
    return {kChipId, width,        height, 1,      1, 256, 30720, 0,    lineLength, frameLength,
            clock,   initSettings, 0x0010, 0x0002, 0, 0,   0,     0x12, {}};
}

constexpr std::array<sCImageSensorConfig, kConfigCount> kConfigs = {{
    Row(256, 256, 2348, 3264, kSlowClock, 0),
    Row(256, 256, 4696, 6528, kFastClock, 1),
    Row(256, 256, 2348, 3264, kSlowClock, 2),
    Row(256, 256, 4696, 6528, kFastClock, 3),
    Row(256, 256, 4696, 6528, kFastClock, 4),
    Row(256, 256, 4696, 6528, kFastClock, 5),
    Row(256, 256, 4696, 6528, kFastClock, 6),
    Row(256, 256, 4696, 6528, kFastClock, 7),
    Row(256, 256, 4696, 6528, kFastClock, 8),
    Row(256, 256, 4696, 6528, kFastClock, 9),
    Row(256, 256, 4696, 6528, kFastClock, 10),
    Row(256, 256, 4696, 6528, kFastClock, 11),
    Row(512, 256, 4696, 6528, kFastClock, 12),
    Row(1728, 76, 4696, 6528, kFastClock, 12),
    Row(256, 256, 4696, 6528, kFastClock, 14),
}};

// The link start list; its 0x02EC/0x02ED values change after a self-test load.
constexpr std::array<sSensorRegister, 20> kLinkStart = {{
    {0x0250, 0x01}, {0x02EC, 0x00}, {0x02ED, 0x36}, {0x022C, 0x01}, {0x0211, 0x80},
    {0x0218, 0x0C}, {0x0251, 0x02}, {0x0254, 0x03}, {0x0255, 0xE8}, {0x0256, 0x03},
    {0x0257, 0xE8}, {0x0264, 0x3E}, {0x0267, 0x02}, {0x0260, 0x03}, {0x0261, 0xE8},
    {0x0262, 0x03}, {0x0263, 0xE8}, {0x0224, 0x01}, {0x0225, 0x01}, {0x0200, 0x01},
}};

constexpr std::array<sSensorRegister, 30> kBase = {{
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0x6C}, {0x300B, 0x5F}, {0x30EB, 0x05}, {0x30EB, 0x09},
    {0x0032, 0x71}, {0x0033, 0x48}, {0x0038, 0x3E}, {0x0039, 0xFF}, {0x003A, 0x46}, {0x003B, 0xFF},
    {0x0040, 0x07}, {0x0041, 0x27}, {0x0042, 0x0E}, {0x0043, 0x00}, {0x012F, 0x00}, {0x0131, 0x30},
    {0x0132, 0xFF}, {0x0133, 0xFF}, {0x01C9, 0x00}, {0x01CA, 0x1F}, {0x01D0, 0x04}, {0x01EB, 0x19},
    {0x01EC, 0x64}, {0x01EE, 0x1E}, {0x01F0, 0x01}, {0x01F5, 0x18}, {0x0214, 0x18}, {0xD213, 0x00},
}};

constexpr std::array<sSensorRegister, 32> kBaseVariant = {{
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0x6C}, {0x300B, 0x5F}, {0x30EB, 0x05}, {0x30EB, 0x09},
    {0x0032, 0x71}, {0x0033, 0x48}, {0x0038, 0x3E}, {0x0039, 0xFF}, {0x003A, 0x46}, {0x003B, 0xFF},
    {0x0040, 0x07}, {0x0041, 0x27}, {0x0042, 0x0E}, {0x0043, 0x00}, {0x012F, 0x00}, {0x0132, 0xFF},
    {0x0133, 0xFF}, {0x01C9, 0x00}, {0x01CA, 0x1F}, {0x01CD, 0x04}, {0x01CE, 0x04}, {0x01CF, 0x04},
    {0x01D0, 0x01}, {0x01EB, 0x19}, {0x01EC, 0x64}, {0x01EE, 0x1E}, {0x01F0, 0x01}, {0x01F5, 0x18},
    {0x0214, 0x18}, {0xD213, 0x00},
}};

constexpr std::array<sSensorRegister, 22> kEs1 = {{
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0x6C}, {0x300B, 0x5F}, {0x30EB, 0x05}, {0x30EB, 0x09},
    {0x0032, 0x71}, {0x0033, 0x48}, {0x0038, 0x3E}, {0x0039, 0xFF}, {0x003A, 0x46}, {0x003B, 0xFF},
    {0x0040, 0x07}, {0x0041, 0x27}, {0x0042, 0x0E}, {0x0043, 0x00}, {0x01EB, 0x19}, {0x01EC, 0x64},
    {0x01EE, 0x1E}, {0x01F0, 0x01}, {0xD213, 0x00}, {0xD300, 0x00},
}};

constexpr std::array<sSensorRegister, 6> kAccess = {{
    {0x30EB, 0x05},
    {0x30EB, 0x0C},
    {0x300A, 0xFF},
    {0x300B, 0xFF},
    {0x30EB, 0x05},
    {0x30EB, 0x09},
}};

constexpr std::array<sSensorRegister, 15> kTail = {{
    {0x0022, 0x01},
    {0x0124, 0x01},
    {0x0218, 0x0C},
    {0x0214, 0x18},
    {0x003C, 0x00},
    {0x0074, 0x00},
    {0x01EB, 0x19},
    {0x01EC, 0x64},
    {0x01EE, 0x1E},
    {0x01F0, 0x01},
    {0xD300, 0x00},
    {0x4113, 0x07},
    {0x4123, 0x01},
    {0x4126, 0x01},
    {0x643C, 0x01},
}};

constexpr std::array<sSensorRegister, 3> kType0Tail = {
    {{0xB901, 0x01}, {0xB902, 0x02}, {0xB903, 0x01}}};
constexpr std::array<sSensorRegister, 4> kType1Tail = {
    {{0x4844, 0x01}, {0x484B, 0x2E}, {0x484D, 0x0A}, {0x4920, 0x10}}};

// SYNTHETIC: the frame timing of a configuration in the model's registers, then filler.
constexpr std::array<sSensorRegister, 5> Timing(const sCImageSensorConfig& c) {
    const auto b = [](uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); };
    return {{{0x00F0, b(c.lineLength, 8)},
             {0x00F1, b(c.lineLength, 0)},
             {0x00F2, b(c.frameLength, 8)},
             {0x00F3, b(c.frameLength, 0)},
             {0x00F4, b(kFastClock / c.pixelClock, 0)}}};
}

constexpr auto kSlowTiming = Timing(kConfigs[0]);
constexpr auto kFastTiming = Timing(kConfigs[3]);
constexpr auto kMain = sensor_lists::Filled<491>(kSlowTiming, 0x7000, 0x11);
// Initialisation type 1's main list: the same count and filler, with configuration 1's timing.
constexpr auto kMainType1 = sensor_lists::Filled<491>(Timing(kConfigs[1]), 0x7000, 0x11);
constexpr auto kMainVariant = sensor_lists::Filled<459>(kFastTiming, 0x7200, 0x23);
constexpr auto kMainEs2 = sensor_lists::Filled<1578>(kFastTiming, 0x7400, 0x35);

// The power order, each wait only after a line the board has: entry 7 and 10 ms, 0, 1, 4 and 2
// 2 ms apart, 6 and 21 ms, 8 and 2 ms, 9, then 6 ms to settle. Down: 6, 9 and 1, entry 2 and
// 15 ms where it is there, then 4, 0, 8 and 7 and 1 ms.
inline constexpr sensor_power::sStep kPowerUp[] = {
    {7, true, 0, 10, true},
    {0, true, 0, 2, true},
    {1, true, 0, 2, true},
    {4, true, 0, 2, true},
    {2, true, 0, 2, true},
    {6, true, 0, 21, true},
    {8, true, 0, 2, true},
    {9, true},
    {sensor_power::kWait, false, 0, 6},
};
inline constexpr sensor_power::sStep kPowerDown[] = {
    {6, false},
    {9, false},
    {1, false},
    {2, false, 0, 15, true},
    {4, false},
    {0, false},
    {8, false},
    {7, false},
    {sensor_power::kWait, false, 0, 1},
};

}  // namespace imx590
