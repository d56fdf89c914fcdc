/*
 * Both chips share one register file, which logs writes and gives the revision and flag registers
 * their special behaviour. The chip classes then read the enable bits back to tell which outputs
 * are lit or armed.
 */
#include "sim/devices/camera/strobe/led_flash_chip.h"

namespace sim::camera {
namespace {

constexpr uint8_t kPoweredOnReset = 0x80;

}  // namespace

LedFlashChip::LedFlashChip(uint8_t enableRegister, uint8_t revisionRegister, uint8_t revision,
                           uint8_t flagRegister, unsigned flagCount)
    : I2cRegisterDevice(1),
      enableRegister_(enableRegister),
      revisionRegister_(revisionRegister),
      revision_(revision),
      flagRegister_(flagRegister),
      flagCount_(flagCount) {}

bool LedFlashChip::Write(std::span<const uint8_t> bytes) {
    // The fault is tested first, so a refused transfer never reaches the registers or the log.
    return !noAcknowledge_ && I2cRegisterDevice::Write(bytes);
}

bool LedFlashChip::Read(std::span<uint8_t> bytes) {
    return !noAcknowledge_ && I2cRegisterDevice::Read(bytes);
}

void LedFlashChip::PowerChanged(bool on) {
    // Both power edges clear the registers and the log, but a no-acknowledge fault stays set.
    ClearRegisters();
    log_.clear();
    if (on) {
        (*this)[enableRegister_] = kPoweredOnReset;
        (*this)[revisionRegister_] = revision_;
    }
}

void LedFlashChip::RaiseFlags(unsigned index, uint8_t bits) {
    // An index past the last flag register is ignored. Bits add to those already latched, and the
    // log is not touched.
    if (index < flagCount_)
        (*this)[static_cast<uint16_t>(flagRegister_ + index)] |= bits;
}

int LedFlashChip::LastWritten(uint8_t reg) const {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if (it->reg == reg)
            return it->value;
    }
    return -1;
}

uint8_t LedFlashChip::ReadRegister(uint16_t address) {
    // The value is taken before the clear, so the reader still gets the flags.
    const uint8_t value = I2cRegisterDevice::ReadRegister(address);
    // The flags clear as they are read.
    if (address >= flagRegister_ && address < flagRegister_ + flagCount_)
        (*this)[address] = 0;
    return value;
}

void LedFlashChip::WriteRegister(uint16_t address, uint8_t value) {
    // Writes to read-only registers are logged too, so LastWritten can differ from the register's
    // content.
    log_.push_back({static_cast<uint8_t>(address), value});
    if (address == revisionRegister_ ||
        (address >= flagRegister_ && address < flagRegister_ + flagCount_))
        return;  // read-only
    I2cRegisterDevice::WriteRegister(address, value);
}

bool Lm3566::TorchLit(unsigned output) const {
    // Outputs count from 1. An enable value of 0x09 lights output 1 as a torch; 0x23 arms both
    // outputs for flash instead.
    const uint8_t enable = (*this)[enableRegister_];
    return enable != kPoweredOnReset && (enable & 0x20) == 0 && (enable & 0x08) != 0 &&
           (enable & (1u << (output - 1))) != 0;
}

bool Lm3566::FlashArmed(unsigned output) const {
    const uint8_t enable = (*this)[enableRegister_];
    return enable != kPoweredOnReset && (enable & 0x20) != 0 &&
           (enable & (1u << (output - 1))) != 0;
}

bool Lm3567::CoolLit() const {
    return ((*this)[0x01] & 0x03) != 0;
}

bool Lm3567::WarmLit() const {
    return ((*this)[0x01] & 0x0C) != 0;
}

}  // namespace sim::camera
