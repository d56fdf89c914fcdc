/*
 * Simulates a laser driver with byte registers, a polled converter and a small state machine. Bus
 * bytes go through Store and Load at an auto-incrementing pointer, and Load has side effects:
 * polling the converter counts down its busy time and then delivers the result. Stores and latched
 * faults recompute the laser state, which Emitting reports. Channel voltages are turned into
 * converter codes when they are set, and a conversion picks up the code current at the time of the
 * read.
 */
#include "sim/devices/camera/projector/talon_chip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/core/failure.h"

namespace sim::camera {

namespace {
constexpr uint8_t kAdc = 0x50;
constexpr uint8_t kSampler = 0x52;
constexpr uint8_t kIntensity = 0x54;
constexpr uint8_t kEmission = 0x55;
constexpr uint8_t kStateMachine = 0x57;
constexpr uint8_t kBusy = 0x40;
constexpr unsigned kConversionReads = 2;
// Laser state machine: 0 idle, 4 emitting, 9 fault.
constexpr uint8_t kIdle = 0;
constexpr uint8_t kEmittingState = 4;
constexpr uint8_t kFaultState = 9;

bool Writable(uint8_t reg) {
    return (reg >= 0x25 && reg <= 0x3F) || reg == kAdc || reg == kSampler || reg == kIntensity ||
           reg == kEmission || reg == 0x60;
}
bool Readable(uint8_t reg) {
    return reg <= 0x01 || reg == 0x08 || (reg >= 0x25 && reg <= 0x46) || reg == kAdc ||
           reg == kAdc + 1 || reg == kSampler || reg == kSampler + 1 || reg == kIntensity ||
           reg == kEmission || reg == kStateMachine;
}
}  // namespace

TalonChip::TalonChip() {
    regs_[0x00] = 0x0E;
    regs_[0x01] = 0x75;
    regs_[0x08] = 0x20;
    regs_[0x2E] = 5;     // 5.0 V laser supply
    regs_[0x2F] = 0x24;  // banks 0 and 1: codes 1 and 1
    regs_[0x30] = 0x20;  // banks 2 and 3: codes 0 and 2
    SetArmed(true);
    SetChannelVolts(1, 0.6);  // tamper trace about 120 kOhm on 60.4 kOhm
    SetChannelVolts(0, 0.8122 + 0.00516 * 10);
    SetNtcDegrees(30.0);
}

double TalonChip::NtcVolts(double degrees) {
    // 10 kOhm at 25 C, B 3350.5, under 15 kOhm to 1.8 V.
    const double ohms = 10000.0 * std::exp(3350.5 * (1.0 / (degrees + 273.15) - 1.0 / 298.15));
    // At 25 C the thermistor is 10 kOhm, giving 1.8 x 10000 / 25000 = 0.72 V, which
    // SetChannelVolts turns into code 460. The voltage falls as the module warms.
    return 1.8 * ohms / (ohms + 15000.0);
}

// Full scale is 1.6 V for code 1023, and voltages outside the range are clamped to its ends. The
// channel number wraps at 16.
void TalonChip::SetChannelVolts(unsigned channel, double volts) {
    channelCodes_[channel & 15] =
        static_cast<uint16_t>(std::clamp(std::lround(volts / 1.6 * 1023.0), 0l, 1023l));
}

void TalonChip::SetNtcDegrees(double degrees) {
    SetChannelVolts(4, NtcVolts(degrees));
}

void TalonChip::SetArmed(bool armed, uint8_t safetyType) {
    regs_[0x40] = armed ? 0x80 : 0x00;
    regs_[0x3D] = safetyType;
}

void TalonChip::LatchFault(unsigned index, uint8_t bits) {
    // Bits accumulate over calls. The state is worked out at once, so emission ends without
    // waiting for a bus access.
    regs_[0x43 + (index & 3)] |= bits;
    UpdateStateMachine();
}

bool TalonChip::Emitting() const {
    return regs_[kStateMachine] == kEmittingState;
}

void TalonChip::UpdateStateMachine() {
    // The top two bits of 0x43 do not count as a fault. A fault is tested first and wins over an
    // enabled, armed laser with an intensity.
    const bool fault = (regs_[0x43] & 0x3F) || regs_[0x44] || regs_[0x45] || regs_[0x46];
    if (fault)
        regs_[kStateMachine] = kFaultState;
    else if (regs_[kEmission] == 1 && (regs_[0x40] & 0x80) && regs_[kIntensity] != 0)
        regs_[kStateMachine] = kEmittingState;
    else
        regs_[kStateMachine] = kIdle;
}

bool TalonChip::Write(std::span<const uint8_t> bytes) {
    if (nack_)
        return false;
    if (bytes.empty())
        return true;
    pointer_ = bytes[0];
    for (size_t i = 1; i < bytes.size(); i++)
        Store(pointer_++, bytes[i]);
    return true;
}

bool TalonChip::Read(std::span<uint8_t> bytes) {
    if (nack_)
        return false;
    for (uint8_t& byte : bytes)
        byte = Load(pointer_++);
    return true;
}

uint8_t TalonChip::Load(uint8_t reg) {
    if (!Readable(reg))
        Fail("talon: read of register " + std::to_string(reg));
    if (reg == kAdc) {
        // After a write to 0x50, the first two reads of it return busy and the third returns the
        // result. A stuck converter stays busy even once the count has run out.
        if (adcStuck_ || adcBusyReads_ > 0) {
            if (adcBusyReads_ > 0)
                adcBusyReads_--;
            return kBusy;
        }
        // Bits 2 to 5 of the value written select the channel: 0x10 selects channel 4. The high
        // bits of the code are returned here and the low byte goes to 0x51, so 0x50 must be read
        // first: code 460 reads as 0x01, then 0xCC.
        const unsigned channel = regs_[kAdc] >> 2 & 15;
        regs_[kAdc + 1] = static_cast<uint8_t>(channelCodes_[channel]);
        return static_cast<uint8_t>(channelCodes_[channel] >> 8);
    }
    if (reg == kSampler) {
        regs_[kSampler + 1] = 0x40;  // about 0.53 V of head room
        return 0;
    }
    return regs_[reg];
}

void TalonChip::Store(uint8_t reg, uint8_t value) {
    if (!Writable(reg))
        Fail("talon: write of register " + std::to_string(reg));
    // Logging comes before the lock check, so an ignored safety type write still appears in the
    // log.
    log_.push_back({reg, value});
    // An armed chip's safety type is locked in.
    if (reg == 0x3D && (regs_[0x40] & 0x80) != 0)
        return;
    regs_[reg] = value;
    // Each write restarts the busy count, even when it selects the same channel again.
    if (reg == kAdc)
        adcBusyReads_ = kConversionReads;
    // The bus interface's reset clears the supply faults an upset latched; a brick stays.
    if (reg == 0x60 && value == 0x80)
        regs_[0x45] = 0;
    // This has to follow the clearing above. If no other fault remains and the laser is still
    // enabled, armed and given an intensity, it goes straight back to emitting.
    UpdateStateMachine();
}

}  // namespace sim::camera
