/*
 * Simulates the expander as a register file with five known addresses; access to another one ends
 * in Fail. A write stores its byte and then works out the output line again, which is high while
 * bit 0 is set in both the output and the control register.
 */
#include "sim/devices/camera/jackal.h"

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

// The expander's registers, spelled here and not taken from the driver.
constexpr uint16_t kStatus = 0x1111;
constexpr uint16_t kOutput = 0x1113;
constexpr uint16_t kControl = 0x1800;
constexpr uint16_t kBuckSetting = 0x2000;
constexpr uint16_t kBuckReadback = 0x2002;
// At power-on the status reports the reset that it came out of.
constexpr uint8_t kPowerOnStatus = 0x02;

bool Known(uint16_t address) {
    return address == kStatus || address == kOutput || address == kControl ||
           address == kBuckSetting || address == kBuckReadback;
}

}  // namespace

void Jackal::PowerChanged(bool on) {
    ClearRegisters();
    if (on) {
        (*this)[kStatus] = kPowerOnStatus;
    }
    // The registers were cleared without going through WriteRegister, so the line has to be
    // lowered here.
    output_.Set(false);
}

double Jackal::millivolts() const {
    if (!((*this)[kControl] & 1)) {
        return 0.0;
    }
    // A setting of 16 gives 1440 + 120 = 1560 mV.
    return 1440.0 + 7.5 * (*this)[kBuckSetting];
}

uint8_t Jackal::ReadRegister(uint16_t address) {
    if (!Known(address)) {
        Fail("jackal: read of register " + std::to_string(address));
    }
    // The readback has no storage of its own and mirrors the setting, which is why writes to it
    // are refused.
    if (address == kBuckReadback) {
        return (*this)[kBuckSetting];
    }
    return (*this)[address];
}

void Jackal::WriteRegister(uint16_t address, uint8_t value) {
    if (!Known(address) || address == kBuckReadback) {
        Fail("jackal: write of register " + std::to_string(address));
    }
    (*this)[address] = value;
    output_.Set(((*this)[kOutput] & 1) && ((*this)[kControl] & 1));
}

}  // namespace sim::camera
