// The recovery procedure: judge whether the GPU is stuck, find and report the work that caused
// it, hand the GPU to the host for its reset and bring the scheduler back to a clean state.

#include <algorithm>
#include <cstdio>

#include "gpu/abi/messages.h"
#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {

enum class Requestor : uint8_t { kNone, kAny, kTa, k3d, kCompute };

constexpr Requestor ClassOf(uint32_t n) {
    if (n == 0)
        return Requestor::kNone;
    if (n == 1 || n == 14 || n == 15)
        return Requestor::kAny;
    if (n >= 2 && n <= 5)
        return Requestor::kTa;
    if (n >= 6 && n <= 11)
        return Requestor::kCompute;
    if (n == 12 || n == 13)
        return Requestor::k3d;
    if (n >= 16 && n < 144) {
        const uint32_t j = n % 16;
        if (j == 0 || j == 1 || j == 4 || j == 5)
            return Requestor::kAny;
        if (j == 2 || j == 3 || (j >= 10 && j <= 14))
            return Requestor::k3d;
        if (j >= 6 && j <= 9)
            return Requestor::kTa;
        return Requestor::kNone;
    }
    if (n == 241 || (n >= 252 && n <= 254))
        return Requestor::kAny;
    if (n >= 242 && n <= 244)
        return Requestor::kCompute;
    if (n == 245 || n == 246)
        return Requestor::k3d;
    return Requestor::kNone;
}

}  // namespace

uint32_t RequestorClass(uint32_t requestor) {
    return static_cast<uint32_t>(ClassOf(requestor));
}

void Raster::DecodeFault() {
    auto set = [&](uint32_t field, uint32_t value) { recovery_.Set<uint32_t>(field, value); };
    const uint64_t status = recoverySnapshot_.status | gpu_.Read(gpu::kInterruptStatus);
    if (Config32(config::kVariant) == 2 && (status >> 34 & 1)) {
        set(offsetof(sRecoveryBlock, culpritFound), 0);
        set(offsetof(sRecoveryBlock, culpritSlotKnown), 0);
        set(offsetof(sRecoveryBlock, culpritMasterKnown), 0);
        const uint64_t v = gpu_.Read(gpu::kFaultVariant);
        if (v & 1) {
            static constexpr uint32_t kMaster[8] = {1, 1, 1, 0, 0, 2, 2, 2};
            set(offsetof(sRecoveryBlock, culpritMasterKnown), 1);
            set(offsetof(sRecoveryBlock, culpritMaster), kMaster[(v >> 2) & 7]);
        }
    }
    faultContext_ = 0;
    if (!(status >> 35 & 1))
        return;
    const uint64_t fault = gpu_.Read(gpu::kFaultStatus);
    set(offsetof(sRecoveryBlock, culpritFound), 0);
    set(offsetof(sRecoveryBlock, culpritSlotKnown), 0);
    set(offsetof(sRecoveryBlock, culpritMasterKnown), 0);
    const uint32_t requestor = (fault >> 9) & 0xFF;
    if (!(fault & 1) || requestor == 0xFF)
        return;
    const uint32_t context = (fault >> 17) & 0x3F;
    faultContext_ = context;
    const Requestor cls = ClassOf(requestor);
    if (cls == Requestor::kNone) {
        Log("Unexpected page fault requestor (%u)", requestor);
        return;
    }
    static constexpr uint32_t kOrder[3] = {kTypeTa, kType3d, kTypeCompute};
    for (uint32_t d : kOrder) {
        if ((cls == Requestor::kTa && d != kTypeTa) || (cls == Requestor::k3d && d != kType3d) ||
            (cls == Requestor::kCompute && d != kTypeCompute))
            continue;
        bool matched = false;
        const uint32_t count = d == kTypeTa ? 2 : 3;
        for (uint32_t s = 0; s < count && s < slots_[d].slots; s++) {
            if (!SlotRunning(d, s))
                continue;
            SelectSlot(d, s);
            if (((gpu_.Read(gpu::kWorkId[d]) >> 8) & 0x3F) != context)
                continue;
            set(offsetof(sRecoveryBlock, culpritSlotKnown), 1);
            set(offsetof(sRecoveryBlock, culpritSlot), s);
            set(offsetof(sRecoveryBlock, culpritMasterKnown), 1);
            set(offsetof(sRecoveryBlock, culpritMaster), d);
            set(offsetof(sRecoveryBlock, culpritFound), 1);
            set(offsetof(sRecoveryBlock, matchedSlots),
                recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, matchedSlots)) + 1);
            matched = true;
        }
        if (matched && cls == Requestor::kAny)
            break;
    }
}

uint32_t AssessedState(uint32_t running, uint32_t waiting, uint32_t reported, bool stale) {
    // Mere suspicion on every running slot, or a running slot that the scan has not judged yet,
    // is no hang; nor is a verdict from before the newest start, which the next scan renews.
    if (running == waiting || running > waiting + reported)
        return kRecoverySuspected;
    return stale ? kRecoverySuspected : kRecoveryRunning;
}

// Whether the GPU is really stuck: sets the state to 2 when every running slot is suspected or
// stalled, at least one stalled, by verdicts formed since the newest slot start.
bool Raster::Assess() {
    for (uint32_t f :
         {offsetof(sRecoveryBlock, culpritFound), offsetof(sRecoveryBlock, culpritSlotKnown),
          offsetof(sRecoveryBlock, culpritMasterKnown), offsetof(sRecoveryBlock, matchedSlots)})
        recovery_.Set<uint32_t>(static_cast<uint32_t>(f), 0);
    uint64_t newestStart = 0;
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t s = 0; s < slots_[t].slots; s++)
            if (slots_[t].occupied >> s & 1)
                newestStart = std::max(newestStart, slots_[t].startTime[s]);
    uint32_t running = 0, waiting = 0, reported = 0;
    bool anyWord = false, stale = false, named = false;
    for (uint32_t t = 0; t < 3; t++) {
        uint32_t order[6];
        const uint32_t resident = ListResident(t, order);
        for (uint32_t g = 0; g < kProgressGroups[t]; g++)
            anyWord =
                anyWord || classBlocks_[t].Get<uint32_t>(classblock::kProgress[t] + 24 * g) != 0;
        // Preferred slots first, oldest first: the first running one is the culprit.
        for (uint32_t k = 0; k < resident; k++) {
            const uint32_t s = order[k];
            if (!SlotRunning(t, s))
                continue;
            running++;
            if (!named) {
                named = true;
                recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, culpritFound), 1);
                recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, culpritGroup), GroupOf(t, s));
                recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, culpritSlotKnown), 1);
                recovery_.Set<int32_t>(offsetof(sRecoveryBlock, culpritSlot),
                                       static_cast<int32_t>(s));
                if (t != kTypeTa) {
                    recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, culpritMasterKnown), 1);
                    recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, culpritMaster), t);
                }
            }
            recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, matchedSlots), running);
            // A running slot counts by its group's word, so that two slots of one group that
            // both stopped moving are as stuck as two groups that did.
            const uint32_t g = GroupOf(t, s);
            if (g >= kProgressGroups[t])
                continue;
            const uint32_t word = classBlocks_[t].Get<uint32_t>(classblock::kProgress[t] + 24 * g);
            if (word != 1 && word != 2)
                continue;
            waiting += word == 1;
            reported += word == 2;
            stale = stale || judged_[t][g] < newestStart;
        }
    }
    if (running == 0 && !anyWord) {
        if (recovery_.Get<uint32_t>(0) == kRecoverySuspected)
            recovery_.Set<uint32_t>(0, kRecoveryNone);
        if (power_.Get(power::kCurrentPstate) != 0)
            Raise(Thread::kInterrupt, ev::kSchedule);
        if (AnyQueueWork())
            Raise(Thread::kBackground, ev::kKickAll);
        return false;
    }
    const uint32_t state = AssessedState(running, waiting, reported, stale);
    recovery_.Set<uint32_t>(0, state);
    if (state != kRecoveryRunning)
        return false;
    recovering_ = true;
    return true;
}

void Raster::FaultReport() {
    uint8_t* list = status_.At(status::kFaultList, status::kFaultListSize);
    std::memset(list, 0, status::kFaultListSize);
    const bool slotKnown = recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, culpritSlotKnown)) != 0;
    const int32_t culpritSlot = recovery_.Get<int32_t>(offsetof(sRecoveryBlock, culpritSlot));
    const uint32_t culpritMaster = recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, culpritMaster));
    int32_t culpritId = -1;
    uint32_t n = 0;
    // The context that the list marks: the page fault's, else the culprit command's own.
    uint32_t context = faultContext_;
    if (context == 0 && slotKnown && culpritMaster < 3 && culpritSlot >= 0 &&
        static_cast<uint32_t>(culpritSlot) < slots_[culpritMaster].slots &&
        (slots_[culpritMaster].occupied >> culpritSlot & 1) &&
        slots_[culpritMaster].residentRow[culpritSlot] >= 0) {
        const SlotTable& table = slots_[culpritMaster];
        const uint32_t row = static_cast<uint32_t>(table.residentRow[culpritSlot]);
        const sChannelCommand c =
            Command(row, rows_[row].entries[table.residentEntry[culpritSlot]].commandIndex);
        if (const uint8_t* record = port_.Host(c.record, 4)) {
            const sCommandLayout& layout = kCommandLayouts[Snapshot<uint32_t>(record) & 3];
            const uint8_t* full = port_.Host(c.record, layout.size);
            if (full && layout.context != 0)
                context = Snapshot<uint32_t>(full + layout.context) & 0x3F;
        }
    }
    // One 8-byte record for a command: valid, guilty, same context as the fault, its id; its tag.
    auto add = [&](uint32_t row, uint32_t entry, bool guilty) {
        if (n >= (status::kFaultSummary - status::kFaultList) / 8)
            return;
        const sChannelCommand c = Command(row, rows_[row].entries[entry].commandIndex);
        const uint8_t* record = port_.Host(c.record, 4);
        const uint32_t kind = record ? Snapshot<uint32_t>(record) & 3 : 0;
        const sCommandLayout& layout = kCommandLayouts[kind];
        const uint8_t* full = record ? port_.Host(c.record, layout.size) : nullptr;
        const uint32_t id = full ? Snapshot<uint32_t>(full + layout.id) & 0x7F : 0;
        const uint32_t tag = full ? Snapshot<uint32_t>(full + layout.faultTag) : 0;
        const bool sameContext = full && layout.context != 0 && context != 0 &&
                                 (Snapshot<uint32_t>(full + layout.context) & 0x3F) == context;
        if (guilty)
            culpritId = static_cast<int32_t>(id);
        const uint32_t word0 = 1u | (guilty ? 2u : 0u) | (sameContext ? 4u : 0u) | id << 3;
        std::memcpy(list + 8 * n, &word0, 4);
        std::memcpy(list + 8 * n + 4, &tag, 4);
        n++;
    };
    // The TA commands that each TA channel has started, up to two a channel, channels in order.
    for (uint32_t row = 0; row < kRows; row++) {
        const Row& r = rows_[row];
        if (!r.bound || r.type != kTypeTa)
            continue;
        uint32_t listed = 0;
        for (uint32_t k = r.retire; k != r.start && listed < 2; k = (k + 1) % kEntries)
            if (r.entries[k].state == DagEntry::kStarted) {
                add(row, k, false);
                listed++;
            }
    }
    // Then every command resident on the GPU, the culprit's marked guilty.
    for (uint32_t t : {kTypeTa, kType3d, kTypeCompute}) {
        const uint32_t count = t == kTypeTa ? 2 : 3;
        for (uint32_t s = 0; s < count && s < slots_[t].slots; s++) {
            const int16_t row = slots_[t].residentRow[s];
            if (!(slots_[t].occupied >> s & 1) || row < 0)
                continue;
            add(static_cast<uint32_t>(row), slots_[t].residentEntry[s],
                slotKnown && t == culpritMaster && static_cast<int32_t>(s) == culpritSlot);
        }
    }
    // The summary after the list: the running slots that matched the fault and its context.
    status_.Set(HostField<uint32_t>{status::kFaultSummary + 4},
                recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, matchedSlots)));
    status_.Set(HostField<uint32_t>{status::kFaultSummary + 12}, context);
    // The scheduler's state and the GPU's: bit 0 of the flag byte says a scheduling pass was under
    // way, bits 1-3 that the TA, 3D and compute slot tables held work; the u32 after it is the
    // upper half of the pending interrupt status (page fault, bus error and the like).
    uint8_t flags = schedulerActive_ ? 1 : 0;
    for (uint32_t t = 0; t < 3; t++)
        if (slots_[t].occupied != 0)
            flags |= static_cast<uint8_t>(2u << t);
    const uint64_t pending =
        recoverySnapshot_.status |
        (power_.Get(power::kCurrentPstate) != 0 ? gpu_.Read(gpu::kInterruptStatus) : 0);
    uint8_t* summary = status_.At(status::kFaultSummary, status::kFaultSummarySize);
    summary[20] = flags;
    const uint32_t hardware = static_cast<uint32_t>(pending >> 32);
    std::memcpy(summary + 21, &hardware, 4);
    Statistic(kStatRecovery, {recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, culpritMaster)),
                              recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, culpritSlot))});
    port_.CleanInvalidateAll();
    sFirmwareEvent event{};
    event.type = kEventRecovery;
    event.recovery.token = requests_.Get<uint64_t>(offsetof(sHostRequestBlock, recoveryToken));
    event.recovery.culprit = culpritId;
    PostEvent(event);
}

// The TA state buffers of the resident TA commands are cleared in their own address spaces.
void Raster::ClearTaState() {
    uint32_t order[6];
    const uint32_t resident = ListResident(kTypeTa, order);
    for (uint32_t k = 0; k < resident; k++) {
        const uint32_t s = order[k];
        const int16_t row = slots_[kTypeTa].residentRow[s];
        if (row < 0)
            continue;
        const sChannelCommand c =
            Command(row, rows_[row].entries[slots_[kTypeTa].residentEntry[s]].commandIndex);
        const uint8_t* record = port_.Host(c.record, kCommandLayouts[kKindTa].size);
        if (record == nullptr)
            continue;
        const uint64_t buffer = Snapshot<uint64_t>(record + ta::kStateBuffer);
        const uint32_t size = Snapshot<uint32_t>(record + ta::kStateBufferSize);
        const uint32_t context =
            Snapshot<uint32_t>(record + kCommandLayouts[kKindTa].context) & 0x3F;
        uint8_t* state = buffer && size ? port_.Host(buffer, size) : nullptr;
        if (state == nullptr)
            continue;
        if (context != 0)
            MapContext(context);
        std::memset(state, 0, size);
        if (context != 0)
            UnmapContext(context, state, size);
    }
}

void Raster::RecoveryProcedure() {
    if (recovery_.Get<uint32_t>(0) != kRecoveryRunning && !Assess())
        return;
    const bool host = recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, hostRequest)) != 0;
    // Recoveries are counted in all, and by the data masters whose slot groups had seen no
    // progress (TA one group, 3D two, compute three).
    static constexpr uint32_t kWithProgress[3] = {offsetof(sRecoveryBlock, withTaProgress),
                                                  offsetof(sRecoveryBlock, with3dProgress),
                                                  offsetof(sRecoveryBlock, withComputeProgress)};
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t g = 0; g <= t; g++)
            if (classBlocks_[t].Get<uint32_t>(classblock::kProgress[t] + 24 * g) != 0) {
                recovery_.Set<uint32_t>(kWithProgress[t],
                                        recovery_.Get<uint32_t>(kWithProgress[t]) + 1);
                break;
            }
    recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, recoveries),
                            recovery_.Get<uint32_t>(offsetof(sRecoveryBlock, recoveries)) + 1);
    recovery_.Set<uint64_t>(offsetof(sRecoveryBlock, timeNs), (Now() * 125 + 1) / 3);
    port_.HoldHostMessages(true);
    port_.SetLine(kLineGpu, false);
    port_.SetLine(kLineQic, false);
    recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, stop), host ? 1u : 0u);
    const bool powered = power_.Get(power::kCurrentPstate) != 0;
    // A power-up asked for just before may still be under way: the GPU's registers answer once
    // the trellis has finished the change.
    if (powered)
        Poll(windows_[window::kTrellis], trellis::kPstate.offset, 0, 0x10, 1000,
             "gvfPollTrellisReg", true);
    if (powered) {
        uint32_t saved[3];
        for (uint32_t t = 0; t < 3; t++)
            saved[t] = gpu_.Read(gpu::kSlotSelect[t]);
        DecodeFault();
        for (uint32_t t = 0; t < 3; t++)
            gpu_.Write(gpu::kSlotSelect[t], saved[t]);
    }
    const bool quiesce = settings_.haltOnQuiesce != 0;
    if (quiesce)
        Quiesce();
    ClearTaState();
    if (host) {
        // The host resets the scheduler as well: a partial render that waits for a 3D slot is
        // forgotten, and so are recovery requests raised meanwhile.
        Locked lock(port_, Lock::kCompletion);
        kickWords_.fill(0);
        words_[Index(Thread::kRecovery)].store(0);
    }
    if (powered && !waitIdlePrinted_) {
        waitIdlePrinted_ = true;
        Log("%s is NOT Implemented for %s", "GVFHALWaitForIdle", "Glade");
    }
    if (host)
        port_.CleanInvalidateAll();
    else
        FaultReport();
    // Hand over to the host, which resets the GPU and then acknowledges.
    requests_.Set<uint32_t>(offsetof(sHostRequestBlock, hostRequestedCopy), host ? 1u : 0u);
    requests_.Set<uint32_t>(offsetof(sHostRequestBlock, firmwareWaiting), 1);
    requests_.Set<uint64_t>(
        offsetof(sHostRequestBlock, recoveryToken),
        requests_.Get<uint64_t>(offsetof(sHostRequestBlock, recoveryToken)) + 1);
    Doorbell();
    while (requests_.Get<uint32_t>(offsetof(sHostRequestBlock, hostAcknowledge)) == 0) {
        SecureFlush();
        port_.Ticks();
    }
    port_.CleanInvalidateAll();
    requests_.Set<uint32_t>(offsetof(sHostRequestBlock, hostAcknowledge), 0);
    requests_.Set<uint32_t>(offsetof(sHostRequestBlock, firmwareWaiting), 0);
    bool poweredNow = power_.Get(power::kCurrentPstate) != 0;
    // The GPU's reset restarted its energy counters: the next period counts from here.
    if (poweredNow && estimatorRunning_)
        for (uint32_t k = 0; k < 2; k++)
            energySeen_[k] = ReadPair(gpu_, gpu::kEnergyLow[k].offset, gpu::kEnergyHigh[k].offset);
    bindings_.fill(kNoBuffer);
    // Not quiesced, the background thread may be in the middle of a pass over the channels and
    // slots that the host's recovery resets: the recovery waits for that walk to end, and keeps
    // the thread out of its next one until the reset is done.
    const bool background = host && !quiesce && port_.Take(Lock::kBackground);
    if (host) {
        // A power-down that the power thread had under way when the recovery began finishes
        // before that thread takes the quiesce, or, with the threads not quiesced, before it
        // gives up the power lock: only a GPU still powered then is powered down. Not quiesced,
        // the interrupt thread may also be in the middle of its walk, which reads and acknowledges
        // the GPU's registers and fills the interrupt snapshot under the register handshake lock:
        // the power-down and the reset of that snapshot wait for the walk to end.
        {
            Locked power(port_, Lock::kPower);
            Locked registers(port_, Lock::kRegisters);
            if (power_.Get(power::kCurrentPstate) != 0)
                PowerOff(0, false);
            ResetScheduler();
        }
        // The reset leaves no slot with work, so a slot's word from before it names a stall
        // that is gone: kept, it would hold back every start, and with nothing running no scan
        // would ever clear it.
        ClearProgressWords();
        recovery_.Set<uint32_t>(offsetof(sRecoveryBlock, hostRequest), 0);
    } else {
        // The recovery's time closes the period's accounting as idle time; one control step
        // then picks the p-state again and counts busy time from here. Not quiesced, the power
        // thread may be in the middle of its own step over the same period: this one waits for
        // it under the power lock, so that no period is closed twice or from a stale copy, and
        // the power it leaves is the one that counts from here.
        {
            Locked power(port_, Lock::kPower);
            poweredNow = power_.Get(power::kCurrentPstate) != 0;
            if (poweredNow)
                StopPerformanceSampling();
            CloseResidency();
            MarkBusyIdle();
            if (poweredNow)
                Tick(true);
        }
        RefreshSettings(true);
        if (poweredNow) {
            InitSequence();
            gpu_.Write(gpu::kInterruptEnable, interruptEnable_);
        }
        ClearProgressWords();
        Raise(Thread::kBackground, ev::kKickAll);
        BusyAccounting(false, 0);
    }
    recovering_ = false;
    if (quiesce) {
        Resume();
    } else {
        if (!host)
            PostRecoveryFixUp();
        else {
            ResetChannels();
            phase_ = phase::kOff;
        }
        recovery_.Set<uint32_t>(0, kRecoveryNone);
    }
    if (background)
        port_.Release(Lock::kBackground);
    // As after a power-up: the types with work in flight are busy again, and the scheduling pass
    // takes that work up.
    EndIdleIntervals();
    port_.SetLine(kLineGpu, true);
    port_.SetLine(kLineQic, true);
    port_.HoldHostMessages(false);
    Raise(Thread::kBackground, ev::kKickTa);
}

}  // namespace raster
