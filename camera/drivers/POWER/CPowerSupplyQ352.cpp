#include "camera/drivers/POWER/CPowerSupplyQ352.h"

#include "camera/bases/CGPIODriver.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int32_t kFocusSupply = 32;
constexpr uint32_t kOnlyQuince = 0x20;
constexpr int kSettleMs = 5;
constexpr int kOffSettleMs = 1;

// The places of the board, in the order in which they are switched.
constexpr CPowerSupplyMerlin::sSwitchedPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "FCAM CAM2_SHUTDOWN", 8, 2},
    {3, POWER_RAIL_SENSOR, "FINCH_SHUTDOWN", 9, 3},
    {-1, POWER_RAIL_QUINCE, nullptr, kNoGpio, -1},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 13, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 14, 7},
    {0, POWER_RAIL_FOCUS, "WIDE_AF_SHUTDOWN", 32, 10},
    {0, POWER_RAIL_STROBE, nullptr, kNoGpio, -1},
    {4, POWER_RAIL_STROBE, nullptr, kNoGpio, -1},
};

constexpr sConfigScript G(uint16_t gpio) {
    return {gpio, 1, SCRIPT_GPIO};
}
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
constexpr sConfigScript kAllRails[] = {
    G(21),
    W(1),
    G(24),
    G(12),
    G(15),
    W(1),
    G(28),
    W(2),
    G(4),
    G(5),
    G(7),
    G(26),
    G(27),
    G(15),
    W(1),
    G(13),
    G(14),
    W(7),
    G(32),
    G(30),
    G(22),
    W(2),
    G(9),
    G(29),
    G(25),
    G(6),
    W(2),
    G(8),
    G(12),
    G(7),
    G(33),
    G(16),
    G(10),
    G(18),
    G(19),
    G(23),
    {0, 0, SCRIPT_END},
};
static_assert(std::size(kAllRails) == 37);

}  // namespace

CPowerSupplyQ352::CPowerSupplyQ352(const char* name, CObject* parent, const sBoard& board)
    : CPowerSupplyMerlin(name, parent, board) {}

CPowerSupply* CPowerSupplyQ352::Create(CObject* parent, const sBoard& board) {
    return new CPowerSupplyQ352("PowerSupplyDrvQ352", parent, board);
}

void CPowerSupplyQ352::CmdInit(bool reset) {
    Mark(FWMARK_EVENT_MERLIN_INIT_START);
    CLogger::Print("%s: TS: %f \n", "CmdInit", static_cast<double>(Seconds()));
    const sBoardIdentity& id = m_board.identity;
    const bool early = Q352IsEarly(id);
    if (early) {
        OutputSet(27, 2925);
    }
    OutputSet(25, 2925);
    if (TrimTestPasses()) {
        OutputSet(26, 1950);
        OutputSet(28, 1950);
    }
    BoardGpioSet(31, true);
    ClockSet(4, false, 8);
    ClockSet(5, false, 8);
    ClockSet(6, true, 8);
    ClockSet(7, true, 8);
    ConfigureSet(20, 2);
    const uint32_t card = id.HasDevelopmentFlag() ? 8 : id.opticalBdId;
    if (card == 0 || card == 8 || (id.boardRev == 1 && card == sBoardIdentity::kNoOpticalCard)) {
        BoardGpioSet(7, true);
    } else {
        BoardGpioSet(33, true);
    }
    for (uint32_t gpio : {10u, 16u, 18u, 19u, 21u, 24u, 23u}) {
        BoardGpioSet(gpio, true);
    }
    kfx::os::TaskDelay(1);
    BoardGpioSet(22, true);
    if (reset) {
        CmdTurnOnPower(3, POWER_RAIL_ALL);  // The front infrared camera comes back after a reset.
    }
    Mark(FWMARK_EVENT_MERLIN_INIT_DONE);
}

void CPowerSupplyQ352::TurnOnAllRail() {
    CLogger::Print("%s: TS: %f \n", "TurnOnAllRail", static_cast<double>(Seconds()));
    sendScript(std::size(kAllRails), kAllRails);
}

bool CPowerSupplyQ352::CmdTurnOnDevicePower(uint32_t word) {
    Mark(FWMARK_EVENT_MERLIN_POWERON_START);
    CLogger::Print("%s: ch:%zu ctrlWord:0x:%x TS: %f \n", "CmdTurnOnDevicePower",
                   PowerWordModule(word), word, static_cast<double>(Seconds()));
    PlacesServe(kPlaces, word, true);
    if (PowerWordRails(word) != kOnlyQuince) {
        kfx::os::TaskDelay(kSettleMs);
    }
    cameraPowerBitEnable |= word & 0xFFFF;
    CPowerSupplyMerlin::CmdTurnOnDevicePower(word);
    Mark(FWMARK_EVENT_MERLIN_POWERON_DONE);
    return true;
}

bool CPowerSupplyQ352::CmdTurnOffDevicePower(uint32_t word) {
    CLogger::Print("%s: ch %zu, ctrlWord: 0x%x TS: %f \n", "CmdTurnOffDevicePower",
                   PowerWordModule(word), word, static_cast<double>(Seconds()));
    PlacesServe(kPlaces, word, false);
    kfx::os::TaskDelay(kOffSettleMs);
    CPowerSupplyMerlin::CmdTurnOffDevicePower(word);
    return true;
}

bool CPowerSupplyQ352::MiscOutputSet(ePowerOutputSrc source, float level, int flag,
                                     size_t channel) {
    uint16_t pin = 0;
    switch (source) {
    case POWER_OUTPUT_FOCUS_VOLTAGE:
    case POWER_OUTPUT_FOCUS_LEVEL: {
        CGPIODriver* driver = nullptr;
        if (kFocusSupply < static_cast<int32_t>(m_board.gpioMap.size())) {
            driver = m_board.gpioMap[kFocusSupply].Driver();
            pin = m_board.gpioMap[kFocusSupply].pin;
        }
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
        const int32_t mv = flag == 0 ? 2900 : 2400;
        if (driver->SetVoltage(pin, mv) == 0) {
            KFX_ERROR("%s: voltage set failed %d mV", Name(), mv);
            return false;
        }
        return true;
    }
    case POWER_OUTPUT_AVDD2: {
        int32_t gpio = kNoGpio;
        int32_t mv = 1950;
        if (channel == 0) {
            gpio = 28;
            mv = flag != 0 ? 2400 : 1950;
        } else if (channel == 4) {
            gpio = 26;
            mv = flag != 0 ? 2550 : 1950;
        } else {
            KFX_ERROR("%s: ch (%zu) not supported", Name(), channel);
            return false;
        }
        uint16_t outputPin = 0;
        CGPIODriver* driver = DriverOf(gpio, "MiscOutputSet", &outputPin);
        return driver == nullptr || driver->SetVoltage(outputPin, mv) != 0;
    }
    default:
        KFX_ERROR("%s %s: %x not supported", Name(), "MiscOutputSet", source);
        return false;
    }
}

uint32_t CPowerSupplyQ352::ManualConversionRead(uint16_t index, uint16_t regOffset) {
    CGPIODriver* driver = nullptr;
    if (regOffset == 0) {
        driver = CGPIODriverMerlinBoard::instances[0];
    } else if (regOffset == 0x10) {
        if (kFocusSupply < static_cast<int32_t>(m_board.gpioMap.size())) {
            driver = m_board.gpioMap[kFocusSupply].Driver();
        }
    } else {
        KFX_ERROR("%s %s: index 0x%x/regOffset 0x%x not supported", Name(), "ManualConversionRead",
                  index, regOffset);
        return kNoConversion;
    }
    return driver != nullptr ? static_cast<uint32_t>(driver->GetOutputs(index, false))
                             : kNoConversion;
}
