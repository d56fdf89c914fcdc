// The kick pass: drain the device-control ring, take a bounded batch of queue references from the
// submission rings, hand them to the channels and start what can start.

#include <cstring>

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
// Entries taken from one ring, by type, before the pass turns to the next type's ring, so the
// types at one priority interleave.
constexpr uint32_t kBatch[3] = {2, 3, 3};
// A type's entries are taken while fewer than this many have been taken in the pass.
constexpr uint32_t kBudget[3] = {20, 20, 4};
}  // namespace

// A ring is empty when the low bytes of the words at 0 (consumer) and 16 (producer) agree. A ring
// the host has not mapped counts as empty. The rings are only read here, so the answer holds only
// until the host adds an entry.
bool Raster::RingsIdle() {
    for (uint32_t p = 0; p < kPriorities; p++)
        for (uint32_t t = 0; t < kCommandTypes; t++) {
            HostRegion h =
                Region(control_.Get<uint64_t>(control::SubmissionRing(p, t)), sizeof(sRingHeader));
            if (h.valid() && (h.Get<uint32_t>(0) & 0xFF) != (h.Get<uint32_t>(16) & 0xFF))
                return false;
        }
    HostRegion h = Region(control_.Get<uint64_t>(control::kDeviceControlRing), sizeof(sRingHeader));
    return !h.valid() || (h.Get<uint32_t>(0) & 0xFF) == (h.Get<uint32_t>(16) & 0xFF);
}

// Both kinds of ring are read up to the producer index seen at the start, so a host that keeps
// adding entries cannot prolong the pass. An argument above 2 skips the submission rings, while
// device control and the channels still run.
void Raster::KickPass(uint32_t argument) {
    // The pass's own view of one ring. The consumer index lives here and is only written out to
    // the header, never read back, so a host that rewrites the header cannot move the pass within
    // the ring.
    struct Ring {
        HostRegion header;
        uint64_t entries = 0;
        uint32_t consumer = 0, snapshot = 0;
    };
    Ring submission[kPriorities][kCommandTypes];
    for (uint32_t p = 0; p < kPriorities; p++)
        for (uint32_t t = 0; t < kCommandTypes; t++) {
            Ring& r = submission[p][t];
            const uint32_t at = control::SubmissionRing(p, t);
            r.header = Region(control_.Get<uint64_t>(at), sizeof(sRingHeader));
            r.entries = control_.Get<uint64_t>(at + 8);
            if (r.header.valid()) {
                // The header leaves the cache before its indices are read, or an old producer
                // index could hide new entries. The masks keep both indices within 0 to 255.
                port_.CleanInvalidate(r.header.base(), sizeof(sRingHeader));
                r.consumer = r.header.Get<uint32_t>(0) & 0xFF;
                r.snapshot = r.header.Get<uint32_t>(16) & 0xFF;
            }
        }
    Ring control;
    control.header =
        Region(control_.Get<uint64_t>(control::kDeviceControlRing), sizeof(sRingHeader));
    control.entries = control_.Get<uint64_t>(control::kDeviceControlRing + 8);
    if (control.header.valid()) {
        port_.CleanInvalidate(control.header.base(), sizeof(sRingHeader));
        control.consumer = control.header.Get<uint32_t>(0) & 0xFF;
        control.snapshot = control.header.Get<uint32_t>(16) & 0xFF;
    }
    // This flag stays 1 from before the first entry is taken until the channels have run. The
    // barriers order its two writes against the memory accesses around them.
    status_.Set(status::kRingsInProgress, 1u);
    platform::DataBarrier();
    Trace(274, 0, control.snapshot, control.consumer);
    SecureFlush();

    // Device control is drained in full, without a budget and ahead of the submissions, so the
    // settings it carries are in force before this pass takes new work.
    while (control.header.valid() && control.consumer != control.snapshot) {
        if (const uint8_t* e =
                port_.Host(control.entries + control.consumer * sizeof(sDeviceControlEntry),
                           sizeof(sDeviceControlEntry))) {
            port_.CleanInvalidate(e, sizeof(sDeviceControlEntry));
            DeviceControl(e);
        }
        // The index advances even when the entry's address is not in host memory. Otherwise one
        // bad entry would hold up the ring for good.
        control.consumer = RingNext(control.consumer);
        control.header.Set<uint32_t>(0, control.consumer);
    }

    bool left = false;
    if (argument <= 2) {
        // The counts run across all priorities. Priority 0 is served first, so entries there can
        // use up a type's budget and leave none for the later priorities in this pass.
        uint32_t taken[3] = {};
        for (uint32_t p = 0; p < kPriorities; p++) {
            // Rounds over the types repeat until none of them can take an entry, and only then
            // does the next priority follow. With 25 type 0 entries waiting at priority 0, ten
            // rounds take 20, the next finds the budget spent and sets `left`, and 5 stay in the
            // ring.
            for (bool progress = true; progress;) {
                progress = false;
                for (uint32_t t = 0; t < kCommandTypes; t++) {
                    Ring& r = submission[p][t];
                    if (!r.header.valid() || r.consumer == r.snapshot)
                        continue;
                    if (taken[t] >= kBudget[t]) {
                        left = true;
                        continue;
                    }
                    for (uint32_t k = 0; k < kBatch[t] && r.consumer != r.snapshot; k++) {
                        const uint8_t* e =
                            port_.Host(r.entries + r.consumer * sizeof(sSubmissionEntry),
                                       sizeof(sSubmissionEntry));
                        if (e != nullptr) {
                            port_.CleanInvalidate(e, sizeof(sSubmissionEntry));
                            Submit(Snapshot<sSubmissionEntry>(e), t);
                        }
                        r.consumer = RingNext(r.consumer);
                        r.header.Set<uint32_t>(0, r.consumer);
                        taken[t]++;
                        progress = true;
                    }
                }
            }
        }
    }
    BusyAccounting(false, 0);
    // The channels run even when nothing was taken, since rows bound by earlier passes may have
    // become free to go on.
    RunChannels();
    // Work stays behind either because a budget ran out or because Submit found no free row. The
    // flag is cleared before the event is raised, so the next pass starts with it clear.
    if (stopFlag_ || left) {
        stopFlag_ = false;
        Raise(Thread::kBackground, ev::kKickAll);
    }
    status_.Set(status::kRingsInProgress, 0u);
    platform::DataBarrier();
}

// Hands one queue reference to a channel row. Each early return drops the entry, because KickPass
// moves the consumer on whatever happens here.
void Raster::Submit(const sSubmissionEntry& entry, uint32_t type) {
    if (entry.type != type)
        return;
    uint8_t* record = port_.Host(entry.queue, sizeof(sQueueRecord));
    if (record == nullptr)
        return;
    HostRegion queue(record, entry.queue, sizeof(sQueueRecord));
    // The entry says whether the host has changed the record. If so, cached contents must go
    // before any field is read.
    if (entry.changed != 0)
        port_.CleanInvalidate(record, sizeof(sQueueRecord));
    // A queue whose ring-position block is not in the host's memory has no commands to read: the
    // entry is consumed as one naming no queue, and the record is left as it is.
    if (port_.Host(queue.Get<uint64_t>(offsetof(sQueueRecord, ring)), sizeof(sQueueRing)) ==
        nullptr)
        return;
    Trace(273, 0, entry.queue, entry.producer);
    const uint64_t statusBlock = queue.Get<uint64_t>(offsetof(sQueueRecord, statusBlock));
    if (uint8_t* s = statusBlock ? port_.Host(statusBlock, 32) : nullptr)
        s[2] = kQueueStateKicked;
    // Only a queue with nothing in flight that is not yet active is activated. A queue already at
    // work keeps its slot selector.
    if (queue.Get<uint32_t>(offsetof(sQueueRecord, inFlight)) == 0 &&
        queue.Get<uint32_t>(offsetof(sQueueRecord, active)) == 0) {
        queue.Set<uint32_t>(offsetof(sQueueRecord, active), 1);
        // A negative selector means none is chosen yet. Class 0 gets 0 and class 3 gets 2. Other
        // classes alternate by the parity of a shared counter: a count of 4 gives 1, and the next,
        // 5, gives 2.
        if (type == kTypeCompute && queue.Get<int32_t>(offsetof(sQueueRecord, slotSelector)) < 0) {
            const uint32_t cls = queue.Get<uint32_t>(offsetof(sQueueRecord, priority));
            int32_t selector = 0;
            if (cls == 3) {
                selector = 2;
            } else if (cls != 0) {
                const uint32_t alternate = control_.Get(control::kComputeSelector);
                selector = 1 + static_cast<int32_t>(alternate & 1);
                control_.Set(control::kComputeSelector, alternate + 1);
            }
            queue.Set<int32_t>(offsetof(sQueueRecord, slotSelector), selector);
        }
    }
    queue.Set<uint32_t>(offsetof(sQueueRecord, producer), entry.producer);
    // The ring pointer is read from host memory again, so it is checked again before the write.
    if (uint8_t* ring =
            port_.Host(queue.Get<uint64_t>(offsetof(sQueueRecord, ring)), sizeof(sQueueRing)))
        Publish<uint32_t>(ring + offsetof(sQueueRing, producer), entry.producer);
    queue.Set<uint32_t>(offsetof(sQueueRecord, kicked), 1);
    const int32_t row = BindRow(entry.queue, type, entry.channel & 0xFF);
    // This result is told apart before the sign test, so it does not set `stopFlag_` and asks for
    // no further pass.
    if (row == kUnreadableQueue)
        return;  // The host moved the ring-position block out of its memory meanwhile.
    if (row < 0) {
        stopFlag_ = true;  // No row free: the queue is taken again on the next pass.
        return;
    }
    Resolve(static_cast<uint32_t>(row));
}

void Raster::RunChannels() {
    // Rows whose barriers may have cleared since, and rows that can start work.
    for (uint32_t t = 0; t < kCommandTypes; t++)
        ScrubRows(t);
    for (uint32_t i = 0; i < kRows; i++)
        if (rows_[i].bound) {
            // The order matters: a blocked row's wait is checked first, then completion is
            // handled, and the release comes last because completion may be what empties the row.
            if (rows_[i].blocked)
                WaitCheck(i);
            CompleteRow(i);
            ReleaseRowIfEmpty(i);
        }
    Raise(Thread::kInterrupt, ev::kSchedule);
}

// Carries out one device-control entry, still in host memory. Cases that call SamplerPause end by
// releasing the scheduler lock, which the pause leaves held; a new exit from such a case must
// release it too.
void Raster::DeviceControl(const uint8_t* e) {
    uint32_t type;
    std::memcpy(&type, e, 4);
    // Fields are copied bytewise because the entry is packed: 64-bit values sit at offsets such as
    // 4, 12 and 20.
    auto u32 = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, e + at, 4);
        return v;
    };
    auto u64 = [&](uint32_t at) {
        uint64_t v;
        std::memcpy(&v, e + at, 8);
        return v;
    };
    switch (type) {
    case kDcCounterRing: {
        SamplerPause();
        control_.Set(control::kCounterRing, u64(4));
        control_.Set(control::kCounterRingSize, u32(12));
        // A buffer taken away leaves what the firmware wrote into it in memory.
        const uint64_t oldStaging = control_.Get(control::kCounterStaging);
        // This must precede the two writes below, which replace the only record of the old
        // buffer's address and size.
        if (u64(20) == 0 && oldStaging != 0) {
            const uint32_t oldSize = control_.Get(control::kCounterStagingSize);
            if (const uint8_t* old = port_.Host(oldStaging, oldSize))
                port_.CleanInvalidate(old, oldSize);
        }
        control_.Set(control::kCounterStaging, u64(20));
        control_.Set(control::kCounterStagingSize, u32(28));
        status_.Set(status::kCounterReadOffset, 0u);
        status_.Set(status::kCounterWriteOffset, 0u);
        // Seven bytes from the ring mode on are cleared, so the host must send its sampling
        // settings after the ring, not before.
        std::memset(control_.At(control::kCounterRingMode.offset, 7), 0, 7);
        Trace(1538, 0);
        port_.Release(Lock::kScheduler);
        break;
    }
    case kDcSamplingSettings:
        SamplerPause();
        control_.Set(control::kCounterInterval, u32(4));
        control_.Set(control::kCounterRingMode, e[8]);
        control_.Set(control::kCounterFlags, e[9]);
        control_.Set(control::kCounterOptions, e[10]);
        status_.Set(status::kCounterReadOffset, 0u);
        status_.Set(status::kCounterWriteOffset, 0u);
        Trace(1539, 0);
        port_.Release(Lock::kScheduler);
        break;
    case kDcCountersProgram: {
        // Option bit 2 enables the counters without a sampling buffer or its set-up. Without that
        // bit a buffer is required, and the counters stay disabled while the background is marked
        // quiesced.
        const bool keepAll = (control_.Get(control::kCounterOptions) & 4) != 0;
        if (control_.Get(control::kCounterRing) != 0 &&
            (keepAll || control_.Get(control::kSamplingBuffer) != 0)) {
            ProgramCounters();
            uint8_t enabled = 1;
            if (!keepAll) {
                SamplingSetup();
                enabled = control_.Get(control::kBackgroundQuiesced) == 0 ? 1 : 0;
            }
            control_.Set(control::kCountersEnabled, enabled);
        }
        Trace(1540, 0);
        break;
    }
    case kDcCounterList: {
        SamplerPause();
        // The host's count is bounded by the room in the control region.
        uint32_t count = status_.Get(status::kCounterSetupLength);
        if (count > control::kCounterListCapacity)
            count = control::kCounterListCapacity;
        control_.Set(control::kCounterListLength, count);
        std::memcpy(control_.At(control::kCounterList, count * 32),
                    status_.At(status::kCounterSetupList, count * 32), count * 32);
        Trace(1542, 0, count);
        port_.Release(Lock::kScheduler);
        break;
    }
    case kDcGrowReply: {
        const auto reply = Snapshot<sGrowReply>(e);
        const uint64_t token = requests_.Get<uint64_t>(offsetof(sHostRequestBlock, recoveryToken));
        Trace(32, 0, reply.grow, reply.taSlot, reply.token);
        if (reply.token != token || reply.taSlot >= 2)
            break;  // A stale reply, or one for a TA slot that does not exist.
        const uint32_t slot = reply.taSlot;
        const uint32_t render = renderIndex_[slot] & 1;
        HostRegion ta = classBlocks_[kTypeTa];
        if (reply.grow != 0) {
            // The buffer may have been unbound since the request. Then nothing grows, but the
            // reply is still recorded as granted.
            const uint32_t id = bindings_[slot];
            if (id < kNoBuffer && bufferMap_[id] != 0) {
                Locked lock(port_, Lock::kRegisters);
                Grow(Region(bufferMap_[id], sizeof(sParameterBuffer)), reply.context);
            }
            ta.Set<uint32_t>(classblock::kGrowStatus + 24 * render, kGrowGranted);
        } else {
            ta.Set<uint32_t>(classblock::kGrowStatus + 24 * render, kGrowRefused);
        }
        // Raised only after the grow status is written, since the thread it wakes needs the host's
        // answer.
        Raise(Thread::kInterrupt, ev::kOutOfMemory);
        break;
    }
    case kDcResumeQueue: {
        HostRegion queue = Region(u64(12), sizeof(sQueueRecord));
        Trace(26, 0, u32(4));
        if (!queue.valid())
            break;
        port_.CleanInvalidate(queue.base(), sizeof(sQueueRecord));
        // Pauses nest: going from 3 to 2 leaves the queue paused, and only the last resume, from 1
        // to 0, frees its rows and raises an event. A count already at 0 also resumes.
        const uint32_t pauses = queue.Get<uint32_t>(offsetof(sQueueRecord, pauses));
        if (pauses > 0)
            queue.Set<uint32_t>(offsetof(sQueueRecord, pauses), pauses - 1);
        if (pauses_ > 0)
            pauses_--;
        if (pauses <= 1) {
            for (Row& r : rows_)
                if (r.bound && r.queue == queue.address())
                    r.paused = false;
            Raise(Thread::kBackground, u32(4) == 1 ? 2u : u32(4) == 2 ? 4u : 1u);
        }
        break;
    }
    case kDcIdlePowerDown:
        settings_.idlePowerDown = u32(4);
        if (u32(4) == 0)
            PowerKick();
        break;
    case kDcPowerEvent12:
        Raise(Thread::kPower, 0x1000);
        break;
    case kDcPowerEvent13:
        Raise(Thread::kPower, 0x2000);
        break;
    case kDcCounterReport:
    case kDcCounterCancel: {
        // One byte, so at most 255: the last record ends at 16 * 255 + 16 = 4096, exactly the size
        // of the region mapped below.
        const uint32_t index = e[20];
        HostRegion records = Region(control_.Get(control::kEventRecords), 256 * 16);
        if (records.valid()) {
            if (type == kDcCounterReport) {
                records.Set<uint32_t>(16 * index, u32(16));
                // The record's second word holds the awaited value. On a match all four banks are
                // signalled and both words cleared; otherwise the record waits for a later report.
                if (records.Get<uint32_t>(16 * index) == records.Get<uint32_t>(16 * index + 4)) {
                    for (uint32_t b = 0; b < 4; b++)
                        gpu_.Write(Register32{gpu::kEventSignal + 4ull * index +
                                              b * gpu::kCounterBankStride},
                                   1u);
                    Trace(277, 0, index);
                    records.Set<uint64_t>(16 * index, 0);
                }
            } else {
                for (uint32_t b = 0; b < 4; b++)
                    gpu_.Write(
                        Register32{gpu::kEventSignal + 4ull * index + b * gpu::kCounterBankStride},
                        2u);
                Trace(283, 0, index);
                records.Set<uint64_t>(16 * index, 0);
            }
        }
        // The host's completion word is written last, and even when there are no event records, so
        // a host waiting on it is not left hanging.
        if (uint8_t* p = port_.Host(u64(4), 4))
            Publish<uint32_t>(p, u32(12));
        break;
    }
    case kDcReinitialise:
        std::memcpy(control_.At(0x160, 16), e + 4, 16);
        // Registers cannot be reached while the GPU is off. Then only the copy is made, and the
        // sequence runs at the next power-up.
        if (power_.Get(power::kCurrentPstate) != 0) {
            InitSequence();
            // The GPU-time offset has a register of its own; 0x10A00 keeps the interrupt enable.
            gpu_.Write(gpu::kInterruptEnable, interruptEnable_);
        }
        break;
    case kDcContextRelease:
        // The firmware keeps no table of context slots and their tags to release here (address
        // spaces are switched per use, address_space.cpp); what the host relies on is that the
        // firmware's writes reach memory.
        port_.CleanInvalidateAll();
        platform::DataBarrier();
        break;
    case kDcSettingsChanged:
        settingsChanged_ = true;
        break;
    case kDcInterfaceVersion:
        interfaceVersion_ = u64(4);
        break;
    case kDcSamplerStartCheck:
        SourcesStartCheck();
        break;
    case kDcSamplerStop:
        SourcesStop();
        break;
    case kDcSamplingStop:
        SamplerPause();
        // The counters are stopped only if they were set up and the GPU has power, but the lock is
        // released either way.
        if (control_.Get(control::kSamplingConfigured) != 0 &&
            power_.Get(power::kCurrentPstate) != 0)
            StopCounters();
        Trace(1541, 0);
        port_.Release(Lock::kScheduler);
        break;
    // The host keeps the source records and their selector lists in the status region, where
    // the firmware reads them: there is nothing to copy, only each source to trace.
    case kDcSourceSetup: {
        const uint32_t count = e[20] < kMaxSources ? e[20] : kMaxSources;
        for (uint32_t i = 0; i < kMaxSources; i++)
            Trace(i < count ? 1545 : 1546, 0, i);
        // Clearing this lets the next request to program the counters enable them.
        control_.Set(control::kBackgroundQuiesced, 0u);
        break;
    }
    case kDcSourceSelectors:
        for (uint32_t i = 0; i < kMaxSources; i++)
            Trace(1547, 0, i);
        break;
    default:
        break;  // Consumed without effect.
    }
}

}  // namespace raster
