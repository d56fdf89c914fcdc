// What is particular to TA, 3D and compute work: the start, ready and completion hooks, the
// in-flight counts that the host reads, and the busy and idle time that the power code uses.

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

bool Raster::HealthTest() {
    const uint32_t state = recovery_.Get<uint32_t>(0);
    if (state == kRecoverySuspected) {
        bool any = false;
        for (uint32_t t = 0; t < 3; t++) {
            if (control_.Get(control::kInFlight[t]) != 0)
                continue;
            for (uint32_t g = 0; g < kProgressGroups[t]; g++) {
                const uint32_t at = classblock::kProgress[t] + 24 * g;
                if (classBlocks_[t].Get<uint32_t>(at) != 0) {
                    classBlocks_[t].Set<uint32_t>(at, 0);
                    any = true;
                }
            }
        }
        if (any)
            Raise(Thread::kRecovery, ev::kRecoverHang);
    }
    if (recovery_.Get<uint32_t>(0) != kRecoveryNone)
        return false;
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t g = 0; g < kProgressGroups[t]; g++)
            if (classBlocks_[t].Get<uint32_t>(classblock::kProgress[t] + 24 * g) != 0)
                return false;
    return true;
}

void Raster::CountInFlight(uint32_t type, uint32_t priority, int32_t delta,
                           const HostRegion& queue) {
    const uint32_t total = control_.Get(control::kInFlight[type]);
    control_.Set(control::kInFlight[type], static_cast<uint32_t>(total + delta));
    uint32_t field = type;
    if (type == kTypeCompute) {
        const int32_t selector = queue.Get<int32_t>(offsetof(sQueueRecord, slotSelector));
        field = 2 + static_cast<uint32_t>(selector < 0 ? 0 : selector % 3);
    }
    uint64_t word = control_.Get(control::kPerPriority[field]);
    const uint32_t shift = 16 * (priority & 3);
    uint32_t count = (word >> shift) & 0xFFFF;
    if (delta < 0 && count < static_cast<uint32_t>(-delta)) {
        // The host's counts and ours disagree: report it and keep the count at 0.
        Log("Underflow of perpriority_inflight_commands[%d] = 0x%x num_commands 0x%x", priority,
            count, -delta);
        count = 0;
    } else {
        count = static_cast<uint32_t>(count + delta);
    }
    word = (word & ~(0xFFFFull << shift)) | (uint64_t{count & 0xFFFF} << shift);
    control_.Set(control::kPerPriority[field], word);
    const uint32_t own = queue.Get<uint32_t>(offsetof(sQueueRecord, inFlight));
    queue.Set<uint32_t>(offsetof(sQueueRecord, inFlight),
                        delta < 0 && own < static_cast<uint32_t>(-delta) ? 0 : own + delta);
    if (queue.Get<uint32_t>(offsetof(sQueueRecord, separatelyCounted)) != 0) {
        const uint32_t separate = control_.Get(control::kSeparateInFlight[type]);
        control_.Set(control::kSeparateInFlight[type], static_cast<uint32_t>(separate + delta));
    }
}

// Nothing of the type in flight at a higher priority than the queue's: the shares follow the
// per-priority counts.
void Raster::PriorityHint(uint32_t type, uint32_t priority, const HostRegion& queue) {
    if (status_.Get(status::kShareFlags) == 0 && (Config32(config::kArbitration) & 1) == 0 &&
        (RequestWord(type, queue) & ((1ull << (16 * (priority & 3))) - 1)) == 0)
        ComputeShares();
}

bool Raster::StartHook(uint32_t type, uint32_t rowIndex, uint32_t entry) {
    if (!StartGate(type))
        return false;
    if (idle_[type].idle != 0) {
        idle_[type].accumulated += Now() - idle_[type].start;
        idle_[type].idle = 0;
        if (idle_[3].idle != 0) {
            idle_[3].accumulated += Now() - idle_[3].start;
            idle_[3].idle = 0;
        }
    }
    if (type == kTypeTa)
        BufferRequest(rowIndex, entry, kRequestGrow);
    const Row& r = rows_[rowIndex];
    HostRegion queue = Region(r.queue, sizeof(sQueueRecord));
    CountInFlight(type, r.priority, +1, queue);
    PriorityHint(type, r.priority, queue);
    BusyAccounting(true, r.priority);
    return true;
}

// The parameter-buffer request that a TA command carries, once: its pages are taken from the host's
// ring, or the buffer is marked to shrink, which the command's ready hook then carries out.
void Raster::BufferRequest(uint32_t rowIndex, uint32_t entry, uint32_t kind) {
    uint8_t* command = CommandPointer(rowIndex, rows_[rowIndex].entries[entry].commandIndex);
    if (command == nullptr)
        return;
    uint8_t* word = command + offsetof(sChannelCommand, bufferRequest);
    const uint64_t item = Snapshot<uint64_t>(word);
    if (item == 0 || (item & kRequestDone) != 0)
        return;
    const HostRegion request = Region(item, sizeof(sBufferRequest));
    if (!request.valid())
        return;
    port_.CleanInvalidate(request.base(), sizeof(sBufferRequest));
    const auto r = Snapshot<sBufferRequest>(request.base());
    if (r.kind != kRequestGrow && r.kind != kRequestResize) {
        Log("Unknown parameter buffer request kind %u on channel %p", r.kind,
            reinterpret_cast<void*>(rows_[rowIndex].queue));
        Publish<uint64_t>(word, item | kRequestDone);
        port_.Clean(word, 8);
        return;
    }
    if (r.kind != kind)
        return;
    if (const HostRegion d = Region(r.descriptor, sizeof(sParameterBuffer)); d.valid()) {
        Locked lock(port_, Lock::kRegisters);
        if (kind == kRequestResize && r.shrink != 0) {
            d.Set<uint32_t>(offsetof(sParameterBuffer, rebuild), 1);
        } else {
            const uint32_t added = Fill(d, 0, false, r.pages);
            Trace(16, 0, r.descriptor, added);
        }
    }
    Publish<uint64_t>(word, item | kRequestDone);
    port_.Clean(word, 8);
}

uint32_t Raster::ReadyHook(uint32_t type, const sChannelCommand& command, uint32_t rowIndex,
                           uint32_t entry) {
    if (type == kType3d && (command.flags & kCmdSecondPass) != 0)
        return 2;
    if (type != kTypeTa || command.record == 0)
        return 1;
    BufferRequest(rowIndex, entry, kRequestResize);
    // A TA command whose buffer is to shrink waits until the buffer holds no binned pages, and
    // then has it rebuilt from the host's ring.
    const uint8_t* record = port_.Host(command.record, kCommandLayouts[kKindTa].size);
    const uint64_t descriptor = record ? Snapshot<uint64_t>(record + ta::kParameterBuffer) : 0;
    HostRegion d = Region(descriptor, sizeof(sParameterBuffer));
    if (!d.valid() || d.Get<uint32_t>(offsetof(sParameterBuffer, rebuild)) == 0)
        return 1;
    Locked lock(port_, Lock::kRegisters);
    if (d.Get<uint32_t>(offsetof(sParameterBuffer, loadedId)) ==
        d.Get<uint32_t>(offsetof(sParameterBuffer, id)))
        StoreBack(d);
    if (d.Get<uint32_t>(offsetof(sParameterBuffer, counterA)) !=
        d.Get<uint32_t>(offsetof(sParameterBuffer, counterB)))
        return 3;
    Rebuild(d, 0);
    return 1;
}

// The end of a batch of retired commands of one queue.
void Raster::CompleteBatch(uint32_t type, uint32_t rowIndex, uint32_t count) {
    Row& r = rows_[rowIndex];
    HostRegion queue = Region(r.queue, sizeof(sQueueRecord));
    if (!queue.valid())
        return;
    // Stamp-only entries never counted as in flight on the GPU.
    uint32_t work = 0;
    for (uint32_t k = 0, i = (r.retire + kEntries - count) % kEntries; k < count;
         k++, i = (i + 1) % kEntries)
        if (r.entries[i].type <= kCmdCompute)
            work++;
    if (work != 0)
        CountInFlight(type, r.priority, -static_cast<int32_t>(work), queue);
    // All work of the type still in flight is of this queue's own priorities: the rows of the
    // type's highest priority with work are no longer held back.
    const uint64_t inFlight = RequestWord(type, queue);
    if (inFlight != 0 &&
        (inFlight & ~queue.Get<uint64_t>(offsetof(sQueueRecord, priorityMask))) == 0) {
        uint32_t p = 0;
        while (p < kPriorities - 1 && (inFlight >> (16 * p) & 0xFFFF) == 0)
            p++;
        const Mask128& rows = rowsOf_[type % 3][p];
        for (uint32_t k = 0; k < 2; k++)
            control_.Set(control::kPendingKick[k],
                         control_.Get(control::kPendingKick[k]) & ~rows.word(k));
        if (TraceEnabled(32))
            Trace(1312, 0, type, p);
    }
    if (work != 0)
        PriorityHint(type, r.priority, queue);

    // The host's read position follows the last retired command.
    const uint64_t ringAddress = queue.Get<uint64_t>(offsetof(sQueueRecord, ring));
    if (uint8_t* ring = port_.Host(ringAddress, sizeof(sQueueRing))) {
        const uint32_t size = Snapshot<sQueueRing>(ring).size;
        const uint32_t next = size ? (r.finishedPosition + 1) % size : r.finishedPosition + 1;
        Publish<uint32_t>(ring + offsetof(sQueueRing, read), next);
    }
    if (queue.Get<uint32_t>(offsetof(sQueueRecord, inFlight)) == 0 &&
        queue.Get<uint32_t>(offsetof(sQueueRecord, kicked)) == 0)
        queue.Set<uint32_t>(offsetof(sQueueRecord, active), 0);
    if (updatedRows_.any()) {
        sFirmwareEvent event{};
        event.type = kEventStamps;
        event.stamps.rows[0] = updatedRows_.word(0);
        event.stamps.rows[1] = updatedRows_.word(1);
        updatedRows_.reset();
        PostEvent(event);
    }
    BusyAccounting(false, r.priority);
    IdleStep(type);
}

// Whether the GPU counts as busy for the performance-state controller. Time with nothing in flight
// is idle, as is time with only priority-3 work.
void Raster::BusyAccounting(bool starting, uint32_t priority) {
    uint64_t any = 0;
    for (uint32_t f = 0; f < 5; f++)
        any |= control_.Get(control::kPerPriority[f]);
    uint32_t separate = 0;
    for (uint32_t t = 0; t < 3; t++)
        separate += control_.Get(control::kSeparateInFlight[t]);
    bool idle = any == 0 || ((any & 0xFFFFFFFFFFFFull) == 0 && separate == 0);
    if (starting && priority != 3)
        idle = false;
    if (idle) {
        MarkBusyIdle();
    } else if (busyIdle_) {
        power_.Set(power::kBusyStart, Now());
        power_.Set(power::kIdleFlag, 0u);
        busyIdle_ = false;
    }
}

// The change to idle: the busy interval ends and its time is added to the period's busy ticks.
void Raster::MarkBusyIdle() {
    if (busyIdle_)
        return;
    const uint64_t now = Now();
    power_.Set(power::kIdleStart, now);
    const uint64_t busyStart = power_.Get(power::kBusyStart);
    power_.Set(power::kBusyTicks,
               static_cast<uint32_t>(power_.Get(power::kBusyTicks) + (now - busyStart)));
    power_.Set(power::kIdleFlag, 1u);
    busyIdle_ = true;
}

void Raster::IdleStep(uint32_t type) {
    if (control_.Get(control::kInFlight[type]) != 0)
        return;
    // Nothing of the type in flight: no slot of it can be stalled. A word that the progress scan
    // set while its last command ran would otherwise fail the health test, and no new work of any
    // type would start. A suspected hang is then looked at again, whether or not a word was
    // cleared: the suspicion holds back all new work, and once nothing runs only the assessment
    // lifts it.
    for (uint32_t g = 0; g < kProgressGroups[type % 3]; g++)
        classBlocks_[type % 3].Set<uint32_t>(classblock::kProgress[type % 3] + 24 * g, 0);
    if (recovery_.Get<uint32_t>(0) == kRecoverySuspected)
        Raise(Thread::kRecovery, ev::kRecoverHang);
    if (idle_[type].idle != 0)
        return;
    idle_[type].idle = 1;
    idle_[type].start = Now();
    if (idle_[0].idle && idle_[1].idle && idle_[2].idle && !idle_[3].idle) {
        idle_[3].idle = 1;
        idle_[3].start = Now();
    }
}

void Raster::EndIdleIntervals() {
    const uint64_t now = Now();
    bool any = false;
    for (uint32_t t = 0; t < 3; t++) {
        if (control_.Get(control::kInFlight[t]) == 0)
            continue;
        any = true;
        if (idle_[t].idle) {
            idle_[t].accumulated += now - idle_[t].start;
            idle_[t].idle = 0;
        }
    }
    if (any && idle_[3].idle) {
        idle_[3].accumulated += now - idle_[3].start;
        idle_[3].idle = 0;
    }
    if (any && !recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

void Raster::StartIdleIntervals() {
    const uint64_t now = Now();
    for (auto& g : idle_) {
        if (!g.idle) {
            g.idle = 1;
            g.start = now;
        }
        if (g.window == 0)
            g.window = now;
    }
}

// The idle-time record that the host names: a valid record carries the groups over a restart;
// otherwise every type starts idle now.
void Raster::LoadIdleRecord() {
    using namespace abi::idletime;
    idleRecord_ = Region(control_.Get(control::kIdleTimeRecord), kSize);
    if (idleRecord_.valid() && idleRecord_.Get<uint32_t>(kValid) != 0) {
        for (uint32_t g = 0; g < 4; g++) {
            const uint32_t at = kGroups + kGroupSize * g;
            idle_[g].accumulated = idleRecord_.Get<uint64_t>(at + kAccumulated);
            idle_[g].start = idleRecord_.Get<uint64_t>(at + kStart);
            idle_[g].window = idleRecord_.Get<uint64_t>(at + kWindow);
            idle_[g].idle = idleRecord_.Get<uint32_t>(at + kIdle);
            idle_[g].busyPercent = idleRecord_.Get<uint32_t>(at + kBusyPercent);
        }
        return;
    }
    const uint64_t now = Now();
    for (IdleGroup& g : idle_)
        g = IdleGroup{0, now, now, 1, 0};
    if (idleRecord_.valid())
        idleRecord_.Set<uint32_t>(kValid, 1);
}

// Before an idle power-down: every type's idle interval runs and the record gets the four groups;
// the types with nothing in flight clear their stall states; the hardware scheduler's front end
// stops, and no parameter buffer stays bound.
void Raster::PrepareIdlePowerDown() {
    StartIdleIntervals();
    PublishIdle();
    for (uint32_t t = 0; t < 3; t++)
        IdleStep(t);
    gpu_.Write(gpu::kFrontEnd, 3u);
    Poll(gpu_, gpu::kFrontEnd.offset, 0, 1, 250, "FrontEndStop");
    bindings_.fill(kNoBuffer);
}

void Raster::PublishIdle() {
    using namespace abi::idletime;
    if (!idleRecord_.valid())
        return;
    for (uint32_t g = 0; g < 4; g++) {
        const uint32_t at = kGroups + kGroupSize * g;
        idleRecord_.Set<uint64_t>(at + kAccumulated, idle_[g].accumulated);
        idleRecord_.Set<uint64_t>(at + kStart, idle_[g].start);
        idleRecord_.Set<uint64_t>(at + kWindow, idle_[g].window);
        idleRecord_.Set<uint32_t>(at + kIdle, idle_[g].idle);
        idleRecord_.Set<uint32_t>(at + kBusyPercent, idle_[g].busyPercent);
    }
    port_.Clean(idleRecord_.base(), kSize);
}

}  // namespace raster
