/*
 * Models power switching as delayed events: an accepted write schedules a transition, and only
 * when that event fires do the status that Read returns and the engine power line follow. The line
 * is derived from domains 1 to 4 and recomputed by Update after the domain states change. A
 * register block that watches such a line drops its contents when it goes low.
 */
#include "sim/devices/neural/power.h"

#include <string>

namespace sim::neural {
namespace {
constexpr uint32_t kRequestOn = 0x3FF;
constexpr uint32_t kRequestOff = 0x3F0;
}  // namespace

PowerUnit::PowerUnit(Clock& clock) : Device("neural power unit"), clock_(clock) {
    enginePower_.Set(true);
}

void PowerUnit::AllOn() {
    for (unsigned d = 0; d < kDomains; d++) {
        // A transition still pending would otherwise fire after the reset and could switch the
        // domain off again.
        if (pending_[d])
            clock_.Cancel(pending_[d]);
        pending_[d] = 0;
        on_[d] = true;
    }
    Update();
}

void PowerUnit::Update() {
    enginePower_.Set(on_[1] && on_[2] && on_[3] && on_[4]);
}

uint32_t PowerUnit::Read(uint64_t offset) {
    if (offset % 8 != 0 || offset / 8 >= kDomains)
        Refuse(offset);
    return on_[offset / 8] ? 0xFF : 0x00;
}

void PowerUnit::Write(uint64_t offset, uint32_t value) {
    if (offset % 8 != 0 || offset / 8 >= kDomains || offset == 0)
        Refuse(offset, "domain 0 is not switched");
    if (value != kRequestOn && value != kRequestOff)
        Refuse(offset, "neither 0x3FF nor 0x3F0: " + std::to_string(value));
    const auto d = static_cast<unsigned>(offset / 8);
    const bool target = value == kRequestOn;
    // A newer request replaces the one in flight, so a domain has at most one event: off written 1
    // µs after on cancels the on and takes effect 2 µs after the second write.
    if (pending_[d])
        clock_.Cancel(pending_[d]);
    pending_[d] = clock_.After(kTransition, [this, d, target] {
        pending_[d] = 0;
        // Only off-to-on transitions count as cycles; asking for the state the domain already has
        // adds nothing.
        if (on_[d] != target)
            cycles_[d] += target ? 1 : 0;
        on_[d] = target;
        Update();
    });
}

PoweredRegisters::PoweredRegisters(std::string name, Line& power) : Device(std::move(name)) {
    power.Watch([this](bool high) {
        if (!high)
            registers_.clear();
    });
}

uint32_t PoweredRegisters::Get(uint64_t offset) const {
    // A lookup with find adds no entry, so registers() lists only offsets that were written.
    const auto found = registers_.find(offset);
    return found == registers_.end() ? 0 : found->second;
}

uint32_t PoweredRegisters::Read(uint64_t offset) {
    if (offset % 4)
        Refuse(offset, "unaligned access");
    return Get(offset);
}

void PoweredRegisters::Write(uint64_t offset, uint32_t value) {
    if (offset % 4)
        Refuse(offset, "unaligned access");
    registers_[offset] = value;
}

}  // namespace sim::neural
