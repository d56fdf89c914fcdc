#include "camera/drivers/POWER/CPowerSupplyV8x.h"

#include <cstdio>

#include "camera/bases/CGPIODriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/POWER/CCD3710.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr int32_t kFocusSupply = 57;
constexpr uint32_t kOnlyQuince = 0x20;
constexpr int kSettleMs = 5;
constexpr int kOffSettleMs = 1;
constexpr int kDacSettleMs = 10;
constexpr float kSpadMv = -19750.0f;
constexpr float kPositiveMv = 7300.0f;

// The places of the board, in the order in which they are switched.
constexpr CPowerSupplyMerlin::sSwitchedPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "FCAM CAM2_SHUTDOWN", 15, 2},
    {3, POWER_RAIL_SENSOR, "FINCH_SHUTDOWN", 16, 3},
    {-1, POWER_RAIL_QUINCE, nullptr, kNoGpio, -1},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 20, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 21, 7},
    {1, POWER_RAIL_SENSOR, "TELE_SHUTDOWN", 42, 1},
    {0, POWER_RAIL_FOCUS, "WIDE_AF_SHUTDOWN", 57, 10},
    {1, POWER_RAIL_FOCUS, "TELE_AF_SHUTDOWN", 57, 11},
    {0, POWER_RAIL_STROBE, nullptr, kNoGpio, -1},
    {1, POWER_RAIL_STROBE, nullptr, kNoGpio, -1},
    {4, POWER_RAIL_STROBE, nullptr, kNoGpio, -1},
};

constexpr sConfigScript G(uint16_t gpio, uint8_t level = 1) {
    return {gpio, level, SCRIPT_GPIO};
}
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
constexpr sConfigScript kEnd{0, 0, SCRIPT_END};

constexpr sConfigScript kTwoChipRails[] = {
    G(9, 0), G(10, 0), G(28), W(1),  G(31), G(19), G(22), W(1),  G(35), G(49), W(2),  G(11),
    G(12),   G(14),    W(1),  G(20), W(7),  G(57), G(33), G(34), W(1),  G(21), G(37), G(29),
    W(2),    G(16),    G(36), G(32), G(13), W(2),  G(15), G(47), G(56), G(43), G(51), G(46),
    W(1),    G(48),    G(50), G(55), G(9),  G(52), G(54), G(53), W(2),  G(39), G(40), G(41),
    W(1),    G(42),    G(10), G(23), G(17), G(25), G(26), G(30), kEnd,
};
static_assert(std::size(kTwoChipRails) == 57);

constexpr sConfigScript kOneChipRails[] = {
    G(28), G(31), G(19), G(22), W(1),  G(35), G(49), W(2),  G(11), G(12), G(14),
    W(1),  G(20), W(7),  G(57), G(33), G(22), W(1),  G(21), G(37), G(29), W(2),
    G(16), G(58), G(13), W(2),  G(15), G(59), G(54), G(53), W(2),  G(39), G(41),
    W(1),  G(42), G(23), G(17), G(25), G(26), G(30), kEnd,
};
static_assert(std::size(kOneChipRails) == 41);

}  // namespace

CPowerSupplyV8x::CPowerSupplyV8x(const char* name, CObject* parent, const sBoard& board)
    : CPowerSupplyMerlin(name, parent, board) {}

CPowerSupplyV8x::~CPowerSupplyV8x() {
    delete m_dac;
}

CPowerSupply* CPowerSupplyV8x::Create(CObject* parent, const sBoard& board) {
    return new CPowerSupplyV8x("PowerSupplyDrvV8x", parent, board);
}

void CPowerSupplyV8x::CmdInit(bool reset) {
    Mark(FWMARK_EVENT_MERLIN_INIT_START);
    CLogger::Print("%s: TS: %f \n", "CmdInit", static_cast<double>(Seconds()));
    if (TrimTestPasses()) {
        OutputSet(30, 3000);
        OutputSet(33, 1950);
        OutputSet(35, 1950);
        OutputSet(37, 1200);
    }
    OutputSet(53, 1950);
    ConfigureSet(27, 2);
    if (V8xTwoChips(m_board.identity)) {
        const struct {
            int32_t gpio;
            int32_t mv;
        } outputs[] = {{32, 2925}, {34, 2925}, {36, 1200}, {47, 3300}, {48, 3000},
                       {50, 3300}, {51, 2925}, {52, 2925}, {55, 1200}};
        for (const auto& output : outputs) {
            OutputSet(output.gpio, output.mv);
        }
        for (int32_t gpio : {11, 12, 39}) {
            ClockSet(gpio, false, 8);
        }
        ClockSet(13, true, 8);
        ClockSet(14, true, 8);
        SlotSet(38, 1);
        BoardGpioSet(9, false);
        BoardGpioSet(10, false);
        for (uint32_t gpio : {47u, 56u, 43u, 46u, 48u, 50u, 55u, 9u, 40u, 10u}) {
            BoardGpioSet(gpio, true);
        }
        kfx::os::TaskDelay(kDacSettleMs);
        if (m_dac == nullptr && CSystemConfigurator::instance != nullptr) {
            if (CSMBusController* bus = CSystemConfigurator::instance->SMBInstanceGet(kDacBus)) {
                char name[48];
                std::snprintf(name, sizeof(name), "%sVSPAD", Name());
                m_dac = new CCD3710(name, this, bus);
            }
        }
        MiscOutputSet(POWER_OUTPUT_VNEG, kSpadMv, -1, kNoChannel);
        MiscOutputSet(POWER_OUTPUT_VPOS, kPositiveMv, -1, kNoChannel);
    } else {
        OutputSet(49, 3300);
        if (m_board.identity.opticalBdId == 9) {
            for (int32_t gpio : {11, 12, 39}) {
                ClockSet(gpio, false, 8);
            }
        }
        SlotSet(58, 0);
        SlotSet(59, 0);
    }
    for (uint32_t gpio : {29u, 41u, 17u, 23u, 25u, 26u, 28u, 31u, 38u, 49u, 30u}) {
        BoardGpioSet(gpio, true);
    }
    if (reset) {
        CmdTurnOnPower(3, POWER_RAIL_ALL);  // The front infrared camera comes back after a reset.
    }
    Mark(FWMARK_EVENT_MERLIN_INIT_DONE);
}

void CPowerSupplyV8x::TurnOnAllRail() {
    CLogger::Print("%s: TS: %f \n", "TurnOnAllRail", static_cast<double>(Seconds()));
    CmdInit(false);
    if (V8xTwoChips(m_board.identity)) {
        sendScript(std::size(kTwoChipRails), kTwoChipRails);
    } else {
        sendScript(std::size(kOneChipRails), kOneChipRails);
    }
}

bool CPowerSupplyV8x::CmdTurnOnDevicePower(uint32_t word) {
    Mark(FWMARK_EVENT_MERLIN_POWERON_START);
    CLogger::Print("%s: 0x:%x TS: %f \n", "CmdTurnOnDevicePower", word,
                   static_cast<double>(Seconds()));
    PlacesServe(kPlaces, word, true);
    if (PowerWordRails(word) != kOnlyQuince) {
        kfx::os::TaskDelay(kSettleMs);
    }
    cameraPowerBitEnable |= word & 0xFFFF;
    CPowerSupplyMerlin::CmdTurnOnDevicePower(word);
    Mark(FWMARK_EVENT_MERLIN_POWERON_DONE);
    return true;
}

bool CPowerSupplyV8x::CmdTurnOffDevicePower(uint32_t word) {
    CLogger::Print("%s: 0x:%x TS: %f \n", "CmdTurnOffDevicePower", word,
                   static_cast<double>(Seconds()));
    PlacesServe(kPlaces, word, false);
    kfx::os::TaskDelay(kOffSettleMs);
    CPowerSupplyMerlin::CmdTurnOffDevicePower(word);
    return true;
}

CGPIODriver* CPowerSupplyV8x::FocusSupply(uint16_t* pin) const {
    if (kFocusSupply >= static_cast<int32_t>(m_board.gpioMap.size())) {
        return nullptr;
    }
    *pin = m_board.gpioMap[kFocusSupply].pin;
    return m_board.gpioMap[kFocusSupply].Driver();
}

bool CPowerSupplyV8x::MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel) {
    switch (source) {
    case POWER_OUTPUT_FOCUS_VOLTAGE:
    case POWER_OUTPUT_FOCUS_LEVEL: {
        uint16_t pin = 0;
        CGPIODriver* driver = FocusSupply(&pin);
        if (driver == nullptr) {
            KFX_ERROR("%s: %s Missing GPIO LUT or driver for RCAM wide", Name(), "MiscOutputSet");
            return false;
        }
        const int32_t mv = source == POWER_OUTPUT_FOCUS_VOLTAGE ? static_cast<int32_t>(level)
                           : flag == 0                          ? 2900
                                                                : 2400;
        if (driver->SetVoltage(pin, mv) == 0) {
            KFX_ERROR("%s: voltage set failed %d mV", Name(), mv);
            return false;
        }
        return true;
    }
    case POWER_OUTPUT_AVDD2: {
        int32_t gpio = kNoGpio;
        int32_t raised = 0;
        switch (channel) {
        case 0:
            gpio = 35, raised = 2400;
            break;
        case 4:
            gpio = 33, raised = 2550;
            break;
        case 1:
            gpio = 53, raised = 2550;
            break;
        default:
            KFX_ERROR("%s: ch (%zu) not supported", Name(), channel);
            return false;
        }
        uint16_t pin = 0;
        CGPIODriver* driver = DriverOf(gpio, "MiscOutputSet", &pin);
        return driver == nullptr || driver->SetVoltage(pin, flag != 0 ? raised : 1950) != 0;
    }
    case POWER_OUTPUT_VPOS:
    case POWER_OUTPUT_VNEG:
        if (m_dac == nullptr) {
            KFX_ERROR("%s: %s pVSPAD not initialized", Name(), "MiscOutputSet");
            return false;
        }
        return m_dac->SetVoutLevel(source, level) == 1;
    default:
        KFX_ERROR("%s %s: %x not supported", Name(), "MiscOutputSet", source);
        return false;
    }
}

uint32_t CPowerSupplyV8x::ManualConversionRead(uint16_t index, uint16_t regOffset) {
    CGPIODriver* driver = nullptr;
    if (regOffset == 0 || regOffset == 1) {
        driver = CGPIODriverMerlinBoard::instances[regOffset];
    } else if (regOffset == 0x10) {
        uint16_t pin = 0;
        driver = FocusSupply(&pin);
    } else {
        KFX_ERROR("%s %s: index 0x%x/regOffset 0x%x not supported", Name(), "ManualConversionRead",
                  index, regOffset);
        return kNoConversion;
    }
    return driver != nullptr ? static_cast<uint32_t>(driver->GetOutputs(index, false))
                             : kNoConversion;
}
