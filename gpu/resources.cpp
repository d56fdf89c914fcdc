// Resource slots and groups. Every channel that has work in the DAG rows holds one of 128 resource
// slots, recorded in its queue record; channels of one host channel number share a resource group,
// and a slot's share follows its weight within its group. The progress check's stall scan stops
// the slots of a channel that holds the GPU while work of another priority waits.

#include <cstring>

#include "gpu/raster.h"
#include "platform/arithmetic.h"

namespace raster {

using namespace abi;

namespace {
constexpr uint32_t kResourceAt = offsetof(sQueueRecord, resource);
constexpr uint32_t At(uint32_t field) {
    return kResourceAt + field;
}
constexpr uint32_t kGroupAt = At(offsetof(sResourceSlot, group));
constexpr uint32_t kSlotAt = At(offsetof(sResourceSlot, slot));
constexpr uint32_t kActiveAt = At(offsetof(sResourceSlot, active));
constexpr uint32_t kWeightAt = At(offsetof(sResourceSlot, weight));
constexpr uint32_t kShareAt = At(offsetof(sResourceSlot, share));
constexpr uint32_t kRowsAt = At(offsetof(sResourceSlot, rows));
}  // namespace

HostRegion Raster::QueueRecord(uint64_t queue) {
    return Region(queue, sizeof(sQueueRecord));
}

void Raster::MarkRow(uint32_t offset, uint32_t row) {
    if (offset == control::kChannelState + 0x08)
        stallMarks_.set(row);
    const uint32_t at = offset + 8 * (row >> 6);
    control_.Set<uint64_t>(at, control_.Get<uint64_t>(at) | 1ull << (row & 63));
}

// The word of in-flight counts per priority that the queue's work is counted in.
uint64_t Raster::RequestWord(uint32_t type, const HostRegion& queue) {
    uint32_t field = type;
    if (type == kTypeCompute) {
        const int32_t selector = queue.Get<int32_t>(offsetof(sQueueRecord, slotSelector));
        field = 2 + static_cast<uint32_t>(selector < 0 ? 0 : selector % 3);
    }
    return control_.Get(control::kPerPriority[field]);
}

void Raster::ResetResources() {
    for (uint32_t s = 0; s < kResourceSlots; s++) {
        if (freeResources_[s] || resourceRecord_[s] == 0)
            continue;
        if (HostRegion queue = QueueRecord(resourceRecord_[s]); queue.valid()) {
            // The weight is the host's; the rest is cleared.
            const uint8_t weight = queue.Get<uint8_t>(kWeightAt);
            std::memset(queue.At(kResourceAt, sizeof(sResourceSlot)), 0, sizeof(sResourceSlot));
            queue.Set<uint8_t>(kWeightAt, weight);
            queue.Set<uint8_t>(kGroupAt, kNoResource);
            queue.Set<uint8_t>(kSlotAt, kNoResource);
            port_.Clean(queue.At(kResourceAt, sizeof(sResourceSlot)), sizeof(sResourceSlot));
        }
    }
    resourceRecord_.fill(0);
    freeResources_.reset();
    for (uint32_t s = 0; s < kResourceSlots; s++)
        freeResources_.set(s);
    reclaimable_.reset();
    groups_.fill(ResourceGroup{});
    freeGroups_ = ~0ull;
    activeGroups_ = 0;
}

// A channel's resource slot and group when one of its rows is bound.
void Raster::AssignResources(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    const HostRegion queue = QueueRecord(r.queue);
    if (!queue.valid() || !control_.valid())
        return;
    // Work of other priorities in flight: the row waits until the host lets it run.
    const uint64_t own = queue.Get<uint64_t>(offsetof(sQueueRecord, priorityMask));
    if (queue.Get<uint32_t>(offsetof(sQueueRecord, active)) != 0 &&
        (RequestWord(r.type, queue) & ~own) != 0)
        MarkRow(control::kChannelState + 0x08, rowIndex);

    uint32_t slot = queue.Get<uint8_t>(kSlotAt);
    // A slot number that the firmware did not give this queue is none.
    if (slot >= kResourceSlots || freeResources_[slot] || resourceRecord_[slot] != r.queue) {
        uint32_t free = freeResources_.Next(0);
        if (free == kResourceSlots) {
            const uint32_t victim = reclaimable_.Next(0);
            if (victim == kResourceSlots)
                return;  // Every slot holds rows: the channel runs without one.
            Trace(1314, 0, victim, activeGroups_);
            if (TraceEnabled(1u << 5))
                Trace(1309, 0, victim, resourceRecord_[victim]);
            if (HostRegion old = QueueRecord(resourceRecord_[victim]); old.valid()) {
                const uint32_t g = old.Get<uint8_t>(kGroupAt);
                if (g < kResourceGroups && !(freeGroups_ >> g & 1) && groups_[g].members > 0 &&
                    --groups_[g].members == 0) {
                    groups_[g] = ResourceGroup{};
                    freeGroups_ |= 1ull << g;
                    activeGroups_--;
                    control_.Set(control::kGroupsChanged, 1u);
                }
                old.Set<uint8_t>(kGroupAt, kNoResource);
                old.Set<uint8_t>(kSlotAt, kNoResource);
                old.Set<uint8_t>(kActiveAt, 1);
                port_.Clean(old.At(kResourceAt, sizeof(sResourceSlot)), sizeof(sResourceSlot));
            }
            reclaimable_.reset(victim);
            freeResources_.set(victim);
            free = victim;
        }
        slot = free;
        freeResources_.reset(slot);
        resourceRecord_[slot] = r.queue;
        queue.Set<uint8_t>(kSlotAt, static_cast<uint8_t>(slot));
        queue.Set<uint64_t>(kRowsAt, 0);
        queue.Set<uint64_t>(kRowsAt + 8, 0);
        // Its group, if any, belonged to the slot's last holder.
        queue.Set<uint8_t>(kGroupAt, kNoResource);
    }
    reclaimable_.reset(slot);

    uint32_t group = queue.Get<uint8_t>(kGroupAt);
    if (group >= kResourceGroups || (freeGroups_ >> group & 1)) {
        group = kResourceGroups;
        for (uint32_t g = 0; g < kResourceGroups; g++)
            if (!(freeGroups_ >> g & 1) && groups_[g].key == r.channel) {
                group = g;
                break;
            }
        if (group == kResourceGroups && freeGroups_ != 0) {
            group = static_cast<uint32_t>(__builtin_ctzll(freeGroups_));
            freeGroups_ &= ~(1ull << group);
            groups_[group] = ResourceGroup{.key = r.channel};
            activeGroups_++;
            control_.Set(control::kGroupsChanged, 1u);
        }
        if (group == kResourceGroups)
            return;
        groups_[group].members++;
        queue.Set<uint8_t>(kGroupAt, static_cast<uint8_t>(group));
    }
    control_.Set(control::kActiveGroups, activeGroups_);

    ResourceGroup& g = groups_[group];
    if (queue.Get<uint64_t>(kRowsAt) == 0 && queue.Get<uint64_t>(kRowsAt + 8) == 0) {
        const uint32_t weight = queue.Get<uint8_t>(kWeightAt);
        g.weightSum = static_cast<uint16_t>(g.weightSum + weight);
        const uint64_t frequency =
            frequency_[power_.valid() ? power_.Get(power::kCurrentPstate) & 15 : 0];
        const uint64_t divisor = uint64_t{activeGroups_} * g.weightSum;
        queue.Set<uint32_t>(kShareAt, static_cast<uint32_t>(platform::DivideOrZero(
                                          weight * (frequency * 32000 / 64000) * 8, divisor)));
    }
    const uint32_t at = kRowsAt + 8 * (rowIndex >> 6);
    queue.Set<uint64_t>(at, queue.Get<uint64_t>(at) | 1ull << (rowIndex & 63));
    if (r.type == kTypeCompute) {
        const int32_t selector = queue.Get<int32_t>(offsetof(sQueueRecord, slotSelector));
        MarkRow(control::kChannelIndexMasks +
                    16 * static_cast<uint32_t>(selector < 0 ? 0 : selector % 3),
                rowIndex);
    }
    port_.Clean(queue.At(kResourceAt, sizeof(sResourceSlot)), sizeof(sResourceSlot));
}

// A released row leaves its channel's slot; a slot without rows can be reclaimed.
void Raster::ReleaseResources(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    const HostRegion queue = QueueRecord(r.queue);
    if (!queue.valid())
        return;
    const uint32_t slot = queue.Get<uint8_t>(kSlotAt);
    if (slot >= kResourceSlots || resourceRecord_[slot] != r.queue)
        return;
    const uint32_t at = kRowsAt + 8 * (rowIndex >> 6);
    queue.Set<uint64_t>(at, queue.Get<uint64_t>(at) & ~(1ull << (rowIndex & 63)));
    if (r.type == kTypeCompute) {
        const int32_t selector = queue.Get<int32_t>(offsetof(sQueueRecord, slotSelector));
        const uint32_t mask = control::kChannelIndexMasks +
                              16 * static_cast<uint32_t>(selector < 0 ? 0 : selector % 3) +
                              8 * (rowIndex >> 6);
        control_.Set<uint64_t>(mask, control_.Get<uint64_t>(mask) & ~(1ull << (rowIndex & 63)));
    }
    if (queue.Get<uint64_t>(kRowsAt) == 0 && queue.Get<uint64_t>(kRowsAt + 8) == 0) {
        reclaimable_.set(slot);
        const uint32_t group = queue.Get<uint8_t>(kGroupAt);
        if (group < kResourceGroups && !(freeGroups_ >> group & 1)) {
            const uint16_t weight = queue.Get<uint8_t>(kWeightAt);
            groups_[group].weightSum =
                groups_[group].weightSum >= weight ? groups_[group].weightSum - weight : 0;
        }
    }
    port_.Clean(queue.At(kResourceAt, sizeof(sResourceSlot)), sizeof(sResourceSlot));
}

// Whether the channel on a hardware slot should give it up: work of priorities outside the
// channel's own is in flight, and the channel is not the one that the host lets run.
bool Raster::StallTest(uint32_t type, uint32_t slot, uint32_t rowIndex, bool flag) {
    Row& r = rows_[rowIndex];
    const HostRegion queue = QueueRecord(r.queue);
    if (!queue.valid())
        return false;
    if ((type == kTypeCompute && slot == 0) || flag)
        return false;
    const uint64_t own = queue.Get<uint64_t>(offsetof(sQueueRecord, priorityMask));
    if ((RequestWord(type, queue) & ~own) == 0)
        return false;
    // The channel keeps the slot while no row of a higher priority has work of this type.
    bool higher = false;
    for (uint32_t p = 0; p < r.priority; p++)
        higher = higher || rowsOf_[type][p].any();
    if (!higher)
        return false;
    Trace(1313, 0, type, slot, rowIndex);
    return true;
}

// Every eighth check the rows that the firmware marked in the host's masks are unmarked.
void Raster::ClearStallMarks() {
    for (uint32_t k = 0; k < 2; k++) {
        const uint64_t mine = stallMarks_.word(k);
        control_.Set(control::kPendingKick[k], control_.Get(control::kPendingKick[k]) & ~mine);
    }
    stallMarks_.reset();
}

// Step of the progress check: the channels that the stall test names give up their slots.
void Raster::ChannelStallScan() {
    for (uint32_t t = 0; t < kCommandTypes; t++) {
        if (slots_[t].occupied == 0 || (settings_.queueStopMask >> t & 1))
            continue;
        uint32_t order[6];
        const uint32_t count = ListResident(t, order);
        bool stopped = false;
        for (uint32_t k = 0; k < count; k++) {
            const int16_t row = slots_[t].residentRow[order[k]];
            if (row < 0 || !rows_[row].bound)
                continue;
            if (StallTest(t, order[k], static_cast<uint32_t>(row), false)) {
                StopSlots(t, 0x3F, rows_[row].queue);
                stopped = true;
            }
        }
        if (stopped && !recovering_)
            Raise(Thread::kInterrupt, ev::kSchedule);
    }
}

// The host rewrote a channel's queue record. A waiting channel whose priorities now cover all work
// in flight preempts the nearest resident command after it; an idle one stops the slots of every
// resident command that has work, so that the new priorities take effect.
void Raster::ReevaluateMasks(uint32_t rowIndex) {
    Row& r = rows_[rowIndex];
    const HostRegion queue = QueueRecord(r.queue);
    if (!queue.valid())
        return;
    const uint64_t own = queue.Get<uint64_t>(offsetof(sQueueRecord, priorityMask));
    const uint64_t request = RequestWord(r.type, queue);
    bool resident = false;
    for (uint32_t s = 0; s < slots_[r.type].slots; s++)
        resident = resident || slots_[r.type].residentRow[s] == static_cast<int16_t>(rowIndex);
    if (r.ready != r.start && !resident) {
        if ((request & ~own) != 0)
            return;
        Trace(1289, 0, r.type, rowIndex);
        uint32_t order[6];
        const uint32_t count = ListResident(r.type, order);
        for (uint32_t k = 0; k < count; k++) {
            const int16_t row = slots_[r.type].residentRow[order[k]];
            if (row < 0 || static_cast<uint32_t>(row) == rowIndex)
                continue;
            StopChannel(r.type, rows_[row].queue);
            MarkRow(control::kChannelState + 0x08, static_cast<uint32_t>(row));
            break;
        }
    } else if (r.ready == r.start && !resident) {
        Trace(1315, 0, r.type, rowIndex);
        for (uint32_t t = 0; t < kCommandTypes; t++) {
            if ((settings_.queueStopMask >> t & 1) || slots_[t].occupied == 0)
                continue;
            for (uint32_t s = 0; s < slots_[t].slots; s++) {
                const int16_t row = slots_[t].residentRow[s];
                if (row < 0 || !(slots_[t].occupied >> s & 1))
                    continue;
                StopSlots(t, 1u << s, 0);
                MarkRow(control::kChannelState + 0x08, static_cast<uint32_t>(row));
            }
            if (!recovering_)
                Raise(Thread::kInterrupt, ev::kSchedule);
        }
    }
}

}  // namespace raster
