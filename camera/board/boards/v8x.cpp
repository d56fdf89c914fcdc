// The V8x board (platforms 172 and 173): the first Merlin chip on SPMI bus 0 and, on the boards
// that have it, a second on bus 1; the ISP's clocks 0 and 1 and pins 4 and 5 are their clocks
// and resets.

#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyV8x.h"

namespace {

constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kPmu1 = &CGPIODriverMerlinBoard::Instance<0>;
constexpr GPIODriverGetter kPmu2 = &CGPIODriverMerlinBoard::Instance<1>;
constexpr GPIODriverGetter kJackal = []() -> CGPIODriver* { return CGPIODriverJackal::Instance(); };
constexpr sGPIOMapEntry kNc{nullptr, sGPIOMapEntry::kNoPin, "V8x_NC"};

using Map = std::array<sGPIOMapEntry, 60>;

constexpr Map kTwoChips{{
    {kIsp, 0, "V8x_ISP_TO_CAM_PMU1_24M"},
    {kIsp, 1, "V8x_ISP_TO_CAM_PMU2_24M"},
    {kIsp, 2, "V8x_NC"},
    {kIsp, 3, "V8x_NC"},
    {kIsp, 4, "V8x_GPIO_ISP_TO_CAM_PMU1_RESET"},
    {kIsp, 5, "V8x_GPIO_ISP_TO_CAM_PMU2_RESET"},
    {kIsp, 6, "V8x_GPIO_ISP_TO_DISPLAY_FLASH_INT"},
    {kIsp, 7, "V8x_GPIO_ISP_RCAM_TO_STROBE_TRIGGER"},
    {kIsp, 19, "V8x_GPIO_ISP_FROM_GAZEBO_INT"},
    {kIsp, 15, "V8x_GPIO_ISP_TO_KRAV_EN"},
    {kIsp, 14, "V8x_GPIO_ISP_TO_GANNET_SHDN"},
    {kPmu1, 0, "V8x_CLK_CAM_PMU1_TO_WIDE"},
    {kPmu1, 1, "V8x_CLK_CAM_PMU1_TO_SWIDE"},
    {kPmu1, 2, "V8x_CLK_CAM_PMU1_TO_FCAM"},
    {kPmu1, 3, "V8x_CLK_CAM_PMU1_TO_IRCAM"},
    {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_SHDN"},
    {kPmu1, 5, "V8x_GPIO_CAM_PMU1_TO_IRCAM_SHDN"},
    {kPmu1, 6, "V8x_GPIO_CAM_PMU1_TO_SHRIKE_ENABLE"},
    {kPmu1, 7, "V8x_GPIO_CAM_PMU1_FROM_SHRIKE_INT"},
    {kPmu1, 8, "V8x_GPIO_CAM_PMU1_TO_WIDE_LDO_EN"},
    {kPmu1, 9, "V8x_GPIO_CAM_PMU1_TO_WIDE_SHDN"},
    {kPmu1, 10, "V8x_GPIO_CAM_PMU1_TO_SWIDE_SHDN"},
    {kPmu1, 11, "V8x_GPIO_CAM_PMU1_TO_SWIDE_LDO_EN"},
    {kPmu1, 12, "V8x_GPIO_CAM_PMU1_TO_STROBE_DRIVER_HWEN"},
    {kPmu1, 13, "V8x_GPIO_CAM_PMU1_TO_PVDD_RESET"},
    {kPmu1, 14, "V8x_IO_SHRIKE_BI_WOMBAT_STATUS"},
    {kPmu1, 15, "V8x_IO_SHRIKE_BI_QUOKKA_STATUS"},
    {kPmu1, 16, "V8x_IO_TOUCH_TO_MANY_SCAN_ACTIVE1"},
    {kPmu1, 17, "V8x_PP_CAM_PMU1_VDDL_BUCK0"},
    {kPmu1, 18, "V8x_PMU1_PP2V85_IRCAM_AVDD"},
    {kPmu1, 19, "V8x_PMU1_PP3V0_QUINCE_AVDD"},
    {kPmu1, 20, "V8x_PMU1_PP3V3_QUOKKA_RCAM_SVDD"},
    {kPmu1, 21, "V8x_PMU1_PP2V85_FCAM_AVDD"},
    {kPmu1, 22, "V8x_PMU1_PPVAR_SWIDE_AVDD2"},
    {kPmu1, 23, "V8x_PMU1_PP2V85_SWIDE_AVDD1"},
    {kPmu1, 24, "V8x_PMU1_PPVAR_WIDE_AVDD2"},
    {kPmu1, 25, "V8x_PMU1_PP1V15_FCAM_DVDD"},
    {kPmu1, 26, "V8x_PMU1_PP1V2_IRCAM_DVDD"},
    {kPmu1, 28, "V8x_PP1V8_CAM_PMU1_IO_SW"},
    {kPmu2, 0, "V8x_CLK_CAM_PMU2_TO_TELE"},
    {kPmu2, 2, "V8x_CLK_CAM_PMU2_TO_GANNET"},
    {kPmu2, 3, "V8x_CLK_CAM_PMU2_TO_SHRIKE"},
    {kPmu2, 4, "V8x_GPIO_CAM_PMU2_TO_TELE_SHDN"},
    {kPmu2, 7, "V8x_GPIO_CAM_PMU2_FROM_GANNET_INT"},
    {kPmu2, 10, "V8x_TOF_FSYNC"},
    {kPmu2, 16, "V8x_IO_TOUCH_TO_MANY_SCAN_ACTIVE2"},
    {kPmu2, 17, "V8x_PP_CAM_PMU2_VDDL_BUCK0"},
    {kPmu2, 18, "V8x_PMU2_PP3V3_KRAV_VDD"},
    {kPmu2, 19, "V8x_PMU2_PP2V85_GANNET_RX_AVDD"},
    {kPmu2, 20, "V8x_PMU2_PP3V3_RCAM_SVDD"},
    {kPmu2, 21, "V8x_PMU2_PP3V3_GANNET_TX_AVDD"},
    {kPmu2, 22, "V8x_PMU2_PP2V85_WIDE_AVDD1"},
    {kPmu2, 23, "V8x_PMU2_PP2V85_TELE_AVDD1"},
    {kPmu2, 24, "V8x_PMU2_PPVAR_TELE_AVDD2"},
    {kPmu2, 25, "V8x_PMU2_PP1V15_TELE_DVDD"},
    {kPmu2, 26, "V8x_PMU2_PP1V15_GANNET_DVDD"},
    {kPmu2, 28, "V8x_PP1V8_CAM_PMU2_IO_SW"},
    {kJackal, 0, "V8x_PP_CAM_VCM_PVDD_WIDE"},
    kNc,
    kNc,
}};

// Without the second chip its lines are gone, and some move to the ISP and the first chip.
constexpr Map OneChip() {
    Map m = kTwoChips;
    for (size_t gpio : {1, 5, 9, 10, 40, 43, 44, 45, 46, 47, 48, 50, 55, 56}) {
        m[gpio] = kNc;
    }
    m[13] = {kIsp, 1, "V8x_CLK_CAM_PMU1_TO_FCAM"};
    m[14] = {kIsp, 2, "V8x_CLK_CAM_PMU1_TO_IRCAM"};
    m[15] = {kIsp, 12, "V8x_GPIO_CAM_PMU1_TO_FCAM_SHDN"};
    m[16] = {kIsp, 5, "V8x_GPIO_CAM_PMU1_TO_IRCAM_SHDN"};
    m[32] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    m[34] = {kPmu1, 11, "V8x_GPIO_CAM_PMU1_TO_SWIDE_LDO_EN"};
    m[36] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    m[39] = {kPmu1, 2, "V8x_CLK_CAM_PMU2_TO_TELE"};
    m[41] = {kIsp, 3, "V8x_CLK_CAM_PMU2_TO_SHRIKE"};
    m[42] = {kIsp, 13, "V8x_GPIO_CAM_PMU2_TO_TELE_SHDN"};
    m[49] = {kPmu1, 23, "V8x_PMU2_PP3V3_RCAM_SVDD"};
    m[51] = {kPmu1, 8, "V8x_GPIO_CAM_PMU1_TO_WIDE_LDO_EN"};
    m[52] = {kPmu1, 5, "V8x_GPIO_CAM_PMU1_TO_TELE_LDO_EN"};
    m[53] = {kPmu1, 21, "V8x_PMU2_PPVAR_TELE_AVDD2"};
    m[54] = {kPmu1, 25, "V8x_PMU2_PP1V15_TELE_DVDD"};
    m[58] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    m[59] = {kPmu1, 5, "V8x_GPIO_CAM_PMU1_TO_TELE_LDO_EN"};
    return m;
}
constexpr Map kOneChip = OneChip();

constexpr uint32_t kShared[] = {28, 46, 38, 56, 49, 24, 57};
constexpr int32_t kRaisedTwoChips[] = {1, 0};  // The chips' 24 MHz clocks.
constexpr int32_t kRaisedOneChip[] = {0};

constexpr sPowerRailDescr kRailWide[] = {
    {RAIL_TOKEN_CLOCK, 11}, {RAIL_TOKEN_SHUTDOWN, 20}, {RAIL_TOKEN_AVDD, 51},
    {RAIL_TOKEN_AVDD2, 35}, {RAIL_TOKEN_DVDD, 19},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFocus[] = {{RAIL_TOKEN_AF_SUPPLY, 57}, kPowerRailListEnd};
constexpr sPowerRailDescr kRailTele[] = {
    {RAIL_TOKEN_CLOCK, 39}, {RAIL_TOKEN_SHUTDOWN, 42}, {RAIL_TOKEN_AVDD, 52},
    {RAIL_TOKEN_AVDD2, 53}, {RAIL_TOKEN_DVDD, 54},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFCAM[] = {
    {RAIL_TOKEN_CLOCK, 13}, {RAIL_TOKEN_SHUTDOWN, 15}, {RAIL_TOKEN_AVDD, 32},
    {RAIL_TOKEN_DVDD, 36},  kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFinch[] = {
    {RAIL_TOKEN_CLOCK, 14},
    {RAIL_TOKEN_SHUTDOWN, 16},
    {RAIL_TOKEN_DVDD, 37},
    kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailSWide[] = {
    {RAIL_TOKEN_CLOCK, 12}, {RAIL_TOKEN_SHUTDOWN, 21}, {RAIL_TOKEN_AVDD, 34},
    {RAIL_TOKEN_AVDD2, 33}, {RAIL_TOKEN_DVDD, 22},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailQuince[] = {{RAIL_TOKEN_SHUTDOWN, 30}, kPowerRailListEnd};

}  // namespace

void BoardAddV8x(sBoard& board) {
    const bool two = V8xTwoChips(board.identity);
    board.gpioMap = two ? kTwoChips : kOneChip;
    board.sharedGpios = kShared;
    board.gpioRaisedAtInit = two ? std::span<const int32_t>(kRaisedTwoChips) : kRaisedOneChip;
    board.merlins[0] = {"GPIODrvPMU1", 0, 4, true, 24, kNoGpio};
    if (two) {
        board.merlins[1] = {"GPIODrvPMU2", 1, 5, true, kNoGpio, kNoGpio};
    }
    board.jackal = {5, kNoGpio};
    board.extraI2CBuses = two ? (1u << 5 | 1u << 10) : 1u << 5;
    board.frontFlash = eFrontFlash::kDisplay;
    board.power.modules[0] = {0x8000000D, kRailWide, kRailFocus};
    board.power.modules[1] = {0x8000000D, kRailTele, kRailFocus};
    board.power.modules[2] = {0x80000001, kRailFCAM};
    board.power.modules[3] = {0x80000001, kRailFinch};
    board.power.modules[4] = {0x80000009, kRailSWide};
    board.power.modules[5] = {0x80000000};
    board.power.quinceRails = kRailQuince;
    board.power.focusSupply = 57;
    board.power.quinceSupply = 30;
    board.powerSupplyCreate = &CPowerSupplyV8x::Create;
}
