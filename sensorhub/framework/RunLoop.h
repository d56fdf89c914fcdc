#pragma once

// Run loops: a kit work queue and its thread, which sleeps until one of its events is signalled and
// then runs the event's callback on that thread. Interrupt handlers, kit timers and other threads
// never call service code directly; they signal an event and the loop that owns it does the work.
// Also the timers built on kit timers, the GPIO event source, the scoped lock and the critical
// section that every service uses.

#include <cstddef>
#include <cstdint>

#include "kit/devices/timer.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/workqueue.h"

class RunLoop;

// The callback of an event: runs on the loop's thread; a nonzero result runs it again in the same
// dispatch pass.
using RunLoopCallback = uint32_t (*)(void* argument);

struct RunLoopEvent {
    PLX_work work;  // The kit's event record: enabled, pending, priority, list links.
    RunLoopCallback callback = nullptr;
    void* argument = nullptr;
    RunLoop* loop = nullptr;

    // Enabled, not pending, priority 15, not on a loop; a statistics record when there is memory.
    void init(RunLoopCallback function, void* context);
    // Adds an initialised event to a loop without statistics or failure check.
    void attach(RunLoop* target);
    void clearPending() { work.pending.store(false, std::memory_order_relaxed); }
    bool pending() const { return work.pending.load(std::memory_order_relaxed); }
    bool enabled() const { return work.enabled; }
    // Any context, interrupts included. 0x80000007 (and nothing else) when the event is disabled.
    PLX_status signal();
    // An enabled event that is pending wakes its loop.
    void setEnabled(bool on);

    // A callback for kit facilities that pass two words and the event.
    static uint32_t signalCallback(uint64_t, uint64_t, RunLoopEvent* event);
    // The same shaped as a kit timer or interrupt handler.
    static void signalHandler(void* event);

private:
    static bool run(void* event);
};

// An event that calls function (argument, event) once per signal.
struct RunLoopCallbackEvent : RunLoopEvent {
    void (*function)(void* argument, RunLoopCallbackEvent* event) = nullptr;
    void* functionArgument = nullptr;

    void init(void (*f)(void*, RunLoopCallbackEvent*), void* context);

private:
    static uint32_t dispatch(void* event);
};

// A run-loop timer: the owner writes the interval (µs) and the periodic flag before starting it.
struct SNXTimer : RunLoopCallbackEvent {
    _plx_timer_call timer;
    uint64_t interval = 0;
    uint8_t periodic = 0;
};
void SNX_timer_init(SNXTimer* timer);
inline void SNX_timer_construct(SNXTimer* timer) {
    SNX_timer_init(timer);
}
void SNX_timer_start(SNXTimer* timer);
void SNX_timer_stop(SNXTimer* timer);
void SNX_timer_cancel(SNXTimer* timer);
void SNX_timer_expired(void* timer);

// A plain event and a kit timer that signals it; the owner enables the event and sets its callback.
struct SNXEventTimer : RunLoopEvent {
    _plx_timer_call timer;
};
void SNX_event_timer_init(SNXEventTimer* timer);
// Period 0: one shot after `delay`; otherwise periodic with `period` (the delay is not used).
void SNX_event_timer_arm(SNXEventTimer* timer, uint64_t delay, uint64_t period);
void SNX_event_timer_cancel(SNXEventTimer* timer);
void SNX_event_timer_expired(void* timer);

// A GPIO line as an event source: the interrupt stamps the time and signals the event.
struct GpioRunLoopEventSource : RunLoopEvent {
    static constexpr uint32_t kRisingEdge = 2052;
    static constexpr uint32_t kFallingEdge = 2053;

    uint64_t lastInterrupt = 0;
    uint32_t (*filter)(void* argument) = nullptr;  // 0 from the filter drops the interrupt.
    void* filterArgument = nullptr;
    uint32_t triggerMode = kFallingEdge;
    uint32_t value = 0;
    uint16_t pin = 0;  // Bits 0-11 the pin, bit 15 the second controller.
    uint8_t rising = 0;
    uint8_t disableOnInterrupt = 0;
    uint8_t registered = 0;

    GpioRunLoopEventSource() = default;
    explicit GpioRunLoopEventSource(uint16_t specification) : pin(specification) {}
    void setEdge(bool risingEdge);
    void enable();
    void disable();
    static void interruptHandler(void* source);
};

class RunLoop {
public:
    PLX_workqueue queue;
    const char* name = nullptr;

    // Allocates a loop and starts it with its own thread.
    static RunLoop* create(const char* name, void* stack, uint64_t stackSize, uint32_t priority);
    void init(const char* loopName, void* stack, uint64_t stackSize, uint32_t priority);
    // The calling thread's loop, or the main loop when the thread has none.
    static RunLoop* current();
    // Panics when the kit refuses (an event already on a loop).
    void addSource(RunLoopEvent* event);
    void removeSource(RunLoopEvent* event);
    // Runs dispatch passes of this loop on the calling thread until *flag is set.
    void runUntil(const volatile uint8_t* flag);
    // Makes the kit's pulse monitor watch this loop.
    void registerPulse();
    static void pausePulseMonitor();
    static void syncPulseMonitor();
};

extern RunLoop gMainRunLoop;

// A kit lock held for a scope; a lock that the thread already holds is not released at the end.
class LockGuard {
public:
    explicit LockGuard(PLX_lock* lock) : lock_(lock), taken_(PLX_lock_lock(lock) == PLX_OK) {}
    LockGuard(const LockGuard&) = delete;
    ~LockGuard() {
        if (taken_)
            PLX_lock_unlock(lock_);
    }

private:
    PLX_lock* lock_;
    bool taken_;
};

bool SNX_critical_section_enter();
void SNX_critical_section_exit(bool state);

// Interrupts masked for a scope.
class CriticalSection {
public:
    CriticalSection() : state_(SNX_critical_section_enter()) {}
    CriticalSection(const CriticalSection&) = delete;
    ~CriticalSection() { SNX_critical_section_exit(state_); }

private:
    bool state_;
};
