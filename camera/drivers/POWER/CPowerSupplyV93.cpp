#include "camera/drivers/POWER/CPowerSupplyV93.h"

#include "camera/bases/CGPIODriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

constexpr int32_t kFocusLevelHighMv = 2900;
constexpr int32_t kFocusLevelLowMv = 2400;
constexpr uint16_t kFocusSupplySelector = 0x10;

}  // namespace

CPowerSupplyV93::CPowerSupplyV93(const char* name, CObject* parent, const sBoard& board)
    : CPowerSupply(name, parent, kDeviceId), m_board(board) {
    Run();
    instance = this;
}

CPowerSupply* CPowerSupplyV93::Create(CObject* parent, const sBoard& board) {
    return new CPowerSupplyV93("PowerSupplyDrvV93", parent, board);
}

uint32_t CPowerSupplyV93::ConvertPowerRailBitfields(size_t module, ePowerRail kind) const {
    if (module >= kPowerModuleCount) {
        return 0;
    }
    const uint32_t entry = m_board.power.modules[module].railBits;
    uint32_t bits = 0;
    if (kind == POWER_RAIL_ALL) {
        bits = entry;
    } else if (kind < POWER_RAIL_ALL) {
        bits = entry & PowerRailBit(kind);
    }
    return PowerWord(module, bits);
}

bool CPowerSupplyV93::GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) {
    if (list == nullptr || module >= kPowerModuleCount) {
        return false;
    }
    const sPowerModule& place = m_board.power.modules[module];
    const sPowerRailDescr* found = nullptr;
    if (kind == POWER_RAIL_SENSOR || kind == POWER_RAIL_SENSOR2) {
        found = place.sensorRails;
    } else if (kind == POWER_RAIL_FOCUS) {
        found = place.focusRails;
    }
    if (found == nullptr) {
        return false;
    }
    *list = found;
    return true;
}

bool CPowerSupplyV93::EnablePowerRail(bool on, size_t module, uint32_t railBits) {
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
    return true;
}

void CPowerSupplyV93::CmdInit(bool) {
    // The strobe driver's hardware enable.
    if (m_board.power.strobeEnable != kNoGpio) {
        BoardGpioSet(static_cast<uint32_t>(m_board.power.strobeEnable), true);
    }
}

void CPowerSupplyV93::TurnOnAllRail() {
    CLogger::Print("%s: TS: %f \n", "TurnOnAllRail", static_cast<double>(Seconds()));
    CmdInit(false);
}

bool CPowerSupplyV93::CmdTurnOnDevicePower(uint32_t word) {
    Mark(FWMARK_EVENT_MERLIN_POWERON_START);
    CLogger::Print("%s: 0x:%x TS: %f \n", "CmdTurnOnDevicePower", word,
                   static_cast<double>(Seconds()));
    const size_t module = PowerWordModule(word);
    const uint32_t rails = PowerWordRails(word);
    if (module < kPowerModuleCount) {
        for (ePowerRail kind : {POWER_RAIL_SENSOR, POWER_RAIL_FOCUS, POWER_RAIL_STROBE}) {
            if ((rails & PowerRailBit(kind)) != 0) {
                PlaceServe(module, kind, true);
            }
        }
    }
    Mark(FWMARK_EVENT_MERLIN_POWERON_DONE);
    return true;
}

bool CPowerSupplyV93::CmdTurnOffDevicePower(uint32_t word) {
    CLogger::Print("%s: 0x:%x TS: %f \n", "CmdTurnOffDevicePower", word,
                   static_cast<double>(Seconds()));
    const size_t module = PowerWordModule(word);
    const uint32_t rails = PowerWordRails(word);
    if (module < kPowerModuleCount) {
        for (ePowerRail kind : {POWER_RAIL_STROBE, POWER_RAIL_FOCUS, POWER_RAIL_SENSOR}) {
            if ((rails & PowerRailBit(kind)) != 0) {
                PlaceServe(module, kind, false);
            }
        }
    }
    return true;
}

CGPIODriver* CPowerSupplyV93::FocusSupplyDriver(uint16_t* pin) const {
    const int32_t gpio = m_board.power.focusSupply;
    if (gpio < 0 || static_cast<size_t>(gpio) >= m_board.gpioMap.size()) {
        return nullptr;
    }
    const sGPIOMapEntry& entry = m_board.gpioMap[static_cast<size_t>(gpio)];
    *pin = entry.pin;
    return entry.Driver();
}

bool CPowerSupplyV93::MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t) {
    if (source != POWER_OUTPUT_FOCUS_VOLTAGE && source != POWER_OUTPUT_FOCUS_LEVEL) {
        KFX_ERROR("%s %s: %x not supported", Name(), "MiscOutputSet", source);
        return false;
    }
    uint16_t pin = 0;
    CGPIODriver* driver = FocusSupplyDriver(&pin);
    if (driver == nullptr) {
        KFX_ERROR("%s: %s Missing GPIO LUT or driver for RCAM wide", Name(), "MiscOutputSet");
        return false;
    }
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

uint32_t CPowerSupplyV93::ManualConversionRead(uint16_t index, uint16_t regOffset) {
    if (regOffset == kFocusSupplySelector) {
        uint16_t pin = 0;
        CGPIODriver* driver = FocusSupplyDriver(&pin);
        return driver != nullptr ? static_cast<uint32_t>(driver->GetOutputs(index, false))
                                 : kNoConversion;
    }
    if (regOffset != 0) {
        KFX_ERROR("%s %s: index 0x%x/regOffset 0x%x not supported", Name(), "ManualConversionRead",
                  index, regOffset);
    }
    return kNoConversion;
}

bool CPowerSupplyV93::MeasurementsReadGet(sPowerSupplyMeasurements* record) {
    if (record == nullptr || record->request != sPowerSupplyMeasurements::kPrintGpioOverview ||
        CSystemConfigurator::instance == nullptr) {
        return false;
    }
    CSystemConfigurator::instance->GpioInfo();
    return true;
}
