#include "power/perf/perf_state_device.h"

namespace warden {
namespace {

class Masked {
public:
    explicit Masked(PerfStateDevice::Hooks& hooks) : hooks_(hooks), was_(hooks.MaskInterrupts()) {}
    ~Masked() { hooks_.RestoreInterrupts(was_); }

private:
    PerfStateDevice::Hooks& hooks_;
    bool was_;
};

}  // namespace

void PerfStateDevice::WaitIdle(uint32_t domain) const {
    while (Block(domain).Read(Control(domain), kBusy)) {
    }
}

void PerfStateDevice::WaitAllIdle() const {
    for (uint32_t d = 0; d < domains_.size(); ++d)
        WaitIdle(d);
}

void PerfStateDevice::WriteTrace(uint32_t value) const {
    if (trace_.valid())
        trace_.Write(Register32{0}, value);
}

uint32_t PerfStateDevice::LevelOfCode(uint32_t domain, uint32_t code) const {
    const DomainConfig& config = domains_[domain];
    for (uint32_t level = 0; level < config.level_count; ++level) {
        if (config.codes[level] == code)
            return level;
    }
    return 0;
}

uint32_t PerfStateDevice::LevelValue(uint32_t domain, uint32_t level) const {
    if (domain >= domains_.size() || level >= domains_[domain].level_count)
        return 0;
    const DomainConfig& config = domains_[domain];
    const uint32_t code =
        (registers_.Read(Register32{config.voltage_registers[level]}) >> config.voltage_shift) &
        0xFF;
    return config.voltage_base_mv + code * 3125 / 1000;
}

PLX_status PerfStateDevice::Start() {
    for (uint32_t d = 0; d < domains_.size(); ++d) {
        if (domains_[d].line)
            hooks_.EnableLine(domains_[d].line, false);
    }
    return PowerUp();
}

PLX_status PerfStateDevice::PowerUp() {
    WaitAllIdle();
    Masked masked(hooks_);
    uint64_t vector = 0;
    for (uint32_t d = 0; d < domains_.size(); ++d)
        vector = WithLevel(vector, d, LevelOfCode(d, Block(d).Read(Control(d), kCode)));
    current_ = vector;
    pending_ = kNoVector;
    queued_ = kNoVector;
    completing_ = 0;
    for (uint32_t d = 0; d < domains_.size(); ++d) {
        if (!domains_[d].line)
            continue;
        if (domains_[d].has_ack) {
            Ack(d).Write(kAckRequest, 1);
            Ack(d).Write(kAckDone, 1);
        } else {
            Block(d).Write(Register32{domains_[d].ack_offset}, 1);
        }
        hooks_.EnableLine(domains_[d].line, true);
    }
    return PLX_OK;
}

PLX_status PerfStateDevice::PowerDown() {
    hooks_.CancelPoll();
    for (uint32_t d = 0; d < domains_.size(); ++d) {
        if (!domains_[d].line)
            continue;
        Ack(d).Write(kAckRequest, 0);
        hooks_.EnableLine(domains_[d].line, false);
    }
    WaitAllIdle();
    // Bring domains down to their sleep floors, the higher levels first, one level at a time.
    for (uint32_t level = kMaxLevels - 1; level >= 1; --level) {
        for (uint32_t d = uint32_t(domains_.size()); d-- > 0;) {
            const DomainConfig& config = domains_[d];
            if (LevelOf(current_, d) != level || config.sleep_floor >= level)
                continue;
            hooks_.Step(d, kBefore, level, level - 1);
            Block(d).Modify(Control(d), kCode, config.codes[level - 1]);
            WaitIdle(d);
            WriteTrace(d | (uint32_t{config.codes[level - 1]} << 4));
            current_ = WithLevel(current_, d, level - 1);
            hooks_.Step(d, kAfter, level, level - 1);
        }
    }
    pending_ = kNoVector;
    queued_ = kNoVector;
    return PLX_OK;
}

PLX_status PerfStateDevice::SetTarget(uint64_t target) {
    Masked masked(hooks_);
    if (pending_ != kNoVector) {
        queued_ = target;
        // A completion whose interrupt never came: the step moves on towards this target.
        CompleteReached();
        return PLX_OK;
    }
    uint64_t used = 0;
    for (uint32_t d = 0; d < domains_.size(); ++d)
        used = WithLevel(used, d, LevelOf(target, d));
    if (used == current_) {
        queued_ = kNoVector;
        return PLX_OK;
    }
    queued_ = used;
    MoveOneStep(used);
    return PLX_OK;
}

void PerfStateDevice::MoveOneStep(uint64_t target) {
    const uint32_t count = uint32_t(domains_.size());
    uint64_t next = current_;
    for (uint32_t d = 0; d < count; ++d) {
        const uint32_t from = LevelOf(current_, d), to = LevelOf(target, d);
        if (to != from)
            next = WithLevel(next, d, to > from ? from + 1 : from - 1);
    }
    // Dependencies: a domain rises only once its dependent supports the new level, and a dependent
    // falls only once the domain no longer needs it.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t e = domains_[i].dependent;
        if (e >= count)
            continue;
        const uint32_t now_i = LevelOf(current_, i), next_i = LevelOf(next, i);
        const uint32_t now_e = LevelOf(current_, e), next_e = LevelOf(next, e);
        if (next_i != now_i && next_i < kMaxLevels && now_e < domains_[i].dependent_minimum[next_i])
            next = WithLevel(next, i, now_i);
        if (next_e != now_e && now_i < kMaxLevels && next_e < domains_[i].dependent_minimum[now_i])
            next = WithLevel(next, e, now_e);
    }
    if (next == current_) {
        // Nothing may move: the target asks for what the dependencies forbid.
        queued_ = kNoVector;
        return;
    }
    pending_ = next;
    completing_ = 0;
    bool poll = false;
    for (uint32_t d = 0; d < count; ++d) {
        const uint32_t from = LevelOf(current_, d), to = LevelOf(next, d);
        if (from == to)
            continue;
        completing_ |= 1u << d;
        const DomainConfig& config = domains_[d];
        hooks_.Step(d, kBefore, from, to);
        if (config.line && config.has_ack) {
            WaitIdle(d);
            Ack(d).Write(kAckDone, 1);
            Ack(d).Write(kAckRequest, 1);
        }
        Block(d).Modify(Control(d), kCode, config.codes[to]);
        WriteTrace(d | (uint32_t{config.codes[to]} << 4) | 0x100);
        poll |= !config.line;
    }
    if (poll)
        hooks_.ArmPoll(kFirstPollUs);
}

void PerfStateDevice::Complete(uint32_t d) {
    const uint32_t from = LevelOf(current_, d), to = LevelOf(pending_, d);
    current_ = WithLevel(current_, d, to);
    completing_ &= ~(1u << d);
    const DomainConfig& config = domains_[d];
    if (config.line && config.has_ack) {
        Ack(d).Write(kAckRequest, 0);
        Ack(d).Write(kAckDone, 1);
    }
    WriteTrace(d | (uint32_t{config.codes[to]} << 4));
    hooks_.Step(d, kAfter, from, to);
    if (completing_)
        return;
    pending_ = kNoVector;
    hooks_.Completed();
    if (queued_ != kNoVector && queued_ != current_)
        MoveOneStep(queued_);
    else
        queued_ = kNoVector;
}

void PerfStateDevice::CompleteReached() {
    const uint64_t step = pending_;
    for (uint32_t d = 0; d < domains_.size() && pending_ == step; ++d) {
        if (!(completing_ & (1u << d)))
            continue;
        const bool reached = domains_[d].line && domains_[d].has_ack
                                 ? (Ack(d).Read(kAckDone) & 1) != 0
                                 : !Block(d).Read(Control(d), kBusy);
        if (reached)
            Complete(d);
    }
}

void PerfStateDevice::CheckCompletions() {
    Masked masked(hooks_);
    if (pending_ != kNoVector)
        CompleteReached();
}

void PerfStateDevice::OnCompletionInterrupt(uint32_t d) {
    Masked masked(hooks_);
    if (d >= domains_.size() || !(completing_ & (1u << d)))
        return;
    if (domains_[d].has_ack && !(Ack(d).Read(kAckDone) & 1))
        return;
    Complete(d);
}

void PerfStateDevice::OnPollTimer() {
    Masked masked(hooks_);
    bool still_busy = false;
    for (uint32_t d = 0; d < domains_.size(); ++d) {
        if (domains_[d].line || !(completing_ & (1u << d)))
            continue;
        if (Block(d).Read(Control(d), kBusy))
            still_busy = true;
        else
            Complete(d);
    }
    // Completing may have started the next step, which arms the timer itself.
    if (still_busy)
        hooks_.ArmPoll(kRepollUs);
}

uint64_t PerfStateDevice::ReadReported() const {
    uint64_t vector = current_;
    for (uint32_t d = 0; d < domains_.size(); ++d) {
        if (domains_[d].has_status)
            vector = WithLevel(vector, d, Block(d).Read(Control(d), kRunningLevel));
    }
    return vector;
}

}  // namespace warden
