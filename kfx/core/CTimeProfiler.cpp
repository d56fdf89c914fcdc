#include "kfx/core/CTimeProfiler.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"

using namespace kfx::os;

constinit CTimeProfiler* CTimeProfiler::instance = nullptr;

CTimeProfiler::CTimeProfiler(const char* name, CObject* parent, int capacity,
                             uint64_t (*timestamp)(), uint32_t (*frequency)(),
                             uint32_t (*countsToUs)(uint32_t))
    : CObject(name, parent),
      m_capacity(capacity > 0 ? capacity : 1),
      m_timestamp(timestamp),
      m_frequency(frequency),
      m_countsToUs(countsToUs) {
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    m_events = static_cast<sEvent*>(_kfxCalloc(static_cast<size_t>(m_capacity), sizeof(sEvent)));
    if (!m_events)
        m_capacity = 0;
    instance = this;
}

CTimeProfiler::~CTimeProfiler() {
    _kfxFree(m_events);
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (instance == this)
        instance = nullptr;
}

void CTimeProfiler::ProfilingBegin() {
    if (m_running)
        return;
    ResourceLock(m_lock);
    m_start = static_cast<uint32_t>(m_timestamp ? m_timestamp() : 0);
    m_next = m_oldest = 0;
    m_running = 1;
    ResourceUnlock(m_lock);
}

void CTimeProfiler::ProfilingEnd() {
    if (!m_running)
        return;
    ResourceLock(m_lock);
    m_end = static_cast<uint32_t>(m_timestamp ? m_timestamp() : 0);
    m_running = 0;
    ResourceUnlock(m_lock);
}

void CTimeProfiler::QuickProfilingBegin() {
    m_quickStart = m_timestamp ? m_timestamp() : 0;
}

void CTimeProfiler::Record(const char* name, uint32_t value) {
    if (!m_running || m_capacity == 0)
        return;
    ResourceLock(m_lock);
    sEvent& e = m_events[m_next];
    std::strncpy(e.name, name ? name : "", kNameLength - 1);
    e.name[kNameLength - 1] = '\0';
    e.value = value;
    m_next = (m_next + 1) % m_capacity;
    if (m_next == m_oldest) {
        m_oldest = (m_oldest + 1) % m_capacity;
        m_start = m_events[m_oldest].value;
    }
    ResourceUnlock(m_lock);
}

void CTimeProfiler::Profiling(const char* name) {
    const auto now = static_cast<uint32_t>(m_timestamp ? m_timestamp() : 0);
    Record(name, now);
}

void CTimeProfiler::Profiling(const char* name, uint32_t value) {
    Record(name, value);
}

void CTimeProfiler::Show() const {
    const InfoOutputter out = InfoOut();
    out("  Profiling: start #%d (%#x) end #%d (%#x)\n", m_oldest, m_start, m_next, m_end);
    const uint32_t frequency = m_frequency ? m_frequency() : 0;
    for (int i = m_oldest; m_capacity && i != m_next; i = (i + 1) % m_capacity) {
        const sEvent& e = m_events[i];
        const sEvent& before = m_events[i == 0 ? m_capacity - 1 : i - 1];
        const auto us = [this](uint32_t counts) {
            return m_countsToUs ? m_countsToUs(counts) : 0u;
        };
        out("EVT#%d: %s @ %#x, (%f), diff: %d us, delta: %d us\n", i, e.name, e.value,
            frequency ? static_cast<double>(e.value) / frequency : 0.0,
            static_cast<int>(us(e.value - m_start)), static_cast<int>(us(e.value - before.value)));
    }
}

void CTimeProfiler::Info() const {
    CObject::Info();
    Show();
}
