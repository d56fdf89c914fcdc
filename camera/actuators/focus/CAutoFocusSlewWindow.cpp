// The AD5816 and ROHM64290 families: a DAC window inside the focus limits that gravity moves,
// moves into the end zones slowed in software, and their chips' words.

#include <algorithm>

#include "camera/actuators/common/actuator_arithmetic.h"
#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"
#include "camera/actuators/focus/voice_coil_chips.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace fa = focus_actuator;
using focus_actuator::kVoiceCoilChips;

namespace {

// The module constants of the variants that name their sensor.
constexpr float kModuleSensitivity = 5.44f;  // um per mA
constexpr float kModuleCurrentPerDac = 0.09775171f;
constexpr float kModuleInfinityChart = 2000;
constexpr float kModuleMacroChart = 100;
// The travel kept free at each end for gravity to move the window, um.
constexpr float kGravityMarginUm = 40.0f;

// The end zones of the logical range, in which a move towards the end is slowed.
constexpr uint16_t kLowZoneEdge = 51;
// Positions run from 0 to 255, so 51 and 204 sit one fifth in from either end. The middle three
// fifths are crossed without slowing.
constexpr uint16_t kHighZoneEdge = 204;
constexpr uint16_t kLowOuterHalf = 26;
// Past this point the step towards the end is halved, from 20 to 10. The low end does the same
// below 26.
constexpr uint16_t kHighOuterHalf = 228;

// Gives the next position to command, not always the target itself: a slowed move needs repeated
// calls with the same target, each passing the last result back as current. From 51 to 0 the
// results are 31, 11, 1 and 0; from 204 to 255 they are 224, 244, 254 and 255.
uint16_t SlewedPosition(uint16_t target, uint16_t current) {
    if (target <= kLowZoneEdge) {
        // A move coming from outside the zone stops at its edge first, however far it has come.
        // From 200 with a target of 0, the first result is 51 and only later calls go deeper.
        if (current > kLowZoneEdge) {
            return kLowZoneEdge;
        }
        // Moves away from the end are not slowed: from 5 to 40 the result is 40 at once.
        if (target == kLowZoneEdge || current <= target) {
            return target;
        }
        const uint16_t limit = current < kLowOuterHalf ? 10 : 20;
        // Current is above target here, so the difference is positive, and taking the smaller of
        // it and the limit keeps the last step from overshooting. From 31 with a target of 25 the
        // step is 6, not 20.
        return static_cast<uint16_t>(current - std::min<uint16_t>(current - target, limit));
    }
    if (target >= kHighZoneEdge) {
        if (current < kHighZoneEdge) {
            return kHighZoneEdge;
        }
        if (target == kHighZoneEdge || current >= target) {
            return target;
        }
        // Mirror of the low zone: 224 still steps by 20, while 244 steps by 10.
        const uint16_t limit = current > kHighOuterHalf ? 10 : 20;
        return static_cast<uint16_t>(current + std::min<uint16_t>(target - current, limit));
    }
    return target;
}

}  // namespace

CAutoFocusSlewWindow::CAutoFocusSlewWindow(const char* name, CObject* parent,
                                           const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    // The base constructor has already taken the limits from the chip's row, so the window starts
    // as the whole range with no gravity margin. The margin comes in with FocusLimitsSet, and the
    // window moves with UpdateZGravity.
    m_marginLow = m_windowLow = m_minPosition;
    m_marginHigh = m_windowHigh = m_maxPosition;
}

// Shared by the sensor-specific variants. The sensitivity and current per code set here are what
// FocusLimitsSet divides by to turn the margin from micrometres into DAC codes, so they must be in
// place before the limits are set.
void CAutoFocusSlewWindow::ModuleConstantsSet(bool dacLimiting) {
    m_addressWord = m_id;
    m_sensitivity = kModuleSensitivity;
    m_currentPerDac = kModuleCurrentPerDac;
    m_infinityChartDistance = kModuleInfinityChart;
    m_macroChartDistance = kModuleMacroChart;
    // False leaves the flag as it was rather than clearing it.
    if (dacLimiting) {
        m_dacLimiting = true;
    }
}

// Clamps to the window as gravity last left it, not to the focus limits. With a window of 171 to
// 1023, a DAC of 100 becomes 171.
uint16_t CAutoFocusSlewWindow::applyAFDACLimits(uint16_t dac) const {
    return dac < m_windowLow ? m_windowLow : (dac > m_windowHigh ? m_windowHigh : dac);
}

// Works out the next position and its DAC and stores both, but sends nothing. The stored position
// is the slowed one, which is what lets the next call carry on from it.
void CAutoFocusSlewWindow::SoftwareSlewRateControl(uint16_t position) {
    const uint16_t commanded = SlewedPosition(position, m_currentPosition);
    m_currentPosition = commanded;
    // Maps 0 to 255 linearly onto the window, multiplying before dividing to keep precision. With
    // a window of 96 to 1023, position 51 gives 96 + 927 * 51 / 255 = 281, and 255 gives exactly
    // 1023. The sum is done in 32 bits because the product does not fit in 16.
    const int32_t dac = m_windowLow + (int32_t{m_windowHigh} - m_windowLow) * commanded / 255;
    m_currentDac = applyAFDACLimits(static_cast<uint16_t>(std::clamp(dac, 0, 0xFFFF)));
}

// One call makes one step. A target deep in an end zone is reached only when the caller repeats
// the move, and m_currentPosition tells how far it has come.
int CAutoFocusSlewWindow::MoveToPosition(uint16_t position) {
    SoftwareSlewRateControl(position);
    return MoveToDac(m_currentDac);
}

// The second argument is ignored and the bus status is dropped.
void CAutoFocusSlewWindow::MoveToPosition(uint16_t position, uint16_t) {
    MoveToPosition(position);
}

// Resets the window to the full limits and works out the margins. The window stays that wide until
// UpdateZGravity next recomputes it.
void CAutoFocusSlewWindow::FocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    m_minPosition = minimum;
    m_maxPosition = maximum;
    m_windowLow = minimum;
    m_windowHigh = maximum;
    if (m_dacLimiting) {
        // A module without its constants has no travel per code: no margin rather than an
        // unbounded one that would wrap the limits.
        const bool known = m_currentPerDac > 0 && m_sensitivity > 0;
        // With the module constants, 40 / 0.09775171 / 5.44 is about 75 codes. Limits of 96 and
        // 1023 then give margins at 171 and 948.
        const float codes = known ? kGravityMarginUm / m_currentPerDac / m_sensitivity : 0;
        m_margin = static_cast<uint16_t>(std::clamp(actuator::SaturatingInt(codes), 0, 0xFFFF));
        m_marginLow = static_cast<uint16_t>(minimum + m_margin);
        m_marginHigh = static_cast<uint16_t>(maximum - m_margin);
    } else {
        // Without limiting, the margins coincide with the limits, so the blend in UpdateZGravity
        // yields the limits whatever the gravity value.
        m_marginLow = minimum;
        m_marginHigh = maximum;
    }
}

void CAutoFocusSlewWindow::NativeFocusLimitsSet(uint16_t minimum, uint16_t maximum) {
    FocusLimitsSet(minimum, maximum);
    // Infinity and macro are put at the two ends of the new range, so they must be taken after the
    // limits are stored.
    m_infinityPosition = m_minPosition;
    m_macroPosition = m_maxPosition;
}

void CAutoFocusSlewWindow::SoftwareSlewRateControlConfigGet(
    CAutoFocusSoftwareSlewRateConfigGet* config, bool up) const {
    fa::WindowSlewRecord(config, up);
}

namespace focus_actuator {

// The first and second entries aim at opposite ends of the 0 to 255 range, and the direction swaps
// them. The third entry is filled in although its enable is 0. CAutoFocusSX8750 uses this record
// too, when its shared flag is set.
void WindowSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) {
    config->first = {static_cast<uint16_t>(up ? 255 : 0), 1, 16667};
    config->second = {static_cast<uint16_t>(up ? 0 : 255), 1, 1000};
    config->thirdEnable = 0;
    config->third = {1, 170, 0};
}

// Unlike the window record, the second entry stops inside the range, at 80 going up and 200 going
// down, and the third entry is enabled.
void SteppedSlewRecord(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) {
    config->first = {static_cast<uint16_t>(up ? 255 : 0), 4, 1900};
    config->second = {static_cast<uint16_t>(up ? 80 : 200), 1, 700};
    config->thirdEnable = 1;
    config->third = {4, 6, 0};
}

}  // namespace focus_actuator

// Slides the window between the margins as gravity along the axis changes. With limits of 96 and
// 1023 and margins of 171 and 948, a value of -1 gives 96 to 948 and +1 gives 171 to 1023. The
// width stays 852 codes, so a logical position keeps its share of the travel while its DAC shifts.
int CAutoFocusSlewWindow::UpdateZGravity(float gravityZ, bool apply) {
    // A change that arrives while the driver is not active is not recorded, so the same value
    // still takes effect once the driver is active again.
    if (gravityZ == m_lastGravityZ || m_driverState != kDriverActive) {
        return 0;
    }
    const float g = gravityZ;
    // The blend holds only while the margin lies on the inner side of its limit; otherwise this
    // end of the window falls back to the limit itself. The high end is treated the same way.
    if (m_marginLow >= m_minPosition) {
        m_windowLow = static_cast<uint16_t>(actuator::SaturatingInt(
            0.5f * (m_marginLow + m_minPosition) + 0.5f * (m_marginLow - m_minPosition) * g));
    } else {
        m_windowLow = m_minPosition;
    }
    if (m_maxPosition >= m_marginHigh) {
        m_windowHigh = static_cast<uint16_t>(actuator::SaturatingInt(
            0.5f * (m_marginHigh + m_maxPosition) + 0.5f * (m_maxPosition - m_marginHigh) * g));
    } else {
        m_windowHigh = m_maxPosition;
    }
    // Asked for only after both ends of the window are updated, so that the DAC can follow the new
    // window.
    const uint16_t dac = GravityDacGet();
    // With apply false the window and the remembered gravity still change, and the lens is left
    // for a later move to correct.
    if (apply && dac != m_currentDac) {
        MoveToDac(dac);
        // Stored here because the MoveToDac of the ROHM64290 only sends the word and leaves
        // m_currentDac alone. The logical position is not touched, since only its DAC has moved.
        m_currentDac = dac;
    }
    m_lastGravityZ = gravityZ;
    return 0;
}

// Either output pointer may be null, and that result is then skipped. The focal length comes in
// with 16 fractional bits.
void CAutoFocusSlewWindow::GetHyperFocalObjectDistance(int efl, float* aperture, int* distance) {
    if (aperture != nullptr) {
        *aperture = kApertureBlur;
    }
    if (distance != nullptr) {
        // f + f^2 / (N c), a tenth of it, with 8 fractional bits.
        const float f = static_cast<float>(efl) / 65536.0f;
        const float s = f + f * f / kApertureBlur;
        // Made an integer before it is scaled by 256, so the 8 fractional bits of a result that
        // does not saturate are zero.
        const int32_t whole = actuator::SaturatingInt(static_cast<double>(s) * 0.1);
        *distance = actuator::SaturatingInt(static_cast<double>(whole) * 256.0);
    }
}

void CAutoFocusSlewWindow::Info() const {
    CAutoFocusDevice::Info();
    InfoExtra();
}

// Kept apart from Info so that the ROHM64290 can print its own fields between the common part and
// this one.
void CAutoFocusSlewWindow::InfoExtra() const {
    const InfoOutputter out = InfoOut();
    out("  sensitivity    = %f um/mA\n", static_cast<double>(m_sensitivity));
    out("  sfr chart distance inf, macro: %f, %f\n", static_cast<double>(m_infinityChartDistance),
        static_cast<double>(m_macroChartDistance));
    out("  inf down, macro up:            %u, %u\n", m_infinityPosition, m_macroPosition);
    out("  peak inf down, macro up:       %u, %u\n", m_infinityPosition, m_macroPosition);
}

// AD5816: registers; the revision decides the rest position and a start-up fix.

namespace {
namespace ad5816 {
constexpr uint8_t kId = 0x00;
constexpr uint8_t kRevision = 0x01;
constexpr uint8_t kControl = 0x02;
constexpr uint8_t kDac = 0x03;
constexpr uint8_t kMode = 0x06;
constexpr uint8_t kPeriod = 0x07;
constexpr uint8_t kTiming = 0x08;
constexpr uint8_t kTestKey = 0xC0;
constexpr uint8_t kTestFix[] = {0xD1, 0x07};
constexpr uint8_t kTestFixSecond = 0xD2;
constexpr uint8_t kLastOldRevision = 5;
// Splits the revisions at the same place as kLastOldRevision: up to 5 the coil rests at code 1,
// from 6 on at code 0.
constexpr uint8_t kFirstRevisionWithoutRestCode = 6;
constexpr uint16_t kParkMidpoint = 20;
constexpr uint16_t kParkLongMove = 21;
}  // namespace ad5816
}  // namespace

CAutoFocusAD5816::CAutoFocusAD5816(const char* name, CObject* parent,
                                   const focus_actuator::sProbe& probe)
    : CAutoFocusSlewWindow(name, parent, probe) {
    static_cast<void>(ad5816::kId);
    if (CSMBusController* bus = Bus()) {
        // Must come before Reset, which picks its start-up steps by the revision, and before the
        // rest code is chosen.
        bus->Read(m_chip.address, &ad5816::kRevision, 1, &m_revision, 1, fa::kBusTimeout);
    }
    m_parkDac = m_revision < ad5816::kFirstRevisionWithoutRestCode ? 1 : 0;
    // A failed reset is only logged. The driver object stays, with the failure kept in
    // m_resetStatus.
    if (Reset() != 0 && DbgLevelGet() >= kDbgLevelError) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Init failed\n", Name());
    }
}

CAutoFocusDevice* CAutoFocusAD5816::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusAD5816>(kVoiceCoilChips[fa::kRowAD5816], bus, name, parent,
                                            info);
}

// The results of the earlier writes are dropped; only the final DAC write decides the status. That
// write leaves the DAC at 1 for revisions up to 5 and at 0 for later ones, the same values as
// m_parkDac.
int CAutoFocusAD5816::Reset() {
    RegisterWrite(ad5816::kControl, 0x0D, 1);
    kfx::os::TaskDelay(2);
    RegisterWrite(ad5816::kMode, 0x02, 1);
    RegisterWrite(ad5816::kPeriod, 0x43, 1);
    RegisterWrite(ad5816::kTiming, 0x08, 1);
    RegisterWrite(ad5816::kControl, 0x0E, 1);
    uint8_t last = 0;
    if (m_revision <= ad5816::kLastOldRevision) {
        RegisterWrite(ad5816::kTestKey, 0xB6, 1);
        SyncWrite(ad5816::kTestFix, sizeof ad5816::kTestFix);
        if (CSMBusController* bus = Bus()) {
            bus->WriteNoAck(m_chip.address, ad5816::kTestFixSecond, 0x07, fa::kBusTimeout);
        }
        RegisterWrite(ad5816::kDac, 0x0002, 2);
        kfx::os::TaskDelay(2);
        last = 1;
    }
    // Register first, then the DAC with its high byte leading, so the last byte alone carries the
    // rest code.
    const uint8_t dac[] = {ad5816::kDac, 0x00, last};
    const int status = SyncWrite(dac, sizeof dac);
    m_resetStatus = status != 0;
    return status;
}

// The new DAC is recorded even when the write fails, so m_currentDac means the last code
// commanded, not one the chip confirmed.
int CAutoFocusAD5816::MoveToDac(uint16_t dac) {
    const int status = RegisterWrite(ad5816::kDac, dac, 2);
    m_currentDac = dac;
    return status;
}

void CAutoFocusAD5816::StandbyEnter() {
    // After InfinityToStandby the DAC is already 0, so the Standby call there sends no second park
    // word.
    if (m_currentDac != 0) {
        MoveToDac(m_parkDac);
    }
}

// The whole park happens in one call, hence the fixed result of 1, where ParkStep of the base
// class may need many calls. From 96 the DAC goes to 20, waits, then goes to 0; from 20 or less it
// goes straight to 0.
int CAutoFocusAD5816::InfinityToStandby(uint32_t* delay) {
    *delay = m_chip.parkDelayNs;
    if (m_currentDac >= ad5816::kParkLongMove) {
        // Half way first, so that the lens does not hit its rest.
        MoveToDac(ad5816::kParkMidpoint);
        m_currentDac = 0;
        ISP_delay(11);
    } else {
        m_currentDac = 0;
    }
    MoveToDac(0);
    Standby(true);
    m_currentPosition = 0;
    return 1;
}

// Takes two calls: the first moves to the low end of the window and returns 0, the second finds
// the DAC already there and returns 1.
int CAutoFocusAD5816::StandbyToInfinity(uint32_t* delay) {
    *delay = m_chip.wakeDelayNs;
    if (m_currentDac == m_windowLow) {
        return 1;
    }
    // The rest code only matters when the window starts below it. With a window from 96 and a rest
    // code of 1, the result is 96.
    const uint16_t dac = applyAFDACLimits(std::max(m_parkDac, m_windowLow));
    m_currentPosition = 0;
    MoveToDac(dac);
    return 0;
}

CAutoFocusAD5816IMX149::CAutoFocusAD5816IMX149(const char* name, CObject* parent,
                                               const focus_actuator::sProbe& probe)
    : CAutoFocusAD5816(name, parent, probe) {
    // Turns the gravity margin on. It has no effect until FocusLimitsSet runs, because the base
    // constructor has already set the margins equal to the limits.
    ModuleConstantsSet(true);
}

CAutoFocusDevice* CAutoFocusAD5816IMX149::IsAttached(CSMBusController* bus, const char* name,
                                                     CObject* parent, const sCImageSensorInfo* info,
                                                     unsigned long) {
    // This row differs from the plain AD5816 row in one focus type, 0x15 in place of 5. All the
    // AD5816 rows also accept 0 and kAnyType, and for those types Identify cannot tell them apart.
    return VoiceCoilProbe<CAutoFocusAD5816IMX149>(kVoiceCoilChips[fa::kRowAD5816IMX149], bus, name,
                                                  parent, info);
}

CAutoFocusAD5816OV5690::CAutoFocusAD5816OV5690(const char* name, CObject* parent,
                                               const focus_actuator::sProbe& probe)
    : CAutoFocusAD5816(name, parent, probe) {
    // The same module constants as the IMX149 variant, but the limiting flag is left alone.
    ModuleConstantsSet(false);
}

CAutoFocusDevice* CAutoFocusAD5816OV5690::IsAttached(CSMBusController* bus, const char* name,
                                                     CObject* parent, const sCImageSensorInfo* info,
                                                     unsigned long) {
    return VoiceCoilProbe<CAutoFocusAD5816OV5690>(kVoiceCoilChips[fa::kRowAD5816OV5690], bus, name,
                                                  parent, info);
}

// ROHM64290: one word a move, with the ringing control bit always set; the chip keeps no copy
// of the current DAC for it, the driver's commanded DAC does.

namespace {
namespace rohm64290 {
// Holds the command and ringing bits above the ten DAC bits. DAC 96 (0x060) goes out as 0xC460.
constexpr uint16_t kMove = 0xC400;
constexpr uint16_t kParkStep = 20;
constexpr uint8_t kWake[][2] = {
    {0xCC, 0x3A}, {0xD4, 0x01}, {0xDC, 0x02}, {0xF4, 0x01}, {0xE4, 0x21}};
}  // namespace rohm64290
}  // namespace

CAutoFocusROHM64290::CAutoFocusROHM64290(const char* name, CObject* parent,
                                         const focus_actuator::sProbe& probe)
    : CAutoFocusSlewWindow(name, parent, probe) {}

// A driver destroyed while active brings the coil to 0 first. One already in standby sends
// nothing.
CAutoFocusROHM64290::~CAutoFocusROHM64290() {
    if (m_driverState != kDriverStandby) {
        if (m_currentDac != 0) {
            m_currentDac = m_commandedDac = 0;
            WordWrite(rohm64290::kMove, 2);
            m_currentPosition = 0;
        }
        m_driverState = kDriverStandby;
    }
}

void CAutoFocusROHM64290::Info() const {
    CAutoFocusDevice::Info();
    const InfoOutputter out = InfoOut();
    out("  enableISRC     = 0x%02x\n", m_enableISRC);
    out("  modeSelect     = 0x%02x\n", static_cast<unsigned>(m_modeSelect));
    InfoExtra();
}

// Records the setting for Info to print. The word MoveToDac sends does not depend on it.
int CAutoFocusROHM64290::FocusISRCEnableSet(bool on) {
    m_enableISRC = on;
    m_modeSelect = on ? 4 : 0;
    return 0;
}

// Does not update m_currentDac or m_commandedDac, so each caller has to keep them in step itself.
// The DAC must stay below 0x400, or it would run into the command bits.
int CAutoFocusROHM64290::MoveToDac(uint16_t dac) {
    return WordWrite(dac | rohm64290::kMove, 2);
}

void CAutoFocusROHM64290::SoftwareSlewRateControl(uint16_t position) {
    CAutoFocusSlewWindow::SoftwareSlewRateControl(position);
    // Copied so that the commanded DAC follows each logical move; the standby and wake paths set
    // both fields for the same reason.
    m_commandedDac = m_currentDac;
}

void CAutoFocusROHM64290::StandbyEnter() {
    if (m_currentDac != 0) {
        m_currentDac = m_commandedDac = 0;
        MoveToDac(0);
        m_currentPosition = 0;
    }
}

// Sends the wake words one by one, in table order, through the synchronous write.
void CAutoFocusROHM64290::StandbyLeave() {
    for (const auto& word : rohm64290::kWake) {
        SyncWrite(word, sizeof word);
    }
}

int CAutoFocusROHM64290::InfinityToStandby(uint32_t* delay) {
    *delay = m_chip.parkDelayNs;
    // Lowers the coil in steps of 20 inside a single call, pausing after each word. From 96 the
    // codes are 76, 56, 36, 16 and 0.
    while (m_currentDac != 0) {
        // The last step goes straight to 0, because subtracting 20 from 16 would wrap the unsigned
        // value.
        m_currentDac = m_currentDac > rohm64290::kParkStep
                           ? static_cast<uint16_t>(m_currentDac - rohm64290::kParkStep)
                           : 0;
        m_commandedDac = m_currentDac;
        MoveToDac(m_currentDac);
        ISP_delay(1);
    }
    // The DAC is 0 by now, so StandbyEnter sends nothing and only the driver state changes.
    Standby(true);
    m_currentPosition = 0;
    return 1;
}

int CAutoFocusROHM64290::StandbyToInfinity(uint32_t* delay) {
    *delay = m_chip.wakeDelayNs;
    if (m_currentDac == m_windowLow) {
        return 1;
    }
    // Set to the low end so that the next call returns 1 and ends the wake-up.
    m_currentDac = m_windowLow;
    m_currentPosition = 0;
    m_commandedDac = applyAFDACLimits(m_windowLow);
    MoveToDac(m_commandedDac);
    return 0;
}

CAutoFocusROHM64290IMX149::CAutoFocusROHM64290IMX149(const char* name, CObject* parent,
                                                     const focus_actuator::sProbe& probe)
    : CAutoFocusROHM64290(name, parent, probe) {
    // Sets the margin constants with limiting on; the OV5690 variant passes false and keeps the
    // flag as it was.
    ModuleConstantsSet(true);
    FocusISRCEnableSet(true);
}

CAutoFocusDevice* CAutoFocusROHM64290IMX149::IsAttached(CSMBusController* bus, const char* name,
                                                        CObject* parent,
                                                        const sCImageSensorInfo* info,
                                                        unsigned long) {
    CAutoFocusDevice* found = VoiceCoilProbe<CAutoFocusROHM64290IMX149>(
        kVoiceCoilChips[fa::kRowROHM64290IMX149], bus, name, parent, info);
    // Logged only when the probe has produced a driver.
    if (found != nullptr) {
        CLogger::Print("CAutoFocusROHM64290IMX149::IsAttached: %d\n", 23);
    }
    return found;
}

CAutoFocusROHM64290OV5690::CAutoFocusROHM64290OV5690(const char* name, CObject* parent,
                                                     const focus_actuator::sProbe& probe)
    : CAutoFocusROHM64290(name, parent, probe) {
    ModuleConstantsSet(false);
    FocusISRCEnableSet(true);
}

CAutoFocusDevice* CAutoFocusROHM64290OV5690::IsAttached(CSMBusController* bus, const char* name,
                                                        CObject* parent,
                                                        const sCImageSensorInfo* info,
                                                        unsigned long) {
    return VoiceCoilProbe<CAutoFocusROHM64290OV5690>(kVoiceCoilChips[fa::kRowROHM64290OV5690], bus,
                                                     name, parent, info);
}

// SX8750: 2-byte registers; the DAC register takes 320..620.

namespace {
namespace sx8750 {
constexpr uint8_t kDac = 0x00;
constexpr uint8_t kSetup[][2] = {{0x00, 0x01}, {0x01, 0x40}, {0x09, 0x2C}, {0x0A, 0x0D},
                                 {0x0B, 0x07}, {0x0C, 0x00}, {0x02, 0x00}};
constexpr uint64_t kAddressWord = 12;
}  // namespace sx8750
}  // namespace

CAutoFocusSX8750::CAutoFocusSX8750(const char* name, CObject* parent,
                                   const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    // This chip's lowest usable code is kLow rather than 0, so kLow stands for the rest position
    // throughout the class.
    m_currentPosition = m_resetPosition = kLow;
    m_currentDac = kLow;
    m_dacLimiting = true;
    m_addressWord = sx8750::kAddressWord;
    Reset();
}

CAutoFocusSX8750::~CAutoFocusSX8750() {
    if (m_driverState != kDriverStandby) {
        // With focus disabled the lens is being held at a fixed position, so it is not driven to
        // the low end on destruction.
        if (m_focusEnabled) {
            if (m_currentDac != kLow) {
                RegisterWrite(sx8750::kDac, kLow, 2);
            }
            m_currentDac = kLow;
        }
        m_driverState = kDriverStandby;
    }
}

CAutoFocusDevice* CAutoFocusSX8750::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusSX8750>(kVoiceCoilChips[fa::kRowSX8750], bus, name, parent,
                                            info);
}

uint16_t CAutoFocusSX8750::Clamped(uint16_t dac) {
    return std::clamp(dac, kLow, kHigh);
}

// All settings are queued first and sent by a single trigger, in table order. The result is 0 even
// without a bus, so it says nothing about whether the chip was set up.
int CAutoFocusSX8750::Reset() {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return 0;
    }
    for (const auto& setting : sx8750::kSetup) {
        bus->EnqueueQuickWrite(m_chip.address, setting[0], 1, setting[1], 2, fa::kBusTimeout);
    }
    bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
    return 0;
}

int CAutoFocusSX8750::DacSend(uint16_t dac) {
    // The requested code is kept as given, while the chip gets the clamped one: a request of 300
    // is stored as 300 and sent as 320.
    m_targetDac = dac;
    return RegisterWrite(sx8750::kDac, Clamped(dac), 2);
}

void CAutoFocusSX8750::StandbyEnter() {
    if (m_focusEnabled && m_currentDac != kLow) {
        RegisterWrite(sx8750::kDac, kLow, 2);
        m_currentDac = kLow;
    }
}

// The position is taken as a DAC code, not a logical 0 to 255 value; the park and wake paths clamp
// it and send it directly. Disabling focus while the driver is not in standby sends the current
// code again.
int CAutoFocusSX8750::FocusEnable(bool enable, uint16_t position) {
    m_focusEnabled = enable;
    m_fixedPosition = position;
    if (!enable && m_driverState != kDriverStandby) {
        RegisterWrite(sx8750::kDac, Clamped(m_currentDac) & 0x3FF, 2);
    }
    return 0;
}

int CAutoFocusSX8750::InfinityToStandby(uint32_t* delay) {
    *delay = m_chip.parkDelayNs;
    // With focus disabled, the fixed position is sent and then kept through standby, because
    // StandbyEnter does nothing unless focus is enabled.
    if (!m_focusEnabled) {
        RegisterWrite(sx8750::kDac, Clamped(m_fixedPosition) & 0x3FF, 2);
        Standby(true);
        return 1;
    }
    if (m_currentDac == kLow) {
        Standby(true);
    } else {
        RegisterWrite(sx8750::kDac, kLow, 2);
    }
    m_currentDac = m_targetDac = kLow;
    return 1;
}

int CAutoFocusSX8750::StandbyToInfinity(uint32_t* delay) {
    *delay = m_chip.wakeDelayNs;
    if (!m_focusEnabled) {
        RegisterWrite(sx8750::kDac, Clamped(m_fixedPosition) & 0x3FF, 2);
        return 1;
    }
    // Compares the requested code, not the clamped one. The first call stores the minimum as the
    // target and returns 0; the next one finds it there and returns 1.
    if (m_targetDac == m_minPosition) {
        return 1;
    }
    m_targetDac = m_currentDac = m_minPosition;
    RegisterWrite(sx8750::kDac, Clamped(m_minPosition), 2);
    return 0;
}

void CAutoFocusSX8750::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config,
                                                        bool up) const {
    if (m_sharedSlewRecord) {
        fa::WindowSlewRecord(config, up);
    } else {
        fa::SteppedSlewRecord(config, up);
    }
}
