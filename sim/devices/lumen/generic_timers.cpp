/*
 * Keeps a compare value and control bits for each of two timers and derives everything else from
 * the core's counter. Each register write ends in Update, which sets the output level and starts
 * or stops the clock event; when that event expires it calls Update again, and the output rises.
 */
#include "sim/devices/lumen/generic_timers.h"

#include <algorithm>

namespace sim::lumen {
namespace {

// op0 3, op1 3, CRn 14; CRm 2 physical, 3 virtual; op2 0 TVAL, 1 CTL, 2 CVAL.
constexpr uint32_t Encoding(unsigned crm, unsigned op2) {
    // The physical timer's TVAL, CRm 2 and op2 0, comes to 0xDF10.
    return 3u << 14 | 3u << 11 | 14u << 7 | crm << 3 | op2;
}
constexpr unsigned kValue = 0;
constexpr unsigned kCompare = 2;
constexpr uint64_t kEnable = 1;
constexpr uint64_t kMasked = 2;
constexpr uint64_t kStatus = 4;

}  // namespace

GenericTimers::sTimer::sTimer(Clock& clock, GenericTimers& owner, unsigned index)
    : output(index == 0 ? "lumen physical timer" : "lumen virtual timer"),
      expiry(clock, [&owner, index] { owner.Update(index); }) {}

GenericTimers::GenericTimers(Core& core)
    : core_(core), timers_{{core.clock(), *this, 0}, {core.clock(), *this, 1}} {
    core.AttachSystemRegisters(*this);
}

bool GenericTimers::Decode(uint32_t encoding, unsigned* timer, unsigned* reg) {
    for (unsigned t = 0; t < 2; t++)
        for (unsigned r = 0; r < 3; r++)
            if (encoding == Encoding(2 + t, r)) {
                *timer = t;
                *reg = r;
                return true;
            }
    return false;
}

bool GenericTimers::Claims(uint32_t encoding) const {
    unsigned timer, reg;
    return Decode(encoding, &timer, &reg);
}

uint64_t GenericTimers::Now() const {
    // Takes the later of the two times, so the counter never lags behind either the core or an
    // expiry event.
    return core_.CounterAt(std::max(core_.time(), core_.clock().now()));
}

uint64_t GenericTimers::ReadSystemRegister(uint32_t encoding) {
    unsigned t = 0, reg = 0;
    Decode(encoding, &t, &reg);
    const sTimer& timer = timers_[t];
    switch (reg) {
    case kValue:
        // Only the low 32 bits are returned; past the deadline they wrap, so one tick late reads
        // 0xFFFFFFFF.
        return static_cast<uint32_t>(timer.compare - Now());
    case kCompare:
        return timer.compare;
    default:
        return (timer.control & (kEnable | kMasked)) | (timer.compare <= Now() ? kStatus : 0);
    }
}

void GenericTimers::WriteSystemRegister(uint32_t encoding, uint64_t value) {
    unsigned t = 0, reg = 0;
    Decode(encoding, &t, &reg);
    sTimer& timer = timers_[t];
    switch (reg) {
    case kValue:
        // The value is a signed 32-bit distance: 0xFFFFFFFF means one tick ago, and the timer is
        // due at once.
        timer.compare = Now() + static_cast<uint64_t>(int64_t(int32_t(uint32_t(value))));
        break;
    case kCompare:
        timer.compare = value;
        break;
    default:
        timer.control = value & (kEnable | kMasked);
        break;
    }
    Update(t);
}

void GenericTimers::Update(unsigned t) {
    sTimer& timer = timers_[t];
    const bool armed = (timer.control & kEnable) && !(timer.control & kMasked);
    const bool due = armed && timer.compare <= Now();
    // Counts rising edges only, so it must look at the level before Set changes it.
    if (due && !timer.output.high())
        ++timer.firings;
    timer.output.Set(due);
    if (armed && !due) {
        // Rounds up, so the event does not come before the counter reaches the compare value: at
        // 24 MHz, tick 1 gives 42, not 41. The 128-bit product cannot overflow.
        const uint64_t frequency = core_.counterFrequency();
        const Time when =
            Time((static_cast<unsigned __int128>(timer.compare) * 1'000'000'000 + frequency - 1) /
                 frequency);
        timer.expiry.StartAt(std::max(when, core_.clock().now()));
    } else {
        timer.expiry.Stop();
    }
}

}  // namespace sim::lumen
