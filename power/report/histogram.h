#pragma once

// Histograms that reach the host as state channels of the reporting service: one 32-bit
// descriptor word says how values fall into buckets; sample histograms count values, residency
// histograms count time (in units of 2048 ticks) and entries into each bucket.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/abi/bits.h"
#include "power/port.h"

namespace warden {

struct HistogramShape {
    static constexpr plx_bits kResidency{0, 1};
    static constexpr plx_bits kCount{1, 6};
    static constexpr plx_bits kCountTimesTen{7, 1};
    static constexpr plx_bits kWidth{8, 6};
    static constexpr plx_bits kWidthScale{14, 2};
    static constexpr plx_bits kOffsetMode{16, 1};
    static constexpr plx_bits kOffset{17, 6};
    static constexpr plx_bits kOffsetScale{23, 2};
    static constexpr plx_bits kIndex{25, 7};

    bool residency;
    uint32_t buckets;  // n
    uint32_t width;    // w
    bool offset_mode;
    uint32_t offset;  // o: an offset, or a shift in shift mode.
    uint32_t index;

    static constexpr uint32_t kScales[4] = {1, 10, 100, 1000};
    static constexpr HistogramShape Decode(uint32_t d) {
        return {kResidency.get(d) != 0,
                uint32_t(kCount.get(d) * (kCountTimesTen.get(d) ? 10 : 1)),
                uint32_t(kWidth.get(d) * kScales[kWidthScale.get(d)]),
                kOffsetMode.get(d) != 0,
                uint32_t(kOffset.get(d) * kScales[kOffsetScale.get(d)]),
                uint32_t(kIndex.get(d))};
    }
    uint32_t BucketOf(uint64_t value) const;
};

// Builds a descriptor word from its fields; each must fit its field after the scale is taken out.
constexpr uint32_t HistogramDescriptor(uint32_t index, bool residency, uint32_t buckets,
                                       uint32_t width, uint32_t offset = 0,
                                       bool offset_mode = true) {
    using H = HistogramShape;
    auto scaled = [](uint32_t v, uint32_t& scale) {
        scale = 0;
        while (v > 63 && v % 10 == 0 && scale < 3) {
            v /= 10;
            ++scale;
        }
        return v;
    };
    uint32_t ws = 0, os = 0;
    const uint32_t w = scaled(width, ws), o = scaled(offset, os);
    const bool ten = buckets > 63;
    return uint32_t(H::kResidency.put(residency) | H::kCount.put(ten ? buckets / 10 : buckets) |
                    H::kCountTimesTen.put(ten) | H::kWidth.put(w) | H::kWidthScale.put(ws) |
                    H::kOffsetMode.put(offset_mode) | H::kOffset.put(o) | H::kOffsetScale.put(os) |
                    H::kIndex.put(index));
}

constexpr uint32_t kDefaultHistogramLimit = 46;
constexpr uint32_t kMaxHistogramLimit = 128;
constexpr uint64_t kResidencyLeave = ~uint64_t{0};

// What a histogram object carries: its descriptor, its channel's subgroup name and the unit that
// names its states (up to three characters; none names no states).
struct HistogramObject {
    constexpr HistogramObject(uint32_t d = 0, const char* n = nullptr, const char* u = nullptr)
        : descriptor(d), name(n) {
        for (size_t i = 0; u && i < sizeof unit - 1 && u[i]; ++i)
            unit[i] = u[i];
    }
    uint32_t descriptor = 0;
    char unit[4] = {};
    const char* name = nullptr;
};

// The channel identifier of histogram `index`: "WDNHI" and three digits.
uint64_t HistogramChannelId(uint32_t index);

class Histogram {
public:
    static constexpr uint64_t kCountMask = (uint64_t{1} << 36) - 1;
    static constexpr unsigned kTransitionShift = 36;

    Histogram(const HistogramShape& shape, std::span<uint64_t> buckets)
        : shape_(shape), buckets_(buckets) {}

    const HistogramShape& shape() const { return shape_; }

    uint32_t Add(Port& port, uint64_t value);
    void Residency(Port& port, uint64_t value, uint64_t now = 0);
    void Clear(Port& port);
    // What the host reads of state `index`.
    uint64_t Read(Port& port, uint32_t index, uint64_t* second_value);

    uint64_t count(uint32_t bucket) const { return buckets_[bucket] & kCountMask; }
    uint64_t transitions(uint32_t bucket) const { return buckets_[bucket] >> kTransitionShift; }
    uint32_t current() const { return current_; }

private:
    void Carry(uint64_t now, bool leave);

    HistogramShape shape_;
    std::span<uint64_t> buckets_;
    uint32_t current_ = 0;
    uint64_t last_update_ = 0;  // 0 while not timing.
};

// Where histograms are registered as channels; the firmware gives the reporting service.
class ChannelRegistry {
public:
    virtual ~ChannelRegistry() = default;
    // A state channel of `histogram`, which stays alive for the firmware's life.
    virtual void AddHistogram(uint64_t id, const char* group, const char* name,
                              Histogram& histogram, const HistogramObject& object) = 0;
    virtual void NameState(uint64_t id, uint32_t state, const char* text) = 0;
    // A simple channel whose value `read(argument)` gives.
    virtual void AddCounter(uint64_t id, const char* group, const char* name, uint32_t unit,
                            uint64_t (*read)(void*), void* argument) = 0;
    // A state channel of `count` states read by `read(argument, state, second)`.
    virtual void AddStates(uint64_t id, const char* group, const char* name, uint32_t count,
                           uint64_t (*read)(void*, uint32_t, uint64_t*), void* argument) = 0;
};

// The histograms of the firmware, by index, allocated on first use.
class HistogramTable {
public:
    HistogramTable(Port& port, ChannelRegistry& registry, uint32_t limit);
    ~HistogramTable();

    // Creates and registers the histogram of `object`; null when its index is not below the
    // limit or it has too few buckets.
    Histogram* Create(const HistogramObject& object, const char* group);
    void NameState(const Histogram& histogram, uint32_t state, const char* text) {
        registry_.NameState(HistogramChannelId(histogram.shape().index), state, text);
    }
    Histogram* Find(uint32_t index) const { return index < limit_ ? entries_[index] : nullptr; }
    uint32_t limit() const { return limit_; }

private:
    Port& port_;
    ChannelRegistry& registry_;
    uint32_t limit_;
    Histogram** entries_ = nullptr;
};

// Creates the histogram of `object` in `table` and registers its channel in `group`.
inline Histogram* pm_histogram_create(HistogramTable& table, const HistogramObject& object,
                                      const char* group) {
    return table.Create(object, group);
}

// For the many places that record into a histogram that may not exist.
inline void pm_histogram_add(Port& port, Histogram* histogram, uint64_t value) {
    if (histogram)
        histogram->Add(port, value);
}
inline void pm_histogram_residency(Port& port, Histogram* histogram, uint64_t value,
                                   uint64_t now = 0) {
    if (histogram)
        histogram->Residency(port, value, now);
}

}  // namespace warden
