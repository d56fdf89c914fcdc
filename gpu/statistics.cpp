// The statistics ring: fixed-size records of numbers for the host, and the busy percentages.

#include <cstring>

#include "gpu/raster.h"

namespace raster {

using namespace abi;

namespace {
// Where each kind puts its arguments, in order: the offset and whether the field is a u64.
struct Field {
    uint8_t offset;
    bool wide;
};
struct Layout {
    uint8_t count;
    Field fields[6];
};
constexpr Layout LayoutOf(uint32_t kind) {
    switch (kind) {
    case 0:
        return {1, {{28, true}}};
    case 1:
    case 4:
    case 11:
        return {5, {{12, false}, {16, false}, {20, false}, {24, false}, {4, true}}};
    case 2:
    case 3:
        return {1, {{4, true}}};
    case 5:
        return {1, {{24, false}}};
    case 6:
    case 7:
    case 8:
        return {2, {{20, false}, {24, false}}};
    case 9:
        return {6, {{4, false}, {8, false}, {12, false}, {16, false}, {20, false}, {24, false}}};
    case 10:
    case 13:
        return {4, {{12, false}, {16, false}, {20, false}, {24, false}}};
    case 12:
        return {2, {{12, false}, {4, true}}};
    case 14:
        return {5, {{8, false}, {12, false}, {16, false}, {20, false}, {24, false}}};
    default:
        return {0, {}};
    }
}
}  // namespace

void Raster::Statistic(uint32_t kind, std::initializer_list<uint64_t> values) {
    if (!control_.valid())
        return;
    HostRegion header = Region(control_.Get(control::kStatisticsHeader), sizeof(sRingHeader));
    const uint64_t entries = control_.Get(control::kStatisticsEntries);
    if (!header.valid() || entries == 0)
        return;
    Locked lock(port_, Lock::kEventRing);
    const uint32_t producer = header.Get<uint32_t>(16) & 0xFF;
    bool full = RingNext(producer) == (header.Get<uint32_t>(0) & 0xFF);
    for (uint32_t k = 0; k < 6 && full; k++) {
        if (k == 0)
            Doorbell();
        if (!statisticsWarned_) {
            statisticsWarned_ = true;
            Log("WARNING: Waiting for space to add statistics! Consider resizing buffer or adjust "
                "interrupt heuristics");
        }
        port_.Ticks();
        full = RingNext(producer) == (header.Get<uint32_t>(0) & 0xFF);
    }
    if (full)
        return;
    sStatisticsRecord record{};
    record.kind = kind;
    const Layout layout = LayoutOf(kind);
    uint32_t i = 0;
    for (uint64_t v : values) {
        if (i >= layout.count)
            break;
        const Field f = layout.fields[i++];
        if (f.wide)
            std::memcpy(reinterpret_cast<uint8_t*>(&record) + f.offset, &v, 8);
        else {
            const uint32_t w = static_cast<uint32_t>(v);
            std::memcpy(reinterpret_cast<uint8_t*>(&record) + f.offset, &w, 4);
        }
    }
    if (uint8_t* p =
            port_.Host(entries + producer * sizeof(sStatisticsRecord), sizeof(sStatisticsRecord)))
        Publish(p, record);
    platform::DataBarrier();
    const uint32_t next = RingNext(producer);
    header.Set<uint32_t>(16, next);
    const uint32_t consumer = header.Get<uint32_t>(0) & 0xFF;
    const uint32_t free = (consumer - next) & 0xC0;
    uint32_t word24;
    std::memcpy(&word24, reinterpret_cast<uint8_t*>(&record) + 24, 4);
    const bool quiet = kind != 1 || word24 != 0;
    if (quiet && free != 0) {
        statisticsMemo_ = 0x100;
    } else if (consumer != statisticsMemo_) {
        statisticsMemo_ = consumer;
        Doorbell();
    }
}

void Raster::BusyPercentages() {
    const uint64_t now = Now();
    uint32_t percent[4];
    for (uint32_t g = 0; g < 4; g++) {
        IdleGroup& group = idle_[g];
        if (group.idle) {
            group.accumulated += now - group.start;
            group.start = now;
        }
        const uint64_t span = now - group.window;
        if (group.accumulated > span)
            group.accumulated = span;
        group.busyPercent =
            span == 0 ? 100 : static_cast<uint32_t>(100 - (group.accumulated * 100 / span));
        percent[g] = group.busyPercent;
        group.accumulated = 0;
        group.window = now;
    }
    Statistic(kStatBusy, {percent[0], percent[1], percent[2], percent[3], now});
}

}  // namespace raster
