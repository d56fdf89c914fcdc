/*
 * Runs a board's power from the tables in sBoardPower instead of from code written for each board.
 * CmdInit walks the start-up steps, which also create the DAC driver that the VPOS and VNEG
 * outputs need, and the device power commands walk separate place tables for switching on and off.
 * GPIO numbers are resolved through m_gpioMap to a driver and a pin. The DAC levels are members,
 * so that one set through MiscOutputSet can be applied again by a later start-up. ValidateConfig
 * bypasses the DAC driver and reads the chip's registers over the bus.
 */
#include "camera/drivers/POWER/CPowerSupplyBoard.h"

#include <cstdio>

#include "camera/bases/CGPIODriver.h"
#include "camera/bases/driver_board.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CCD3710.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint32_t kOnlyQuince = 0x20;  // A word that switches nothing that needs to settle.
constexpr int32_t kFocusLevelHighMv = 2900;
constexpr int32_t kFocusLevelLowMv = 2400;
constexpr int32_t kAvdd2LoweredMv = 1950;
constexpr uint16_t kFocusSupplySelector = 0x10;

// What each fault flag of the KRAV chip means, by register 0x43-0x45 and bit.
constexpr const char* kFaultTexts[3][8] = {
    {"SIMO_NO_SVC", "SIMO_BAD_FCE", "Input (Talon) - Expected on Talon fault...", "OTP",
     "TSD (Thermal Shutdown)", "RST (Digital Core Reset)", "SIMO_BAD_STATE.",
     "Clock (Bad Oscillator)"},
    {"VPOS_PROG (VPOS_VAL > VPOS_MAX)", "S1_IMAX (S1 Inductor Over-Current)",
     "VPOS_FLT_SU (PreCheck)", "VNEG_UV (Under-voltage)", "VPOS_UV (Under-voltage)",
     "VIN_UV (Under-voltage)", "V3_UV (Under-voltage)", "VIO_UV (Under-voltage)"},
    {"VNEG_PROG (VNEG_VAL > VNEG_MAX)", "S4_IMAX (S4 Inductor Over-Current)",
     "VNEG_IAVG (Average Over-Current)", "VNEG_OV (Over-voltage)", "VPOS_OV (Over-voltage)",
     "VIN_OV (Over-voltage)", "V3_OV (Over-voltage)", "VIO_OV (Over-voltage)"},
};

}  // namespace

// Fixed once for each CmdInit run, so that its steps all see the same trim result.
struct CPowerSupplyBoard::sStepContext {
    bool reset;
    bool trimPasses;
};

CPowerSupplyBoard::CPowerSupplyBoard(const char* name, CObject* parent, const sBoardPower& power,
                                     std::span<const sGPIOMapEntry> gpioMap, uint32_t opticalCard)
    : CPowerSupply(name, parent, power.deviceId),
      m_power(power),
      m_gpioMap(gpioMap),
      m_opticalCard(opticalCard),
      m_spadMv(power.dacSpadMv),
      m_positiveMv(power.dacPositiveMv) {
    // Started only now because the task's commands use the members set above.
    Run();
    instance = this;
}

// The DAC driver is made by the kDacCreate step and belongs to this object; it is null if that
// step never succeeded.
CPowerSupplyBoard::~CPowerSupplyBoard() {
    delete m_dac;
}

CPowerSupply* CPowerSupplyBoard::Create(CObject* parent, const sBoardPower& power,
                                        std::span<const sGPIOMapEntry> gpioMap,
                                        uint32_t opticalCard) {
    return new CPowerSupplyBoard(power.name, parent, power, gpioMap, opticalCard);
}

void CPowerSupplyBoard::Info() const {
    CPowerSupply::Info();
    if (m_power.infoClass != nullptr) {
        CLogger::Print("  Class: %s\n", m_power.infoClass);
        CLogger::Print("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
    }
}

// Rails.

uint32_t CPowerSupplyBoard::ConvertPowerRailBitfields(size_t module, ePowerRail kind) const {
    if (module >= kPowerModuleCount) {
        return 0;
    }
    const uint32_t entry = m_power.modules[module].railBits;
    uint32_t bits = 0;
    if (kind == POWER_RAIL_ALL) {
        bits = entry;
    } else if (kind == POWER_RAIL_QUINCE && m_power.quinceShared) {
        bits = PowerRailBit(POWER_RAIL_QUINCE);
    } else if (kind < POWER_RAIL_ALL) {
        bits = entry & PowerRailBit(kind);
    }
    return PowerWord(module, bits);
}

bool CPowerSupplyBoard::GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) {
    // On refusal, here or further down, the caller's pointer is left as it was.
    if (list == nullptr || module >= kPowerModuleCount) {
        return false;
    }
    const sPowerModule& place = m_power.modules[module];
    const sPowerRailDescr* found = nullptr;
    // Both sensor kinds of a module share one list of lines.
    if (kind == POWER_RAIL_SENSOR || kind == POWER_RAIL_SENSOR2) {
        found = place.sensorRails;
    } else if (kind == POWER_RAIL_FOCUS) {
        found = place.focusRails;
    } else if (kind == POWER_RAIL_QUINCE) {
        found = m_power.quinceRails;
    }
    if (found == nullptr) {
        return false;
    }
    *list = found;
    return true;
}

// Drives the lines straight from the tables, without a registered driver. True means that the
// module exists; bits for which there is no line are passed over.
bool CPowerSupplyBoard::EnablePowerRail(bool on, size_t module, uint32_t railBits) {
    if (module >= kPowerModuleCount) {
        return false;
    }
    const sPowerModule& place = m_power.modules[module];
    if ((railBits & PowerRailBit(POWER_RAIL_SENSOR)) != 0) {
        ForceTurnOnPowerRail(on, place.sensorRails);
    }
    if ((railBits & PowerRailBit(POWER_RAIL_FOCUS)) != 0) {
        ForceTurnOnPowerRail(on, place.focusRails);
    }
    if ((railBits & PowerRailBit(POWER_RAIL_QUINCE)) != 0 && m_power.quinceSupply >= 0) {
        BoardGpioSet(static_cast<uint32_t>(m_power.quinceSupply), on);
    }
    return true;
}

// Start-up.

bool CPowerSupplyBoard::TrimTestPasses() {
    const CGPIODriverMerlinBoard* chip = CGPIODriverMerlinBoard::instances[0];
    if (chip == nullptr) {
        return false;
    }
    const uint8_t trim = chip->TrimGet();
    return trim == 2 || (trim >= 4 && trim <= 7);
}

bool CPowerSupplyBoard::Runs(ePowerWhen when, const sStepContext& context) const {
    switch (when) {
    case ePowerWhen::kAlways:
        return true;
    case ePowerWhen::kTrimPasses:
        return context.trimPasses;
    case ePowerWhen::kVariant:
        return m_power.variant;
    case ePowerWhen::kNotVariant:
        return !m_power.variant;
    case ePowerWhen::kOption:
        return m_power.option;
    case ePowerWhen::kNotOption:
        return !m_power.option;
    }
    // A condition not handled above skips its step.
    return false;
}

// The meaning of `value` depends on the operation: millivolts for an output, ticks for a wait, a
// setting for the driver elsewhere. If a GPIO has no driver, DriverOf logs it, the step is dropped
// and start-up goes on with the next one.
void CPowerSupplyBoard::Step(const sPowerStep& step, const sStepContext& context) {
    uint16_t pin = 0;
    CGPIODriver* driver = nullptr;
    switch (step.op) {
    case ePowerStep::kOutput:
        if ((driver = DriverOf(step.gpio, "CmdInit", &pin)) != nullptr &&
            driver->SetVoltage(pin, step.value) == 0) {
            CLogger::Print("%s: voltage set failed %d mV\n", Name(), step.value);
        }
        break;
    case ePowerStep::kClockOn:
    case ePowerStep::kClockOff:
        if ((driver = DriverOf(step.gpio, "CmdInit", &pin)) != nullptr) {
            driver->ClockConfigure(pin, step.op == ePowerStep::kClockOn,
                                   static_cast<uint32_t>(step.value));
        }
        break;
    case ePowerStep::kSlot:
        if ((driver = DriverOf(step.gpio, "CmdInit", &pin)) != nullptr) {
            driver->PowerOnOffSlotConfigure(pin, static_cast<uint32_t>(step.value));
        }
        break;
    case ePowerStep::kConfigure:
        if ((driver = DriverOf(step.gpio, "CmdInit", &pin)) != nullptr) {
            driver->Configure(pin, static_cast<uint16_t>(step.value));
        }
        break;
    case ePowerStep::kHigh:
    case ePowerStep::kLow:
        BoardGpioSet(static_cast<uint32_t>(step.gpio), step.op == ePowerStep::kHigh);
        break;
    case ePowerStep::kWait:
        kfx::os::TaskDelay(step.value);
        break;
    case ePowerStep::kDacCreate:
        // Made once and kept over later start-ups. If the board view or the bus is missing, m_dac
        // stays null and the next CmdInit tries again. The delay is spent only when a driver is
        // about to be made.
        if (CDriverBoardView* board = CDriverBoardView::Provider(); m_dac == nullptr && board) {
            if (step.value != 0) {
                kfx::os::TaskDelay(step.value);
            }
            CSMBusController* bus = board->SMBInstanceGet(static_cast<size_t>(m_power.dacBus));
            if (bus != nullptr) {
                char name[48];
                // The supply's name with a suffix, cut to 47 characters if it is longer.
                std::snprintf(name, sizeof(name), "%sVSPAD", Name());
                m_dac = new CCD3710(name, this, bus);
            }
        }
        break;
    case ePowerStep::kDacReset:
        // Left out on a plain Init, which keeps the chip as it is.
        if (context.reset && m_dac != nullptr) {
            m_dac->Reset();
        }
        break;
    case ePowerStep::kDacProgram:
        // Applies the remembered levels, VNEG first. The flag and the channel have no effect on
        // these two outputs.
        MiscOutputSet(POWER_OUTPUT_VNEG, m_spadMv, -1, kNoChannel);
        MiscOutputSet(POWER_OUTPUT_VPOS, m_positiveMv, -1, kNoChannel);
        break;
    // `gpio` holds a module number in this step. CmdTurnOnPower is called directly because a reset
    // already runs in the supply's task, where TurnOnPower would wait for itself.
    case ePowerStep::kPowerAfterReset:
        if (context.reset) {
            CmdTurnOnPower(static_cast<size_t>(step.gpio), POWER_RAIL_ALL);
        }
        break;
    }
}

// Steps run strictly in table order, so a table has to place kDacCreate before kDacProgram.
// `reset` is true only for the reset command and enables the steps that a plain start-up passes
// over.
void CPowerSupplyBoard::CmdInit(bool reset) {
    const sBoardPower& power = m_power;
    if (power.initHeadline != nullptr) {
        Mark(FWMARK_EVENT_MERLIN_INIT_START);
        CLogger::Print(power.initHeadline, "CmdInit", static_cast<double>(Seconds()),
                       m_opticalCard);
    }
    const sStepContext context{reset, TrimTestPasses()};
    for (const sPowerStep& step : power.initSteps) {
        if (Runs(step.when, context)) {
            Step(step, context);
        }
    }
    if (power.initHeadline != nullptr) {
        Mark(FWMARK_EVENT_MERLIN_INIT_DONE);
    }
}

void CPowerSupplyBoard::TurnOnAllRail() {
    CLogger::Print("%s: TS: %f \n", "TurnOnAllRail", static_cast<double>(Seconds()));
    if (m_power.allRailsInits) {
        // With false, the kDacReset and kPowerAfterReset steps do nothing.
        CmdInit(false);
    }
    if (!m_power.allRailsScript.empty()) {
        sendScript(m_power.allRailsScript.size(), m_power.allRailsScript.data());
    }
}

// Device power words.

void CPowerSupplyBoard::Headline(const char* format, const char* operation, uint32_t word) const {
    const auto seconds = static_cast<double>(Seconds());
    if (m_power.headlineShowsModule) {
        CLogger::Print(format, operation, PowerWordModule(word), word, seconds);
    } else {
        CLogger::Print(format, operation, word, seconds);
    }
}

// Serves the places whose kind is in the word, in table order, so the table decides the power
// sequence. For a word with module 2 and the sensor bit, a sensor place fixed to module 2 or
// marked kWordModule is served, while one fixed to module 0 is passed over.
void CPowerSupplyBoard::PlacesServe(std::span<const sPowerPlace> places, uint32_t word, bool on) {
    const size_t module = PowerWordModule(word);
    const uint32_t rails = PowerWordRails(word);
    const char* operation = on ? "CmdTurnOnDevicePower" : "CmdTurnOffDevicePower";
    const char* change = on ? "Enable" : "Disable";
    for (const sPowerPlace& place : places) {
        if ((rails & PowerRailBit(place.kind)) == 0) {
            continue;
        }
        // This line is shared by the modules, so the word's module is not compared, and neither
        // the log nor the mask bit below applies.
        if (place.module == sPowerPlace::kQuinceLine) {
            if (m_power.quinceSupply >= 0) {
                BoardGpioSet(static_cast<uint32_t>(m_power.quinceSupply), on);
            }
            continue;
        }
        const bool matches = place.module == sPowerPlace::kWordModule
                                 ? module < kPowerModuleCount
                                 : static_cast<size_t>(place.module) == module;
        if (!matches) {
            continue;
        }
        PlaceServe(module, place.kind, on);
        // Clears the bit for Info when a place goes off. Bits are set elsewhere, in
        // CmdTurnOnDevicePower, from the word itself.
        if (!on && place.maskBit >= 0) {
            cameraPowerBitEnable &= ~(1u << place.maskBit);
        }
        if (place.label == nullptr) {
            continue;
        }
        // The time and the level are read in the order in which the line shows them.
        if (m_power.placeLog == ePlaceLog::kAfterOperation) {
            const auto seconds = static_cast<double>(Seconds());
            CLogger::Print("%s: TS: %f %s %s=%x\n", operation, seconds, change, place.label,
                           LevelOf(place.loggedGpio));
        } else if (place.loggedGpio == kNoGpio) {
            CLogger::Print("    %s %s TS: %f\n", change, place.label,
                           static_cast<double>(Seconds()));
        } else {
            const int level = LevelOf(place.loggedGpio);
            CLogger::Print("    %s %s=%x TS: %f\n", change, place.label, level,
                           static_cast<double>(Seconds()));
        }
    }
}

// Switches the places, waits for them to settle and only then takes the time, so a stored time
// code marks the end of the settling.
bool CPowerSupplyBoard::CmdTurnOnDevicePower(uint32_t word) {
    const sBoardPower& power = m_power;
    Mark(FWMARK_EVENT_MERLIN_POWERON_START);
    Headline(power.onHeadline, "CmdTurnOnDevicePower", word);
    PlacesServe(power.placesOn, word, true);
    // Rails 0x20 alone need no wait; 0x21 has another rail beside it and does.
    if (power.onSettleTicks != 0 && PowerWordRails(word) != kOnlyQuince) {
        kfx::os::TaskDelay(power.onSettleTicks);
    }
    if (power.tracksPower) {
        cameraPowerBitEnable |= word & 0xFFFF;
        const uint64_t now = IspTimeCodeGet();
        // Stamps the entries of rail bits 0 to 5 with one common time: rails 0x21 set entries 0
        // and 5. The entries carry no module, so the latest switch-on of a kind replaces the one
        // before.
        for (uint32_t bit = 0; bit <= 5; bit++) {
            if ((word >> bit & 1) != 0) {
                m_powerOnTimeCodes[bit] = now;
            }
        }
    }
    Mark(FWMARK_EVENT_MERLIN_POWERON_DONE);
    return true;
}

// The wait after switching off has no exception for a word with QUINCE alone. The time codes are
// withdrawn after it.
bool CPowerSupplyBoard::CmdTurnOffDevicePower(uint32_t word) {
    const sBoardPower& power = m_power;
    Headline(power.offHeadline, "CmdTurnOffDevicePower", word);
    PlacesServe(power.placesOff, word, false);
    if (power.offSettleTicks != 0) {
        kfx::os::TaskDelay(power.offSettleTicks);
    }
    if (power.tracksPower) {
        for (uint32_t bit = 0; bit <= 5; bit++) {
            if ((word >> bit & 1) != 0) {
                m_powerOnTimeCodes[bit] = kNotPowered;
            }
        }
    }
    return true;
}

// Outputs and measurements.

CGPIODriver* CPowerSupplyBoard::DriverOf(int32_t gpio, const char* operation, uint16_t* pin) const {
    CGPIODriver* driver = nullptr;
    if (gpio >= 0 && static_cast<size_t>(gpio) < m_gpioMap.size()) {
        const sGPIOMapEntry& entry = m_gpioMap[static_cast<size_t>(gpio)];
        driver = entry.Driver();
        *pin = entry.pin;
    }
    if (driver == nullptr) {
        CLogger::Print("%s: %s Missing GPIO LUT or driver for GPIO %i\n", Name(), operation, gpio);
    }
    return driver;
}

// The same lookup for the focus supply, but silent, so the caller decides whether a missing driver
// is worth a message.
CGPIODriver* CPowerSupplyBoard::FocusSupply(uint16_t* pin) const {
    const int32_t gpio = m_power.focusSupply;
    if (gpio < 0 || static_cast<size_t>(gpio) >= m_gpioMap.size()) {
        return nullptr;
    }
    const sGPIOMapEntry& entry = m_gpioMap[static_cast<size_t>(gpio)];
    *pin = entry.pin;
    return entry.Driver();
}

// Serves the log lines only: a line that cannot be read shows as 0, just like a low one.
int CPowerSupplyBoard::LevelOf(int32_t gpio) const {
    if (gpio < 0 || static_cast<size_t>(gpio) >= m_gpioMap.size()) {
        return 0;
    }
    const sGPIOMapEntry& entry = m_gpioMap[static_cast<size_t>(gpio)];
    CGPIODriver* driver = entry.Driver();
    return driver != nullptr ? driver->GpioRead(entry.pin) : 0;
}

// An output that the board does not have leaves the switch by `break` and ends in the common
// message at the bottom. Once the output is known to exist, failures return from inside their case
// with a message of their own.
bool CPowerSupplyBoard::MiscOutputSet(ePowerOutputSrc source, float level, int flag,
                                      size_t channel) {
    const sBoardPower& power = m_power;
    switch (source) {
    case POWER_OUTPUT_FOCUS_VOLTAGE:
    case POWER_OUTPUT_FOCUS_LEVEL: {
        if (power.focusSupply == kNoGpio) {
            break;
        }
        uint16_t pin = 0;
        CGPIODriver* driver = FocusSupply(&pin);
        if (driver == nullptr) {
            KFX_ERROR("%s: %s Missing GPIO LUT or driver for RCAM wide", Name(), "MiscOutputSet");
            return false;
        }
        // A voltage is taken from `level` and cut to whole millivolts, so 2800.7 becomes 2800. The
        // other source ignores `level` and picks one of two voltages by `flag`: 2900 mV for 0,
        // 2400 mV for anything else.
        if (source == POWER_OUTPUT_FOCUS_VOLTAGE) {
            if (driver->SetVoltage(pin, static_cast<int32_t>(level)) == 0) {
                KFX_ERROR("%s: voltage set failed %f mV", Name(), static_cast<double>(level));
                return false;
            }
            return true;
        }
        const int32_t mv = flag == 0 ? kFocusLevelHighMv : kFocusLevelLowMv;
        if (driver->SetVoltage(pin, mv) == 0) {
            KFX_ERROR("%s: voltage set failed %d mV", Name(), mv);
            return false;
        }
        return true;
    }
    case POWER_OUTPUT_AVDD2: {
        if (power.avdd2 == eAvdd2::kNone) {
            break;
        }
        // There is nothing to switch on such a board, so the request counts as met.
        if (power.avdd2 == eAvdd2::kFixed) {
            return true;
        }
        if (channel >= kPowerModuleCount || power.modules[channel].avdd2 == kNoGpio) {
            KFX_ERROR("%s: ch (%zu) not supported", Name(), channel);
            return false;
        }
        const sPowerModule& module = power.modules[channel];
        uint16_t pin = 0;
        CGPIODriver* driver = DriverOf(module.avdd2, "MiscOutputSet", &pin);
        // A nonzero flag selects the module's own raised voltage, 0 the common 1950 mV. Only a
        // driver that refuses the voltage gives false; a missing one is logged by DriverOf.
        return driver == nullptr ||
               driver->SetVoltage(pin, flag != 0 ? module.avdd2RaisedMv : kAvdd2LoweredMv) != 0;
    }
    case POWER_OUTPUT_VPOS:
    case POWER_OUTPUT_VNEG:
        if (power.dacBus == kNoGpio) {
            break;
        }
        if (power.dacKeepsLevels) {
            // Remembered either way, so that the next start-up applies it.
            (source == POWER_OUTPUT_VPOS ? m_positiveMv : m_spadMv) = level;
        }
        // Happens for a call before the kDacCreate step has succeeded. Unless the board keeps
        // levels, the requested one is then lost.
        if (m_dac == nullptr) {
            KFX_ERROR("%s: %s pVSPAD not initialized", Name(), "MiscOutputSet");
            return false;
        }
        return m_dac->SetVoutLevel(source, level) == 1;
    default:
        break;
    }
    KFX_ERROR("%s %s: %x not supported", Name(), "MiscOutputSet", source);
    return false;
}

// `regOffset` is either the number of a measuring chip or the special selector 0x10 for the focus
// supply. With two measuring chips, 0 and 1 select them, 0x10 selects the supply and 5 is logged
// as unsupported. kNoConversion stands for a missing driver or selector.
uint32_t CPowerSupplyBoard::ManualConversionRead(uint16_t index, uint16_t regOffset) {
    CGPIODriver* driver = nullptr;
    if (regOffset < m_power.measuringChips) {
        driver = CGPIODriverMerlinBoard::instances[regOffset];
    } else if (regOffset == kFocusSupplySelector && m_power.focusSupply != kNoGpio) {
        uint16_t pin = 0;
        driver = FocusSupply(&pin);
    } else {
        // A board without a measuring chip has nothing behind selector 0 either.
        if (regOffset != 0) {
            KFX_ERROR("%s %s: index 0x%x/regOffset 0x%x not supported", Name(),
                      "ManualConversionRead", index, regOffset);
        }
        return kNoConversion;
    }
    return driver != nullptr ? static_cast<uint32_t>(driver->GetOutputs(index, false))
                             : kNoConversion;
}

// Handles a single request, which prints the GPIO overview; the record itself is not filled in.
bool CPowerSupplyBoard::MeasurementsReadGet(sPowerSupplyMeasurements* record) {
    if (record == nullptr || record->request != sPowerSupplyMeasurements::kPrintGpioOverview ||
        CDriverBoardView::Provider() == nullptr) {
        return false;
    }
    CDriverBoardView::Provider()->GpioInfo();
    return true;
}

// Reads the chip in the caller's task, logs what it finds and answers with one flag for whatever
// kind of fault. Boards without the check report 0.
uint32_t CPowerSupplyBoard::ValidateConfig() {
    if (!m_power.dacHealthCheck) {
        return 0;
    }
    CDriverBoardView* board = CDriverBoardView::Provider();
    CSMBusController* bus =
        board != nullptr ? board->SMBInstanceGet(static_cast<size_t>(m_power.dacBus)) : nullptr;
    if (bus == nullptr) {
        CLogger::Print("KRAV I2C Missing!\n");
        return kIlluminatorSupplyFault;
    }
    // The chip's state, configuration and fault registers.
    const auto read = [bus](uint8_t reg, uint8_t* data, size_t n) {
        // Sends the register number, then reads `n` bytes from there on. Four bytes from 0x25
        // therefore cover 0x25 to 0x28, and config25[3] is register 0x28.
        return bus->Read(CCD3710::kAddress, &reg, 1, data, n, 10);
    };
    // The zeros matter: the checks at the end reject 0 in 0x53, 0x55, 0x1F, 0x25, 0x26 and 0x28,
    // so a read that stores nothing is still reported as a fault.
    uint8_t state[3] = {};
    uint8_t config1F = 0;
    uint8_t config25[4] = {};
    uint8_t faults[3] = {};
    read(0x53, state, 3);
    read(0x1F, &config1F, 1);
    read(0x25, config25, 4);
    const int status = read(0x43, faults, 3);
    if (status != SMB_OK) {
        CLogger::Print("KRAV I2C error! (%x)\n", status);
        return kIlluminatorSupplyFault;
    }
    CLogger::Print(
        "KRAV (%x): FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x CFG 0x1F=0x%x 0x25=0x%x "
        "0x26=0x%x 0x28=0x%x FSM 0x53=0x%x 0x54=0x%x 0x55=0x%x\n",
        0, faults[0], faults[1], faults[2], config1F, config25[0], config25[1], config25[3],
        state[0], state[1], state[2]);
    uint32_t result = 0;
    // Goes on after the first hit so that each fault gets its line. A value of 0x08 in register
    // 0x45 is row 2, bit 3, and prints VNEG_OV.
    for (unsigned reg = 0; reg < 3; reg++) {
        for (unsigned bit = 0; bit < 8; bit++) {
            if ((faults[reg] >> bit & 1) != 0) {
                CLogger::Print("KRAV Fault Decode 0x%x bit %u: %s\n", 0x43 + reg, bit,
                               kFaultTexts[reg][bit]);
                result = kIlluminatorSupplyFault;
            }
        }
    }
    // Registers 0x53 and 0x55 must hold exactly these values; 0x54 is printed but not judged.
    if (state[0] != 0x44 || state[2] != 0x88) {
        CLogger::Print("KRAV FSM Fault!\n");
        result = kIlluminatorSupplyFault;
    }
    // 0x28 must read 0xFF, while for the other three it is enough not to be zero.
    if (config25[3] != 0xFF || config1F == 0 || config25[0] == 0 || config25[1] == 0) {
        CLogger::Print("KRAV Config Fault!\n");
        return kIlluminatorSupplyFault;
    }
    return result;
}
