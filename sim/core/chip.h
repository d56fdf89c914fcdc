#pragma once

// The simulated chip: one clock, its RAM, one bus for each core's view, and the cores. It gives
// the cores time in a fixed order, always to the one furthest behind, so that device accesses
// happen in time order and a run repeats exactly.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/core.h"
#include "sim/core/memory.h"
#include "sim/core/trace.h"

namespace sim {

struct RunResult {
    enum Kind {
        kDone,      // The condition held.
        kDeadline,  // The deadline came first.
        kStopped,   // A core halted or failed.
    };
    Kind kind = kDone;
    Core* core = nullptr;  // The core that stopped.
    std::string message;   // One line for anything but kDone.

    explicit operator bool() const { return kind == kDone; }
};

// Runs asked of a chip that several scripts drive at once: each script's run waits here, and the
// chip runs for all of them (see sim/cli/all_job.cpp).
class ChipShare {
public:
    virtual ~ChipShare() = default;
    // Whether the caller is one of the scripts, rather than the one that runs the chip.
    virtual bool InScript() const = 0;
    virtual RunResult Wait(Time deadline, const std::function<bool()>& done) = 0;
};

class Chip {
public:
    // How far one core may run ahead of the others without touching a device.
    static constexpr Time kDefaultSlice = Microseconds(100);

    Chip() : trace_(clock_) {}
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }

    Ram& AddRam(std::string name, uint64_t size, std::optional<uint64_t> inPlace = std::nullopt);
    Bus& AddBus(std::string name);
    Core& AddCore(std::unique_ptr<Core> core);
    const std::vector<std::unique_ptr<Core>>& cores() const { return cores_; }
    Core* FindCore(std::string_view name) const;

    void setSlice(Time slice) { slice_ = slice; }
    // `report` runs every `period` of virtual time while a run lasts, e.g. to show progress.
    void OnProgress(Time period, std::function<void(Time now)> report);

    // While `share` is set, runs asked from inside its scripts wait in it instead.
    void Share(ChipShare* share) { share_ = share; }
    // A core that gets no more time and whose stop no longer ends runs: one whose script ended.
    void Retire(Core& core) { retired_.push_back(&core); }
    bool Retired(const Core& core) const;

    // Runs until `done` holds (checked before each step), `deadline` passes or a core stops.
    RunResult RunUntil(Time deadline, const std::function<bool()>& done = {});
    RunResult RunFor(Time duration, const std::function<bool()>& done = {}) {
        return RunUntil(clock_.now() + duration, done);
    }

private:
    Core* NextCore() const;
    RunResult Stopped(Core& core) const;

    Clock clock_;
    Trace trace_;
    std::deque<Ram> ram_;
    std::deque<Bus> buses_;
    std::vector<std::unique_ptr<Core>> cores_;
    Time slice_ = kDefaultSlice;
    Time progressPeriod_ = 0;
    Time nextProgress_ = 0;
    std::function<void(Time)> progress_;
    ChipShare* share_ = nullptr;
    std::vector<Core*> retired_;
};

}  // namespace sim
