// The format in which a board describes its camera modules' supply: the rows that the board's
// supply (CPowerSupplyBoard) reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/drivers/GPIO/chip_wiring.h"
#include "camera/drivers/GPIO/gpio_map.h"
#include "camera/records/power_rail.h"

class CObject;
class CPowerSupply;

// The devices of one camera module.
struct sPowerModule {
    uint32_t railBits = 0;
    const sPowerRailDescr* sensorRails = nullptr;
    const sPowerRailDescr* focusRails = nullptr;
    int32_t avdd2 = kNoGpio;  // The adjustable second analogue supply.
    int32_t avdd2RaisedMv = 0;
};

// One device that a device power word switches, with the line whose level the log then shows.
struct sPowerPlace {
    static constexpr int32_t kQuinceLine =
        -1;  // The photometer's supply line, whatever the module.
    static constexpr int32_t kWordModule =
        -2;  // The word's own module, when it is a camera module.

    int32_t module;
    ePowerRail kind;
    const char* label = nullptr;  // Null: no log line.
    int32_t loggedGpio = kNoGpio;
    int32_t maskBit = -1;  // Cleared in the supply's diagnostic mask when the place goes off.
};

// How a place's log line reads: "<operation>: TS: <s> Enable <label>=<level>", or indented,
// "    Enable <label>=<level> TS: <s>" (without a level where the place logs no line's).
enum class ePlaceLog : uint8_t { kAfterOperation, kIndented };

// One step of a supply's start-up sequence.
enum class ePowerStep : uint8_t {
    kOutput,          // Output `gpio` to `value` mV.
    kClockOn,         // Clock `gpio` enabled, `value` mA of drive.
    kClockOff,        // Clock `gpio` disabled, `value` mA of drive.
    kSlot,            // Power-on slot of `gpio` = `value`.
    kConfigure,       // Configure `gpio` with attributes `value`.
    kHigh,            // Board GPIO `gpio` high.
    kLow,             // Board GPIO `gpio` low.
    kWait,            // `value` kernel ticks.
    kDacCreate,       // The illuminator DAC, once, after waiting `value` ticks; on the DAC's bus.
    kDacReset,        // On a reset, when the DAC exists.
    kDacProgram,      // The DAC's two outputs, to the levels the supply holds.
    kPowerAfterReset  // On a reset, every device of module `gpio`.
};
// When a step runs: always, when the chip's OTP trim takes the tighter settings, or on one side
// of the board's two build questions (sBoardPower::variant and ::option).
enum class ePowerWhen : uint8_t {
    kAlways,
    kTrimPasses,
    kVariant,
    kNotVariant,
    kOption,
    kNotOption
};

struct sPowerStep {
    ePowerStep op;
    int32_t gpio = kNoGpio;
    int32_t value = 0;
    ePowerWhen when = ePowerWhen::kAlways;
};

// What a board's second analogue supplies do when a module asks for them.
enum class eAvdd2 : uint8_t {
    kNone,       // The board has none: the request is refused.
    kPerModule,  // sPowerModule::avdd2, raised to its avdd2RaisedMv or lowered.
    kFixed,      // Fixed by the board: the request succeeds and changes nothing.
};

struct sBoardPower {
    // The supply's object.
    const char* name = nullptr;
    uint64_t deviceId = 0;
    const char* infoClass = nullptr;  // Its line of Info; none when null.

    std::array<sPowerModule, kPowerModuleCount> modules{};
    const sPowerRailDescr* quinceRails = nullptr;
    int32_t quinceSupply = kNoGpio;  // The photometer's supply, for rail bit 4.
    // Rail bit 4 belongs to every module (the photometer on the companion chip), rather than
    // only to those whose entry has it.
    bool quinceShared = false;

    // Device power words.
    std::span<const sPowerPlace> placesOn;  // In the order in which they are switched.
    std::span<const sPowerPlace> placesOff;
    ePlaceLog placeLog = ePlaceLog::kAfterOperation;
    const char* onHeadline = nullptr;  // With the operation, [the module,] the word and the time.
    const char* offHeadline = nullptr;
    bool headlineShowsModule = false;
    int32_t onSettleTicks = 0;  // After switching anything but the photometer alone.
    int32_t offSettleTicks = 0;
    bool tracksPower = false;  // Keeps the diagnostic mask and the power-on time codes.

    // Start-up: the steps of CmdInit, framed by their trace events and headline (with the time
    // and the optical card); none of that where the headline is null.
    const char* initHeadline = nullptr;
    std::span<const sPowerStep> initSteps;
    bool variant = false;        // V8x: the second companion chip. Q352: the early boards.
    bool option = false;         // V8x: card 9's clocks. Q352: the front clock's line is GPIO 7.
    bool allRailsInits = false;  // TurnOnAllRail runs CmdInit before its script.
    std::span<const sConfigScript> allRailsScript;

    // Outputs.
    int32_t focusSupply = kNoGpio;  // The wide module's actuator supply, with its voltage.
    eAvdd2 avdd2 = eAvdd2::kNone;
    uint16_t measuringChips = 0;  // Companion chips that ManualConversionRead reaches, by index.
    int32_t dacBus = kNoGpio;     // The I2C bus of the illuminator's DAC; none without one.
    float dacSpadMv = 0;          // Its negative output's level at start-up.
    float dacPositiveMv = 0;      // Its positive output's.
    bool dacKeepsLevels = false;  // A level set through MiscOutputSet is the next start-up's.
    bool dacHealthCheck = false;  // ValidateConfig reads the DAC's state and faults.
};

// Makes a board's supply from its row, its GPIO map and its optical card.
using PowerSupplyCreateFn = CPowerSupply* (*)(CObject* parent, const sBoardPower& power,
                                              std::span<const sGPIOMapEntry> gpioMap,
                                              uint32_t opticalCard);
