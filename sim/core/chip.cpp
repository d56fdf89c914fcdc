/*
 * Owns the parts of the simulated chip and interleaves its cores with the clock's events. Each
 * turn of RunUntil checks the reasons to end, then either advances the clock to the next event or
 * lets the core that is furthest behind run for a bounded stretch. Retired cores are passed over
 * both when choosing a core and when looking for stopped ones.
 */
#include "sim/core/chip.h"

#include <algorithm>
#include <limits>

namespace sim {

Ram& Chip::AddRam(std::string name, uint64_t size, std::optional<uint64_t> inPlace) {
    // A deque keeps earlier elements in place as it grows, so the references handed out stay
    // valid.
    return ram_.emplace_back(std::move(name), size, inPlace);
}

Bus& Chip::AddBus(std::string name) {
    return buses_.emplace_back(std::move(name), &trace_);
}

Core& Chip::AddCore(std::unique_ptr<Core> core) {
    return *cores_.emplace_back(std::move(core));
}

Core* Chip::FindCore(std::string_view name) const {
    for (const auto& core : cores_) {
        if (core->name() == name) {
            return core.get();
        }
    }
    return nullptr;
}

void Chip::OnProgress(Time period, std::function<void(Time)> report) {
    progressPeriod_ = period;
    nextProgress_ = clock_.now() + period;
    progress_ = std::move(report);
}

// The ready core furthest behind; the first of them on a tie, so that the order never varies.
Core* Chip::NextCore() const {
    Core* next = nullptr;
    for (const auto& core : cores_) {
        if (core->state() == CoreState::kReady && !Retired(*core) &&
            (next == nullptr || core->time() < next->time())) {
            next = core.get();
        }
    }
    return next;
}

bool Chip::Retired(const Core& core) const {
    return std::find(retired_.begin(), retired_.end(), &core) != retired_.end();
}

RunResult Chip::Stopped(Core& core) const {
    return {RunResult::kStopped, &core, core.stopReason()};
}

RunResult Chip::RunUntil(Time deadline, const std::function<bool()>& done) {
    constexpr Time kNever = std::numeric_limits<Time>::max();
    // A script's call waits in the share; the caller that runs the chip for all scripts goes on to
    // the loop.
    if (share_ != nullptr && share_->InScript()) {
        return share_->Wait(deadline, done);
    }
    for (;;) {
        // Tested before the stopped cores, so a condition that already holds wins over a halt.
        if (done && done()) {
            return {};
        }
        for (const auto& core : cores_) {
            if (core->stopped() && !Retired(*core)) {
                return Stopped(*core);
            }
        }
        if (progress_ && clock_.now() >= nextProgress_) {
            progress_(clock_.now());
            // Counted from now, so a long jump of the clock gives one report, not a burst.
            nextProgress_ = clock_.now() + progressPeriod_;
        }
        const Time next = clock_.NextEvent().value_or(kNever);
        Core* core = NextCore();
        const Time target = core != nullptr ? core->time() : kNever;
        // An event due exactly at the deadline may still run, but a core that has reached it gets
        // no more time.
        if (std::min(next, target) > deadline || (core != nullptr && target >= deadline)) {
            clock_.AdvanceTo(std::max(clock_.now(), deadline));
            // Advancing the clock may have run events that made the condition true.
            if (done && done()) {
                return {};
            }
            return {RunResult::kDeadline, nullptr,
                    "the deadline at " + FormatTime(deadline) + " passed"};
        }
        if (next <= target) {
            // Events first: they may raise an interrupt or wake a core.
            clock_.AdvanceTo(next);
            continue;
        }
        clock_.AdvanceTo(target);
        // The core must not run past an event that could interrupt it: from 0 with a 100 µs slice
        // and an event at 40 µs, it is given 40 µs.
        core->RunUntil(std::min({next, deadline, target + slice_}));
    }
}

}  // namespace sim
