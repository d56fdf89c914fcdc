/*
 * Timestamps events into a ring of pages and prints the intervals within and between pages. Start
 * allocates the arrays and Stop frees them; Record works only in between, while neither the
 * logger's own state nor the shared pause flag holds it back. A page's arrival number, counted in
 * m_pagesReceived, picks its slot modulo the page count, and Report walks these numbers from the
 * oldest page still held to the newest. Loggers also enter a static list on construction, which
 * ReportAll goes through.
 */
#include "camera/common/util/EventLogger.h"

#include <algorithm>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

constexpr uint32_t kEmptyPage = ~0u;
constexpr int kLogDrainTicks = 2;

// Unsigned subtraction carries an interval across the wrap of the low word. Such an interval comes
// out one tick lower: from 0xFFFFFFF0 to 0x10 gives 31 ticks.
uint32_t Microseconds(uint32_t from, uint32_t to) {
    return ClockToMicroSecondConvert(to - from - (to < from ? 1 : 0));
}

}  // namespace

EventLogger::EventLogger(const char* name, CObject* parent, uint32_t pages, uint32_t recordsPerPage,
                         bool autoReset)
    : CObject(name, parent),
      m_pageCount(pages),
      m_recordsPerPage(recordsPerPage),
      m_autoReset(autoReset) {
    // A logger beyond the sixteenth works normally but is not listed, so At and ReportAll do not
    // find it.
    if (mEventLoggerCnt < kMaxLoggers)
        mEventLoggerList[mEventLoggerCnt++] = this;
}

EventLogger::~EventLogger() {
    const auto end = std::remove(mEventLoggerList, mEventLoggerList + mEventLoggerCnt, this);
    mEventLoggerCnt = static_cast<uint32_t>(end - mEventLoggerList);
}

void EventLogger::ShowEventLoggerList() {
    CLogger::Print("EventLogger is not enabled!\n");
}

void EventLogger::ShowEventLoggerInfo(uint32_t) {
    ShowEventLoggerList();
}

EventLogger* EventLogger::At(uint32_t index) {
    return index < mEventLoggerCnt ? mEventLoggerList[index] : nullptr;
}

void EventLogger::ReportAll() {
    // Holds back Record in every logger, so that pages do not change during the waits between
    // prints.
    mbAllPaused = true;
    for (EventLogger* logger : std::span(mEventLoggerList, mEventLoggerCnt)) {
        if (logger->m_pagesReceived == 0)
            continue;
        kfx::os::TaskDelay(kLogDrainTicks);
        logger->Report();
    }
    mbAllPaused = false;
}

void EventLogger::Start() {
    if (m_state != State::Stopped) {
        CLogger::Print("%s is already started\n", Name());
        return;
    }
    m_records = HeapArray<sRecord>(size_t{m_pageCount} * m_recordsPerPage);
    m_pages = HeapArray<sPageInfo>(m_pageCount);
    // Names are indexed by event number, not by page, which is why Record refuses events from
    // m_recordsPerPage up.
    m_names = HeapArray<sEventName>(m_recordsPerPage);
    // Reset does nothing unless the logger is running, so the state is set first.
    m_state = State::Running;
    Reset();
    CLogger::Print("%s started\n", Name());
}

void EventLogger::Stop() {
    if (m_state == State::Stopped) {
        CLogger::Print("%s is not started yet\n", Name());
        return;
    }
    m_state = State::Stopped;
    m_records = {};
    m_pages = {};
    m_names = {};
    CLogger::Print("%s stopped\n", Name());
}

void EventLogger::Pause() {
    if (m_state != State::Running) {
        CLogger::Print("%s is not started yet\n", Name());
        return;
    }
    m_state = State::Paused;
    CLogger::Print("%s Paused\n", Name());
}

void EventLogger::Resume() {
    if (m_state != State::Paused) {
        CLogger::Print("%s is already running yet\n", Name());
        return;
    }
    m_state = State::Running;
    if (m_autoReset)
        Reset();
    CLogger::Print("%s Resumed\n", Name());
}

void EventLogger::Reset() {
    if (m_state != State::Running)
        return;
    for (uint32_t page = 0; page < m_pageCount; page++)
        m_pages[page] = {m_records.data() + size_t{page} * m_recordsPerPage, kEmptyPage, 0};
    std::ranges::fill(m_names, sEventName{});
    m_pagesReceived = 0;
}

void EventLogger::Record(uint32_t pageId, uint32_t event, const char* name) {
    if (m_state != State::Running || mbAllPaused || event >= m_recordsPerPage || m_pageCount == 0)
        return;
    // Only the newest page's id is compared, so an older id that comes back opens another page.
    if (m_pagesReceived == 0 || Page(m_pagesReceived - 1).id != pageId) {
        if (m_autoReset && m_pagesReceived == m_pageCount)
            return;
        // The page opened here gets a record at once, so reading its first and last times is valid
        // for every received page.
        sPageInfo& next = Page(m_pagesReceived++);
        next.id = pageId;
        next.count = 0;
    }
    sPageInfo& page = Page(m_pagesReceived - 1);
    if (page.count == m_recordsPerPage)
        return;
    page.records[page.count++] = {event, static_cast<uint32_t>(IspTimeCodeGet())};
    std::strncpy(m_names[event].text, name, sizeof(sEventName::text) - 1);
}

void EventLogger::EventsPrint(const sPageInfo& page) const {
    // Starts at 1 because the callers print record 0 in the page's heading.
    for (uint32_t i = 1; i < page.count; i++) {
        const sRecord& record = page.records[i];
        CLogger::Print("\t %s @%d us delta=%d us, diff=%d us\n", NameOf(record),
                       ClockToMicroSecondConvert(record.time),
                       Microseconds(page.records[i - 1].time, record.time),
                       Microseconds(page.FirstTime(), record.time));
    }
}

void EventLogger::PartialPagePrint(const sPageInfo& page, const sPageInfo& previous) const {
    CLogger::Print("pageId=%#x %s @%d us, inFrmDelta=%d us\n", page.id, NameOf(page.records[0]),
                   ClockToMicroSecondConvert(page.FirstTime()),
                   Microseconds(previous.FirstTime(), page.FirstTime()));
    EventsPrint(page);
}

void EventLogger::Report() {
    if (m_state == State::Stopped || m_pagesReceived == 0) {
        CLogger::Print("No event is recorded yet!\n\n");
        return;
    }
    const uint32_t newest = m_pagesReceived - 1;
    // With 4 pages and 10 received, pages 6 to 9 are held. The newest may still be filling, so it
    // is printed apart and left out of the statistics.
    const uint32_t oldest = m_pagesReceived - std::min(m_pagesReceived, m_pageCount);
    if (oldest == newest) {
        PartialPagePrint(Page(newest), Page(newest));
        return;
    }

    CLogger::Print("::ReportStart %s (%s):\n", Name(), Parent() ? Parent()->Name() : "");
    uint64_t totalProcessing = 0;
    uint64_t totalOutDelta = 0;
    uint32_t worstProcessing = 0;
    for (uint32_t number = oldest; number < newest; number++) {
        const sPageInfo& page = Page(number);
        // The oldest page has no predecessor in the ring; standing in for its own makes its deltas
        // 0.
        const sPageInfo& previous = number == oldest ? page : Page(number - 1);
        const uint32_t processing = Microseconds(page.FirstTime(), page.LastTime());
        const uint32_t outDelta = Microseconds(previous.LastTime(), page.LastTime());
        CLogger::Print("pageId=%#x %s @%d us procTime=%d us, inFrmDelta=%d us, outFrmDelta=%d us\n",
                       page.id, NameOf(page.records[0]),
                       ClockToMicroSecondConvert(page.FirstTime()), processing,
                       Microseconds(previous.FirstTime(), page.FirstTime()), outDelta);
        EventsPrint(page);
        totalProcessing += processing;
        totalOutDelta += outDelta;
        worstProcessing = std::max(worstProcessing, processing);
        kfx::os::TaskDelay(kLogDrainTicks);
    }
    PartialPagePrint(Page(newest), Page(newest - 1));

    // Three complete pages have only two intervals between them, as the oldest adds 0, so the
    // delta is averaged over one less. The floor of 1 avoids dividing by zero for a single page.
    const uint32_t complete = newest - oldest;
    CLogger::Print("\n");
    CLogger::Print(
        "::ReportEnd Processing Time Stat: %d Recvd, AveProcTime=%d us, AveOutFrmDelta=%d us, "
        "WorstProcTime=%d us\n\n",
        m_pagesReceived, static_cast<uint32_t>(totalProcessing / complete),
        static_cast<uint32_t>(totalOutDelta / std::max(complete - 1, 1u)), worstProcessing);
}
