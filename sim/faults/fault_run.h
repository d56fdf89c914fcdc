#pragma once

// A fault run: while a firmware does its main job, the models it drives and the host fail at
// times that a seed picks. Each firmware's fault runs list what can fail around it, as `Fault`s:
// a model's switch turned on, and (for a fault that lasts) off again. From the seed a `FaultRun`
// picks which faults happen, when, and for how long, and schedules them on the chip's clock, so
// that a seed replays exactly, on either kind of core.
//
//     sim::faults::FaultRun run(clock(), seed, {
//         {"converter parity errors", [&] { board->converter.ParityErrors(3); }},
//         {"mailbox interrupt lost", [&] { mailbox.setLoseInterrupts(true); },
//                                    [&] { mailbox.setLoseInterrupts(false); }},
//     });
//     run.Arm();
//     ... the job runs; run.over() once every fault has ended ...

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"

namespace sim::faults {

struct Fault {
    std::string_view name;
    std::function<void()> begin;
    // Ends the fault; none for a fault that is over when it has happened (a count of bad
    // transfers, a message withheld).
    std::function<void()> end;
};

// When the faults of a run fall: each begins within `span` after the run is armed and lasts
// between `shortest` and `longest`.
struct Shape {
    unsigned count = 3;
    Time span = Milliseconds(100);
    Time shortest = Microseconds(200);
    Time longest = Milliseconds(20);
};

// One fault of a run: the index of its `Fault`, when it begins after the run is armed, and how
// long it lasts.
struct Injection {
    size_t fault = 0;
    Time at = 0;
    Time length = 0;
    bool operator==(const Injection&) const = default;
};

// The faults that `seed` picks among `faults` kinds, in order of their start. The same seed
// gives the same plan on every machine: the numbers come from the seed alone.
std::vector<Injection> Plan(uint64_t seed, size_t faults, const Shape& shape);

class FaultRun {
public:
    FaultRun(Clock& clock, uint64_t seed, std::vector<Fault> faults, Shape shape = {});
    ~FaultRun();
    FaultRun(const FaultRun&) = delete;
    FaultRun& operator=(const FaultRun&) = delete;

    // Schedules the plan from now on.
    void Arm();
    // Every fault has begun and ended.
    bool over() const { return ended_ == plan_.size(); }
    // When the last fault ends, once armed.
    Time end() const { return end_; }

    uint64_t seed() const { return seed_; }
    const std::vector<Injection>& plan() const { return plan_; }
    // The plan in words, one fault a line with its times in ms after the run was armed.
    std::string Describe() const;

private:
    Clock& clock_;
    uint64_t seed_;
    std::vector<Fault> faults_;
    std::vector<Injection> plan_;
    std::vector<Clock::EventId> events_;
    size_t ended_ = 0;
    Time end_ = 0;
};

// The seed that FAULT_SEED names in the environment, to run one seed again; none when it is unset
// or not a number.
std::optional<uint64_t> SeedFromEnvironment();

}  // namespace sim::faults
