#pragma once

// The clock-domain controller: moves domains between levels one step at a time, and never lets a
// domain run at a level that its dependent domain's current level does not support.
//
// Each domain has a control register in its 0x4000-byte block: bits 0-3 take the level code to
// apply, bit 31 is set while the hardware is busy, bits 16-19 report the running level. A domain
// with a completion line has an acknowledge pair: +0 request (write 1 to clear), +4 bit 0 done
// (write 1 to acknowledge). A domain without a line is polled. A step whose completion interrupt
// was lost is taken as complete at the next target or the next check, once the domains'
// registers say so.

#include <cstdint>
#include <span>

#include "kit/status.h"
#include "platform/registers.h"
#include "power/board.h"
#include "power/perf/level_vector.h"

namespace warden {

class PerfStateDevice {
public:
    static constexpr uint64_t kBlockSize = 0x4000;
    static constexpr Field kCode{0, 4};
    static constexpr Field kRunningLevel{16, 4};
    static constexpr Field kBusy{31, 1};
    static constexpr Register32 kAckRequest{0x0};
    static constexpr Register32 kAckDone{0x4};
    static constexpr uint32_t kFirstPollUs = 50;
    static constexpr uint32_t kRepollUs = 100;

    enum Phase : uint32_t { kBefore = 0, kAfter = 1 };

    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Around each one-level move of a domain.
        virtual void Step(uint32_t domain, Phase phase, uint32_t from, uint32_t to) {}
        // The pending step has completed everywhere. Interrupt or timer context.
        virtual void Completed() = 0;
        virtual void ArmPoll(uint32_t microseconds) = 0;
        virtual void CancelPoll() = 0;
        virtual void EnableLine(uint32_t line, bool on) = 0;
        virtual bool MaskInterrupts() = 0;
        virtual void RestoreInterrupts(bool were_enabled) = 0;
    };

    PerfStateDevice(std::span<const DomainConfig> domains, RegisterBlock registers,
                    RegisterBlock trace, Hooks& hooks)
        : domains_(domains), registers_(registers), trace_(trace), hooks_(hooks) {}

    // Device methods 1, 4, 5 and 9.
    PLX_status Start();
    PLX_status PowerDown();
    PLX_status PowerUp();
    PLX_status SetTarget(uint64_t target);

    // The completion interrupt of `domain`, and the poll timer.
    void OnCompletionInterrupt(uint32_t domain);
    void OnPollTimer();
    // Completes what of the pending step the registers show done, whose interrupt may have been
    // lost. Thread context, at the governor's period.
    void CheckCompletions();

    // Bits 16-19 of each domain that reports its level; the others keep the current vector's.
    uint64_t ReadReported() const;
    // The level's voltage in mV; 0 beyond the domain's level count.
    uint32_t LevelValue(uint32_t domain, uint32_t level) const;

    uint64_t current() const { return current_; }
    bool busy() const { return pending_ != kNoVector; }
    uint32_t domain_count() const { return uint32_t(domains_.size()); }

private:
    RegisterBlock Block(uint32_t domain) const {
        return registers_.Offset(domains_[domain].block * kBlockSize);
    }
    Register32 Control(uint32_t domain) const { return {domains_[domain].control_offset}; }
    RegisterBlock Ack(uint32_t domain) const {
        return Block(domain).Offset(domains_[domain].ack_offset);
    }
    void WaitIdle(uint32_t domain) const;
    void WaitAllIdle() const;
    void MoveOneStep(uint64_t target);
    void Complete(uint32_t domain);
    // Completes the domains of the pending step that have reached its levels.
    void CompleteReached();
    void WriteTrace(uint32_t value) const;
    uint32_t LevelOfCode(uint32_t domain, uint32_t code) const;

    std::span<const DomainConfig> domains_;
    RegisterBlock registers_;
    RegisterBlock trace_;
    Hooks& hooks_;
    uint64_t current_ = 0;
    uint64_t pending_ = kNoVector;
    uint64_t queued_ = kNoVector;
    uint32_t completing_ = 0;  // Domains of the pending step not yet done.
};

}  // namespace warden
