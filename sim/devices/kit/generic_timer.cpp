/*
 * Models a compare timer that derives its count from time instead of ticking. Each accepted
 * register write ends in Update, which sets the output level from the control bits and the
 * compare, then starts the expiry for the moment the compare falls due; the expiry runs Update
 * again.
 */
#include "sim/devices/kit/generic_timer.h"

#include <algorithm>

namespace sim::kit {
namespace {
constexpr uint64_t kEnable = 1;
constexpr uint64_t kMasked = 2;
constexpr uint64_t kStatus = 4;
}  // namespace

GenericTimer::GenericTimer(Core& core) : core_(core), expiry_(core.clock(), [this] { Update(); }) {
    core.AttachSystemRegisters(*this);
}

bool GenericTimer::Claims(uint32_t encoding) const {
    return encoding == kFrequency || encoding == kCounter || encoding == kValue ||
           encoding == kControl || encoding == kCompare;
}

// The counter at the later of the chip's time and the core's own.
uint64_t GenericTimer::Now() const {
    return core_.CounterAt(std::max(core_.time(), core_.clock().now()));
}

uint64_t GenericTimer::ReadSystemRegister(uint32_t encoding) {
    switch (encoding) {
    case kFrequency:
        return core_.counterFrequency();
    case kCounter:
        return Now();
    case kValue:
        // Cut to 32 bits, so 30 ticks past the compare reads as 0xFFFFFFE2, or -30.
        return static_cast<uint32_t>(compare_ - Now());
    case kCompare:
        return compare_;
    default:
        // The status bit ignores enable and mask.
        return (control_ & (kEnable | kMasked)) | (compare_ <= Now() ? kStatus : 0);
    }
}

void GenericTimer::WriteSystemRegister(uint32_t encoding, uint64_t value) {
    switch (encoding) {
    case kValue:
        compare_ = Now() + static_cast<uint64_t>(int64_t(int32_t(uint32_t(value))));
        break;
    case kCompare:
        compare_ = value;
        break;
    case kControl:
        control_ = value & (kEnable | kMasked);
        break;
    default:
        return;  // The frequency and the counter are the chip's.
    }
    Update();
}

void GenericTimer::Update() {
    const bool armed = (control_ & kEnable) && !(control_ & kMasked);
    const uint64_t now = Now();
    const bool due = armed && compare_ <= now;
    // Tested before Set, so only a rise from low to high counts, not a repeated Update while due.
    if (due && !output_.high())
        ++firings_;
    output_.Set(due);
    if (armed && !due) {
        // The first moment at which the counter reaches the compare.
        const uint64_t frequency = core_.counterFrequency();
        const uint64_t ticks = compare_;
        // Rounded up so that the expiry does not come before the count is reached: at 24 MHz, tick
        // 1 gives 42, not 41. The product outgrows 64 bits beyond about 18 billion ticks.
        const Time when = Time(
            (static_cast<unsigned __int128>(ticks) * 1000'000'000 + frequency - 1) / frequency);
        expiry_.StartAt(std::max(when, core_.clock().now()));
    } else {
        expiry_.Stop();
    }
}

}  // namespace sim::kit
