// The framework's operating-system interface on the kit. Objects are named by their addresses;
// the pools make them from the framework heap at start-up. Time-outs arrive in kernel ticks of
// 1 ms and go to the kit in microseconds.

#include <cstring>
#include <iterator>

#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/os/object_counts.h"
#include "kfx/pelmo/kit_objects.h"
#include "kfx/pelmo/pelmo_start.h"
#include "kit/boot/arch.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/scheduler.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/tracekit.h"

namespace kfx::os {
namespace {

// Thread-local key under which TaskTrampoline stores a thread's sKfxTask and CurrentTask finds it
// again. Functions that take a task handle of 0 to mean the caller rest on it, so it has to exist
// before the first TaskCreate.
constinit uint32_t taskKey = 0;
// Separate from the key itself because 0 is not reserved as an invalid key value here. TaskCreate
// refuses to make tasks while this is false.
constinit bool taskKeyMade = false;

// The 64-bit type matters: an int time-out multiplied by it is computed in 64 bits, so even the
// largest int cannot overflow.
constexpr int64_t kMicrosecondsPerTick = 1000;

// Handles below this are table numbers of another kernel, never addresses here.
constexpr long kFirstAddress = 0x1000;

PLX_semaphore* SemaphoreOf(SemaphoreId semaphore) {
    return reinterpret_cast<PLX_semaphore*>(semaphore);
}
_kfx_queue* QueueOf(QueueId queue) {
    return reinterpret_cast<_kfx_queue*>(queue);
}
OSMAILBOX* MailboxOf(MailboxId mailbox) {
    return reinterpret_cast<OSMAILBOX*>(mailbox);
}
_kfx_mutex* MutexOf(ResourceId resource) {
    return reinterpret_cast<_kfx_mutex*>(resource);
}
sKfxTask* TaskOf(TaskId task) {
    return reinterpret_cast<sKfxTask*>(task);
}
sKfxTimer* TimerOf(sTimer* timer) {
    return reinterpret_cast<sKfxTimer*>(timer);
}

// Folds every kit failure into kTimedOut, so callers cannot tell PLX_FULL, PLX_EMPTY or PLX_BUSY
// from a wait that ran out.
int Status(PLX_status status) {
    return status == PLX_OK ? kOk : kTimedOut;
}

// Null in an interrupt handler and before the key is made; the callers below treat null as "no
// task" and return their neutral value.
sKfxTask* CurrentTask() {
    if (!taskKeyMade || !PLX_arch_in_thread_context())
        return nullptr;
    return reinterpret_cast<sKfxTask*>(PLX_thread_get_local(taskKey));
}

// First code of each thread TaskCreate makes. The record goes into the thread-local slot before
// the wait, so TaskSelf and TaskArgument already work when the entry begins.
void TaskTrampoline(void* argument) {
    auto* task = static_cast<sKfxTask*>(argument);
    PLX_thread_set_local(taskKey, reinterpret_cast<uint64_t>(task));
    // Both TaskStart and TaskDestroy signal this semaphore. The `ending` test after it tells them
    // apart: a task destroyed before it was started returns without running its entry.
    PLX_semaphore_wait(&task->start);
    if (!task->ending.load())
        task->entry();
    // The thread ends when it returns; the kit's terminator frees it and then calls TaskExited.
}

// The kit's exit callback of a framework thread, on the terminator's thread once the thread is
// freed: the task's own callback first, then its record, which names the task until then.
void TaskExited(uint32_t threadId, void* argument) {
    // TaskDestroy clears `exit`, so a destroyed task skips the callback but still has its record
    // freed here.
    auto* task = static_cast<sKfxTask*>(argument);
    if (task->exit)
        task->exit(static_cast<long>(threadId), task->exitArgument);
    _kfxFree(task);
}

// The sign is tested before the cast to unsigned. The slot itself may be empty, so callers must
// check the result for null even when the number is in range.
PLX_thread* ThreadOfTrace(long trace) {
    if (trace < 0 || static_cast<uint64_t>(trace) >= plx_scheduler.thread_slots)
        return nullptr;
    return plx_scheduler.threads[trace];
}

// A timer with period 0 fires once, so it is marked unarmed here, before the signal: a task woken
// by the semaphore then already sees kfxTimerArmed return false. A periodic timer stays armed
// until TimerStop.
void TimerFired(void* argument) {
    auto* timer = static_cast<sKfxTimer*>(argument);
    if (timer->call.period == 0)
        timer->armed = false;
    if (timer->target)
        PLX_semaphore_signal(timer->target);
}

}  // namespace

// Must run before the first TaskCreate, because it makes the thread-local key. Calling it again
// keeps a key already made, and tries once more if the earlier attempt failed.
void PelmoObjectCountsSet(const sPelmoObjectCounts& configured) {
    ObjectCountsSet(configured);
    if (!taskKeyMade && PLX_thread_key_create(&taskKey) == PLX_OK)
        taskKeyMade = true;
}

// ---- Object tables ----------------------------------------------------------------------------

long ObjectCreate(eObjectKind kind, size_t index) {
    // The index serves only as a check against the configured capacity; the handle returned is the
    // object's address, and 0 means failure.
    if (index >= ObjectCapacity(kind))
        return 0;
    switch (kind) {
    case eObjectKind::kQueue: {
        // The record is only allocated at this point. It has no entry buffer until QueueDefine
        // supplies one, so the queue must not be used before that.
        auto* queue = static_cast<_kfx_queue*>(_kfxCalloc(1, sizeof(_kfx_queue)));
        return reinterpret_cast<long>(queue);
    }
    case eObjectKind::kMailbox: {
        auto* mailbox = static_cast<OSMAILBOX*>(_kfxCalloc(1, sizeof(OSMAILBOX)));
        // The kit queue inside the mailbox is set up separately and can fail on its own; the
        // record is then given back so that a failure leaves nothing allocated.
        if (mailbox && os_mailbox_queue_init(mailbox, kMailboxDepth) != PLX_OK) {
            _kfxFree(mailbox);
            return 0;
        }
        return reinterpret_cast<long>(mailbox);
    }
    case eObjectKind::kResource: {
        auto* mutex = static_cast<_kfx_mutex*>(_kfxCalloc(1, sizeof(_kfx_mutex)));
        if (mutex)
            kfxMutexInit(mutex);
        return reinterpret_cast<long>(mutex);
    }
    case eObjectKind::kSemaphore: {
        auto* semaphore = static_cast<PLX_semaphore*>(_kfxCalloc(1, sizeof(PLX_semaphore)));
        if (semaphore)
            PLX_semaphore_init(semaphore);
        return reinterpret_cast<long>(semaphore);
    }
    }
    return 0;
}

void ObjectDestroy(eObjectKind kind, long handle) {
    // Turns away 0, negative handles and small table numbers, none of which came from
    // ObjectCreate.
    if (handle < kFirstAddress)
        return;
    // The kit queue is torn down while the record that holds it still exists; after the free below
    // it could no longer be reached.
    if (kind == eObjectKind::kMailbox)
        os_mailbox_queue_destroy(MailboxOf(handle));
    _kfxFree(reinterpret_cast<void*>(handle));
}

// ---- Semaphores -------------------------------------------------------------------------------

void SemaphoreSignal(SemaphoreId semaphore) {
    if (semaphore)
        PLX_semaphore_signal(SemaphoreOf(semaphore));
}

// A negative time-out waits without limit, 0 only tries, and a positive one is converted: 5 ticks
// become 5000 microseconds. Unlike SemaphoreSignal, it does not check for a zero handle.
int SemaphoreWait(SemaphoreId semaphore, int timeout) {
    if (timeout < 0)
        return Status(PLX_semaphore_wait(SemaphoreOf(semaphore)));
    if (timeout == 0)
        return Status(PLX_semaphore_try(SemaphoreOf(semaphore)));
    return Status(
        PLX_semaphore_wait_timeout(SemaphoreOf(semaphore), timeout * kMicrosecondsPerTick));
}

// Takes a list ended by 0 and returns the handle whose signal it consumed, or 0 when the kit's
// wait fails. The other semaphores in the list keep their signals.
SemaphoreId SemaphoreWaitAny(const SemaphoreId* list) {
    // The first of the list that is signalled already wins, as the interface promises.
    size_t n = 0;
    for (; list[n]; n++)
        if (PLX_semaphore_try(SemaphoreOf(list[n])) == PLX_OK)
            return list[n];
    // Room for 64 semaphores and the null that ends the kit's list; `n` is capped below so that
    // the terminator lands at index 64 at the latest.
    PLX_semaphore* pointers[65];
    if (n > 64)
        n = 64;
    for (size_t i = 0; i < n; i++)
        pointers[i] = SemaphoreOf(list[i]);
    pointers[n] = nullptr;
    PLX_semaphore* fired = nullptr;
    if (PLX_semaphore_wait_multiple(&fired, pointers) != PLX_OK)
        return 0;
    return reinterpret_cast<SemaphoreId>(fired);
}

// Clears by taking the signal without waiting. The result is ignored because finding nothing to
// take is just as good.
void SemaphoreReset(SemaphoreId semaphore) {
    if (semaphore)
        PLX_semaphore_try(SemaphoreOf(semaphore));
}

long SemaphoreState(SemaphoreId semaphore) {
    if (semaphore < kFirstAddress)
        return -1;
    // The kit tells whether the semaphore is signalled, never who waits on it.
    return PLX_semaphore_status(SemaphoreOf(semaphore)) == PLX_SIGNALLED
               ? kSemaphoreSignalledWaitersUnknown
               : kSemaphoreNotSignalledWaitersUnknown;
}

// ---- Queues -----------------------------------------------------------------------------------

void QueueDefine(QueueId queue, size_t width, size_t depth, void* body) {
    kfxQueueInit(QueueOf(queue), width, static_cast<uint32_t>(depth), body, 0);
}

// ByTimeout picks one of three calls: try, wait without limit, or wait for a time. The time is
// passed on unconverted, because the timed queue calls count milliseconds and a tick is one
// millisecond; the semaphore calls need the factor of 1000.
int QueuePut(QueueId queue, const void* entry, int timeout) {
    _kfx_queue* q = QueueOf(queue);
    return Status(ByTimeout(
        timeout, [&] { return kfxQueueEnqueue(q, entry); },
        [&] { return kfxQueueEnqueuew(q, entry); },
        [&](int t) { return kfxQueueEnqueuet(q, entry, static_cast<uint64_t>(t)); }));
}

int QueueGet(QueueId queue, void* entry, int timeout) {
    _kfx_queue* q = QueueOf(queue);
    return Status(ByTimeout(
        timeout, [&] { return kfxQueueDequeue(q, entry); },
        [&] { return kfxQueueDequeuew(q, entry); },
        [&](int t) { return kfxQueueDequeuet(q, entry, static_cast<uint64_t>(t)); }));
}

size_t QueueCount(QueueId queue) {
    return kfxQueueCount(QueueOf(queue));
}

// The event's number is used directly as the slot in the queue's `events`, so eQueueEvent and
// eKfxQueueEvent must keep the same numbering. A zero handle unties the slot.
void QueueSemaphoreTie(QueueId queue, eQueueEvent event, SemaphoreId semaphore) {
    kfxQueueRegisterSema(QueueOf(queue), SemaphoreOf(semaphore), static_cast<uint32_t>(event));
}

// ---- Mailboxes --------------------------------------------------------------------------------
// The first word of the frame's kernel header is the mailbox layer's.

int MailboxSend(MailboxId mailbox, sMessageHeader* frame, int, int timeout) {
    // Without waiting there is nobody to acknowledge to, so the frame carries 0 and the result
    // only says whether it was queued.
    if (timeout == 0)
        return Status(os_mailbox_queue_send(MailboxOf(mailbox), frame, 0));
    // This semaphore lives on the caller's stack and is gone once the function returns. That rests
    // on the mailbox's rule that a sender which gave up is never signalled afterwards.
    PLX_semaphore acknowledge;
    PLX_semaphore_init(&acknowledge);
    if (timeout < 0)
        return Status(os_mailbox_queue_sendw(MailboxOf(mailbox), frame, &acknowledge));
    return Status(os_mailbox_queue_sendt(MailboxOf(mailbox), frame,
                                         static_cast<uint64_t>(timeout) * kMicrosecondsPerTick,
                                         &acknowledge));
}

// Queues the frame without waiting and lets the acknowledgement signal `ack` later: the handle
// travels as the value in the frame's first word, so the semaphore must outlive the frame's
// journey.
void MailboxSendSignal(MailboxId mailbox, sMessageHeader* frame, int, SemaphoreId ack) {
    os_mailbox_queue_send(MailboxOf(mailbox), frame, static_cast<uint64_t>(ack));
}

// The frame returned is the sender's own memory, not a copy. The receiver passes it to MailboxAck
// to release a sender that is waiting. Null means that nothing was received.
sMessageHeader* MailboxReceive(MailboxId mailbox, int timeout) {
    void* message = nullptr;
    const int64_t wait = timeout < 0 ? -1 : int64_t{timeout} * kMicrosecondsPerTick;
    if (os_mailbox_queue_receive(MailboxOf(mailbox), &message, wait) != PLX_OK)
        return nullptr;
    return static_cast<sMessageHeader*>(message);
}

void MailboxAck(sMessageHeader* frame) {
    os_mailbox_ack(frame);
}

size_t MailboxCount(MailboxId mailbox) {
    return PLX_queue_count(&MailboxOf(mailbox)->queue);
}

void MailboxSemaphoreTie(MailboxId mailbox, SemaphoreId semaphore) {
    os_mailbox_defsema(MailboxOf(mailbox), SemaphoreOf(semaphore));
}

// ---- Resources --------------------------------------------------------------------------------

void ResourceDefine(ResourceId resource, bool) {
    // The kit's locks always inherit priority; defining one makes it new.
    kfxMutexInit(MutexOf(resource));
}

void ResourceLock(ResourceId resource) {
    kfxMutexLock(MutexOf(resource));
}

// kit_objects.h offers a lock that waits without limit and one that only tries, so a limited wait
// is built from repeated tries. The try comes before the look at the clock, so a time-out of 0
// still makes one attempt.
int ResourceLockTimed(ResourceId resource, int timeout) {
    if (timeout < 0) {
        kfxMutexLock(MutexOf(resource));
        return kOk;
    }
    plx_time_budget budget(int64_t{timeout} * kMicrosecondsPerTick);
    for (;;) {
        if (kfxMutexTry(MutexOf(resource)) == PLX_OK)
            return kOk;
        const int64_t left = budget.remaining();
        if (left <= 0)
            return kTimedOut;
        // Sleeps one tick between tries, or just the rest of the budget when less is left: with
        // 300 microseconds to go it pauses 300, not 1000, and then tries a last time.
        PLX_scheduler_pause(left < kMicrosecondsPerTick ? left : kMicrosecondsPerTick);
    }
}

void ResourceUnlock(ResourceId resource) {
    kfxMutexUnlock(MutexOf(resource));
}

// ---- Tasks ------------------------------------------------------------------------------------

size_t TaskStackBytes(size_t bytes) {
    // Rounds up to a multiple of 16: 1000 becomes 1008, and 1024 stays as it is.
    return (bytes + 15) & ~size_t{15};
}

// Four times in the spawn and four times again when the pool allocates.
size_t TaskStackFactor() {
    return 16;
}

// Makes the record and a thread that stops at its start semaphore; nothing of the entry runs until
// TaskStart. Returns 0 without the thread-local key, an entry, memory or a thread.
TaskId TaskCreate(const sTaskParams& params) {
    if (!taskKeyMade || !params.entry)
        return 0;
    auto* task = static_cast<sKfxTask*>(_kfxCalloc(1, sizeof(sKfxTask)));
    if (!task)
        return 0;
    task->name = params.name;
    task->entry = params.entry;
    task->argument = params.argument;
    task->priority = params.priority;
    // Clamped for use, while the value computed next is kept unclamped for the report. Framework
    // priority 200 gives 63 - 100 = -37, which is reported as 219 in 8 bits, and the task runs at
    // 1.
    task->kitPriority = KitPriorityOf(params.priority);
    // The kit's own reading of the priority, before it is kept within the firmware's range.
    const unsigned requested = static_cast<unsigned>(63 - params.priority / 2) & 0xFF;
    if (requested < kKitLowestTaskPriority || requested > kKitHighestTaskPriority)
        CLogger::Print("ERROR: Requested thread priority %d\n", static_cast<int>(requested));
    PLX_semaphore_init(&task->start);
    PLX_semaphore_init(&task->park);
    task->exit = params.exit;
    task->exitArgument = params.exitArgument;
    // The thread starts at the lowest priority and waits to be started, so that its record is
    // complete before its entry runs, whatever its own priority. The kit, with one processor,
    // ignores the affinity mask.
    const PLX_thread_exit_callback exited{&TaskExited, task};
    // Attributes and values are matched by position, so a new entry must go at the same place in
    // both arrays.
    const uint32_t attributes[] = {PLX_THREAD_EXIT_CALLBACK, PLX_THREAD_FLOATING_POINT,
                                   kThreadAffinityAttribute};
    const uint64_t values[] = {reinterpret_cast<uintptr_t>(&exited), params.floatingPoint ? 1u : 0u,
                               params.affinity};
    // The kit wants a stack on a 16-byte boundary and a whole number of 16 bytes; a stack from
    // the framework heap is aligned to 8 only.
    auto* stack = static_cast<uint8_t*>(params.stack);
    size_t stackBytes = TaskStackBytes(params.stackBytes);
    if (stack) {
        // Distance to the next 16-byte boundary; the outer remainder turns 16 into 0 for a stack
        // already aligned. An address ending in 8 skips 8 bytes, and 1024 bytes shrink to 1016 and
        // are then cut to 1008.
        const size_t skip = (16 - reinterpret_cast<uintptr_t>(stack) % 16) % 16;
        stack += skip;
        stackBytes = (stackBytes - skip) & ~size_t{15};
    }
    task->thread = PLX_thread_create_with_attributes(params.name, &TaskTrampoline, task, stack,
                                                     stackBytes, PLX_PRIORITY_MIN,
                                                     std::size(attributes), attributes, values);
    if (!task->thread) {
        // No thread exists whose exit would free the record, so it has to be freed here.
        _kfxFree(task);
        return 0;
    }
    return reinterpret_cast<TaskId>(task);
}

void TaskStart(TaskId id) {
    sKfxTask* task = TaskOf(id);
    if (!task)
        return;
    // The task gets its real priority before it is signalled, so it does not begin its entry at
    // the lowest one. The reschedule is left out when the caller has interrupts masked.
    if (plx_thread_set_base_priority(task->thread, task->kitPriority) &&
        platform::InterruptsEnabled())
        plx_scheduler_reschedule();
    PLX_semaphore_signal(&task->start);
}

void TaskDestroy(TaskId id) {
    sKfxTask* task = TaskOf(id);
    // A task cannot destroy itself this way: it would wait in the join for its own end.
    if (!task || task == CurrentTask())
        return;
    // The thread leaves the kit when it next parks, or at once when it is parked already, or
    // waits for its start; its exit callback frees the record.
    task->exit = nullptr;
    // Set before either signal, because the thread reads this flag as soon as it wakes from
    // `start` or `park`.
    task->ending.store(true);
    PLX_semaphore_signal(&task->park);
    PLX_semaphore_signal(&task->start);
    // Blocks the caller until the thread has ended, which for a running task can take until it
    // next parks or its entry returns.
    PLX_thread_join(task->thread);
}

void TaskSuspend(TaskId id) {
    sKfxTask* self = CurrentTask();
    sKfxTask* task = id ? TaskOf(id) : self;
    // The kit suspends no thread from outside: a task parks itself only.
    if (!task || task != self)
        return;
    // Set before the first wait, so that a TaskResume arriving in between finds it, clears it and
    // leaves a signal that ends the wait at once.
    task->parked.store(true);
    for (;;) {
        // A wake-up alone proves nothing, since an old signal may still be on `park`. The flags
        // decide: `ending` ends the thread, a cleared `parked` returns, and otherwise the task
        // waits again.
        PLX_semaphore_wait(&task->park);
        if (task->ending.load())
            break;
        if (!task->parked.load())
            return;  // resumed
    }
    // Destroyed while parked: the thread ends here, and TaskDestroy's join returns.
    _plx_thread_terminate_self();
    // This path must not return to the suspended task's code, so a thread that got this far would
    // stay here, pausing a second at a time.
    for (;;)
        PLX_scheduler_pause(1000000);
}

void TaskResume(TaskId id) {
    sKfxTask* task = TaskOf(id);
    // The exchange lets just one of several resumes signal the semaphore, and a resume of a task
    // that is not parked leaves no signal behind.
    if (task && task->parked.exchange(false))
        PLX_semaphore_signal(&task->park);
}

TaskId TaskSelf() {
    return reinterpret_cast<TaskId>(CurrentTask());
}

int TaskPriority(TaskId id) {
    sKfxTask* task = id ? TaskOf(id) : CurrentTask();
    return task ? task->priority : 0;
}

// The entry function takes no parameters, so this is how a task gets at the argument given to
// TaskCreate.
void* TaskArgument(TaskId id) {
    sKfxTask* task = id ? TaskOf(id) : CurrentTask();
    return task ? task->argument : nullptr;
}

// Zero and negative delays count as one tick, so the caller pauses for 1000 microseconds at the
// least.
void TaskDelay(int ticks) {
    PLX_scheduler_pause(int64_t{ticks > 0 ? ticks : 1} * kMicrosecondsPerTick);
}

// Gives way by pausing for a single microsecond, far less than the shortest TaskDelay.
void TaskYield() {
    PLX_scheduler_pause(1);
}

size_t TaskStackWatermark(TaskId id) {
    uint64_t used = 0;
    if (sKfxTask* task = id ? TaskOf(id) : CurrentTask())
        PLX_thread_get_attribute(task->thread, PLX_THREAD_STACK_USED, &used);
    return static_cast<size_t>(used);
}

uint32_t TaskStateWord(TaskId id) {
    uint64_t state = 0;
    if (sKfxTask* task = id ? TaskOf(id) : CurrentTask())
        PLX_thread_get_attribute(task->thread, PLX_THREAD_RUN_STATE, &state);
    return static_cast<uint32_t>(state);
}

const void* TaskControlBlock(TaskId id) {
    const sKfxTask* task = id ? TaskOf(id) : CurrentTask();
    return task ? task->thread : nullptr;
}

// ---- Ending tasks -----------------------------------------------------------------------------

bool KernelHasTerminator() {
    return true;
}

// Starts the kit's terminator on the caller's stack and returns its thread id. Returns -1 for a
// null stack, when a terminator already exists, or when the kit refuses. The priority is already
// the kit's and is not converted.
long KernelTerminatorStart(void* stack, size_t stackBytes, int kernelPriority) {
    if (!stack || plx_terminator_thread_id() != PLX_NO_THREAD_ID)
        return -1;
    if (PLX_terminator_thread_init(stack, stackBytes, static_cast<uint32_t>(kernelPriority)) !=
        PLX_OK)
        return -1;
    return static_cast<long>(plx_terminator_thread_id());
}

// ---- Processor time -------------------------------------------------------------------------
// The kit's accounts: run time, and the time interrupt and fast-interrupt handlers took from
// the thread or context they interrupted.

bool ProcessorTimesKept() {
    return PLX_config.tracelist & PLX_TRACEKIT_RUN_TIME;
}

sProcessorTime ProcessorTime(long trace) {
    sProcessorTime times{};
    // The upper bound is included, since the kernel's own trace number has an account too. A
    // number outside the range gives all zeros.
    if (trace < 0 || trace > static_cast<long>(PLX_TRACEKIT_ID_KERNEL))
        return times;
    // The order here fixes which index of `ticks` and `microseconds` holds which kind, so it must
    // agree with what readers of sProcessorTime expect.
    constexpr uint32_t kKinds[kProcessorTimeKinds] = {
        PLX_TRACEKIT_RUN_TIME, PLX_TRACEKIT_INTERRUPTED_TIME, PLX_TRACEKIT_FAST_INTERRUPTED_TIME};
    for (size_t kind = 0; kind < kProcessorTimeKinds; kind++) {
        times.ticks[kind] = PLX_tracekit_get_ticks(static_cast<uint32_t>(trace), kKinds[kind]);
        times.microseconds[kind] = PLX_timebase_ticks_to_us(times.ticks[kind]);
    }
    return times;
}

long TaskTraceId(TaskId id) {
    sKfxTask* task = id ? TaskOf(id) : CurrentTask();
    return task ? static_cast<long>(task->thread->id) : -1;
}

uint64_t TimeBaseMicroseconds() {
    return PLX_timebase_get_time();
}

uint64_t TimeBaseTicks() {
    return PLX_timebase_get_ticks();
}

void TraceUserString(const char* text, size_t length) {
    PLX_tracekit_trace_buffer_add_user_string(text, length);
}

uint32_t DutyCycle() {
    return PLX_power_get_duty_cycle();
}

// Asks the kit instead of the record, so a task not yet started shows the lowest priority. For a
// task made at framework priority 64, TaskPriority gives 64 from the beginning, and this gives 31
// after TaskStart.
int TaskKernelPriority(TaskId id) {
    uint64_t priority = 0;
    if (sKfxTask* task = id ? TaskOf(id) : CurrentTask())
        PLX_thread_get_attribute(task->thread, PLX_THREAD_BASE_PRIORITY, &priority);
    return static_cast<int>(priority);
}

int KernelPriorityOf(int priority) {
    return static_cast<int>(KitPriorityOf(priority));
}

int TraceKernelPriority(long trace) {
    uint64_t priority = 0;
    if (PLX_thread* thread = ThreadOfTrace(trace))
        PLX_thread_get_attribute(thread, PLX_THREAD_BASE_PRIORITY, &priority);
    return static_cast<int>(priority);
}

uint32_t TraceStateWord(long trace) {
    uint64_t state = 0;
    if (PLX_thread* thread = ThreadOfTrace(trace))
        PLX_thread_get_attribute(thread, PLX_THREAD_RUN_STATE, &state);
    return static_cast<uint32_t>(state);
}

// ---- Timers -----------------------------------------------------------------------------------

sTimer* TimerAllocate() {
    auto* timer = static_cast<sKfxTimer*>(_kfxCalloc(1, sizeof(sKfxTimer)));
    if (timer) {
        timer->call = _plx_timer_call{};
        timer->call.callback = &TimerFired;
        // The callback gets the whole record, not just the kit's timer call, because TimerFired
        // needs the target and the armed flag.
        timer->call.argument = timer;
        timer->inUse = true;
    }
    return reinterpret_cast<sTimer*>(timer);
}

void TimerFree(sTimer* timer) {
    if (!timer)
        return;
    // The timer must leave the kit's hands before its memory is freed, or a later expiry would use
    // the freed record.
    TimerStop(timer);
    _kfxFree(timer);
}

// Starting a timer that is already running replaces its old schedule. A period of 0 or less makes
// it fire once; with 5 ticks and period 10 it fires after 5 ms and then every 10 ms.
void TimerStart(sTimer* handle, int ticks, int period, SemaphoreId semaphore) {
    sKfxTimer* timer = TimerOf(handle);
    if (!timer)
        return;
    PLX_timer_cancel(&timer->call);
    timer->target = SemaphoreOf(semaphore);
    // Set before the timer is handed to the kit. Set afterwards, it could overwrite the false that
    // TimerFired writes for a one-shot that expires quickly.
    timer->armed = true;
    const uint64_t first = uint64_t(ticks > 0 ? ticks : 1) * kMicrosecondsPerTick;
    if (period > 0) {
        // The first expiry after `ticks`, then every `period`.
        timer->call.period = PLX_timebase_us_to_ticks(uint64_t(period) * kMicrosecondsPerTick);
        // Deadline and period are in time-base ticks here, while PLX_timer_call_after in the other
        // branch takes microseconds.
        timer->call.deadline = PLX_timebase_get_ticks() + PLX_timebase_us_to_ticks(first);
        plx_timer_insert(&timer->call);
    } else {
        timer->call.period = 0;
        PLX_timer_call_after(&timer->call, first);
    }
}

// Accepts null and timers that are not running. A signal already given to the target stays there;
// kfxTimerStop is the one that clears it.
void TimerStop(sTimer* handle) {
    sKfxTimer* timer = TimerOf(handle);
    if (!timer)
        return;
    PLX_timer_cancel(&timer->call);
    timer->armed = false;
}

// ---- Interrupts and time ----------------------------------------------------------------------

uint64_t InterruptsMask() {
    // The result is a token for InterruptsRestore. Nested pairs must be undone in reverse order,
    // so that the outermost restore brings back the first state.
    return PLX_disable_interrupts() ? 1 : 0;
}

void InterruptsRestore(uint64_t state) {
    PLX_restore_interrupts(state != 0);
}

bool InInterrupt() {
    return !PLX_arch_in_thread_context();
}

uint64_t Ticks() {
    // Whole milliseconds, rounded down: 5999 microseconds read as 5 ticks.
    return PLX_timebase_get_time() / kMicrosecondsPerTick;
}

uint32_t TicksPerSecond() {
    return 1000;
}

// The kit keeps its own time and switches tasks at its own interrupt exits.
void KernelTick() {}
void TickRateSet(uint32_t) {}
void TimestampSourceSet(uint32_t (*)()) {}
void InterruptEnter() {}
void InterruptExit() {}

}  // namespace kfx::os

// A null timer counts as not armed, and so does a one-shot that has already fired.
bool kfxTimerArmed(const kfx::os::sTimer* timer) {
    return timer && reinterpret_cast<const sKfxTimer*>(timer)->armed;
}

void kfxTimerStop(kfx::os::sTimer* timer, long signal) {
    if (!timer)
        return;
    if (!kfxTimerArmed(timer)) {
        uint64_t name = 0;
        // The name arrives as an address in a 64-bit value; it stays 0 if the kit supplies none,
        // and an empty text is printed instead.
        PLX_thread_get_attribute(nullptr, PLX_THREAD_NAME, &name);
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "kfxTimerStop() called without start from %s\n",
                       name ? reinterpret_cast<const char*>(name) : "");
        return;
    }
    // Stopping comes first: if the signal were cleared before the cancel, an expiry between the
    // two steps could set it again.
    kfx::os::TimerStop(timer);
    kfx::os::SemaphoreReset(signal);
}
