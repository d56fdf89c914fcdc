/*
 * Simulates a byte-register laser driver whose outputs depend on standby, fault latches, output
 * selection and current codes. Bus transfers pass the refusal check, then move byte by byte
 * through Load or Store from a shared auto-incrementing pointer; Store logs each write and applies
 * its side effects. The setters for converter words, OTP and faults change the registers directly,
 * so they leave no log entry. The chip starts unpowered, and its registers take their starting
 * values when power arrives.
 */
#include "sim/devices/camera/projector/shrike_chip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/core/failure.h"
#include "sim/devices/camera/projector/data/shrike_otp.h"

namespace sim::camera {

namespace {
constexpr uint8_t kDeviceState = 0x07;
constexpr uint8_t kPulseCounter = 0x08;
constexpr uint8_t kStandby = 0x2E;
constexpr uint8_t kOff = 0x31;
constexpr uint8_t kResetControl = 0x32;
constexpr uint8_t kOutputSelectC = 0x4A;
constexpr uint8_t kFirstLatch = 0x7C;

// The state register: starting below 0x30, idle (0x38, state 0x0E) once released.
constexpr uint8_t kStateStandby = 0x20;
constexpr uint8_t kStateIdle = 0x38;
}  // namespace

ShrikeChip::ShrikeChip(uint16_t id, uint8_t version, uint8_t revision)
    : id_(id), version_(version), revision_(revision) {
    // Power is still off here, so this fills only the kept OTP copy; PowerOnValues later puts it
    // into the registers.
    SetOtp(kShrikeOtpFixture);
}

bool ShrikeChip::Mapped(uint8_t reg) {
    return reg <= 0x14 || (reg >= 0x1C && reg <= 0x1E) || reg == 0x24 ||
           (reg >= 0x28 && reg <= 0x7A) || (reg >= 0x7C && reg <= 0x89) || reg >= 0xB0;
}

// The order matters: the clearing comes first, which also drops latches and standby release, and
// the OTP copy comes before the revision, which replaces the low six bits of 0xEF and keeps the
// image's top two.
void ShrikeChip::PowerOnValues() {
    std::fill(std::begin(regs_), std::end(regs_), 0);
    regs_[0x00] = static_cast<uint8_t>(id_ >> 8);
    regs_[0x01] = static_cast<uint8_t>(id_);
    regs_[0x02] = version_;
    regs_[kDeviceState] = kStateStandby;
    std::copy(std::begin(otp_), std::end(otp_), regs_ + 0xB0);
    regs_[0xEF] = static_cast<uint8_t>((regs_[0xEF] & 0xC0) | (revision_ & 0x3F));
    outputSelectC_ = 0;
    SetNtcDegrees(ntcDegrees_);
}

void ShrikeChip::PowerChanged(bool on) {
    // Only a change from off to on reloads the registers; a repeated "on" leaves a running chip's
    // state alone.
    if (on && !powered_)
        PowerOnValues();
    powered_ = on;
    if (!on)
        fault_.Set(false);
}

// Called once per transfer, since it uses up one counted refusal. Transfers refused because power
// is off or the lasting NACK is set do not consume the count.
bool ShrikeChip::Refuse() {
    if (!powered_ || nack_)
        return true;
    if (nackCount_ > 0) {
        nackCount_--;
        return true;
    }
    return false;
}

bool ShrikeChip::Write(std::span<const uint8_t> bytes) {
    if (Refuse())
        return false;
    if (bytes.empty())
        return true;
    pointer_ = bytes[0];
    // The pointer is eight bits wide and survives the transfer, so a one-byte write sets the start
    // of a following read. A longer write leaves it just past the last byte stored.
    for (size_t i = 1; i < bytes.size(); i++)
        Store(pointer_++, bytes[i]);
    return true;
}

bool ShrikeChip::Read(std::span<uint8_t> bytes) {
    if (Refuse())
        return false;
    for (uint8_t& byte : bytes)
        byte = Load(pointer_++);
    return true;
}

uint8_t ShrikeChip::Load(uint8_t reg) const {
    if (!Mapped(reg))
        Fail("shrike: read of unmapped register " + std::to_string(reg));
    // This register reads 0x80 whatever was written; the written value is kept apart in
    // outputSelectC_.
    if (reg == kOutputSelectC)
        return 0x80;
    return regs_[reg];
}

void ShrikeChip::Store(uint8_t reg, uint8_t value) {
    // Registers below 0x28 are read-only to the bus except 0x24. A write elsewhere is reported
    // through Fail rather than as a NACK.
    if (!Mapped(reg) || (reg < 0x28 && reg != 0x24))
        Fail("shrike: write of register " + std::to_string(reg));
    log_.push_back({reg, value});
    switch (reg) {
    case kStandby:
        // A latched fault holds the chip in standby.
        regs_[reg] = Latched() ? 0 : value;
        // Released() looks at the register stored just above, so the state must follow that store.
        // Only 0x69 with no latch set gives the idle state.
        regs_[kDeviceState] = Released() ? kStateIdle : kStateStandby;
        return;
    case kOff:
        regs_[reg] = value;
        if (value == 0x10) {
            regs_[kStandby] = 0;
            regs_[kDeviceState] = kStateStandby;
        }
        return;
    case kResetControl:
        regs_[reg] = value;
        if (value == 0x04) {  // reset: latches cleared, standby
            // The five latches sit at every second register: 0x7C, 0x7E, 0x80, 0x82 and 0x84. The
            // reset leaves the chip in standby, so 0x69 must be written again before it can fire.
            for (unsigned g = 0; g < 5; g++)
                regs_[kFirstLatch + 2 * g] = 0;
            regs_[kStandby] = 0;
            regs_[kDeviceState] = kStateStandby;
            fault_.Set(false);
        }
        return;
    case kOutputSelectC:
        outputSelectC_ = value;
        return;
    default:
        regs_[reg] = value;
        return;
    }
}

uint8_t ShrikeChip::CurrentCode(unsigned output) const {
    constexpr uint8_t kCodes[5] = {0x4B, 0x4C, 0x4D, 0xE0, 0xE1};
    return output < 5 ? regs_[kCodes[output]] : 0;
}

bool ShrikeChip::Latched() const {
    for (unsigned g = 0; g < 5; g++)
        if (regs_[kFirstLatch + 2 * g] != 0)
            return true;
    return false;
}

uint32_t ShrikeChip::OutputCurrentUa(unsigned output) const {
    // 0x49 selects the outputs: bit 0 output 0, bit 1 output 1, bit 2 output 2.
    if (output > 2 || (regs_[0x49] >> output & 1) == 0)
        return 0;
    const int32_t code = CurrentCode(output);
    // Signed arithmetic is needed because low codes fall below zero: on output 2, code 10 gives
    // 82970 - 87118 = -4148, clamped to 0, while code 11 gives 4149 uA.
    const int32_t microAmps = output == 2 ? code * 8297 - 87'118 : code * 9860 - 4930;
    return static_cast<uint32_t>(std::max(microAmps, 0));
}

bool ShrikeChip::Firing() const {
    if (!powered_ || !Released() || Latched())
        return false;
    return OutputCurrentUa(0) != 0 || OutputCurrentUa(1) != 0 || OutputCurrentUa(2) != 0;
}

void ShrikeChip::Pulse(unsigned pulses) {
    // Pulses count only while the chip is firing. The counter is one byte and wraps: from 252, one
    // pulse brings it to 0.
    if (Firing())
        regs_[kPulseCounter] = static_cast<uint8_t>(regs_[kPulseCounter] + 4 * pulses);
}

// Bits add to those already latched in the group. Clearing standby here means that a later reset
// of the latches does not by itself resume firing.
void ShrikeChip::LatchFault(unsigned group, uint8_t bits) {
    if (group >= 5 || !powered_)
        return;
    regs_[kFirstLatch + 2 * group] |= bits;
    regs_[kStandby] = 0;
    regs_[kDeviceState] = kStateStandby;
    fault_.Set(true);
}

void ShrikeChip::SetDieAdc(std::span<const uint8_t, 4> word) {
    std::copy(word.begin(), word.end(), regs_ + 0x03);
}

void ShrikeChip::SetNtcAdc(std::span<const uint8_t, 4> word) {
    std::copy(word.begin(), word.end(), regs_ + 0x0E);
}

void ShrikeChip::SetOtp(std::span<const uint8_t> image) {
    // An image longer than the OTP is cut off, and a shorter one replaces only its first bytes.
    std::copy_n(image.begin(), std::min<size_t>(image.size(), sizeof(otp_)), otp_);
    if (powered_)
        std::copy(std::begin(otp_), std::end(otp_), regs_ + 0xB0);
}

uint16_t ShrikeChip::NtcCode(double degrees) {
    // The module's NTC (10 kOhm at 25 C, B 3400) under a 10 kOhm divider on the 1.8 V reference.
    const double r = std::exp(3400.0 * (1.0 / (degrees + 273.0) - 1.0 / 298.0));
    // At 25 C the ratio r is 1, so the code is 18000 / 32.52 = 553.5, rounded to 554. A colder
    // module has a higher resistance and a higher code; the clamp keeps the result within 1..1023.
    const double code = 18000.0 * r / (14.94140625 + 17.578125 * r);
    return static_cast<uint16_t>(std::clamp(std::lround(code), 1l, 1023l));
}

void ShrikeChip::StickNtcAdc(std::span<const uint8_t, 4> word) {
    SetNtcAdc(word);
    ntcStuck_ = true;
}

void ShrikeChip::FreeNtcAdc() {
    ntcStuck_ = false;
    SetNtcDegrees(ntcDegrees_);
}

void ShrikeChip::SetNtcDegrees(double degrees) {
    // The temperature is remembered even while the converter is stuck, so that FreeNtcAdc can
    // restore the latest one.
    ntcDegrees_ = degrees;
    if (ntcStuck_)
        return;
    const uint16_t code = NtcCode(degrees);
    // The same reading for the active, standby and idle samples.
    const uint32_t word = uint32_t{code} | uint32_t{code} << 10 | uint32_t{code} << 20;
    // Least significant byte first: code 554 (0x22A) packs to 0x22A8AA2A and appears as 2A AA A8
    // 22 from register 0x0E on.
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    SetNtcAdc(bytes);
}

}  // namespace sim::camera
