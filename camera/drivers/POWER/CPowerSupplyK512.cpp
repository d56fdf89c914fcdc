/*
 * Switches one board's camera modules on and off, and brings up and checks the chip that feeds the
 * illuminator. CmdInit sets the regulator voltages and builds the DAC driver; TurnOnAllRail runs
 * it again and then plays a script that raises the GPIOs. A power command is one word holding a
 * module and its rail bits: Serve matches it against kPlaces, then the base class updates the time
 * codes. The two DAC levels are kept in members, so they can be chosen before the DAC exists and
 * CmdInit applies them later. ValidateConfig reads the chip over the bus itself and needs no DAC
 * object.
 */
#include "camera/drivers/POWER/CPowerSupplyK512.h"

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

constexpr int kOffSettleMs = 1;
constexpr int kDacWaitTicks = 2;

struct sPlace {
    size_t module;
    ePowerRail kind;
    const char* label;  // Null: no line; "": the position has no camera of its own.
    int32_t loggedGpio;
    int32_t maskBit;
};
// Serve walks the rows from top to bottom, so their order is the switching order when one word
// matches several. Only module 5 has two rows: with both its sensor and strobe bits in the word
// the sensor goes first, and a switch-off clears bits 8 and 9 (0x300) of cameraPowerBitEnable.
constexpr sPlace kPlaces[] = {
    {2, POWER_RAIL_SENSOR, "ECAML CAM2_SHUTDOWN", 4, 2},
    {3, POWER_RAIL_SENSOR, "ECAMR CAM3_SHUTDOWN", 4, 3},
    {0, POWER_RAIL_SENSOR, "WIDE_SHUTDOWN", 13, 0},
    {4, POWER_RAIL_SENSOR, "SWIDE_SHUTDOWN", 14, 7},
    {5, POWER_RAIL_SENSOR, "GANNET_SHUTDOWN", 11, 8},
    {1, POWER_RAIL_SENSOR, "", kNoGpio, 1},
    {5, POWER_RAIL_STROBE, nullptr, kNoGpio, 9},
};

constexpr sConfigScript G(uint16_t gpio) {
    return {gpio, 1, SCRIPT_GPIO};
}
constexpr sConfigScript W(uint8_t ms) {
    return {0, ms, SCRIPT_DELAY};
}
// The order in which TurnOnAllRail raises the GPIOs; the five delays add up to 7 ms (1+2+1+1+2).
constexpr sConfigScript kAllRails[] = {
    G(19), G(27), G(28), W(1),  G(15), G(12), G(25), G(26), W(2), G(9),  G(10), W(1),
    G(13), G(14), G(24), G(16), G(21), G(18), G(2),  W(1),  G(4), G(11), W(2),  {0, 0, SCRIPT_END},
};
// The closing SCRIPT_END entry counts too, as sendScript is given the same size: 18 GPIO steps, 5
// delays and the end.
static_assert(std::size(kAllRails) == 24);

// What each fault flag of the KRAV chip means, by register 0x43-0x45 and bit.
constexpr const char* kFaultTexts[3][8] = {
    {"SIMO_NO_SVC", "SIMO_BAD_FCE", "Input (Talon) - Expected on Talon fault...", "OTP",
     "TSD (Thermal Shutdown)", "RST (Digital Core Reset)", "SIMO_BAD_STATE.",
     "Clock (Bad Oscillator)"},
    {"VPOS_PROG (VPOS_VAL > VPOS_MAX)", "S1_IMAX (S1 Inductor Over-Current)",
     "VPOS_FLT_SU (PreCheck)", "VNEG_UV (Under-voltage)", "VPOS_UV (Under-voltage)",
     "VIN_UV (Under-voltage)", "V3_UV (Under-voltage)", "VIO_UV (Under-voltage)"},
    {"VNEG_PROG (VNEG_VAL > VNEG_MAX)", "S4_IMAX (S4 Inductor Over-Current)",
     "VNEG_IAVG (Average Over-Current)", "VNEG_OV (Over-voltage)", "VPOS_OV (Over-voltage)",
     "VIN_OV (Over-voltage)", "V3_OV (Over-voltage)", "VIO_OV (Over-voltage)"},
};

}  // namespace

CPowerSupplyK512::CPowerSupplyK512(const char* name, CObject* parent, const sBoard& board)
    : CPowerSupplyMerlin(name, parent, board) {}

CPowerSupplyK512::~CPowerSupplyK512() {
    // May still be null if CmdInit never found the bus, which delete accepts.
    delete m_dac;
}

CPowerSupply* CPowerSupplyK512::Create(CObject* parent, const sBoard& board) {
    return new CPowerSupplyK512("PowerSupplyDrvK512", parent, board);
}

// The quince bit is given for a valid module even when its table entry lacks it; a lower kind
// comes back only if the entry has it. A kind that fits no branch gives a word with the module and
// no rails.
uint32_t CPowerSupplyK512::ConvertPowerRailBitfields(size_t module, ePowerRail kind) const {
    if (module >= kPowerModuleCount) {
        return 0;
    }
    const uint32_t entry = m_board.power.modules[module].railBits;
    uint32_t bits = 0;
    if (kind == POWER_RAIL_ALL) {
        bits = entry;
    } else if (kind == POWER_RAIL_QUINCE) {
        bits = PowerRailBit(POWER_RAIL_QUINCE);
    } else if (kind < POWER_RAIL_QUINCE) {
        bits = entry & PowerRailBit(kind);
    }
    return PowerWord(module, bits);
}

// Both sensor kinds share one list and other kinds are refused. The caller's pointer is written
// only on success.
bool CPowerSupplyK512::GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list) {
    if (list == nullptr || module >= kPowerModuleCount ||
        (kind != POWER_RAIL_SENSOR && kind != POWER_RAIL_SENSOR2)) {
        return false;
    }
    const sPowerRailDescr* found = m_board.power.modules[module].sensorRails;
    if (found == nullptr) {
        return false;
    }
    *list = found;
    return true;
}

bool CPowerSupplyK512::EnablePowerRail(bool on, size_t module, uint32_t railBits) {
    if (module >= kPowerModuleCount) {
        return false;
    }
    // Only the sensor bit acts on this board; other bits are ignored and the answer is still true.
    if ((railBits & PowerRailBit(POWER_RAIL_SENSOR)) != 0) {
        ForceTurnOnPowerRail(on, m_board.power.modules[module].sensorRails);
    }
    return true;
}

void CPowerSupplyK512::CmdInit(bool reset) {
    Mark(FWMARK_EVENT_MERLIN_INIT_START);
    CLogger::Print("%s: TS: %f optical id %x\n", "CmdInit", static_cast<double>(Seconds()),
                   m_board.identity.opticalBdId);
    // The voltage is programmed before the GPIO is switched, so the output does not start at an
    // earlier setting.
    OutputSet(19, 1400);
    BoardGpioSet(19, true);
    // If the test fails, these two outputs keep the voltage they had, and TurnOnAllRail's script
    // still raises them.
    if (TrimTestPasses()) {
        OutputSet(27, 1200);
        OutputSet(28, 1200);
    }
    for (int32_t gpio : {24, 25, 26}) {
        OutputSet(gpio, 2850);
    }
    BoardGpioSet(30, true);
    OutputSet(22, 3000);
    OutputSet(21, 3000);
    OutputSet(23, 3300);
    OutputSet(20, 3300);
    ConfigureSet(17, 0x2820);  // Input, interrupt on both edges: the time-of-flight camera's line.
    SlotSet(11, 1);
    SlotSet(16, 2);
    SlotSet(16, 1);
    SlotSet(18, 1);
    ClockSet(2, true, 8);
    BoardGpioSet(20, true);
    // Built once: later calls keep the object and skip the wait. If the bus is missing, m_dac
    // stays null and the next CmdInit tries again.
    if (m_dac == nullptr && CSystemConfigurator::instance != nullptr) {
        kfx::os::TaskDelay(kDacWaitTicks);
        CSMBusController* bus = CSystemConfigurator::instance->SMBInstanceGet(kDacBus);
        if (bus != nullptr) {
            char name[48];
            std::snprintf(name, sizeof(name), "%sVSPAD", Name());
            m_dac = new CCD3710(name, this, bus);
        }
    }
    // Has to come before the two levels below, so that they are written to the chip after its
    // reset.
    if (reset && m_dac != nullptr) {
        m_dac->Reset();
    }
    // Sends the remembered levels: the defaults, or the last ones asked for. Without a DAC both
    // calls log an error, and start-up goes on.
    MiscOutputSet(POWER_OUTPUT_VNEG, m_spadMv, -1, kNoChannel);
    MiscOutputSet(POWER_OUTPUT_VPOS, m_positiveMv, -1, kNoChannel);
    Mark(FWMARK_EVENT_MERLIN_INIT_DONE);
}

void CPowerSupplyK512::TurnOnAllRail() {
    CLogger::Print("%s: TS: %f \n", "TurnOnAllRail", static_cast<double>(Seconds()));
    // Passing false sets the voltages again but leaves an existing DAC without a reset.
    CmdInit(false);
    sendScript(std::size(kAllRails), kAllRails);
}

void CPowerSupplyK512::Serve(uint32_t word, bool on) {
    const size_t module = PowerWordModule(word);
    const uint32_t rails = PowerWordRails(word);
    for (const sPlace& place : kPlaces) {
        if (place.module != module || (rails & PowerRailBit(place.kind)) == 0) {
            continue;
        }
        PlaceServe(module, place.kind, on);
        // A negative maskBit must not reach the shift, which would be undefined. For module 4 the
        // bit is 7, so 0x80 is cleared and the rest of the mask stays.
        if (!on && place.maskBit >= 0) {
            cameraPowerBitEnable &= ~(1u << place.maskBit);
        }
        if (place.label == nullptr) {
            continue;
        }
        if (place.label[0] == '\0') {
            CLogger::Print("    %s TELE not supported TS: %f\n", on ? "Enable" : "Disable",
                           static_cast<double>(Seconds()));
        } else {
            // The level is read after the switching, so the line shows its outcome.
            CLogger::Print("    %s %s=%x TS: %f\n", on ? "Enable" : "Disable", place.label,
                           LevelOf(place.loggedGpio), static_cast<double>(Seconds()));
        }
    }
}

bool CPowerSupplyK512::CmdTurnOnDevicePower(uint32_t word) {
    Mark(FWMARK_EVENT_MERLIN_POWERON_START);
    CLogger::Print("%s: ch %zu ctr 0x:%x TS: %f \n", "CmdTurnOnDevicePower", PowerWordModule(word),
                   word, static_cast<double>(Seconds()));
    Serve(word, true);
    cameraPowerBitEnable |= word & 0xFFFF;
    // The qualified call stamps the time codes in the base class; an unqualified one would call
    // this method again without end.
    CPowerSupplyMerlin::CmdTurnOnDevicePower(word);
    Mark(FWMARK_EVENT_MERLIN_POWERON_DONE);
    return true;
}

bool CPowerSupplyK512::CmdTurnOffDevicePower(uint32_t word) {
    CLogger::Print("%s: ch %zu ctr 0x:%x TS: %f \n", "CmdTurnOffDevicePower", PowerWordModule(word),
                   word, static_cast<double>(Seconds()));
    Serve(word, false);
    // The time codes are reset only after this pause, so until then the rails still count as
    // powered there.
    kfx::os::TaskDelay(kOffSettleMs);
    CPowerSupplyMerlin::CmdTurnOffDevicePower(word);
    return true;
}

bool CPowerSupplyK512::MiscOutputSet(ePowerOutputSrc source, float level, int, size_t) {
    switch (source) {
    case POWER_OUTPUT_AVDD2:
        return true;  // The modules' second supplies are fixed here.
    case POWER_OUTPUT_VPOS:
    case POWER_OUTPUT_VNEG:
        // Remembered either way, so that the next start-up applies it.
        (source == POWER_OUTPUT_VPOS ? m_positiveMv : m_spadMv) = level;
        // The level is already stored here, so despite the false it is applied once CmdInit has
        // built the DAC.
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

// Only offset 0 is served. A refused offset and an absent chip both give kNoConversion; only the
// first is logged.
uint32_t CPowerSupplyK512::ManualConversionRead(uint16_t index, uint16_t regOffset) {
    if (regOffset != 0) {
        KFX_ERROR("%s %s: index 0x%x/regOffset 0x%x not supported", Name(), "ManualConversionRead",
                  index, regOffset);
        return kNoConversion;
    }
    CGPIODriver* chip = CGPIODriverMerlinBoard::instances[0];
    return chip != nullptr ? static_cast<uint32_t>(chip->GetOutputs(index, false)) : kNoConversion;
}

// Gives 0 only if the bus answers, no fault bit is set, and the state and configuration bytes
// pass. A missing bus or a failed fault read ends the check at once, while fault bits and a bad
// state let it go on, so the log shows them together.
uint32_t CPowerSupplyK512::ValidateConfig() {
    CSMBusController* bus = CSystemConfigurator::instance != nullptr
                                ? CSystemConfigurator::instance->SMBInstanceGet(kDacBus)
                                : nullptr;
    if (bus == nullptr) {
        CLogger::Print("KRAV I2C Missing!\n");
        return kIlluminatorSupplyFault;
    }
    // The chip's state, configuration and fault registers.
    const auto read = [bus](uint8_t reg, uint8_t* data, size_t n) {
        return bus->Read(CCD3710::kAddress, &reg, 1, data, n, 10);
    };
    // The zeros matter: if a read leaves its buffer untouched, state[0] is not 0x44 and the
    // configuration bytes are 0, which the checks below report.
    uint8_t state[3] = {};
    uint8_t config1F = 0;
    uint8_t config25[4] = {};
    uint8_t faults[3] = {};
    read(0x53, state, 3);
    read(0x1F, &config1F, 1);
    // Four bytes from 0x25 on, so config25[3] is register 0x28.
    read(0x25, config25, 4);
    const int status = read(0x43, faults, 3);
    if (status != SMB_OK) {
        CLogger::Print("KRAV I2C error! (%x)\n", status);
        return kIlluminatorSupplyFault;
    }
    CLogger::Print(
        "KRAV (%x): FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x CFG 0x1F=0x%x 0x25=0x%x "
        "0x26=0x%x 0x28=0x%x FSM 0x53=0x%x 0x54=0x%x 0x55=0x%x\n",
        0, faults[0], faults[1], faults[2], config1F, config25[0], config25[1], config25[3],
        state[0], state[1], state[2]);
    uint32_t result = 0;
    for (unsigned reg = 0; reg < 3; reg++) {
        for (unsigned bit = 0; bit < 8; bit++) {
            // The shift binds tighter than the &, so this tests a single bit. With faults[1] =
            // 0x10, bit 4 matches and the log names register 0x44 and VPOS_UV.
            if ((faults[reg] >> bit & 1) != 0) {
                CLogger::Print("KRAV Fault Decode 0x%x bit %u: %s\n", 0x43 + reg, bit,
                               kFaultTexts[reg][bit]);
                result = kIlluminatorSupplyFault;
            }
        }
    }
    // Only registers 0x53 and 0x55 are judged; 0x54 is just logged.
    if (state[0] != 0x44 || state[2] != 0x88) {
        CLogger::Print("KRAV FSM Fault!\n");
        result = kIlluminatorSupplyFault;
    }
    if (config25[3] != 0xFF || config1F == 0 || config25[0] == 0 || config25[1] == 0) {
        CLogger::Print("KRAV Config Fault!\n");
        return kIlluminatorSupplyFault;
    }
    return result;
}
