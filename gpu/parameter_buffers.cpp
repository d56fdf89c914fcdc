// Parameter buffers, which TA work bins geometry into and 3D work reads, and the TA slots'
// out-of-memory handling: take pages the host has queued, ask the host for more, or render what
// has been binned so far to free pages.

#include <cstdio>

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
// Keeps each parameter buffer in two places, the descriptor in host memory and a 16-byte entry in
// the GPU's table, and moves its counters between them. Fill, behind both Grow and Rebuild, holds
// the buffer, stores the GPU's counters back, adds pages from the host's free ring, then writes
// the entry and has the GPU load it. OutOfMemoryPass walks the TA slots and picks for a stalled
// one between resuming, growing, asking the host and a partial render. The slots' sub-states, the
// grow status per render index and the partial counters in the descriptor carry that decision from
// one pass to the next.
constexpr uint32_t kUnit = 32768;
constexpr uint32_t kPositionBytes = 0x20000;  // Each free-ring position stands for 128 KB.
}  // namespace

// Fallback for a handshake whose Poll gave up: it sets the low byte of the trigger to 1, waits
// until the given bit reads as set or clear, then clears that byte again. The other trigger bits
// are kept by the read-modify-write.
void Raster::ForcedCompletion(uint64_t offset, uint64_t bit, bool set) {
    gpu_.Write(gpu::kForceControl, 0x100u);
    gpu_.Write(gpu::kForceTrigger, (gpu_.Read(gpu::kForceTrigger) & ~0xFFu) | 1u);
    Poll(gpu_, offset, set ? bit : 0, bit, 0, "ForcedCompletion");
    gpu_.Write(gpu::kForceControl, 0x100u);
    gpu_.Write(gpu::kForceTrigger, gpu_.Read(gpu::kForceTrigger) & ~0xFFu);
}

// Has the GPU write its live counters to the table entry, then copies them into the descriptor.
// The entry is read only after bit 0 of the store register has dropped, since before that it may
// hold old counters.
void Raster::StoreBack(const HostRegion& d) {
    auto pb = Snapshot<sParameterBuffer>(d.base());
    gpu_.Write(gpu::kBufferStore, pb.id << 8 | 1);
    if (!Poll(gpu_, gpu::kBufferStore.offset, 0, 1, 28, "StoreBack"))
        ForcedCompletion(gpu::kBufferStore.offset, 1, false);
    uint8_t* table =
        port_.Host(control_.Get(control::kParameterBufferTable) + 16ull * (pb.id & 0x7F), 16);
    if (table == nullptr)
        return;
    // The layout is the one WriteTableEntry produces: low-memory flag in bit 0 of the first word,
    // 22-bit counters in the third and fourth, wrap in bit 31 of the fourth.
    const uint32_t w0 = Snapshot<uint32_t>(table), w2 = Snapshot<uint32_t>(table + 8),
                   w3 = Snapshot<uint32_t>(table + 12);
    pb.counterA = w2 & 0x3FFFFF;
    pb.counterB = w3 & 0x3FFFFF;
    pb.wrap = w3 >> 31;
    pb.lowMemory = w0 & 1;
    // Free units are the distance from counter B round to counter A. With 100 units, A at 10 and B
    // at 90, this gives (10 + 100 - 90) % 100 = 20. Zero pages would divide by zero, and a wrapped
    // buffer keeps its previous figure.
    if (!pb.wrap && pb.pages != 0)
        pb.freePages = (pb.counterA + pb.pages - pb.counterB) % pb.pages;
    Publish(d.base(), pb);
}

// Stops GPU use of the buffer and brings the descriptor up to date. The hold stays in force on
// return; Fill releases it by writing the same register without bit 0.
void Raster::HoldBuffer(const HostRegion& d) {
    auto pb = Snapshot<sParameterBuffer>(d.base());
    // A buffer that was not loaded has no live counters to store back, so it is only marked as
    // loaded.
    if (pb.id != pb.loadedId) {
        d.Set<uint32_t>(offsetof(sParameterBuffer, loadedId), pb.id);
        return;
    }
    gpu_.Write(gpu::kBufferHold, pb.id << 8 | 1);
    if (!Poll(gpu_, gpu::kBufferIdle.offset, 1, 1, 30, "Hold"))
        ForcedCompletion(gpu::kBufferIdle.offset, 1, true);
    StoreBack(d);
}

// Packs the descriptor into the four words of a table entry. Counters and the page count are cut
// to 22 bits, so that they cannot spill into the flag and address bits beside them.
static void WriteTableEntry(uint8_t* table, const sParameterBuffer& pb) {
    // Address bits 7 to 35 land in bits 3 to 31 here and bits 36 to 39 go to the top of the next
    // word, so the page table must be 128-byte aligned. Address 0x1234567880 gives 0x23456788 here
    // and 1 in the top four bits of the next word.
    const uint32_t w0 =
        static_cast<uint32_t>((pb.pageTable >> 7) << 3 & 0xFFFFFFF8u) | (pb.lowMemory & 1);
    const uint32_t w1 = (pb.pages & 0x3FFFFF) | static_cast<uint32_t>((pb.pageTable >> 36) & 0xF)
                                                    << 28;
    const uint32_t w2 = pb.counterA & 0x3FFFFF;
    const uint32_t w3 = (pb.counterB & 0x3FFFFF) | (pb.wrap & 1) << 31;
    const uint32_t words[4] = {w0, w1, w2, w3};
    Publish(table, words);
}

// Records which descriptor stands behind a buffer id and writes the table entry on first use. A
// null or unmapped descriptor, or an id from kNoBuffer up, is ignored, which also keeps the index
// into bufferMap_ in range.
void Raster::BindBuffer(uint64_t descriptor) {
    uint8_t* p = descriptor ? port_.Host(descriptor, sizeof(sParameterBuffer)) : nullptr;
    if (p == nullptr)
        return;
    auto pb = Snapshot<sParameterBuffer>(p);
    if (pb.id >= kNoBuffer)
        return;
    bufferMap_[pb.id] = descriptor;
    // The entry of a loaded buffer may carry newer counters than the descriptor, so rewriting it
    // from here would set the GPU back.
    if (pb.id == pb.loadedId)
        return;
    if (uint8_t* table =
            port_.Host(control_.Get(control::kParameterBufferTable) + 16ull * pb.id, 16))
        WriteTableEntry(table, pb);
    pb.loadedId = pb.id;
    Publish(p, pb);
}

// Adds whatever the host has queued since the last consumed ring position and keeps the pages
// already there. Returns the number of 32 KB units added, not the number of pages.
uint32_t Raster::Grow(const HostRegion& d, uint32_t context) {
    return Fill(d, context, false);
}

// A rebuild writes the page table anew from the rebuild position: the buffer holds exactly the
// pages the host's ring gives from there.
uint32_t Raster::Rebuild(const HostRegion& d, uint32_t context) {
    return Fill(d, context, true);
}

// A limit of 0 means none. Otherwise it is tested between ring positions only, so the result can
// pass it: with 64 KB pages a position adds 4 units, and a limit of 6 ends at 8.
uint32_t Raster::Fill(const HostRegion& d, uint32_t context, bool rebuild, uint32_t limit) {
    // The hold comes before the snapshot because it rewrites the descriptor with the GPU's
    // counters; a copy taken earlier would put stale ones back at the end.
    HoldBuffer(d);
    auto pb = Snapshot<sParameterBuffer>(d.base());
    // With pages and both counters at zero, the insert position below also comes out as 0, so the
    // table is written from its start.
    if (rebuild) {
        pb.consumed = pb.rebuildFrom;
        pb.pages = 0;
        pb.counterA = pb.counterB = pb.wrap = 0;
        pb.rebuild = 0;
    }
    // The page size bounds keep both divisions below from giving 0: more than 128 KB would leave
    // no entry per position, less than 32 KB no unit per page.
    const uint8_t* ringRecord = port_.Host(pb.freeRing, sizeof(sFreePageRing));
    if (ringRecord == nullptr || pb.pageSize < kUnit || pb.pageSize > kPositionBytes)
        return 0;
    const auto ring = Snapshot<sFreePageRing>(ringRecord);
    const uint8_t* writeBlock = port_.Host(ring.writeBlock, 8);
    if (writeBlock == nullptr)
        return 0;
    const uint32_t hostWrite = Snapshot<uint32_t>(writeBlock + 4);
    // New pages go in at counter B while the GPU's window of the table has not wrapped past it,
    // else after the last page.
    const bool atB = pb.counterA < pb.counterB || pb.wrap != 0;
    const uint32_t insert = atB ? pb.counterB : pb.pages;
    if (context != 0)
        MapContext(context);
    // Each position holds 128 KB of pages: 0x20000 / P entries of one page each.
    const uint32_t perPosition = kPositionBytes / pb.pageSize;
    // The page table, the page count and both counters work in 32 KB units. A 64 KB page therefore
    // takes two table entries, and one ring position gives 2 pages and 4 units.
    const uint32_t unitsPerPage = pb.pageSize / kUnit;
    uint32_t added = 0;
    // The cap of 4096 positions ends the walk even if the host's write position is one that g
    // never reaches, such as a value beyond the ring size.
    for (uint32_t g = pb.consumed, n = 0;
         g != hostWrite && n < 4096 && (limit == 0 || added < limit); n++) {
        for (uint32_t i = 0; i < perPosition; i++) {
            const uint8_t* e = port_.Host(ring.entries + 4ull * (g * perPosition + i), 4);
            uint8_t* slot = port_.Host(pb.pageTable + 4ull * (insert + added), 4 * unitsPerPage);
            // This leaves only the current position; the outer loop still counts it as consumed
            // and goes on to the next.
            if (e == nullptr || slot == nullptr)
                break;
            // A ring entry names the first 32 KB unit of its page and the others follow it: entry
            // 0x500 for a 64 KB page becomes table entries 0x500 and 0x501.
            const uint32_t first = Snapshot<uint32_t>(e);
            for (uint32_t u = 0; u < unitsPerPage; u++)
                Publish<uint32_t>(slot + 4 * u, first + u);
            added += unitsPerPage;
        }
        g = pb.ringSize ? (g + 1) % pb.ringSize : g + 1;
        pb.consumed = g;
    }
    // The GPU reads the page table from memory: the units written go out of the cache.
    uint8_t* written =
        added != 0 ? port_.Host(pb.pageTable + 4ull * insert, 4ull * added) : nullptr;
    // With a context mapped, the written range is handed to UnmapContext in place of the direct
    // cache maintenance.
    if (context != 0)
        UnmapContext(context, written, written ? 4ull * added : 0);
    else if (written != nullptr)
        port_.CleanInvalidate(written, 4ull * added);
    pb.pages += added;
    // Counter B moves past the new entries only when they were put in at B; pages appended after
    // the last one leave it alone.
    if (atB)
        pb.counterB = (pb.counterB + added) & 0x3FFFFF;
    if (added != 0)
        pb.wrap = 0;
    // The threshold depends on whether the buffer has ever asked the host to grow, as counted by
    // growRequests in OutOfMemoryPass.
    pb.lowMemory = pb.pages < (pb.growRequests ? pb.lowThreshold : pb.lowThresholdNoGrow) ? 1 : 0;
    if (uint8_t* table =
            port_.Host(control_.Get(control::kParameterBufferTable) + 16ull * (pb.id & 0x7F), 16))
        WriteTableEntry(table, pb);
    // The table entry has to be in memory before the GPU is told to load it, or it would load the
    // old counters and page count.
    platform::DataBarrier();
    Publish(d.base(), pb);
    // HoldBuffer has marked a buffer that was not yet loaded, so that one is loaded here too. The
    // hold is released only after the load, so that the GPU does not go on with the old entry.
    if (pb.loadedId == pb.id) {
        gpu_.Write(gpu::kBufferLoad, pb.id << 8 | 1);
        if (!Poll(gpu_, gpu::kBufferLoad.offset, 0, 1, 28, "Load"))
            ForcedCompletion(gpu::kBufferLoad.offset, 1, false);
        gpu_.Write(gpu::kBufferHold, pb.id << 8);
    }
    return added;
}

// Detaches a buffer from the firmware before the descriptor goes away: the grow tracking, the
// bindings and the id map must not point to it afterwards.
void Raster::ParameterBufferCleanup(uint64_t descriptor) {
    HostRegion d = Region(descriptor, sizeof(sParameterBuffer));
    if (!d.valid())
        return;
    HostRegion ta = classBlocks_[kTypeTa];
    if (ta.Get<uint64_t>(classblock::kGrowDescriptor) == descriptor) {
        ta.Set<uint64_t>(classblock::kGrowDescriptor, 0);
        ta.Set<uint32_t>(classblock::kGrowPosition, 0);
    }
    auto pb = Snapshot<sParameterBuffer>(d.base());
    for (uint32_t w : {0u, 1u, 3u, 4u, 5u}) {
        if (bindings_[w] != pb.id)
            continue;
        // While the buffer is still bound, its live counters are stored back, since the leak check
        // below depends on them.
        if (pb.id == pb.loadedId)
            HoldBuffer(d);
        bindings_[w] = kNoBuffer;
    }
    if (pb.id < kNoBuffer)
        bufferMap_[pb.id] = 0;
    // Read again because HoldBuffer has changed the counters in the descriptor since the first
    // snapshot.
    pb = Snapshot<sParameterBuffer>(d.base());
    // Counters that differ mean pages still in use. The check is left out when a rebuild is due,
    // which resets the counters anyway, and while a recovery runs.
    if (pb.rebuild == 0 && Config32(config::kLeakCheck) != 0 &&
        recovery_.Get<uint32_t>(0) != kRecoveryRunning && pb.counterA != pb.counterB) {
        char text[128];
        std::snprintf(
            text, sizeof(text),
            "%s: !!! Fatal Error: Parameter buffer pages leaked for PBID %d, rebuild [%d]!",
            "GVFParameterBufferCleanup", pb.id, pb.rebuild);
        port_.Abort(text);
    }
}

// A TA slot that finished or stopped for memory is no longer stalled: its group's progress word
// is cleared, and a hang suspicion that it raised is looked at again.
void Raster::ClearTaProgress(uint32_t slot) {
    const uint32_t group = GroupOf(kTypeTa, slot);
    if (group >= kProgressGroups[kTypeTa])
        return;
    const uint32_t at = classblock::kProgress[kTypeTa] + 24 * group;
    // A word that is already zero raises nothing, so the recovery thread is woken only when there
    // was something to clear.
    if (classBlocks_[kTypeTa].Get<uint32_t>(at) == 0)
        return;
    classBlocks_[kTypeTa].Set<uint32_t>(at, 0);
    Raise(Thread::kRecovery, ev::kRecoverHang);
}

// Before a partial render, the selected TA slot's binning position goes into its progress record:
// the raw word at +16, the position at +0 (non-zero, so that a replay of the command resumes the
// TA rather than starting it again), and the running total at +44 grows by it and the word at +8.
void Raster::NoteBinned(uint32_t slot) {
    uint8_t* p =
        taProgress_[slot % 3] != 0 ? port_.Host(taProgress_[slot % 3], kTaProgressSize) : nullptr;
    if (p == nullptr)
        return;
    // The register shows the selected slot, so the caller must have called SelectSlot for this one
    // first.
    const uint64_t value = gpu_.Read(gpu::kTaProgress);
    // The low two bits count single steps and the next 18 bits count groups of three: a raw value
    // of 22 is 2 + 5 * 3 = 17.
    const uint64_t position = (value & 3) + ((value >> 2) & 0x3FFFF) * 3;
    Publish<uint64_t>(p + 16, value);
    Publish<uint64_t>(p, position);
    Publish<uint32_t>(p + 44, Snapshot<uint32_t>(p + 44) + static_cast<uint32_t>(position) +
                                  Snapshot<uint32_t>(p + 8));
}

// In interrupt mode the pass first acknowledges what the interrupt snapshot reports, then looks at
// the slots. Otherwise it only looks again at the first two slots, for instance to see whether a
// partial render has ended.
void Raster::OutOfMemoryPass(bool interruptMode) {
    FaultSnapshot& snap = interruptSnapshot_;
    HostRegion ta = classBlocks_[kTypeTa];
    const uint32_t slotCount = interruptMode ? slots_[kTypeTa].slots : 2;
    if (interruptMode) {
        const uint32_t finished = snap.sub[5];
        const uint32_t cleared = snap.sub[6];
        const uint32_t outOfMemory = snap.sub[4];
        // The out-of-memory and cleared bits are taken out of the snapshot so that a later pass
        // does not handle them twice. The finished bits stay, and the sub-state test below keeps a
        // slot from being acknowledged again.
        snap.sub[6] = 0;
        snap.sub[4] = 0;
        snap.status &= ~0x28ull;
        for (uint32_t s = 0; s < slotCount; s++) {
            HostRegion record = SlotRecord(kTypeTa, s);
            if ((finished >> s & 1) &&
                record.Get<uint32_t>(offsetof(sTaSlotRecord, subState)) != kTaFinished) {
                SelectSlot(kTypeTa, s);
                gpu_.Write(gpu::kTaFinishAck, 1u);
                record.Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaFinished);
                ClearTaProgress(s);
                Trace(2, 0, s);
                Raise(Thread::kInterrupt, ev::kSchedule);
            }
            if (cleared >> s & 1) {
                const uint32_t id = bindings_[s % 3];
                if (id < kNoBuffer && bufferMap_[id] != 0)
                    if (uint8_t* p = port_.Host(bufferMap_[id], sizeof(sParameterBuffer)))
                        Publish<uint32_t>(p + offsetof(sParameterBuffer, lowMemory), 0);
                Trace(41, 0, s);
            }
            if (outOfMemory >> s & 1) {
                SelectSlot(kTypeTa, s);
                gpu_.Write(gpu::kTaOutOfMemoryAck, 1u);
                if (!Poll(gpu_, gpu::kTaOutOfMemoryAck.offset, 0, 1, 30, "OutOfMemoryAck"))
                    ForcedCompletion(gpu::kTaOutOfMemoryAck.offset, 1, false);
                record.Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaOutOfMemory);
                ClearTaProgress(s);
                Trace(3, 0, s);
            }
        }
    }
    // Restarts a stalled TA slot: 1 after the buffer has gained pages, 2 after a partial render,
    // which must be reported done before the resume is written.
    auto resume = [&](uint32_t s, uint32_t how) {
        SelectSlot(kTypeTa, s);
        Trace(28, 0, s, how);
        if (how == 2)
            gpu_.Write(gpu::kPartialDone, 1u);
        gpu_.Write(gpu::kTaResume, how);
        gpu_.Write(how == 1 ? gpu::kTaResumeGrown : gpu::kTaResumePartial, 1u);
        SlotRecord(kTypeTa, s).Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaRunning);
    };
    for (uint32_t s = 0; s < slotCount; s++) {
        if (!(slots_[kTypeTa].occupied >> s & 1))
            continue;
        HostRegion record = SlotRecord(kTypeTa, s);
        const uint32_t sub = record.Get<uint32_t>(offsetof(sTaSlotRecord, subState));
        const uint32_t r = renderIndex_[s % 3] & 1;
        const uint32_t id = bindings_[s % 3];
        const uint64_t descriptor = id < kNoBuffer ? bufferMap_[id] : 0;
        HostRegion d = Region(descriptor, sizeof(sParameterBuffer));
        if (!d.valid())
            continue;
        auto pb = Snapshot<sParameterBuffer>(d.base());
        const uint32_t statusAt = classblock::kGrowStatus + 24 * r;
        const uint32_t grow = ta.Get<uint32_t>(statusAt);
        if (sub == kTaPartialRender) {
            // The counts match once each partial render started has finished. Until then the slot
            // stays stalled and a later pass looks again.
            if (pb.partialFinished == pb.partialStarted) {
                pb.partialResumed++;
                Publish(d.base(), pb);
                classBlocks_[kType3d].Set<uint32_t>(classblock::kHandOff + 24 * r, 0xFFFFFFFFu);
                resume(s, 2);
            }
            continue;
        }
        // While a request to the host is open the slot waits; going on would start a second
        // request or a partial render before the answer.
        if (sub != kTaOutOfMemory || grow == kGrowRequested)
            continue;
        // The buffer and free-ring position last seen for the render index: a buffer seen for
        // the first time is followed from where its ring stands.
        const uint32_t seenAt = classblock::kGrowPosition + 24 * r;
        if (ta.Get<uint64_t>(classblock::kGrowDescriptor + 24 * r) != descriptor) {
            ta.Set<uint64_t>(classblock::kGrowDescriptor + 24 * r, descriptor);
            ta.Set<uint32_t>(seenAt, pb.consumed);
        }
        if (pb.consumed != ta.Get<uint32_t>(seenAt)) {
            // Pages were added to the buffer since it was last looked at (a granted grow among
            // them, whose status is then spent).
            ta.Set<uint32_t>(seenAt, pb.consumed);
            if (grow == kGrowGranted)
                ta.Set<uint32_t>(statusAt, kGrowNone);
            resume(s, 1);
            continue;
        }
        const uint8_t* ringRecord = port_.Host(pb.freeRing, sizeof(sFreePageRing));
        const uint8_t* writeBlock =
            ringRecord ? port_.Host(Snapshot<sFreePageRing>(ringRecord).writeBlock, 8) : nullptr;
        // Without a readable write position the ring counts as empty, and the choice falls to the
        // host request or the partial render.
        const uint32_t hostWrite = writeBlock ? Snapshot<uint32_t>(writeBlock + 4) : pb.consumed;
        if (hostWrite != pb.consumed) {
            // The host has queued pages that the buffer has not taken yet: take them and go on,
            // as nothing else would take them while the TA waits.
            Grow(d, 0);
            // The position is taken after Grow has moved it; otherwise the next stall would take
            // these pages for new ones and resume without need.
            ta.Set<uint32_t>(seenAt, Snapshot<sParameterBuffer>(d.base()).consumed);
            resume(s, 1);
            continue;
        }
        // The grant is spent here even though no new ring position was seen, so that another stall
        // can ask again.
        if (grow == kGrowGranted) {
            ta.Set<uint32_t>(statusAt, kGrowNone);
            resume(s, 1);
            continue;
        }
        const uint8_t* command = nullptr;
        const int16_t row = slots_[kTypeTa].residentRow[s];
        bool allowGrow = settings_.growAlways != 0;
        uint32_t renderParameter = 0, renderByte = 0;
        // Without a resident command only the growAlways setting can allow a request, and the
        // render values stay 0.
        if (row >= 0) {
            const sChannelCommand c =
                Command(row, rows_[row].entries[slots_[kTypeTa].residentEntry[s]].commandIndex);
            command = port_.Host(c.record, kCommandLayouts[kKindTa].size);
            if (command) {
                allowGrow = allowGrow || Snapshot<uint32_t>(command + ta::kAllowGrow) != 0;
                renderParameter = Snapshot<uint32_t>(command + ta::kRenderParameter);
                renderByte = command[ta::kRenderByte];
            }
        }
        if (grow == kGrowNone && allowGrow) {
            SelectSlot(kTypeTa, s);
            sFirmwareEvent event{};
            event.type = kEventOutOfMemory;
            event.outOfMemory.taStatus =
                static_cast<uint32_t>(gpu_.Read(gpu::kWorkId[kTypeTa]) >> 8) & 0x3F;
            event.outOfMemory.bufferId = pb.id;
            // The event carries the count before this request, so the first request is number 0.
            event.outOfMemory.request = pb.growRequests++;
            event.outOfMemory.taSlot = s;
            event.outOfMemory.token =
                requests_.Get<uint64_t>(offsetof(sHostRequestBlock, recoveryToken));
            Publish(d.base(), pb);
            // The status is set before the event goes out, so that this write cannot overwrite an
            // answer to it.
            ta.Set<uint32_t>(statusAt, kGrowRequested);
            PostEvent(event);
            Trace(31, 0, s);
            continue;
        }
        // No pages to be had: render what has been binned, which frees pages.
        ta.Set<uint32_t>(statusAt, kGrowNone);
        SelectSlot(kTypeTa, s);
        NoteBinned(s);
        // From here the started count is ahead of the finished one, which holds the slot in the
        // partial-render branch above until the 3D work is done.
        pb.partialStarted++;
        Publish(d.base(), pb);
        classBlocks_[kType3d].Set<uint32_t>(classblock::kHandOff + 24 * r, renderParameter);
        // Bit 14 marks the word as present, with the parameter in bits 7 to 13 and the byte in
        // bits 0 to 6: parameter 5 and byte 3 give 0x4283.
        kickWords_[r] = (renderParameter & 0x7F) << 7 | (renderByte & 0x7F) | 1u << 14;
        classBlocks_[kType3d].Set<uint32_t>(
            classblock::kPartialStarted + 24 * r,
            classBlocks_[kType3d].Get<uint32_t>(classblock::kPartialStarted + 24 * r) + 1);
        record.Set<uint32_t>(offsetof(sTaSlotRecord, subState), kTaPartialRender);
        partialDescriptor_[r] = descriptor;
        if (!recovering_)
            Raise(Thread::kInterrupt, ev::kSchedule);
    }
}

}  // namespace raster
