// Memory-range watch slots, shared between commands with reference counts, and the event records
// whose counts the ending commands advance.

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
constexpr uint64_t kWatchStart = 0x17040, kWatchEnd = 0x17048;
constexpr uint32_t kUsedMask = 0x30;
}  // namespace

HostRegion Raster::WatchTable(uint32_t which) {
    static constexpr uint32_t kSizes[3] = {kEventRecords * sizeof(sEventRecord),
                                           kWatchSlots * sizeof(sWatchSlot), 0x32};
    static constexpr HostField<uint64_t> kFields[3] = {control::kEventRecords, control::kWatchSlots,
                                                       control::kWatchUsage};
    return Region(control_.Get(kFields[which]), kSizes[which]);
}

void Raster::ClaimRanges(uint64_t requests, uint32_t count, uint32_t commandSlot, uint32_t subSlot,
                         uint32_t owner) {
    HostRegion events = WatchTable(0), watch = WatchTable(1), usage = WatchTable(2);
    if (!events.valid() || !watch.valid() || !usage.valid() || commandSlot > 2 || subSlot > 7)
        return;
    if (count > kMaxRangeRequests)
        count = kMaxRangeRequests;
    const uint32_t noteAt = 2 * (commandSlot * 8 + subSlot);
    uint16_t note = usage.Get<uint16_t>(noteAt);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* p = port_.Host(requests + 16ull * i, sizeof(sRangeRequest));
        if (p == nullptr)
            break;
        const auto r = Snapshot<sRangeRequest>(p);
        const uint64_t end = r.start + r.size;
        auto held = events.Get<uint64_t>(16 * r.event + offsetof(sEventRecord, slots));
        bool done = false, overlaps = false;
        for (int32_t w = kWatchSlots - 1; w >= 0 && !done && !overlaps; w--) {
            if (!(held >> w & 1))
                continue;
            auto slot = Snapshot<sWatchSlot>(watch.At(24 * w, 24));
            const uint64_t slotEnd = slot.start + slot.size;
            if (slot.start <= r.start && end <= slotEnd && slot.owner == owner) {
                slot.references++;
                Publish(watch.At(24 * w, 24), slot);
                note |= 1u << w;
                Trace(280, 0, uint64_t{static_cast<uint32_t>(w)} << 16 | slot.references,
                      uint64_t{r.event} << 16 | r.shift, r.start, r.size);
                done = true;
            } else if (r.start < slotEnd && slot.start < end) {
                overlaps = true;  // Only part of it is watched already: not watched.
            }
        }
        if (done || overlaps)
            continue;
        const uint16_t used = usage.Get<uint16_t>(kUsedMask);
        if (used == 0xFFFF)
            continue;  // All sixteen in use: not watched.
        const uint32_t w = static_cast<uint32_t>(__builtin_ctz(~used & 0xFFFF));
        gpu_.Write(Register64{kWatchEnd + 16ull * w}, 0);
        gpu_.Write(Register64{kWatchStart + 16ull * w}, uint64_t{owner} << 33 |
                                                            uint64_t{r.event} << 39 | r.start >> 7 |
                                                            0x800000000000ull);
        gpu_.Write(Register64{kWatchEnd + 16ull * w},
                   ((r.start + (uint64_t{r.size} >> (r.shift & 63))) >> 7) | 0x200000000ull);
        Trace(278, 0, w, uint64_t{r.event} << 16 | r.shift, r.start, r.size);
        sWatchSlot slot{};
        slot.event = r.event;
        slot.start = r.start;
        slot.size = r.size;
        slot.references = 1;
        slot.owner = owner;
        Publish(watch.At(24 * w, 24), slot);
        usage.Set<uint16_t>(kUsedMask, static_cast<uint16_t>(used | 1u << w));
        held |= 1ull << w;
        events.Set<uint64_t>(16 * r.event + offsetof(sEventRecord, slots), held);
        note |= 1u << w;
    }
    usage.Set<uint16_t>(noteAt, note);
}

void Raster::ReleaseRanges(const uint8_t* eventMask, bool withEvents, uint32_t commandSlot,
                           uint32_t subSlot) {
    HostRegion events = WatchTable(0), watch = WatchTable(1), usage = WatchTable(2);
    if (!events.valid() || !watch.valid() || !usage.valid() || commandSlot > 2 || subSlot > 7)
        return;
    const uint32_t noteAt = 2 * (commandSlot * 8 + subSlot);
    const uint16_t note = usage.Get<uint16_t>(noteAt);
    for (int32_t w = kWatchSlots - 1; w >= 0; w--) {
        if (!(note >> w & 1))
            continue;
        auto slot = Snapshot<sWatchSlot>(watch.At(24 * w, 24));
        if (slot.references > 0)
            slot.references--;
        if (slot.references == 0) {
            gpu_.Write(Register64{kWatchEnd + 16ull * w}, 0);
            const uint32_t at = 16 * slot.event + offsetof(sEventRecord, slots);
            events.Set<uint64_t>(at, events.Get<uint64_t>(at) & ~(1ull << w));
            usage.Set<uint16_t>(kUsedMask,
                                static_cast<uint16_t>(usage.Get<uint16_t>(kUsedMask) & ~(1u << w)));
            Trace(279, 0, w, slot.event);
            slot = sWatchSlot{};
            slot.owner = 0xFFFFFFFF;
        } else {
            Trace(281, 0, w, slot.event, slot.references);
        }
        Publish(watch.At(24 * w, 24), slot);
    }
    usage.Set<uint16_t>(noteAt, 0);
    if (!withEvents || eventMask == nullptr)
        return;
    for (int32_t h = kEventRecords - 1; h >= 0; h--) {
        if (!(eventMask[h / 8] >> (h % 8) & 1))
            continue;
        auto record = Snapshot<sEventRecord>(events.At(16 * h, 16));
        record.count++;
        if (record.count == record.target) {
            for (uint32_t b = 0; b < 4; b++)
                gpu_.Write(Register32{gpu::kEventSignal + 4ull * h + b * gpu::kCounterBankStride},
                           1u);
            Trace(277, 0, h, record.target, record.slots);
            record.target = record.count = 0;
        }
        Publish(events.At(16 * h, 16), record);
    }
}

}  // namespace raster
