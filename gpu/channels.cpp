// Channels as DAG rows: each host queue that has work is bound to a row whose entries follow its
// commands in order. Entries are appended as the queue's ring is read, made ready once their
// barriers and dependencies allow, started on a hardware slot, finished in any order and retired
// strictly in order, each retirement writing the command's stamp.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/raster.h"

namespace raster {

using namespace abi;

namespace {
constexpr uint32_t kScrubbed = 0xABCDABC0;
constexpr bool IsWork(uint32_t type) {
    return type <= kCmdCompute;
}
}  // namespace

uint8_t* Raster::CommandPointer(uint32_t row, uint32_t position) {
    const Row& r = rows_[row];
    const sQueueRecord queue = Snapshot<sQueueRecord>(port_.Host(r.queue, sizeof(sQueueRecord)));
    const uint8_t* ringBlock = port_.Host(queue.ring, sizeof(sQueueRing));
    if (ringBlock == nullptr)
        return nullptr;
    const sQueueRing ring = Snapshot<sQueueRing>(ringBlock);
    const uint32_t index = ring.size ? position % ring.size : position;
    return port_.Host(ring.commands + uint64_t{index} * sizeof(sChannelCommand),
                      sizeof(sChannelCommand));
}

sChannelCommand Raster::Command(uint32_t row, uint32_t position) {
    uint8_t* p = CommandPointer(row, position);
    if (p == nullptr)
        return sChannelCommand{.type = kCmdMarker};
    port_.CleanInvalidate(p, sizeof(sChannelCommand));
    return Snapshot<sChannelCommand>(p);
}

uint32_t Raster::ReadStamp(uint64_t address) {
    uint8_t* p = port_.Host(address, 4);
    if (p == nullptr)
        return 0;
    port_.CleanInvalidate(p, 4);
    return Snapshot<uint32_t>(p);
}

int32_t Raster::BindRow(uint64_t queue, uint32_t type, uint32_t channel) {
    int32_t free = -1;
    for (uint32_t i = 0; i < kRows; i++) {
        if (rows_[i].bound && rows_[i].queue == queue) {
            // The host changed the queue's priorities: the slots may have to change hands.
            const uint64_t mask =
                Snapshot<sQueueRecord>(port_.Host(queue, sizeof(sQueueRecord))).priorityMask;
            if (mask != rows_[i].priorityMask) {
                rows_[i].priorityMask = mask;
                ReevaluateMasks(i);
            }
            return static_cast<int32_t>(i);
        }
        if (!rows_[i].bound && free < 0)
            free = static_cast<int32_t>(i);
    }
    if (free < 0)
        return -1;
    const sQueueRecord record = Snapshot<sQueueRecord>(port_.Host(queue, sizeof(sQueueRecord)));
    const uint8_t* ringBlock = port_.Host(record.ring, sizeof(sQueueRing));
    if (ringBlock == nullptr)
        return kUnreadableQueue;
    const sQueueRing ring = Snapshot<sQueueRing>(ringBlock);
    // A row's entries come from the heap while it is bound: most channels never use most rows.
    auto* entries = static_cast<DagEntry*>(std::calloc(kEntries, sizeof(DagEntry)));
    if (entries == nullptr)
        return -1;
    Row& r = rows_[free];
    r = Row{};
    r.entries = entries;
    r.bound = true;
    r.queue = queue;
    r.type = type;
    r.priority = record.priority & 3;
    r.channel = channel;
    r.readCursor = ring.read;
    // The row starts at the DAG index of the first command it will see.
    const sChannelCommand first = Command(free, ring.read);
    r.firstIndex = r.append = r.ready = r.start = r.retire = r.scrub = first.dagIndex % kEntries;
    r.priorityMask = record.priorityMask;
    rowsOf_[type % 3][r.priority].set(free);
    AssignResources(static_cast<uint32_t>(free));
    return free;
}

// Reads the queue's new commands into the row. Returns false when a command names a channel that
// is not bound yet, so that the row waits.
bool Raster::WaitCheck(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    const sQueueRecord queue = Snapshot<sQueueRecord>(port_.Host(r.queue, sizeof(sQueueRecord)));
    while (r.readCursor != queue.producer) {
        const sChannelCommand c = Command(rowIndex, r.readCursor);
        const uint32_t index = c.dagIndex % kEntries;
        DagEntry& e = r.entries[index];
        if (c.type == kCmdStampWait) {
            // A stamp wait belongs to the command that follows it, whose DAG index it carries.
            if (!r.preparing && index == r.append) {
                e = DagEntry{};
                r.preparing = true;
            }
            const uint32_t current = ReadStamp(c.record);
            const bool reached = static_cast<int32_t>(c.wait.target - current) <= 0;
            if ((c.flags & kCmdBarrier) != 0) {
                e.hasBarriers = true;
            } else if (!reached) {
                // The command names the channel it waits for; find the row bound to it.
                uint32_t waitedRow = kRows;
                for (uint32_t i = 0; i < kRows && waitedRow == kRows; i++)
                    if (rows_[i].bound && rows_[i].channel == (c.wait.waitedRow & 0xFF))
                        waitedRow = i;
                if (waitedRow == kRows) {
                    r.blocked = true;
                    return false;
                }
                Row& w = rows_[waitedRow];
                DagEntry& waited = w.entries[c.wait.waitedIndex % kEntries];
                // Its stamp not reached and its entry not in flight: the waited-for command has
                // not been read from its channel yet, so this row waits until it is.
                if (waited.state == DagEntry::kRetired || waited.state == DagEntry::kFree) {
                    r.blocked = true;
                    return false;
                }
                uint32_t word = FreeChainWord();
                if (word == kChainWords) {
                    // The chain table is full: the row waits until a retirement frees a word.
                    // Looking once more after asking for the wake leaves no gap between the two.
                    chainWanted_.store(true);
                    word = FreeChainWord();
                    if (word == kChainWords) {
                        r.blocked = true;
                        return false;
                    }
                }
                chain_[word] = ChainWord{static_cast<uint16_t>(rowIndex),
                                         static_cast<uint16_t>(index), waited.chain, true};
                waited.chain = static_cast<uint16_t>(word + 1);
                e.waitCount++;
            }
            e.barrierCount++;
        } else {
            if (index != r.append) {
                // The host appended out of order: report it and drop the queue's remaining work.
                Log("DAG: Non Sequential Stamp Updates seen entryIdx 0x%x roots.dag 0x%x stampIdx "
                    "0x%x "
                    "stampValue 0x%x channel %p channelRingCommandIndex 0x%x",
                    index, r.append, c.dagIndex, c.stampValue, reinterpret_cast<void*>(r.queue),
                    r.readCursor);
                r.readCursor = queue.producer;
                break;
            }
            if (!r.preparing && e.state != DagEntry::kFree && e.state != DagEntry::kRetired)
                break;  // The row's 128 entries are all in flight: read on once one retires.
            if (!r.preparing)
                e = DagEntry{};
            r.preparing = false;
            const uint8_t barriers = e.barrierCount;
            const bool hasBarriers = e.hasBarriers;
            const uint32_t waits = e.waitCount;
            const uint16_t chain = e.chain;
            e = DagEntry{};
            e.barrierCount = barriers;
            e.hasBarriers = hasBarriers;
            e.waitCount = waits;
            e.chain = chain;
            e.state = DagEntry::kAppended;
            e.type = static_cast<uint8_t>(c.type);
            e.commandIndex = r.readCursor;
            SetRestart(rowIndex, index, 0);
            r.append = (r.append + 1) % kEntries;
            r.inFlight++;
            if (IsWork(c.type))
                r.lastWork = r.readCursor;
        }
        r.readCursor++;
        if (queue.producer == r.readCursor)
            break;
    }
    r.blocked = false;
    return true;
}

bool Raster::BarrierCheck(uint32_t rowIndex, uint32_t commandIndex, uint32_t count) {
    if (count == 0)
        return true;
    uint32_t position = commandIndex;
    uint32_t seen = 0;
    for (uint32_t step = 0; step < kEntries * 2 && seen < count; step++) {
        position--;
        const sChannelCommand c = Command(rowIndex, position);
        if (c.type == kCmdMarker || c.type == kCmdMarkerAlt)
            continue;
        if (c.type != kCmdStampWait) {
            Log("command type is %d channel %p commandIndex %d totalBarriers %d index %d", c.type,
                reinterpret_cast<void*>(rows_[rowIndex].queue), commandIndex, count, seen);
            return true;  // Malformed: nothing to wait for.
        }
        if ((c.flags & kCmdBarrier) != 0 &&
            static_cast<int32_t>(c.wait.target - ReadStamp(c.record)) > 0)
            return false;
        seen++;
    }
    return true;
}

// Makes appended entries ready in order, as far as their barriers allow. Entries without work are
// finished by the next scheduling pass: retirement and the in-flight counts belong to the interrupt
// thread, which may preempt this one anywhere.
void Raster::CompleteRow(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    bool withoutWork = false;
    while (r.ready != r.append) {
        DagEntry& e = r.entries[r.ready];
        if (e.hasBarriers && !BarrierCheck(rowIndex, e.commandIndex, e.barrierCount))
            break;
        e.state = DagEntry::kReady;
        withoutWork = withoutWork || (!IsWork(e.type) && e.waitCount == 0);
        readyCount_[r.priority & 3]++;
        std::atomic_signal_fence(std::memory_order_release);  // The state before the cursor.
        r.ready = (r.ready + 1) % kEntries;
    }
    if (withoutWork && !recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

// On the interrupt thread: the ready entries without work are finished in order, and the start
// cursor steps over those it stands on.
void Raster::FinishEntriesWithoutWork() {
    for (uint32_t i = 0; i < kRows; i++) {
        Row& r = rows_[i];
        if (!r.bound)
            continue;
        const uint32_t ready = r.ready;
        std::atomic_signal_fence(std::memory_order_acquire);
        for (uint32_t k = r.retire; k != ready; k = (k + 1) % kEntries) {
            const DagEntry& e = r.entries[k];
            if (e.state != DagEntry::kReady || IsWork(e.type) || e.waitCount != 0)
                continue;
            if (r.start == k)
                r.start = (k + 1) % kEntries;
            FinishEntry(i, k);
        }
    }
}

void Raster::Resolve(uint32_t rowIndex) {
    WaitCheck(rowIndex);
    CompleteRow(rowIndex);
    // Rows that waited for this one to be bound try again.
    for (uint32_t i = 0; i < kRows; i++) {
        if (i != rowIndex && rows_[i].bound && rows_[i].blocked && WaitCheck(i))
            CompleteRow(i);
    }
}

// The rows that the host's pending-kick masks name are tried only after all the others.
bool Raster::PickNext(uint32_t type, uint32_t priority, uint32_t slotMask, uint32_t& rowOut,
                      uint32_t& entryOut) {
    const uint64_t excluded[2] = {control_.Get(control::kPendingKick[0]),
                                  control_.Get(control::kPendingKick[1])};
    for (uint32_t pass = 0; pass < 2; pass++)
        if (PickNextIn(type, priority, slotMask, excluded, pass == 1, rowOut, entryOut))
            return true;
    return false;
}

bool Raster::PickNextIn(uint32_t type, uint32_t priority, uint32_t slotMask,
                        const uint64_t (&excluded)[2], bool takeExcluded, uint32_t& rowOut,
                        uint32_t& entryOut) {
    const Mask128& rows = rowsOf_[type][priority];
    for (uint32_t i = rows.Next(0); i < kRows; i = rows.Next(i + 1)) {
        Row& r = rows_[i];
        if (r.paused || ((excluded[i >> 6] >> (i & 63) & 1) != 0) != takeExcluded)
            continue;
        // Entries stopped for preemption are offered again first, in order.
        for (uint32_t k = r.retire; r.parked != 0 && k != r.start; k = (k + 1) % kEntries) {
            DagEntry& e = r.entries[k];
            if (e.state == DagEntry::kReady && IsWork(e.type) && e.waitCount == 0) {
                const sChannelCommand c = Command(i, e.commandIndex);
                if (c.slotMask != 0 && (c.slotMask & slotMask) == 0)
                    continue;
                r.parked--;
                rowOut = i;
                entryOut = k;
                return true;
            }
        }
        if (r.start == r.ready)
            continue;
        DagEntry& e = r.entries[r.start];
        if (e.waitCount != 0 || e.state != DagEntry::kReady || !IsWork(e.type))
            continue;  // An entry without work never goes to the GPU.
        const sChannelCommand c = Command(i, e.commandIndex);
        const uint32_t answer = ReadyHook(type, c, i, r.start);
        if (answer == 3)
            continue;
        if (c.slotMask != 0 && (c.slotMask & slotMask) == 0)
            continue;
        rowOut = i;
        entryOut = r.start;
        r.start = (r.start + 1) % kEntries;
        return true;
    }
    return false;
}

uint32_t Raster::FreeChainWord() const {
    uint32_t word = 0;
    while (word < kChainWords && chain_[word].used)
        word++;
    return word;
}

void Raster::ReleaseDependents(DagEntry& e) {
    uint16_t link = e.chain;
    while (link != 0) {
        ChainWord& w = chain_[link - 1];
        Row& dependent = rows_[w.row];
        DagEntry& d = dependent.entries[w.entry];
        if (d.waitCount > 0 && --d.waitCount == 0) {
            readyCount_[dependent.priority & 3]++;
            if (!IsWork(d.type) && d.state == DagEntry::kReady)
                FinishEntry(w.row, w.entry);
        }
        w.used = false;
        link = w.next;
    }
    e.chain = 0;
    if (chainWanted_.exchange(false))
        Raise(Thread::kBackground, ev::kKickAll);
}

uint64_t Raster::Restart(uint32_t row, uint32_t entry) {
    const uint8_t* p = CommandPointer(row, rows_[row].entries[entry].commandIndex);
    return p ? Snapshot<uint64_t>(p + offsetof(sChannelCommand, restart)) : 0;
}

void Raster::SetRestart(uint32_t row, uint32_t entry, uint64_t restart) {
    if (uint8_t* p = CommandPointer(row, rows_[row].entries[entry].commandIndex))
        Publish<uint64_t>(p + offsetof(sChannelCommand, restart), restart);
}

void Raster::FinishEntry(uint32_t rowIndex, uint32_t entry) {
    Row& r = rows_[rowIndex];
    r.entries[entry].state = DagEntry::kFinished;
    RetireInOrder(rowIndex);
}

// Writes the stamps of the finished entries at the head of the row, in order. An entry that
// finished early waits in its own place until those before it have retired.
void Raster::RetireInOrder(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    uint32_t count = 0;
    uint64_t previousAddress = 0;
    uint32_t previousValue = 0;
    while (r.retire != r.append && r.entries[r.retire].state == DagEntry::kFinished) {
        DagEntry& e = r.entries[r.retire];
        const sChannelCommand c = Command(rowIndex, e.commandIndex);
        // An entry after the first of this batch finished early and waited for its turn: its stamp
        // must be the one after the stamp just written, or the host's queue is inconsistent.
        if (count > 0 && c.stampAddress != 0 && previousAddress != 0 &&
            c.stampValue != previousValue + kStampStep && c.stampValue != previousValue) {
            char text[200];
            std::snprintf(
                text, sizeof(text),
                "Noncontig stamp value retire: stampAddress %p input Stamp Value 0x%x ROB "
                "Stamp Value 0x%x current current value at addr is 0x%x",
                reinterpret_cast<void*>(previousAddress), previousValue, c.stampValue,
                ReadStamp(previousAddress));
            port_.Abort(text);
        }
        e.state = DagEntry::kRetired;
        if (e.chain != 0)
            ReleaseDependents(e);
        if (c.stampAddress != 0) {
            r.lastStamp = c.stampValue;
            if (uint8_t* p = port_.Host(c.stampAddress, 4)) {
                Publish<uint32_t>(p, c.stampValue);
                port_.Clean(p, 4);
            }
            updatedRows_.set(rowIndex);
            previousAddress = c.stampAddress;
            previousValue = c.stampValue;
        }
        r.finishedPosition = e.commandIndex;
        r.hasFinished = true;
        r.retire = (r.retire + 1) % kEntries;
        if (r.inFlight > 0)
            r.inFlight--;
        retireCount_++;
        count++;
    }
    if (count == 0)
        return;
    CompleteBatch(r.type, rowIndex, count);
    if (!recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

// Retired entries are freed: their dependents were released when they retired, and what is left
// of them is marked so that nothing mistakes them for a command in flight.
void Raster::ScrubRows(uint32_t type) {
    for (uint32_t p = 0; p < kPriorities; p++) {
        const Mask128& rows = rowsOf_[type][p];
        for (uint32_t i = rows.Next(0); i < kRows; i = rows.Next(i + 1)) {
            Row& r = rows_[i];
            for (; r.scrub != r.retire; r.scrub = (r.scrub + 1) % kEntries) {
                DagEntry& e = r.entries[r.scrub];
                if (e.state != DagEntry::kRetired)
                    break;
                if (e.chain != 0)
                    ReleaseDependents(e);
                e = DagEntry{};
                e.commandIndex = kScrubbed;
            }
        }
    }
}

void Raster::ReleaseRowIfEmpty(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    if (r.bound && r.retire == r.append && r.slotsInUse == 0 && !r.blocked) {
        const sQueueRecord queue =
            Snapshot<sQueueRecord>(port_.Host(r.queue, sizeof(sQueueRecord)));
        if (queue.producer == r.readCursor) {
            rowsOf_[r.type % 3][r.priority].reset(rowIndex);
            ReleaseResources(rowIndex);
            std::free(r.entries);
            r = Row{};
        }
    }
}

// The host's view of the channels' state starts over: the resource slots and groups are freed, the
// block cleared, marked changed, and stamped. Mode 0 only asks for it.
void Raster::ResetChannelState(uint32_t mode) {
    if (mode == 0) {
        Trace(1031, 0, 2, 1);
        return;
    }
    ResetResources();
    uint8_t* block = control_.At(control::kChannelState, control::kChannelStateSize);
    std::memset(block, 0, control::kChannelStateSize);
    uint8_t* indexMasks = control_.At(control::kChannelIndexMasks, control::kChannelIndexMasksSize);
    std::memset(indexMasks, 0, control::kChannelIndexMasksSize);
    control_.Set<uint32_t>(control::kChannelState + 0x04, 1);
    control_.Set<uint32_t>(control::kChannelState + 0x1C, 0xABCDABCD);
    port_.Clean(block, control::kChannelStateSize);
    port_.Clean(indexMasks, control::kChannelIndexMasksSize);
}

Raster::~Raster() {
    for (Row& r : rows_)
        std::free(r.entries);
}

void Raster::ResetChannels() {
    for (Row& r : rows_) {
        std::free(r.entries);
        r = Row{};
    }
    for (auto& type : rowsOf_)
        for (Mask128& m : type)
            m.reset();
    for (ChainWord& w : chain_)
        w = ChainWord{};
    chainWanted_.store(false);
    ResetChannelState();
    // The in-flight counts are ours; nothing is in flight after a reset.
    for (uint32_t t = 0; t < 3; t++) {
        control_.Set(control::kInFlight[t], 0u);
        control_.Set(control::kSeparateInFlight[t], 0u);
    }
    for (uint32_t f = 0; f < 5; f++)
        control_.Set(control::kPerPriority[f], uint64_t{0});
}

}  // namespace raster
