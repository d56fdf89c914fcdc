// The hardware queue slots of the three data masters: which slots may be used, which command sits
// in each, and how resident commands are stopped and slots released.

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

// Rebuilds the three tables from nothing, so the records of resident commands are lost.
// ResetScheduler therefore calls this first and ReleaseSlot on the slots afterwards.
void Raster::SetupSlots() {
    const uint32_t single = Config32(config::kSingleSlot);
    for (uint32_t t = 0; t < 3; t++) {
        SlotTable& table = slots_[t];
        table = SlotTable{};
        table.residentRow.fill(-1);
        if (t == kTypeTa) {
            // Two slots per group; the group count comes from the Trellis block.
            uint32_t groups = windows_[window::kTrellis].valid()
                                  ? windows_[window::kTrellis].Read(trellis::kGroups) & 0xF
                                  : 1;
            if (groups == 0)
                groups = 1;
            // Three groups give 6 slots, and four or more are held at 6, the size of the order
            // array in StopSlots.
            table.slots = groups * 2 > 6 ? 6 : groups * 2;
        } else {
            table.slots = 3;
        }
        const uint32_t all = (1u << table.slots) - 1;
        table.usable = all;
        // 3D prefers slots 0 and 1 and keeps slot 2 apart; the others prefer every slot.
        table.preferred = t == kType3d ? 3u : all;
        // A set bit t in kSingleSlot leaves type t with slot 0 alone, and its slot mask is then
        // not looked at.
        if ((single >> t) & 1) {
            table.usable = 1;
            table.preferred = 1;
        } else {
            const uint32_t mask = Config32(config::kSlotMasks.At(t));
            if (mask != 0) {
                // A mask may narrow the slots but not empty them. For 3D, mask 4 gives usable 4
                // and, as 3 & 4 is 0, preferred 4 too. Mask 8 matches no slot, so usable stays 7
                // and preferred becomes 7.
                const uint32_t usable = table.usable & mask;
                const uint32_t preferred = table.preferred & mask;
                table.usable = usable ? usable : (preferred ? preferred : table.usable);
                table.preferred = preferred ? preferred : table.usable;
            }
        }
    }
}

// The start and stop registers are indexed by type only, so the slot they act on has to be
// selected here before they are written or read.
void Raster::SelectSlot(uint32_t type, uint32_t slot) {
    gpu_.Write(gpu::kSlotSelect[type], slot);
}

// Returns a view into the host's class block, not a copy. The slot is not range-checked, so
// callers keep it below the table's slot count.
HostRegion Raster::SlotRecord(uint32_t type, uint32_t slot) {
    const HostRegion& block = classBlocks_[type];
    const uint32_t at = classblock::kSlots[type] + classblock::kSlotStride[type] * slot;
    return HostRegion(block.At(at, classblock::kSlotStride[type]), block.address() + at,
                      classblock::kSlotStride[type]);
}

// Judges by the host's record, not by the occupied bits in the slot table. For 3D, states 1 to 3
// all count as running, including state 3, which StopSlots leaves alone.
bool Raster::SlotRunning(uint32_t type, uint32_t slot) {
    HostRegion record = SlotRecord(type, slot);
    switch (type) {
    case kTypeTa:
        return record.Get<uint32_t>(offsetof(sTaSlotRecord, occupied)) == 1;
    case kType3d: {
        const uint32_t s = record.Get<uint32_t>(offsetof(s3dSlotRecord, state));
        return s >= 1 && s <= 3;
    }
    default:
        return record.Get<uint32_t>(offsetof(sComputeSlotRecord, state)) == 1;
    }
}

uint32_t Raster::GroupSlots(uint32_t type, uint32_t group) const {
    const uint32_t slots = (1u << slots_[type].slots) - 1;
    // Compute has one slot per group, the others two neighbouring ones. Group 1 of a TA with 6
    // slots is 3 << 2, slots 2 and 3; for 3D the same mask is cut by 7 to slot 2.
    return (type == kTypeCompute ? 1u << group : 3u << (2 * group)) & slots;
}

bool Raster::GroupRunning(uint32_t type, uint32_t group) {
    const uint32_t mask = GroupSlots(type, group);
    for (uint32_t s = 0; s < slots_[type].slots; s++)
        if ((mask >> s & 1) && SlotRunning(type, s))
            return true;
    return false;
}

bool Raster::TypeRunning(uint32_t type) {
    for (uint32_t s = 0; s < slots_[type].slots; s++)
        if (SlotRunning(type, s))
            return true;
    return false;
}

bool Raster::TaActive() {
    // Looks at the first two slots only, and a substate counts only while the table has the slot
    // occupied, so a stale record is ignored.
    for (uint32_t s = 0; s < 2 && s < slots_[kTypeTa].slots; s++) {
        const uint32_t sub =
            SlotRecord(kTypeTa, s).Get<uint32_t>(offsetof(sTaSlotRecord, subState));
        if ((slots_[kTypeTa].occupied >> s & 1) && sub != kTaRunning && sub != kTaIdle)
            return true;
    }
    return false;
}

// Preferred slots first, then by start sequence, oldest first.
uint32_t Raster::ListResident(uint32_t type, uint32_t* slotsOut) {
    SlotTable& table = slots_[type];
    uint32_t remaining = table.occupied;
    uint32_t count = 0;
    while (remaining != 0) {
        const uint32_t pool =
            (remaining & table.preferred) ? (remaining & table.preferred) : remaining;
        int32_t best = -1;
        for (uint32_t s = 0; s < table.slots; s++) {
            if (!(pool >> s & 1))
                continue;
            // The signed difference keeps the order right when the sequence wraps: 0xFFFFFFFE
            // minus 1 is -3, so 0xFFFFFFFE is the older start.
            if (best < 0 ||
                static_cast<int32_t>(table.startSequence[s] - table.startSequence[best]) < 0)
                best = static_cast<int32_t>(s);
        }
        remaining &= ~(1u << best);
        slotsOut[count++] = static_cast<uint32_t>(best);
    }
    return count;
}

// Works in two passes: the first picks the slots and probes the hardware, the second writes the
// stops. Channel 0 matches whatever is resident.
void Raster::StopSlots(uint32_t type, uint32_t mask, uint64_t channel) {
    SlotTable& table = slots_[type];
    uint32_t order[6];
    const uint32_t count = ListResident(type, order);
    uint32_t stopSet = 0;
    // The newest non-preferred slot is handled first.
    for (int32_t k = static_cast<int32_t>(count) - 1; k >= 0; k--) {
        const uint32_t s = order[k];
        // A slot already being stopped is passed over, so its stop is not written twice;
        // ReleaseSlot clears the bit.
        if (!(mask >> s & 1) || (table.stopping >> s & 1))
            continue;
        const int16_t row = table.residentRow[s];
        // The row test comes first because an empty slot holds -1, which must not index rows_.
        if (channel != 0 && (row < 0 || rows_[row].queue != channel))
            continue;
        HostRegion record = SlotRecord(type, s);
        if (type == kType3d && (record.Get<uint32_t>(offsetof(s3dSlotRecord, busy)) != 0 ||
                                record.Get<uint32_t>(offsetof(s3dSlotRecord, state)) == 3))
            continue;
        // Compute slots are stopped without a probe. For the others, writing 2 to the start
        // register comes before the read that shows whether the slot still runs.
        if (type != kTypeCompute) {
            SelectSlot(type, s);
            gpu_.Write(gpu::kStart[type], 2u);
            // For 3D the probe result is read only after this wait on bit 16.
            if (type == kType3d)
                Poll(gpu_, gpu::kStart[type].offset, 0, 1u << 16, 1000, "stop-slots");
            const uint32_t probe = gpu_.Read(gpu::kStart[type]);
            // The running field differs by type: bits 16 to 18 for the TA, bits 17 and 18 for 3D.
            const uint32_t running = type == kTypeTa ? (probe >> 16) & 7 : (probe >> 17) & 3;
            if (running == 0) {
                Trace(type == kTypeTa ? 37 : 38, 0, s);
                // Finished already: the completion will come through its stream; nothing to stop.
                continue;
            }
        }
        stopSet |= 1u << s;
    }
    for (uint32_t s = 0; s < table.slots; s++) {
        if (!(stopSet >> s & 1))
            continue;
        Trace(type == kTypeTa ? 17 : type == kType3d ? 19 : 21, 0, s);
        SelectSlot(type, s);
        gpu_.Write(gpu::kStop[type], 1u);
        HostRegion record = SlotRecord(type, s);
        // The 3D and compute records take the 1 at offset 0, not through a field name, so a change
        // to those layouts must be matched here.
        record.Set<uint32_t>(type == kTypeTa ? offsetof(sTaSlotRecord, stopRequested) : 0, 1);
    }
    table.stopping |= stopSet;
}

void Raster::StopChannel(uint32_t type, uint64_t channel) {
    // A set bit for the type turns channel stops off completely, and the scheduler is not woken
    // either.
    if ((settings_.queueStopMask >> type) & 1)
        return;
    StopSlots(type, 7, channel);
    if (!recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

// Returns true if a slot in the mask was still running, even one whose stop was requested earlier,
// so the result tells whether there was work to force out.
bool Raster::ForceStopCompute(uint32_t mask) {
    bool any = false;
    for (uint32_t s = 0; s < 3; s++) {
        if (!(mask >> s & 1) || !SlotRunning(kTypeCompute, s))
            continue;
        any = true;
        // Held for one slot at a time, it covers the slot selection with its stop write and the
        // read-modify-write of the arbitration register below.
        Locked lock(port_, Lock::kRegisters);
        HostRegion record = SlotRecord(kTypeCompute, s);
        if (!(slots_[kTypeCompute].stopping >> s & 1)) {
            Trace(21, 0, s);
            SelectSlot(kTypeCompute, s);
            gpu_.Write(gpu::kStop[kTypeCompute], 1u);
            record.Set<uint32_t>(offsetof(sComputeSlotRecord, stopRequested), 1);
            slots_[kTypeCompute].stopping |= 1u << s;
        }
        const uint64_t control = gpu_.Read(gpu::kArbitrationControl);
        // Two bits per slot, 14 and 15 for slot 0 up to 18 and 19 for slot 2; the other bits are
        // written back as read.
        gpu_.Write(gpu::kArbitrationControl, control | (3ull << (14 + 2 * s)));
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, forcedStop), 1);
        Trace(24, 0, s);
    }
    return any;
}

// Can be called on an empty slot, as ResetScheduler does: row is then -1 and no count changes. The
// row is read before residentRow is reset, since it leads to the count to lower.
void Raster::ReleaseSlot(uint32_t type, uint32_t slot) {
    SlotTable& table = slots_[type];
    const int16_t row = table.residentRow[slot];
    if (row >= 0 && rows_[row].slotsInUse > 0)
        rows_[row].slotsInUse--;
    table.occupied &= ~(1u << slot);
    table.stopping &= ~(1u << slot);
    table.waiting &= ~(1u << slot);
    table.residentRow[slot] = -1;
    table.restart[slot] = 0;
    // The host's record has to be emptied along with the table, because SlotRunning reads only the
    // record and would go on reporting the slot as running.
    HostRegion record = SlotRecord(type, slot);
    switch (type) {
    case kTypeTa:
        record.Set<uint32_t>(offsetof(sTaSlotRecord, stopRequested), 0);
        record.Set<uint32_t>(offsetof(sTaSlotRecord, occupied), 0);
        record.Set<uint64_t>(offsetof(sTaSlotRecord, channel), 0);
        break;
    case kType3d:
        record.Set<uint32_t>(offsetof(s3dSlotRecord, stopRequested), 0);
        record.Set<uint32_t>(offsetof(s3dSlotRecord, busy), 0);
        record.Set<uint32_t>(offsetof(s3dSlotRecord, state), 0);
        record.Set<uint64_t>(offsetof(s3dSlotRecord, channel), 0);
        break;
    default:
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, stopRequested), 0);
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, forcedStop), 0);
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, state), 0);
        record.Set<uint64_t>(offsetof(sComputeSlotRecord, channel), 0);
        break;
    }
}

}  // namespace raster
