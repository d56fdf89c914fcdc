/*
 * Simulates a bank of timers without stepping through ticks: a counting unit holds its start time
 * and one armed expiry, and the counter value is worked out when it is read. Enabling, a new
 * target or an external edge leads to Count, which arms the expiry; Expire latches the event and
 * then either counts again or stops. Update sets the interrupt line from the latched and enabled
 * events, so it has to follow a change to either.
 */
#include "sim/devices/camera/isp_timers.h"

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

// The registers of one timer, spelled here and not taken from the driver.
constexpr uint64_t kStride = 0x20;
constexpr uint64_t kConfig = 0x00;
constexpr uint64_t kControl = 0x04;
constexpr uint64_t kTimerValue = 0x08;
constexpr uint64_t kTarget = 0x0C;
constexpr uint64_t kInterruptEnable = 0x10;
constexpr uint64_t kInterruptStatus = 0x14;

constexpr uint32_t kEnable = 0x1;
constexpr uint32_t kClear = 0x10;
constexpr uint32_t kAutoReload = 1u << 8;
constexpr uint32_t kExternalTrigger = 1u << 16;
constexpr uint32_t kTargetEvent = 0x10;
constexpr uint32_t kEventBits = 0x1111;

unsigned TriggerSource(uint32_t config) {
    return config >> 20 & 0x1F;
}

}  // namespace

IspTimers::IspTimers(Clock& clock, uint32_t clockHz)
    : Device("isp-timers"), clock_(clock), clockHz_(clockHz) {
    for (unsigned i = 0; i < kCount; i++) {
        Unit& unit = units_[i];
        // The callback keeps a reference into units_, which holds because the array sits inside
        // this object and never grows.
        unit.expiry = std::make_unique<Timer>(clock_, [this, &unit] { Expire(unit); });
    }
}

// The low byte of the config plus one divides the clock, so 0 means undivided: 23 turns 24 MHz
// into 1 MHz.
uint64_t IspTimers::Hertz(const Unit& unit) const {
    return clockHz_ / ((unit.config & 0xFF) + 1);
}

Time IspTimers::TicksToTime(const Unit& unit, uint64_t ticks) const {
    return static_cast<Time>(static_cast<unsigned __int128>(ticks) * Seconds(1) / Hertz(unit));
}

uint32_t IspTimers::Read(uint64_t offset) {
    const uint64_t place = offset / kStride;
    const uint64_t reg = offset % kStride;
    if (place >= kCount) {
        // Places 4 and 5 lie within kSize but hold no timer; only their status reads, as 0.
        if (place < kSize / kStride && reg == kInterruptStatus) {
            return 0;
        }
        Refuse(offset);
    }
    Unit& unit = units_[place];
    switch (reg) {
    case kConfig:
        return unit.config;
    case kControl:
        return unit.enabled ? kEnable : 0;
    case kTimerValue: {
        // A target of 0 must not reach the modulo below.
        if (!unit.counting || unit.target == 0) {
            return 0;
        }
        const Time elapsed = clock_.now() - unit.start;
        const uint64_t ticks = static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) *
                                                     Hertz(unit) / Seconds(1));
        return static_cast<uint32_t>(ticks % unit.target);
    }
    case kTarget:
        return unit.target;
    case kInterruptEnable:
        return unit.enabledEvents;
    case kInterruptStatus:
        return unit.events;
    default:
        Refuse(offset);
    }
}

void IspTimers::Write(uint64_t offset, uint32_t value) {
    const uint64_t place = offset / kStride;
    if (place >= kCount) {
        Refuse(offset, "no timer there");
    }
    Unit& unit = units_[place];
    switch (offset % kStride) {
    case kConfig:
        unit.config = value;
        return;
    case kControl:
        Control(unit, value);
        return;
    case kTarget:
        unit.target = value;
        // A new target restarts a running count from zero.
        if (unit.counting) {
            Count(unit);
        }
        return;
    case kInterruptEnable:
        if (value & ~kEventBits) {
            Refuse(offset, "unknown interrupt bits");
        }
        unit.enabledEvents = value;
        Update(unit);
        return;
    case kInterruptStatus:
        unit.events &= ~value;
        Update(unit);
        return;
    default:
        Refuse(offset);
    }
}

void IspTimers::Trigger(unsigned source) {
    for (Unit& unit : units_) {
        // An edge during a count is ignored, and one edge can start several units.
        if (unit.enabled && !unit.counting && (unit.config & kExternalTrigger) &&
            TriggerSource(unit.config) == source) {
            Count(unit);
        }
    }
}

void IspTimers::Control(Unit& unit, uint32_t value) {
    if (value & ~(kEnable | kClear)) {
        Fail(name() + ": unknown control bits");
    }
    const bool enable = value & kEnable;
    if (!enable) {
        unit.enabled = false;
        unit.counting = false;
        unit.expiry->Stop();
        return;
    }
    const bool starting = !unit.enabled;
    unit.enabled = true;
    // Enabling an enabled unit again changes nothing unless kClear is set too, which restarts the
    // count. With an external trigger, enabling merely arms the unit, and kClear restarts it only
    // if an edge has already started it.
    if ((starting || (value & kClear)) && !(unit.config & kExternalTrigger)) {
        Count(unit);
    } else if (value & kClear && unit.counting) {
        Count(unit);
    }
}

void IspTimers::Count(Unit& unit) {
    if (unit.target == 0) {
        Fail(name() + ": a timer counts towards a target of 0");
    }
    unit.counting = true;
    unit.start = clock_.now();
    // At least one unit of time, since a delay rounded down to 0 would let an auto-reload timer
    // expire endlessly at the same instant.
    unit.expiry->Start(std::max<Time>(1, TicksToTime(unit, unit.target)));
}

void IspTimers::Expire(Unit& unit) {
    unit.events |= kTargetEvent;
    Update(unit);
    if (unit.config & kAutoReload) {
        Count(unit);
    } else {
        // The unit stays enabled, so a later edge can start it again.
        unit.counting = false;
    }
}

void IspTimers::Update(Unit& unit) {
    unit.interrupt.Set((unit.events & unit.enabledEvents) != 0);
}

}  // namespace sim::camera
