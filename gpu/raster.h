#pragma once

// The GPU firmware's state and its operations. All of it is driven by the events that the five
// threads take from their event words (events.cpp); each .cpp file holds one concern.

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "gpu/abi/commands.h"
#include "gpu/abi/init_data.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "gpu/host.h"
#include "gpu/port.h"
#include "platform/core.h"
#include "platform/registers.h"

namespace raster {

// A set of up to 128 rows.
class Mask128 {
public:
    void set(uint32_t i) { w_[i >> 6] |= 1ull << (i & 63); }
    void reset(uint32_t i) { w_[i >> 6] &= ~(1ull << (i & 63)); }
    void reset() { w_[0] = w_[1] = 0; }
    bool operator[](uint32_t i) const { return (w_[i >> 6] >> (i & 63)) & 1; }
    bool any() const { return (w_[0] | w_[1]) != 0; }
    bool none() const { return !any(); }
    uint64_t word(uint32_t k) const { return w_[k]; }
    // The first member at or after `from`, or 128.
    uint32_t Next(uint32_t from) const {
        for (uint32_t k = from >> 6; k < 2; k++) {
            const uint64_t bits = from > k * 64 ? w_[k] & (~0ull << (from - k * 64)) : w_[k];
            if (bits != 0)
                return k * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        }
        return 128;
    }

private:
    uint64_t w_[2] = {};
};
constexpr uint32_t kRows = 128;
constexpr uint32_t kEntries = 128;
constexpr uint32_t kMaxSlots = 3;

// Event bits of each thread's word.
namespace ev {
// Background.
constexpr uint32_t kKickTa = 1u << 0, kKick3d = 1u << 1, kKickCompute = 1u << 2, kKickAll = 7;
constexpr uint32_t kPhaseOff = 0x4000000, kPhaseLost = 0x8000000, kPhaseOn = 0x10000000,
                   kPhaseDone = 0x20000000;
constexpr uint32_t kBackgroundQuiesce = 0x1000000, kBackgroundResume = 0x2000000;
constexpr uint32_t kProgress = 1u << 30, kFlush = 1u << 31;
// Interrupt.
constexpr uint32_t kOutOfMemory = 1u << 0, kSchedule = 1u << 3, kGpuInterrupt = 0x80000000;
constexpr uint32_t kInterruptQuiesce = 0x4000000, kInterruptResume = 0x8000000;
constexpr uint32_t kPowerFound = 0x10000000, kPowerOffDone = 0x20000000,
                   kPowerOffWhileOn = 0x40000000;
// Power: bit n is power event n.
constexpr uint32_t kPowerQuiesce = 0x400, kPowerResume = 0x8000, kThermalAlarm = 0x20000;
// Sampler.
constexpr uint32_t kSample = 1, kSamplerStop = 2, kSamplerQuiesce = 4, kSamplerResume = 8;
// Recovery.
constexpr uint32_t kRecoverFault = 1, kRecoverHang = 2;
}  // namespace ev

// Power phase (background thread).
namespace phase {
constexpr uint32_t kOn = 2, kOff = 4, kPoweringOn = 8, kPoweringOff = 16, kOnRequested = 0x20,
                   kOffPending = 0x40;
}

// The state of one DAG entry: a command of a channel in flight.
struct DagEntry {
    enum State : uint8_t { kFree = 0, kAppended, kReady, kStarted, kFinished, kRetired };
    State state = kFree;
    uint8_t type = 0;
    bool hasBarriers = false;
    uint8_t barrierCount = 0;
    uint16_t chain = 0;  // First dependent, index + 1 into the chain pool.
    uint16_t waitCount = 0;
    uint32_t commandIndex = 0;  // Position in the queue's ring; the command holds the stamp.
};
static_assert(sizeof(DagEntry) == 12);

// A channel (one host command queue) bound to a DAG row.
struct Row {
    bool bound = false;
    uint64_t queue = 0;  // Host address of the sQueueRecord.
    uint32_t type = 0;
    uint32_t priority = 0;
    uint32_t channel = 0;
    uint32_t firstIndex = 0;
    uint32_t append = 0;      // Next DAG index to append (the row's DAG index).
    uint32_t ready = 0;       // Completion cursor: next entry to make ready.
    uint32_t start = 0;       // Next entry to start.
    uint32_t retire = 0;      // Next entry to retire.
    uint32_t readCursor = 0;  // The firmware's position in the queue's ring.
    uint32_t lastWork = 0;    // Ring position of the last work command seen.
    uint32_t inFlight = 0;
    uint32_t slotsInUse = 0;
    uint32_t finishedPosition = 0;
    uint32_t lastStamp = 0;  // The value written last, 0 before the first.
    uint32_t parked = 0;     // Started entries stopped and waiting to start again.
    bool paused = false;     // A 3D command waits for the host before its second pass.
    bool blocked = false;
    bool preparing = false;  // Stamp waits have gathered on the next entry.
    bool hasFinished = false;
    uint32_t scrub = 0;           // Next retired entry to scrub.
    uint64_t priorityMask = 0;    // The queue's own priorities, as last seen.
    DagEntry* entries = nullptr;  // kEntries of them, from the heap while the row is bound.
};

// A chain word: one dependent entry of a DAG entry, linked in a list.
struct ChainWord {
    uint16_t row = 0, entry = 0;
    uint16_t next = 0;  // Index + 1, 0 ends the list.
    bool used = false;
};
constexpr uint32_t kChainWords = 1024;

// A resource group: the channels that share one key, and the weights of their slots.
struct ResourceGroup {
    uint32_t key = 0;
    uint16_t weightSum = 0;
    uint8_t members = 0;
};
constexpr uint32_t kResourceSlots = 128;
constexpr uint32_t kResourceGroups = 64;

// The hardware slots of one data master.
struct SlotTable {
    uint32_t slots = 0;  // Number of slots.
    uint32_t usable = 0, preferred = 0, occupied = 0, stopping = 0, waiting = 0;
    uint32_t sequence = 0;
    std::array<uint32_t, 6> startSequence{};
    std::array<uint64_t, 6> startTime{};  // When the slot was last filled (firmware ticks).
    std::array<int16_t, 6> residentRow{};
    std::array<uint8_t, 6> residentEntry{};
    std::array<uint32_t, 6> awaited{};
    std::array<uint8_t, 6> startCount{};
    std::array<uint64_t, 6> restart{};
    std::array<uint64_t, 6> watchdogCommand{};
    std::array<uint32_t, 6> watchdog{};
    std::array<uint64_t, 6> context{};  // The resident command's context record, 0: none.
};

// The fault-status snapshot: pending sources and the sub-status (per-slot) words.
struct FaultSnapshot {
    uint64_t status = 0;
    std::array<uint32_t, 7> sub{};  // Sources 17, 10, 11, 2, 3, 4, 5.
};

// One idle-time group (TA, 3D, compute, all three).
struct IdleGroup {
    uint64_t accumulated = 0, start = 0, window = 0;
    uint32_t idle = 0, busyPercent = 0;
};

// The sampler's defaults, set at start-up.
struct SamplingDefaults {
    uint32_t base = 0, pipes = 0;
    std::array<uint32_t, 3> counters{};
    uint32_t ready = 0;
};

// The sampler's state area: the host's sampling parameters and where the sampler's flag and
// counters lie, built at start-up and cleaned to memory.
struct SamplingArea {
    uint32_t count = 0;
    std::array<uint32_t, 64> parameters{};
    std::array<uint32_t, 2> following{};
    uint32_t pipes = 0, base = 0;
    uint64_t samplingFlag = 0, captureSequence = 0, thirdCounter = 0;
};

struct QuiesceState {
    bool quiesced = false, stopped = false;
    uint32_t deferred = 0;
};

// Host settings at the start of the status region, copied when the host marks them changed.
struct Settings {
    uint32_t traceClasses = 0, stopTypes = 0, growAlways = 0, queueStopMask = 0, computeSlice = 0;
    uint32_t fixedOffTime = 0, idlePowerDown = 0, haltOnQuiesce = 0;
    uint32_t idleThreshold = 0, powerOffDelay = 0, secondIdleLimit = 0;
    uint32_t scanDivider[3] = {};
};

// The data masters that a page-fault requestor may belong to: 0 none, 1 any, 2 TA, 3 3D, 4 compute.
uint32_t RequestorClass(uint32_t requestor);
// The recovery state (1 suspected, 2 recovering) that an assessment of the running slots reaches:
// `waiting` of them suspected, `reported` stalled, `stale` when a slot was filled after one of
// those verdicts was last formed.
uint32_t AssessedState(uint32_t running, uint32_t waiting, uint32_t reported, bool stale);
const char* CoreVersionName(uint32_t version);

class Raster {
public:
    explicit Raster(Port& port) : port_(port) {}
    ~Raster();
    Raster(const Raster&) = delete;

    Port& port() { return port_; }

    // ---- Start-up (startup.cpp) ----
    // The entry routine up to the background loop: takes the init data from the first message.
    void Start(uint64_t firstMessage, bool received);
    bool ready() const { return ready_; }

    // ---- Threads (events.cpp) ----
    void Raise(Thread thread, uint32_t bits);
    // The owner's exchange of its word with 0.
    uint32_t Take(Thread thread);
    bool Pending(Thread thread) const { return words_[Index(thread)].load() != 0; }
    // The word a thread waits on.
    const void* WordOf(Thread thread) const { return &words_[Index(thread)]; }
    // Runs the handlers of the taken bits, as the thread's loop does after each wait.
    void Dispatch(Thread thread, uint32_t bits);
    void TimerExpired(Timer timer);
    void Quiesce();
    void Resume();

    // ---- Host messages (messages.cpp) ----
    // The `gfx_ints` receive handler.
    void HostMessage(uint64_t payload);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A firmware event, written when the host enables the class of its code.
    void Trace(uint32_t code, uint32_t second, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0,
               uint64_t a4 = 0);
    // An event of the given class: the host's own codes, from its command streams.
    void TraceAs(uint32_t classBit, uint32_t code, uint32_t second, uint64_t a1 = 0,
                 uint64_t a2 = 0, uint64_t a3 = 0, uint64_t a4 = 0);
    bool TraceEnabled(uint32_t classBit) const { return (settings_.traceClasses & classBit) != 0; }
    static constexpr uint32_t kPowerTraceClass = 4;

    // ---- Interrupts (interrupts.cpp) ----
    void GpuLine();
    void QicLine();

    // ---- Statistics (statistics.cpp) ----
    void Statistic(uint32_t kind, std::initializer_list<uint64_t> values);
    void BusyPercentages();

    // ---- Kit power (power.cpp) ----
    void CoprocessorPowerState(uint32_t oldState, uint32_t newState);
    // Around each of the coprocessor's own power transitions: traced when power tracing is on.
    void PowerTransition(uint32_t marker, uint32_t event) {
        if (TraceEnabled(kPowerTraceClass))
            Trace(530, 0, marker, event);
    }
    void MinimumPowerState(uint32_t state);

    // For tests and the host-side runner.
    uint32_t powerPhase() const { return phase_; }
    bool recovering() const { return recovering_; }
    const Row& row(uint32_t index) const { return rows_[index]; }
    const SlotTable& slots(uint32_t type) const { return slots_[type]; }
    uint32_t retired() const { return retireCount_; }
    uint32_t share(uint32_t requester) const { return shares_[requester]; }
    uint32_t weightPattern() const { return pattern_; }
    uint32_t weightPatternGroup() const { return patternGroup_; }
    const Settings& settings() const { return settings_; }
    const SamplingArea& samplingArea() const { return samplingArea_; }
    RegisterBlock gpu() const { return gpu_; }
    uint64_t Now() { return port_.Ticks() + timebaseOffset_; }

    // Pure arithmetic, exposed for tests.
    static uint64_t HostNanoseconds(uint64_t ticks) { return ticks * 125 / 3; }

private:
    friend struct RasterTestAccess;
    static constexpr uint32_t Index(Thread t) { return static_cast<uint32_t>(t); }

    // startup.cpp
    void CopyConfiguration();
    HostRegion Region(uint64_t address, uint32_t size);
    uint32_t Config32(abi::HostField<uint32_t> f) const;
    uint64_t Config64(abi::HostField<uint64_t> f) const;
    void RefreshSettings(bool force = false);
    void ResetScheduler();
    void SetupSampling();
    bool PowerManaged() const;

    // events.cpp
    void QuiesceHandler(Thread thread, uint32_t bit, uint32_t& copy);
    void ResumeHandler(Thread thread, uint32_t bit, uint32_t& copy);
    void RunHandler(Thread thread, uint32_t row, uint32_t argument, uint32_t& copy);
    void RecoveryThread(uint32_t bits);

    // messages.cpp
    void Doorbell() { port_.Send(uint64_t{0x42} << 48); }
    void PostEvent(const abi::sFirmwareEvent& event);

    // kick.cpp (submission rings and device control)
    void QueueKick(uint32_t type);
    void KickPass(uint32_t argument);
    void DeviceControl(const uint8_t* entry);
    void Submit(const abi::sSubmissionEntry& entry, uint32_t type);
    void RunChannels();
    bool RingsIdle();
    bool AnyQueueWork();

    // channels.cpp (DAG rows, stamps, barriers)
    // The queue's row; -1 when no row is free, kUnreadableQueue when its ring-position block is
    // not in the host's memory.
    static constexpr int32_t kUnreadableQueue = -2;
    int32_t BindRow(uint64_t queue, uint32_t type, uint32_t channel);
    bool WaitCheck(uint32_t row);
    void CompleteRow(uint32_t row);
    void FinishEntriesWithoutWork();
    bool BarrierCheck(uint32_t row, uint32_t commandIndex, uint32_t count);
    void Resolve(uint32_t row);
    bool PickNext(uint32_t type, uint32_t priority, uint32_t slotMask, uint32_t& rowOut,
                  uint32_t& entryOut);
    bool PickNextIn(uint32_t type, uint32_t priority, uint32_t slotMask,
                    const uint64_t (&excluded)[2], bool takeExcluded, uint32_t& rowOut,
                    uint32_t& entryOut);
    void FinishEntry(uint32_t row, uint32_t entry);
    void RetireInOrder(uint32_t row);
    void ReleaseDependents(DagEntry& entry);
    uint32_t FreeChainWord() const;
    void ReleaseRowIfEmpty(uint32_t row);
    abi::sChannelCommand Command(uint32_t row, uint32_t position);
    uint8_t* CommandPointer(uint32_t row, uint32_t position);
    void ResetChannels();
    void ResetChannelState(uint32_t mode = 1);
    void ScrubRows(uint32_t type);

    // resources.cpp (resource slots and groups, stalled channels)
    HostRegion QueueRecord(uint64_t queue);
    void ResetResources();
    void AssignResources(uint32_t row);
    void ReleaseResources(uint32_t row);
    uint64_t RequestWord(uint32_t type, const HostRegion& queue);
    bool StallTest(uint32_t type, uint32_t slot, uint32_t row, bool flag);
    void ChannelStallScan();
    void ClearStallMarks();
    void ReevaluateMasks(uint32_t row);
    void MarkRow(uint32_t offset, uint32_t row);
    void SetRestart(uint32_t row, uint32_t entry, uint64_t restart);
    uint64_t Restart(uint32_t row, uint32_t entry);
    uint32_t ReadStamp(uint64_t address);

    // hooks.cpp (per-type hooks and in-flight accounting)
    bool StartHook(uint32_t type, uint32_t row, uint32_t entry);
    void PriorityHint(uint32_t type, uint32_t priority, const HostRegion& queue);
    uint32_t ReadyHook(uint32_t type, const abi::sChannelCommand& command, uint32_t row,
                       uint32_t entry);
    void CompleteBatch(uint32_t type, uint32_t row, uint32_t count);
    bool HealthTest();
    void BusyAccounting(bool starting, uint32_t priority);
    void MarkBusyIdle();
    void IdleStep(uint32_t type);
    void EndIdleIntervals();
    void StartIdleIntervals();
    void LoadIdleRecord();
    void PublishIdle();
    void PrepareIdlePowerDown();
    void CountInFlight(uint32_t type, uint32_t priority, int32_t delta, const HostRegion& queue);

    // slots.cpp (hardware queue slots)
    void SetupSlots();
    void SelectSlot(uint32_t type, uint32_t slot);
    HostRegion SlotRecord(uint32_t type, uint32_t slot);
    bool SlotRunning(uint32_t type, uint32_t slot);
    bool TypeRunning(uint32_t type);
    // The slot groups that carry a progress word: TA slots 0 and 1 (one group), 3D slots 0 and 1
    // and then slot 2, each compute slot on its own.
    static constexpr uint32_t kProgressGroups[3] = {1, 2, 3};
    static constexpr uint32_t GroupOf(uint32_t type, uint32_t slot) {
        return type == abi::kTypeCompute ? slot : slot / 2;
    }
    // The group's slots that this firmware has, as a mask.
    uint32_t GroupSlots(uint32_t type, uint32_t group) const;
    // Whether any slot of the group runs (slot-running).
    bool GroupRunning(uint32_t type, uint32_t group);
    void StopSlots(uint32_t type, uint32_t mask, uint64_t channel);
    void StopChannel(uint32_t type, uint64_t channel);
    bool ForceStopCompute(uint32_t mask);
    void ReleaseSlot(uint32_t type, uint32_t slot);
    uint32_t ListResident(uint32_t type, uint32_t* slotsOut);
    bool TaActive();

    // scheduler.cpp (scheduling pass and command streams)
    void SchedulingPass();
    bool ResumeWaiting(uint32_t type);
    bool PlaceCommand(uint32_t type, uint32_t priority);
    enum class RunEnd : uint8_t { kYield, kFinished, kStopped };
    RunEnd RunStream(uint32_t type, uint32_t slot);
    bool EventFired(uint32_t type, uint32_t slot, uint32_t event, bool consume);
    void StartWork(uint32_t type, uint32_t slot, const uint8_t* command, uint32_t sku);
    void VisibilitySetup(uint64_t command);
    void QueryUsed(uint64_t command);
    void AccountEstimator(bool baseline);
    void ChangePstate(uint32_t target);
    void UtilisationCap();
    RunEnd EndWork(uint32_t type, uint32_t slot, uint64_t address, const uint8_t* command,
                   uint32_t sku);
    void CompleteSlot(uint32_t type, uint32_t slot);
    void PreemptSlot(uint32_t type, uint32_t slot, uint64_t restart);
    bool SecondPassDue(uint32_t row, uint32_t entry);
    bool StartGate(uint32_t type);
    void DropStream(uint32_t type, uint32_t slot, uint32_t sku, bool wrongMaster = false);
    void Partials();

    // interrupts.cpp
    void TakeSnapshot(FaultSnapshot& snapshot);
    void InterruptService();
    bool FatalPending();

    // power.cpp (phases, kick, power events)
    void PowerKick();
    void PhaseRequest(uint32_t bit);
    void PowerEvent(uint32_t bit);
    void IdleTest();
    void StopWorkTypes();
    void DelayedPowerOff();
    void TrellisInit();
    void TrellisSleep();
    void InterruptPowerRequest(uint32_t argument);

    // pstate.cpp (performance states, controllers, estimator)
    void PowerUp();
    void PowerOff(uint64_t delayTicks, bool keepTimer);
    void SetPstate(uint32_t state, uint32_t mode, uint32_t limitUs);
    void Tick(bool fromRecovery);
    void Sample();
    void Settle();
    void Exercise();
    void ThermalController();
    void Thresholds(uint32_t (&out)[16]) const;
    uint32_t Estimator(uint32_t step);
    uint64_t ReadPair(RegisterBlock block, uint64_t low, uint64_t high);
    void PowerController();
    void BudgetController();
    void FixedBudgetLimiter();
    void ThermalAlarm();
    void ProgramAlarmBlocks();
    void RearmThermalSensors(uint64_t mask, const uint32_t* threshold);
    void CloseResidency();
    void ApplyLevel(uint32_t level);

    // init_sequence.cpp
    void InitSequence();
    void FixedSequence();
    void SetIndirect(uint64_t reg, uint64_t bits);
    void ApplyMaskedRegisters();
    // A limit of 0 waits without one: nothing is reported, and a recovery ends the wait.
    bool Poll(RegisterBlock block, uint64_t offset, uint64_t expected, uint64_t mask,
              uint32_t limitUs, const char* caller, bool ignoreRecovery = false, bool wide = false);

    // parameter_buffers.cpp
    void OutOfMemoryPass(bool interruptMode);
    void ClearTaProgress(uint32_t slot);
    void NoteBinned(uint32_t slot);
    uint32_t Grow(const HostRegion& descriptor, uint32_t context);
    uint32_t Rebuild(const HostRegion& descriptor, uint32_t context);
    uint32_t Fill(const HostRegion& descriptor, uint32_t context, bool rebuild, uint32_t limit = 0);
    void BufferRequest(uint32_t row, uint32_t entry, uint32_t kind);
    void HoldBuffer(const HostRegion& descriptor);
    void StoreBack(const HostRegion& descriptor);
    void ParameterBufferCleanup(uint64_t descriptor);
    void BindBuffer(uint64_t descriptor);
    void ForcedCompletion(uint64_t offset, uint64_t bit, bool set);

    // progress.cpp and recovery.cpp
    void ProgressCheck();
    void PostRecoveryFixUp();
    void ClearProgressWords();
    bool ProgressRead(uint32_t type, uint32_t slot);
    void RecoveryProcedure();
    bool Assess();
    void DecodeFault();
    void FaultReport();
    void ClearTaState();

    // shares.cpp
    uint64_t ReadUsage(uint32_t queue, uint32_t slot);
    uint64_t ReadUsageRaw(uint32_t queue, uint32_t slot);
    // A read through the calling thread's own indexed access pair.
    uint64_t IndexedRead(uint64_t index);
    void ProgramWeights();
    void ComputeShares();
    void UpdateShares(bool reset);
    void SetWeight(uint32_t requester, uint16_t weight);
    void ApplyArbitration();
    void ToggleArbitration(uint32_t which);
    void ApplyWeightPattern();
    void ProgramGroup(uint32_t group);
    void ArbitrationChecks(uint32_t counter);

    // address_space.cpp
    void MapContext(uint32_t context);
    void UnmapContext(uint32_t context, const void* address, size_t length);
    void SecureFlush();

    // watch.cpp
    HostRegion WatchTable(uint32_t which);
    void ClaimRanges(uint64_t requests, uint32_t count, uint32_t commandSlot, uint32_t subSlot,
                     uint32_t owner);
    void ReleaseRanges(const uint8_t* eventMask, bool withEvents, uint32_t commandSlot,
                       uint32_t subSlot);

    // sources.cpp (counter sources)
    // A source's record without its 1 KB of configuration words, which are read from the host's
    // record as they go to the GPU: the calls that hold a source run on 4 KB thread stacks.
    struct CounterSource {
        uint32_t bufferCount, firstBuffer, deactivate, select, active, secondStatus;
        uint32_t configurationBase, configuration, address[5], control[2], trigger, status;
        uint64_t secondBusy, addressMask, controlBits, busy, selectRestore;
        uint32_t selectShift, activeFlag, flags, period, wordCount, extraFlags;
        const uint8_t* record;
    };
    // The host's record of source `index`, or null when the host lists fewer or it lies outside
    // host memory. Inline in sources.cpp, as CopyToCounterRing is in counters.cpp: the image
    // keeps every function it is given, so an out-of-line copy beside the inlined ones would be
    // text that nothing calls.
    const uint8_t* SourceRecord(uint32_t index);
    bool Source(uint32_t index, CounterSource& out);
    struct SourceFields {
        uint32_t firstBuffer, bufferCount, activeFlag;
    };
    bool SourceSpan(uint32_t index, SourceFields& out);
    uint8_t* SourceBuffer(uint32_t buffer);
    uint32_t gvfHALPerfCtrSourceSetup();
    uint32_t gvfHALPerfCtrSourceSamplerSetup(uint32_t source, uint32_t buffer);
    void gvfHALPerfCtrSourceSamplerKickStart(uint32_t source, uint32_t buffer, uint32_t phase,
                                             uint64_t e, uint64_t f);
    void gvfHALPerfCtrSourceSamplerRDESetupTrigger(const CounterSource& source);
    uint32_t gvfHALPerfCtrSourceSamplerStop(uint32_t source, uint32_t buffer);
    uint32_t gvfHALPerfCtrSourceSamplerRecovery(uint32_t source, uint32_t buffer);
    uint32_t gvfHALPerfCtrSourceSamplerPowerOff(uint32_t source, uint32_t buffer);
    void StopSource(uint32_t source, uint32_t buffer, bool stop);
    template <typename F>
    void EachSourceBuffer(F&& f);
    void StartSources();
    void PowerOffSources();
    void KickSources(uint32_t phase, uint64_t e, uint64_t f);
    void SourcesStartCheck();
    void SourcesStop();
    void RecoverSources();

    // context.cpp
    void SaveContext(uint32_t type, uint32_t slot);
    bool RestoreContext(uint32_t type, uint32_t slot, uint64_t record, uint64_t state = 0);
    void GVFHALCommandBufferTimestampEnd(uint32_t master, uint32_t id, uint32_t second,
                                         uint64_t minMax, uint64_t hostPair);

    // counters.cpp
    void ProgramCounters();
    uint32_t SetUpCounterHardware(const HostRegion& region, uint32_t list, uint32_t count,
                                  bool perCore);
    uint32_t SetUpCounterHardware();
    uint32_t CounterListLength();
    static constexpr uint32_t kMaxValues = 64, kRecordWords = kMaxValues + 4;
    uint32_t BuildCounterRecord(uint32_t kind, uint32_t phase, uint64_t e, uint64_t f,
                                uint64_t command, uint64_t (&record)[kRecordWords],
                                uint64_t& counter);
    uint64_t ValueOf(uint32_t type, uint32_t slot, uint32_t kind, uint32_t phase, uint64_t command);
    uint64_t BankSum(uint64_t first, uint64_t last);
    void WriteCounterRecord(uint32_t kind, uint32_t phase, uint64_t e, uint64_t f,
                            uint64_t command = 0);
    // Words of a record into the host's counter ring from byte `at` on, a word that would cross
    // the ring's end at its start, and the new write offset into the status block. Returns the
    // offset past the last word, before it wraps.
    uint32_t CopyToCounterRing(uint64_t ring, uint32_t size, uint32_t at, const uint64_t* record,
                               uint32_t words);
    uint64_t ReadCounterEntry(uint64_t word, uint32_t slot);
    uint64_t UsageSum(uint32_t master);
    void WriteSourceRecord(uint32_t buffer, uint32_t phase, uint32_t kind, uint64_t e, uint64_t f);
    void SamplerSample();
    void SamplerPause();
    void PerCoreCapture();
    void AttributeCounters(uint32_t type, uint64_t e, uint64_t f);
    void StopCounters();
    void StopPerformanceSampling();
    void SamplingSetup();
    void DumpShaderPipes();

    Port& port_;
    bool ready_ = false;

    // Start-up copies.
    std::array<uint8_t, abi::kInitDataArea> initData_{};
    std::array<uint8_t, abi::config::kSize> config_{};
    HostRegion control_, status_, requests_, power_, recovery_;
    std::array<HostRegion, 3> classBlocks_;
    RegisterBlock gpu_;
    std::array<RegisterBlock, 16> windows_{};
    uint64_t interruptEnable_ = 0;
    uint64_t timebaseOffset_ = 0;
    uint64_t interfaceVersion_ = 0;
    uint32_t coreVersion_ = 0;
    std::array<uint32_t, 16> frequency_{};
    std::array<float, 16> nsPerCycle_{};
    uint32_t pstates_ = 0;
    uint32_t progressPeriodUs_ = 0;
    Settings settings_{};
    bool settingsChanged_ = true;

    // Threads.
    std::array<std::atomic<uint32_t>, kThreads> words_{};
    std::array<QuiesceState, kThreads> quiesce_{};
    uint32_t interruptPowerRequest_ = 4;
    bool resetPending_ = false;

    // Log, trace and statistics rings.
    uint32_t traceDropped_ = 0;
    uint64_t traceDropStart_ = 0;
    uint32_t traceDoorbell_ = 256;
    uint32_t statisticsMemo_ = 0x100;
    bool statisticsWarned_ = false;

    // Channels.
    std::array<Row, kRows> rows_{};
    std::array<ChainWord, kChainWords> chain_{};
    // A row waits for a chain word: the next release of one kicks the queues again.
    std::atomic<bool> chainWanted_{false};
    // The bound rows of each type and priority.
    std::array<std::array<Mask128, 4>, 3> rowsOf_{};
    uint32_t retireCount_ = 0, retireSeen_ = 0;
    Mask128 updatedRows_;
    bool stopFlag_ = false;
    std::array<uint32_t, 4> readyCount_{};  // Entries made ready, per priority.

    // Slots and the scheduler.
    std::array<SlotTable, 3> slots_{};
    uint64_t r_[2] = {};
    bool condition_ = false;
    bool schedulerActive_ = false;
    bool schedulerHeld_ = false;
    std::array<uint32_t, 2> kickWords_{};
    FaultSnapshot interruptSnapshot_, recoverySnapshot_;

    // In-flight accounting.
    std::array<IdleGroup, 4> idle_{};
    bool busyIdle_ = false;

    // Power.
    uint32_t phase_ = phase::kOff;
    bool keepAwake_ = false;
    std::array<bool, kTimers> armed_{};
    bool taIdle_ = false, idle3d_ = false;
    uint32_t idleCount_ = 0, secondIdleCount_ = 0;
    uint64_t offRequestTime_ = 0;
    uint64_t powerUpRequest_ = 0;
    // Where the p-state controller is within its period: 0 settled, 1 timed power-off requested,
    // 3 waiting for the dither switch. (The power-status word at 0x10 is the GPU's power state.)
    uint32_t controlState_ = 0;

    // Recovery.
    bool recovering_ = false;
    bool waitIdlePrinted_ = false;
    uint32_t faultContext_ = 0;  // Of the last page fault, 0: none.
    uint32_t checkCounter_ = 0;
    // Per slot, the values its progress registers and completion register had at its last scan.
    std::array<std::array<std::array<uint64_t, 10>, 6>, 3> progressSnapshot_{};
    // When the scan last found each slot group silent and set or confirmed its suspected or
    // stalled state: a verdict older than the newest slot start says nothing of the work started
    // since.
    std::array<std::array<uint64_t, 3>, 3> judged_{};
    // Counts the GPU's resets (each run of the reset program); a data master's progress snapshots
    // are forgotten at its first scan after one, as the GPU's counters start again. The snapshots
    // start at zero, as the counters do after the first reset, so that one needs no forgetting.
    uint32_t resetGeneration_ = 0;
    std::array<uint32_t, 3> scannedGeneration_{1, 1, 1};
    std::array<uint64_t, 3> lastCompletion_{};

    // Parameter buffers.
    std::array<uint64_t, 128> bufferMap_{};
    std::array<uint32_t, 6> bindings_{};
    std::array<uint32_t, 3> renderIndex_{};
    // Each TA slot's progress record, from its start command: a partial render notes there how
    // far the TA had binned.
    std::array<uint64_t, 3> taProgress_{};
    // Per render index, the buffer whose partial render is under way: its end counts there.
    std::array<uint64_t, 2> partialDescriptor_{};

    // Data-master shares.
    std::array<uint64_t, 5> usage_{};
    std::array<uint32_t, 5> shares_{};
    std::array<std::array<uint64_t, 3>, 3> usageLast_{};
    uint32_t shareCalls_ = 0;
    std::array<uint32_t, 2> toggles_{};
    uint32_t pattern_ = 0, patternGroup_ = 0;
    bool weightsProgrammed_ = false;
    uint32_t pauses_ = 0;
    std::array<uint32_t, 5> baseWeights_{};
    // Arbitration groups: each one's requesters and their weights.
    std::array<uint8_t, 4> arbitrationMembers_{};
    std::array<std::array<uint16_t, 5>, 4> arbitrationWeights_{};

    // Resource slots and groups.
    std::array<uint64_t, kResourceSlots> resourceRecord_{};  // Queue record holding each slot.
    Mask128 freeResources_, reclaimable_;
    Mask128 stallMarks_;  // Rows that the firmware marked in the host's masks.
    std::array<ResourceGroup, kResourceGroups> groups_{};
    uint64_t freeGroups_ = ~0ull;
    uint32_t activeGroups_ = 0;

    // The power estimator's baselines.
    std::array<uint64_t, 2> estimatorBase_{};
    std::array<uint64_t, 2> energySeen_{};
    // The utilisation cap's totals since the last sample, and the raw counters they grow from;
    // the energy of each p-state from the Trellis counter.
    std::array<uint64_t, 2> capTotals_{}, capSeen_{};
    std::array<uint64_t, 16> stateEnergy_{};
    uint32_t stateEnergySeen_ = 0;
    bool estimatorRunning_ = false;

    // Address spaces.
    uint32_t context_ = 0;
    uint32_t contextUses_ = 0;

    // Counters.
    uint64_t lastRecordTime_ = 0;
    uint64_t lastCounter_ = 0;
    std::array<uint64_t, 64> previous_{}, reported_{};
    uint32_t activeSources_ = 0;
    uint32_t captureSequence_ = 0;
    bool samplerRunning_ = false;
    bool sampling_ = false;
    SamplingDefaults samplingDefaults_{};
    SamplingArea samplingArea_{};
    HostRegion idleRecord_;
};

}  // namespace raster
