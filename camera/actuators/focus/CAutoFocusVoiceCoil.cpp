// The frame of the voice-coil focus drivers, their chip table, and the chips that need no more
// than their words: AD5820, AD5823, DW9712, DW9717A, DW9718, ROHM64241 and ROHM64742.

#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"

#include <algorithm>
#include <cstdlib>

#include "camera/actuators/focus/voice_coil_chips.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/os/kernel.h"

namespace focus_actuator {

// clang-format off
const sVoiceCoilChip kVoiceCoilChips[kVoiceCoilRows] = {
    // class, id, address, types, type count, any type, id register, id length, id bytes,
    // compared, min and max position, standby step, settling (us), park and wake delays (ns),
    // the getters' unit and constant (ns)
    {"CAutoFocusAD5816",          0x5816,  0x0E, {0, kAnyType, 5},    3, false, 0x00,        1, {0x24},       true,  96,  1023, 3, 30000, 800000,   30000000, 800000,  0},
    {"CAutoFocusAD5816IMX149",    0x5816,  0x0E, {0, kAnyType, 0x15}, 3, false, 0x00,        1, {0x24},       true,  96,  1023, 3, 30000, 800000,   30000000, 800000,  0},
    {"CAutoFocusAD5816OV5690",    0x5816,  0x0E, {0, kAnyType, 0x25}, 3, false, 0x00,        1, {0x24},       true,  96,  1023, 3, 30000, 800000,   30000000, 800000,  0},
    {"CAutoFocusAD5820",          0x5820,  0x0C, {kAnyType, 3},       2, false, kNoRegister, 2, {},           false, 96,  496,  3, 25000, 0,        0,        0,       0},
    {"CAutoFocusAD5823",          0x5823,  0x0C, {kAnyType, 4},       2, false, 0x02,        1, {},           false, 96,  496,  3, 30000, 800000,   30000000, 800000,  0},
    {"CAutoFocusDW9712",          0x9712,  0x0C, {kAnyType, 1},       2, false, kNoRegister, 2, {},           false, 96,  496,  3, 25000, 1000000,  1000000,  1000000, 0},
    {"CAutoFocusDW9717A",         0x9717A, 0x0C, {kAnyType, 5},       2, false, kNoRegister, 2, {},           false, 96,  496,  3, 25000, 0,        0,        0,       0},
    {"CAutoFocusDW9718",          0x9718,  0x0C, {kAnyType, 0x84},    2, false, kNoRegister, 1, {},           false, 96,  1008, 3, 30000, 800000,   30000000, 800000,  0},
    {"CAutoFocusROHM64241",       0x64241, 0x0C, {kAnyType, 2},       2, false, kNoRegister, 2, {},           false, 96,  496,  2, 25000, 1000000,  0,        0,       0},
    {"CAutoFocusROHM64290IMX149", 0x64290, 0x0C, {0x17},              1, false, kNoRegister, 2, {},           false, 96,  496,  2, 25000, 1000000,  1000000,  0,       33333000},
    {"CAutoFocusROHM64290OV5690", 0x64290, 0x0C, {0x27},              1, false, kNoRegister, 2, {},           false, 96,  496,  2, 25000, 1000000,  1000000,  0,       33333000},
    {"CAutoFocusROHM64742",       0x64742, 0x0C, {kAnyType, 6},       2, false, kNoRegister, 2, {},           false, 96,  496,  2, 25000, 1000000,  1000000,  1000000, 0},
    {"CAutoFocusSX8750",          0x8750,  0x0C, {},                  0, true,  0x00,        2, {0x01, 0x40}, true,  320, 620,  3, 30000, 33333000, 33333000, 0,       33333000},
    {"CAutoFocusSTAMFI",          0x57AF1, 0x70, {},                  0, true,  0x00,        2, {0x08, 0x00}, true,  320, 620,  3, 30000, 33333000, 33333000, 0,       33333000},
};
// clang-format on

bool Identify(const sVoiceCoilChip& chip, CSMBusController* bus, const sCImageSensorInfo* info) {
    if (bus == nullptr) {
        return false;
    }
    if (!chip.anyType) {
        // Without a sensor record the type counts as kAnyType. Rows that list kAnyType then still
        // match, while the two ROHM64290 rows, which list only their own type, are refused.
        const uint16_t type = info != nullptr ? info->module.focusId : kAnyType;
        if (std::find(chip.types, chip.types + chip.typeCount, type) ==
            chip.types + chip.typeCount) {
            return false;
        }
    }
    // Two bytes is the longest id in the chip table; a row with a longer id would need a larger
    // buffer.
    uint8_t bytes[2] = {};
    const bool registered = chip.idRegister != kNoRegister;
    // A chip without registers is read with a register length of 0, so the bytes come straight
    // from the device address.
    if (bus->Read(chip.address, &chip.idRegister, registered ? 1 : 0, bytes, chip.idLength,
                  kBusTimeout) != SMB_OK) {
        // An absent chip is a normal outcome of a probe, so the bus error count is lowered by one
        // when the read fails.
        bus->ErrorCountAdjust(-1);
        return false;
    }
    // For rows that do not compare the id, any answer at the address is enough. Many of them share
    // address 0x0C, so there only the focus type tells the chips apart.
    return !chip.compareId || std::equal(bytes, bytes + chip.idLength, chip.idBytes);
}

}  // namespace focus_actuator

using focus_actuator::kBusTimeout;
using focus_actuator::kNoRegister;
using focus_actuator::kVoiceCoilChips;
namespace fa = focus_actuator;

CAutoFocusVoiceCoil::CAutoFocusVoiceCoil(const char* name, CObject* parent,
                                         const focus_actuator::sProbe& probe)
    : CAutoFocusDevice(name, parent, probe.bus, probe.chip->address), m_chip(*probe.chip) {
    m_currentPosition = 0;
    m_resetPosition = 0;
    m_stepSize = 143;
    // The limits start from the chip's row. CAutoFocusSlewWindow copies them in its own
    // constructor, which runs after this one.
    m_minPosition = m_chip.minPosition;
    m_maxPosition = m_chip.maxPosition;
    m_standbyStep = m_chip.standbyStep;
}

CSMBusController* CAutoFocusVoiceCoil::Bus() const {
    // Every bus a focus driver is given is an I2C controller: its own, or the placeholder.
    return static_cast<CSMBusController*>(m_bus);
}

// A null bus gives SMB_FAILED instead of a crash. Passing kNoRegister sends the value alone, with
// no register byte in front, which is how the chips that take bare words are served.
int CAutoFocusVoiceCoil::RegisterWrite(uint8_t reg, uint32_t value, size_t length) {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return SMB_FAILED;
    }
    const bool registered = reg != kNoRegister;
    bus->EnqueueQuickWrite(m_chip.address, registered ? reg : 0, registered ? 1 : 0, value, length,
                           kBusTimeout);
    // Triggered after each write, so a write does not wait in the queue for others to join it.
    return bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0);
}

int CAutoFocusVoiceCoil::SyncWrite(const uint8_t* bytes, size_t length) {
    CSMBusController* bus = Bus();
    if (bus == nullptr) {
        return SMB_FAILED;
    }
    // The first byte goes out as the register and the rest as data, so length must be at least 1,
    // or the subtraction would wrap. For a chip without registers the first byte is simply the top
    // of its word: {0x40, 0x00} reaches it as 0x4000.
    return bus->Write(m_chip.address, bytes, 1, bytes + 1, length - 1, kBusTimeout);
}

uint16_t CAutoFocusVoiceCoil::DacFromPosition(uint16_t position) const {
    const uint32_t span = uint32_t{m_maxPosition} - m_minPosition + 1;
    // Position is scaled over 256 steps. With limits of 96 and 496 the span is 401, so 0 gives 96,
    // 128 gives 96 + 200 = 296 and 255 gives 96 + 399 = 495.
    return static_cast<uint16_t>(m_minPosition + ((span * position) >> 8));
}

// A row with a unit gets a time that follows the current minimum position; a row without one gives
// its constant. For a minimum of 96, a step of 3 and a unit of 800000 ns this is 32 steps, or
// 25600000 ns.
uint32_t CAutoFocusVoiceCoil::ParkWakeTotal() const {
    if (m_chip.delayUnitNs == 0) {
        return m_chip.delayTotalNs;
    }
    // The division drops any remainder, and a step of 0 gives a total of 0 instead of a division
    // by zero.
    const uint32_t steps = m_standbyStep != 0 ? m_minPosition / m_standbyStep : 0;
    return steps * m_chip.delayUnitNs;
}

int CAutoFocusVoiceCoil::MoveToPosition(uint16_t position) {
    const uint16_t dac = DacFromPosition(position);
    // Sent before m_currentDac is updated, because the DW9712 and ROHM64742 choose their slew mode
    // from the distance between the old code and the new one. Storing first would make that
    // distance 0.
    const int status = DacSend(dac);
    // Position and DAC are recorded even if the write failed; the status is left for the caller to
    // act on.
    m_currentPosition = position;
    m_currentDac = dac;
    return status;
}

int CAutoFocusVoiceCoil::Standby(bool enter) {
    if (enter) {
        // Entering twice is harmless, as the second call sends nothing. Leaving has no such check,
        // so StandbyLeave runs on each call.
        if (m_driverState == kDriverStandby) {
            return 0;
        }
        // The hook runs while the state still reads as before; the state changes only once the
        // chip has its word.
        StandbyEnter();
        m_driverState = kDriverStandby;
    } else {
        StandbyLeave();
        m_driverState = kDriverActive;
    }
    return 0;
}

// One step towards rest for each call; 1 means parked, 0 means call again after the delay. With a
// step and decrement of 3, a DAC of 96 reaches 0 on the 32nd call. The decrement must not exceed
// m_standbyStep, since the check below is what keeps the subtraction from wrapping.
int CAutoFocusVoiceCoil::ParkStep(uint32_t* delay, uint16_t decrement) {
    *delay = m_chip.parkDelayNs;
    if (m_currentDac < m_standbyStep) {
        Standby(true);
        // Cleared only after Standby, because the StandbyEnter of several chips sends its
        // power-down word only while m_currentDac is not 0.
        m_currentDac = 0;
        return 1;
    }
    m_currentDac = static_cast<uint16_t>(m_currentDac - decrement);
    ParkWordSend(m_currentDac);
    return m_currentDac == 0;
}

// One step up to the minimum position for each call, with 1 returned on the call that finds the
// DAC already there. An increment of 40 with a minimum of 96 gives 40, 80 and 96, and the fourth
// call returns 1.
int CAutoFocusVoiceCoil::WakeStep(uint32_t* delay, uint16_t increment) {
    *delay = m_chip.wakeDelayNs;
    if (m_currentDac == m_minPosition) {
        return 1;
    }
    // An increment of 0 means going to the minimum in one jump. Otherwise the sum is made in 32
    // bits, so it cannot wrap before it is capped.
    m_currentDac = increment == 0 ? m_minPosition
                                  : static_cast<uint16_t>(std::min<uint32_t>(
                                        uint32_t{m_currentDac} + increment, m_minPosition));
    WakeWordSend(m_currentDac);
    return 0;
}

// AD5820: the DAC in bits 4 to 15 of one word, the mode in the low nibble.

CAutoFocusDevice* CAutoFocusAD5820::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusAD5820>(kVoiceCoilChips[fa::kRowAD5820], bus, name, parent,
                                            info);
}

int CAutoFocusAD5820::DacSend(uint16_t dac) {
    // DAC 96 (0x060) becomes 0x60F with slew control and 0x601 without.
    return WordWrite(uint32_t{dac} << 4 | (m_slewRateControl ? 0xF : 0x1), 2);
}

void CAutoFocusAD5820::StandbyEnter() {
    // Sent whatever the current DAC is, whereas the AD5823 and DW9712 skip their word when the
    // coil is already at 0.
    WordWrite(0x8001, 2);
}

// AD5823: registers; bit 10 of the DAC register selects the ringing-compensated move.

namespace {
namespace ad5823 {
constexpr uint8_t kMode = 0x01;
constexpr uint8_t kControl = 0x02;
constexpr uint8_t kDac = 0x04;
constexpr uint16_t kRingingControl = 0x0400;
}  // namespace ad5823
}  // namespace

CAutoFocusDevice* CAutoFocusAD5823::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusAD5823>(kVoiceCoilChips[fa::kRowAD5823], bus, name, parent,
                                            info);
}

// Only the status of the second write is returned.
int CAutoFocusAD5823::Reset() {
    RegisterWrite(ad5823::kMode, 0x01, 1);
    return RegisterWrite(ad5823::kControl, 0x0274, 2);
}

int CAutoFocusAD5823::DacSend(uint16_t dac) {
    // The highest code in the chip's row is 496, so bit 10 is free to carry the mode. DAC 96 goes
    // out as 0x0460 with ringing control and 0x0060 without.
    return RegisterWrite(ad5823::kDac,
                         m_slewRateControl ? (dac | ad5823::kRingingControl)
                                           : (dac & ~ad5823::kRingingControl & 0xFFFF),
                         2);
}

void CAutoFocusAD5823::StandbyEnter() {
    if (m_currentDac != 0) {
        RegisterWrite(ad5823::kDac, 0x0000, 2);
    }
}

void CAutoFocusAD5823::ParkWordSend(uint16_t dac) {
    // Park steps clear the ringing bit and wake steps set it, whatever m_slewRateControl says.
    RegisterWrite(ad5823::kDac, dac & ~ad5823::kRingingControl & 0xFFFF, 2);
}

void CAutoFocusAD5823::WakeWordSend(uint16_t dac) {
    RegisterWrite(ad5823::kDac, dac | ad5823::kRingingControl, 2);
}

// DW9712: the DAC in bits 4 to 15, a slew mode in the low nibble; 0x8000 powers the coil down.

CAutoFocusDevice* CAutoFocusDW9712::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusDW9712>(kVoiceCoilChips[fa::kRowDW9712], bus, name, parent,
                                            info);
}

int CAutoFocusDW9712::DacSend(uint16_t dac) {
    uint32_t mode = 0;
    if (m_slewRateControl) {
        // Needs m_currentDac to hold the code before this move, which MoveToPosition ensures by
        // updating it afterwards.
        const int difference = int{dac} - int{m_currentDac};
        // Moves of more than 127 codes either way take the other mode. From 96 to 300 the distance
        // is 204 and the word is 0x12CB; from 96 to 200 it is 104 and the word is 0xC85.
        mode = (difference > 127 || difference < -127) ? 0xB : 0x5;
    }
    return WordWrite(uint32_t{dac} << 4 | mode, 2);
}

void CAutoFocusDW9712::StandbyEnter() {
    if (m_currentDac != 0) {
        WordWrite(0x8000, 2);
    }
}

void CAutoFocusDW9712::ParkWordSend(uint16_t dac) {
    // Park steps always use the short-move mode, without looking at the distance or at
    // m_slewRateControl.
    WordWrite(uint32_t{dac} << 4 | 0x5, 2);
}

// DW9717A: as the DW9712 with one slew bit, set up by one word at probe.

CAutoFocusDW9717A::CAutoFocusDW9717A(const char* name, CObject* parent,
                                     const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    // Goes out during construction, ahead of any move, and its status is not kept.
    WordWrite(0x41C0, 2);
}

CAutoFocusDevice* CAutoFocusDW9717A::IsAttached(CSMBusController* bus, const char* name,
                                                CObject* parent, const sCImageSensorInfo* info,
                                                unsigned long) {
    return VoiceCoilProbe<CAutoFocusDW9717A>(kVoiceCoilChips[fa::kRowDW9717A], bus, name, parent,
                                             info);
}

int CAutoFocusDW9717A::DacSend(uint16_t dac) {
    // The mask keeps the word to 16 bits with the two lowest clear. DAC 96 gives 0x604 with slew
    // control and 0x600 without.
    return WordWrite((uint32_t{dac} << 4 | (m_slewRateControl ? 4 : 0)) & 0xFFFC, 2);
}

void CAutoFocusDW9717A::StandbyEnter() {
    if (m_currentDac != 0) {
        WordWrite(0x8000, 2);
    }
}

// DW9718: registers, reset at probe.

namespace {
namespace dw9718 {
constexpr uint8_t kPower = 0x00;
constexpr uint8_t kControl = 0x01;
constexpr uint8_t kDac = 0x02;
constexpr uint8_t kMode = 0x04;
constexpr uint8_t kTiming = 0x05;
}  // namespace dw9718
}  // namespace

CAutoFocusDW9718::CAutoFocusDW9718(const char* name, CObject* parent,
                                   const focus_actuator::sProbe& probe)
    : CAutoFocusVoiceCoil(name, parent, probe) {
    // True means that the reset reported a failure.
    m_resetStatus = Reset() != 0;
}

CAutoFocusDevice* CAutoFocusDW9718::IsAttached(CSMBusController* bus, const char* name,
                                               CObject* parent, const sCImageSensorInfo* info,
                                               unsigned long) {
    return VoiceCoilProbe<CAutoFocusDW9718>(kVoiceCoilChips[fa::kRowDW9718], bus, name, parent,
                                            info);
}

// Power is toggled first, with a pause before the control register is written and another before
// the rest. Only the status of the last write is returned, so a failure earlier in the sequence
// does not show in m_resetStatus.
int CAutoFocusDW9718::Reset() {
    RegisterWrite(dw9718::kPower, 0x01, 1);
    RegisterWrite(dw9718::kPower, 0x00, 1);
    kfx::os::TaskDelay(1);
    RegisterWrite(dw9718::kControl, 0x31, 1);
    kfx::os::TaskDelay(1);
    RegisterWrite(dw9718::kDac, 0x0000, 2);
    RegisterWrite(dw9718::kMode, 0x30, 1);
    return RegisterWrite(dw9718::kTiming, 0x60, 1);
}

int CAutoFocusDW9718::DacSend(uint16_t dac) {
    return RegisterWrite(dw9718::kDac, dac, 2);
}

void CAutoFocusDW9718::StandbyEnter() {
    // At code 0 there is nothing left to lower, so no write is made.
    if (m_currentDac != 0) {
        RegisterWrite(dw9718::kDac, 0x0000, 2);
    }
}

// ROHM64241: the DAC in the low bits of one word, the command in the top bits; the wake-up
// settings go out synchronously.

namespace {
namespace rohm64241 {
constexpr uint16_t kMove = 0xC000;
constexpr uint16_t kRingingControl = 0x0400;
constexpr uint8_t kPowerDown[] = {0x40, 0x00};
constexpr uint8_t kWake[][2] = {{0xCC, 0x3B}, {0xD4, 0x01}, {0xDC, 0x02}, {0xE4, 0x21}};
}  // namespace rohm64241
}  // namespace

CAutoFocusROHM64241::~CAutoFocusROHM64241() {
    // Powers the coil down only if the driver is still active and the DAC is not 0, so destruction
    // after a normal standby sends nothing.
    if (m_driverState != kDriverStandby) {
        if (m_currentDac != 0) {
            SyncWrite(rohm64241::kPowerDown, sizeof rohm64241::kPowerDown);
        }
        m_currentDac = 0;
        m_driverState = kDriverStandby;
    }
}

CAutoFocusDevice* CAutoFocusROHM64241::IsAttached(CSMBusController* bus, const char* name,
                                                  CObject* parent, const sCImageSensorInfo* info,
                                                  unsigned long) {
    return VoiceCoilProbe<CAutoFocusROHM64241>(kVoiceCoilChips[fa::kRowROHM64241], bus, name,
                                               parent, info);
}

int CAutoFocusROHM64241::DacSend(uint16_t dac) {
    // DAC 96 becomes 0xC460 with ringing control and 0xC060 without. Codes must stay below 0x400
    // to keep clear of the ringing bit.
    return WordWrite(dac | rohm64241::kMove | (m_slewRateControl ? rohm64241::kRingingControl : 0),
                     2);
}

void CAutoFocusROHM64241::StandbyEnter() {
    if (m_currentDac != 0) {
        SyncWrite(rohm64241::kPowerDown, sizeof rohm64241::kPowerDown);
        // Cleared here as well, so that a later WakeStep starts its ramp from 0.
        m_currentDac = 0;
    }
}

void CAutoFocusROHM64241::StandbyLeave() {
    // Table order is kept, one synchronous write for each pair, and a failed write does not stop
    // the ones after it.
    for (const auto& word : rohm64241::kWake) {
        SyncWrite(word, sizeof word);
    }
}

void CAutoFocusROHM64241::ParkWordSend(uint16_t dac) {
    // Park steps go without the ringing bit, even when slew control is on.
    WordWrite(dac | rohm64241::kMove, 2);
}

// ROHM64742: a long move with ringing control first sets the chip's step, in a 3-byte word.

namespace {
namespace rohm64742 {
constexpr uint16_t kMove = 0xC000;
constexpr uint16_t kControlledMove = 0xC800;
constexpr uint32_t kLongStep = 0xCC0408;
constexpr uint32_t kShortStep = 0xCC1002;
}  // namespace rohm64742
}  // namespace

CAutoFocusDevice* CAutoFocusROHM64742::IsAttached(CSMBusController* bus, const char* name,
                                                  CObject* parent, const sCImageSensorInfo* info,
                                                  unsigned long) {
    return VoiceCoilProbe<CAutoFocusROHM64742>(kVoiceCoilChips[fa::kRowROHM64742], bus, name,
                                               parent, info);
}

// Like the DW9712, this depends on m_currentDac still holding the old code. From 96, a move to 296
// (200 codes) sends the long step and then 0xC928; a move to 150 (54 codes) sends the short step
// and then 0xC896; a move to 110 (14 codes) sends only 0xC06E.
int CAutoFocusROHM64742::DacSend(uint16_t dac) {
    const int difference = std::abs(int{dac} - int{m_currentDac});
    if (m_slewRateControl && difference >= 17) {
        // A distance of exactly 128 still takes the short step. The status of this word is
        // dropped, and the caller sees only that of the move.
        WordWrite(difference > 128 ? rohm64742::kLongStep : rohm64742::kShortStep, 3);
        return WordWrite(dac | rohm64742::kControlledMove, 2);
    }
    return WordWrite(dac | rohm64742::kMove, 2);
}

void CAutoFocusROHM64742::StandbyEnter() {
    if (m_currentDac != 0) {
        WordWrite(0x4000, 2);
    }
}

void CAutoFocusROHM64742::ParkWordSend(uint16_t dac) {
    // A plain move, with no step word before it, whatever the size of the decrement.
    WordWrite(dac | rohm64742::kMove, 2);
}
