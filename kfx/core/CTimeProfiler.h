#pragma once

// Named timestamps in a ring of events, printed with their distance from the start and from the
// event before. Any task may record; one slot always stays free.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CTimeProfiler : public CObject {
public:
    static constexpr size_t kNameLength = 64;
    struct sEvent {
        char name[kNameLength];
        uint32_t value;
    };

    CTimeProfiler(const char* name, CObject* parent, int capacity, uint64_t (*timestamp)(),
                  uint32_t (*frequency)(), uint32_t (*countsToUs)(uint32_t));
    ~CTimeProfiler() override;
    void Info() const override;

    void ProfilingBegin();
    void ProfilingEnd();
    void QuickProfilingBegin();
    void Profiling(const char* name);
    void Profiling(const char* name, uint32_t value);
    void Show() const;

    int Oldest() const { return m_oldest; }
    int Next() const { return m_next; }
    uint32_t StartTime() const { return m_start; }
    const sEvent& Event(int i) const { return m_events[i]; }

    static constinit CTimeProfiler* instance;

private:
    void Record(const char* name, uint32_t value);

    kfx::os::ResourceId m_lock = 0;
    uint32_t m_start = 0;
    uint32_t m_end = 0;
    uint64_t m_quickStart = 0;
    sEvent* m_events = nullptr;
    int m_next = 0;
    int m_oldest = 0;
    int m_capacity;
    int m_running = 0;
    uint64_t (*m_timestamp)();
    uint32_t (*m_frequency)();
    uint32_t (*m_countsToUs)(uint32_t);
};
