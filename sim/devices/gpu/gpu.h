#pragma once

// The GPU as its firmware sees it: three data masters with hardware queue slots, interrupt status
// with per-slot sub-status, the memory-management command port, parameter-buffer handshakes, and
// the Trellis power controller with its thermal sensors. It renders nothing: work takes time, and
// scripts make it run out of memory, hang or fault.
//
// The model spells its register offsets itself; it answers only the ranges below and refuses any
// access while the GPU is unpowered.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::gpu {

enum Master : uint32_t { kTa = 0, k3d = 1, kCompute = 2 };

// What the next piece of work of a data master does.
struct Script {
    Time duration = Microseconds(20);
    std::optional<Time> outOfMemoryAfter;  // TA: runs out of parameter-buffer pages.
    bool hang = false;                     // Never finishes and shows no progress.
    Time stallFirst = 0;             // Shows no progress for this long after its start, then runs.
    std::optional<Time> faultAfter;  // Raises a page fault.
    uint32_t faultRequestor = 0;
    uint32_t faultContext = 0;
    bool lostInterrupt = false;  // Its end raises no interrupt, only the status bits.
};

class Trellis;

class Gpu : public Device {
public:
    static constexpr uint64_t kSize = 0x200000;

    Gpu(Clock& clock, Trellis& trellis);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint64_t Read64(uint64_t offset) override;
    void Write64(uint64_t offset, uint64_t value) override;

    // The GPU's interrupt line (0x10000 at the coprocessor).
    Line& line() { return line_; }

    // Scripts for the next starts of a data master, in order; without one work takes the default.
    void Queue(Master master, Script script) { scripts_[master].push_back(script); }
    void SetDefaultDuration(Master master, Time duration) { defaults_[master].duration = duration; }
    // Which slot finishes first when several run: the host's reset, as its driver does.
    void Reset();

    // A counter of one of the four counter banks (0xC000-0xC3FC, banks 0x40000 apart): the model
    // does not count them itself, a scenario gives their values.
    void SetBankCounter(uint32_t bank, uint64_t offset, uint32_t value);
    // A status register that shows `bits` for `duration` from now, as a unit that stays busy.
    void HoldBusy(uint64_t offset, uint64_t bits, Time duration);
    // Raises a page fault now, whatever runs: a scenario sends the GPU's fatal interrupt at an
    // exact register write.
    void RaisePageFault(uint32_t requestor, uint32_t context);

    // What the firmware did, for scenarios.
    uint32_t starts(Master m) const { return starts_[m]; }
    uint32_t completions(Master m) const { return completions_[m]; }
    uint32_t stops(Master m) const { return stops_[m]; }
    uint32_t outOfMemory() const { return outOfMemory_; }
    uint64_t lastWrite(uint64_t offset) const;
    bool written(uint64_t offset) const { return writes_.count(offset) != 0; }
    bool powered() const;
    bool faulted() const { return (status_ >> 35) & 1; }
    uint32_t resumes(uint32_t how) const { return resumes_[how & 3]; }
    uint32_t partialRenders() const { return partials_; }
    // Called with each register write of the firmware once the GPU has taken it: a scenario's
    // host acts at that instant.
    std::function<void(uint64_t offset, uint64_t value)> onWrite;

private:
    struct Slot {
        enum State : uint8_t { kIdle, kRunning, kStopping, kOutOfMemory, kHung } state = kIdle;
        uint64_t workId = 0;
        Time remaining = 0;
        Time started = 0;
        Time progress = 0;  // Time run so far, which the progress counter shows.
        bool contextStored = false;
        Script script;
        Clock::EventId event = 0;
    };

    void Check(uint64_t offset, bool write) const;
    void Store(uint64_t offset, uint64_t value);
    uint64_t Get(uint64_t offset) const;
    void Set(uint64_t offset, uint64_t value);
    void Start(Master m, uint32_t slot, bool resume);
    void Run(Master m, uint32_t slot);
    void Finish(Master m, uint32_t slot);
    void Stop(Master m, uint32_t slot);
    void Account(Slot& s);
    void CountCycles();
    void Raise(uint32_t source, uint32_t slot);
    void UpdateLine();
    uint32_t Selected(Master m) const;
    Slot& SelectedSlot(Master m);
    void Busy(uint64_t offset, uint64_t bit);
    std::optional<uint64_t> CoreProgress(uint64_t index);
    uint64_t Energy(uint32_t k) const;

    Clock& clock_;
    Trellis& trellis_;
    Line line_{"gpu"};
    std::map<uint64_t, uint64_t> registers_;
    std::map<uint64_t, uint64_t> writes_;
    std::array<std::array<Slot, 6>, 3> slots_{};
    std::array<std::deque<Script>, 3> scripts_;
    std::array<Script, 3> defaults_{};
    std::map<std::pair<uint32_t, uint64_t>, Time> saved_;  // Remaining time of stopped work by id.
    uint64_t status_ = 0;
    std::map<uint32_t, uint64_t> sub_;  // Source -> slot bits.
    uint64_t enable_ = 0;
    uint64_t fault_ = 0;
    std::array<uint32_t, 3> starts_{}, completions_{}, stops_{};
    std::array<uint32_t, 4> resumes_{};
    uint32_t outOfMemory_ = 0;
    uint32_t partials_ = 0;
    std::array<uint32_t, 3> select_{};
    std::array<std::array<Time, 6>, 3> usage_{};
    // Per slot, the time of the work it ran before its current command: its progress counter
    // goes on from there.
    std::array<std::array<Time, 6>, 3> progressBase_{};
    uint64_t cycles_ = 0;  // Of the GPU clock, while work runs.
    Time cycledAt_ = 0;
    std::array<uint64_t, 2> energyBase_{}, energyAt_{};  // Running time of finished work, per slot.
};

// The Trellis power and clock controller (register window 0) with the windows around it: the MTR
// acknowledge (2), the pre-inactive handshake (8), the thermal sensors (9), the sleep status (10)
// and the QIC events (12).
class Trellis : public Device {
public:
    static constexpr uint64_t kSize = 0x20000;
    explicit Trellis(Clock& clock, uint32_t taGroups = 1);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    uint32_t pstate() const { return state_; }
    bool busy() const { return target_.has_value(); }
    // Virtual time spent in each p-state so far.
    Time TimeIn(uint32_t state) const;
    // Changes take this long.
    void SetLatency(Time t) { latency_ = t; }
    // Called with the state of each change the firmware asks for, as it writes it: a scenario's
    // host acts at that instant.
    std::function<void(uint32_t)> onChange;

private:
    Clock& clock_;
    std::map<uint64_t, uint32_t> registers_;
    uint32_t state_ = 0;
    std::optional<uint32_t> target_;
    Time latency_ = Microseconds(5);
    Time since_ = 0;
    std::array<Time, 16> timeIn_{};
    uint32_t groups_;
};

// A window of plain registers with a few of behaviour: the sensors, the QIC, the acknowledges.
class Window : public Device {
public:
    enum Kind { kMtr, kPreInactive, kSensors, kSleepStatus, kQic };
    static constexpr uint64_t kSize = 0x8000;

    Window(Kind kind, std::string name, const Trellis* trellis = nullptr);
    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // Sensors: a reading in degrees, and raising an alarm (bits 24-29) with the QIC event.
    void SetTemperature(uint32_t sensor, double degrees);
    void RaiseAlarm(uint32_t sensor, uint32_t bits, Window& qic);
    Line& line() { return line_; }  // The QIC line (0x10004).
    uint32_t Peek(uint64_t offset) const {
        const auto found = registers_.find(offset);
        return found == registers_.end() ? 0 : found->second;
    }
    void Acknowledge() { line_.Lower(); }
    // The MTR window's acknowledge lowers the QIC line.
    void SetQic(Window* qic) { peerQic_ = qic; }

private:
    Kind kind_;
    const Trellis* trellis_;
    std::map<uint64_t, uint32_t> registers_;
    Line line_{"qic"};
    Window* peerQic_ = nullptr;
};

}  // namespace sim::gpu
