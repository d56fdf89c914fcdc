// The formats in which boards describe camera power, and in which drivers keep it.
#pragma once

#include <cstddef>
#include <cstdint>

// The kinds of device in a camera module.
enum ePowerRail : uint32_t {
    POWER_RAIL_SENSOR = 0,
    POWER_RAIL_SENSOR2 = 1,
    POWER_RAIL_FOCUS = 2,
    POWER_RAIL_STROBE = 3,
    POWER_RAIL_QUINCE = 4,  // The photometer: one supply for the whole board.
    POWER_RAIL_ALL = 5,
};

constexpr size_t kPowerModuleCount = 6;
constexpr size_t kPowerRailKindCount = POWER_RAIL_ALL;

// A device power word holds a module index above one rail bit for each kind of device.
constexpr uint32_t kPowerWordModuleShift = 24;
constexpr uint32_t kPowerWordRailMask = 0xFFFFFF;
constexpr uint32_t kPowerWordEverything = 0xFFFFFFFF;

constexpr uint32_t PowerRailBit(ePowerRail kind) {
    return 1u << kind;
}
constexpr uint32_t PowerWord(size_t module, uint32_t railBits) {
    return static_cast<uint32_t>(module) << kPowerWordModuleShift | (railBits & kPowerWordRailMask);
}
constexpr size_t PowerWordModule(uint32_t word) {
    return word >> kPowerWordModuleShift;
}
constexpr uint32_t PowerWordRails(uint32_t word) {
    return word & kPowerWordRailMask;
}

enum ePowerRailToken : uint32_t {
    RAIL_TOKEN_CLOCK = 0xAA550001,
    RAIL_TOKEN_SHUTDOWN,
    RAIL_TOKEN_AVDD,
    RAIL_TOKEN_AVDD2,
    RAIL_TOKEN_DVDD,
    RAIL_TOKEN_SUPPLY4,
    RAIL_TOKEN_SUPPLY5,
    RAIL_TOKEN_AF_SUPPLY,
    RAIL_TOKEN_PMU_ENABLE,
    RAIL_TOKEN_SUPPLY8,
    RAIL_TOKEN_END = 0xAA55FFFF,
};

// One line of a device's rail list. A list ends with kPowerRailListEnd.
struct sPowerRailDescr {
    uint32_t token;
    uint32_t gpio;
};
constexpr sPowerRailDescr kPowerRailListEnd{RAIL_TOKEN_END, 0xFFFFFFFF};

constexpr uint16_t kNoPowerLine = 0xFFFF;

// A rail list, unpacked: the board GPIO number of each line that the device has.
struct sPowerRailInfo {
    uint16_t avdd = kNoPowerLine;
    uint16_t avdd2 = kNoPowerLine;
    uint16_t dvdd = kNoPowerLine;
    uint16_t supply4 = kNoPowerLine;
    uint16_t supply5 = kNoPowerLine;
    uint16_t afSupply = kNoPowerLine;
    uint16_t pmuEnable = kNoPowerLine;
    uint16_t supply8 = kNoPowerLine;
    uint16_t clock = kNoPowerLine;
    uint16_t shutdown = kNoPowerLine;  // High releases the device from shutdown.
};
static_assert(sizeof(sPowerRailInfo) == 20);

enum eScriptCommand : uint8_t {
    SCRIPT_NOP = 0x00,
    SCRIPT_NOP1 = 0x01,
    SCRIPT_DELAY = 0x11,         // `value` milliseconds
    SCRIPT_SENSOR_RESET = 0x12,  // `value` into the reset register of sensor `argument`
    SCRIPT_SENSOR_CLOCK = 0x13,  // `value` into its clock register
    SCRIPT_GPIO = 0x14,          // board GPIO `argument` to level `value`
    SCRIPT_END = 0xFF,
};

// One step of a power script.
struct sConfigScript {
    uint16_t argument;
    uint8_t value;
    uint8_t command;
};

// The adjustable outputs of a board.
enum ePowerOutputSrc : uint32_t {
    POWER_OUTPUT_FOCUS_DAC_CODE = 0,  // No board has it.
    POWER_OUTPUT_FOCUS_VOLTAGE = 1,   // The wide module's actuator supply, in mV.
    POWER_OUTPUT_FOCUS_LEVEL = 2,     // The same supply, lowered when the flag is set.
    POWER_OUTPUT_AVDD2 = 3,           // A module's second analogue supply, raised when it is set.
    POWER_OUTPUT_VPOS = 4,            // The time-of-flight illuminator's positive supply, in mV.
    POWER_OUTPUT_VNEG = 5,            // Its negative supply, the SPAD bias, in mV.
};

struct sPowerSupplyMeasurements {
    static constexpr uint32_t kPrintGpioOverview = 0xFFFFFFFF;

    uint32_t request;
    uint32_t values[8];
};
static_assert(sizeof(sPowerSupplyMeasurements) == 36);
