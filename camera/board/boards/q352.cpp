// The Q352 board: one Merlin chip on SPMI bus 0 feeds the cameras' supplies, clocks and shutdown
// lines; the ISP's clock 0 and pin 4 are the chip's clock and reset.

#include "camera/board/boards/boards.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/GPIO/CGPIODriverJackal.h"
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"
#include "camera/drivers/POWER/CPowerSupplyBoard.h"

namespace {

// Fills the board description from constant tables in which a line goes by its index in the GPIO
// map, not by its pin on the chip. The rail lists, places, start-up steps and all-rails script use
// those indexes, so moving a map entry means changing them too. BoardAddQ352 is the way in: it
// asks the identity whether the board is early and which line carries the front clock, picks the
// matching map and super-wide rails, and keeps both answers as variant and option, which select
// steps of kInit. Its assignments only store data; CPowerSupplyBoard::Create is handed over as the
// maker of the supply that uses them.
constexpr GPIODriverGetter kIsp = []() -> CGPIODriver* { return CGPIODriverISP::Instance(); };
// The map holds getters rather than driver pointers, so it can be a compile-time constant; a
// driver is looked up when its getter is called.
constexpr GPIODriverGetter kPmu = &CGPIODriverMerlinBoard::Instance<0>;
constexpr GPIODriverGetter kJackal = []() -> CGPIODriver* { return CGPIODriverJackal::Instance(); };

// An entry's position is its GPIO number. Chip pins 0 to 26 sit four places on, so pin 9 is GPIO
// 13; pin 27 has no entry, which makes pin 28 GPIO 31.
template <bool Early>
constexpr std::array<sGPIOMapEntry, 34> Map() {
    // Entry 27 keeps its place with a null driver when Early is false. Dropping it instead would
    // renumber GPIOs 28 to 33 on those boards.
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

// AVDD and DVDD both name GPIO 12, so a driver that switches each rail in turn drives that line
// twice; it is also listed in kShared.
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
// The AVDD entry, GPIO 27, has a driver only in kEarlyMap, so this list must be paired with that
// map.
constexpr sPowerRailDescr kRailSWidePreEVT[] = {
    {RAIL_TOKEN_CLOCK, 5},  {RAIL_TOKEN_SHUTDOWN, 14}, {RAIL_TOKEN_AVDD, 27},
    {RAIL_TOKEN_AVDD2, 26}, {RAIL_TOKEN_DVDD, 15},     kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailSWide[] = {
    {RAIL_TOKEN_CLOCK, 5}, {RAIL_TOKEN_SHUTDOWN, 14}, {RAIL_TOKEN_AVDD2, 26},
    {RAIL_TOKEN_DVDD, 15}, kPowerRailListEnd,
};
constexpr sPowerRailDescr kRailQuince[] = {{RAIL_TOKEN_SHUTDOWN, 23}, kPowerRailListEnd};

// The places of the board, in the order in which they are switched.
constexpr sPowerPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "FCAM CAM2_SHUTDOWN", 8, 2},
    {3, POWER_RAIL_SENSOR, "FINCH_SHUTDOWN", 9, 3},
    {sPowerPlace::kQuinceLine, POWER_RAIL_QUINCE},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 13, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 14, 7},
    {0, POWER_RAIL_FOCUS, "WIDE_AF_SHUTDOWN", 32, 10},
    {0, POWER_RAIL_STROBE},
    {4, POWER_RAIL_STROBE},
};

using enum ePowerStep;
using enum ePowerWhen;

// The start-up; the early boards' super-wide camera has a supply of its own.
constexpr sPowerStep kInit[] = {
    {kOutput, 27, 2925, kVariant},
    {kOutput, 25, 2925},
    {kOutput, 26, 1950, kTrimPasses},
    {kOutput, 28, 1950, kTrimPasses},
    {kHigh, 31},
    {kClockOff, 4, 8},
    {kClockOff, 5, 8},
    {kClockOn, 6, 8},
    {kClockOn, 7, 8},
    {kConfigure, 20, 2},
    {kHigh, 7, 0, kOption},
    {kHigh, 33, 0, kNotOption},
    {kHigh, 10},
    {kHigh, 16},
    {kHigh, 18},
    {kHigh, 19},
    {kHigh, 21},
    {kHigh, 24},
    {kHigh, 23},
    {kWait, kNoGpio, 1},
    {kHigh, 22},
    {kPowerAfterReset, 3},  // The front infrared camera comes back after a reset.
};

constexpr sConfigScript G(uint16_t gpio) {
    return {gpio, 1, SCRIPT_GPIO};
}
// The delay travels in the field that holds the level in a GPIO entry, so one entry can wait 255
// ms at most.
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
// Supplies come before clocks and clocks before shutdown lines. For the wide camera, 12 and 28
// rise, 2 ms pass, clock 4 starts, and shutdown 13 follows after another 1 ms; the actuator supply
// 32 waits 7 ms more.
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

// The card whose front clock's line is GPIO 7 (the others use GPIO 33).
constexpr bool FrontClockOnLine7(const sBoardIdentity& id) {
    // A development flag overrides the card number: with the flag set, card 3 counts as 8 and the
    // answer is true. Without it, a missing card gives true only on board revision 1.
    const uint32_t card = id.HasDevelopmentFlag() ? 8 : id.opticalBdId;
    return card == 0 || card == 8 || (id.boardRev == 1 && card == sBoardIdentity::kNoOpticalCard);
}

}  // namespace

void BoardAddQ352(sBoard& board) {
    const bool early = Q352IsEarly(board.identity);
    board.gpioMap = early ? std::span<const sGPIOMapEntry>(kEarlyMap) : kMap;
    board.sharedGpios = kShared;
    board.gpioRaisedAtInit = kRaisedAtInit;
    // The 1 is the map index of the chip's reset, ISP pin 4, not a pin number; likewise 17 is chip
    // pin 13.
    board.merlins[0] = {"GPIODrvPMU", 0, 1, false, 17, 22};
    board.jackal = {5, kNoGpio};
    board.extraI2CBuses = 1u << 5;
    board.frontFlash = eFrontFlash::kGecko;
    sBoardPower& power = board.power;
    power.name = "PowerSupplyDrvQ352";
    power.deviceId = 0xADAA;
    power.infoClass = "CPowerSupplyMerlin";
    // 28 is the AVDD2 line from kRailWide and 2400 its raised level in millivolts; kInit starts it
    // at 1950. Module 4 pairs GPIO 26 with 2550 in the same way.
    power.modules[0] = {0x8000000D, kRailWide, kRailWideAF, 28, 2400};
    power.modules[1] = {0x80000000};
    power.modules[2] = {0x80000001, kRailFCAM};
    power.modules[3] = {0x80000009, kRailFinch};
    power.modules[4] = {0x80000009, early ? kRailSWidePreEVT : kRailSWide, nullptr, 26, 2550};
    power.modules[5] = {0x80000000};
    power.quinceRails = kRailQuince;
    power.quinceSupply = 23;
    power.quinceShared = true;
    power.placesOn = kPlaces;
    power.placesOff = kPlaces;
    power.onHeadline = "%s: ch:%zu ctrlWord:0x:%x TS: %f \n";
    power.offHeadline = "%s: ch %zu, ctrlWord: 0x%x TS: %f \n";
    // Both headlines have a %zu for the module between the name and the word, so this flag and the
    // formats must change together.
    power.headlineShowsModule = true;
    power.onSettleTicks = 5;
    power.offSettleTicks = 1;
    power.tracksPower = true;
    power.initHeadline = "%s: TS: %f \n";
    power.initSteps = kInit;
    // Selects the kVariant step that sets GPIO 27 to 2925 mV, a line with a driver only on early
    // boards.
    power.variant = early;
    // Makes start-up raise exactly one of GPIO 7 (kOption) and GPIO 33 (kNotOption).
    power.option = FrontClockOnLine7(board.identity);
    power.allRailsScript = kAllRails;
    power.focusSupply = 32;
    power.avdd2 = eAvdd2::kPerModule;
    power.measuringChips = 1;
    board.powerSupplyCreate = &CPowerSupplyBoard::Create;
}
