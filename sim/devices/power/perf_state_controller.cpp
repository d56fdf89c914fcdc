/*
 * Simulates level changes as timed events: a control write marks the domain busy and schedules
 * Finish, which applies the level, records the change, tells the watcher and signals the
 * completion line if there is one. The driver then lowers the line through the request or done
 * register. While a domain is stalled, Finish keeps rescheduling itself and the domain stays busy.
 */
#include "sim/devices/power/perf_state_controller.h"

#include <algorithm>

namespace sim::power {

PerfStateController::PerfStateController(Clock& clock, std::vector<Domain> domains)
    : Device("perf-state"), clock_(clock), domains_(std::move(domains)), state_(domains_.size()) {
    // at(0) throws for a domain without codes, so every domain has a level 0 to start from.
    for (size_t d = 0; d < domains_.size(); ++d)
        state_[d].code = domains_[d].codes.at(0);
}

uint32_t PerfStateController::DomainOf(uint64_t offset) const {
    const uint64_t d = offset / kBlock;
    if (d >= domains_.size())
        Refuse(offset, "no such domain");
    return uint32_t(d);
}

uint32_t PerfStateController::Read(uint64_t offset) {
    // Tested before the domain blocks, because 0x10000 / 0x4000 would also decode as domain 4.
    // Offset 0x10014 gives index 5, which is domain 1, level 2.
    if (offset >= kVoltages) {
        const uint64_t index = (offset - kVoltages) / 4;
        const uint64_t d = index / 3, s = index % 3;
        if (offset % 4 || d >= domains_.size() || s >= domains_[d].voltage_codes.size())
            Refuse(offset, "no such voltage register");
        return domains_[d].voltage_codes[s];
    }
    const uint32_t d = DomainOf(offset);
    const State& s = state_[d];
    switch (offset % kBlock) {
    case kControl:
        // The code changes as soon as it is written, the level only in Finish: code 3 written at
        // level 1 reads 0x80010003 until the change ends.
        return s.code | s.level << 16 | (s.busy ? kBusy : 0);
    case kRequest:
        if (!domains_[d].line)
            break;
        return s.request;
    case kDone:
        if (!domains_[d].line || !domains_[d].acknowledge)
            break;
        return s.done;
    }
    Refuse(offset);
}

void PerfStateController::Write(uint64_t offset, uint32_t value) {
    const uint32_t d = DomainOf(offset);
    State& s = state_[d];
    const Domain& domain = domains_[d];
    switch (offset % kBlock) {
    case kControl: {
        if (s.busy)
            Refuse(offset, "level change while the domain is busy");
        const uint32_t code = value & 0xF;
        auto found = std::find(domain.codes.begin(), domain.codes.end(), code);
        if (found == domain.codes.end())
            Refuse(offset, "no level has this code");
        // The status bits read back are ignored; anything else is not the driver's to write.
        if (value & ~(0xFu | 0xFu << 16 | kBusy))
            Refuse(offset, "reserved bits written");
        // A level is the position of its code: with codes 2, 5 and 7, writing 5 asks for level 1.
        const uint32_t level = uint32_t(found - domain.codes.begin());
        s.code = code;
        // Without a line, asking for the current level finishes at once; with one, the change
        // still runs so that its completion is signalled.
        if (level == s.level && !domain.line)
            return;
        s.busy = true;
        s.event = clock_.After(domain.change_time, [this, d, level] { Finish(d, level); });
        return;
    }
    case kRequest:
        if (!domain.line)
            break;
        if (value & 1) {
            s.request = false;
            // Without the acknowledge pair the driver cannot reach the done bit, so it is cleared
            // along with the request.
            if (!domain.acknowledge)
                s.done = false;
            domain.line->Lower();
        }
        return;
    case kDone:
        if (!domain.line || !domain.acknowledge)
            break;
        // The line asks for the done bit's acknowledge: it drops with it.
        if (value & 1) {
            s.done = false;
            domain.line->Lower();
        }
        return;
    }
    Refuse(offset);
}

void PerfStateController::Finish(uint32_t d, uint32_t level) {
    State& s = state_[d];
    if (s.stalled) {
        // Lifting a stall takes effect at the next retry, up to one change_time later.
        s.event = clock_.After(domains_[d].change_time, [this, d, level] { Finish(d, level); });
        return;
    }
    // Built before the level is overwritten, so that it keeps the old one. The watcher runs after
    // the update and sees the new level and the domain no longer busy.
    const Change change{clock_.now(), d, s.level, level};
    s.level = level;
    s.busy = false;
    history_.push_back(change);
    if (watcher_)
        watcher_(change);
    if (domains_[d].line) {
        // Both bits are set even when interrupts are lost; only the line stays low.
        s.done = true;
        s.request = true;
        if (!lose_interrupts_)
            domains_[d].line->Raise();
    }
}

}  // namespace sim::power
