#pragma once

#include <cstdint>

#include "kfx/core/CObject.h"

// Records timed events in a ring of pages, one page for each frame, and reports the intervals. A
// development aid: the shipped firmware creates none. A logger belongs to one task.
class EventLogger : public CObject {
public:
    // With `autoReset` a full ring takes no more pages and Resume starts afresh; otherwise it
    // wraps.
    EventLogger(const char* name, CObject* parent, uint32_t pages, uint32_t recordsPerPage,
                bool autoReset);
    ~EventLogger() override;

    static void ShowEventLoggerList();
    static void ShowEventLoggerInfo(uint32_t index);
    // Null when there is no such logger.
    static EventLogger* At(uint32_t index);
    static void ReportAll();

    void Start();
    void Stop();
    void Pause();
    void Resume();
    void Reset();
    void Report();

    // `event` is below recordsPerPage. A page id other than the last one opens the next page.
    void Record(uint32_t pageId, uint32_t event, const char* name);

private:
    enum class State { Stopped, Running, Paused };

    struct sRecord {
        uint32_t event;
        uint32_t time;  // low word of the ISP time code
    };

    struct sPageInfo {
        sRecord* records;
        uint32_t id;
        uint32_t count;

        uint32_t FirstTime() const { return records[0].time; }
        uint32_t LastTime() const { return records[count - 1].time; }
    };

    struct sEventName {
        char text[32];
    };

    // By the order of arrival, from 0.
    sPageInfo& Page(uint32_t number) { return m_pages[number % m_pageCount]; }
    const sPageInfo& Page(uint32_t number) const { return m_pages[number % m_pageCount]; }
    const char* NameOf(const sRecord& record) const { return m_names[record.event].text; }
    void PartialPagePrint(const sPageInfo& page, const sPageInfo& previous) const;
    void EventsPrint(const sPageInfo& page) const;

    static constexpr uint32_t kMaxLoggers = 16;
    static inline constinit EventLogger* mEventLoggerList[kMaxLoggers] = {};
    static inline constinit uint32_t mEventLoggerCnt = 0;
    static inline constinit bool mbAllPaused = false;

    const uint32_t m_pageCount;
    const uint32_t m_recordsPerPage;
    const bool m_autoReset;
    State m_state = State::Stopped;
    uint32_t m_pagesReceived = 0;
    HeapArray<sRecord> m_records;
    HeapArray<sPageInfo> m_pages;
    HeapArray<sEventName> m_names;
};
