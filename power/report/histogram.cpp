/*
 * Sorts values into buckets and keeps one 64-bit word per bucket: a 36-bit count below a 28-bit
 * entry count. HistogramTable::Create checks a descriptor, allocates the histogram and registers
 * its channel; Add or Residency then feed it and Read answers for one state. The words are updated
 * with interrupts masked. Residency time is booked late: when the bucket changes, on leaving, or
 * when the current bucket is read.
 */
#include "power/report/histogram.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "kit/abi/statreport.h"
#include "platform/arithmetic.h"

namespace warden {

uint32_t HistogramShape::BucketOf(uint64_t value) const {
    const uint64_t a = offset_mode ? value : (offset >= 64 ? 0 : value >> offset);
    const uint64_t c = offset_mode ? offset : 0;
    // Values below the offset go to bucket 0, which keeps a - c from wrapping; the test for no
    // buckets does the same for buckets - 1.
    if (a < c || buckets == 0)
        return 0;
    const uint64_t i = platform::DivideOrZero<uint64_t>(a - c, width);
    // Values past the end land in the last bucket.
    return uint32_t(std::min<uint64_t>(i, buckets - 1));
}

uint64_t HistogramChannelId(uint32_t index) {
    char text[9] = {'W',
                    'D',
                    'N',
                    'H',
                    'I',
                    char(index < 100 ? '0' : '1'),
                    char('0' + index / 10),
                    char('0' + index % 10),
                    0};
    return PLX_statreport_pack(text);
}

uint32_t Histogram::Add(Port& port, uint64_t value) {
    const uint32_t i = shape_.BucketOf(value);
    InterruptsMasked masked(port);
    uint64_t bucket = buckets_[i];
    // Only the low 36 bits take the increment, so a full count wraps to 0 without carrying into
    // the entry count.
    bucket = (bucket & ~kCountMask) | ((bucket + 1) & kCountMask);
    if (shape_.residency)
        bucket += uint64_t{1} << kTransitionShift;
    buckets_[i] = bucket;
    return i;
}

// Books the time since the last update into the current bucket.
void Histogram::Carry(uint64_t now, bool leave) {
    if (last_update_) {
        const uint64_t until = std::max(now, last_update_);
        uint64_t& bucket = buckets_[current_];
        // Whole units only: 5000 ticks add 2. A time before the last update adds nothing, because
        // until is at least last_update_.
        bucket = (bucket & ~kCountMask) | ((bucket + (until - last_update_) / 2048) & kCountMask);
        last_update_ = leave ? 0 : until;
    } else if (!leave) {
        last_update_ = now;
    }
}

void Histogram::Residency(Port& port, uint64_t value, uint64_t now) {
    if (!shape_.residency)
        return;
    const bool leave = now == kResidencyLeave;
    if (now == 0 || leave)
        now = port.Now();
    const uint32_t i = shape_.BucketOf(value);
    // Staying in a timed bucket keeps the old time stamp, so the whole stay is booked later.
    if (i == current_ && last_update_ && !leave)
        return;
    InterruptsMasked masked(port);
    // Must come before current_ moves, as it books the elapsed time to the bucket being left.
    Carry(now, leave);
    if (i != current_)
        buckets_[i] += uint64_t{1} << kTransitionShift;
    current_ = i;
}

// Keeps current_ and last_update_, so residency timing goes on across a clear.
void Histogram::Clear(Port& port) {
    InterruptsMasked masked(port);
    std::fill(buckets_.begin(), buckets_.end(), 0);
}

uint64_t Histogram::Read(Port& port, uint32_t index, uint64_t* second_value) {
    if (index >= buckets_.size())
        return 0;
    InterruptsMasked masked(port);
    if (shape_.residency && index == current_ && last_update_)
        Carry(port.Now(), false);
    if (second_value)
        *second_value = shape_.residency ? buckets_[index] >> kTransitionShift : 0;
    return buckets_[index] & kCountMask;
}

HistogramTable::HistogramTable(Port& port, ChannelRegistry& registry, uint32_t limit)
    : port_(port), registry_(registry), limit_(std::min(limit, kMaxHistogramLimit)) {}

HistogramTable::~HistogramTable() {
    if (!entries_)
        return;
    for (uint32_t i = 0; i < limit_; ++i) {
        if (entries_[i]) {
            entries_[i]->~Histogram();
            port_.Free(entries_[i]);
        }
    }
    port_.Free(entries_);
}

Histogram* HistogramTable::Create(const HistogramObject& object, const char* group) {
    const HistogramShape shape = HistogramShape::Decode(object.descriptor);
    if (shape.index >= limit_ || shape.buckets < (shape.residency ? 2u : 1u))
        return nullptr;
    if (!entries_ && !(entries_ = AllocateArray<Histogram*>(port_, limit_)))
        return nullptr;
    // A taken index returns its existing histogram; the new descriptor, name and group are not
    // used.
    if (entries_[shape.index])
        return entries_[shape.index];
    // The record and its buckets in one block.
    void* memory = port_.Allocate(sizeof(Histogram) + shape.buckets * sizeof(uint64_t));
    if (!memory)
        return nullptr;
    // The buckets follow the record directly and start at 0 because Allocate gives zeroed memory.
    // One Free releases both.
    auto* buckets = reinterpret_cast<uint64_t*>(static_cast<Histogram*>(memory) + 1);
    auto* histogram = new (memory) Histogram(shape, std::span(buckets, shape.buckets));
    entries_[shape.index] = histogram;

    const uint64_t id = HistogramChannelId(shape.index);
    registry_.AddHistogram(id, group, object.name, *histogram, object);
    if (object.unit[0]) {
        for (uint32_t k = 0; k < shape.buckets; ++k) {
            char text[16];
            // State k shows its bucket's upper bound: offset 1000 and width 100 name state 0 with
            // 1100. Shift mode leaves the offset out.
            std::snprintf(text, sizeof text, "%4u%s",
                          (shape.offset_mode ? shape.offset : 0) + (k + 1) * shape.width,
                          object.unit);
            registry_.NameState(id, k, text);
        }
    }
    return histogram;
}

}  // namespace warden
