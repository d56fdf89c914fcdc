/*
 * Gives board supplies a common base that works from the board's table of modules and rails. A
 * power command is one word with a module and rail bits: PlacesServe switches the matching places
 * and clears their bits in cameraPowerBitEnable, while the two power commands here only keep the
 * time codes, so a derived class does the switching itself and calls them as well. The setters
 * turn a board GPIO number into a driver and pin through the GPIO map; a number without a driver
 * is logged and skipped.
 */
#include "camera/drivers/POWER/CPowerSupplyMerlin.h"

#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "kfx/core/CLogger.h"

CPowerSupplyMerlin::CPowerSupplyMerlin(const char* name, CObject* parent, const sBoard& board)
    : CPowerSupply(name, parent, kDeviceId), m_board(board) {
    Run();
    instance = this;
}

void CPowerSupplyMerlin::Info() const {
    CPowerSupply::Info();
    CLogger::Print("  Class: CPowerSupplyMerlin\n");
    CLogger::Print("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
}

bool CPowerSupplyMerlin::CmdTurnOnDevicePower(uint32_t word) {
    // Read once, so that rails switched by one command share a time code. Bits above 5 get none: a
    // word ending in 0x41 stamps index 0 and passes over bit 6.
    const uint64_t now = IspTimeCodeGet();
    for (uint32_t bit = 0; bit <= 5; bit++) {
        if ((word >> bit & 1) != 0) {
            m_powerOnTimeCodes[bit] = now;
        }
    }
    return true;
}

bool CPowerSupplyMerlin::CmdTurnOffDevicePower(uint32_t word) {
    for (uint32_t bit = 0; bit <= 5; bit++) {
        if ((word >> bit & 1) != 0) {
            m_powerOnTimeCodes[bit] = kNotPowered;
        }
    }
    return true;
}

// Serves only the GPIO overview request, which prints through the configurator and leaves the
// record as it was.
bool CPowerSupplyMerlin::MeasurementsReadGet(sPowerSupplyMeasurements* record) {
    if (record == nullptr || record->request != sPowerSupplyMeasurements::kPrintGpioOverview ||
        CSystemConfigurator::instance == nullptr) {
        return false;
    }
    CSystemConfigurator::instance->GpioInfo();
    return true;
}

// Null, after a log line, means a number outside the map or an entry without a driver. The pin is
// written only for a number inside the map, so callers use it only when they get a driver.
CGPIODriver* CPowerSupplyMerlin::DriverOf(int32_t gpio, const char* operation,
                                          uint16_t* pin) const {
    CGPIODriver* driver = nullptr;
    if (gpio >= 0 && static_cast<size_t>(gpio) < m_board.gpioMap.size()) {
        const sGPIOMapEntry& entry = m_board.gpioMap[static_cast<size_t>(gpio)];
        driver = entry.Driver();
        *pin = entry.pin;
    }
    if (driver == nullptr) {
        CLogger::Print("%s: %s Missing GPIO LUT or driver for GPIO %i\n", Name(), operation, gpio);
    }
    return driver;
}

void CPowerSupplyMerlin::OutputSet(int32_t gpio, int32_t millivolts) {
    uint16_t pin = 0;
    if (CGPIODriver* driver = DriverOf(gpio, "CmdInit", &pin)) {
        // SetVoltage reports failure as 0. It is only logged, so a start-up sequence carries on
        // with the next output.
        if (driver->SetVoltage(pin, millivolts) == 0) {
            CLogger::Print("%s: voltage set failed %d mV\n", Name(), millivolts);
        }
    }
}

void CPowerSupplyMerlin::ClockSet(int32_t gpio, bool enable, uint32_t strengthMa) {
    uint16_t pin = 0;
    if (CGPIODriver* driver = DriverOf(gpio, "CmdInit", &pin)) {
        driver->ClockConfigure(pin, enable, strengthMa);
    }
}

void CPowerSupplyMerlin::SlotSet(int32_t gpio, uint32_t slot) {
    uint16_t pin = 0;
    if (CGPIODriver* driver = DriverOf(gpio, "CmdInit", &pin)) {
        driver->PowerOnOffSlotConfigure(pin, slot);
    }
}

void CPowerSupplyMerlin::ConfigureSet(int32_t gpio, uint16_t attributes) {
    uint16_t pin = 0;
    if (CGPIODriver* driver = DriverOf(gpio, "CmdInit", &pin)) {
        driver->Configure(pin, attributes);
    }
}

void CPowerSupplyMerlin::PlacesServe(std::span<const sSwitchedPlace> places, uint32_t word,
                                     bool on) {
    const size_t module = PowerWordModule(word);
    const uint32_t rails = PowerWordRails(word);
    const char* operation = on ? "CmdTurnOnDevicePower" : "CmdTurnOffDevicePower";
    // Places are switched in table order.
    for (const sSwitchedPlace& place : places) {
        if ((rails & PowerRailBit(place.kind)) == 0) {
            continue;
        }
        // A negative module marks the shared quince supply. It is switched whichever module the
        // word names, and touches neither the mask nor the log.
        if (place.module < 0) {
            if (m_board.power.quinceSupply >= 0) {
                BoardGpioSet(static_cast<uint32_t>(m_board.power.quinceSupply), on);
            }
            continue;
        }
        if (static_cast<size_t>(place.module) != module) {
            continue;
        }
        PlaceServe(module, place.kind, on);
        // The mask changes only on switch-off here: a maskBit of 3 clears 0x8. The check also
        // keeps a negative count out of the shift, where it would be undefined.
        if (!on && place.maskBit >= 0) {
            cameraPowerBitEnable &= ~(1u << place.maskBit);
        }
        if (place.label != nullptr) {
            CLogger::Print(
                "%s: TS: %f %s %s=%x\n", operation,
                static_cast<double>(ClockToSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()))),
                on ? "Enable" : "Disable", place.label, LevelOf(place.loggedGpio));
        }
    }
}

// Used for log lines, so a missing GPIO or driver gives 0 without a message, the same as a low
// level.
int CPowerSupplyMerlin::LevelOf(int32_t gpio) const {
    if (gpio < 0 || static_cast<size_t>(gpio) >= m_board.gpioMap.size()) {
        return 0;
    }
    const sGPIOMapEntry& entry = m_board.gpioMap[static_cast<size_t>(gpio)];
    CGPIODriver* driver = entry.Driver();
    return driver != nullptr ? driver->GpioRead(entry.pin) : 0;
}

bool CPowerSupplyMerlin::TrimTestPasses() {
    const CGPIODriverMerlinBoard* chip = CGPIODriverMerlinBoard::instances[0];
    if (chip == nullptr) {
        return false;
    }
    const uint8_t trim = chip->TrimGet();
    // Passes for 2 and for 4 to 7; 3 fails, as does an absent chip above.
    return trim == 2 || (trim >= 4 && trim <= 7);
}

// The rails of the boards whose modules list them in the board table: sensor and focus rails per
// module, and the one shared quince supply.
uint32_t CPowerSupplyMerlin::ConvertPowerRailBitfields(size_t module, ePowerRail kind) const {
    if (module >= kPowerModuleCount) {
        return 0;
    }
    const uint32_t entry = m_board.power.modules[module].railBits;
    uint32_t bits = 0;
    // The quince bit does not depend on the module's entry, whereas a lower kind is dropped if the
    // entry lacks it. A kind that fits no branch yields a word without rails.
    if (kind == POWER_RAIL_ALL) {
        bits = entry;
    } else if (kind == POWER_RAIL_QUINCE) {
        bits = PowerRailBit(POWER_RAIL_QUINCE);
    } else if (kind < POWER_RAIL_QUINCE) {
        bits = entry & PowerRailBit(kind);
    }
    return PowerWord(module, bits);
}

bool CPowerSupplyMerlin::GetPowerRail(size_t module, ePowerRail kind,
                                      const sPowerRailDescr** list) {
    if (list == nullptr || module >= kPowerModuleCount) {
        return false;
    }
    const sPowerModule& place = m_board.power.modules[module];
    const sPowerRailDescr* found = nullptr;
    if (kind == POWER_RAIL_SENSOR || kind == POWER_RAIL_SENSOR2) {
        found = place.sensorRails;
    } else if (kind == POWER_RAIL_FOCUS) {
        found = place.focusRails;
    } else if (kind == POWER_RAIL_QUINCE) {
        // The same list for each module, though the module number must still be in range.
        found = m_board.power.quinceRails;
    }
    if (found == nullptr) {
        return false;
    }
    *list = found;
    return true;
}

// Works through sensor, focus and quince in that order. True says only that the module number was
// valid, not that a rail was switched.
bool CPowerSupplyMerlin::EnablePowerRail(bool on, size_t module, uint32_t railBits) {
    if (module >= kPowerModuleCount) {
        return false;
    }
    const sPowerModule& place = m_board.power.modules[module];
    if ((railBits & PowerRailBit(POWER_RAIL_SENSOR)) != 0) {
        ForceTurnOnPowerRail(on, place.sensorRails);
    }
    if ((railBits & PowerRailBit(POWER_RAIL_FOCUS)) != 0) {
        ForceTurnOnPowerRail(on, place.focusRails);
    }
    if ((railBits & PowerRailBit(POWER_RAIL_QUINCE)) != 0 && m_board.power.quinceSupply >= 0) {
        BoardGpioSet(static_cast<uint32_t>(m_board.power.quinceSupply), on);
    }
    return true;
}
