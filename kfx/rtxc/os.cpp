// The framework's operating-system interface on Lumen's kernel: one call each. Its semaphore
// signal and wait and its queue put and get, which every task's loop makes, are in kernel.cpp,
// where the kernel's own paths inline into them.

#include "kfx/os/kernel.h"
#include "kfx/os/object_counts.h"
#include "kfx/rtxc/port.h"
#include "kfx/rtxc/rtxc.h"

namespace kfx::os {
// Start-up tells the interface what it made.
void RtxcObjectCountsSet(size_t queues, size_t mailboxes, size_t resources, size_t semaphores) {
    ObjectCountsSet({queues, mailboxes, resources, semaphores});
}

long ObjectCreate(eObjectKind kind, size_t index) {
    return index < ObjectCapacity(kind) ? static_cast<long>(index + 1) : 0;
}

void ObjectDestroy(eObjectKind, long) {}

SemaphoreId SemaphoreWaitAny(const SemaphoreId* list) {
    // A filter waits on one semaphore per input: the whole list, however long, is waited on.
    static_assert(sizeof(SemaphoreId) == sizeof(long));
    return KS_waitm_ids(list);
}

void SemaphoreReset(SemaphoreId semaphore) {
    KS_pend(static_cast<SEMA>(semaphore));
}

long SemaphoreState(SemaphoreId semaphore) {
    return KS_inqsema(static_cast<SEMA>(semaphore));
}

void QueueDefine(QueueId queue, size_t width, size_t depth, void* body) {
    KS_defqueue(static_cast<QUEUE>(queue), width, depth, body, 0);
}

size_t QueueCount(QueueId queue) {
    return KS_inqqueue(static_cast<QUEUE>(queue));
}

void QueueSemaphoreTie(QueueId queue, eQueueEvent event, SemaphoreId semaphore) {
    KS_defqsema(static_cast<QUEUE>(queue), static_cast<SEMA>(semaphore), static_cast<int>(event));
}

static_assert(sizeof(rtxc_msg) == sizeof(sMessageHeader));

int MailboxSend(MailboxId mailbox, sMessageHeader* frame, int priority, int timeout) {
    const auto m = static_cast<MAILBOX>(mailbox);
    auto* message = reinterpret_cast<rtxc_msg*>(frame);
    if (timeout == 0) {
        KS_send(m, message, priority, 0);
        return kOk;
    }
    const KSRC rc =
        timeout < 0 ? KS_sendw(m, message, priority) : KS_sendt(m, message, priority, timeout);
    return rc == RC_GOOD ? kOk : kTimedOut;
}

void MailboxSendSignal(MailboxId mailbox, sMessageHeader* frame, int priority, SemaphoreId ack) {
    KS_send(static_cast<MAILBOX>(mailbox), reinterpret_cast<rtxc_msg*>(frame), priority,
            static_cast<SEMA>(ack));
}

sMessageHeader* MailboxReceive(MailboxId mailbox, int timeout) {
    const auto m = static_cast<MAILBOX>(mailbox);
    rtxc_msg* message = ByTimeout(
        timeout, [&] { return KS_receive(m); }, [&] { return KS_receivew(m); },
        [&](int t) { return KS_receivet(m, t); });
    return reinterpret_cast<sMessageHeader*>(message);
}

void MailboxAck(sMessageHeader* frame) {
    KS_ack(reinterpret_cast<rtxc_msg*>(frame));
}

size_t MailboxCount(MailboxId mailbox) {
    return KS_inqmbox(static_cast<MAILBOX>(mailbox));
}

void MailboxSemaphoreTie(MailboxId mailbox, SemaphoreId semaphore) {
    KS_defmboxsema(static_cast<MAILBOX>(mailbox), static_cast<SEMA>(semaphore));
}

void ResourceDefine(ResourceId resource, bool inheritPriority) {
    KS_defres(static_cast<RESOURCE>(resource), inheritPriority ? 1 : 0);
}

void ResourceLock(ResourceId resource) {
    KS_lockw(static_cast<RESOURCE>(resource));
}

int ResourceLockTimed(ResourceId resource, int timeout) {
    const auto r = static_cast<RESOURCE>(resource);
    const KSRC rc = timeout < 0 ? KS_lockw(r) : KS_lockt(r, timeout);
    return rc == RC_GOOD ? kOk : kTimedOut;
}

void ResourceUnlock(ResourceId resource) {
    KS_unlock(static_cast<RESOURCE>(resource));
}

size_t TaskStackBytes(size_t bytes) {
    return bytes * rtxc::port::StackScale();
}

size_t TaskStackFactor() {
    return 6;
}

TaskId TaskCreate(const sTaskParams& params) {
    const TASK task = KS_alloc_task();
    if (!task)
        return 0;
    KS_deftask(task, params.priority, params.stack, params.stackBytes, params.entry);
    KS_deftask_arg(task, params.argument);
    rtxc_task_name_set(task, params.name);
    if (params.floatingPoint)
        KS_deffpu(task, 1);
    return task;
}

void TaskStart(TaskId task) {
    KS_execute(static_cast<TASK>(task));
}

void TaskDestroy(TaskId task) {
    KS_terminate(static_cast<TASK>(task));
}

void TaskSuspend(TaskId task) {
    KS_suspend(static_cast<TASK>(task));
}

void TaskResume(TaskId task) {
    KS_resume(static_cast<TASK>(task));
}

TaskId TaskSelf() {
    return KS_inqtask();
}

int TaskPriority(TaskId task) {
    return KS_inqpriority(static_cast<TASK>(task));
}

void TaskPrioritySet(TaskId task, int priority) {
    KS_defpriority(static_cast<TASK>(task), static_cast<PRIORITY>(priority));
}

void* TaskArgument(TaskId task) {
    return KS_inqtask_arg(static_cast<TASK>(task));
}

void TaskDelay(int ticks) {
    KS_delay(0, ticks);
}

void TaskYield() {
    KS_yield();
}

size_t TaskStackWatermark(TaskId task) {
    return rtxc_task_stack_watermark(static_cast<TASK>(task));
}

uint32_t TaskStateWord(TaskId task) {
    return rtxc_task_state(static_cast<TASK>(task));
}

const void* TaskControlBlock(TaskId task) {
    return rtxc_task_tcb(static_cast<TASK>(task));
}

// Lumen's kernel has no terminator: a task ends through the task pool's.
bool KernelHasTerminator() {
    return false;
}

long KernelTerminatorStart(void*, size_t, int) {
    return -1;
}

// Lumen's kernel keeps no processor time.
bool ProcessorTimesKept() {
    return false;
}

sProcessorTime ProcessorTime(long) {
    return {};
}

long TaskTraceId(TaskId task) {
    return task ? task : TaskSelf();
}

uint64_t TimeBaseMicroseconds() {
    return Ticks() * 1'000'000 / TicksPerSecond();
}

uint64_t TimeBaseTicks() {
    return Ticks();
}

// Lumen's kernel keeps no trace buffer.
void TraceUserString(const char*, size_t) {}

uint32_t DutyCycle() {
    return 100;
}

int TaskKernelPriority(TaskId task) {
    return TaskPriority(task);
}

int KernelPriorityOf(int priority) {
    return priority;
}

// A task's trace number is its task number.
int TraceKernelPriority(long trace) {
    return trace > 0 ? TaskPriority(trace) : 0;
}

uint32_t TraceStateWord(long trace) {
    return trace > 0 ? TaskStateWord(trace) : 0;
}

struct sTimer;

sTimer* TimerAllocate() {
    return reinterpret_cast<sTimer*>(KS_alloc_timer());
}

void TimerFree(sTimer* timer) {
    KS_free_timer(reinterpret_cast<_clkblk*>(timer));
}

void TimerStart(sTimer* timer, int ticks, int period, SemaphoreId semaphore) {
    KS_start_timer(reinterpret_cast<_clkblk*>(timer), ticks, period, static_cast<SEMA>(semaphore));
}

void TimerStop(sTimer* timer) {
    KS_stop_timer(reinterpret_cast<_clkblk*>(timer));
}

uint64_t InterruptsMask() {
    return rtxc_irq_save();
}

void InterruptsRestore(uint64_t state) {
    rtxc_irq_restore(state);
}

bool InInterrupt() {
    return isrcnt > 0;
}

uint64_t Ticks() {
    return KS_inqtime();
}

uint32_t TicksPerSecond() {
    return rtxc_timer_ticks_per_second();
}

void KernelTick() {
    KS_ISRtick();
}

void TickRateSet(uint32_t ticksPerSecond) {
    rtxc_timer_ticks_per_second_set(ticksPerSecond);
}

void TimestampSourceSet(uint32_t (*source)()) {
    rtxc_logger_timestamp_register(source);
    rtxc_logger_timestamp_within_isr_register(source);
}

void InterruptEnter() {
    KS_ISRenter();
}

void InterruptExit() {
    KS_ISRexit();
}

}  // namespace kfx::os
