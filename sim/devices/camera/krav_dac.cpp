/*
 * Simulates a chip with two supplies as a register file: both voltages are computed from the
 * enable bits and codes when asked for, and fault flags stay latched until a 1 is written over
 * them or the power changes.
 */
#include "sim/devices/camera/krav_dac.h"

namespace sim::camera {
namespace {

// Its registers, spelled here and not taken from the driver.
constexpr uint16_t kId = 0x00;
constexpr uint16_t kVposMax = 0x1E;
constexpr uint16_t kVposCode = 0x1F;
constexpr uint16_t kVnegMax = 0x23;
constexpr uint16_t kVnegCode = 0x25;
constexpr uint16_t kEnables = 0x28;
constexpr uint16_t kFaults = 0x43;

}  // namespace

void KravDac::PowerChanged(bool on) {
    ClearRegisters();
    recentKeys_ = 0;
    if (on) {
        (*this)[kId] = 0x37;
        (*this)[kId + 1] = 0x10;
        (*this)[kVposMax] = 0x80;
        (*this)[kVnegMax] = 0x01;
        (*this)[kVnegMax + 1] = 0x2C;  // 300 steps: down to -22.25 V.
    }
}

int KravDac::positiveMillivolts() const {
    if (((*this)[kEnables] & 0x80) == 0) {
        return 0;
    }
    // A code of 20 gives 4750 + 1000 = 5750 mV.
    return 4750 + 50 * (*this)[kVposCode];
}

int KravDac::negativeMillivolts() const {
    if (((*this)[kEnables] & 0x40) == 0) {
        return 0;
    }
    // The code has nine bits, the top one in the first register: 0x01 and 0x2C make 300, hence
    // -22250 mV.
    const int code = ((*this)[kVnegCode] & 1) << 8 | (*this)[kVnegCode + 1];
    return -16250 - 20 * code;
}

void KravDac::RaiseFault(unsigned flag) {
    (*this)[static_cast<uint16_t>(kFaults + flag / 8)] |= static_cast<uint8_t>(1u << (flag % 8));
}

void KravDac::WriteRegister(uint16_t address, uint8_t value) {
    // Returns before the plain store below, which would set flags instead of clearing them.
    if (address >= kFaults && address < kFaults + 3) {
        (*this)[address] &= static_cast<uint8_t>(~value);  // Flags clear where 1 is written.
        return;
    }
    if (address == 0x50) {
        recentKeys_ = recentKeys_ << 8 | value;
    }
    (*this)[address] = value;
}

}  // namespace sim::camera
