#pragma once

#include <array>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"

// The latest frame events and register writes of one sensor, for reading after a fault.
class CSensorEventLog {
public:
    static constexpr uint32_t kRingSize = 256;

    struct Event {
        evtType type;
        uint32_t detail;   // the frame count, or the value written
        uint64_t subject;  // the time code, or the register
    };

    void Append(evtType type, uint64_t subject, uint32_t detail) {
        m_ring[m_count++ % kRingSize] = {type, detail, subject};
    }
    uint32_t CountGet() const { return m_count; }
    const Event& At(uint32_t index) const { return m_ring[index % kRingSize]; }

private:
    std::array<Event, kRingSize> m_ring{};
    uint32_t m_count = 0;
};
