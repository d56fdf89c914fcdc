// The Q352 board: one Merlin chip on SPMI bus 0 feeds the cameras' supplies, clocks and shutdown
// lines; the ISP's clock 0 and pin 4 are the chip's clock and reset.

#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyQ352.h"

namespace {

constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kPmu = &CGPIODriverMerlinBoard::Instance<0>;
constexpr GPIODriverGetter kJackal = []() -> CGPIODriver* { return CGPIODriverJackal::Instance(); };

template <bool Early>
constexpr std::array<sGPIOMapEntry, 34> Map() {
    return {{
        {kIsp, 0, "Q352_ISP_TO_CAM_PMU1_24M"},
        {kIsp, 4, "Q352_GPIO_ISP_TO_CAM_PMU1_RESET"},
        {kIsp, 6, "Q352_GPIO_ISP_TO_DISPLAY_FLASH_INT"},
        {kIsp, 7, "Q352_GPIO_ISP_RCAM_TO_STROBE_TRIGGER"},
        {kPmu, 0, "Q352_CLK_CAM_PMU1_TO_WIDE"},
        {kPmu, 1, "Q352_CLK_CAM_PMU1_TO_SWIDE"},
        {kPmu, 2, "Q352_CLK_CAM_PMU1_TO_FCAM"},
        {kPmu, 3, "Q352_CLK_CAM_PMU1_TO_IRCAM"},
        {kPmu, 4, "Q352_GPIO_CAM_PMU1_TO_FCAM_SHDN"},
        {kPmu, 5, "Q352_GPIO_CAM_PMU1_TO_IRCAM_SHDN"},
        {kPmu, 6, "Q352_GPIO_CAM_PMU1_TO_SHRIKE_ENABLE"},
        {kPmu, 7, "Q352_GPIO_CAM_PMU1_FROM_SHRIKE_INT"},
        {kPmu, 8, "Q352_GPIO_CAM_PMU1_TO_WIDE_LDO_EN"},
        {kPmu, 9, "Q352_GPIO_CAM_PMU1_TO_TO_WIDE_SHDN"},
        {kPmu, 10, "Q352_GPIO_CAM_PMU1_TO_SWIDE_SHDN"},
        {kPmu, 11, "Q352_GPIO_CAM_PMU1_TO_SWIDE_LDO_EN"},
        {kPmu, 12, "Q352_GPIO_CAM_PMU1_TO_STROBE_DRIVER_HWEN"},
        {kPmu, 13, "Q352_GPIO_CAM_PMU1_TO_PVDD_RESET"},
        {kPmu, 14, "Q352_IO_SHRIKE_BI_WOMBAT_STATUS"},
        {kPmu, 15, "Q352_IO_SHRIKE_BI_QUOKKA_STATUS"},
        {kPmu, 16, "Q352_IO_TOUCH_TO_MANY_SCAN_ACTIVE1"},
        {kPmu, 17, "Q352_PP_CAM_PMU1_VDDL_BUCK0"},
        {kPmu, 18, "Q352_PMU1_PP2V85_IRCAM_AVDD"},
        {kPmu, 19, "Q352_PMU1_PP3V0_QUINCE_AVDD"},
        {kPmu, 20, "Q352_PMU1_PP3V3_PLOVER_WIDE_SVDD"},
        {kPmu, 21, "Q352_PMU1_PP2V85_FCAM_AVDD"},
        {kPmu, 22, "Q352_PMU1_PPVAR_SWIDE_AVDD2"},
        Early ? sGPIOMapEntry{kPmu, 23, "Q352_PMU1_PP2V85_SWIDE_AVDD1"}
              : sGPIOMapEntry{nullptr, sGPIOMapEntry::kNoPin, "Q352_PMU1_PP2V85_SWIDE_AVDD1"},
        {kPmu, 24, "Q352_PMU1_PPVAR_WIDE_AVDD2"},
        {kPmu, 25, "Q352_PMU1_PP1V15_FCAM_DVDD"},
        {kPmu, 26, "Q352_PMU1_PP1V2_IRCAM_DVDD"},
        {kPmu, 28, "Q352_PP1V8_VDDIO_CAM"},
        {kJackal, 0, "Q352_PP_CAM_VCM_PVDD_WIDE"},
        {kIsp, 3, "Q352_CLK_ISP_TO_SHRIKE"},
    }};
}
constexpr auto kMap = Map<false>();
constexpr auto kEarlyMap = Map<true>();
constexpr uint32_t kShared[] = {21, 31, 12, 7};
constexpr int32_t kRaisedAtInit[] = {0};  // The chip's 24 MHz clock.

constexpr sPowerRailDescr kRailWide[] = {
    {RAIL_TOKEN_CLOCK, 4}, {RAIL_TOKEN_SHUTDOWN, 13}, {RAIL_TOKEN_AVDD, 12},
    {RAIL_TOKEN_DVDD, 12}, {RAIL_TOKEN_AVDD2, 28},    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailWideAF[] = {{RAIL_TOKEN_AF_SUPPLY, 32}, kPowerRailListEnd};
constexpr sPowerRailDescr kRailFCAM[] = {
    {RAIL_TOKEN_CLOCK, 6}, {RAIL_TOKEN_SHUTDOWN, 8}, {RAIL_TOKEN_AVDD, 25},
    {RAIL_TOKEN_DVDD, 29}, kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFinch[] = {
    {RAIL_TOKEN_CLOCK, 7},
    {RAIL_TOKEN_SHUTDOWN, 9},
    {RAIL_TOKEN_DVDD, 30},
    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailSWidePreEVT[] = {
    {RAIL_TOKEN_CLOCK, 5},  {RAIL_TOKEN_SHUTDOWN, 14}, {RAIL_TOKEN_AVDD, 27},
    {RAIL_TOKEN_AVDD2, 26}, {RAIL_TOKEN_DVDD, 15},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailSWide[] = {
    {RAIL_TOKEN_CLOCK, 5}, {RAIL_TOKEN_SHUTDOWN, 14}, {RAIL_TOKEN_AVDD2, 26},
    {RAIL_TOKEN_DVDD, 15}, kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailQuince[] = {{RAIL_TOKEN_SHUTDOWN, 23}, kPowerRailListEnd};

}  // namespace

void BoardAddQ352(sBoard& board) {
    const bool early = Q352IsEarly(board.identity);
    board.gpioMap = early ? std::span<const sGPIOMapEntry>(kEarlyMap) : kMap;
    board.sharedGpios = kShared;
    board.gpioRaisedAtInit = kRaisedAtInit;
    board.merlins[0] = {"GPIODrvPMU", 0, 1, false, 17, 22};
    board.jackal = {5, kNoGpio};
    board.extraI2CBuses = 1u << 5;
    board.frontFlash = eFrontFlash::kGecko;
    board.power.modules[0] = {0x8000000D, kRailWide, kRailWideAF};
    board.power.modules[1] = {0x80000000};
    board.power.modules[2] = {0x80000001, kRailFCAM};
    board.power.modules[3] = {0x80000009, kRailFinch};
    board.power.modules[4] = {0x80000009, early ? kRailSWidePreEVT : kRailSWide};
    board.power.modules[5] = {0x80000000};
    board.power.quinceRails = kRailQuince;
    board.power.focusSupply = 32;
    board.power.quinceSupply = 23;
    board.powerSupplyCreate = &CPowerSupplyQ352::Create;
}
