// The V8x board (platforms 172 and 173): the first Merlin chip on SPMI bus 0 and, on the boards
// that have it, a second on bus 1; the ISP's clocks 0 and 1 and pins 4 and 5 are their clocks
// and resets.

#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyBoard.h"

namespace {

// Describes two wirings of one board under a single set of GPIO numbers. OneChip derives its map
// from kTwoChips by clearing or rerouting entries, so the rail lists, places and shared lines
// serve both wirings unchanged. BoardAddV8x asks V8xTwoChips once and lets that answer choose the
// map, the clocks raised at the start, the second chip's entry, the I2C buses and the all-rails
// script. The same answer becomes variant, which selects the steps of kInit, so these choices must
// stay in agreement.
constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
constexpr GPIODriverGetter kPmu1 = &CGPIODriverMerlinBoard::Instance<0>;
constexpr GPIODriverGetter kPmu2 = &CGPIODriverMerlinBoard::Instance<1>;
constexpr GPIODriverGetter kJackal = []() -> CGPIODriver* { return CGPIODriverJackal::Instance(); };
// A null driver with kNoPin marks a GPIO number that has no line behind it; the number itself
// stays taken.
constexpr sGPIOMapEntry kNc{nullptr, sGPIOMapEntry::kNoPin, "V8x_NC"};

using Map = std::array<sGPIOMapEntry, 60>;

// The position is the GPIO number. First-chip pins 0 to 26 sit eleven places on, so pin 9 is GPIO
// 20, and pin 28 is GPIO 38. The second chip fills 39 to 56 with gaps between its pins, so its
// numbers must be counted, not computed: pin 24 is GPIO 53. The last two entries are spare here
// and used by OneChip.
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
    // Starting from a copy keeps the lines that both wirings share, such as the wide camera's
    // clock at 11.
    Map m = kTwoChips;
    // Each second-chip entry, 39 to 56, must be either cleared here or rerouted below, because
    // that chip is not set up on these boards. Entries 1 and 5 go too: they were its clock and
    // reset, and their ISP pins 1 and 5 are given to GPIOs 13 and 16.
    for (size_t gpio : {1, 5, 9, 10, 40, 43, 44, 45, 46, 47, 48, 50, 55, 56}) {
        m[gpio] = kNc;
    }
    m[13] = {kIsp, 1, "V8x_CLK_CAM_PMU1_TO_FCAM"};
    m[14] = {kIsp, 2, "V8x_CLK_CAM_PMU1_TO_IRCAM"};
    m[15] = {kIsp, 12, "V8x_GPIO_CAM_PMU1_TO_FCAM_SHDN"};
    m[16] = {kIsp, 5, "V8x_GPIO_CAM_PMU1_TO_IRCAM_SHDN"};
    // Several numbers may lead to one pin. GPIOs 32, 36 and 58 all reach first-chip pin 4, so the
    // front camera's AVDD and DVDD rails switch the same line; 52 and 59 share pin 5 in the same
    // way.
    m[32] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    m[34] = {kPmu1, 11, "V8x_GPIO_CAM_PMU1_TO_SWIDE_LDO_EN"};
    m[36] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    // The label still says PMU2, but the line is pin 2 of the first chip. The driver and pin
    // decide what is driven, not the name.
    m[39] = {kPmu1, 2, "V8x_CLK_CAM_PMU2_TO_TELE"};
    m[41] = {kIsp, 3, "V8x_CLK_CAM_PMU2_TO_SHRIKE"};
    m[42] = {kIsp, 13, "V8x_GPIO_CAM_PMU2_TO_TELE_SHDN"};
    m[49] = {kPmu1, 23, "V8x_PMU2_PP3V3_RCAM_SVDD"};
    m[51] = {kPmu1, 8, "V8x_GPIO_CAM_PMU1_TO_WIDE_LDO_EN"};
    m[52] = {kPmu1, 5, "V8x_GPIO_CAM_PMU1_TO_TELE_LDO_EN"};
    // Pin 21 was the front camera's supply at GPIO 32 in the other wiring. A voltage meant for
    // GPIO 32 there must therefore not be applied here, where 32 is an enable line.
    m[53] = {kPmu1, 21, "V8x_PMU2_PPVAR_TELE_AVDD2"};
    m[54] = {kPmu1, 25, "V8x_PMU2_PP1V15_TELE_DVDD"};
    m[58] = {kPmu1, 4, "V8x_GPIO_CAM_PMU1_TO_FCAM_LDO_EN"};
    m[59] = {kPmu1, 5, "V8x_GPIO_CAM_PMU1_TO_TELE_LDO_EN"};
    return m;
}
constexpr Map kOneChip = OneChip();

// GPIO 57 feeds the actuators of both the wide and the tele module. On one-chip boards 46 and 56
// are cleared entries.
constexpr uint32_t kShared[] = {28, 46, 38, 56, 49, 24, 57};
// The second chip's clock comes first. The one-chip list omits it because GPIO 1 has no driver in
// that map.
constexpr int32_t kRaisedTwoChips[] = {1, 0};  // The chips' 24 MHz clocks.
constexpr int32_t kRaisedOneChip[] = {0};

constexpr sPowerRailDescr kRailWide[] = {
    {RAIL_TOKEN_CLOCK, 11}, {RAIL_TOKEN_SHUTDOWN, 20}, {RAIL_TOKEN_AVDD, 51},
    {RAIL_TOKEN_AVDD2, 35}, {RAIL_TOKEN_DVDD, 19},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailFocus[] = {{RAIL_TOKEN_AF_SUPPLY, 57}, kPowerRailListEnd};
// One list serves both wirings: shutdown 42 is second-chip pin 4 with two chips and ISP pin 13
// with one.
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

// The places of the board, in the order in which they are switched.
constexpr sPowerPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "FCAM CAM2_SHUTDOWN", 15, 2},
    {3, POWER_RAIL_SENSOR, "FINCH_SHUTDOWN", 16, 3},
    {sPowerPlace::kQuinceLine, POWER_RAIL_QUINCE},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 20, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 21, 7},
    {1, POWER_RAIL_SENSOR, "TELE_SHUTDOWN", 42, 1},
    {0, POWER_RAIL_FOCUS, "WIDE_AF_SHUTDOWN", 57, 10},
    {1, POWER_RAIL_FOCUS, "TELE_AF_SHUTDOWN", 57, 11},
    {0, POWER_RAIL_STROBE},
    {1, POWER_RAIL_STROBE},
    {4, POWER_RAIL_STROBE},
};

using enum ePowerStep;
using enum ePowerWhen;
// Counted after GPIO 10 is raised and before the DAC is created and then programmed.
constexpr int32_t kDacSettleTicks = 10;

// The start-up: the second chip's outputs, clocks and the DAC behind it on the boards that have
// it; the one chip's rear supply and slots on the others.
constexpr sPowerStep kInit[] = {
    {kOutput, 30, 3000, kTrimPasses},
    {kOutput, 33, 1950, kTrimPasses},
    {kOutput, 35, 1950, kTrimPasses},
    {kOutput, 37, 1200, kTrimPasses},
    {kOutput, 53, 1950},
    {kConfigure, 27, 2},
    {kOutput, 32, 2925, kVariant},
    {kOutput, 34, 2925, kVariant},
    {kOutput, 36, 1200, kVariant},
    {kOutput, 47, 3300, kVariant},
    {kOutput, 48, 3000, kVariant},
    {kOutput, 50, 3300, kVariant},
    {kOutput, 51, 2925, kVariant},
    {kOutput, 52, 2925, kVariant},
    {kOutput, 55, 1200, kVariant},
    {kClockOff, 11, 8, kVariant},
    {kClockOff, 12, 8, kVariant},
    {kClockOff, 39, 8, kVariant},
    {kClockOn, 13, 8, kVariant},
    {kClockOn, 14, 8, kVariant},
    {kSlot, 38, 1, kVariant},
    {kLow, 9, 0, kVariant},
    {kLow, 10, 0, kVariant},
    {kHigh, 47, 0, kVariant},
    {kHigh, 56, 0, kVariant},
    {kHigh, 43, 0, kVariant},
    {kHigh, 46, 0, kVariant},
    {kHigh, 48, 0, kVariant},
    {kHigh, 50, 0, kVariant},
    {kHigh, 55, 0, kVariant},
    {kHigh, 9, 0, kVariant},
    {kHigh, 40, 0, kVariant},
    {kHigh, 10, 0, kVariant},
    {kWait, kNoGpio, kDacSettleTicks, kVariant},
    {kDacCreate, kNoGpio, 0, kVariant},
    {kDacProgram, kNoGpio, 0, kVariant},
    {kOutput, 49, 3300, kNotVariant},
    {kClockOff, 11, 8, kOption},
    {kClockOff, 12, 8, kOption},
    {kClockOff, 39, 8, kOption},
    {kSlot, 58, 0, kNotVariant},
    {kSlot, 59, 0, kNotVariant},
    {kHigh, 29},
    {kHigh, 41},
    {kHigh, 17},
    {kHigh, 23},
    {kHigh, 25},
    {kHigh, 26},
    {kHigh, 28},
    {kHigh, 31},
    {kHigh, 38},
    {kHigh, 49},
    {kHigh, 30},
    {kPowerAfterReset, 3},  // The front infrared camera comes back after a reset.
};

// The level defaults to high; the two-chip script passes 0 to hold lines down before their
// supplies rise.
constexpr sConfigScript G(uint16_t gpio, uint8_t level = 1) {
    return {gpio, level, SCRIPT_GPIO};
}
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
constexpr sConfigScript kEnd{0, 0, SCRIPT_END};

// GPIOs 9 and 10 are driven low first and released late: 9 after supplies 47, 48, 50 and 55, and
// 10 after clock 40 has started. Each camera's shutdown line, such as 20 or 42, rises only after
// its supplies and clock, with a delay before it.
constexpr sConfigScript kTwoChipRails[] = {
    G(9, 0), G(10, 0), G(28), W(1),  G(31), G(19), G(22), W(1),  G(35), G(49), W(2),  G(11),
    G(12),   G(14),    W(1),  G(20), W(7),  G(57), G(33), G(34), W(1),  G(21), G(37), G(29),
    W(2),    G(16),    G(36), G(32), G(13), W(2),  G(15), G(47), G(56), G(43), G(51), G(46),
    W(1),    G(48),    G(50), G(55), G(9),  G(52), G(54), G(53), W(2),  G(39), G(40), G(41),
    W(1),    G(42),    G(10), G(23), G(17), G(25), G(26), G(30), kEnd,
};
static_assert(std::size(kTwoChipRails) == 57);

// Leaves out the cleared numbers and uses one name for pins that have several: 58 stands for 32
// and 36, 59 for 52, and the second 22 for 34, which is also first-chip pin 11. GPIO 51 is absent
// because 19 already raises its pin 8.
constexpr sConfigScript kOneChipRails[] = {
    G(28), G(31), G(19), G(22), W(1),  G(35), G(49), W(2),  G(11), G(12), G(14),
    W(1),  G(20), W(7),  G(57), G(33), G(22), W(1),  G(21), G(37), G(29), W(2),
    G(16), G(58), G(13), W(2),  G(15), G(59), G(54), G(53), W(2),  G(39), G(41),
    W(1),  G(42), G(23), G(17), G(25), G(26), G(30), kEnd,
};
// The count includes kEnd and the delays, so a changed script needs a new number here.
static_assert(std::size(kOneChipRails) == 41);

}  // namespace

void BoardAddV8x(sBoard& board) {
    const bool two = V8xTwoChips(board.identity);
    board.gpioMap = two ? kTwoChips : kOneChip;
    board.sharedGpios = kShared;
    // The two arrays differ in length, so without the explicit span they would decay to pointers
    // and lose their sizes. The script choice further down needs it for the same reason.
    board.gpioRaisedAtInit = two ? std::span<const int32_t>(kRaisedTwoChips) : kRaisedOneChip;
    board.merlins[0] = {"GPIODrvPMU1", 0, 4, true, 24, kNoGpio};
    if (two) {
        // Bus 1, with its reset at GPIO 5. In the one-chip map that entry is empty and ISP pin 5
        // is the infrared camera's shutdown.
        board.merlins[1] = {"GPIODrvPMU2", 1, 5, true, kNoGpio, kNoGpio};
    }
    board.jackal = {5, kNoGpio};
    // Bit n stands for bus n: 0x420 with two chips, 0x20 with one. Bus 10 is the one named in
    // dacBus.
    board.extraI2CBuses = two ? (1u << 5 | 1u << 10) : 1u << 5;
    board.frontFlash = eFrontFlash::kDisplay;
    sBoardPower& power = board.power;
    power.name = "PowerSupplyDrvV8x";
    power.deviceId = 0xADAA;
    power.infoClass = "CPowerSupplyMerlin";
    // GPIO 35 starts at 1950 mV in kInit, and 2400 is its raised level. The regulator counts 10 mV
    // steps from 1200, so the register goes from 75 to 120.
    power.modules[0] = {0x8000000D, kRailWide, kRailFocus, 35, 2400};
    power.modules[1] = {0x8000000D, kRailTele, kRailFocus, 53, 2550};
    power.modules[2] = {0x80000001, kRailFCAM};
    power.modules[3] = {0x80000001, kRailFinch};
    power.modules[4] = {0x80000009, kRailSWide, nullptr, 33, 2550};
    power.modules[5] = {0x80000000};
    power.quinceRails = kRailQuince;
    power.quinceSupply = 30;
    power.quinceShared = true;
    // Both directions use the same list, so switching off follows the switching-on order and is
    // not reversed.
    power.placesOn = kPlaces;
    power.placesOff = kPlaces;
    power.onHeadline = "%s: 0x:%x TS: %f \n";
    // Copies the pointer set just above, so the order of these two lines matters. This format has
    // no module number, and headlineShowsModule is not set here.
    power.offHeadline = power.onHeadline;
    power.onSettleTicks = 5;
    power.offSettleTicks = 1;
    power.tracksPower = true;
    power.initHeadline = "%s: TS: %f \n";
    power.initSteps = kInit;
    // Selects the kVariant steps: the second chip's outputs and the DAC, but also levels for GPIOs
    // 32, 34 and 36, which are regulators only in the two-chip map. The kNotVariant steps set GPIO
    // 49 to 3300 mV and handle slots 58 and 59, whose entries are empty with two chips.
    power.variant = two;
    // Can be true only without the second chip, so the kOption and kVariant copies of the clock
    // steps for 11, 12 and 39 never both run. On one-chip boards with another card neither copy
    // runs.
    power.option = !two && board.identity.opticalBdId == 9;
    power.allRailsInits = true;
    power.allRailsScript = two ? std::span<const sConfigScript>(kTwoChipRails) : kOneChipRails;
    // The same GPIO as in kRailFocus and the two focus places; they must change together.
    power.focusSupply = 57;
    power.avdd2 = eAvdd2::kPerModule;
    power.measuringChips = 2;
    // Set on both wirings, though the DAC steps of kInit are kVariant and so belong to two-chip
    // boards.
    power.dacBus = 10;
    power.dacSpadMv = -19750.0f;
    power.dacPositiveMv = 7300.0f;
    board.powerSupplyCreate = &CPowerSupplyBoard::Create;
}
