// The K512 board: one Merlin chip on SPMI bus 0 (clock: ISP clock 0; reset: ISP pin 13) feeds the
// left and right cameras and the time-of-flight camera.

#include "camera/board/CSystemConfigurator.h"
#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyK512.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kPmu = &CGPIODriverMerlinBoard::Instance<0>;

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
static_assert(std::size(kMap) == 31);
constexpr uint32_t kShared[] = {19, 4, 2, 24};
constexpr uint32_t K512_GPIO_GANNET_TO_PMU_INT = 17;
constexpr int32_t kRaisedAtInit[] = {0};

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

}  // namespace

void BoardAddK512(sBoard& board) {
    board.gpioMap = kMap;
    board.sharedGpios = kShared;
    board.gpioRaisedAtInit = kRaisedAtInit;
    board.merlins[0] = {"GPIODrvPMU", 0, 8, true, kNoGpio, kNoGpio};
    board.extraI2CBuses = 1u << 5;
    board.gannetInterrupt = K512_GPIO_GANNET_TO_PMU_INT;
    board.power.modules[0] = {0x80000001, kRailWide};
    board.power.modules[1] = {0x80000001};
    board.power.modules[2] = {0x80000001, kRailECAM};
    board.power.modules[3] = {0x80000001, kRailECAM};
    board.power.modules[4] = {0x80000001, kRailSWide};
    board.power.modules[5] = {0x80000009, kRailGannet};
    board.powerSupplyCreate = &CPowerSupplyK512::Create;
}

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
    const bool cleared =
        configurator != nullptr && configurator->GpioIsrClear(K512_GPIO_GANNET_TO_PMU_INT) == 0;
    CLogger::Print("%s GPIO %d\n", "GannetIntClearK512", K512_GPIO_GANNET_TO_PMU_INT);
    return cleared;
}
