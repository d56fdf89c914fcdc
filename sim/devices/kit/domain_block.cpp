/*
 * Models per-domain registers whose writes take effect in two steps: Write stores the new value at
 * once, and a clock callback 5 microseconds later clears the busy bit or shows the reached state.
 * Second control registers skip the delay. AddDomain has to register an offset first, since
 * Register refuses unknown ones.
 */
#include "sim/devices/kit/domain_block.h"

namespace sim::kit {
namespace {
constexpr uint32_t kRequested = 0xF;
constexpr unsigned kReachedShift = 4;
constexpr uint32_t kReached = 0xF0;
constexpr uint32_t kEvents = 0x300;
constexpr uint32_t kBusy = 1u << 30;
constexpr Time kSettle = Microseconds(5);
}  // namespace

void DomainBlock::AddDomain(uint64_t configuration, uint64_t control, uint64_t secondControl) {
    constexpr uint64_t kAbsent = ~uint64_t{0};
    if (configuration != kAbsent)
        registers_[configuration] = {Kind::configuration, 0};
    if (control != kAbsent)
        registers_[control] = {Kind::control, 0};
    if (secondControl != kAbsent)
        registers_[secondControl] = {Kind::secondControl, 0};
}

DomainBlock::Reg& DomainBlock::Register(uint64_t offset) {
    const auto found = registers_.find(offset);
    if (found == registers_.end())
        Refuse(offset);
    return found->second;
}

uint32_t DomainBlock::Read(uint64_t offset) {
    return Register(offset).value;
}

void DomainBlock::Write(uint64_t offset, uint32_t value) {
    Reg& r = Register(offset);
    switch (r.kind) {
    case Kind::secondControl:
        r.value = value;
        return;
    case Kind::configuration:
        r.value = value | kBusy;
        clock_.After(kSettle, [this, offset] { registers_[offset].value &= ~kBusy; });
        return;
    case Kind::control: {
        // Events are written 1 to clear; the reached state is the block's to show.
        const uint32_t events = r.value & kEvents & ~(value & kEvents);
        // Keeps the events not written as 1 and the old reached state: with 0x3F0 stored, writing
        // 0x10F leaves 0x2FF until the callback runs.
        r.value = (value & ~(kEvents | kReached)) | events | (r.value & kReached);
        const uint32_t requested = value & kRequested;
        clock_.After(kSettle, [this, offset, requested] {
            // The stuck flag and the substitute state are looked up when the delay ends, so a
            // setting made after the write still counts.
            if (stuck_)
                return;
            const auto instead = instead_.find(offset);
            const uint32_t reached = instead == instead_.end() ? requested : instead->second;
            uint32_t& settled = registers_[offset].value;
            settled = (settled & ~kReached) | (reached << kReachedShift);
        });
        return;
    }
    }
}

}  // namespace sim::kit
