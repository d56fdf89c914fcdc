// Run loops over the kit's work queues, their events, timers and GPIO sources.

#include "sensorhub/framework/RunLoop.h"

#include <new>

#include "kit/devices/gpio.h"
#include "kit/devices/pulse.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/snx.h"

RunLoop gMainRunLoop;

namespace {

constexpr uint64_t kPulsePeriod = 100000;
plx_pulse_monitor g_pulse;
bool g_pulse_ready = false;

}  // namespace

void RunLoopEvent::init(RunLoopCallback function, void* context) {
    work.callback = run;
    work.argument = this;
    work.priority = PLX_WORK_DEFAULT_PRIORITY;
    work.enabled = true;
    work.pending.store(false, std::memory_order_relaxed);
    callback = function;
    argument = context;
    loop = nullptr;
    if (!work.statistics)
        work.statistics =
            static_cast<PLX_work_statistics*>(PLX_calloc(1, sizeof(PLX_work_statistics)));
}

bool RunLoopEvent::run(void* event) {
    auto* self = static_cast<RunLoopEvent*>(event);
    return self->callback && self->callback(self->argument) != 0;
}

void RunLoopEvent::attach(RunLoop* target) {
    if (PLX_workqueue_add(&target->queue, &work) == PLX_OK)
        loop = target;
}

PLX_status RunLoopEvent::signal() {
    return PLX_workqueue_signal(&work);
}

void RunLoopEvent::setEnabled(bool on) {
    work.enabled = on;
    if (on && pending() && work.queue)
        PLX_semaphore_signal(&work.queue->wake);
}

uint32_t RunLoopEvent::signalCallback(uint64_t, uint64_t, RunLoopEvent* event) {
    event->signal();
    return 1;
}

void RunLoopEvent::signalHandler(void* event) {
    static_cast<RunLoopEvent*>(event)->signal();
}

void RunLoopCallbackEvent::init(void (*f)(void*, RunLoopCallbackEvent*), void* context) {
    function = f;
    functionArgument = context;
    RunLoopEvent::init(dispatch, this);
}

uint32_t RunLoopCallbackEvent::dispatch(void* event) {
    auto* self = static_cast<RunLoopCallbackEvent*>(event);
    if (self->function)
        self->function(self->functionArgument, self);
    return 0;
}

void SNX_timer_init(SNXTimer* timer) {
    timer->function = nullptr;
    timer->functionArgument = nullptr;
    timer->timer = {.callback = SNX_timer_expired, .argument = timer};
    timer->interval = 0;
    timer->periodic = 0;
}

void SNX_timer_start(SNXTimer* timer) {
    timer->setEnabled(true);
    if (timer->periodic)
        PLX_timer_call_every(&timer->timer, timer->interval);
    else
        PLX_timer_call_after(&timer->timer, timer->interval);
}

void SNX_timer_stop(SNXTimer* timer) {
    timer->work.enabled = false;
    PLX_timer_cancel(&timer->timer);
}

void SNX_timer_cancel(SNXTimer* timer) {
    SNX_timer_stop(timer);
    timer->clearPending();
}

void SNX_timer_expired(void* timer) {
    static_cast<SNXTimer*>(timer)->signal();
}

void SNX_event_timer_init(SNXEventTimer* timer) {
    timer->work.callback = nullptr;
    timer->work.argument = nullptr;
    timer->work.enabled = false;
    timer->work.pending.store(false, std::memory_order_relaxed);
    timer->callback = nullptr;
    timer->argument = nullptr;
    timer->loop = nullptr;
    timer->timer = {.callback = SNX_event_timer_expired, .argument = timer};
}

void SNX_event_timer_arm(SNXEventTimer* timer, uint64_t delay, uint64_t period) {
    if (period == 0)
        PLX_timer_call_after(&timer->timer, delay);
    else
        PLX_timer_call_every(&timer->timer, period);
}

void SNX_event_timer_cancel(SNXEventTimer* timer) {
    PLX_timer_cancel(&timer->timer);
    timer->clearPending();
}

void SNX_event_timer_expired(void* timer) {
    static_cast<SNXEventTimer*>(timer)->signal();
}

void GpioRunLoopEventSource::setEdge(bool risingEdge) {
    rising = risingEdge;
    triggerMode = risingEdge ? kRisingEdge : kFallingEdge;
}

void GpioRunLoopEventSource::enable() {
    setEnabled(true);
    if (registered)
        return;
    registered = 1;
    PLX_dev* controller = SNX_gpio_controller_for_pin(pin);
    const PLX_gpio_event event{.callback = interruptHandler, .argument = this};
    const PLX_status status = controller->methods_as<plx_gpio_methods>().configure(
        controller, SNX_gpio_pin_index(pin), triggerMode, &event);
    if (status & 0x80000000)
        SNX_panic_with_location("GpioRunLoopEventSource", __LINE__, status);
}

void GpioRunLoopEventSource::disable() {
    if (!registered)
        return;
    PLX_dev* controller = SNX_gpio_controller_for_pin(pin);
    controller->methods_as<plx_gpio_methods>().rearm(controller, SNX_gpio_pin_index(pin), true);
    registered = 0;
}

void GpioRunLoopEventSource::interruptHandler(void* argument) {
    auto* self = static_cast<GpioRunLoopEventSource*>(argument);
    self->lastInterrupt = SNX_get_current_timestamp();
    if (self->disableOnInterrupt)
        self->disable();
    if (self->filter && self->filter(self->filterArgument) == 0)
        return;
    self->signal();
}

RunLoop* RunLoop::create(const char* loopName, void* stack, uint64_t stackSize, uint32_t priority) {
    void* memory = PLX_aligned_alloc(alignof(RunLoop), sizeof(RunLoop));
    if (!memory)
        PLX_abort("CXXnew:%zu", sizeof(RunLoop));
    auto* loop = new (memory) RunLoop();
    if (stack)
        PLX_vm_guard_stack(&stack, stackSize);
    loop->init(loopName, stack, stackSize, priority);
    return loop;
}

void RunLoop::init(const char* loopName, void* stack, uint64_t stackSize, uint32_t priority) {
    if (!g_pulse_ready) {
        plx_pulse_monitor_init(&g_pulse, kPulsePeriod);
        g_pulse_ready = true;
    }
    name = loopName;
    const PLX_status status = PLX_workqueue_init(&queue, loopName, stack, stackSize, priority);
    if (status != PLX_OK)
        SNX_panic_with_location("RunLoop", __LINE__, status);
}

RunLoop* RunLoop::current() {
    PLX_workqueue* queue = PLX_workqueue_current();
    return queue ? reinterpret_cast<RunLoop*>(queue) : &gMainRunLoop;
}

void RunLoop::addSource(RunLoopEvent* event) {
    const PLX_status status = PLX_workqueue_add(&queue, &event->work);
    if (status != PLX_OK)
        SNX_panic_with_location("RunLoop", __LINE__, status);
    event->loop = this;
}

void RunLoop::removeSource(RunLoopEvent* event) {
    plx_workqueue_guard guard(&queue);
    if (event->work.queue != &queue)
        return;
    queue.items.remove(&event->work);
    event->work.queue = nullptr;
    event->work.next = nullptr;
    event->work.link = nullptr;
    event->loop = nullptr;
}

void RunLoop::runUntil(const volatile uint8_t* flag) {
    while (!*flag) {
        plx_workqueue_run(&queue);
        if (*flag)
            break;
        // Wait without the queue's lock, which the caller may hold as one of its items.
        const uint32_t depth =
            PLX_lock_owner(&queue.lock) == plx_current_thread() ? queue.lock_depth : 0;
        for (uint32_t i = 0; i < depth; ++i)
            plx_workqueue_unlock(&queue);
        PLX_semaphore_wait(&queue.wake);
        for (uint32_t i = 0; i < depth; ++i)
            plx_workqueue_lock(&queue);
    }
}

void RunLoop::registerPulse() {
    auto* client = PLX_new<plx_pulse_client>();
    if (!client)
        return;
    plx_pulse_register(&g_pulse, client, &queue);
}

void RunLoop::pausePulseMonitor() {
    plx_lock_guard guard(g_pulse.lock);
    PLX_pulse_monitor_stop(&g_pulse);
}

void RunLoop::syncPulseMonitor() {
    plx_lock_guard guard(g_pulse.lock);
    if (g_pulse.stopped && !g_pulse.clients.empty()) {
        PLX_pulse_monitor_rearm(&g_pulse);
        g_pulse.stopped = false;
    }
}

bool SNX_critical_section_enter() {
    return PLX_disable_interrupts();
}

void SNX_critical_section_exit(bool state) {
    PLX_restore_interrupts(state);
}
