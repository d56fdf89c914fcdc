/*
 * Delivers interrupts to registered callbacks and runs processor timers on top of that. An
 * interrupt enters at _irqc and goes to the ServiceRoutine of the current CISRManager; a subclass
 * calls Dispatch with a source number, which runs the callbacks on that source's active list.
 * Register and Unregister move preallocated records between a free and an active list with
 * interrupts masked, because Dispatch walks the same lists in interrupt context. Managers publish
 * themselves in static pointers, so a CISRManager must exist before a CTimerManager is
 * constructed, or that timer gets no callback registered.
 */
#include "kfx/core/CISRManager.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"

using namespace kfx::os;

// These are constant-initialized, so they are null before any constructor runs; _irqc and the
// timer code test for that instead of relying on construction order.
constinit CISRManager* CISRManager::instance = nullptr;
constinit volatile uint32_t CISRManager::irq_flag = 0;
constinit CIPIManager* CIPIManager::instance = nullptr;
constinit CIPSynchro* CIPSynchro::instance = nullptr;
constinit CGPIOManager* CGPIOManager::instance = nullptr;
constinit CTimerManager* CTimerManager::rtosInstance = nullptr;

// ---- CISRManagerBase ----------------------------------------------------------------------------

CISRManagerBase::CISRManagerBase(const char* name, CObject* parent, int lines)
    : CObject(name, parent), m_lines(lines > 0 ? lines : 0) {
    // The active lists and counters are not set below and rely on this memory arriving zeroed. If
    // the allocation fails, m_lines becomes 0, so Sources() is 0 and the range checks turn callers
    // away before m_table is used.
    m_table = static_cast<sLine*>(_kfxCalloc(static_cast<size_t>(m_lines), sizeof(sLine)));
    if (!m_table) {
        m_lines = 0;
        return;
    }
    for (int line = 0; line < m_lines; line++)
        for (int slot = 0; slot < kSlotsPerLine; slot++) {
            sSlot& s = m_table[line].slots[slot];
            // A fresh slot hands out records 5, 4, 3, 2, 1.
            for (int r = 0; r < kRecordsPerSource; r++) {
                s.records[r].identifier = static_cast<uint32_t>(line << 16 | slot << 8 | (r + 1));
                s.records[r].next = r > 0 ? &s.records[r - 1] : nullptr;
            }
            s.free = &s.records[kRecordsPerSource - 1];
        }
}

CISRManagerBase::~CISRManagerBase() {
    _kfxFree(m_table);
}

uint32_t CISRManagerBase::Register(int source, Handler handler, SourceHandler sourceHandler,
                                   void* argument) {
    // At least one handler is required because Dispatch calls sourceHandler untested whenever
    // handler is null.
    if (source < 0 || source >= Sources() || (!handler && !sourceHandler))
        return 0;
    InterruptGuard guard;
    sSlot& s = m_table[source / kSlotsPerLine].slots[source % kSlotsPerLine];
    sRecord* record = s.free;
    if (!record)
        return 0;
    s.free = record->next;
    record->handled = 0;
    record->handler = handler;
    record->sourceHandler = sourceHandler;
    record->argument = argument;
    // New records go to the head of the list, so the callback registered last runs first.
    record->next = s.active;
    s.active = record;
    s.registered++;
    return record->identifier;
}

uint32_t CISRManagerBase::Register(int source, Handler handler, void* argument) {
    return Register(source, handler, nullptr, argument);
}

uint32_t CISRManagerBase::Register(int source, SourceHandler handler, void* argument) {
    return Register(source, nullptr, handler, argument);
}

// Puts the record back at the head of the free list, where the next Register on this source takes
// it with the same identifier. A caller must therefore forget an identifier once it is
// unregistered: using it again could remove somebody else's callback.
void CISRManagerBase::Unregister(uint32_t identifier) {
    const int line = static_cast<int>(identifier >> 16 & 0xFF);
    const int slot = static_cast<int>(identifier >> 8 & 0xFF);
    // A slot number of 32 or more cannot come from Register and traps, while an unknown line, or
    // an identifier that is not active, is ignored.
    if (slot >= kSlotsPerLine)
        __builtin_trap();
    if (line >= m_lines)
        return;
    InterruptGuard guard;
    sSlot& s = m_table[line].slots[slot];
    // Walking the address of each link lets the head and a later record be unlinked by the same
    // assignment.
    for (sRecord** at = &s.active; *at; at = &(*at)->next)
        if ((*at)->identifier == identifier) {
            sRecord* record = *at;
            *at = record->next;
            record->handled = 0;
            record->handler = nullptr;
            record->sourceHandler = nullptr;
            record->next = s.free;
            s.free = record;
            s.registered--;
            return;
        }
}

void CISRManagerBase::Dispatch(int source) {
    if (source < 0 || source >= Sources())
        return;
    sLine& line = m_table[source / kSlotsPerLine];
    sSlot& s = line.slots[source % kSlotsPerLine];
    line.count++;
    // A nonzero result does not end the walk: sources can be shared, so the remaining callbacks
    // still run, and the result only feeds the record's own counter.
    for (sRecord* record = s.active; record; record = record->next) {
        const int handled = record->handler ? record->handler(record->argument)
                                            : record->sourceHandler(record->argument, source);
        if (handled)
            record->handled++;
    }
    s.count++;
}

uint64_t CISRManagerBase::SourceCount(int source) const {
    if (source < 0 || source >= Sources())
        return 0;
    return m_table[source / kSlotsPerLine].slots[source % kSlotsPerLine].count;
}

size_t CISRManagerBase::Registered(int source) const {
    if (source < 0 || source >= Sources())
        return 0;
    return m_table[source / kSlotsPerLine].slots[source % kSlotsPerLine].registered;
}

void CISRManagerBase::PrintStats(InfoOutputter printer) const {
    // The mask call is used for its return value, the previous interrupt state, which is restored
    // at once. The counters below are read with interrupts in that state, so they may advance
    // while the report is printed.
    const uint64_t state = InterruptsMask();
    InterruptsRestore(state);
    printer("  Interrupts enabled: %s\n", state ? "YES" : "NO");
    printer("  IRQs lines = %d\n", m_lines);
    for (int line = 0; line < m_lines; line++) {
        printer("  Line %d IRQs = %zu\n", line, static_cast<size_t>(m_table[line].count));
        for (int slot = 0; slot < kSlotsPerLine; slot++) {
            const sSlot& s = m_table[line].slots[slot];
            // Slots that have neither a callback nor a past interrupt are left out to keep the
            // report short.
            if (s.registered || s.count)
                printer("    [%02d][%02d] count = %zu - registered callbacks = %zu\n", line, slot,
                        static_cast<size_t>(s.count), static_cast<size_t>(s.registered));
        }
    }
}

void CISRManagerBase::Stats(InfoOutputter printer, const char* delimiter, bool framed) const {
    if (!printer)
        return;
    if (framed)
        StringDelimiter(printer, delimiter);
    PrintStats(printer);
    if (framed)
        StringDelimiter(printer, nullptr);
}

void CISRManagerBase::Info() const {
    CObject::Info();
    PrintStats(&CLogger::Print);
}

// ---- CISRManager --------------------------------------------------------------------------------

CISRManager::CISRManager(const char* name, CObject* parent, int lines)
    : CISRManagerBase(name, parent, lines) {
    irq_flag = 0;
    instance = this;
}

CISRManager::~CISRManager() {
    // A newer manager may have taken over the pointer; it must not be cleared by the end of an
    // older one. The other managers here follow the same rule.
    if (instance == this)
        instance = nullptr;
}

extern "C" void _irqc() {
    InterruptEnter();
    CISRManager::irq_flag = CISRManager::irq_flag | 0x80;
    // With no manager the interrupt is only flagged and left again; nothing is serviced.
    if (CISRManager::instance)
        CISRManager::instance->ServiceRoutine();
    InterruptExit();
}

// ---- CIPIManager, CIPSynchro, CGPIOManager ------------------------------------------------------

CIPIManager::CIPIManager(const char* name, CObject* parent) : CObject(name, parent) {
    instance = this;
}

CIPIManager::~CIPIManager() {
    if (instance == this)
        instance = nullptr;
}

CIPSynchro::CIPSynchro(const char* name, CObject* parent, bool given) : CObject(name, parent) {
    if (CSemaphorePool::instance)
        m_semaphore = CSemaphorePool::instance->ObjectAcquire();
    if (m_semaphore) {
        // A semaphore from the pool may still carry a count from its last use, so it is emptied
        // before the token's starting state is set. Without a pool, m_semaphore stays 0 and is not
        // used.
        SemaphoreReset(m_semaphore);
        if (given)
            SemaphoreSignal(m_semaphore);
    }
    instance = this;
}

CIPSynchro::~CIPSynchro() {
    if (instance == this)
        instance = nullptr;
    if (m_semaphore && CSemaphorePool::instance) {
        // Waits without a time limit until the semaphore is signalled before giving it back, so
        // this destructor can block its caller.
        SemaphoreWait(m_semaphore, kWaitForever);
        CSemaphorePool::instance->Return(m_semaphore);
    }
}

void CIPSynchro::Info() const {
    CObject::Info();
    InfoOut()("  semaphore = %#08x\n", static_cast<unsigned>(m_semaphore));
}

CGPIOManager::CGPIOManager(const char* name, CObject* parent, size_t count)
    : CObject(name, parent), m_count(count) {
    instance = this;
}

CGPIOManager::~CGPIOManager() {
    if (instance == this)
        instance = nullptr;
}

void CGPIOManager::Info() const {
    CObject::Info();
    InfoOut()("  GPIO registers = %zu\n", m_count);
}

// ---- CTimerManager ------------------------------------------------------------------------------

CTimerManager::CTimerManager(const char* name, CObject* parent, uint32_t minPeriod,
                             uint32_t maxPeriod, int source, bool kernelTick)
    : CObject(name, parent),
      m_minPeriod(minPeriod),
      m_maxPeriod(maxPeriod),
      m_source(source),
      m_kernelTick(kernelTick) {
    // The tick timer and the ordinary timer differ in the static function they register; both get
    // this object back through the argument. A handle of 0 means that nothing was registered.
    if (CISRManager::instance)
        m_handle = CISRManager::instance->Register(
            source, kernelTick ? &ServiceRoutine : &TimerIteration, this);
    if (kernelTick) {
        TimestampSourceSet(&RTOSCountInISRTimestamp);
        rtosInstance = this;
    }
}

CTimerManager::~CTimerManager() {
    Stop();
    if (m_handle && CISRManager::instance)
        CISRManager::instance->Unregister(m_handle);
    if (rtosInstance == this) {
        TimestampSourceSet(nullptr);
        rtosInstance = nullptr;
    }
}

int CTimerManager::PeriodSet(uint32_t period) {
    // Zero is refused separately because m_minPeriod may itself be 0 and the period is a divisor
    // below.
    if (m_started || period < m_minPeriod || period > m_maxPeriod || period == 0)
        return -1;
    m_period = period;
    HWReset();
    // Converts nanoseconds per tick to ticks per second, rounding down: a period of 1000000 ns
    // gives 1000.
    if (m_kernelTick)
        TickRateSet(1000000000u / period);
    return 0;
}

int CTimerManager::Start(uint32_t period, int count, Callback callback, void* argument) {
    if (count == 0 || m_kernelTick || m_started || period < m_minPeriod || period > m_maxPeriod ||
        period == 0)
        return -1;
    m_period = period;
    HWReset();
    // The run's state is filled in before the source is unmasked and the timer started, since
    // TimerIteration reads it from the first interrupt on. A negative count never passes the "> 0"
    // test there, so such a run lasts until Stop.
    m_remaining = count;
    m_argument = argument;
    m_iteration = 0;
    m_callback = callback;
    if (CISRManager::instance)
        CISRManager::instance->Unmask(m_source);
    HWStart();
    m_started = true;
    return 0;
}

int CTimerManager::Start() {
    // The period is 0 until PeriodSet or the other Start has stored one. Here m_callback is null
    // and m_remaining is 0, either initially or after Stop, so the timer runs until it is stopped.
    if (m_started || m_period == 0)
        return -1;
    if (CISRManager::instance)
        CISRManager::instance->Unmask(m_source);
    HWStart();
    m_started = true;
    return 0;
}

void CTimerManager::Stop() {
    if (!m_started)
        return;
    HWStop();
    if (CISRManager::instance)
        CISRManager::instance->Mask(m_source);
    // Cleared only after the timer is stopped and its source masked. m_period is kept, so Start()
    // without arguments can run again at the same period.
    m_callback = nullptr;
    m_remaining = 0;
    m_count = 0;
    m_started = false;
}

int CTimerManager::ServiceRoutine(void* argument) {
    auto* timer = static_cast<CTimerManager*>(argument);
    timer->HWClearIRQ();
    KernelTick();
    return 1;
}

int CTimerManager::TimerIteration(void* argument) {
    auto* timer = static_cast<CTimerManager*>(argument);
    // The request is cleared before the callback runs, so that a period ending during a long
    // callback is not wiped out with this one.
    timer->HWClearIRQ();
    timer->m_iteration++;
    if (timer->m_callback)
        timer->m_callback(timer->m_iteration, timer->m_argument);
    // With a count of 3 the callback sees iterations 1, 2 and 3, and the third interrupt brings
    // m_remaining to 0 and stops the timer. If the callback calls Stop itself, m_remaining is
    // already 0 and this is skipped.
    if (timer->m_remaining > 0 && --timer->m_remaining == 0 && timer->m_started)
        timer->Stop();
    return 1;
}

// The kernel takes a plain function as its timestamp source, so the object is found through
// rtosInstance.
uint32_t CTimerManager::RTOSCountInISRTimestamp() {
    return rtosInstance ? rtosInstance->CountInISRGet() : 0;
}

void CTimerManager::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  RTOS timer = %s\n", m_kernelTick ? "YES" : "NO");
    out("  Interrupt line = %lu [handle = %lu]\n", static_cast<unsigned long>(m_source),
        static_cast<unsigned long>(m_handle));
    RunInfo();
    out("  cur period [ns] = %ld\n", static_cast<long>(m_period));
}

void CTimerManager::RunInfo() const {
    const InfoOutputter out = InfoOut();
    if (m_started) {
        // A remaining count is printed only for a run that has a callback and whose count is not
        // -1.
        if (m_remaining != -1 && m_callback)
            out("  started = YES [%ld to go]\n", static_cast<long>(m_remaining));
        else
            out("  started = %s\n", "YES [indefinite]");
        if (m_callback)
            out("  call-back = %p\n", reinterpret_cast<void*>(m_callback));
    } else {
        out("  started = NO\n");
    }
    out("  max period [ns] = %ld\n", static_cast<long>(m_maxPeriod));
    out("  min period [ns] = %ld\n", static_cast<long>(m_minPeriod));
}
