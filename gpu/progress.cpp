// The progress check: the periodic tasks that run while the GPU is powered, among them the scan
// that finds a hung data master, and the fix-up that follows a recovery.

#include <algorithm>
#include <cstdio>

#include "gpu/data/progress_lists.h"
#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
constexpr bool Every(uint32_t counter, uint32_t divider) {
    return divider != 0 && counter % divider == 0;
}
// Completion sources of each data master in the interrupt status.
constexpr uint64_t kCompletionSources[3] = {0x1C, 0xC00, 0x20000};
}  // namespace

static_assert(data::kMaxProgressValues <= 10, "room in each slot's snapshot");

// Reads the selected slot's progress registers, each summed over the shader cores (the idle
// ones read 0), and its completion register after them; true when any differs from the slot's
// snapshot, which then takes the new values. With no core to read, a progress register's value
// is the one in the snapshot, which is then cleared, so that the first read with cores again
// counts as progress; the completion register still reads as its sum over no core.
bool Raster::ProgressRead(uint32_t d, uint32_t s) {
    SelectSlot(d, s);
    const uint32_t cores = std::min<uint32_t>(Config32(config::kPipeCount), 64);
    auto perCore = [&](uint64_t offset) {
        uint64_t sum = 0;
        for (uint32_t c = 0; c < cores; c++)
            sum += IndexedRead(offset | uint64_t{c} << 48);
        return sum;
    };
    auto& snapshot = progressSnapshot_[d][s];
    bool moved = false;
    uint32_t k = 0;
    auto take = [&](uint64_t value) {
        moved = moved || value != snapshot[k];
        snapshot[k++] = value;
    };
    for (const data::ProgressRange& range : data::kProgressLists[d])
        for (uint32_t i = 0; i < range.count; i++) {
            if (cores == 0)
                snapshot[k++] = 0;
            else
                take(perCore(range.first + 8ull * i));
        }
    take(perCore(gpu::kProgressCounter[d].offset));
    return moved;
}

void Raster::ProgressCheck() {
    if (!(phase_ & phase::kOn) || !armed_[static_cast<uint32_t>(Timer::kProgress)])
        return;
    checkCounter_++;
    Trace(261, 0, checkCounter_);
    RefreshSettings();
    if (Every(checkCounter_, settings_.computeSlice))
        ForceStopCompute(7);
    if (PowerManaged() && Every(checkCounter_, Config32(config::kBusyUpdatePeriod)))
        BusyPercentages();
    bool marked = false;
    if (Every(checkCounter_, Config32(config::kMainScanPeriod))) {
        if (!PowerManaged())
            BusyPercentages();
        if (status_.Get(status::kOverrideMode) == 0)
            UpdateShares(false);
        {
            Locked lock(port_, Lock::kRegisters);
            if (checkCounter_ % 8 != 0) {
                ChannelStallScan();
            } else {
                ClearStallMarks();
            }
        }
        // Compute watchdog: the tenth check in a row that finds the same command on a slot stops
        // it (not while the host has periodic stops of its own, nor while the power changes, nor
        // without work). The first check that finds a command counts as one.
        SlotTable& compute = slots_[kTypeCompute];
        constexpr uint32_t kTransition =
            phase::kPoweringOn | phase::kPoweringOff | phase::kOnRequested | phase::kOffPending;
        const bool watch = settings_.stopTypes == 0 && (phase_ & kTransition) == 0 &&
                           (AnyQueueWork() || TaActive());
        for (uint32_t s = 0; s < 3 && watch; s++) {
            if (!SlotRunning(kTypeCompute, s) || (compute.stopping >> s & 1))
                continue;
            const int16_t row = compute.residentRow[s];
            const uint64_t id =
                row >= 0
                    ? (uint64_t{static_cast<uint32_t>(row)} << 8 | compute.residentEntry[s]) + 1
                    : 0;
            if (compute.watchdogCommand[s] == id) {
                if (++compute.watchdog[s] > 9) {
                    compute.watchdog[s] = 0;
                    if (ForceStopCompute(1u << s)) {
                        sFirmwareEvent event{};
                        event.type = kEventTimeSlice;
                        event.timeSlice.kind = 0x100000008ull;
                        event.timeSlice.channel = row >= 0 ? rows_[row].channel : 0;
                        event.timeSlice.slot = s;
                        event.timeSlice.value = 2;
                        PostEvent(event);
                    }
                }
            } else {
                compute.watchdogCommand[s] = id;
                compute.watchdog[s] = 1;
            }
        }
        // Progress scan.
        const bool detect = Config32(config::kHangDetection) != 0;
        for (uint32_t d = 0; d < 3; d++) {
            if (scannedGeneration_[d] != resetGeneration_) {
                // The GPU was reset since the last scan: a value from before says nothing about
                // progress since, so the first scan after it counts as progress.
                scannedGeneration_[d] = resetGeneration_;
                for (auto& values : progressSnapshot_[d])
                    values.fill(~0ull);
                for (uint32_t g = 0; g < kProgressGroups[d]; g++)
                    classBlocks_[d].Set<uint32_t>(
                        classblock::kProgress[d] + 24 * g + offsetof(sProgressWord, changed), 0);
            }
            // One progress word per slot group: the group moves when any of its running slots
            // does, and only a pending completion of one of its slots explains its silence.
            for (uint32_t g = 0; g < kProgressGroups[d]; g++) {
                // Every group with work, a partial render that no command owns as well. A TA slot
                // is scanned whatever its parameter-buffer state: one that hangs while it runs
                // (state 0) must be found too, and only the out-of-memory, finished and
                // partial-render states count as TA work active.
                if (!GroupRunning(d, g))
                    continue;
                const uint32_t at = classblock::kProgress[d] + 24 * g;
                HostRegion block = classBlocks_[d];
                // Each group is looked at once in its data master's divider of scans.
                if (const uint32_t divider = settings_.scanDivider[d]; divider > 1) {
                    const uint32_t scan =
                        (block.Get<uint32_t>(at + offsetof(sProgressWord, scan)) + 1) % divider;
                    block.Set<uint32_t>(at + offsetof(sProgressWord, scan), scan);
                    if (scan != 0)
                        continue;
                }
                Trace(272, 0, d);
                const uint32_t slots = GroupSlots(d, g);
                bool moved = false;
                {
                    Locked lock(port_, Lock::kRegisters);
                    for (uint32_t s = 0; s < slots_[d].slots; s++)
                        if ((slots >> s & 1) && SlotRunning(d, s) && ProgressRead(d, s))
                            moved = true;
                }
                if (moved) {
                    requests_.Set<uint32_t>(
                        offsetof(sHostRequestBlock, progressCounter),
                        requests_.Get<uint32_t>(offsetof(sHostRequestBlock, progressCounter)) + 1);
                    block.Set<uint64_t>(at + offsetof(sProgressWord, lastProgress), Now());
                    block.Set<uint32_t>(at + offsetof(sProgressWord, changed), 0);
                    if (detect)
                        block.Set<uint32_t>(at, 0);
                    continue;
                }
                if (!detect)
                    continue;
                Locked lock(port_, Lock::kRegisters);
                // The interrupt thread may have retired the group's last slot since the read: a
                // group with no work left is not judged.
                if (!GroupRunning(d, g))
                    continue;
                const uint64_t pending = gpu_.Read(gpu::kInterruptStatus) & kCompletionSources[d];
                bool explained = false;
                for (uint32_t i = 0; i < 7; i++)
                    if ((pending >> gpu::kSources[i] & 1) &&
                        (gpu_.Read(gpu::kSubStatus[i]) & slots) != 0)
                        explained = true;
                const uint32_t old = block.Get<uint32_t>(at);
                if (explained) {
                    // A completion explains the silence. Its interrupt may have been lost: the
                    // interrupt thread serves what is pending, so the slot's work retires.
                    block.Set<uint32_t>(at, 0);
                    Raise(Thread::kInterrupt, ev::kGpuInterrupt);
                    continue;
                }
                const uint32_t state = port_.Ticks() - lastCompletion_[d] > 23999 ? 2u : 1u;
                block.Set<uint32_t>(at, state);
                judged_[d][g] = Now();
                if (state != old || state == 2) {
                    block.Set<uint32_t>(at + offsetof(sProgressWord, changed), 1);
                    marked = marked || state == 2;
                }
            }
        }
    }
    if (marked)
        Raise(Thread::kRecovery, ev::kRecoverHang);
    if (retireCount_ != retireSeen_) {
        retireSeen_ = retireCount_;
        requests_.Set<uint32_t>(
            offsetof(sHostRequestBlock, progressCounter),
            requests_.Get<uint32_t>(offsetof(sHostRequestBlock, progressCounter)) + 1);
    }
    // Periodic stops of the work types that the host names.
    if (const uint32_t types = status_.Get(status::kStopTypesMask) & 7;
        types != 0 && Every(checkCounter_, status_.Get(status::kStopPeriod))) {
        Locked lock(port_, Lock::kRegisters);
        for (uint32_t t = 0; t < 3; t++)
            if ((types >> t & 1) && !(settings_.queueStopMask >> t & 1))
                StopSlots(t, 0x3F, 0);
    }
    ArbitrationChecks(checkCounter_);
    // GPU cache maintenance.
    if (Every(checkCounter_, Config32(config::kCacheMaintenancePeriod))) {
        Locked lock(port_, Lock::kRegisters);
        gpu_.Write(gpu::kMmuCommand, 0x1F7377);
        Poll(gpu_, gpu::kMmuStatus.offset, 0, 2, 1000, "CacheMaintenance", false, true);
    }
    // A register override that the host asks for once.
    if (status_.Get(status::kOverrideMode) == 2) {
        gpu_.Write(gpu::kArbitrationControl, status_.Get(status::kOverrideValue));
        status_.Set(status::kOverrideMode, 3u);
    }
    // The host's register-field overrides: bit k puts a 10-bit field into one of 0x17140-0x17178.
    if (const uint32_t overrides = status_.Get(status::kFieldOverrides) & 0x3FFFFFFF) {
        const uint32_t bit8 = status_.Get(status::kFieldBit8),
                       bit9 = status_.Get(status::kFieldBit9);
        for (uint32_t k = 0; k < 30; k++) {
            if (!(overrides >> k & 1))
                continue;
            const Register64 reg{0x17140 + 8ull * (k / 4)};
            const uint32_t shift = 16 * (k % 4);
            const uint64_t field = status_.Get<uint8_t>(status::kFieldValues + k) |
                                   uint64_t{bit8 >> k & 1} << 8 | uint64_t{bit9 >> k & 1} << 9;
            gpu_.Write(reg, (gpu_.Read(reg) & ~(0x3FFull << shift)) | field << shift);
        }
    }
    // Performance-state exercise.
    if (Every(checkCounter_, Config32(config::kExercisePeriod)))
        Raise(Thread::kPower, 1u << 14);
    if (status_.Get(status::kPipeDump) != 0)
        DumpShaderPipes();
    // Idle counts for the power-down test.
    bool busy = AnyQueueWork() || (words_[Index(Thread::kBackground)].load() & 0x3000007) != 0;
    for (uint32_t t = 0; t < 3; t++)
        busy = busy || control_.Get(control::kInFlight[t]) != 0;
    idleCount_ = busy ? 0 : idleCount_ + 1;
    if (!busy && status_.Get(status::kNapHold) != 0 && status_.Get(status::kNapAware) == 1)
        secondIdleCount_++;
    Trace(262, 0);
}

// After a recovery that did not stop the firmware: every command that was on the GPU starts again.
void Raster::DumpShaderPipes() {
    static constexpr const char* kNames[6] = {
        "GVX_CR_USC_VDM_SERV: 0x%llx",         "GVX_CR_USC_PDM_SERV: 0x%llx",
        "GVX_CR_USC_CDM_SERV: 0x%llx",         "GVX_CR_USC_VDM_DEBUG_STATUS: 0x%llx",
        "GVX_CR_USC_PDM_DEBUG_STATUS: 0x%llx", "GVX_CR_USC_CDM_DEBUG_STATUS: 0x%llx"};
    Locked registers(port_, Lock::kRegisters);
    Locked scheduler(port_, Lock::kScheduler);
    const uint32_t pipes = Config32(config::kPipeCount);
    for (uint32_t p = 0; p < pipes && p < 64; p++) {
        Log("===================================");
        Log("   USC Pipe %u State Overview", p);
        Log("===================================");
        gpu_.Write(gpu::kPipeSelect, p);
        gpu_.Write(gpu::kPipeGroup, p);
        for (uint32_t k = 0; k < 6; k++)
            Log(kNames[k], static_cast<unsigned long long>(gpu_.Read(gpu::kPipeWords[k])));
    }
    status_.Set(status::kPipeDump, 0u);
}

// The stall states of every slot group; the class blocks hold other records after the last
// group's.
void Raster::ClearProgressWords() {
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t g = 0; g < kProgressGroups[t]; g++)
            classBlocks_[t].Set<uint32_t>(classblock::kProgress[t] + 24 * g, 0);
}

void Raster::PostRecoveryFixUp() {
    // What the GPU had raised when the recovery began is acknowledged before any work starts
    // again, so that none of it is taken for an event of the restarted work.
    const bool powered = power_.Get(power::kCurrentPstate) != 0;
    if (powered && recoverySnapshot_.status != 0) {
        gpu_.Write(gpu::kInterruptAck, recoverySnapshot_.status);
        for (uint32_t i = 0; i < 7; i++)
            if (recoverySnapshot_.sub[i] != 0)
                gpu_.Write(gpu::kSubAck[i], recoverySnapshot_.sub[i]);
    }
    FaultSnapshot pending = interruptSnapshot_;
    for (uint32_t i = 0; i < 7; i++)
        pending.sub[i] |= recoverySnapshot_.sub[i];
    recoverySnapshot_ = {};
    interruptSnapshot_ = {};
    // Work whose end the GPU had already signalled is not run again: its slot stays, and its end
    // is delivered as though it had just been raised.
    static constexpr uint32_t kFinishSource[3] = {4, 11, 17};
    static constexpr uint32_t kFinishIndex[3] = {5, 2, 0};  // In the snapshot's order.
    FaultSnapshot finished;
    bool reset = false;
    for (uint32_t t = 0; t < 3; t++) {
        SlotTable& table = slots_[t];
        for (uint32_t s = 0; s < table.slots; s++) {
            if (!(table.occupied >> s & 1))
                continue;
            const int16_t row = table.residentRow[s];
            if (powered && row >= 0 && (pending.sub[kFinishIndex[t]] >> s & 1)) {
                finished.sub[kFinishIndex[t]] |= 1u << s;
                finished.status |= 1ull << kFinishSource[t];
                Trace(285, 0, t, s);
                continue;
            }
            if (t == kTypeTa) {
                const uint32_t sub =
                    SlotRecord(t, s).Get<uint32_t>(offsetof(sTaSlotRecord, subState));
                if (sub != kTaRunning && sub != kTaOutOfMemory && sub != kTaFinished &&
                    sub != kTaPartialRender && sub != kTaIdle) {
                    char text[80];
                    std::snprintf(text, sizeof(text),
                                  "Unexpected TA sub-state found in Interrupt Post recovery: %u",
                                  sub);
                    port_.Abort(text);
                }
                // A partial render that the recovery cut short no longer hands its render over.
                if (sub == kTaPartialRender)
                    classBlocks_[kType3d].Set<uint32_t>(
                        classblock::kHandOff + 24 * (renderIndex_[s % 3] & 1), 0xFFFFFFFFu);
                SlotRecord(t, s).Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaRunning);
            }
            if (row >= 0) {
                DagEntry& e = rows_[row].entries[table.residentEntry[s]];
                e.state = DagEntry::kReady;
                rows_[row].parked++;
                SetRestart(row, table.residentEntry[s], 0);
                CountInFlight(t, rows_[row].priority, -1,
                              Region(rows_[row].queue, sizeof(sQueueRecord)));
                Trace(290, 0, t, s);
            }
            Trace(285, 0, t, s);
            ReleaseSlot(t, s);
            reset = true;
        }
    }
    ClearProgressWords();
    kickWords_.fill(0);
    interruptSnapshot_ = finished;
    if (finished.status != 0)
        Raise(Thread::kInterrupt, ev::kGpuInterrupt);
    if (reset && !recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

}  // namespace raster
