// The V93 board: no companion power chip; the cameras' clocks and shutdown lines are ISP pins and
// the wide module's actuator supply is the Jackal expander's buck on I2C bus 3.

#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/POWER/CPowerSupplyBoard.h"

namespace {

constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kJackal = []() -> CGPIODriver* { return CGPIODriverJackal::Instance(); };

enum : uint32_t {
    V93_CLK_ISP_TO_WIDE = 0,
    V93_CLK_ISP_TO_FCAM = 1,
    V93_GPIO_ISP_TO_WIDE_SHDN = 2,
    V93_GPIO_ISP_TO_FCAM_SHDN = 3,
    V93_GPIO_ISP_TO_DISPLAY_FLASH_INT = 4,
    V93_GPIO_ISP_RCAM_TO_STROBE_TRIGGER = 5,
    V93_GPIO_ISP_TO_WIDE_ADC_LDO_SEL = 6,
    V93_GPIO_ISP_TO_STROBE_DRIVER_HWEN = 7,
    V93_PP_CAM_VCM_PVDD_WIDE = 8,
};

constexpr sGPIOMapEntry kV93Map[] = {
    {kIsp, 0, "V93_CLK_ISP_TO_WIDE"},
    {kIsp, 1, "V93_CLK_ISP_TO_FCAM"},
    {kIsp, 4, "V93_GPIO_ISP_TO_WIDE_SHDN"},
    {kIsp, 5, "V93_GPIO_ISP_TO_FCAM_SHDN"},
    {kIsp, 6, "V93_GPIO_ISP_TO_DISPLAY_FLASH_INT"},
    {kIsp, 7, "V93_GPIO_ISP_RCAM_TO_STROBE_TRIGGER"},
    {kIsp, 16, "V93_GPIO_ISP_TO_WIDE_ADC_LDO_SEL"},
    {kIsp, 17, "V93_GPIO_ISP_TO_STROBE_DRIVER_HWEN"},
    {kJackal, 0, "V93_PP_CAM_VCM_PVDD_WIDE"},
};

constexpr sPowerRailDescr kRailWide[] = {
    {RAIL_TOKEN_CLOCK, V93_CLK_ISP_TO_WIDE},
    {RAIL_TOKEN_SHUTDOWN, V93_GPIO_ISP_TO_WIDE_SHDN},
    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailWideAF[] = {
    {RAIL_TOKEN_AF_SUPPLY, V93_PP_CAM_VCM_PVDD_WIDE},
    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFCAM[] = {
    {RAIL_TOKEN_CLOCK, V93_CLK_ISP_TO_FCAM},
    {RAIL_TOKEN_SHUTDOWN, V93_GPIO_ISP_TO_FCAM_SHDN},
    kPowerRailListEnd,
};

// Without a companion chip each device is switched by its own driver alone: sensor, actuator,
// strobe on, and the other way round off.
constexpr sPowerPlace kPlacesOn[] = {
    {sPowerPlace::kWordModule, POWER_RAIL_SENSOR},
    {sPowerPlace::kWordModule, POWER_RAIL_FOCUS},
    {sPowerPlace::kWordModule, POWER_RAIL_STROBE},
};
constexpr sPowerPlace kPlacesOff[] = {
    {sPowerPlace::kWordModule, POWER_RAIL_STROBE},
    {sPowerPlace::kWordModule, POWER_RAIL_FOCUS},
    {sPowerPlace::kWordModule, POWER_RAIL_SENSOR},
};

// The strobe driver's hardware enable.
constexpr sPowerStep kInit[] = {{ePowerStep::kHigh, V93_GPIO_ISP_TO_STROBE_DRIVER_HWEN}};

}  // namespace

void BoardAddV93(sBoard& board) {
    board.gpioMap = kV93Map;
    board.jackal = {3, V93_PP_CAM_VCM_PVDD_WIDE};
    board.extraI2CBuses = 1u << 3;
    board.frontFlash = eFrontFlash::kGecko;
    // Module 0 is the wide camera (sensor, actuator, strobe), module 2 the front one.
    sBoardPower& power = board.power;
    power.name = "PowerSupplyDrvV93";
    power.deviceId = 0xFFFF;
    power.modules[0] = {0x8000000D, kRailWide, kRailWideAF};
    power.modules[1] = {0x80000000};
    power.modules[2] = {0x80000001, kRailFCAM};
    power.placesOn = kPlacesOn;
    power.placesOff = kPlacesOff;
    power.onHeadline = "%s: 0x:%x TS: %f \n";
    power.offHeadline = power.onHeadline;
    power.initSteps = kInit;
    power.allRailsInits = true;
    power.focusSupply = V93_PP_CAM_VCM_PVDD_WIDE;
    board.powerSupplyCreate = &CPowerSupplyBoard::Create;
}
