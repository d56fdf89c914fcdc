// The AD5843's chip side: probe, reset, start, the control register, thermal shutdown, the focus
// code write and the stabiliser's sensor read and drive.
#include "camera/actuators/ois/CAutoFocusAD5843.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/common/lens_optics.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/sAFTSDDetectionVar.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint16_t kBaseHigh = 0x3C;
constexpr uint16_t kBaseLow = 0x1C;
constexpr uint32_t kTimeout = 0x7FFFFFFF;

namespace reg {
constexpr uint8_t kIdentity = 0x00;
constexpr uint8_t kRevision = 0x01;
constexpr uint8_t kControl = 0x02;
constexpr uint8_t kStart = 0x03;
constexpr uint8_t kOisDriveX = 0x04;
constexpr uint8_t kOisDriveY = 0x05;
constexpr uint8_t kFocusCode = 0x06;
constexpr uint8_t kHallTrims = 0x07;
constexpr uint8_t kFrontEndOffset = 0x08;
constexpr uint8_t kOisBias = 0x09;
constexpr uint8_t kFocusSensorBias = 0x0A;
constexpr uint8_t kSetup0B = 0x0B;
constexpr uint8_t kSetup0C = 0x0C;
constexpr uint8_t kSetup0D = 0x0D;
constexpr uint8_t kFrontEndGain = 0x0E;
constexpr uint8_t kRingingControl = 0x0F;
constexpr uint8_t kSetup10 = 0x10;
constexpr uint8_t kSetup13 = 0x13;
constexpr uint8_t kSetup16 = 0x16;
constexpr uint8_t kStatus = 0x28;
}  // namespace reg

constexpr uint16_t kControlReset = 0x0800;
constexpr uint16_t kControlThermal = 0x07BF;
// Differs from the word above in bit 0x0200 alone.
constexpr uint16_t kControlNoThermal = 0x05BF;
// Applied to either control word, this mask clears just the bits of kFocusBiasBits: 0x05BF becomes
// 0x04AF.
constexpr uint16_t kControlNoFocusBias = 0x06AF;  // AND masks
// Likewise this clears just the bits of kOisBiasBits: 0x05BF becomes 0x051F.
constexpr uint16_t kControlNoOisBias = 0xFF1F;
// The two masks for a control word that Reset has read back from the chip. They clear the same
// bias bits and also the top three bits.
constexpr uint16_t kResetNoFocusBias = 0x1EEF;
constexpr uint16_t kResetNoOisBias = 0x1F5F;
constexpr uint16_t kFocusBiasBits = 0x0110;
constexpr uint16_t kOisBiasBits = 0x00A0;
constexpr uint16_t kHallTrimsReset = 0x8080;
constexpr uint8_t kThermalShutdownBit = 0x40;  // of register 0x28's low byte
constexpr size_t kSensorBlockBytes = 9;
constexpr uint8_t kOisFlagDefault = 0x04;  // bit 2 set, bit 3 clear

int ReadIdentity(CSMBusController* bus, uint16_t address, uint8_t bytes[2]) {
    const uint8_t r = reg::kIdentity;
    return bus->Read(address, &r, 1, bytes, 2, kTimeout);
}

// Bits above the twelfth are ignored: 0x7FF gives 2047, 0x800 gives -2048 and 0xFFF gives -1.
int16_t SignExtend12(int value) {
    return static_cast<int16_t>((value & 0x800) != 0 ? (value & 0xFFF) - 0x1000 : value & 0xFFF);
}

}  // namespace

// Raises the focus rail, looks for the chip at two addresses and builds the driver, which the
// caller then owns. The low address is tried only when the high one does not answer; a device that
// answers there with another identity ends the search. On failure the result is nullptr.
CAutoFocusDevice* CAutoFocusAD5843::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo*,
                                               uint64_t channel) {
    sPowerRailInfo rails;
    const bool raised = FocusRailRaise(channel, &rails);
    uint8_t bytes[2] = {};
    bool low = false;
    bool found = false;
    if (ReadIdentity(bus, kBaseHigh, bytes) == 0) {
        found = bytes[1] == kChipIdentity;
    } else {
        // A missing device is an expected outcome here, so the error it added to the bus count is
        // taken back.
        bus->ErrorCountAdjust(-1);
        low = true;
        if (ReadIdentity(bus, kBaseLow, bytes) == 0) {
            found = bytes[1] == kChipIdentity;
        } else {
            CLogger::Print(
                "Failed to instantiate CAutoFocusAD5843 for XJ line %d rcv: %02x %02x !!!!\n",
                __LINE__, bytes[0], bytes[1]);
            bus->ErrorCountAdjust(-1);
            // The rail is lowered again only if this call raised it, since it may already have
            // been on for another user.
            if (raised) {
                FocusRailSet(rails, false);
            }
            return nullptr;
        }
    }
    if (!found) {
        CLogger::Print("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n",
                       __LINE__, bytes[0], bytes[1]);
        if (raised) {
            FocusRailSet(rails, false);
        }
        return nullptr;
    }
    // The constructor already resets and sets up the chip, so the rail has to be up by now. The
    // channel and rail state are handed over afterwards.
    auto* driver = new CAutoFocusAD5843(name, parent, bus, low);
    driver->DeviceContextSet(channel);
    driver->PowerRailUpdate(&rails);
    return driver;
}

// Uses the base constructor that does not reset, fills in the values this chip works with until a
// calibration is loaded, and then runs its own Reset. The defaults must come before Reset, which
// writes several of them to registers.
CAutoFocusAD5843::CAutoFocusAD5843(const char* name, CObject* parent, CSMBusController* bus,
                                   bool lowAddress)
    : CAutoFocusAD5844(name, parent, bus, lowAddress, NoReset{}) {
    m_sensorBlockBytes = kSensorBlockBytes;
    m_ringingRegister = reg::kRingingControl;
    m_frontEndGain = 0x0900;
    m_focusSensorBias = 0x0C0C;
    m_oisBias = 0x2121;
    m_oisCal.emCoupling[0] = m_oisCal.emCoupling[1] = 0xF100;
    m_oisCal.micronsToB[0] = 4330;
    m_oisCal.micronsToB[1] = 4361;
    m_micronsToB[0] = 4330;
    m_micronsToB[1] = 4361;
    // In degrees the H axes lie at 225 and 315 and the B axes at 135 and 225: each pair is at
    // right angles, and B is a quarter turn behind H.
    m_oisCal.radiansFromXtoH[0] = 3.9269907f;
    m_oisCal.radiansFromXtoH[1] = 5.497787f;
    m_oisCal.radiansFromXtoB[0] = 2.3561945f;
    m_oisCal.radiansFromXtoB[1] = 3.9269907f;
    m_oisCal.oisFlags = kOisFlagDefault;
    m_stepSize = 143;
    // The focus position system offers the closed loop and the gravity-compensated open loop.
    m_apsAvailable = m_gcolAvailable = true;
    // A failed reset is logged but the driver still exists; m_resetStatus keeps the outcome.
    if (Reset() != 0) {
        KFX_ERROR("%s: Init failed\n", Name());
    }
}

CAutoFocusAD5843::~CAutoFocusAD5843() {
    // Parks the lens before the driver goes away.
    Standby(true);
}

// The reset and the control word stay the AD5843's own: its register map, set-up values and bias
// masks are not the AD5844's, so only the steps that are the same are shared.
int CAutoFocusAD5843::Reset() {
    auto queue = [this](uint8_t r, uint16_t v) { Queue(r, v); };
    // Writes are queued and go out together at Trigger, so the Trigger calls below divide the
    // set-up into groups that reach the chip in order.
    queue(reg::kControl, kControlReset);
    int status = Trigger();
    ReadNow(reg::kRevision, &m_revision);
    // Revision 0 skips the register set-up but still goes through the trims and the state below.
    if (m_revision == 0) {
        CLogger::Print("ERROR: deprecated hardware.  This device is not supported \n");
    } else {
        // The drive codes and control word go out before the bias, gain and offset registers.
        ControlRegSet();
        queue(reg::kOisBias, m_oisBias);
        queue(reg::kFocusSensorBias, m_focusSensorBias);
        queue(reg::kFrontEndGain, m_frontEndGain);
        queue(reg::kFrontEndOffset, m_frontEndOffset);
        queue(reg::kRingingControl, m_arcValue);
        Trigger();
        queue(reg::kSetup0C, 0x040F);
        queue(reg::kHallTrims, kHallTrimsReset);
        queue(reg::kSetup0D, 0x0018);
        queue(reg::kSetup10, 0x12D5);
        queue(reg::kSetup13, 0x11E3);
        Trigger();
        // The settings above get two ticks before the last two registers are written.
        KS_delay(0, 2);
        queue(reg::kSetup16, 0x0111);
        queue(reg::kSetup0B, 0x0A02);
        Trigger();
    }
    // X in the low byte and Y in the high byte: trims of 0x7A and 0x85 make 0x857A. This replaces
    // the neutral 0x8080 written during set-up.
    const uint16_t trims = static_cast<uint16_t>((m_oisCal.hallOffsetTrim[1] & 0xFF) << 8 |
                                                 (m_oisCal.hallOffsetTrim[0] & 0xFF));
    queue(reg::kHallTrims, trims);
    // The status returned and kept in m_resetStatus is that of this last Trigger.
    status = Trigger();
    KS_delay(0, 1);
    // A driver that may not move the focus still has to hold its fixed position, as the reset has
    // cleared the chip.
    if (!m_focusEnabled) {
        sendBiDirPosition(m_fixedPosition);
    }
    // The chip's present control word is read and only masked, so the bits that belong to neither
    // bias keep what the set-up gave them.
    if (!m_oisBiasOn || !m_focusBiasOn) {
        uint16_t control = 0;
        ReadNow(reg::kControl, &control);
        if (!m_focusBiasOn) {
            control &= kResetNoFocusBias;
        }
        if (!m_oisBiasOn) {
            control &= kResetNoOisBias;
        }
        queue(reg::kControl, control);
        Trigger();
    }
    m_gravityReceived = false;
    // The chip has started afresh, so the thermal poll count does too.
    m_thermalPolls = 0;
    m_resetStatus = static_cast<uint16_t>(status != 0);
    return status;
}

bool CAutoFocusAD5843::ThermalShutdownModule() const {
    return m_apsCal.cameraModule == 0x19 && m_apsCal.cameraVer == 0x11;
}

int CAutoFocusAD5843::ControlRegSet() {
    // The signed code goes into the low eleven bits as two's complement, with the PWM mode above
    // it: code -1 in mode 1 is 0x7FF | 0x800 = 0xFFF.
    Queue(reg::kFocusCode, static_cast<uint16_t>((m_lastFocusCode & 0x7FF) | m_focusPwmMode << 11));
    // The stabiliser's two mode bits travel in the X word; the Y word carries its drive alone.
    Queue(reg::kOisDriveX, static_cast<uint16_t>((m_rawOisX & 0x7FF) | (m_oisPwmMode & 3) << 11));
    Queue(reg::kOisDriveY, static_cast<uint16_t>(m_rawOisY & 0x7FF));
    // The drives are sent before the control word, so the chip has its last codes when the biases
    // come on.
    Trigger();
    uint16_t control =
        ThermalShutdownModule() && m_thermalShutdown ? kControlThermal : kControlNoThermal;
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

int CAutoFocusAD5843::Start() {
    // The calibration byte after the focus calibration option picks the slower start.
    const uint8_t* option = &m_apsCal.apsCalibrationOption;
    // option[1] is the byte that follows the option field in the record, so this depends on the
    // order of the record's fields.
    const bool slowStart = (m_apsCal.cameraModule == 0x17 || m_apsCal.cameraModule == 0x18) &&
                           option[1] == 2 && m_apsCal.cameraBuild == 0x50;
    Queue(reg::kStart, slowStart ? 0x0703 : 0x4F03);
    return Trigger();
}

int CAutoFocusAD5843::Standby(bool enter) {
    // Leaving standby only marks the driver active; the lens stays where it was until the next
    // move.
    if (!enter) {
        m_driverState = kDriverActive;
        return 0;
    }
    // A repeated request sends nothing, so the destructor may call this after an earlier standby.
    if (m_driverState == kDriverStandby) {
        return 0;
    }
    if (m_focusEnabled) {
        // Native 1024 is signed code 0, the middle of the range.
        sendBiDirPosition(1024);
        m_currentPosition = 1024;
    }
    m_driverState = kDriverStandby;
    return 0;
}

// Polls the thermal-shutdown bit on the one module that enables it. While the lens control
// driver's sensor readings still move, the temperature is plausible and has not jumped, the bus
// is read only every 21st call; without the detection record every call reads.
int CAutoFocusAD5843::GetThermalShutdownStatus(sAFTSDDetectionVar* detection) {
    if (!ThermalShutdownModule()) {
        return 0;
    }
    bool skip = false;
    if (detection != nullptr) {
        bool moving = false;
        for (int i = 0; i < 4; ++i) {
            moving = moving || detection->readings[i] != detection->previousReadings[i];
        }
        // A NaN temperature fails both comparisons and so forces a read, as does a value above 120
        // or a jump of more than 40.
        skip = moving && detection->temperature <= 120.0f && m_thermalPolls < 21 &&
               std::abs(detection->temperature - detection->previousTemperature) <= 40.0f;
    }
    int result = 0;
    // A skipped poll reports 0, the same as a read that finds the bit clear.
    if (!skip) {
        uint16_t status = 0;
        ReadNow(reg::kStatus, &status);
        result = (status & kThermalShutdownBit) != 0;
    }
    // The count runs from 0 to 21 and back to 0, and skipping is allowed from 0 to 20, so even
    // with moving readings the call at 21 goes to the chip. Reads made for other reasons advance
    // the count too.
    m_thermalPolls = m_thermalPolls < 21 ? static_cast<uint16_t>(m_thermalPolls + 1) : 0;
    if (detection != nullptr) {
        detection->result = result;
    }
    return result;
}

float CAutoFocusAD5843::GetLensTemperture() {
    return SensorBlockTemperature(1579, 5.713f);
}

void CAutoFocusAD5843::SetAPSBias(bool) {
    // The flag passed here is the one ControlRegSet and Reset consult before they mask these bits
    // out.
    ControlBitsOn(&m_focusBiasOn, kFocusBiasBits);
}

void CAutoFocusAD5843::SetOISBias(bool) {
    ControlBitsOn(&m_oisBiasOn, kOisBiasBits);
}

// Without the AD5844's change marks: the focus code goes straight to the coil, and the
// stabiliser's drive word is written every time.
void CAutoFocusAD5843::SetPWM(signed char ois, signed char focus) {
    PwmModesWrite(ois, focus);
}

// The code is kept as sent only when the chip took it: a failed write leaves the previous code,
// so the paths that skip an unchanged code send it again next time. The position status holds
// the focus writes' status, for the lens controller to tell a move that never reached the lens:
// the bus carries a write out after the trigger, so a chip that did not answer shows in the
// bus's error count by the next write.
int CAutoFocusAD5843::sendBiDirPosition(uint16_t native) {
    // The native scale has its middle at 1024: 1024 becomes code 0 and 1124 becomes 100.
    return FocusCodeWrite(Clamp(int{native} - 1024));
}

int CAutoFocusAD5843::ApsDACWrite(short code, bool force) {
    // Clamped before the comparison, so a request beyond the limit is also skipped when the lens
    // already stands at that limit.
    code = Clamp(code);
    if (!force && code == m_lastFocusCode) {
        return 0;
    }
    return FocusCodeWrite(code);
}

// The one place where a focus code goes to the chip and is recorded; sendBiDirPosition and
// ApsDACWrite both end here. The return value is the trigger's status, whereas
// m_aps.positionStatus also covers errors the bus counted later.
int CAutoFocusAD5843::FocusCodeWrite(short code) {
    // The ringing control is chosen from the step between the old and new code, so m_lastFocusCode
    // must still hold the old one. It is queued ahead of the code, and only when it changes.
    const uint16_t arc = UpdateARCControl(m_lastFocusCode, code, m_arcValue);
    if (arc != m_arcValue) {
        m_arcValue = arc;
        Queue(reg::kRingingControl, arc);
    }
    Queue(reg::kFocusCode, static_cast<uint16_t>((code & 0x7FF) | m_focusPwmMode << 11));
    const int status = Trigger();
    if (status == 0) {
        m_lastFocusCode = code;
    }
    const uint32_t errors = m_smbus ? m_smbus->ErrorCountGet() : 0;
    // If the trigger succeeds but the count has gone from 3 to 4 since the last focus write, the
    // status is SMB_FAILED. Storing the new count makes one error show once, not on every later
    // move.
    m_aps.positionStatus = status != 0 ? status : (errors != m_busErrorsSeen ? SMB_FAILED : 0);
    m_busErrorsSeen = errors;
    return status;
}

int CAutoFocusAD5843::ApsSetRawActuatorValue(short code) {
    m_rawTarget = Clamp(code);
    // The result here is always 0; a caller learns of a failed write from m_aps.positionStatus.
    sendBiDirPosition(static_cast<uint16_t>(m_rawTarget + 1024));
    return 0;
}

// Hall A and B to the module's X and Y: the modules mount the chip turned.
void CAutoFocusAD5843::OisGetRawSensorMeasurement(short* x, short* y, bool refresh, short* west,
                                                  short* east) {
    // Taken before the block is read, so it is the temperature known from earlier readings.
    m_oisTemperature = platform::SaturateCast<int16_t>(m_lensTemperature);
    if (refresh) {
        SensorBlockRead();
    }
    const uint8_t* s = m_sensorBlock;
    // Two 12-bit readings are packed in three bytes: 0x12, 0x34, 0x56 hold A = 0x123 (291) and B =
    // 0x456 (1110).
    const short hallA = SignExtend12(s[0] << 4 | s[1] >> 4);
    const short hallB = SignExtend12((s[1] & 0x0F) << 8 | s[2]);
    switch (m_apsCal.cameraModule) {
    case 0x17:
    case 0x23:
        *x = hallB;
        *y = static_cast<short>(-hallA);
        break;
    case 0x18:
    case 0x24:
        *x = static_cast<short>(-hallA);
        *y = hallB;
        break;
    default:
        *x = hallA;
        *y = hallB;
        break;
    }
    // The focus elements are decoded without another read, so all four values come from the same
    // sensor block. Both pointers are needed; with one missing neither is filled.
    if (west != nullptr && east != nullptr) {
        ApsGetRawSensorMeasurement(west, east, nullptr, false);
    }
}

void CAutoFocusAD5843::OisSetRawActuatorValue(short x, short y) {
    // OisGetPosition subtracts the drive's own field using these values, so they must follow each
    // drive that is sent.
    m_rawOisX = x;
    m_rawOisY = y;
    if (OisDacWrite(x, y, true) != 0) {
        KFX_ERROR("%s: %s: Dac write failed!\n", Name(), "OisSetRawActuatorValue");
    }
}

int CAutoFocusAD5843::GetNominalEFL() {
    // The focal length from the module's calibration goes before the nominal ones.
    if (m_apsCal.EFL != 0) {
        return m_apsCal.EFL;
    }
    switch (m_apsCal.cameraModule) {
    case 0x18:
    case 0x24:
        return 393216;  // 6.0 mm
    case 0x1A:
        // 6.6 mm
        return 432537;
    default:
        return 262144;  // 4.0 mm
    }
}

int CAutoFocusAD5843::ApsGetEFL() {
    // The coefficient is in micrometres per degree: 20 degrees above the calibration temperature
    // at 0.25 adds 0.005 mm, or about 328 in the 1/65536 mm format.
    const double t = m_lensTemperature - m_apsCal.EFL_Temp_Delta;
    return actuator::SaturatingInt(t * m_eflTemperatureCoefficient * 65536.0 / 1000.0 +
                                   m_apsCal.EFL);
}

void CAutoFocusAD5843::GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) {
    const uint8_t module = m_apsCal.cameraModule;
    // The blur circle in mm times the f-number of the module's lens.
    const float kk = module == 0x18 || module == 0x24
                         ? 2.4f * 0.002f
                         : (module == 0x1A ? 2.8f * 0.002f : 0.004392f);
    if (k != nullptr) {
        *k = kk;
    }
    if (distance != nullptr) {
        // f + f * f / k in mm, then whole centimetres shifted to 1/256 cm. A 6 mm lens with k =
        // 0.0048 gives 6 + 7500 = 7506 mm, or about 751 cm.
        const double fm = focalLength / 65536.0;
        *distance = static_cast<int>(
            static_cast<uint32_t>(actuator::SaturatingInt((fm + fm * fm / kk) * 0.1)) << 8);
    }
}

// The vergence x = 1/f - 1/z as 0.1 / x; a height at the focal length (x = 0) saturates rather
// than dividing by zero.
int CAutoFocusAD5843::APSGetObjectDistance(int z) {
    return actuator::ObjectDistance(ApsGetEFL(), z, actuator::ObjectDistanceBound::kFarLimited);
}

bool CAutoFocusAD5843::NonlinearGainsModule() const {
    return m_apsCal.cameraModule == 0x18 || m_apsCal.cameraModule == 0x24;
}

float CAutoFocusAD5843::Fudge() const {
    // A record without a factor counts as 1, because the position code divides by this value.
    return m_oisCal.calFudgeFactor != 0 ? m_oisCal.calFudgeFactor : 1.0f;
}

// Turns the Hall readings into a shift in 1/256 um: the drive's own field, the focus coil's
// influence and the neutral reading come off first, then OisShift applies the gains. The result is
// kept with and without the fudge factor.
void CAutoFocusAD5843::OisGetPosition(int* x, int* y, bool refresh) {
    short a = 0;
    short b = 0;
    OisGetRawSensorMeasurement(&a, &b, refresh, nullptr, nullptr);
    // The coupling is in 1/65536 count per drive code: 4096 at a drive of 160 takes 10 counts off.
    const float fx = a - static_cast<float>(m_oisCal.emCoupling[0]) / 65536.0f * m_rawOisX;
    const float fy = b - static_cast<float>(m_oisCal.emCoupling[1]) / 65536.0f * m_rawOisY;
    float ix = 0;
    float iy = 0;
    OISGetAFInterOffset(&ix, &iy);
    m_focusInteraction[0] = actuator::SaturatingInt(ix * 256.0);
    m_focusInteraction[1] = actuator::SaturatingInt(iy * 256.0);
    // The neutral readings are stored in 1/256 count, hence the division.
    const float px = fx - ix - static_cast<float>(m_oisCal.neutralHallPosition[0]) / 256.0f;
    const float py = fy - iy - static_cast<float>(m_oisCal.neutralHallPosition[1]) / 256.0f;
    int32_t sx = 0;
    int32_t sy = 0;
    OisShift(px, py, &sx, &sy);
    // On these modules the gains depend on the position and the position on the gains. A first
    // shift with the gains of the previous call gives the gains for a second, and the last update
    // leaves them matched to the position returned.
    if (NonlinearGainsModule()) {
        OisUpdateNonlinGains(sx, sy);
        OisShift(px, py, &sx, &sy);
        OisUpdateNonlinGains(sx, sy);
    }
    const float fudge = Fudge();
    // The gain corrections are defined for the shift without the factor; OisUpdateNonlinGains
    // divides it out in the same way.
    m_lastWoFudge[0] = actuator::SaturatingInt(sx / fudge);
    m_lastWoFudge[1] = actuator::SaturatingInt(sy / fudge);
    m_lastOisPosition[0] = sx;
    m_lastOisPosition[1] = sy;
    *x = sx;
    *y = sy;
}

// Only the first coefficient of each pair counts here. The module memory names the P pairs by
// their dump names: the first pair of the record moves P10, the second P01.
void CAutoFocusAD5843::OisUpdateNonlinGains(int x, int y) {
    const float fudge = Fudge();
    const float ux = static_cast<float>(x) / 256.0f / fudge;
    const float uy = static_cast<float>(y) / 256.0f / fudge;
    // The correction may move a gain by no more than the given share of its base: 50 with a share
    // of 0.02 stays within 49 to 51. A base of 0 leaves no room and stays 0.
    const auto near = [](float base, float term, float share) {
        const float room = std::abs(base) * share;
        return std::clamp(base + term, base - room, base + room);
    };
    const sOisCalData& c = m_oisCal;
    // Starts from the base gains each time; otherwise the corrections of successive positions
    // would pile up.
    m_p = m_pBase;
    m_d = m_dBase;
    // The y shift changes element 2 of both matrices by up to 2 %, the x shift element 1 by up to
    // 10 %.
    m_p.m[2] = near(m_pBase.m[2], c.tvx_H0_quad_y[0] * uy, 0.02f);
    m_d.m[2] = near(m_dBase.m[2], c.tvx_B1_quad_y[0] * uy, 0.02f);
    m_p.m[1] = near(m_pBase.m[1], c.tvx_H1_quad_x[0] * ux, 0.10f);
    m_d.m[1] = near(m_dBase.m[1], c.tvx_B2_quad_x[0] * ux, 0.10f);
    // The inverse must be renewed whenever m_d changes, or the two would no longer belong
    // together.
    m_di = Inverse(m_d);
}

void CAutoFocusAD5843::OisGainsGet(float p[4], float d[4]) const {
    // The gains in force, including the correction for the last position on modules that have one.
    // Both arrays need room for four values.
    std::copy_n(m_p.m, 4, p);
    std::copy_n(m_d.m, 4, d);
}

void CAutoFocusAD5843::Info() const {
    COisDevice::Info();
    const InfoOutputter out = InfoOut();
    out("CAutoFocusAD5843::Ois Calibration Data: \n");
    out("  flags 0x%02x hToMicrons %d %d emCoupling %d %d\n", m_oisCal.oisFlags,
        m_oisCal.hToMicrons[0], m_oisCal.hToMicrons[1], m_oisCal.emCoupling[0],
        m_oisCal.emCoupling[1]);
    out("  neutralHallPosition %d %d micronsToB %d %d\n", m_oisCal.neutralHallPosition[0],
        m_oisCal.neutralHallPosition[1], m_oisCal.micronsToB[0], m_oisCal.micronsToB[1]);
    out("  hard stops %d %d %d %d limited %d %d %d %d\n", m_hardStops[0], m_hardStops[1],
        m_hardStops[2], m_hardStops[3], m_limitedTravel[0], m_limitedTravel[1], m_limitedTravel[2],
        m_limitedTravel[3]);
    // The printed labels count from 1 and the record's H fields from 0: H1 here shows
    // tvx_H0_quad_y and H2 shows tvx_H1_quad_x.
    out("  tvx_H1_quad_y %f %f tvx_H2_quad_x %f %f\n",
        static_cast<double>(m_oisCal.tvx_H0_quad_y[0]),
        static_cast<double>(m_oisCal.tvx_H0_quad_y[1]),
        static_cast<double>(m_oisCal.tvx_H1_quad_x[0]),
        static_cast<double>(m_oisCal.tvx_H1_quad_x[1]));
    out("  tvx_B1_quad_y %f %f tvx_B2_quad_x %f %f\n",
        static_cast<double>(m_oisCal.tvx_B1_quad_y[0]),
        static_cast<double>(m_oisCal.tvx_B1_quad_y[1]),
        static_cast<double>(m_oisCal.tvx_B2_quad_x[0]),
        static_cast<double>(m_oisCal.tvx_B2_quad_x[1]));
    out("CAutoFocusAD5843::APS Calibration Data: \n");
    out("  Camera Module 0x%02x Ver 0x%02x Build 0x%02x Config 0x%02x\n", m_apsCal.cameraModule,
        m_apsCal.cameraVer, m_apsCal.cameraBuild, m_apsCal.cameraConfig);
    // These are the register values the driver holds and writes at Reset, not a print of the
    // calibration record.
    out("  apsCurrentBiasReg 0x%04x afeOffsetReg 0x%04x afeGainReg 0x%04x oisBiasReg 0x%04x\n",
        m_focusSensorBias, m_frontEndOffset, m_frontEndGain, m_oisBias);
    out("  revision 0x%04x ARC 0x%04x last focus code %d thermal polls %u\n", m_revision,
        m_arcValue, m_lastFocusCode, m_thermalPolls);
    out("  minHWPos %u maxHWPos %u bEnableFocusDACLimiting %d\n", m_minPosition, m_maxPosition,
        m_dacLimiting);
    out("\n\n\n ************ Delta Calibration ************ \n");
    out("  APS_Delta_C0 %f C1 %f C2 %f beta_Delta %f rho_Delta %f ApsInitialTemp_Delta %f\n",
        static_cast<double>(m_apsCal.APS_Delta_C0), static_cast<double>(m_apsCal.APS_Delta_C1),
        static_cast<double>(m_apsCal.APS_Delta_C2), static_cast<double>(m_apsCal.beta_Delta),
        static_cast<double>(m_apsCal.rho_Delta),
        static_cast<double>(m_apsCal.ApsInitialTemp_Delta));
    // Heights are printed as stored, in 1/256 um: 25600 means 100 um.
    out("  neutral pos %d gravity sag %d Bottom endstop %d\n", m_aps.neutralPosition, m_gravitySag,
        m_bottomEndStop);
    out("  focusOffset %d EFL %d\n", m_focusOffset, m_apsCal.EFL);
    out("APS   Offset value   w:%d   e:%d\n", m_rawOffset[0], m_rawOffset[1]);
}
