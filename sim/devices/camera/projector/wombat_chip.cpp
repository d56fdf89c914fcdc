/*
 * Simulates a temperature converter that is started by one register write and polled until its
 * time has passed. Write sets the deadline from the supplied millisecond clock, and Read compares
 * the clock with it; other accesses outside the handled registers go to Fail.
 */
#include "sim/devices/camera/projector/wombat_chip.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/core/failure.h"

namespace sim::camera {

namespace {
constexpr uint8_t kBusy = 0x40;
}  // namespace

uint8_t WombatChip::Result() const {
    // 2.58 C a step above the offset's 30 C.
    const long steps = std::lround((degrees_ - 30.0) / 2.58) + offset_;
    return static_cast<uint8_t>(std::clamp(steps, 0l, 63l));
}

bool WombatChip::Read(uint8_t reg, std::span<uint8_t> bytes) {
    if (nack_)
        return false;
    for (size_t i = 0; i < bytes.size(); i++) {
        const unsigned r = reg + i;
        switch (r) {
        case 0x00:
            bytes[i] = 0x0E;
            break;
        case 0x01:
            bytes[i] = 0x74;
            break;
        case 0x0F:
            bytes[i] = offset_;
            break;
        case 0x24:
            bytes[i] = status_;
            break;
        case 0x32: {
            // A converter that was never started also reads busy. The result reflects the
            // temperature at the read, not at the start.
            const bool busy = stuck_ || !started_ || nowMs_() < doneAt_;
            bytes[i] = busy ? kBusy : Result();
            break;
        }
        default:
            Fail("wombat: read of register " + std::to_string(r));
        }
    }
    return true;
}

bool WombatChip::Write(uint8_t reg, uint8_t value) {
    if (nack_)
        return false;
    if (reg != 0x32 || value != 0x80)
        Fail("wombat: write of " + std::to_string(value) + " to register " + std::to_string(reg));
    conversions_++;
    started_ = true;
    // A write during a conversion starts the wait again.
    doneAt_ = nowMs_() + kConversionMs;
    return true;
}

}  // namespace sim::camera
