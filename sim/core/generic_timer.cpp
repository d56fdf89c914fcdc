/*
 * Models a timer that compares the core's counter with a compare value and drives one output.
 * Register writes and Reset end in Update, which sets the output afresh and keeps at most one
 * clock event pending, for the time the counter reaches the compare value. Read works the status
 * out from the core's own time, so it does not depend on that event having run.
 */
#include "sim/core/generic_timer.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/core.h"
#include "sim/core/failure.h"

namespace sim {

GenericTimer::GenericTimer(Core& core) : core_(core), output_(core.name() + ".timer") {}

GenericTimer::~GenericTimer() {
    // The pending event captures `this`, so it must not outlive the timer.
    if (event_)
        core_.clock().Cancel(event_);
}

uint64_t GenericTimer::Read(uint32_t encoding) const {
    const uint64_t count = core_.CounterAt(core_.time());
    switch (encoding) {
    case kCounter:
        return count;
    case kControl:
        return control_ | ((control_ & kEnable) && count >= compare_ ? kStatus : 0);
    case kCompare:
        return compare_;
    case kValue:
        // The distance wraps to 32 bits: compare 100 at count 130 reads as 0xFFFFFFE2, which is
        // -30.
        return static_cast<uint32_t>(compare_ - count);
    }
    Fail(core_.name() + ": not a timer register");
}

void GenericTimer::Write(uint32_t encoding, uint64_t value) {
    switch (encoding) {
    case kControl:
        control_ = value & (kEnable | kMask);
        break;
    case kCompare:
        compare_ = value;
        break;
    case kValue:
        // A signed 32-bit distance from now.
        compare_ = core_.CounterAt(core_.time()) +
                   static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
        break;
    default:
        Fail(core_.name() + ": the counter is read-only");
    }
    Update();
}

void GenericTimer::Reset() {
    control_ = 0;
    compare_ = 0;
    Update();
}

void GenericTimer::Update() {
    Clock& clock = core_.clock();
    if (event_) {
        clock.Cancel(event_);
        event_ = 0;
    }
    // A core that is ahead of the chip sees its own time; one that waits sees the chip's.
    const Time now = std::max(core_.time(), clock.now());
    const bool enabled = control_ & kEnable;
    const bool fired = enabled && core_.CounterAt(now) >= compare_;
    // The mask hides only the output; a masked timer still counts as fired and needs no event.
    output_.Set(fired && !(control_ & kMask));
    if (!enabled || fired)
        return;
    // The first nanosecond at which the counter reads the compare value.
    const auto frequency = static_cast<unsigned __int128>(core_.counterFrequency());
    // Rounded up, in 128 bits because the product can overflow 64: compare 1 at 19.2 MHz is due at
    // 53 ns, not 52.
    unsigned __int128 due =
        (static_cast<unsigned __int128>(compare_) * 1'000'000'000 + frequency - 1) / frequency;
    if (due > static_cast<unsigned __int128>(UINT64_MAX / 2))
        return;  // Beyond any run.
    while (core_.CounterAt(static_cast<Time>(due)) < compare_)
        ++due;
    event_ = clock.At(std::max(static_cast<Time>(due), clock.now()), [this] {
        // This event is already running, so it is forgotten before Update could try to cancel it.
        event_ = 0;
        Update();
    });
}

}  // namespace sim
