// The AD5844's chip side: probe, reset, start, the control and bias registers, thermal shutdown,
// standby and power, the focus coil's ringing control and the focus code write.
#include "camera/actuators/ois/CAutoFocusAD5844.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/ois/ad5844_registers.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

using namespace ad5844;

namespace {

// Sends the register number, then reads two bytes, high byte first. The value is stored even when
// the read fails, so a caller has to check the status before trusting it.
int ReadIdentity(CSMBusController* bus, uint16_t address, uint16_t* value) {
    const uint8_t reg = reg::kIdentity;
    uint8_t bytes[2] = {};
    const int status = bus->Read(address, &reg, 1, bytes, sizeof(bytes), kTimeout);
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return status;
}

}  // namespace

// Tries the high address first and the low one only when the high one fails to answer; a different
// chip answering at the high address ends the probe. Gives back a driver whose constructor has
// already reset the chip, or null on a miss.
CAutoFocusDevice* CAutoFocusAD5844::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo*,
                                               uint64_t channel) {
    sPowerRailInfo rails;
    // The rail goes up before the first read, because a chip fed from it could not answer
    // otherwise. `raised` is kept so that a miss can lower the rail again.
    const bool raised = FocusRailRaise(channel, &rails);
    uint16_t identity = 0;
    bool low = false;
    int status = ReadIdentity(bus, kBaseHigh, &identity);
    if (status != 0) {
        // No answer is a normal outcome of a probe, so the failed read is taken back out of the
        // bus's error count. The second attempt does the same below, but a read that succeeds with
        // the wrong identity adjusts nothing.
        bus->ErrorCountAdjust(-1);
        low = true;
        status = ReadIdentity(bus, kBaseLow, &identity);
    }
    // Only the low byte has to match; the high byte of the identity word is ignored.
    if (status != 0 || (identity & 0xFF) != kChipIdentity) {
        if (status != 0) {
            bus->ErrorCountAdjust(-1);
        }
        if (raised) {
            FocusRailSet(rails, false);
        }
        return nullptr;
    }
    // The exclamation mark is the one thing in the log that tells the addresses apart: with it the
    // chip answered at the high address, without it at the low one.
    CLogger::Print(low ? "%s: %s AD5844 succeed\n" : "%s: %s AD5844 succeed!\n", name,
                   "IsAttached");
    auto* driver =
        new CAutoFocusAD5844(name, parent, bus, static_cast<unsigned long>(channel), low);
    driver->DeviceContextSet(channel);
    driver->PowerRailUpdate(&rails);
    return driver;
}

// Delegates first so that every member has its default before Reset() reads them. Reset() is
// virtual, but called from here it runs this class's version, so a derived driver has to use the
// NoReset constructor instead.
CAutoFocusAD5844::CAutoFocusAD5844(const char* name, CObject* parent, CSMBusController* bus,
                                   unsigned long, bool lowAddress)
    : CAutoFocusAD5844(name, parent, bus, lowAddress, NoReset{}) {
    // The focus position system offers the closed loop, the gravity-compensated open loop and
    // the chip's own focus loop.
    m_apsAvailable = m_gcolAvailable = m_apsInnerLoopAvailable = true;
    // A failed reset is logged and the object still gets built; m_resetStatus keeps the outcome.
    if (Reset() != 0) {
        KFX_ERROR("%s: Init failed\n", Name());
    }
}

CAutoFocusAD5844::CAutoFocusAD5844(const char* name, CObject* parent, CSMBusController* bus,
                                   bool lowAddress, NoReset)
    : COisDevice(name, parent, bus, lowAddress ? kBaseLow : kBaseHigh),
      m_smbus(bus),
      m_address(lowAddress ? kBaseLow : kBaseHigh),
      m_portAddress(static_cast<uint16_t>(m_address + 1)) {
    for (LoopBlock* block : {&m_oisX, &m_oisY, &m_focus}) {
        // With 18 fraction bits 0x40000 is exactly 1.0, so the first coefficient is unity and the
        // other three are zero.
        for (AD5844NotchConfig& notch : block->notch) {
            notch = {0, {0x40000, 0, 0, 0}};  // disabled, passing the signal through
        }
    }
    m_eflTemperatureCoefficient = 1.07f;
}

// Parks the lens through the bus, so the bus object must outlive the driver. Overrides in a
// derived class no longer take part at this point.
CAutoFocusAD5844::~CAutoFocusAD5844() {
    Standby(true);
}

// Callers pass native position minus 1024. Native 2047 gives 1023, while native 0 gives -1024 and
// is held at -1023, so native 0 and 1 end up as the same code.
short CAutoFocusAD5844::Clamp(int code) {
    return static_cast<short>(actuator::Clamp(code, -int{kCodeLimit}, int{kCodeLimit}));
}

// Only puts a two-byte register write in the bus queue; it goes out with the next Trigger().
// Writes queued together therefore travel as one batch and share one trigger status.
int CAutoFocusAD5844::Queue(uint8_t reg, uint16_t value) {
    return m_bus->EnqueueQuickWrite(m_address, reg, 1, value, 2, 0);
}

// Goes out at once, past the queue, with the high byte first: 0x75D5 is sent as 0x75, 0xD5.
// Anything queued earlier that must reach the chip first needs a Trigger() before this call.
int CAutoFocusAD5844::WriteNow(uint8_t reg, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return m_bus->Write(m_address, &reg, 1, bytes, sizeof(bytes), kTimeout);
}

// Reads the chip directly, so a write that is still queued does not show in the result. The value
// is assigned even when the status reports a failure.
int CAutoFocusAD5844::ReadNow(uint8_t reg, uint16_t* value) {
    uint8_t bytes[2] = {};
    const int status = m_bus->Read(m_address, &reg, 1, bytes, sizeof(bytes), kTimeout);
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return status;
}

int CAutoFocusAD5844::Trigger() {
    return m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
}

// False covers both a board without this rail and a GPIO call that did not succeed; callers use it
// to decide whether a settling delay is due.
bool CAutoFocusAD5844::FocusRailSet(const sPowerRailInfo& rails, bool level) {
    if (rails.afSupply == kNoPowerLine || CSensorBoard::instance == nullptr) {
        return false;
    }
    return CSensorBoard::instance->GpioSet(rails.afSupply, level);
}

bool CAutoFocusAD5844::FocusRailRaise(uint64_t channel, sPowerRailInfo* rails) {
    // Filled before the early return, so the caller never gets an uninitialised record, whatever
    // the board lookup does.
    std::memset(rails, 0xFF, sizeof(*rails));
    if (CSensorBoard::instance == nullptr ||
        !CSensorBoard::instance->PowerRailGet(channel, POWER_RAIL_FOCUS, rails)) {
        return false;
    }
    const bool raised = FocusRailSet(*rails, true);
    if (raised) {
        ISP_delay(1);
    }
    return raised;
}

// Reads the control register first and ORs the bits in, because the same register holds the other
// bias and the remaining control fields. `on` is the driver's own record: once it is set, later
// calls cause no bus traffic.
void CAutoFocusAD5844::ControlBitsOn(bool* on, uint16_t bits) {
    if (*on) {
        return;
    }
    uint16_t control = 0;
    ReadNow(reg::kControl, &control);
    Queue(reg::kControl, control | bits);
    *on = true;
    Trigger();
}

// Works on the last sensor block that was read and starts no transfer. The low four bits of byte 7
// are the top of the 12-bit reading and byte 8 is the rest.
float CAutoFocusAD5844::SensorBlockTemperature(int zero, float perDegree) const {
    const int raw = (m_sensorBlock[7] & 0x0F) << 8 | m_sensorBlock[8];
    return static_cast<float>(raw - zero) / perDegree;
}

// Both drive words hold an 11-bit code with the PWM mode in bits 11 and 12. Code -5 in mode 2
// becomes 0x7FB | 0x1000 = 0x17FB. The focus word is sent by ApsDACWrite() in its own batch, the X
// word by the trigger here.
void CAutoFocusAD5844::PwmModesWrite(signed char ois, signed char focus) {
    m_oisPwmMode = static_cast<uint8_t>(ois & 3);
    m_focusPwmMode = static_cast<uint8_t>(focus & 3);
    ApsSetRawActuatorValue(m_lastFocusCode);
    Queue(reg::kOisDriveX, static_cast<uint16_t>((m_rawOisX & 0x7FF) | m_oisPwmMode << 11));
    Trigger();
}

// Resets the chip and writes the whole set-up again from the driver's members, so calibration
// values stored earlier come back. The result is the status of the hall trim batch, or of the
// reset word when the revision reads 0. In that case the set-up is skipped, but the loop flags are
// still cleared.
int CAutoFocusAD5844::Reset() {
    Queue(reg::kControl, kControlReset);
    int status = Trigger();
    ReadNow(reg::kRevision, &m_revision);
    if (m_revision == 0) {
        CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
    } else {
        ControlRegSet();
        // The 0x1000 in the X drive and focus code words is code 0 with PWM mode 2 in bits 11 and
        // 12. These entries come after ControlRegSet() and replace the drive words it sent.
        constexpr struct {
            uint8_t reg;
            uint16_t value;
        } kFixed[] = {
            {reg::kStatus, 0x0000},    {reg::kOisDriveX, 0x1000}, {reg::kOisDriveY, 0x0000},
            {reg::kFocusCode, 0x1000}, {reg::kSetup0E, 0x0A02},   {reg::kSetup0F, 0x040F},
            {reg::kSetup10, 0x0018},   {reg::kSetup13, 0x75D5},   {reg::kSetup16, 0x73E5},
            {reg::kSetup19, 0x0111},
        };
        for (const auto& w : kFixed) {
            WriteNow(w.reg, w.value);
        }
        // These come from members, not from the table above, because calibration or a sibling
        // chip's driver may have changed them. The ringing register's number is a member for the
        // same reason.
        Queue(reg::kOisBias, m_oisBias);
        Queue(reg::kFocusSensorBias, m_focusSensorBias);
        Queue(reg::kFrontEndGain, m_frontEndGain);
        Queue(reg::kFrontEndOffset, m_frontEndOffset);
        Queue(m_ringingRegister, m_arcValue);
        Trigger();
        // Each trim is masked to its low byte so that a negative one cannot spill into its
        // neighbour: trims of -2 and 3 pack to 0x03FE.
        const uint16_t trims = static_cast<uint16_t>((m_oisCal.hallOffsetTrim[1] & 0xFF) << 8 |
                                                     (m_oisCal.hallOffsetTrim[0] & 0xFF));
        Queue(reg::kHallTrims, trims);
        status = Trigger();
        InitInnerLoop();
        KS_delay(0, 1);
        if (!m_focusEnabled) {
            ApsDACWrite(Clamp(m_fixedPosition - 1024), false);
        }
        // A bias that is off must stay off after the set-up. The register is read back so that
        // only the bias bits are cleared and the other control bits stay as they are.
        if (!m_oisBiasOn || !m_focusBiasOn) {
            uint16_t control = 0;
            ReadNow(reg::kControl, &control);
            if (!m_oisBiasOn) {
                control &= static_cast<uint16_t>(~kOisBiasBits);
            }
            if (!m_focusBiasOn) {
                control &= static_cast<uint16_t>(~kFocusBiasBits);
            }
            Queue(reg::kControl, control);
            Trigger();
        }
    }
    // With the focus loop marked open, ApsDACWrite() sends later codes to the coil register
    // instead of the loop's target.
    m_oisLoopEnabled = m_oisLoopClosed = false;
    m_focusLoopEnabled = m_focusLoopClosed = false;
    m_gravityReceived = false;
    m_resetStatus = static_cast<uint16_t>(status != 0);
    return status;
}

// Sends the loop-open word and the three drive words as one batch before the control register, so
// the drives hold known codes and modes by the time the control bits take effect.
int CAutoFocusAD5844::ControlRegSet() {
    const bool hallSwap = (m_oisCal.oisFlags & kOisHallSwap) != 0;
    Queue(reg::kLoopOpen,
          static_cast<uint16_t>(kLoopOpenBase | (hallSwap ? kLoopOpenHallSwap : 0)));
    Queue(reg::kFocusCode, static_cast<uint16_t>((m_lastFocusCode & 0x7FF) | m_focusPwmMode << 11));
    Queue(reg::kOisDriveX, static_cast<uint16_t>((m_rawOisX & 0x7FF) | (m_oisPwmMode & 3) << 11));
    Queue(reg::kOisDriveY, static_cast<uint16_t>(m_rawOisY & 0x7FF));
    Trigger();
    // The words just sent carry the current PWM modes, so the next focus write need not send the
    // mode again.
    m_focusPwmChanged = false;
    m_oisPwmChanged = false;
    // The thermal setting picks the starting word, then each bias that is off masks out its own
    // bits. The masks are independent, so both biases can be off together.
    uint16_t control = m_thermalShutdown ? kControlThermal : kControlNoThermal;
    if (!m_focusBiasOn) {
        control &= kControlNoFocusBias;
    }
    if (!m_oisBiasOn) {
        control &= kControlNoOisBias;
    }
    WriteNow(reg::kControl, control);
    CLogger::Print("%s: %s Sending control reg\n", Name(), "ControlRegSet");
    return 0;
}

// Returns 0 as soon as the chip shows activity, or 1 after two polls with a delay after each. A
// dummy bus has no chip to poll and counts as started.
int CAutoFocusAD5844::Start() {
    if (m_bus->IsDummy()) {
        return 0;
    }
    Queue(reg::kStart, 0x00E3);
    Trigger();
    for (int poll = 0; poll < 2; ++poll) {
        if (IsDeviceActive()) {
            return 0;
        }
        KS_delay(0, 1);
    }
    CLogger::Print("%s: %s AD5844 device inactive after %u tries\n", Name(), "Start", 2u);
    return 1;
}

// Active means that any of control bits 0 to 12 is set; the top three bits do not count. 0x0100 is
// active, 0xE000 is not. A failed read is reported as inactive, so Start() simply polls again.
bool CAutoFocusAD5844::IsDeviceActive() {
    uint16_t control = 0;
    if (ReadNow(reg::kControl, &control) != 0) {
        CLogger::Print("%s: %s I2C read failed\n", Name(), "IsDeviceActive");
        return false;
    }
    return ((control >> 8) & 0x1F) != 0 || (control & 0xFF) != 0;
}

// Gives 1 when the shutdown bit is set and 0 otherwise. The caller's detection record is not
// filled in.
int CAutoFocusAD5844::GetThermalShutdownStatus(sAFTSDDetectionVar*) {
    uint16_t status = 0;
    ReadNow(reg::kStatus, &status);
    CLogger::Print("%s: %s Status %#04x\n", Name(), "GetThermalShutdownStatus", status);
    return (status & kThermalShutdownBit) != 0;
}

// A reading of 1569 is 0 degrees. Block bytes 0x06 and 0xB0 make 1712, and (1712 - 1569) / 5.72 is
// 25 degrees.
float CAutoFocusAD5844::GetLensTemperture() {
    return SensorBlockTemperature(1569, 5.72f);
}

void CAutoFocusAD5844::SetAPSBias(bool) {
    ControlBitsOn(&m_focusBiasOn, kFocusBiasBits);
}

void CAutoFocusAD5844::SetOISBias(bool) {
    ControlBitsOn(&m_oisBiasOn, kOisBiasBits);
}

// The focus write sees the mode as changed; the X drive word carries the new stabiliser mode.
void CAutoFocusAD5844::SetPWM(signed char ois, signed char focus) {
    // Has to be set before PwmModesWrite(), which sends the last focus code again; without the
    // flag ApsDACWrite() would drop that write as unchanged.
    m_focusPwmChanged = true;
    PwmModesWrite(ois, focus);
    m_oisPwmChanged = false;
}

// The value holds the mode in its high byte and the period in its low byte. Steps below 4 codes
// take mode 1, 4 to 7 mode 2, and 8 or more mode 3: going from code 100 to 106 turns 0x019F into
// 0x029F. If the mode already fits, the current value comes back untouched, and so it does while
// ARC is off.
uint16_t CAutoFocusAD5844::UpdateARCControl(short previous, short code, uint16_t current) {
    if (!m_arcOn) {
        return current;
    }
    // Applies to one move only, as the flag is consumed here. It strips the mode and leaves the
    // bare period; a value without a mode is kept.
    if (m_fractionalMove) {
        m_fractionalMove = false;
        return current >= 0x100 ? m_arcPeriod : current;
    }
    const int step = std::abs(code - previous);
    const uint16_t mode = step < 4 ? 1 : (step < 8 ? 2 : 3);
    return mode != (current >> 8) ? static_cast<uint16_t>(m_arcPeriod | mode << 8) : current;
}

// Changes only the stored value. Reset() or ARCOnOff() takes it to the chip, and a focus write may
// replace it first when its step calls for another mode.
int CAutoFocusAD5844::FocusARCControlSet(uint32_t value) {
    m_arcValue = static_cast<uint16_t>(value);
    return 0;
}

// Requests 0 and 1 become mode 1 and anything higher becomes mode 3; mode 2 is reached only
// through UpdateARCControl(). The choice lasts until a focus move whose step asks for a different
// mode. Returns 1, with nothing written, while ringing control or ARC is off.
int CAutoFocusAD5844::ARCModeSet(uint32_t mode) {
    if (!m_ringingControl || !m_arcOn) {
        return 1;
    }
    m_arcMode = mode <= 1 ? 1 : 3;
    m_arcValue = static_cast<uint16_t>(m_arcPeriod | m_arcMode << 8);
    Queue(m_ringingRegister, m_arcValue);
    return Trigger();
}

int CAutoFocusAD5844::ARCOnOff(bool on) {
    if (!m_ringingControl) {
        m_arcMode = 0;
        m_arcValue = 0;
        m_arcOn = false;
    } else if (!on) {
        // Clears the value only on the change from on to off, so a value stored while ARC is
        // already off survives a repeated call.
        if (m_arcOn) {
            m_arcMode = 0;
            m_arcValue = 0;
        }
        m_arcOn = false;
    } else if (!m_arcOn) {
        m_arcMode = 1;
        m_arcValue = static_cast<uint16_t>(m_arcPeriod | 0x100);
        m_arcOn = true;
    }
    // Remembers what was asked even when ringing control blocks it, so EnableAFRingingControlSet()
    // can apply the request once the block is lifted.
    m_arcRequested = on;
    // Outside the active state only the stored value changes; the chip gets it with a later reset
    // or call.
    if (m_driverState != kDriverActive) {
        return 0;
    }
    Queue(m_ringingRegister, m_arcValue);
    return Trigger();
}

int CAutoFocusAD5844::EnableAFRingingControlSet(uint8_t enable) {
    m_ringingControl = enable != 0;
    return ARCOnOff(m_arcRequested);
}

int CAutoFocusAD5844::EnableAFRingingControlGet(uint8_t* enable) {
    *enable = m_ringingControl;
    return 0;
}

// Queues the ARC change and the focus code together so that both reach the chip in one trigger.
// The code must already be within -1023..1023, because only its low 11 bits are sent: 1500 would
// go out as 0x5DC, which is -548 as a signed 11-bit number.
int CAutoFocusAD5844::ApsDACWrite(short code, bool force) {
    bool queued = false;
    bool focusCodeWritten = false;
    // The shadow of the ARC register follows the chip: a batch that fails leaves it as it was.
    const uint16_t arcBefore = m_arcValue;
    const uint16_t arc = UpdateARCControl(m_lastFocusCode, code, m_arcValue);
    if (arc != m_arcValue) {
        m_arcValue = arc;
        if (Queue(m_ringingRegister, arc) != 0) {
            KFX_ERROR("%s: %s: ARC control %u I2C enqueue fail", Name(), "ApsDACWrite", arc);
        } else {
            queued = true;
        }
    }
    const bool changed = code != m_lastFocusCode || force;
    // Code 100 in mode 2 goes out as the single word 0x1064 with the loop open. With it closed,
    // register 0x06 gets 0x1000 if the mode is pending, and 0x09 gets 0x0064 as the target.
    if (!m_focusLoopClosed) {
        if (m_focusPwmChanged || changed) {
            const uint16_t word = static_cast<uint16_t>((code & 0x7FF) | m_focusPwmMode << 11);
            const int status = Queue(reg::kFocusCode, word);
            if (status != 0) {
                KFX_ERROR("%s: %s: AF_CODE I2C enqueue fail, dac %u PWMMode %u", Name(),
                          "ApsDACWrite", code & 0x7FF, m_focusPwmMode);
                m_arcValue = arcBefore;
                return status;
            }
            queued = focusCodeWritten = true;
        }
    } else {
        if (m_focusPwmChanged) {
            if (Queue(reg::kFocusCode, static_cast<uint16_t>(m_focusPwmMode << 11)) != 0) {
                KFX_ERROR("%s: %s: PWMMode %u I2C enqueue fail", Name(), "ApsDACWrite",
                          m_focusPwmMode);
            } else {
                queued = focusCodeWritten = true;
            }
        }
        if (changed) {
            const int status = Queue(reg::kFocusTarget, static_cast<uint16_t>(code & 0x7FF));
            if (status != 0) {
                KFX_ERROR("%s: %s: AF_POS I2C enqueue fail, dac %u", Name(), "ApsDACWrite",
                          code & 0x7FF);
                m_arcValue = arcBefore;
                return status;
            }
            queued = true;
        }
    }
    // Same code, same mode and same ARC value: no bus traffic.
    if (!queued) {
        return 0;
    }
    const int status = Trigger();
    if (status != 0) {
        const double ms =
            ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet())) / 1000.0;
        CLogger::Print("%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d afDAC 0x%03x\n", Name(),
                       "ApsDACWrite", ms, m_focusLoopClosed ? "CLOSE" : "OPEN", code & 0x7FF,
                       static_cast<unsigned>(code & 0xFFFF));
        m_arcValue = arcBefore;
        return status;
    }
    // A pending mode change has reached register 0x06 once it was written; the flag stays set
    // only while the mode has still to be sent.
    if (focusCodeWritten) {
        m_focusPwmChanged = false;
    }
    // Updated only after the trigger succeeded. After a failure the same code still differs from
    // the stored one, so asking for it again really sends it.
    m_lastFocusCode = code;
    return 0;
}

// Leaving standby only marks the driver active and does not move the lens. Entering parks an
// enabled focus at native 1024, which is code 0, while a disabled focus keeps its fixed position.
// Entering twice does nothing, and the supply rail is not touched.
int CAutoFocusAD5844::Standby(bool enter) {
    if (!enter) {
        m_driverState = kDriverActive;
        return 0;
    }
    if (m_driverState == kDriverStandby) {
        return 0;
    }
    if (m_focusEnabled && m_currentPosition != 1024) {
        ApsDACWrite(0, false);
        m_currentPosition = 1024;
    }
    m_driverState = kDriverStandby;
    return 0;
}

// Takes two calls when the lens is away from rest: the first drives it to native 1024, the second
// finds it there and enters standby. This gives the lens the returned delay, about 33 ms, to
// travel in between.
int CAutoFocusAD5844::InfinityToStandby(uint32_t* delay) {
    *delay = kStandbyDelayNs;
    if (!m_focusEnabled) {
        ApsDACWrite(Clamp(m_fixedPosition - 1024), false);
        Standby(true);
    } else if (m_currentPosition == 1024) {
        Standby(true);
        m_resetPosition = 1024;
    } else {
        m_currentPosition = 1024;
        m_resetPosition = 1024;
        ApsDACWrite(0, false);
    }
    return 1;
}

int CAutoFocusAD5844::StandbyToInfinity(uint32_t* delay) {
    *delay = kStandbyDelayNs;
    if (!m_focusEnabled) {
        ApsDACWrite(Clamp(m_fixedPosition - 1024), false);
        return 1;
    }
    // m_resetPosition marks whether the move was already made: the first call moves the lens and
    // returns 0, the next finds the minimum there and returns 1.
    if (m_resetPosition == m_minPosition) {
        return 1;
    }
    m_resetPosition = m_minPosition;
    m_currentPosition = m_minPosition;
    ApsDACWrite(Clamp(m_currentPosition - 1024), false);
    return 0;
}

// Waits only if a rail was really switched, so a board without one loses no time. No registers are
// written here; that is left to Reset().
int CAutoFocusAD5844::PowerOn() {
    if (FocusRailSet(m_rails, true)) {
        ISP_delay(1);
    }
    return 0;
}

int CAutoFocusAD5844::PowerOff() {
    FocusRailSet(m_rails, false);
    return 0;
}

// The position is in steps of two native units, so 512 becomes native 1024, code 0. Disabling
// moves the lens there unless the driver is in standby, where the position is only stored.
// Enabling moves nothing until the next move request.
int CAutoFocusAD5844::FocusEnable(bool enable, uint16_t position) {
    m_focusEnabled = enable;
    m_fixedPosition = static_cast<uint16_t>(position * 2);
    if (!enable) {
        m_currentPosition = m_fixedPosition;
        if (m_driverState != kDriverStandby) {
            ApsDACWrite(Clamp(m_fixedPosition - 1024), false);
        }
    }
    return 0;
}

// `fast` only swaps which of the first two stages gets 0xFF and which gets 0; the third is the
// same either way.
void CAutoFocusAD5844::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                        bool fast) const {
    config->first = {static_cast<uint16_t>(fast ? 0xFF : 0), 1, 16667};
    config->second = {static_cast<uint16_t>(fast ? 0 : 0xFF), 1, 1000};
    config->thirdEnable = 1;
    config->third = {1, 0xFF, 0};
}

// The logical move: 0..255 over the native range, held inside the gravity limits.
int CAutoFocusAD5844::MoveToPosition(uint16_t position) {
    // With the full range 0..2047 the span is 2048, so position 128 gives native 1024 and 255
    // gives 2040.
    const int span = m_maxLimited - m_minPosition + 1;
    const int native = m_minPosition + ((span * position) >> 8);
    // Keeps the position before the gravity limits are applied, whereas m_currentPosition holds
    // what is actually driven.
    m_resetPosition = static_cast<uint16_t>(native);
    if (m_focusEnabled) {
        m_currentPosition = native < m_gravityLimits[0]
                                ? m_gravityLimits[0]
                                : static_cast<uint16_t>(std::min(native, int{m_gravityLimits[1]}));
    } else {
        // While focus is disabled the request is recorded above, but the lens is held at the fixed
        // position.
        m_currentPosition = m_fixedPosition;
    }
    return ApsDACWrite(Clamp(m_currentPosition - 1024), false);
}

int CAutoFocusAD5844::ApsSetRawActuatorValue(short code) {
    m_rawTarget = Clamp(code);
    return ApsDACWrite(m_rawTarget, false);
}

// Sets the stored code without touching the bus. The next ApsDACWrite() measures its step from
// this value and skips an equal code unless forced.
void CAutoFocusAD5844::ApsSetRawActuatorValueManual(short code) {
    m_lastFocusCode = Clamp(code);
}

// Prints the driver's stored state and reads nothing from the chip, so the ARC value and focus
// code are the last ones recorded here.
void CAutoFocusAD5844::Info() const {
    COisDevice::Info();
    const InfoOutputter out = InfoOut();
    out("CAutoFocusAD5844::Ois Calibration Data: \n");
    out("  flags 0x%02x hToMicrons %d %d emCoupling %d %d\n", m_oisCal.oisFlags,
        m_oisCal.hToMicrons[0], m_oisCal.hToMicrons[1], m_oisCal.emCoupling[0],
        m_oisCal.emCoupling[1]);
    out("  neutralHallPosition %d %d micronsToB %d %d\n", m_oisCal.neutralHallPosition[0],
        m_oisCal.neutralHallPosition[1], m_oisCal.micronsToB[0], m_oisCal.micronsToB[1]);
    out("  hard stops %d %d %d %d limited %d %d %d %d\n", m_hardStops[0], m_hardStops[1],
        m_hardStops[2], m_hardStops[3], m_limitedTravel[0], m_limitedTravel[1], m_limitedTravel[2],
        m_limitedTravel[3]);
    out("CAutoFocusAD5844::Ois Inner Loop Data: \n");
    for (int i = 0; i < 12; ++i) {
        // The index maps straight to registers 0x1C to 0x27. The cast keeps a negative entry at
        // four hex digits: -1 prints as 0xffff.
        out("  0x%02x = 0x%04x\n", 0x1C + i, static_cast<uint16_t>(m_oisGeometry[i]));
    }
    out("  hall spin mode %u loops: ois %s/%s focus %s/%s\n", m_hallSpinMode,
        m_oisLoopEnabled ? "enabled" : "disabled", m_oisLoopClosed ? "closed" : "open",
        m_focusLoopEnabled ? "enabled" : "disabled", m_focusLoopClosed ? "closed" : "open");
    out("CAutoFocusAD5844::APS Calibration Data: \n");
    out("  Camera Module 0x%02x Ver 0x%02x Build 0x%02x Config 0x%02x\n", m_apsCal.cameraModule,
        m_apsCal.cameraVer, m_apsCal.cameraBuild, m_apsCal.cameraConfig);
    out("  apsCurrentBiasReg 0x%04x afeOffsetReg 0x%04x afeGainReg 0x%04x oisBiasReg 0x%04x\n",
        m_focusSensorBias, m_frontEndOffset, m_frontEndGain, m_oisBias);
    out("  revision 0x%04x ARC 0x%04x last focus code %d\n", m_revision, m_arcValue,
        m_lastFocusCode);
    out("  Inner Loop Gain %f IL Gain Change:C0 %f IL Gain Change:C1 %f\n",
        static_cast<double>(m_innerLoopGain), static_cast<double>(m_gainChange[0]),
        static_cast<double>(m_gainChange[1]));
    out("  minHWPos %u maxHWPos %u maxHWPosLimited %u bEnableFocusDACLimiting %d\n", m_minPosition,
        m_maxPosition, m_maxLimited, m_dacLimiting);
    out("\n\n\n ************ Delta Calibration ************ \n");
    out("  APS_Delta_C0 %f C1 %f C2 %f beta_Delta %f rho_Delta %f ApsInitialTemp_Delta %f\n",
        static_cast<double>(m_apsCal.APS_Delta_C0), static_cast<double>(m_apsCal.APS_Delta_C1),
        static_cast<double>(m_apsCal.APS_Delta_C2), static_cast<double>(m_apsCal.beta_Delta),
        static_cast<double>(m_apsCal.rho_Delta),
        static_cast<double>(m_apsCal.ApsInitialTemp_Delta));
    out("  neutral pos %d dual height N %d dual height M %d gravity sag %d Bottom endstop %d\n",
        m_aps.neutralPosition, m_dualHeight[0], m_dualHeight[1], m_gravitySag, m_bottomEndStop);
    out("  focusOffset %d EFL %d\n", m_focusOffset, m_apsCal.EFL);
    out("\n\n\n ************ Endstop Clamp ************ \n");
    out("  mode %d bottom %d top %d learn count %u contact %d last error %f\n",
        m_endStopClamp.Mode(), m_endStopClamp.Bottom(), m_endStopClamp.Top(),
        m_endStopClamp.LearnCount(), m_endStopClamp.Contact(),
        static_cast<double>(m_endStopClamp.LastError()));
}
