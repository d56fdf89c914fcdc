// The scheduling pass: resume the slots whose awaited event has arrived, put runnable commands
// into free slots, and run each slot's command stream until it has to wait.

#include <cstring>

#include "gpu/raster.h"
#include "gpu/registers.h"
#include "gpu/start_registers.h"

namespace raster {

using namespace abi;

namespace {

// The snapshot word that holds an event's per-slot bits, or -1 for an event tested against the
// interrupt summary itself.
int32_t SubIndexOf(uint32_t event) {
    // The index picks a word of interruptSnapshot_.sub, so it has to agree with code that sets
    // those words directly: StartWork raises 0x4 through sub[3] and 0x400 through sub[1], and
    // Partials awaits 0x800, which is read from sub[2]. A new case needs a word of its own, or two
    // events would consume each other's bits.
    switch (event) {
    case 0x20000:
        return 0;
    case 0x400:
        return 1;
    case 0x800:
        return 2;
    case 0x4:
        return 3;
    case 0x8:
        return 4;
    case 0x10:
        return 5;
    case 0x20:
        return 6;
    default:
        return -1;
    }
}

// Within one priority 3D is tried before TA and TA before compute; the priority loop of
// SchedulingPass lies outside this order, so it does not let a lower priority overtake a higher
// one.
constexpr uint32_t kPassOrder[3] = {kType3d, kTypeTa, kTypeCompute};

// The data master that a start or end command is for: a stream may start work only on its own.
constexpr uint32_t MasterOf(uint32_t sku) {
    // The default covers the 3D starts and ends, long and short, but also any other type, so the
    // answer means something just for the start and end commands that RunStream passes in.
    switch (sku) {
    case GVFSKUCommandTypeTAStart:
    case GVFSKUCommandTypeTAEnd:
        return kTypeTa;
    case GVFSKUCommandTypeComputeStart:
    case GVFSKUCommandTypeComputeEnd:
        return kTypeCompute;
    default:
        return kType3d;
    }
}

template <typename T>
T Operand(const uint8_t* p, uint32_t offset) {
    // Operands follow a 4-byte header, so a 64-bit one at offset 4 need not be aligned; the copy
    // avoids a misaligned load. The caller must already have mapped offset + sizeof(T) bytes.
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

}  // namespace

// Tests one slot's bit in the snapshot word of the event and, on consume, takes it away. With
// sub[1] = 0b101, consuming 0x400 for slot 0 leaves 0b100 and the summary bit stays; consuming it
// for slot 2 leaves 0, and 0x400 leaves status as well.
bool Raster::EventFired(uint32_t type, uint32_t slot, uint32_t event, bool consume) {
    (void)type;
    FaultSnapshot& s = interruptSnapshot_;
    const int32_t index = SubIndexOf(event);
    // An event without a word of its own is a matter of the summary alone: slot and consume play
    // no part, so the bit stays set for whoever asks next.
    if (index < 0) {
        const bool fired = (s.status & event) != 0;
        return fired;
    }
    if (!(s.sub[index] >> slot & 1))
        return false;
    if (consume) {
        s.sub[index] &= ~(1u << slot);
        if (s.sub[index] == 0)
            s.status &= ~uint64_t{event};
    }
    return true;
}

// Work starts while the GPU is on and healthy, and outside power transitions. A transition waits
// for a TA slot that is mid-work (out of memory, finished, rendering what it has binned): 3D and
// compute work still starts then, so that the TA can end, but no new TA work does.
bool Raster::StartGate(uint32_t type) {
    constexpr uint32_t kTransition =
        phase::kPoweringOn | phase::kPoweringOff | phase::kOnRequested | phase::kOffPending;
    if ((phase_ & phase::kOn) == 0 || recovering_)
        return false;
    // TA work is refused during a transition whatever the other slots do; 3D and compute get past
    // this test then if TaActive() still holds, which is what lets the transition end.
    if ((phase_ & kTransition) != 0 && (type == kTypeTa || !TaActive()))
        return false;
    return HealthTest();
}

// One pass over priorities from 0 upwards. Each turn of the inner loop makes one step, either
// resuming a slot or placing a command, and the loop moves on when neither is possible.
void Raster::SchedulingPass() {
    if (recovering_)
        return;
    // Done before the power test, so entries that need no GPU work can finish while the GPU is
    // off.
    FinishEntriesWithoutWork();
    if ((phase_ & phase::kOn) == 0)
        return;
    // Partial renders take free 3D slots before the loop below can hand them to ordinary 3D
    // commands.
    Partials();
    schedulerActive_ = true;
    // The counts as the pass began. After a step at priority p the counts of 0 to p - 1 are
    // compared with these; a step at priority 0 has nothing above it and is never cut short. Any
    // difference counts, a lower number too.
    const std::array<uint32_t, 4> seen = readyCount_;
    for (uint32_t p = 0; p < kPriorities; p++) {
        for (uint32_t type : kPassOrder) {
            // The bound keeps one type at one priority from holding the pass for ever, as a stream
            // that yields at its step limit or signals itself could keep giving work.
            for (uint32_t guard = 0; guard < 64; guard++) {
                // The short circuit puts resuming first: a command is placed when no resident slot
                // of the type has its event. Resuming ignores p, so a waiting slot of any priority
                // goes on in the first round that reaches its type.
                if (!ResumeWaiting(type) && !PlaceCommand(type, p))
                    break;
                // Work of a higher priority became ready meanwhile: a fresh pass takes it first.
                for (uint32_t q = 0; q < p; q++)
                    if (readyCount_[q] != seen[q]) {
                        // Cleared on this exit as well as at the end, since the rest of the pass
                        // is abandoned here and left to the schedule event raised below.
                        schedulerActive_ = false;
                        if (!recovering_)
                            Raise(Thread::kInterrupt, ev::kSchedule);
                        return;
                    }
            }
        }
    }
    schedulerActive_ = false;
}

// Advances at most one slot per call and returns true if it did, so that SchedulingPass can look
// at the ready counts between two steps. Slots are tried in the order that ListResident gives.
bool Raster::ResumeWaiting(uint32_t type) {
    SlotTable& table = slots_[type];
    uint32_t order[6];
    const uint32_t count = ListResident(type, order);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t s = order[k];
        // The event is tested but not consumed. The slot's restart address is that of the wait
        // command itself, and RunStream executes it again and consumes the event there; were it
        // consumed here, the stream would find nothing and wait once more.
        if (!(table.waiting >> s & 1) || !EventFired(type, s, table.awaited[s], false))
            continue;
        table.waiting &= ~(1u << s);
        // A row of -2 is the mark that Partials leaves. Such a slot has no command stream, so
        // nobody else would consume its event, and residentEntry holds the render index, 0 or 1,
        // in place of a DAG entry. The index is read before the slot is released.
        if (table.residentRow[s] == -2) {
            // A partial render of TA work finished on this 3D slot.
            EventFired(type, s, table.awaited[s], true);
            const uint32_t render = table.residentEntry[s];
            ReleaseSlot(type, s);
            // Without a descriptor, or with one that cannot be mapped, the count is skipped, yet
            // the slot is free and the out-of-memory event is still raised, so the wait for this
            // render ends either way.
            const uint64_t d = partialDescriptor_[render];
            if (uint8_t* p = d ? port_.Host(d, sizeof(sParameterBuffer)) : nullptr) {
                auto pb = Snapshot<sParameterBuffer>(p);
                pb.partialFinished++;
                Publish(p, pb);
            }
            Raise(Thread::kInterrupt, ev::kOutOfMemory);
            return true;
        }
        RunStream(type, s);
        return true;
    }
    return false;
}

// Puts one command of this type and priority into a slot and runs its stream at once. False means
// that nothing was placed: placing is held, no slot is free, no row has work, a gate said no, or
// PickNext found nothing.
bool Raster::PlaceCommand(uint32_t type, uint32_t priority) {
    SlotTable& table = slots_[type];
    // Holds back new commands alone; ResumeWaiting does not look at this flag, so resident work
    // goes on to its end.
    if (schedulerHeld_)
        return false;
    const uint32_t free = table.usable & ~table.occupied;
    if (free == 0 || rowsOf_[type][priority].none() || !StartGate(type))
        return false;
    uint32_t row = 0, entry = 0;
    if (!PickNext(type, priority, free, row, entry))
        return false;
    const sChannelCommand command = Command(row, rows_[row].entries[entry].commandIndex);
    // A slot mask of zero allows any slot. With free = 0b110, a mask of 0b011 and preferred =
    // 0b100, allowed is 0b010; no preferred slot is in it, so the pool stays 0b010 and slot 1 is
    // taken. __builtin_ctz is undefined for zero, so this relies on PickNext choosing a command
    // whose mask meets free.
    const uint32_t allowed = command.slotMask ? (free & command.slotMask) : free;
    const uint32_t pool = (allowed & table.preferred) ? (allowed & table.preferred) : allowed;
    const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(pool));
    // The gate is asked again as the command starts: a recovery may have begun since, and a
    // command that it turns away is neither counted in flight nor given a slot.
    if (!StartHook(type, row, entry)) {
        rows_[row].parked++;  // Offered again first, as a preempted entry is.
        return false;
    }
    // All of the slot's state is set before RunStream, which reads the restart address and
    // resident entry and may finish and release the slot before it returns. For the same reason
    // nothing is written to the slot after that call.
    DagEntry& e = rows_[row].entries[entry];
    e.state = DagEntry::kStarted;
    table.occupied |= 1u << slot;
    table.startSequence[slot] = table.sequence++;
    table.startTime[slot] = Now();
    table.residentRow[slot] = static_cast<int16_t>(row);
    table.residentEntry[slot] = static_cast<uint8_t>(entry);
    // A preempted entry goes on at the address that PreemptSlot stored for it. Zero means none is
    // stored, and the stream starts from its head; CompleteSlot stores zero on purpose to have a
    // 3D command run again in full.
    const uint64_t restart = Restart(row, entry);
    table.restart[slot] = restart ? restart : command.stream;
    rows_[row].slotsInUse++;
    RunStream(type, slot);
    return true;
}

// Ends a command whose stream cannot be followed, by way of CompleteSlot as for a normal end. The
// second message also serves for a known type whose bytes cannot be mapped, and an unreadable
// header is reported as type 0. The slot may be gone afterwards, so callers return at once.
void Raster::DropStream(uint32_t type, uint32_t slot, uint32_t sku, bool wrongMaster) {
    if (wrongMaster)
        Log("SKU command type %u is not for data master %u", sku, type);
    else
        Log("Unknown SKU command type %u", sku);
    CompleteSlot(type, slot);
}

// Interprets commands from the slot's restart address. kYield leaves the command resident with a
// new restart address, kFinished means that CompleteSlot has run, and kStopped that the command
// was preempted. The two registers r_ and condition_ are members shared by the streams of all
// slots and are not saved on a yield, so a stream must not carry a value in them across a wait.
Raster::RunEnd Raster::RunStream(uint32_t type, uint32_t slot) {
    SlotTable& table = slots_[type];
    uint64_t address = table.restart[slot];
    // Selected anew for each run, because another slot's stream may have run since this one
    // yielded and its register commands carry no slot number.
    SelectSlot(type, slot);
    for (uint32_t steps = 0; steps < 4096; steps++) {
        const uint8_t* header = port_.Host(address, 4);
        if (header == nullptr) {
            DropStream(type, slot, 0);
            return RunEnd::kFinished;
        }
        // The low six bits are the command type; what the other 26 mean depends on the type. Just
        // the header is mapped so far, so a case with operands maps its full size before it reads
        // them.
        const uint32_t h = Operand<uint32_t>(header, 0);
        const uint32_t sku = h & 0x3F;
        auto bytes = [&](uint32_t size) { return port_.Host(address, size); };
        // Source fields name register 0 or 1. The value 2 stands for an immediate in the command
        // and is handled by each case before it comes here; otherwise only the lowest bit counts.
        auto operand = [&](uint32_t field) -> uint64_t { return r_[field & 1]; };
        switch (sku) {
        case GVFSKUCommandTypeWaitEvent: {
            const uint32_t event = h >> 6;
            // Consumed here, so one arrival lets one wait pass. If it has not fired, the restart
            // address stays on this command and not behind it, which is what ResumeWaiting builds
            // on.
            if (EventFired(type, slot, event, true)) {
                address += 4;
                break;
            }
            table.awaited[slot] = event;
            table.waiting |= 1u << slot;
            table.restart[slot] = address;
            return RunEnd::kYield;
        }
        case GVFSKUCommandTypeSignal: {
            // The top six bits are the mask and bit 25 chooses how it is read: set, bits 0 and 3
            // raise interrupt-thread events; clear, bits 0 to 2 go to the background thread as
            // they are and bit 5 asks for a sample. Mask bits outside these are ignored.
            const uint32_t mask = h >> 26;
            if (h >> 25 & 1) {
                if (mask & 1)
                    Raise(Thread::kInterrupt, ev::kOutOfMemory);
                if (mask & 8)
                    Raise(Thread::kInterrupt, ev::kSchedule);
            } else {
                // The same bits that CompleteSlot raises as 1 << type, so here a stream can wake
                // the background thread without ending its command.
                if (mask & 7)
                    Raise(Thread::kBackground, mask & 7);
                if (mask & 0x20)
                    Raise(Thread::kSampler, ev::kSample);
            }
            address += 4;
            break;
        }
        case GVFSKUCommandTypeRegWrite8:
        case GVFSKUCommandTypeRegWrite32:
        case GVFSKUCommandTypeRegWrite64: {
            const uint32_t src = (h >> 8) & 0xF;
            const uint64_t offset = h >> 12;
            // An immediate follows the header directly: 8 bytes in all for an 8- or 32-bit write
            // and 12 for a 64-bit one. A register source needs just the header, 4 bytes. The same
            // size moves the address on, so it has to match the stream exactly.
            const uint32_t size = src == 2 ? (sku == GVFSKUCommandTypeRegWrite64 ? 12 : 8) : 4;
            const uint8_t* p = bytes(size);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            const uint64_t value =
                src == 2 ? (sku == GVFSKUCommandTypeRegWrite64 ? Operand<uint64_t>(p, 4)
                                                               : Operand<uint32_t>(p, 4))
                         : operand(src);
            // An 8-bit write is a full 32-bit register write with the value cut to its low byte:
            // 0x1234 is written as 0x00000034, so the upper 24 bits of the register do not keep
            // their contents.
            if (sku == GVFSKUCommandTypeRegWrite64)
                gpu_.Write(Register64{offset}, value);
            else
                gpu_.Write(Register32{offset},
                           static_cast<uint32_t>(sku == GVFSKUCommandTypeRegWrite8 ? value & 0xFF
                                                                                   : value));
            address += size;
            break;
        }
        case GVFSKUCommandTypeRegRead8:
        case GVFSKUCommandTypeRegRead32:
        case GVFSKUCommandTypeRegRead64: {
            const uint64_t offset = h >> 12;
            const uint32_t dst = (h >> 11) & 1;
            r_[dst] = sku == GVFSKUCommandTypeRegRead64 ? gpu_.Read(Register64{offset})
                                                        : gpu_.Read(Register32{offset});
            // The register was read at 32 bits; cutting it to the low byte here is all that sets
            // the 8-bit read apart.
            if (sku == GVFSKUCommandTypeRegRead8)
                r_[dst] &= 0xFF;
            address += 4;
            break;
        }
        case GVFSKUCommandTypeRegPoll32:
        case GVFSKUCommandTypeRegPoll64: {
            const bool wide = sku == GVFSKUCommandTypeRegPoll64;
            // Mask and value are 8 bytes each in the wide form (4 + 8 + 8 = 20) and 4 each in the
            // narrow one (4 + 4 + 4 = 12), so the value is at 12 or at 8.
            const uint8_t* p = bytes(wide ? 20 : 12);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            const uint64_t mask = wide ? Operand<uint64_t>(p, 4) : Operand<uint32_t>(p, 4);
            const uint64_t value = wide ? Operand<uint64_t>(p, 12) : Operand<uint32_t>(p, 8);
            const uint64_t offset = h >> 12;
            // Spins within the scheduling pass until the masked register equals the value or a
            // recovery begins; in both cases the stream goes on with the next command. The value
            // is compared unmasked, so a bit in it outside the mask would never match: mask 0xF0
            // with value 0x31 cannot succeed.
            while (!recovering_) {
                const uint64_t now =
                    wide ? gpu_.Read(Register64{offset}) : gpu_.Read(Register32{offset});
                if ((now & mask) == value)
                    break;
                port_.Ticks();
            }
            address += wide ? 20 : 12;
            break;
        }
        case GVFSKUCommandTypeMemWrite32:
        case GVFSKUCommandTypeMemWrite64: {
            const uint32_t src = h >> 28;
            const bool wide = sku == GVFSKUCommandTypeMemWrite64;
            // The target address comes first, so an immediate is at offset 12: 16 bytes in all for
            // 32 bits and 20 for 64. With a register source the command ends after the address, at
            // 12.
            const uint32_t size = src == 2 ? (wide ? 20 : 16) : 12;
            const uint8_t* p = bytes(size);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            const uint64_t target = Operand<uint64_t>(p, 4);
            const uint64_t value =
                src == 2 ? (wide ? Operand<uint64_t>(p, 12) : Operand<uint32_t>(p, 12))
                         : operand(src);
            // A target that cannot be mapped loses the write but not the stream, unlike a command
            // that cannot be mapped. Clean comes after the store because it has to cover the new
            // value.
            if (uint8_t* q = port_.Host(target, wide ? 8 : 4)) {
                if (wide)
                    Publish<uint64_t>(q, value);
                else
                    Publish<uint32_t>(q, static_cast<uint32_t>(value));
                port_.Clean(q, wide ? 8 : 4);
            }
            address += size;
            break;
        }
        case GVFSKUCommandTypeMemRead32:
        case GVFSKUCommandTypeMemRead64: {
            const uint8_t* p = bytes(12);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            const bool wide = sku == GVFSKUCommandTypeMemRead64;
            const uint8_t* q = port_.Host(Operand<uint64_t>(p, 4), wide ? 8 : 4);
            // An unmapped source reads as zero and the stream goes on, so a condition set from
            // this register cannot tell it from a real zero.
            r_[h >> 31] = q ? (wide ? Snapshot<uint64_t>(q) : Snapshot<uint32_t>(q)) : 0;
            address += 12;
            break;
        }
        case GVFSKUCommandTypeSetCondition:
            // Bit 31 inverts the test: clear, the condition is true when the register is zero;
            // set, when it is not. It stays in force for later conditional branches until set
            // again.
            condition_ = (r_[(h >> 27) & 1] == 0) != ((h >> 31) != 0);
            address += 4;
            break;
        case GVFSKUCommandTypeAlu: {
            const uint32_t src = (h >> 27) & 0xF;
            const uint32_t size = src == 2 ? 12 : 4;
            const uint8_t* p = bytes(size);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            // Both inputs are taken by value before the destination is written, so an operation
            // may store into one of its own sources.
            const uint64_t b = src == 2 ? Operand<uint64_t>(p, 4) : operand(src);
            const uint64_t a = r_[(h >> 23) & 1];
            uint64_t& d = r_[h >> 31];
            switch ((h >> 19) & 0xF) {
            case 0:
                d = a & b;
                break;
            case 1:
                d = a | b;
                break;
            case 2:
                d = a ^ b;
                break;
            case 3:
                // The count is cut to 0..63, since shifting a 64-bit value by 64 or more is
                // undefined in C++: a count of 65 shifts by 1.
                d = a >> (b & 63);
                break;
            case 4:
                d = a << (b & 63);
                break;
            // An unknown operation leaves the destination as it was, but the command is still
            // stepped over at its full size, so the stream stays in step.
            default:
                break;
            }
            address += size;
            break;
        }
        case GVFSKUCommandTypeAddImmediate:
            // The immediate is 16 bits and unsigned, 0 to 65535, and the 64-bit sum wraps. It can
            // be used to count in place when source and destination are the same register.
            r_[h >> 31] = r_[(h >> 27) & 1] + ((h >> 11) & 0xFFFF);
            address += 4;
            break;
        case GVFSKUCommandTypeWaitCompletion: {
            const int16_t row = table.residentRow[slot];
            const DagEntry& e = rows_[row].entries[table.residentEntry[slot]];
            // Scrubbed (free) once it retired.
            if (e.state == DagEntry::kFinished || e.state == DagEntry::kRetired ||
                e.state == DagEntry::kFree)
                address += 4;
            // Yields in both cases. If the entry is done, the restart address lies behind this
            // command; if not, it lies on it, so the state is looked at again when the stream next
            // runs.
            table.restart[slot] = address;
            return RunEnd::kYield;
        }
        case GVFSKUCommandTypeTimestamp: {
            const uint8_t* p = bytes(52);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            // Bit 31 tells a start from an end. A start leaves just a trace record and uses none
            // of the operands, yet both forms take up 52 bytes in the stream.
            if (h >> 31) {
                Trace(16, 0, type, slot);
            } else {
                GVFHALCommandBufferTimestampEnd(type, Operand<uint32_t>(p, 44), slot,
                                                Operand<uint64_t>(p, 12), Operand<uint64_t>(p, 36));
            }
            address += 52;
            break;
        }
        case GVFSKUCommandTypeTrace: {
            const uint8_t* p = bytes(36);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            // The code is the upper half of the header, and the class bit comes from the low five
            // bits of the code's own high byte. Code 1309 is 0x51D, so its class is 5, the same
            // bit that AssignResources tests before it traces 1309.
            TraceAs(1u << ((h >> 24) & 0x1F), (h >> 16) & 0xFFFF, 0, Operand<uint64_t>(p, 4),
                    Operand<uint64_t>(p, 12), Operand<uint64_t>(p, 20), Operand<uint64_t>(p, 28));
            address += 36;
            break;
        }
        case GVFSKUCommandTypeParameterBufferBind: {
            const uint32_t id = (h >> 17) & 0x7F;
            const uint32_t which = (h >> 25) & 1;  // 1 TA, 0 3D.
            const uint32_t target = ((h >> 26) & 0xF) % 3;
            // Entries 0 to 2 are for TA and 3 to 5 for 3D. A target of 4 with bit 25 clear gives 4
            // % 3 = 1 and so entry 4. StartWork indexes the array by slot % 3 in the same way.
            uint32_t& binding = bindings_[which ? target : 3 + target];
            if ((h >> 30) & 1) {
                // The GPU is given the id under which the buffer is loaded: 127 when it is not.
                const uint64_t descriptor = id < kNoBuffer ? bufferMap_[id] : 0;
                const HostRegion d = Region(descriptor, sizeof(sParameterBuffer));
                const uint32_t loaded =
                    d.valid() ? d.Get<uint32_t>(offsetof(sParameterBuffer, loadedId)) : kNoBuffer;
                // The register index runs the other way from the bit: which = 1 (TA) uses register
                // 0 and 3D register 1. The binding keeps the id that the command named, not the
                // loaded id, so that a later unbind can look up the descriptor in bufferMap_.
                gpu_.Write(gpu::kBufferBind[which ? 0 : 1], loaded);
                binding = id;
            } else {
                // Unbind: a loaded buffer (127: the one bound) is held, stored back, released
                // and no longer loaded.
                const uint32_t named = id == kNoBuffer ? binding : id;
                const uint64_t descriptor = named < kNoBuffer ? bufferMap_[named] : 0;
                // Acts just on a buffer that is loaded under its own id. Once loadedId has been
                // set to kNoBuffer the comparison fails, so a second unbind of the same buffer
                // neither holds nor stores it again.
                if (const HostRegion d = Region(descriptor, sizeof(sParameterBuffer));
                    d.valid() && d.Get<uint32_t>(offsetof(sParameterBuffer, loadedId)) ==
                                     d.Get<uint32_t>(offsetof(sParameterBuffer, id))) {
                    // Holding the buffer, the register write and the change of loadedId happen
                    // under one lock, so that another holder of this lock does not see the buffer
                    // half released.
                    Locked lock(port_, Lock::kRegisters);
                    HoldBuffer(d);
                    gpu_.Write(gpu::kBufferHold, named << 8);
                    d.Set<uint32_t>(offsetof(sParameterBuffer, loadedId), kNoBuffer);
                }
                // The binding is forgotten on request, and just if it still names this buffer;
                // unbinding another id leaves it alone.
                if ((h >> 31) != 0 && binding == named)
                    binding = kNoBuffer;
            }
            address += 4;
            break;
        }
        case GVFSKUCommandTypeBranch: {
            // A signed count of bytes in the upper 24 bits, relative to the branch's own header
            // and not to the next command. The cast keeps the sign: 0xFFFFE0 there means -32, a
            // jump to 32 bytes before the branch.
            const int32_t distance = static_cast<int32_t>(h) >> 8;
            if (!((h >> 7) & 1) || condition_)
                address += distance;
            else
                address += 4;
            break;
        }
        case GVFSKUCommandTypeSamplerKick: {
            const uint8_t* p = bytes(20);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            // Bit 31 marks the start of a stretch of work: counters are attributed and sources
            // kicked before record kind 1 is written. The end form writes kind 2 and does nothing
            // else.
            if (h >> 31) {
                AttributeCounters(type, Operand<uint32_t>(p, 4), Operand<uint32_t>(p, 8));
                KickSources(type, Operand<uint32_t>(p, 4), Operand<uint32_t>(p, 8));
            }
            WriteCounterRecord((h >> 31) ? 1 : 2, type, Operand<uint32_t>(p, 4),
                               Operand<uint32_t>(p, 8), Operand<uint64_t>(p, 12));
            address += 20;
            break;
        }
        case GVFSKUCommandTypeQueryUpdate: {
            const uint8_t* p = bytes(12);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            if ((h >> 31) != 0)
                VisibilitySetup(Operand<uint64_t>(p, 4));
            else
                QueryUsed(Operand<uint64_t>(p, 4));
            address += 12;
            break;
        }
        case GVFSKUCommandTypeRegBlockCopy: {
            const uint32_t n = h >> 7;
            // The header is followed by items of 16 bytes: a memory address, then the register
            // offset at 8 within the item. The count has 25 bits, so 4 + 16 * n stays below 2^30
            // and cannot wrap.
            const uint8_t* p = bytes(4 + 16 * n);
            if (p == nullptr) {
                DropStream(type, slot, sku);
                return RunEnd::kFinished;
            }
            for (uint32_t k = 0; k < n; k++) {
                const uint64_t memory = Operand<uint64_t>(p, 4 + 16 * k);
                const uint32_t reg = Operand<uint32_t>(p, 12 + 16 * k);
                uint8_t* q = port_.Host(memory, 8);
                // An item whose memory cannot be mapped is passed over; the others are still
                // copied. Bit 6 gives the direction for the whole block: set, registers to memory;
                // clear, memory to registers.
                if (q == nullptr)
                    continue;
                if ((h >> 6) & 1)
                    Publish<uint64_t>(q, gpu_.Read(Register64{reg}));
                else
                    gpu_.Write(Register64{reg}, Snapshot<uint64_t>(q));
            }
            address += 4 + 16 * n;
            break;
        }
        case GVFSKUCommandTypeTAStart:
        case GVFSKUCommandType3DStart:
        case GVFSKUCommandType3DStartShort:
        case GVFSKUCommandTypeComputeStart: {
            const uint32_t size = sku == GVFSKUCommandTypeTAStart        ? kSkuTaStartSize
                                  : sku == GVFSKUCommandType3DStart      ? kSku3dStartSize
                                  : sku == GVFSKUCommandType3DStartShort ? kSku3dStartShortSize
                                                                         : kSkuComputeStartSize;
            const uint8_t* p = bytes(size);
            // The last argument tells DropStream the two causes apart: a command that could be
            // mapped failed because of its data master, one that could not is reported as unknown.
            if (p == nullptr || MasterOf(sku) != type) {
                DropStream(type, slot, sku, p != nullptr);
                return RunEnd::kFinished;
            }
            StartWork(type, slot, p, sku);
            if (const uint32_t n = Operand<uint32_t>(p, kSkuStartRangeCount))
                ClaimRanges(Operand<uint64_t>(p, kSkuStartRanges), n, type, slot,
                            Operand<uint32_t>(p, kSkuStartOwner));
            address += size;
            break;
        }
        case GVFSKUCommandTypeTAEnd:
        case GVFSKUCommandType3DEnd:
        case GVFSKUCommandType3DEndShort:
        case GVFSKUCommandTypeComputeEnd: {
            const uint32_t size = sku == GVFSKUCommandTypeTAEnd        ? kSkuTaEndSize
                                  : sku == GVFSKUCommandType3DEnd      ? kSku3dEndSize
                                  : sku == GVFSKUCommandType3DEndShort ? kSku3dEndShortSize
                                                                       : kSkuComputeEndSize;
            const uint8_t* p = bytes(size);
            if (p == nullptr || MasterOf(sku) != type) {
                DropStream(type, slot, sku, p != nullptr);
                return RunEnd::kFinished;
            }
            // Done before EndWork, which releases the slot under which ranges were claimed at the
            // start.
            ReleaseRanges(p + kSkuEndEvents, Operand<uint32_t>(p, kSkuEndEventsValid) != 0, type,
                          slot);
            // Passes the address of the end command itself, not the one behind it, because the
            // resume offset in the command counts from there.
            return EndWork(type, slot, address, p, sku);
        }
        default:
            // Unsupported (6, 12, 27, 28) and unknown types: the stream cannot go on. Report it
            // and end the command, so that its queue keeps moving.
            DropStream(type, slot, sku);
            return RunEnd::kFinished;
        }
    }
    // A stream that loops for ever yields, and goes on at the next pass.
    table.restart[slot] = address;
    return RunEnd::kYield;
}

// Loads the selected slot's registers from the blocks that the start command points to, fills in
// the slot record and writes the start register last, so that the work begins with its state in
// place. If the progress word shows that TA or 3D work has already started, the start register is
// left alone and the event is set by hand.
void Raster::StartWork(uint32_t type, uint32_t slot, const uint8_t* p, uint32_t sku) {
    SlotTable& table = slots_[type];
    // Counts modulo 4: 3 becomes 0. EndWork adds 3 with the same mask, which takes one away again.
    table.startCount[slot] = (table.startCount[slot] + 1) & 3;
    SelectSlot(type, slot);
    HostRegion record = SlotRecord(type, slot);
    const int16_t row = table.residentRow[slot];
    const uint64_t channel = row >= 0 ? rows_[row].queue : 0;
    auto copyBlock = [&](uint64_t block, std::span<const StartRegister> list) {
        if (block == 0)
            return;
        // Mapped from the list's last entry, so that entry must have the largest offset; the 8
        // bytes allow for a wide register there. If the block cannot be mapped, none of its
        // registers is written.
        const uint8_t* b = port_.Host(block, list.back().offset + 8);
        if (b == nullptr)
            return;
        for (const StartRegister& r : list) {
            if (r.wide)
                gpu_.Write(Register64{r.reg}, Operand<uint64_t>(b, r.offset));
            else
                gpu_.Write(Register32{r.reg}, Operand<uint32_t>(b, r.offset));
        }
    };
    if (sku == GVFSKUCommandTypeComputeStart) {
        const auto c = Snapshot<sSkuComputeStart>(p);
        // The id sits above bit 8 and the low part in bits 0 to 5: workId 5 with workIdLow 2 gives
        // 0x502.
        gpu_.Write(gpu::kWorkId[type], uint64_t{c.workId} << 8 | (c.workIdLow & 0x3F));
        copyBlock(c.stateBlock, kComputeState);
        table.context[slot] = c.contextRecord;
        // A resumed command is set going through kComputeResume in place of the start register,
        // after its saved context is back. If Poll reports failure, ForcedCompletion takes over
        // for that register.
        if (c.resume != 0) {
            RestoreContext(type, slot, c.contextRecord, c.stateBlock);
            gpu_.Write(gpu::kComputeResume, 1u);
            if (!Poll(gpu_, gpu::kComputeResume.offset, 0, 1, 48, "ComputeResume"))
                ForcedCompletion(gpu::kComputeResume.offset, 1, false);
        } else {
            gpu_.Write(gpu::kStart[type], 1u);
        }
        record.Set<uint64_t>(offsetof(sComputeSlotRecord, channel), channel);
        // EndWork takes a set flag as a reason to preempt, so one left by the slot's previous
        // command must not reach this one.
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, stopRequested), 0);
        record.Set<uint32_t>(offsetof(sComputeSlotRecord, state), 1);
        return;
    }
    if (sku == GVFSKUCommandTypeTAStart) {
        const auto c = Snapshot<sSkuTaStart>(p);
        gpu_.Write(gpu::kWorkId[type], uint64_t{c.workId} << 8 | (c.workIdLow & 0x3F));
        // Slots 3 apart share an entry but differ in their lowest bit: slots 1 and 4 both use
        // entry 1 and store 1 and 0, so the value tells which of them started last.
        renderIndex_[slot % 3] = slot & 1;
        // The command's buffer is bound before its id goes into the bind register below. Without a
        // command, or if it cannot be mapped, just the id is written.
        if (c.command != 0)
            if (const uint8_t* cmd = port_.Host(c.command, kCommandLayouts[kKindTa].size))
                BindBuffer(Operand<uint64_t>(cmd, ta::kParameterBuffer));
        gpu_.Write(gpu::kBufferBind[0], c.parameterBufferId);
        bindings_[slot % 3] = c.parameterBufferId;
        record.Set<uint64_t>(offsetof(sTaSlotRecord, channel), channel);
        record.Set<uint32_t>(offsetof(sTaSlotRecord, stopRequested), 0);
        record.Set<uint32_t>(offsetof(sTaSlotRecord, occupied), 1);
        record.Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaRunning);
        taProgress_[slot % 3] = c.progress;
        const uint8_t* progress = c.progress ? port_.Host(c.progress, 8) : nullptr;
        // This comes after the slot record is filled in, so the slot counts as running although
        // nothing is kicked. The bits are or-ed in because other slots may have events pending in
        // the same words.
        if ((progress && Snapshot<uint64_t>(progress) != 0) || c.skip != 0) {
            // Already started: tell the stream as if the TA had signalled its start.
            interruptSnapshot_.sub[3] |= 1u << slot;
            interruptSnapshot_.status |= 0x4;
            return;
        }
        table.context[slot] = c.contextRecord;
        // A restored context stands in for both blocks; copying them as well would put the
        // command's initial values over the saved ones.
        if (!RestoreContext(type, slot, c.contextRecord)) {
            copyBlock(c.registerBlock, kTaRegisters);
            copyBlock(c.stateBlock, kTaState);
        }
        gpu_.Write(gpu::kStart[type], 1u);
        return;
    }
    // 3D.
    const auto c = Snapshot<sSku3dStart>(p);
    gpu_.Write(gpu::kWorkId[type], uint64_t{c.workId} << 8 | (c.workIdLow & 0x3F));
    gpu_.Write(gpu::kBufferBind[1], c.parameterBufferId);
    bindings_[3 + slot % 3] = c.parameterBufferId;
    record.Set<uint64_t>(offsetof(s3dSlotRecord, channel), channel);
    record.Set<uint32_t>(offsetof(s3dSlotRecord, stopRequested), 0);
    // Flag bit 0 gives state 3 in place of 1, and the same bit brings in the visibility registers
    // below.
    record.Set<uint32_t>(offsetof(s3dSlotRecord, state), (c.flags & 1) ? 3u : 1u);
    const uint8_t* progress = c.progress ? port_.Host(c.progress, 8) : nullptr;
    if (progress && Snapshot<uint64_t>(progress) != 0) {
        interruptSnapshot_.sub[1] |= 1u << slot;
        interruptSnapshot_.status |= 0x400;
        return;
    }
    // The short start writes the first four registers of the list. The mapped size follows from
    // that shorter list, so its block need not be as long as a full one.
    copyBlock(c.registerBlock, sku == GVFSKUCommandType3DStart
                                   ? std::span<const StartRegister>(k3dRegisters)
                                   : std::span<const StartRegister>(k3dRegisters).first(4));
    copyBlock(c.stateBlock, k3dState);
    // Called after both blocks are copied, as it reads register 0x10038 back and changes one bit
    // of it; a later copy could undo that.
    if (c.flags & 1)
        VisibilitySetup(c.command);
    gpu_.Write(gpu::kStart[type], 1u);
}

// A query update without its set-up bit: the render's parameter buffer counts one more use, and
// the render no longer asks for its second pass.
void Raster::QueryUsed(uint64_t command) {
    uint8_t* c = command ? port_.Host(command, kCommandLayouts[kKind3d].size) : nullptr;
    if (c == nullptr)
        return;
    const uint64_t descriptor = Snapshot<uint64_t>(c + render::kParameterBuffer);
    if (uint8_t* d = descriptor ? port_.Host(descriptor, sizeof(sParameterBuffer)) : nullptr) {
        uint8_t* uses = d + offsetof(sParameterBuffer, uses);
        Publish<uint32_t>(uses, Snapshot<uint32_t>(uses) + 1);
    }
    // Cleared even when no parameter buffer was found. SecondPassDue then returns false for this
    // record, and the next completion ends the command.
    Publish<uint32_t>(c + render::kSecondPass, 0);
}

// The visibility registers of a 3D render: its second pass's and its passes' query buffers, from
// the render record.
void Raster::VisibilitySetup(uint64_t command) {
    uint8_t* c = command ? port_.Host(command, kCommandLayouts[kKind3d].size) : nullptr;
    if (c == nullptr)
        return;
    auto u32 = [&](uint32_t at) { return Snapshot<uint32_t>(c + at); };
    auto u64 = [&](uint32_t at) { return Snapshot<uint64_t>(c + at); };
    auto write = [&](uint64_t reg, uint64_t value) { gpu_.Write(Register64{reg}, value); };
    // Both values are read once, before the count is raised below, and the branches use the old
    // ones. A record with the second-pass word at 1 and count 0 takes the second branches alone
    // and leaves count 1. SecondPassDue then finds both non-zero and clears the word, so the next
    // run has second false and passes 1 and takes the passes branches.
    const bool second = u32(render::kSecondPass) != 0;
    const uint32_t passes = u32(render::kPassCount);
    if (!second && passes == 0)
        return;
    if (second) {
        // Two words, 4 bytes apart.
        write(0x15378, u32(1796));
        write(0x15380, u32(1800));
        Publish<uint32_t>(c + render::kPassCount, passes + 1);
    }
    if (passes != 0) {
        write(0x15368, u64(1592));
        write(0x15370, u64(1600));
    }
    // Without a second pass the bit follows field 2172. With one it can be set just while the old
    // count is 0, from any of three fields. The write keeps the other bits of the register as
    // read.
    const bool bit16 =
        !second ? u32(2172) != 0 : passes == 0 && (u32(1656) || u32(1696) || u32(2168));
    const uint64_t control = gpu_.Read(Register64{0x10038});
    write(0x10038, (control & ~(1ull << 16)) | uint64_t{bit16} << 16);
    write(0x15058, 0);
    write(0x16090, 0);
    static constexpr uint32_t kBuffers[4] = {1656, 1664, 1704, 1712};
    if (second) {
        write(0x15358, gpu_.Read(Register64{0x15358}) | 1ull << 5);
        static constexpr uint64_t kSecondRegisters[4] = {0x15330, 0x153C8, 0x15340, 0x153D8};
        // The same four addresses go to this register set or to the one for passes below, or to
        // both if the second-pass word and the count are non-zero together.
        for (uint32_t k = 0; k < 4; k++)
            write(kSecondRegisters[k], u64(kBuffers[k]));
    }
    if (passes != 0) {
        write(0x15308, u32(1812) | 1u << 9);
        static constexpr uint64_t kPassRegisters[4] = {0x15328, 0x153C0, 0x15338, 0x153D0};
        for (uint32_t k = 0; k < 4; k++)
            write(kPassRegisters[k], u64(kBuffers[k]));
    }
    // With a second pass, bits 56 to 59 are cleared and bits 19 and 18 show whether two of the
    // buffer addresses are set; without one, bits 15 and 14 follow fields 1624 and 1672. The flags
    // are or-ed in, so a bit already set in the stored word stays set.
    uint64_t v = u64(1608);
    if (second) {
        v &= ~(0xFull << 56);
        v |= uint64_t{u64(1656) != 0} << 19 | uint64_t{u64(1704) != 0} << 18;
    } else {
        v |= uint64_t{u32(1624) != 0} << 15 | uint64_t{u32(1672) != 0} << 14;
    }
    write(0x15318, v);
}

// Decides whether the work that stopped is finished or just interrupted. It counts as interrupted
// when a stop was requested and the hardware stored a context; work that ran to its end before the
// stop took hold completes as usual.
Raster::RunEnd Raster::EndWork(uint32_t type, uint32_t slot, uint64_t address, const uint8_t* p,
                               uint32_t sku) {
    SlotTable& table = slots_[type];
    SelectSlot(type, slot);
    HostRegion record = SlotRecord(type, slot);
    const bool stopRequested =
        record.Get<uint32_t>(type == kTypeTa ? offsetof(sTaSlotRecord, stopRequested) : 0) != 0;
    const uint32_t stored = gpu_.Read(gpu::kContextStored[type]);
    // The sense differs by type: for 3D a clear bit 0 means that a context was stored, for TA and
    // compute a set bit 1 does.
    const bool contextStored = type == kType3d ? (stored & 1) == 0 : (stored & 2) != 0;
    table.startCount[slot] = (table.startCount[slot] + 3) & 3;
    if (type == kTypeCompute) {
        const uint64_t control = gpu_.Read(gpu::kArbitrationControl);
        // Each slot has a two-bit field from bit 14 upwards, set to 2 here. For slot 1 the shift
        // is 16, so bits 16 and 17 change and the others are written back as read.
        const uint32_t shift = 14 + 2 * slot;
        gpu_.Write(gpu::kArbitrationControl, (control & ~(3ull << shift)) | (2ull << shift));
    }
    if (stopRequested && contextStored) {
        const uint32_t at = sku == GVFSKUCommandTypeTAEnd        ? kSkuTaEndResume
                            : sku == GVFSKUCommandType3DEnd      ? kSku3dEndResume
                            : sku == GVFSKUCommandType3DEndShort ? kSku3dEndShortResume
                                                                 : kSkuComputeEndResume;
        // Signed and relative to the end command: -64 makes the command go on 64 bytes before it.
        // The context is saved first, because PreemptSlot gives the slot away.
        const int32_t offset = Operand<int32_t>(p, at);
        SaveContext(type, slot);
        PreemptSlot(type, slot, address + offset);
        return RunEnd::kStopped;
    }
    CompleteSlot(type, slot);
    return RunEnd::kFinished;
}

// Hands the entry back to its row as ready work with a restart address, undoing what PlaceCommand
// set up. The raised parked count has it offered again first, and the schedule event brings a new
// pass to fill the slot. Without a row there is no entry to hand back and just the slot is freed.
void Raster::PreemptSlot(uint32_t type, uint32_t slot, uint64_t restart) {
    SlotTable& table = slots_[type];
    const int16_t row = table.residentRow[slot];
    if (row >= 0) {
        DagEntry& e = rows_[row].entries[table.residentEntry[slot]];
        e.state = DagEntry::kReady;
        rows_[row].parked++;
        SetRestart(row, table.residentEntry[slot], restart);
        HostRegion queue = Region(rows_[row].queue, sizeof(sQueueRecord));
        // Takes back the count of work in flight, as the entry is ready again and no longer
        // running; otherwise RequestWord would go on showing work of this priority to the stall
        // test.
        CountInFlight(type, rows_[row].priority, -1, queue);
    }
    ReleaseSlot(type, slot);
    if (!recovering_)
        Raise(Thread::kInterrupt, ev::kSchedule);
}

// A 3D render command that asks for two passes stops after the first: the host is told, the queue
// pauses, and the command runs again once the host resumes the queue.
bool Raster::SecondPassDue(uint32_t row, uint32_t entry) {
    // More than a test: when it returns true it has cleared the second-pass word, paused the queue
    // and posted the event, so a second call for the same run returns false. The caller must then
    // put the entry back instead of finishing it.
    const sChannelCommand c = Command(row, rows_[row].entries[entry].commandIndex);
    uint8_t* record = c.record ? port_.Host(c.record, kCommandLayouts[kKind3d].size) : nullptr;
    if (record == nullptr || Snapshot<uint32_t>(record) != kKind3d)
        return false;
    if (Snapshot<uint32_t>(record + render::kSecondPass) == 0 ||
        Snapshot<uint32_t>(record + render::kPassCount) == 0)
        return false;
    Publish<uint32_t>(record + render::kSecondPass, 0);  // Run: the next completion is the last.
    HostRegion queue = Region(rows_[row].queue, sizeof(sQueueRecord));
    // The pause is noted in three places: a count in the queue record, a flag on the row and a
    // total in pauses_. Code that resumes a queue has to keep them in step.
    queue.Set<uint32_t>(offsetof(sQueueRecord, pauses),
                        queue.Get<uint32_t>(offsetof(sQueueRecord, pauses)) + 1);
    rows_[row].paused = true;
    pauses_++;
    sFirmwareEvent event{};
    event.type = kEventSecondPass;
    event.secondPass.one = 1;
    const uint64_t id = Snapshot<uint64_t>(record + 2200);
    // The event carries the two 32-bit halves swapped: 0x0000000100000002 is sent as
    // 0x0000000200000001.
    event.secondPass.command = id << 32 | id >> 32;
    PostEvent(event);
    return true;
}

// The common end of a command, for a normal finish and for a dropped stream alike. Row and entry
// are copied out before ReleaseSlot, since they are still needed to finish the entry afterwards.
void Raster::CompleteSlot(uint32_t type, uint32_t slot) {
    SlotTable& table = slots_[type];
    const int16_t row = table.residentRow[slot];
    const uint8_t entry = table.residentEntry[slot];
    lastCompletion_[type] = port_.Ticks();
    // The entry goes back as ready with restart address 0, so PlaceCommand later runs the whole
    // stream from its head. It has not finished, so FinishEntry and the background event are left
    // out.
    if (type == kType3d && row >= 0 && SecondPassDue(static_cast<uint32_t>(row), entry)) {
        DagEntry& e = rows_[row].entries[entry];
        e.state = DagEntry::kReady;
        rows_[row].parked++;
        SetRestart(static_cast<uint32_t>(row), entry, 0);
        CountInFlight(type, rows_[row].priority, -1,
                      Region(rows_[row].queue, sizeof(sQueueRecord)));
        ReleaseSlot(type, slot);
        return;
    }
    ReleaseSlot(type, slot);
    if (row >= 0)
        FinishEntry(static_cast<uint32_t>(row), entry);
    // One bit per type, so completions of different types can be told apart by the background
    // thread.
    Raise(Thread::kBackground, 1u << type);
}

// Serves the requests in the two kick words by starting a partial render on a free 3D slot. Bit 14
// of a word is the request and its low 14 bits are the work id: 0x4005 asks for id 5, written to
// the register as 0x500.
void Raster::Partials() {
    SlotTable& table = slots_[kType3d];
    for (uint32_t r = 0; r < 2; r++) {
        uint32_t& word = kickWords_[r];
        if (!(word >> 14 & 1))
            continue;
        // Worked out anew for each word, since serving the first one takes a slot. Bit 14 stays
        // set when none is free, so the next pass tries again.
        const uint32_t free = table.usable & ~table.occupied;
        if (free == 0) {
            word |= 1u << 15;  // In service: waits for a 3D slot.
            continue;
        }
        const uint32_t slot = static_cast<uint32_t>(__builtin_ctz(free));
        table.occupied |= 1u << slot;
        table.startSequence[slot] = table.sequence++;
        table.startTime[slot] = Now();
        // The slot runs no stream, so its fields are set for ResumeWaiting: -2 in place of a row,
        // the render index in place of an entry, and the awaited event with its waiting bit. All
        // of that is in place before the start register is written.
        table.residentRow[slot] = -2;
        table.residentEntry[slot] = static_cast<uint8_t>(r);
        table.awaited[slot] = 0x800;
        table.waiting |= 1u << slot;
        SelectSlot(kType3d, slot);
        gpu_.Write(gpu::kWorkId[kType3d], uint64_t{word & 0x3FFF} << 8);
        gpu_.Write(gpu::kStart[kType3d], 1u);
        SlotRecord(kType3d, slot).Set<uint32_t>(offsetof(s3dSlotRecord, state), 1);
        // The counters of the two renders lie 24 bytes apart in the class block.
        classBlocks_[kType3d].Set<uint32_t>(
            classblock::kPartialKicked + 24 * r,
            classBlocks_[kType3d].Get<uint32_t>(classblock::kPartialKicked + 24 * r) + 1);
        // Request and in-service bit go together once the render has started; a request bit left
        // set would start the same render again on the next pass.
        word &= ~((1u << 14) | (1u << 15));
    }
}

}  // namespace raster
