#pragma once

// The history of a rear pair's lens-line estimate, kept by the camera whose lens follows: one
// record per estimate (the set-up when the pair locks on, then each measured pair of lens
// positions), the newest 64 kept.

#include <cstddef>
#include <cstdint>

struct sFocusEstimatorRecord {
    uint64_t timeUs;
    float leadPosition;     // optical, at 25 degrees C
    float followPosition;   // optical, at 25 degrees C
    float leadTemperature;  // degrees C
    float followTemperature;
    float slope;
    float offset;
    float offsetCovariance;
    uint32_t status;  // the estimator's verdict on the measurement
};

struct sFocusEstimatorRing {
    static constexpr size_t kEntries = 64;

    sFocusEstimatorRecord records[kEntries]{};
    uint32_t writeIndex = 0;
    uint32_t fill = 0;
    // The oldest record: 0 until the ring is full, then the one the next write replaces.
    uint32_t oldest = 0;
    uint8_t newData = 0;
    uint64_t lastWriteUs = 0;

    void Append(const sFocusEstimatorRecord& record) {
        records[writeIndex] = record;
        writeIndex = static_cast<uint32_t>((writeIndex + 1) % kEntries);
        if (fill < kEntries)
            fill++;
        oldest = fill < kEntries ? 0 : writeIndex;
        newData = 1;
        lastWriteUs = record.timeUs;
    }
    void Clear() { *this = sFocusEstimatorRing{}; }
    // The record written last; null while the ring is empty.
    const sFocusEstimatorRecord* Newest() const {
        return fill ? &records[(writeIndex + kEntries - 1) % kEntries] : nullptr;
    }
};
