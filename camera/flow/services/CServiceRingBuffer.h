// The timestamped rings of the services: records numbered from the first ever written, the
// newest `depth` of them readable, and the search of the two records around a timestamp that the
// motion, lens and region-of-interest services share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kfx/os/heap.h"

// What one ring holds of its state; the search reads records through `TimeOf` and `Usable`.
struct sServiceRingState {
    uint64_t written = 0;  // records ever written; record n lives in slot n mod capacity
    uint32_t valid = 0;    // grows by one per write up to capacity - 2
    uint32_t capacity = 0;
    uint32_t depth = 0;  // capacity - guard - 1

    static constexpr uint32_t kDefaultGuard = 20;

    void Init(uint32_t ringCapacity, uint32_t guard) {
        capacity = ringCapacity;
        depth = capacity - (guard ? guard : kDefaultGuard) - 1;
        written = 0;
        valid = 0;
    }
    void Advance() {
        written++;
        if (valid < capacity - 2)
            valid++;
    }
    uint64_t Readable() const { return valid < depth ? valid : depth; }
    bool IsReadable(uint64_t n) const { return n < written && n >= written - Readable(); }
    size_t Slot(uint64_t n) const { return static_cast<size_t>(n % capacity); }
};

// How the search treats a ring with a single readable record and a later time: the motion and
// stabilisation rings fail, the lens and region rings may extrapolate from it.
enum class eRingSingleRecord { kFail, kExtrapolate };

// Finds the records around `ts`. `Time(n)` gives record n's time, `Usable(n)` whether it may be
// read (the motion ring reads only decoded samples). 0, or -1 with the outputs untouched.
template <typename TimeFn, typename UsableFn>
int RingIndexByTs(const sServiceRingState& ring, uint64_t ts, uint64_t* before, uint64_t* after,
                  bool* extrapolate, eRingSingleRecord single, TimeFn Time, UsableFn Usable) {
    if (ring.valid == 0)
        return -1;
    const uint64_t newest = ring.written - 1;
    if (ts == 0) {
        *before = *after = newest;
        *extrapolate = false;
        return 0;
    }
    const uint64_t oldest = ring.written - ring.Readable();
    if (Usable(oldest) && Time(oldest) == ts) {
        *before = *after = oldest;
        *extrapolate = false;
        return 0;
    }
    if (oldest == newest) {
        if (single == eRingSingleRecord::kExtrapolate && *extrapolate && Usable(newest) &&
            Time(newest) < ts) {
            *before = newest;
            *after = 0;
            return 0;
        }
        return -1;
    }
    if (!Usable(newest))
        return -1;
    if (Time(newest) == ts) {
        *before = *after = newest;
        *extrapolate = false;
        return 0;
    }
    if (!Usable(oldest) || Time(oldest) > ts)
        return -1;
    if (Time(newest) < ts) {
        if (!*extrapolate)
            return -1;
        *before = newest;
        *after = 0;
        *extrapolate = true;
        return 0;
    }
    uint64_t lo = oldest, hi = newest;
    while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        if (!Usable(mid))
            return -1;
        const uint64_t t = Time(mid);
        if (t == ts) {
            lo = hi = mid;
            break;
        }
        if (t < ts)
            lo = mid;
        else
            hi = mid;
    }
    *before = lo;
    *after = hi;
    *extrapolate = false;
    return 0;
}

// A ring of records of one type on the framework heap. Records carry their time at `timeAt`.
template <typename Record, size_t timeAt>
class CServiceRingBuffer : public CHeapAllocated {
public:
    CServiceRingBuffer(uint32_t capacity, uint32_t guard) {
        m_state.Init(capacity, guard);
        m_storage = static_cast<Record*>(_kfxMalloc(sizeof(Record) * capacity));
    }
    virtual ~CServiceRingBuffer() { _kfxFree(m_storage); }
    CServiceRingBuffer(const CServiceRingBuffer&) = delete;
    CServiceRingBuffer& operator=(const CServiceRingBuffer&) = delete;

    bool Valid() const { return m_storage != nullptr; }
    const sServiceRingState& State() const { return m_state; }
    void Reset() {
        m_state.written = 0;
        m_state.valid = 0;
    }
    uint64_t TimeOf(uint64_t n) const {
        uint64_t t;
        std::memcpy(&t, reinterpret_cast<const uint8_t*>(&m_storage[m_state.Slot(n)]) + timeAt,
                    sizeof t);
        return t;
    }
    // -1 when the ring holds records and this one is not newer than the newest.
    int Add(const Record& record) {
        if (!m_storage)
            return -1;
        uint64_t t;
        std::memcpy(&t, reinterpret_cast<const uint8_t*>(&record) + timeAt, sizeof t);
        if (m_state.valid != 0 && t <= TimeOf(m_state.written - 1))
            return -1;
        m_storage[m_state.Slot(m_state.written)] = record;
        m_state.Advance();
        return 0;
    }
    // 0 with record n copied out when it is readable.
    int Get(uint64_t n, Record* out) const {
        if (!m_storage || !m_state.IsReadable(n))
            return -1;
        *out = m_storage[m_state.Slot(n)];
        return 0;
    }
    int IndexByTs(uint64_t ts, uint64_t* before, uint64_t* after, bool* extrapolate,
                  eRingSingleRecord single) const {
        if (!m_storage)
            return -1;
        return RingIndexByTs(
            m_state, ts, before, after, extrapolate, single,
            [this](uint64_t n) { return TimeOf(n); }, [](uint64_t) { return true; });
    }

private:
    Record* m_storage = nullptr;
    sServiceRingState m_state;
};
