/*
 * Register writes drive a set of work slots, grouped by data master, whose scripts play out on the
 * simulated clock. Store picks a slot and starts or stops it; Run schedules the slot's next event,
 * which ends the work, runs it out of memory or faults it. Events set status bits, and the
 * interrupt line is high while an enabled one is set. Progress is brought up to date when it is
 * needed, through Account, so reads can change slot bookkeeping. Trellis supplies the p-state that
 * decides power and clock speed, and the Window class models small neighbouring register blocks.
 */
#include "sim/devices/gpu/gpu.h"

#include <cmath>
#include <cstdio>

#include "sim/core/failure.h"

namespace sim::gpu {

namespace {

// Half-open: {0x10000, 0x11400} ends with offset 0x113FF.
struct Range {
    uint64_t begin, end;
};
// The register ranges that the GPU answers.
constexpr Range kRanges[] = {
    {0x10000, 0x11400},
    {0x11800, 0x11900},
    {0x12000, 0x13200},
    {0x13FFC, 0x14400},
    {0x14800, 0x14E00},
    {0x15000, 0x15400},
    {0x16000, 0x16A00},
    {0x16C00, 0x16D00},
    {0x17000, 0x17200},
    {0x18000, 0x18040},
    {0x19000, 0x19030},
    {0x1A400, 0x1A900},
    {0x1B000, 0x1B100},
    {0x1EC00, 0x1ED00},
    {0x1F000, 0x1FB00},
    {0x53FFC, 0x54400},
    {0x93FFC, 0x94400},
    {0xD3FFC, 0xD4400},
    {0x140020, 0x140028},
    // The four counter banks' counters.
    {0xC000, 0xC400},
    {0x4C000, 0x4C400},
    {0x8C000, 0x8C400},
    {0xCC000, 0xCC400},
};

// Registers with behaviour.
constexpr uint64_t kSelect[3] = {0x100E8, 0x100E0, 0x100F0};
constexpr uint64_t kStart[3] = {0x10100, 0x10040, 0x10180};
constexpr uint64_t kResumeCompute = 0x10188;
constexpr uint64_t kStop[3] = {0x14C50, 0x16020, 0x10088};
constexpr uint64_t kWorkId[3] = {0x10208, 0x10210, 0x10200};
constexpr uint64_t kStored[3] = {0x14C60, 0x16038, 0x1A450};
constexpr uint64_t kProgress[3] = {0x10A20, 0x10A28, 0x10A30};
constexpr uint64_t kTaPosition = 0x168A0;
constexpr uint64_t kStampStart[3] = {0x10850, 0x10860, 0x10870};
constexpr uint64_t kStampEnd[3] = {0x10858, 0x10868, 0x10878};
constexpr uint64_t kEnable = 0x10A00, kStatus = 0x10A08, kAck = 0x10A10;
constexpr uint32_t kSources[7] = {2, 3, 4, 5, 10, 11, 17};
// Entry i shows the slots that raised kSources[i], so both tables must keep the same order. The
// register 8 bytes above each entry clears its bits.
constexpr uint64_t kSub[7] = {0x10A58, 0x10A68, 0x10A78, 0x10A88, 0x10A98, 0x10AA8, 0x10AC8};
constexpr uint64_t kMmuCommand = 0x18030, kMmuStatus = 0x18038, kFault = 0x17030;
constexpr uint64_t kBufferIdle = 0x16868, kBufferStore = 0x16870, kBufferLoad = 0x16878;
constexpr uint64_t kOutOfMemoryAck = 0x14CE0, kTaResume = 0x10090, kResumeGrown = 0x14CE8,
                   kResumePartial = 0x14CD8;
constexpr uint64_t kCounterLow = 0x10908, kCounterHigh = 0x1090C;
// The estimator's totals: 24 MHz ticks while powered, GPU cycles while work runs.
constexpr uint64_t kPoweredTicks = 0x10848, kWorkCycles = 0x108C8;
// The GPU clock of each Trellis p-state, in MHz.
constexpr uint64_t Mhz(uint32_t state) {
    // State 1 gives 300 MHz and state 3 gives 700; state 0 is off.
    return state == 0 ? 0 : 100 + 200 * uint64_t{state};
}
// The source that finishing work of each data master raises.
constexpr uint32_t kDoneSource[3] = {4, 11, 17};
constexpr uint32_t kOutOfMemorySource = 3;
constexpr uint32_t kSlots[3] = {6, 3, 3};
// The shader cores, and per data master the registers that show a slot's progress per core
// through the indexed access pairs (core in bits 48-53 of the index): ranges of 64-bit registers.
constexpr uint32_t kCores = 4;
struct ProgressRange {
    uint64_t first;
    uint32_t count;
};
// The {0, 0} entry is padding: with a count of 0 it matches no register.
constexpr ProgressRange kProgressRanges[3][2] = {
    {{0x1E000, 4}, {0x1E040, 3}}, {{0x1E100, 5}, {0x1E140, 4}}, {{0x1E200, 2}, {0, 0}}};

}  // namespace

Gpu::Gpu(Clock& clock, Trellis& trellis) : Device("gpu"), clock_(clock), trellis_(trellis) {}

bool Gpu::powered() const {
    return trellis_.pstate() != 0;
}

void Gpu::Check(uint64_t offset, bool write) const {
    // The range is checked before the power, so an unknown offset is refused as unknown even while
    // the GPU is off.
    bool known = false;
    for (const Range& r : kRanges)
        known = known || (offset >= r.begin && offset < r.end);
    if (!known)
        Refuse(offset);
    if (!powered())
        Refuse(offset,
               write ? "write while the GPU is unpowered" : "read while the GPU is unpowered");
}

uint64_t Gpu::Get(uint64_t offset) const {
    // A register that was never written reads as 0. Neither Get nor Set applies Check, so the
    // model can update registers while the GPU is unpowered.
    auto found = registers_.find(offset);
    return found == registers_.end() ? 0 : found->second;
}

void Gpu::Set(uint64_t offset, uint64_t value) {
    registers_[offset] = value;
}

void Gpu::SetBankCounter(uint32_t bank, uint64_t offset, uint32_t value) {
    // Banks lie 0x40000 apart: offset 0xC010 of bank 2 is 0x8C010.
    Set(offset + 0x40000 * bank, value);
}

uint64_t Gpu::lastWrite(uint64_t offset) const {
    // This is the raw value from the driver, even where Store masks it, drops it or keeps it
    // elsewhere.
    auto found = writes_.find(offset);
    return found == writes_.end() ? 0 : found->second;
}

uint32_t Gpu::Selected(Master m) const {
    return select_[m];
}

Gpu::Slot& Gpu::SelectedSlot(Master m) {
    // The select register accepts numbers beyond the last slot, which stand for no selection, so
    // the index must be checked before use.
    const uint32_t s = select_[m];
    if (s >= kSlots[m])
        Fail("gpu: data master " + std::to_string(m) + " has no slot selected");
    return slots_[m][s];
}

void Gpu::UpdateLine() {
    line_.Set((status_ & enable_) != 0);
}

void Gpu::Raise(uint32_t source, uint32_t slot) {
    status_ |= 1ull << source;
    // The slot bit has its own acknowledge: clearing the source in the status leaves it set.
    sub_[source] |= 1ull << slot;
    UpdateLine();
}

void Gpu::RaisePageFault(uint32_t requestor, uint32_t context) {
    // Bit 0 marks a fault, the requestor fills bits 9-16 and the context bits 17-22. Requestor
    // 0x12 with context 3 gives 0x62401. No slot changes state here, unlike a scripted fault.
    fault_ = 1 | uint64_t{requestor & 0xFF} << 9 | uint64_t{context & 0x3F} << 17;
    status_ |= 1ull << 35;
    UpdateLine();
}

void Gpu::Account(Slot& s) {
    // Moves the time since `started` from remaining to progress and restarts the interval, so
    // repeated calls do not count time twice. With 100 remaining and 30 elapsed, 70 remain. It has
    // to run before a slot leaves kRunning, or that last stretch is lost.
    if (s.state == Slot::kRunning) {
        const Time now = clock_.now();
        s.progress += now - s.started;
        s.remaining = s.remaining > now - s.started ? s.remaining - (now - s.started) : 0;
        s.started = now;
    }
}

void Gpu::Busy(uint64_t offset, uint64_t bit) {
    Set(offset, Get(offset) | bit);
    // The register is read again when the time is up, so other bits written meanwhile survive the
    // clear.
    clock_.After(Microseconds(1), [this, offset, bit] { Set(offset, Get(offset) & ~bit); });
}

void Gpu::HoldBusy(uint64_t offset, uint64_t bits, Time duration) {
    Set(offset, Get(offset) | bits);
    clock_.After(duration, [this, offset, bits] { Set(offset, Get(offset) & ~bits); });
}

// The GPU clock's cycles of work so far: while any slot runs, at the Trellis p-state's clock.
void Gpu::CountCycles() {
    // The whole interval since the last call is judged by the slots' present states, which is why
    // Start, Stop and Reset call this before changing any.
    const Time now = clock_.now();
    bool running = false;
    for (const auto& master : slots_)
        for (const Slot& s : master)
            running = running || s.state == Slot::kRunning;
    // Overlapping slots count once. Two microseconds at p-state 1 add 2000 * 300 / 1000 = 600
    // cycles.
    if (running)
        cycles_ += (now - cycledAt_) * Mhz(trellis_.pstate()) / 1000;
    // This moves on even when nothing runs, so idle time is not credited to later work.
    cycledAt_ = now;
}

void Gpu::Start(Master m, uint32_t slot, bool resume) {
    CountCycles();
    Slot& s = slots_[m][slot];
    if (s.state != Slot::kIdle)
        Fail("gpu: start on a busy slot " + std::to_string(slot) + " of data master " +
             std::to_string(m));
    // Clears the previous run's progress and its stored-context flag; the work id is then fetched
    // from the slot's own copy of the register.
    s = Slot{};
    s.workId = Get(kWorkId[m] + 0x1000 * slot);
    starts_[m]++;
    const auto key = std::make_pair(static_cast<uint32_t>(m), s.workId);
    // Stopped work is recognised by data master and work id, so starting the same id again
    // continues it even without the resume register.
    auto saved = saved_.find(key);
    if (resume || saved != saved_.end()) {
        s.script = defaults_[m];
        // A resume with nothing saved runs the default duration in full. The saved entry is used
        // up, so a later start with this id counts as new work.
        s.remaining = saved != saved_.end() ? saved->second : defaults_[m].duration;
        if (saved != saved_.end())
            saved_.erase(saved);
    } else {
        // Each new piece of work takes one queued script, in order; continued work leaves the
        // queue alone.
        if (!scripts_[m].empty()) {
            s.script = scripts_[m].front();
            scripts_[m].pop_front();
        } else {
            s.script = defaults_[m];
        }
        s.remaining = s.script.duration;
    }
    // A hung slot gets no event from Run, so it stays busy until it is stopped or the GPU is
    // reset.
    s.state = s.script.hang || s.script.stallFirst > 0 ? Slot::kHung : Slot::kRunning;
    s.started = clock_.now();
    Set(kStampStart[m], clock_.now() / 1000 * 24 / 1000);
    if (!s.script.hang && s.script.stallFirst > 0) {
        // Silent as a hung slot until then; a stop or a reset meanwhile cancels the wake.
        s.event = clock_.After(s.script.stallFirst, [this, m, slot] {
            Slot& t = slots_[m][slot];
            // The event has fired, so its handle is dropped before Run, which would otherwise try
            // to cancel it.
            t.event = 0;
            CountCycles();
            t.state = Slot::kRunning;
            // Restarting the interval keeps the stall out of the progress; the full duration still
            // lies ahead.
            t.started = clock_.now();
            Run(m, slot);
        });
        return;
    }
    Run(m, slot);
}

// Arranges the next event of a running slot: its end, or the script's out-of-memory or fault.
void Gpu::Run(Master m, uint32_t slot) {
    Slot& s = slots_[m][slot];
    if (s.event != 0)
        clock_.Cancel(s.event);
    s.event = 0;
    if (s.state != Slot::kRunning)
        return;
    // The earliest event wins, and a fault wins a tie. With duration 100, out-of-memory at 40 and
    // a fault at 70, the first event comes at 40; after the resume, progress is 40 and the fault
    // follows 30 later.
    Time next = s.remaining;
    enum { kEnd, kOom, kFault } what = kEnd;
    if (s.script.outOfMemoryAfter && *s.script.outOfMemoryAfter <= s.progress + next) {
        next =
            *s.script.outOfMemoryAfter > s.progress ? *s.script.outOfMemoryAfter - s.progress : 0;
        what = kOom;
    }
    if (s.script.faultAfter && *s.script.faultAfter <= s.progress + next) {
        next = *s.script.faultAfter > s.progress ? *s.script.faultAfter - s.progress : 0;
        what = kFault;
    }
    s.event = clock_.After(next, [this, m, slot, what] {
        Slot& t = slots_[m][slot];
        t.event = 0;
        CountCycles();
        // Must precede the state changes below, because Account ignores a slot that is not
        // running.
        Account(t);
        if (what == kOom) {
            // Removed once it fires; otherwise Run would raise it again immediately after the
            // resume.
            t.script.outOfMemoryAfter.reset();
            // The slot now waits without an event until a resume write, a stop or a reset.
            t.state = Slot::kOutOfMemory;
            outOfMemory_++;
            Raise(kOutOfMemorySource, slot);
        } else if (what == kFault) {
            t.script.faultAfter.reset();
            t.state = Slot::kHung;
            fault_ = 1 | uint64_t{t.script.faultRequestor & 0xFF} << 9 |
                     uint64_t{t.script.faultContext & 0x3F} << 17;
            status_ |= 1ull << 35;
            UpdateLine();
        } else {
            Finish(m, slot);
        }
    });
}

void Gpu::Finish(Master m, uint32_t slot) {
    Slot& s = slots_[m][slot];
    usage_[m][slot] += s.progress;
    progressBase_[m][slot] += s.progress;
    s.state = Slot::kIdle;
    // Stopped and finished work raise the same source; this flag, read through kStored, tells them
    // apart.
    s.contextStored = false;
    completions_[m]++;
    Set(kStampEnd[m], clock_.now() / 1000 * 24 / 1000);
    if (s.script.lostInterrupt) {
        // The end is pending in the status, but the line does not rise for it.
        status_ |= 1ull << kDoneSource[m];
        // The bit stays pending, so the next UpdateLine from any cause raises the line if the
        // source is enabled.
        sub_[kDoneSource[m]] |= 1ull << slot;
        return;
    }
    Raise(kDoneSource[m], slot);
}

void Gpu::Stop(Master m, uint32_t slot) {
    Slot& s = slots_[m][slot];
    // Stopping an idle slot, or one already stopping, does nothing and is not counted.
    if (s.state != Slot::kRunning && s.state != Slot::kOutOfMemory && s.state != Slot::kHung)
        return;
    stops_[m]++;
    CountCycles();
    // Brings `remaining` up to date, since that is what gets saved for the restart.
    Account(s);
    // The slot's progress counter keeps what the stopped work did: it never runs backwards.
    progressBase_[m][slot] += s.progress;
    s.progress = 0;
    if (s.event != 0)
        clock_.Cancel(s.event);
    s.event = 0;
    // The slot counts as busy for the two microseconds of the stop, so a start in that time fails.
    s.state = Slot::kStopping;
    clock_.After(Microseconds(2), [this, m, slot] {
        Slot& t = slots_[m][slot];
        // Work of 100 that was stopped after 30 is saved with 70 to go.
        saved_[{static_cast<uint32_t>(m), t.workId}] = t.remaining;
        t.state = Slot::kIdle;
        t.contextStored = true;
        Set(kStampEnd[m], clock_.now() / 1000 * 24 / 1000);
        Raise(kDoneSource[m], slot);
    });
}

void Gpu::Reset() {
    // Called while the slots still show as running, so their last cycles are counted.
    CountCycles();
    for (uint32_t m = 0; m < 3; m++)
        for (Slot& s : slots_[m]) {
            if (s.event != 0)
                clock_.Cancel(s.event);
            s = Slot{};
        }
    // Without the saved remainders, work started again after a reset begins from nothing. The
    // enable mask, plain registers and usage totals are kept.
    saved_.clear();
    status_ = 0;
    sub_.clear();
    fault_ = 0;
    UpdateLine();
}

// The estimator's two energy counters: units per µs of the p-state's number times 10 and 5.
uint64_t Gpu::Energy(uint32_t k) const {
    uint64_t units = 0;
    // State 0 uses no energy. Two microseconds in state 3 add 60 units to counter 0 and 30 to
    // counter 1.
    for (uint32_t state = 1; state < 16; state++)
        units += trellis_.TimeIn(state) / 1000 * state * (k == 0 ? 10 : 5);
    return energyBase_[k] + units - energyAt_[k];
}

uint32_t Gpu::Read(uint64_t offset) {
    // The general path returns the low half of a 64-bit register, so the upper halves need cases
    // of their own.
    if (offset == 0x10EB4 || offset == 0x10EBC) {
        Check(offset, false);
        return static_cast<uint32_t>(Energy(offset == 0x10EB4 ? 0 : 1) >> 32);
    }
    if (offset == 0x10EB0 || offset == 0x10EB8) {
        Check(offset, false);
        return static_cast<uint32_t>(Energy(offset == 0x10EB0 ? 0 : 1));
    }
    if (offset == kCounterHigh) {
        Check(offset, false);
        return static_cast<uint32_t>((clock_.now() / 1000 * 24) >> 32);
    }
    return static_cast<uint32_t>(Read64(offset));
}

uint64_t Gpu::Read64(uint64_t offset) {
    Check(offset, false);
    if (offset == kPoweredTicks) {
        Time powered = 0;
        // Leaves out state 0, so time spent unpowered is not counted. One powered millisecond
        // gives 24,000 ticks.
        for (uint32_t state = 1; state < 16; state++)
            powered += trellis_.TimeIn(state);
        return powered * 24 / 1000;
    }
    if (offset == kWorkCycles) {
        // Includes the work done since the last event, not just up to it.
        CountCycles();
        return cycles_;
    }
    for (uint32_t m = 0; m < 3; m++) {
        if (offset == kStart[m]) {
            // The probe: bits of the selected slot's running state.
            const Slot& s = slots_[m][std::min<uint32_t>(select_[m], kSlots[m] - 1)];
            // Hung, stopping and out-of-memory slots count as running here too.
            const bool running = s.state != Slot::kIdle;
            return m == kTa ? (running ? 1u << 16 : 0) : m == k3d ? (running ? 1u << 17 : 0) : 0;
        }
        if (offset == kWorkId[m])
            return select_[m] < kSlots[m] ? Get(kWorkId[m] + 0x1000 * select_[m]) : 0;
        if (offset == kStored[m]) {
            // The 3D master reports the opposite sense: 0 means a stored context and 1 none, while
            // the others use 2 and 0. With no slot selected, nothing is stored.
            const bool stored = select_[m] < kSlots[m] && slots_[m][select_[m]].contextStored;
            return m == k3d ? (stored ? 0 : 1) : (stored ? 2 : 0);
        }
        if (offset == kProgress[m]) {
            if (select_[m] >= kSlots[m])
                return 0;
            Slot& s = slots_[m][select_[m]];
            // Without this the counter would stand still between the slot's events.
            Account(s);
            return (progressBase_[m][select_[m]] + s.progress) / 1000;
        }
        if (offset == kSelect[m])
            return select_[m];
    }
    if (offset == kTaPosition) {
        // The selected TA slot's binning position, in thirds: the remainder in bits 0-1, the
        // whole thirds in bits 2-19.
        if (select_[kTa] >= kSlots[kTa])
            return 0;
        Slot& s = slots_[kTa][select_[kTa]];
        Account(s);
        const uint64_t position = (progressBase_[kTa][select_[kTa]] + s.progress) / 1000;
        // Position 100 is 33 thirds and a remainder of 1, which reads as 33 * 4 + 1 = 133.
        return position % 3 | (position / 3 & 0x3FFFF) << 2;
    }
    if (offset == kStatus)
        return status_;
    if (offset == kEnable)
        return enable_;
    for (uint32_t i = 0; i < 7; i++)
        if (offset == kSub[i])
            return sub_[kSources[i]];
    if (offset == kFault)
        return fault_;
    if (offset == kBufferIdle)
        return 1;
    if (offset == 0x11308)  // A core's presence word while per-core capture is on.
        return (Get(0x11300) & 1) ? 0xC0DE0000 + Get(0x112F8) : 0;
    // The lower half is the time in microseconds, which wraps after 65,536; the upper part repeats
    // the value in 0x112F8.
    if (offset >= 0x11310 && offset < 0x11348)
        return Get(0x112F8) << 16 | (clock_.now() / 1000 & 0xFFFF);
    if (offset >= 0x1EC08 && offset < 0x1ED00 && (offset & 0xF) == 8) {
        // The data word of an indexed access pair: the usage counter that its index names, the
        // running time in µs of one slot of one data master.
        const uint64_t index = Get(offset - 8);
        // An empty result means that the index names no progress register, whereas 0 is a real
        // answer and is returned.
        if (const auto value = CoreProgress(index))
            return *value;
        static constexpr uint64_t kUsageSources[3] = {0x10968, 0x10980, 0x10998};
        // The low three address bits are ignored in the comparison. The slot number comes from
        // bits 48-50, so 6 and 7 can occur and read as 0.
        for (uint32_t m = 0; m < 3; m++)
            if ((index & 0xFFFFF & ~7ull) == (kUsageSources[m] & ~7ull)) {
                const uint32_t slot = (index >> 48) & 7;
                if (slot >= kSlots[m])
                    return 0;
                Slot& s = slots_[m][slot];
                Account(s);
                return (usage_[m][slot] + s.progress) / 1000;
            }
        return 0;
    }
    if (offset == kCounterLow)
        return static_cast<uint32_t>(clock_.now() / 1000 * 24);
    return Get(offset);
}

// One core's part of the selected slot's progress: the slot's work in µs shared out between the
// cores, the completion register as it is, the k-th register of the list k + 1 times over.
std::optional<uint64_t> Gpu::CoreProgress(uint64_t index) {
    const uint64_t reg = index & 0xFFFFF;
    const uint32_t core = (index >> 48) & 0x3F;
    for (uint32_t m = 0; m < 3; m++) {
        uint64_t weight = 0;
        if (reg == kProgress[m])
            weight = 1;
        uint32_t k = 0;
        for (const ProgressRange& r : kProgressRanges[m])
            for (uint32_t i = 0; i < r.count; i++, k++)
                if (reg == r.first + 8 * i)
                    weight = k + 2;
        if (weight == 0)
            continue;
        // The register is known at this point, so a missing core or slot reads as 0 instead of
        // letting the caller search on.
        if (core >= kCores || select_[m] >= kSlots[m])
            return 0;
        Slot& s = slots_[m][select_[m]];
        Account(s);
        const uint64_t total = (progressBase_[m][select_[m]] + s.progress) / 1000;
        // The remainder goes to the lowest cores, so the shares add up to the total: 10 µs over 4
        // cores are 3, 3, 2 and 2.
        return (total / kCores + (core < total % kCores ? 1 : 0)) * weight;
    }
    return std::nullopt;
}

void Gpu::Write(uint64_t offset, uint32_t value) {
    // A 32-bit write replaces the whole 64-bit register, with the upper half zero.
    Write64(offset, value);
}

void Gpu::Write64(uint64_t offset, uint64_t value) {
    // Store returns early for many registers, so the hook sits out here, where it runs after the
    // write has taken effect.
    Store(offset, value);
    if (onWrite)
        onWrite(offset, value);
}

void Gpu::Store(uint64_t offset, uint64_t value) {
    Check(offset, true);
    writes_[offset] = value;
    for (uint32_t m = 0; m < 3; m++) {
        const Master master = static_cast<Master>(m);
        if (offset == kSelect[m]) {
            // Any nine-bit number is accepted; one past the last slot deselects.
            select_[m] = static_cast<uint32_t>(value & 0x1FF);
            return;
        }
        if (offset == kStart[m]) {
            if (value == 1) {
                if (Selected(master) >= kSlots[m])
                    Fail("gpu: start without a slot selected");
                Start(master, Selected(master), false);
            }
            return;  // 2 is the probe, read back next.
        }
        if (offset == kStop[m] && value == 1) {
            // Called for its check alone: it fails when no slot is selected.
            SelectedSlot(master);
            Stop(master, Selected(master));
            return;
        }
        if (offset == kWorkId[m]) {
            // Each slot keeps its own id, 0x1000 apart, so selecting another slot does not disturb
            // it. Without a selection the write is dropped.
            if (select_[m] < kSlots[m])
                Set(kWorkId[m] + 0x1000 * select_[m], value);
            return;
        }
    }
    if (offset == kResumeCompute) {
        // The register reads as 1 for a microsecond after the resume.
        Set(offset, 1);
        Start(kCompute, Selected(kCompute), true);
        clock_.After(Microseconds(1), [this] { Set(kResumeCompute, 0); });
        return;
    }
    if (offset == 0x10EB0 || offset == 0x10EB8) {
        const uint32_t k = offset == 0x10EB0 ? 0 : 1;
        // Zeroing both offsets makes Energy return the raw total. If that is 500 and `value` is 0,
        // the counter reads 60 once the total reaches 560.
        energyAt_[k] = 0;
        energyBase_[k] = 0;
        energyAt_[k] = Energy(k);  // From now on the counter goes on from `value`.
        energyBase_[k] = value;
        return;
    }
    if (offset == kEnable) {
        enable_ = value;
        UpdateLine();
        return;
    }
    if (offset == kAck) {
        // Writing ones clears those sources. The line drops when no other enabled source is
        // pending.
        status_ &= ~value;
        UpdateLine();
        return;
    }
    for (uint32_t i = 0; i < 7; i++)
        if (offset == kSub[i] + 8) {
            // The line depends on the status word alone, so it needs no update here.
            sub_[kSources[i]] &= ~value;
            return;
        }
    if (offset == kMmuCommand) {
        Set(offset, value);
        // Bit 1 of the status reads as busy for a microsecond after each command.
        Busy(kMmuStatus, 2);
        return;
    }
    if (offset == kBufferStore || offset == kBufferLoad || offset == kOutOfMemoryAck) {
        // Bit 0 is both request and busy flag: it reads as 1 for a microsecond and then clears,
        // while the other bits stay as written.
        Set(offset, value & ~1ull);
        if (value & 1)
            Busy(offset, 1);
        return;
    }
    if (offset == kResumeGrown || offset == kResumePartial) {
        Set(offset, value);
        const uint32_t s = Selected(kTa);
        // The resume applies to the TA slot selected now, and only if that slot is waiting for
        // memory.
        if (s < kSlots[kTa] && slots_[kTa][s].state == Slot::kOutOfMemory && value == 1) {
            // Counted by the low two bits of kTaResume, which therefore has to be written before
            // the resume.
            resumes_[Get(kTaResume) & 3]++;
            slots_[kTa][s].state = Slot::kRunning;
            // Keeps the wait for memory out of the slot's progress.
            slots_[kTa][s].started = clock_.now();
            Run(kTa, s);
        }
        return;
    }
    Set(offset, value);
}

// ---- Trellis ----

Trellis::Trellis(Clock& clock, uint32_t taGroups)
    : Device("trellis"), clock_(clock), groups_(taGroups) {}

Time Trellis::TimeIn(uint32_t state) const {
    Time t = timeIn_[state & 15];
    // The table is brought up to date only when a change completes, so the current state's running
    // stretch is added here.
    if (state == state_)
        t += clock_.now() - since_;
    return t;
}

uint32_t Trellis::Read(uint64_t offset) {
    if (offset % 4 != 0 || offset >= kSize)
        Refuse(offset, "unaligned or outside the window");
    // The old state stays visible until the change completes: 0x12 means state 2 with a change
    // under way.
    if (offset == 0x1000)
        return state_ | (target_ ? 0x10 : 0);
    if (offset == 0x401C)
        return groups_;
    const bool known = offset < 0x100 || (offset >= 0x4000 && offset < 0x4100) ||
                       (offset >= 0x14000 && offset < 0x14100) ||
                       (offset >= 0x18100 && offset < 0x18130);
    if (!known)
        Refuse(offset);
    auto found = registers_.find(offset);
    return found == registers_.end() ? 0 : found->second;
}

void Trellis::Write(uint64_t offset, uint32_t value) {
    if (offset == 0x1000) {
        if (target_)
            Fail("trellis: p-state change while one is under way");
        target_ = value & 0xF;
        clock_.After(latency_, [this] {
            // The elapsed time belongs to the old state, so it is booked before `state_` and
            // `since_` move on.
            timeIn_[state_] += clock_.now() - since_;
            since_ = clock_.now();
            state_ = *target_;
            target_.reset();
        });
        // The hook runs when the change is requested, before the latency has passed, and gets the
        // requested state.
        if (onChange)
            onChange(value & 0xF);
        return;
    }
    Read(offset);  // Checks the offset.
    registers_[offset] = value;
}

// ---- The other windows ----

Window::Window(Kind kind, std::string name, const Trellis* trellis)
    : Device(std::move(name)), kind_(kind), trellis_(trellis) {}

uint32_t Window::Read(uint64_t offset) {
    if (offset % 4 != 0 || offset >= kSize)
        Refuse(offset, "unaligned or outside the window");
    switch (kind_) {
    case kSleepStatus:
        if (offset != 0x90)
            Refuse(offset);
        // Reads as 0x204 only when bit 2 of Trellis register 0x54 is set and 0x4074 holds 1; with
        // no Trellis attached it reads 0.
        return trellis_ && (const_cast<Trellis*>(trellis_)->Read(0x54) & 4) &&
                       const_cast<Trellis*>(trellis_)->Read(0x4074) == 1
                   ? 0x204
                   : 0;
    case kQic:
        if (offset != 0x04)
            Refuse(offset);
        break;
    case kMtr:
        if (offset != 0x1B0)
            Refuse(offset);
        break;
    case kPreInactive:
        if (offset != 0)
            Refuse(offset);
        break;
    case kSensors:
        // From 0x1000 each sensor has a 0x200 block whose offsets up to 0x58 answer, and from
        // 0x4000 a single word at each 0x200 step. Sensor 2 has 0x1400-0x1458 and 0x4400.
        if (offset >= 0x4000
                ? ((offset - 0x4000) & 0x1FF) != 0
                : (offset < 0x1000 ? offset > 0x008 : ((offset - 0x1000) & 0x1FF) > 0x058))
            Refuse(offset);
        break;
    }
    auto found = registers_.find(offset);
    return found == registers_.end() ? 0 : found->second;
}

void Window::Write(uint64_t offset, uint32_t value) {
    // Done for its offset checks; the value is not used.
    Read(offset);
    if (kind_ == kMtr && value == 0x40000000 && peerQic_)
        peerQic_->Acknowledge();
    if (kind_ == kPreInactive) {
        registers_[offset] = value & ~2u;  // The handshake completes at once.
        return;
    }
    if (kind_ == kSensors && offset >= 0x1000 && offset < 0x4000 &&
        ((offset - 0x1000) & 0x1FF) == 0x008) {
        registers_[offset] &= ~value;  // Writing alarm bits back clears them.
        return;
    }
    registers_[offset] = value;
}

void Window::SetTemperature(uint32_t sensor, double degrees) {
    // The reading is in 64ths of a degree, in 15 bits of two's complement: 36.5 degrees is 0x920
    // and -1 degree is 0x7FC0. Bit 31 is set with every reading.
    const int32_t field = static_cast<int32_t>(std::lround(degrees * 64)) & 0x7FFF;
    registers_[0x4000 + 0x200 * sensor] = 0x80000000u | static_cast<uint32_t>(field);
}

void Window::RaiseAlarm(uint32_t sensor, uint32_t bits, Window& qic) {
    // New alarms join those still set in bits 24-29, and stay until written back as ones.
    registers_[0x1008 + 0x200 * sensor] |= (bits & 0x3F) << 24;
    // Stored before the line is raised, so a handler that runs at once already finds the number.
    qic.registers_[0x04] = 0x19E;
    qic.line_.Raise();
}

}  // namespace sim::gpu
