/*
 * Holds the state, time, counter, log and stop reason that every kind of core shares. The
 * interrupt line is watched from construction, so a rising level makes a waiting core ready.
 * Derived cores end a run through Halt or FailWith, and Report then gathers the outcome, asking
 * the virtual CrashRecord and Backtrace for their parts.
 */
#include "sim/core/core.h"

#include <algorithm>

#include "sim/core/trace.h"

namespace sim {

std::string_view ToString(CoreState state) {
    switch (state) {
    case CoreState::kOff:
        return "off";
    case CoreState::kReady:
        return "running";
    case CoreState::kWaiting:
        return "waiting for an interrupt";
    case CoreState::kHalted:
        return "halted";
    case CoreState::kFailed:
        return "failed";
    }
    return "?";
}

Core::Core(std::string name, Clock& clock, Bus& bus)
    : name_(std::move(name)), clock_(clock), bus_(bus), interrupt_(name_ + ".irq") {
    interrupt_.Watch([this](bool high) { InterruptChanged(high); });
}

void Core::InterruptChanged(bool high) {
    // Only a waiting core wakes: one that is off, halted or failed stays so.
    if (high && state_ == CoreState::kWaiting) {
        state_ = CoreState::kReady;
        // The core may already be ahead of the chip, and its time must not go back.
        time_ = std::max(time_, clock_.now());
    }
}

uint64_t Core::CounterAt(Time time) const {
    // In two parts, so that the product cannot overflow within the lifetime of a run.
    const uint64_t seconds = time / 1000'000'000;
    const uint64_t rest = time % 1000'000'000;
    // At 24 MHz, 1.5 s gives 24,000,000 + 12,000,000 = 36,000,000 ticks; a partial tick is
    // dropped.
    return seconds * counterFrequency_ +
           static_cast<uint64_t>(static_cast<unsigned __int128>(rest) * counterFrequency_ /
                                 1000'000'000);
}

void Core::AppendLog(std::string_view text) {
    for (char c : text) {
        // The stamp is the time of the newline, not of the line's first character; text without
        // one waits for a later call.
        if (c == '\n') {
            log_ += '[' + FormatTime(clock_.now()) + "] " + pendingLine_ + '\n';
            pendingLine_.clear();
        } else if (c != '\r') {
            pendingLine_ += c;
        }
    }
}

void Core::Halt(const std::string& reason) {
    state_ = CoreState::kHalted;
    stopReason_ = name_ + " halted: " + reason;
}

void Core::FailWith(std::string reason) {
    state_ = CoreState::kFailed;
    stopReason_ = std::move(reason);
}

void Core::ClearStop() {
    // The state is left alone, so the caller must set it.
    stopReason_.clear();
    backtrace_.clear();
}

std::string Core::Report() const {
    std::string report = "core " + name_ + " is " + std::string(ToString(state_)) + " at " +
                         FormatTime(time_) + "\n";
    if (!stopReason_.empty()) {
        report += stopReason_ + "\n";
    }
    report += "--- log of " + name_ + " ---\n" + log_;
    // An unfinished line has no stamp yet.
    if (!pendingLine_.empty()) {
        report += pendingLine_ + "\n";
    }
    const std::string crash = CrashRecord();
    if (!crash.empty()) {
        report += "--- crash record ---\n" + crash + "\n";
    }
    const auto frames = Backtrace();
    if (!frames.empty()) {
        report += "--- backtrace ---\n";
        for (size_t i = 0; i < frames.size(); i++) {
            report += "  #" + std::to_string(i) + " " + frames[i] + "\n";
        }
    }
    return report;
}

}  // namespace sim
