// The K512 board: one Merlin chip on SPMI bus 0 (clock: ISP clock 0; reset: ISP pin 13) feeds the
// left and right cameras and the time-of-flight camera.

#include "camera/board/CSystemConfigurator.h"
#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyBoard.h"
#include "kfx/core/CLogger.h"

namespace {

// The table stores functions that fetch a driver, not drivers, so it can be a compile-time
// constant. The lambda converts the ISP driver's pointer to the base type that the getter returns.
constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kPmu = &CGPIODriverMerlinBoard::Instance<0>;

// The position in this array is the GPIO number used in the rest of the file, not the chip's own
// pin. Number 13, for example, is pin 9 of the Merlin chip, and ISP pin 13 is number 8.
constexpr sGPIOMapEntry kMap[] = {
    {kIsp, 0, "K512_ISP_TO_CAM_PMU1_24M"},
    {kIsp, 1, "K512_ISP_TO_FCAM_12M"},
    {kIsp, 2, "K512_CLK_ISP_TO_SHARE_12M"},
    {kIsp, 3, "K512_CLK_ISP_TO_SHRIKE_12M"},
    {kIsp, 5, "K512_GPIO_ISP_TO_ECAM_SHDN"},
    {kIsp, 6, "K512_GPIO_ISP_TO_DISPLAY_FLASH_INT"},
    {kIsp, 7, "K512_GPIO_ISP_RCAM_TO_STROBE_TRIGGER"},
    {kIsp, 12, "K512_GPIO_ISP_TO_FCAM_SHDN"},
    {kIsp, 13, "K512_GPIO_ISP_TO_PMU_RESET"},
    {kPmu, 0, "K512_CLK_PMU_TO_VCAM_R_24M"},
    {kPmu, 1, "K512_CLK_PMU_TO_VCAM_L_24M"},
    {kPmu, 4, "K512_GPIO_PMU_TO_GANNET_SHDN"},
    {kPmu, 8, "K512_GPIO_CAM_PMU_TO_VCAMR_LDO_EN"},
    {kPmu, 9, "K512_GPIO_CAM_PMU_TO_VCAM_L_SHDN"},
    {kPmu, 10, "K512_GPIO_CAM_PMU_TO_VCAM_R_SHDN"},
    {kPmu, 11, "K512_GPIO_CAM_PMU_TO_VCAML_LDO_EN"},
    {kPmu, 12, "K512_GPIO_PMU_TO_GANNET_PMU_EN"},
    {kPmu, 14, "K512_GPIO_GANNET_TO_PMU_INT"},
    {kPmu, 15, "K512_GPIO_PMU_TO_GANNET_LDO_EN"},
    {kPmu, 17, "K512_PP_CAM_PMU1_VDDL_BUCK0"},
    {kPmu, 18, "K512_PMU_PP3V3_MERLIN_LDO1"},
    {kPmu, 19, "K512_PMU_PP3V0_GANNET_RX_AVDDH"},
    {kPmu, 20, "K512_PMU_PP3V0_QUINCE"},
    {kPmu, 21, "K512_PMU_PP3V3_GANNET_TX_AVDDH"},
    {kPmu, 22, "K512_PMU_PP2V85_ECAM_AVDD"},
    {kPmu, 23, "K512_PMU_PP2V85_VCAML_AVDDH1"},
    {kPmu, 24, "K512_PMU_PP2V85_VCAMR_AVDDH1"},
    {kPmu, 25, "K512_PMU_PP1V215_VCAML_VDDL"},
    {kPmu, 26, "K512_PMU_PP1V215_VCAMR_VDDL"},
    {kPmu, 27, "K512_PMU_MERLIN_LDO10_SPARE"},
    {kPmu, 28, "K512_PP1V8_CAM_PMU1_IO_SW"},
};
// Catches an entry added or dropped by accident, which would shift the later numbers used by the
// rails, places and scripts. It does not notice two entries that trade places.
static_assert(std::size(kMap) == 31);
// Numbers 4, 2 and 24 are the lines of kRailECAM, which modules 2 and 3 both use; 2 also clocks
// the time-of-flight camera. Number 19 is in no rail list and is raised by the initialisation
// steps.
constexpr uint32_t kShared[] = {19, 4, 2, 24};
// A position in kMap, where entry 17 is the Merlin chip's pin 14; the log lines below print 17 as
// well.
constexpr uint32_t K512_GPIO_GANNET_TO_PMU_INT = 17;
// Entry 0 is the Merlin chip's 24 MHz clock from the ISP.
constexpr int32_t kRaisedAtInit[] = {0};

// The wide camera hangs on the left camera's lines (VCAM_L) and the super-wide one on the right
// camera's (VCAM_R), so their numbers must not be mixed.
constexpr sPowerRailDescr kRailWide[] = {
    {RAIL_TOKEN_CLOCK, 10}, {RAIL_TOKEN_SHUTDOWN, 13}, {RAIL_TOKEN_AVDD, 25},
    {RAIL_TOKEN_AVDD2, 15}, {RAIL_TOKEN_DVDD, 27},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailSWide[] = {
    {RAIL_TOKEN_CLOCK, 9},  {RAIL_TOKEN_SHUTDOWN, 14}, {RAIL_TOKEN_AVDD, 26},
    {RAIL_TOKEN_AVDD2, 12}, {RAIL_TOKEN_DVDD, 28},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailECAM[] = {
    {RAIL_TOKEN_AVDD, 24},
    {RAIL_TOKEN_CLOCK, 2},
    {RAIL_TOKEN_SHUTDOWN, 4},
    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailGannet[] = {
    {RAIL_TOKEN_CLOCK, 2},  {RAIL_TOKEN_SHUTDOWN, 11},   {RAIL_TOKEN_AVDD, 21},
    {RAIL_TOKEN_AVDD2, 23}, {RAIL_TOKEN_PMU_ENABLE, 16}, {RAIL_TOKEN_DVDD, 18},
    kPowerRailListEnd,
};

// The places of the board, in the order in which they are switched. Position 1 has no camera of
// its own.
constexpr sPowerPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "ECAML CAM2_SHUTDOWN", 4, 2},
    {3, POWER_RAIL_SENSOR, "ECAMR CAM3_SHUTDOWN", 4, 3},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 13, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 14, 7},
    {5, POWER_RAIL_SENSOR, "GANNET_SHUTDOWN", 11, 8},
    {1, POWER_RAIL_SENSOR, "TELE not supported", kNoGpio, 1},
    {5, POWER_RAIL_STROBE, nullptr, kNoGpio, 9},
};

using enum ePowerStep;
using enum ePowerWhen;
constexpr int32_t kDacWaitTicks = 2;

// The steps use kMap numbers, and the order matters: 19 is set to 1400 mV before it is raised, and
// 20 gets its 3300 mV well before its own kHigh. The DAC is created before it is reset and
// programmed.
constexpr sPowerStep kInit[] = {
    {kOutput, 19, 1400},
    {kHigh, 19},
    {kOutput, 27, 1200, kTrimPasses},
    {kOutput, 28, 1200, kTrimPasses},
    {kOutput, 24, 2850},
    {kOutput, 25, 2850},
    {kOutput, 26, 2850},
    {kHigh, 30},
    {kOutput, 22, 3000},
    {kOutput, 21, 3000},
    {kOutput, 23, 3300},
    {kOutput, 20, 3300},
    {kConfigure, 17, 0x2820},  // Input, interrupt on both edges: the time-of-flight camera's line.
    {kSlot, 11, 1},
    {kSlot, 16, 2},
    {kSlot, 16, 1},
    {kSlot, 18, 1},
    {kClockOn, 2, 8},
    {kHigh, 20},
    {kDacCreate, kNoGpio, kDacWaitTicks},
    {kDacReset},
    {kDacProgram},
};

// The second field depends on the kind of entry: here it is the level 1, so the script only ever
// raises lines, while W stores its wait there.
constexpr sConfigScript G(uint16_t gpio) {
    return {gpio, 1, SCRIPT_GPIO};
}
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
constexpr sConfigScript kAllRails[] = {
    G(19), G(27), G(28), W(1),  G(15), G(12), G(25), G(26), W(2), G(9),  G(10), W(1),
    G(13), G(14), G(24), G(16), G(21), G(18), G(2),  W(1),  G(4), G(11), W(2),  {0, 0, SCRIPT_END},
};
static_assert(std::size(kAllRails) == 24);

}  // namespace

// The spans and rail lists point at the constants above, which have static storage and so outlive
// any sBoard. The identity is not consulted: every K512 gets the same description.
void BoardAddK512(sBoard& board) {
    board.gpioMap = kMap;
    board.sharedGpios = kShared;
    board.gpioRaisedAtInit = kRaisedAtInit;
    // The 0 and 8 are kMap numbers for the chip's clock and its reset, ISP pins 0 and 13.
    board.merlins[0] = {"GPIODrvPMU", 0, 8, true, kNoGpio, kNoGpio};
    board.extraI2CBuses = 1u << 5;
    board.gannetInterrupt = K512_GPIO_GANNET_TO_PMU_INT;
    sBoardPower& power = board.power;
    power.name = "PowerSupplyDrvK512";
    power.deviceId = 0xADAA;
    power.infoClass = "CPowerSupplyMerlin";
    power.modules[0] = {0x80000001, kRailWide};
    // Position 1 has no camera, so its module gets no rail list.
    power.modules[1] = {0x80000001};
    power.modules[2] = {0x80000001, kRailECAM};
    power.modules[3] = {0x80000001, kRailECAM};
    power.modules[4] = {0x80000001, kRailSWide};
    power.modules[5] = {0x80000009, kRailGannet};
    power.quinceShared = true;
    power.placesOn = kPlaces;
    // One list serves both directions, so an edit to kPlaces changes switching on and switching
    // off alike.
    power.placesOff = kPlaces;
    power.placeLog = ePlaceLog::kIndented;
    power.onHeadline = "%s: ch %zu ctr 0x:%x TS: %f \n";
    power.offHeadline = power.onHeadline;
    power.headlineShowsModule = true;
    power.offSettleTicks = 1;
    power.tracksPower = true;
    power.initHeadline = "%s: TS: %f optical id %x\n";
    power.initSteps = kInit;
    power.allRailsInits = true;
    power.allRailsScript = kAllRails;
    power.avdd2 = eAvdd2::kFixed;
    power.measuringChips = 1;
    // The same bus that the BackGannet row of kK512 names for its sensor.
    power.dacBus = 6;
    power.dacSpadMv = -19750.0f;
    power.dacPositiveMv = 6800.0f;
    power.dacKeepsLevels = true;
    power.dacHealthCheck = true;
    board.powerSupplyCreate = &CPowerSupplyBoard::Create;
}

// Returns true when the configurator reports 0. The log line comes before the null check, so a
// request made without a configurator is still logged, and then fails with false.
bool GannetIntRegisterK512(bool enable, SemaphoreId semaphore) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    CLogger::Print("%s GPIO %d %s\n", "GannetIntRegisterK512", K512_GPIO_GANNET_TO_PMU_INT,
                   enable ? "En" : "Dis");
    if (configurator == nullptr) {
        return false;
    }
    return (enable ? configurator->GpioIsrRegister(K512_GPIO_GANNET_TO_PMU_INT, semaphore)
                   : configurator->GpioIsrUnregister(K512_GPIO_GANNET_TO_PMU_INT, semaphore)) == 0;
}

bool GannetIntClearK512() {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    // The null test comes first and short-circuits the call. The log line that follows is printed
    // in either case and does not tell whether the clear succeeded; only the return value does.
    const bool cleared =
        configurator != nullptr && configurator->GpioIsrClear(K512_GPIO_GANNET_TO_PMU_INT) == 0;
    CLogger::Print("%s GPIO %d\n", "GannetIntClearK512", K512_GPIO_GANNET_TO_PMU_INT);
    return cleared;
}
