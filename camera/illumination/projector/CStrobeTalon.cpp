/*
 * Drives a laser projector chip over a peripheral bus: brings it up, sets intensity, switches
 * emission, and judges temperature, tamper trace and fault registers. IsAttached probes and
 * constructs; the constructor runs Reset, which loads the register script and reads the module's
 * state, and PowerOn does so again after a PowerOff. Switch-on requests pass MayEmit, and a
 * refusal ends in Standby. ProjectorTemperatureReadGet is also the thermal control step, so
 * cut-off and recovery happen when it is called. The flags thermalOff, traceFault and standby
 * carry results between methods. Nested calls take m_lock again, so it must be re-entrant.
 */
#include "camera/illumination/projector/CStrobeTalon.h"

#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {
constexpr uint8_t kIdReg = 0x00;
constexpr uint8_t kRevision = 0x08;
constexpr uint8_t kSupply = 0x2E;
constexpr uint8_t kBankCodes = 0x2F;
constexpr uint8_t kSafetyType = 0x3D;
constexpr uint8_t kArming = 0x40;
constexpr uint8_t kFaults = 0x43;  // 0x43..0x46
constexpr uint8_t kAdc = 0x50;
constexpr uint8_t kSampler = 0x52;
constexpr uint8_t kIntensity = 0x54;
constexpr uint8_t kEmission = 0x55;
constexpr uint8_t kStateMachine = 0x57;
constexpr uint8_t kInterfaceReset = 0x60;
constexpr uint8_t kOvpState = 0x14;
constexpr uint8_t kOvpFaults = 0x10;
// The registers from here on have 16-bit addresses and go through Write16 and Read16, on other
// devices than the laser chip.
constexpr uint16_t kPowerInUse = 0x01EA;
constexpr uint16_t kPowerReset = 0x0116;
constexpr uint16_t kHardwareType = 0x0004;

constexpr uint32_t kTimeout = CIOController::kWaitForever;
// Bit in the first ADC byte that stays set while a conversion runs.
constexpr uint8_t kBusy = 0x40;
// The converter finishes within a few reads; one that is still busy after these has failed.
constexpr int kAdcPolls = 20;
// Volts at the top ADC code: 1023 reads as 1.6 V, below the 1.8 V that the divider formulas use as
// supply.
constexpr float kAdcFullScale = 1.6f;

struct ScriptWrite {
    uint8_t reg;
    uint8_t value;
};
// Written in order by WriteScript. Intensity (0x54) and emission (0x55) go to 0 near the start, so
// the laser is off while the remaining registers change. It also overwrites 0x30, which holds half
// of the bank codes, so Reset reads those first.
constexpr ScriptWrite kResetScript[] = {
    {0x3E, 0xFF}, {0x54, 0x00}, {0x55, 0x00}, {0x25, 0x7F}, {0x26, 0x7F}, {0x27, 0x7F},
    {0x28, 0x7F}, {0x29, 0x7F}, {0x2A, 0x00}, {0x2B, 0x00}, {0x2C, 0x00}, {0x2D, 0x00},
    {0x30, 0x00}, {0x31, 0xFF}, {0x32, 0xFF}, {0x33, 0xFF}, {0x34, 0xFF}, {0x35, 0xFF},
    {0x36, 0xFF}, {0x37, 0xFF}, {0x38, 0x00}, {0x39, 0x00}, {0x3A, 0x00}, {0x3B, 0x00},
    {0x3C, 0x60}, {0x3D, 0x00}, {0x3F, 0x00},
};
// Intensity for each two-bit bank code that Reset unpacks; code 3 gives intensity 0.
constexpr uint8_t kBankTable[4] = {0xAA, 0xB2, 0xA1, 0x00};
constexpr uint8_t kSamplerCodes[4] = {0xA0, 0xE0, 0xA0, 0xC0};
// Values of register 0x3D that GetSafetyState accepts on a locked module; another value there
// makes it return an error.
constexpr uint8_t kLockedSafetyTypes[] = {0x27, 0x3B, 0x3E, 0x3F};

// Indexed by the companion's state register. State 3 has no text because ResetI2C takes it as the
// good state and prints nothing more for it.
constexpr const char* kOvpStates[5] = {"TALONOVP Fault Decode 0x14: State Reset\n",
                                       "TALONOVP Fault Decode 0x14: State OVP CHECK 1\n",
                                       "TALONOVP Fault Decode 0x14: State Auto BIST\n", nullptr,
                                       "TALONOVP Fault Decode 0x14: State OVP Fault\n"};
constexpr const char* kOvpFaultLines[8] = {
    "TALONOVP Fault Decode 0x10 bit 0: FAULT_OVP_VDDA\n",
    "TALONOVP Fault Decode 0x10 bit 1: FAULT_OVP_VDDIO\n",
    "TALONOVP Fault Decode 0x10 bit 2: FAULT_OVP_VDDLASER\n",
    "TALONOVP Fault Decode 0x10 bit 3: FAULT_OVP_BIST\n",
    "TALONOVP Fault Decode 0x10 bit 4: FAULT_OVP_CLOCK\n",
    "TALONOVP Fault Decode 0x10 bit 5: FAULT_OVP_BIST_POR\n",
    "TALONOVP Fault Decode 0x10 bit 6: FAULT_OVP_BRICK\n",
    "TALONOVP Fault Decode 0x10 bit 7: FAULT_OVP_NVM\n",
};
// The row is the register's offset from 0x43 and the column is the bit. PrintFaults skips null
// entries, so a bit without a text must stay nullptr and keep its place.
constexpr const char* kFaultLines[4][8] = {
    {
        "TALON Fault Decode 0x43 bit 0: Brick!\n",
        "TALON Fault Decode 0x43 bit 1: RDF_LO Hard\n",
        "TALON Fault Decode 0x43 bit 2: RDF_HI Hard\n",
        "TALON Fault Decode 0x43 bit 3: VF\n",
        "TALON Fault Decode 0x43 bit 4: BIST_RDF\n",
        "TALON Fault Decode 0x43 bit 5: BIST_VF\n",
        nullptr,
        nullptr,
    },
    {
        "TALON Fault Decode 0x44 bit 0: RDF_LO (Tamper trace)\n",
        "TALON Fault Decode 0x44 bit 1: RDF_HI (Tamper trace)\n",
        "TALON Fault Decode 0x44 bit 2: OCP\n",
        "TALON Fault Decode 0x44 bit 3: PLM\n",
        "TALON Fault Decode 0x44 bit 4: TFP_HI (Over Temp)\n",
        "TALON Fault Decode 0x44 bit 5: TFP_LO (Under Temp)\n",
        "TALON Fault Decode 0x44 bit 6: BIST_RDF\n",
        "TALON Fault Decode 0x44 bit 7: BIST_OCP\n",
    },
    {
        "TALON Fault Decode 0x45 bit 0: VDDA UVLO (Under-voltage)\n",
        "TALON Fault Decode 0x45 bit 1: VLDO UVLO (Under-voltage)\n",
        "TALON Fault Decode 0x45 bit 2: VDDLASER UVLO (Under-voltage) - Expected on Talon "
        "fault...\n",
        "TALON Fault Decode 0x45 bit 3: VDDLASER OVLO (Over-voltage)\n",
        "TALON Fault Decode 0x45 bit 4: Clock\n",
        "TALON Fault Decode 0x45 bit 5: Soft Start\n",
        "TALON Fault Decode 0x45 bit 6: Slow Discharge\n",
        "TALON Fault Decode 0x45 bit 7: Current DAC Limit (IDAC_LIM) - Expected on Talon "
        "fault...\n",
    },
    {
        "TALON Fault Decode 0x46 bit 0: Input (KRAV) - Expected on Talon fault...\n",
        "TALON Fault Decode 0x46 bit 1: NVM\n",
        "TALON Fault Decode 0x46 bit 2: RDF Hard Window Low\n",
        "TALON Fault Decode 0x46 bit 3: RDF Hard Window High\n",
        "TALON Fault Decode 0x46 bit 4: VF\n",
        "TALON Fault Decode 0x46 bit 5: VF BIST\n",
        "TALON Fault Decode 0x46 bit 6: Brick\n",
        nullptr,
    },
};
// Indexed by safetyState, so the order has to match the values of eTalonState.
constexpr const char* kStateNames[4] = {"UNARMED", "ARMED", "SOFT BRICKED", "HARD BRICKED"};

int Read8(CPeripheralBus* bus, uint16_t device, uint8_t reg, uint8_t* buffer, size_t length) {
    return bus->Read(device, &reg, 1, buffer, length, kTimeout);
}
// The register address goes out high byte first: 0x01EA is sent as 0x01, 0xEA.
int Write16(CPeripheralBus* bus, uint16_t device, uint16_t reg, uint8_t value) {
    const uint8_t address[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return bus->Write(device, address, 2, &value, 1, kTimeout);
}
int Read16(CPeripheralBus* bus, uint16_t device, uint16_t reg, uint8_t* buffer, size_t length) {
    const uint8_t address[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    return bus->Read(device, address, 2, buffer, length, kTimeout);
}

uint64_t Now() {
    return IspTimeCodeGet();
}
}  // namespace

// Truncates towards zero and clamps to the 8-bit register: 101 at 0.5 gives 50, 200 at 1.5 gives
// 255. The negated comparison also sends NaN to 0, as it does a negative scale.
uint8_t CStrobeTalon::ScaledIntensity(uint16_t requested, float scale) {
    const float scaled = scale == 1.0f ? static_cast<float>(requested) : scale * requested;
    if (!(scaled > 0))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

float CStrobeTalon::NtcDegrees(float volts) {
    const double r = (volts * 15000.0 / (1.8 - volts)) / 10000.0;
    return static_cast<float>(998951.575 / (std::log(r) * 298.15 + 3350.5) - 273.15);
}

// ---------------------------------------------------------------------------------------------
// Probe and power

int CStrobeTalon::ResetI2C(CPeripheralBus* bus, uint8_t* address) {
    *address = kAddress;
    uint8_t id[2] = {};
    // The answer is not used here and a failure does not end the reset; only the bus error it
    // counted is taken back. IsAttached reads the ID again once the reset is through.
    if (Read8(bus, kAddress, kIdReg, id, 2) != 0)
        bus->ErrorCountAdjust(-1);
    uint8_t state = 0;
    const bool ovp = Read8(bus, kOvpAddress, kOvpState, &state, 1) == 0;
    // A module without the companion is no bus error.
    if (!ovp)
        bus->ErrorCountAdjust(-1);
    if (ovp) {
        CLogger::Print("Talon OVP FSM State: %hhu\n", state);
        // The companion's state is only logged. A bad state does not stop the reset or change its
        // result.
        if (state != 3) {
            if (state < 5 && kOvpStates[state] != nullptr)
                CLogger::Print("%s", kOvpStates[state]);
            uint8_t faults = 0;
            if (Read8(bus, kOvpAddress, kOvpFaults, &faults, 1) == 0) {
                CLogger::Print("Talon OVP FSM State is bad! Fault: %hhu\n", faults);
                for (int bit = 0; bit < 8; bit++)
                    if ((faults >> bit & 1) != 0)
                        CLogger::Print("%s", kOvpFaultLines[bit]);
            }
        }
    }
    // From here each failed access ends the reset with 1, apart from the last ID read, whose
    // result is ignored. The power device is claimed first, given time, and read back before the
    // laser chip's interface is reset.
    if (Write16(bus, kPowerAddress, kPowerInUse, 0x02) != 0)
        return 1;
    kfx::os::TaskDelay(6);
    uint8_t inUse = 0;
    if (Read16(bus, kPowerAddress, kPowerInUse, &inUse, 1) != 0)
        return 1;
    const uint8_t resetReg = kInterfaceReset;
    const uint8_t resetValue = 0x80;
    if (bus->Write(kAddress, &resetReg, 1, &resetValue, 1, kTimeout) != 0)
        return 1;
    if (Write16(bus, kPowerAddress, kPowerReset, 0x00) != 0)
        return 1;
    Read8(bus, kAddress, kIdReg, id, 2);
    return 0;
}

CStrobeTalon* CStrobeTalon::IsAttached(CPeripheralBus* bus, const char* name, CObject* parent,
                                       uint64_t channel) {
    if (bus == nullptr)
        return nullptr;
    uint8_t address = kAddress;
    uint8_t id[2] = {};
    // The failed access that ended the probe is taken back from the bus error count, so looking
    // for an absent module leaves no error behind.
    if (ResetI2C(bus, &address) != 0 || Read8(bus, address, kIdReg, id, 2) != 0) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    CLogger::Print("TALON %s (Addr=0x%x) ID=0x%x%x\n", address == 0x30 ? "A0" : "B0", address,
                   id[0], id[1]);
    // Both ID bytes must match before a driver exists, because its constructor already writes to
    // the chip.
    if (id[0] != 0x0E || id[1] != 0x75)
        return nullptr;
    auto* driver = new CStrobeTalon(name, parent, bus, address);
    driver->ChannelSet(channel);
    return driver;
}

CStrobeTalon::CStrobeTalon(const char* name, CObject* parent, CPeripheralBus* bus, uint8_t address)
    : CStrobeDriver(name, parent, nullptr, bus, 0x30), m_address(address) {
    m_powered = true;
    m_strobeKind = kStrobeKind;
    Reset();
}

int CStrobeTalon::Read(uint8_t reg, uint8_t* buffer, size_t length) {
    return Read8(m_bus, m_address, reg, buffer, length);
}

int CStrobeTalon::Write(uint8_t reg, uint8_t value) {
    return m_bus->Write(m_address, &reg, 1, &value, 1, kTimeout);
}

void CStrobeTalon::WriteScript() {
    for (const ScriptWrite& write : kResetScript)
        Write(write.reg, write.value);
}

// Returns early when the bus reset fails, leaving script, bank intensities, die calibration and
// trace check undone. Otherwise it ends with intensity and emission at 0 in the chip; turning
// emission on is left to the caller.
int CStrobeTalon::Reset() {
    m_powered = true;
    SetWDTInterval(0);
    CScopedLock lock(m_lock);
    uint8_t address = kAddress;
    const int failed = ResetI2C(m_bus, &address);
    if (failed != 0)
        return failed;
    uint8_t type = 0;
    if (Read16(m_bus, kMemoryAddress, kHardwareType, &type, 1) == 0)
        ProjectorHardwareTypeSet(type);
    // Must come before the intensity call, which refuses while powerState is kOff. That call
    // brings m_requested and the cached intensity to 0, matching what the script writes to 0x54.
    powerState = kResetDone;
    TofSetLaserIntensity(0);
    uint8_t supply = 0;
    // Steps of 0.05 V above 4.75 V: a register value of 10 means 5.25 V. A failed read keeps the
    // earlier value.
    if (Read(kSupply, &supply, 1) == 0)
        laserSupply = supply * 0.05f + 4.75f;
    uint8_t codes[2] = {};
    // Four two-bit codes are packed over two bytes, and bank 2 straddles them: its high bit is bit
    // 0 of the first byte, its low bit is bit 7 of the second. For 0x29, 0x80 the codes are 1, 2,
    // 3, 0, giving 0xB2, 0xA1, 0x00, 0xAA. This must precede WriteScript, which clears 0x30.
    if (Read(kBankCodes, codes, 2) == 0) {
        const uint8_t p = codes[0];
        const uint8_t q = codes[1];
        bankIntensity[0] = kBankTable[p >> 5 & 3];
        bankIntensity[1] = kBankTable[p >> 2 & 3];
        bankIntensity[2] = kBankTable[(p & 1) << 1 | q >> 7];
        bankIntensity[3] = kBankTable[q >> 4 & 3];
    }
    CLogger::Print("Talon OTP Bank intensity: B0=0x%x, B1=0x%x, B2=0x%x, B3=0x%x\n",
                   bankIntensity[0], bankIntensity[1], bankIntensity[2], bankIntensity[3]);
    WriteScript();
    // Runs after the script because the check on a locked module briefly enables emission, and by
    // then the intensity register has been set to 0.
    if (GetProjectorStatus(kProjectorTofLaser, false) >= 0)
        CLogger::Print("Talon state: %s\n", kStateNames[safetyState]);
    // Stays 0 when the read fails, which selects the constants for revisions below 0x20. With the
    // newer pair, 0.9412 V is (0.9412 - 0.8122) / 0.00516 = 25 C.
    uint8_t revision = 0;
    Read(kRevision, &revision, 1);
    m_dieSlope = revision >= 0x20 ? 0.00516f : 0.00504f;
    m_dieOffset = revision >= 0x20 ? 0.8122f : 0.7849f;
    ValidateTamperTrace(nullptr);
    return 0;
}

// Does nothing on a driver already marked powered. The latches are cleared before Reset because
// its trace check can set traceFault but does not clear it; clearing afterwards would lose a fresh
// fault.
int CStrobeTalon::PowerOn() {
    if (!m_powered) {
        thermalOff = false;
        standby = false;
        traceFault = false;
        bypassTemperature = false;
        intensity = 0;
        m_requested = 0;
        m_powered = true;
        intensityScale = 1.0f;
        powerState = kPowered;
        Reset();
        // Standby writes only on a change. Entering and then leaving makes it write the emission
        // enable, unless MayEmit refuses, in which case the laser remains in standby.
        Standby(true);
        Standby(false);
    }
    return 0;
}

// Standby comes first because it refuses once m_powered is false. Only then is the claim on the
// power device dropped.
int CStrobeTalon::PowerOff() {
    if (m_powered) {
        Standby(true);
        powerState = kOff;
        m_powered = false;
        Write16(m_bus, kPowerAddress, kPowerInUse, 0);
    }
    return 0;
}

int CStrobeTalon::Standby(bool enter) {
    if (!m_powered)
        return 1;
    // Leaving standby enables emission, so it asks what a switch-on does: the power-on, the
    // thermal return and the discharge recovery leave a laser with a protection unmet in standby.
    if (!enter && !MayEmit())
        return 1;
    if (enter != standby) {
        CScopedLock lock(m_lock);
        // A write the chip did not take changes nothing here: a laser that may still emit is
        // switched off again at the next request.
        if (Write(kEmission, enter ? 0 : 1) != 0)
            return 1;
        if (enter) {
            // Leaving standby puts back the state held on entry, such as kResetDone or kEmitting.
            m_savedState = powerState;
            powerState = kStandby;
        } else {
            powerState = m_savedState;
        }
        standby = enter;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Emission

void CStrobeTalon::LEDTorchControl(uint32_t request) {
    const bool verbose = DbgLevelGet() >= 10;
    if (!m_powered) {
        if (verbose)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR IS OFF.\n",
                           "LEDTorchControl");
        return;
    }
    CScopedLock lock(m_lock);
    // A held cut-off or a tamper-trace fault is a protection unmet: the laser stays off.
    if ((thermalOff || traceFault) && verbose)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR Fault.\n",
                       "LEDTorchControl");
    if (MayEmit() && request != 6) {
        if (request == 0 || request == 2) {
            // Written on each switch-on, even if already emitting. standby has to be cleared with
            // it, or a later Standby(true) would see no change and skip the write that turns the
            // laser off.
            Write(kEmission, 1);
            standby = false;
            powerState = kEmitting;
        }
        return;
    }
    Standby(true);
    // Only the log text depends on this: laser and state are already settled by the Standby call
    // above.
    if (request == 6 || IsOnAllowed()) {
        if (!WDTExpired())
            CLogger::Print("PROJECTOR Standby.\n");
        else if (verbose)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR WDT EXPIRED.\n",
                           "LEDTorchControl");
    } else if (verbose) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: PROJECTOR ON DENIED.\n",
                       "LEDTorchControl");
    }
}

// Keeps the unscaled request so that a new scale can be applied to it later. The cached intensity
// follows only a write the chip took, so after a failed write the same request is tried again.
// Returns 1 only when the projector is off.
int CStrobeTalon::TofSetLaserIntensity(uint16_t value) {
    if (powerState == kOff || !m_powered)
        return 1;
    m_requested = value;
    const uint8_t code = ScaledIntensity(value, intensityScale);
    CScopedLock lock(m_lock);
    if (code != intensity && Write(kIntensity, code) == 0)
        intensity = code;
    return 0;
}

int CStrobeTalon::TofGetLaserIntensity(uint16_t* out) {
    *out = intensity;
    return 0;
}

// With 200 requested, a scale of 0.5 writes 100, and going back to 1.0 writes 200 again. PowerOn
// returns the scale to 1.0 when it powers the driver up.
int CStrobeTalon::TofSetLaserIntensityScale(float scale) {
    intensityScale = scale;
    CLogger::Print("TALON IntensityScale = %f\n", static_cast<double>(scale));
    // The scale applies to the intensity asked for, not on top of one already scaled.
    if (m_requested != 0)
        TofSetLaserIntensity(m_requested);
    return 0;
}

// Uses the values Reset unpacked from the chip; they pass through the intensity scale like any
// other request.
int CStrobeTalon::TofSetBankLaserIntensity(uint8_t bank) {
    if (bank > 3)
        return 1;
    TofSetLaserIntensity(bankIntensity[bank]);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Measurements and the thermal cut-off

std::optional<float> CStrobeTalon::ADCMeasurement(eTalonAdcCh channel) {
    CScopedLock lock(m_lock);
    if (Write(kAdc, static_cast<uint8_t>(0x80 | channel << 2)) != 0)
        return std::nullopt;
    for (int poll = 0; poll < kAdcPolls; poll++) {
        uint8_t b[2] = {};
        if (Read(kAdc, b, 2) != 0)
            return std::nullopt;
        // Ten bits, high two in the first byte: 0x01, 0xFF is code 511, or about 0.80 V.
        if ((b[0] & kBusy) == 0)
            return static_cast<float>((b[0] & 3) << 8 | b[1]) / 1023.0f * kAdcFullScale;
    }
    return std::nullopt;
}

// Empty for a channel above 3 or a failed read. The lock is released during the wait, so other
// chip accesses are not held up by it.
std::optional<float> CStrobeTalon::HeadRoomSamplerMeasurement(uint8_t channel) {
    if (channel > 3)
        return std::nullopt;
    {
        CScopedLock lock(m_lock);
        Write(kSampler, kSamplerCodes[channel]);
        Write(kSampler, kSamplerCodes[channel]);
    }
    kfx::os::TaskDelay(26);
    CScopedLock lock(m_lock);
    uint8_t b[2] = {};
    if (Read(kSampler, b, 2) != 0)
        return std::nullopt;
    // The byte order differs from the ADC's: here the first byte holds the two lowest bits. 0x03,
    // 0x80 is 3 + 512 = 515, and 515 * 1.6 / 0.75 / 1023 is about 1.07 V.
    return static_cast<float>((b[0] & 3) | b[1] << 2) * kAdcFullScale / 0.75f / 1023.0f;
}

// thermalOff is latched even when the switch-off write fails. Standby then still counts the laser
// as on, and the next temperature read writes the switch-off again.
void CStrobeTalon::Cut(bool unreadable, float degrees) {
    LEDTorchControl(6);
    thermalOff = true;
    if (unreadable)
        CLogger::Print("TALON thermal (%llu) - NTC unreadable. Projector is OFF!\n",
                       static_cast<unsigned long long>(Now()));
    else
        CLogger::Print("TALON thermal (%llu) - NTC overheated %f. Projector is OFF!\n",
                       static_cast<unsigned long long>(Now()), static_cast<double>(degrees));
}

// Takes one reading and acts on it: cuts at kCutOffDegrees, recovers below kRecoverDegrees, and
// between the two keeps whatever state it had, so the laser does not toggle around a single
// threshold. Returns 1 on every path, so callers must look at the fields.
int CStrobeTalon::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
    *t = {};
    // Cleared, but for the temperatures: a zero there would read as 0 C.
    t->standbyNtc = t->idleNtc = t->standbyDie = t->idleDie = t->monitorTemp = kNoTemperature;
    t->activeNtc = t->activeDie = kNoTemperature;
    // With the bypass set or the power off, no reading is taken and the cut-off is not judged; a
    // cut-off already held stays held.
    if (bypassTemperature || powerState == kOff)
        return 1;
    const std::optional<float> die = ADCMeasurement(kAdcDie);
    t->activeDie = die ? (*die - m_dieOffset) / m_dieSlope : kNoTemperature;
    const std::optional<float> ntcVolts = ADCMeasurement(kAdcNtc);
    // Neither end of the converter's range is a reading: 0 V is a shorted divider, and full
    // scale is what an open thermistor, pulled up past the converter's range, reads.
    float ntc = kNoTemperature;
    // The lower bound cannot be left to the finite check below: at 0 V the logarithm is minus
    // infinity and NtcDegrees returns a finite -273.15. The upper bound is strict because code
    // 1023 converts to exactly full scale.
    if (ntcVolts && *ntcVolts > 0 && *ntcVolts < kAdcFullScale)
        ntc = NtcDegrees(*ntcVolts);
    if (!std::isfinite(ntc))
        ntc = kNoTemperature;
    t->activeNtc = ntc;
    const bool reading = IsTemperatureReading(ntc);
    if (!thermalOff) {
        // A reading that failed could hide any temperature: it switches the laser off as heat
        // does, and only a reading below the recovery point brings it back.
        if (!reading)
            Cut(true, ntc);
        else if (ntc >= kCutOffDegrees)
            Cut(false, ntc);
    } else if (reading && ntc < kRecoverDegrees) {
        // Cleared before the two calls, since a held cut-off is a protection unmet and they would
        // leave the laser in standby. They still ask MayEmit, so another refusal keeps it off.
        thermalOff = false;
        Standby(false);
        LEDTorchControl(0);
        CLogger::Print("TALON thermal (%llu) - NTC cool down  %f. Projector back ON.\n",
                       static_cast<unsigned long long>(Now()), static_cast<double>(ntc));
    } else {
        // Held off: a switch-off that the chip did not take is written again.
        Standby(true);
    }
    // A reading of -10 C or colder sets the status flag but does not switch the laser off.
    if (reading && ntc <= -10.0f)
        t->statusFlags = 1;
    // While the laser is held off but has cooled below the cut-off point, neither flag is set
    // here, although it may still be waiting for the recovery point.
    if (thermalOff && (ntc >= kCutOffDegrees || !reading)) {
        t->overTempFlags = 1;
        t->statusFlags = 1;
    }
    return 1;
}

// Solves the 1.8 V divider for the trace. At 0.9 V the result equals the fixed resistor: 25 kOhm
// from hardware type 0x40 up, 60.4 kOhm below. Empty for 0 V or less, and for a result that is
// zero or not finite.
std::optional<float> CStrobeTalon::TraceOhms(float volts) const {
    const float pullUp = ProjectorHardwareTypeGet() >= 0x40 ? 25'000.0f : 60'400.0f;
    if (!(volts > 0))
        return std::nullopt;
    const float ohms = (1.8f - volts) * pullUp / volts;
    if (ohms == 0 || !std::isfinite(ohms))
        return std::nullopt;
    return ohms;
}

// The fault is raised when no resistance can be worked out, by a failed measurement or 0 V; a
// computed value is logged and not compared with limits. traceFault is set here and never cleared
// here. The caller sees 0 ohms for no result, and the return value is 0 either way.
int CStrobeTalon::ValidateTamperTrace(float* resistance) {
    const std::optional<float> volts = ADCMeasurement(kAdcTrace);
    const std::optional<float> ohms = volts ? TraceOhms(*volts) : std::nullopt;
    CLogger::Print("Talon trace resistance: %f\n", static_cast<double>(ohms.value_or(0)));
    if (!ohms) {
        CScopedLock lock(m_lock);
        uint8_t f44 = 0;
        Read(kFaults + 1, &f44, 1);
        CLogger::Print("Talon FAULT_RDF_LO=%d, FAULT_RDF_HI=%d\n", f44 & 1, f44 >> 1 & 1);
        traceFault = true;
    }
    if (resistance != nullptr)
        *resistance = ohms.value_or(0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Safety state and faults

int CStrobeTalon::GetSafetyState(eTalonState& state) {
    CScopedLock lock(m_lock);
    uint8_t arming = 0;
    uint8_t type = 0;
    if (Read(kArming, &arming, 1) != 0 || Read(kSafetyType, &type, 1) != 0)
        return 1;
    CLogger::Print("Talon arming status 0x40=0x%x type 0x3D=0x%x\n", arming, type);
    // Bit 7 clear means unarmed, and emission is not touched in that case.
    if ((arming & 0x80) == 0) {
        state = kUnarmed;
        return 0;
    }
    bool locked = false;
    for (const uint8_t known : kLockedSafetyTypes)
        locked |= type == known;
    if (!locked) {
        CLogger::Print("TALON error: module has been locked without safety protections\n");
        return 1;
    }
    Write(kEmission, 1);
    // Kept in m_bootFaults, not in a local, because ValidateConfig and GetProjectorErrors fall
    // back on these values when the chip no longer answers.
    const bool read = Read(kFaults + 1, m_bootFaults + 1, 3) == 0;
    Write(kEmission, 0);
    if (read && m_bootFaults[1] == 0 && m_bootFaults[2] == 0 && m_bootFaults[3] == 0) {
        state = kArmed;
        return 0;
    }
    Read(kFaults, m_bootFaults, 1);
    const uint8_t* f = m_bootFaults;
    CLogger::Print("TALON fault status: 0x43=0x%x, 0x44=0x%x, 0x45=0x%x, 0x46=0x%x\n", f[0], f[1],
                   f[2], f[3]);
    // 0x43 separates the two bricked states: soft needs its low six bits clear, hard needs one
    // set. So 0x44 = 0x10 with 0x43 = 0 is soft, and 0x46 = 0x40 with 0x43 = 0x01 is hard. 0x44 =
    // 0x40 with 0x43 = 0 fits neither and ends as unknown.
    const bool hardBits = (f[0] & 0x3F) != 0;
    if (((f[1] & 0xBF) != 0 || f[2] != 0 || (f[3] & 3) != 0) && !hardBits) {
        CLogger::Print("TALON soft brick state\n");
        state = kSoftBricked;
        return 0;
    }
    if (((f[1] & 0x40) != 0 || (f[3] & 0x7E) != 0) && hardBits) {
        CLogger::Print("TALON hard brick state\n");
        state = kHardBricked;
        return 0;
    }
    CLogger::Print("TALON unknown state\n");
    return 1;
}

// Returns -1 for another component or a failed check; otherwise safetyState. With cached set, it
// gives the last stored state without bus traffic, which also avoids the emission pulse of
// GetSafetyState.
int CStrobeTalon::GetProjectorStatus(eProjectorComponent component, bool cached) {
    if (component != kProjectorTofLaser)
        return -1;
    if (!cached && GetSafetyState(safetyState) != 0)
        return -1;
    return safetyState;
}

void CStrobeTalon::PrintFaults(const uint8_t faults[4]) {
    for (int r = 0; r < 4; r++)
        for (int bit = 0; bit < 8; bit++)
            if ((faults[r] >> bit & 1) != 0 && kFaultLines[r][bit] != nullptr)
                CLogger::Print("%s", kFaultLines[r][bit]);
}

// Returns a mask of projector_check bits, 0 when nothing is wrong. Failed reads count as kFault
// unless the module is known to be bricked; then the boot faults stand in and the checks go on.
int CStrobeTalon::ValidateConfig(int) {
    using namespace projector_check;
    if (!m_powered)
        return static_cast<int>(kNotActive);
    CScopedLock lock(m_lock);
    uint8_t machine = 0;
    uint8_t f[4] = {};
    const bool bricked = safetyState == kSoftBricked || safetyState == kHardBricked;
    const int allowed = IsOnAllowed() ? 1 : 0;
    if (Read(kStateMachine, &machine, 1) != 0 || Read(kFaults, f, 4) != 0) {
        CLogger::Print("TALON I2C error! (%x)\n", 0);
        if (!bricked)
            return static_cast<int>(kFault);
        std::memcpy(f, m_bootFaults, 4);
        CLogger::Print(
            "TALON: *Boot* FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x DAC 0x54=0x%x "
            "Stat=%u Safe=%d Allow=%d\n",
            f[0], f[1], f[2], f[3], intensity, static_cast<unsigned>(powerState), safetyState,
            allowed);
    } else {
        CLogger::Print(
            "TALON (%x): FLT 0x43=0x%x 0x44=0x%x 0x45=0x%x 0x46=0x%x FSM 0x57=0x%x "
            "DAC 0x54=0x%x Stat=%u Safe=%d Allow=%d\n",
            0, f[0], f[1], f[2], f[3], machine, intensity, static_cast<unsigned>(powerState),
            safetyState, allowed);
    }
    machine &= 0x1F;
    uint32_t m = bricked ? kBricked : 0;
    const bool idle = machine == 0 || machine == 1 || machine == 2 || machine == 6 ||
                      machine == 9 || machine == 10;
    // An idle chip with an intensity set is reported in one of two ways: kNotActive when switching
    // on is allowed and it could be firing, kIdleDenied when it is not allowed.
    if (idle) {
        if (intensity != 0)
            m |= allowed ? kNotActive : kIdleDenied;
        else
            CLogger::Print("TALON Intensity=0, Skipping Projector Active and NotAllowed check!\n");
    }
    // Only bits that have a text are printed. The fault test below uses the masked 0x43 but the
    // full 0x46, so 0x46 = 0x80 sets kFault without printing a line.
    uint8_t shown[4] = {static_cast<uint8_t>(f[0] & 0x3F), f[1], f[2],
                        static_cast<uint8_t>(f[3] & 0x7F)};
    if (machine == 9 || shown[0] != 0 || f[1] != 0 || f[2] != 0 || f[3] != 0) {
        PrintFaults(shown);
        m |= kFault;
    }
    if (thermalOff)
        m |= kOverheat;
    if (traceFault)
        m |= kProtection;
    return static_cast<int>(m);
}

// Always returns 0; when the chip does not answer, the faults are those GetSafetyState last
// stored.
int CStrobeTalon::GetProjectorErrors(ProjectorError* errors) {
    *errors = {};
    CScopedLock lock(m_lock);
    uint8_t f[4] = {};
    if (Read(kFaults, f, 4) != 0) {
        CLogger::Print("TALON I2C error! Getting boot faults... (%x)\n", 0);
        std::memcpy(f, m_bootFaults, 4);
    }
    errors->faults[0] = f[0] & 0x3F;
    errors->faults[1] = f[1];
    errors->faults[2] = f[2];
    errors->faults[3] = f[3];
    return 0;
}

sTalonComplianceReadings CStrobeTalon::ComplianceReadingsGet(uint8_t samplerChannel) {
    // The bypass keeps a temperature read made meanwhile from measuring or switching the laser.
    // The earlier value is put back at the end, so a bypass set through SpecialFn survives.
    const bool bypass = bypassTemperature;
    bypassTemperature = true;
    sTalonComplianceReadings c;
    uint16_t inEffect = 0;
    TofGetLaserIntensity(&inEffect);
    c.intensity = static_cast<uint8_t>(inEffect);
    // Failed measurements are reported as 0 here, so a 0 in these fields may mean no reading.
    c.traceVolts = ADCMeasurement(kAdcTrace).value_or(0);
    c.traceOhms = TraceOhms(c.traceVolts).value_or(0);
    c.headRoomVolts =
        samplerChannel <= 3 ? HeadRoomSamplerMeasurement(samplerChannel).value_or(0) : 0.0f;
    c.channel8Volts = ADCMeasurement(kAdcSense8).value_or(0);
    c.channel8Scaled = c.channel8Volts * 5;
    c.channel3Volts = ADCMeasurement(kAdcSense3).value_or(0);
    c.channel3Scaled = c.channel3Volts * 100 / 2250;
    c.ntcVolts = ADCMeasurement(kAdcNtc).value_or(0);
    // The same curve as NtcDegrees, written with reciprocals. A failed reading enters as 0 V and
    // comes out as -273.15 C.
    const double r = (c.ntcVolts * 15000.0 / (1.8 - c.ntcVolts)) / 10000.0;
    c.ntcDegrees = static_cast<float>(1 / (std::log(r) / 3350.5 + 1 / 298.15) - 273.15);
    c.dieVolts = ADCMeasurement(kAdcDie).value_or(0);
    // Reset sets the slope only after a successful bus reset; a slope of 0 gives 0 degrees instead
    // of a division by zero.
    c.dieDegrees = m_dieSlope != 0 ? (c.dieVolts - m_dieOffset) / m_dieSlope : 0;
    {
        CScopedLock lock(m_lock);
        Read(kArming, &c.arming, 1);
        Read(kFaults + 1, c.faults, 3);
        Read(kStateMachine, &c.stateMachine, 1);
        c.stateMachine &= 0x1F;
        Read(kSafetyType, &c.safetyType, 1);
    }
    c.laserSupplyVolts = ProjectorHardwareTypeGet() >= 0x40 ? 0 : laserSupply;
    bypassTemperature = bypass;
    return c;
}

int CStrobeTalon::TofGetProjectorCompliance(sCIspTofProjectorCompliance* c) {
    // sensorParam2Bytes is an input: it picks the sampler channel, and above 3 the head-room
    // measurement is skipped.
    const sTalonComplianceReadings readings = ComplianceReadingsGet(c->sensorParam2Bytes);
    c->laserIntensity = readings.intensity;
    c->arming = readings.arming;
    std::memcpy(c->faults, readings.faults, sizeof c->faults);
    c->stateMachine = readings.stateMachine;
    c->safetyType = readings.safetyType;
    c->laserSupplyVolts = readings.laserSupplyVolts;
    return 0;
}

// Returns 1 when a value was given, 0 when not, and then leaves out untouched. A supply of 5.25 V
// is given as 5250.
int CStrobeTalon::MiscOutputParamGet(eProjectorOutputParam param, float* out) {
    if (param == kProjectorLaserSupplyMv && ProjectorHardwareTypeGet() < 0x40) {
        *out = laserSupply * 1000.0f;
        return 1;
    }
    return 0;
}

// The temperature bypass is on while power goes down and up, so no reading taken in between can
// trigger the cut-off.
int CStrobeTalon::RecoverESDFault(uint32_t) {
    bypassTemperature = true;
    CLogger::Print("Talon Fault recovery attempt.\n");
    PowerOff();
    if (CPowerSupply::instance != nullptr)
        CPowerSupply::instance->Init();
    kfx::os::TaskDelay(10);
    // Reset marks the driver powered, so the PowerOn after it returns at once and thermalOff and
    // traceFault keep their values. The standby pair then re-enables emission only if MayEmit
    // agrees.
    Reset();
    PowerOn();
    Standby(true);
    Standby(false);
    bypassTemperature = false;
    return 0;
}

uint64_t CStrobeTalon::SpecialFn(uint64_t command, uint64_t b, uint64_t, uint64_t) {
    switch (command) {
    case 0:
        // Prints the conversion curve for 64 codes without touching the chip.
        for (uint32_t code = 0; code < 1024; code += 16)
            CLogger::Print("TALON NTC test - %04x,  %f.\n", static_cast<unsigned>(code),
                           static_cast<double>(NtcDegrees(code / 1023.0f * kAdcFullScale)));
        return 0;
    case 2: {
        // The mask keeps the channel within the four bits that ADCMeasurement shifts below the
        // busy bit.
        const std::optional<float> volts = ADCMeasurement(static_cast<eTalonAdcCh>(b & 15));
        CLogger::Print("Talon ADC Measurement: channel %llu, voltage: %f\n",
                       static_cast<unsigned long long>(b), static_cast<double>(volts.value_or(0)));
        return 0;
    }
    case 3:
        // Stays in force after the call, and while it is set the thermal cut-off is not judged.
        bypassTemperature = b != 0;
        CLogger::Print("Talon bypassTemperatureRead=%u\n", bypassTemperature ? 1u : 0u);
        return 0;
    case 4: {
        float ohms = 0;
        // Besides reporting, this measures anew and can latch traceFault. The result packs the
        // safety state above the resistance: state 1 with 25000 ohms gives 0x1000061A8.
        ValidateTamperTrace(&ohms);
        return static_cast<uint64_t>(static_cast<uint32_t>(safetyState)) << 32 |
               platform::SaturateCast<uint32_t>(ohms);
    }
    default:
        return 0;
    }
}
