#pragma once

// The operating-system interface of the framework. Every framework class calls the kernel through
// these functions only; a back end implements them once per kernel: kfx/rtxc on Lumen's own
// kernel, kfx/pelmo on the kit. Objects are named by handles (`long`): small numbers on a kernel
// with fixed object tables, addresses on a kernel that allocates them. Handle 0 names nothing.
//
// Time-outs follow one rule everywhere: 0 never waits, a negative value waits without limit, a
// positive value waits at most that many kernel ticks (1 ms each).
//
// "ISR" marks the calls an interrupt handler may make; all others may block or take locks.

#include <cstddef>
#include <cstdint>

namespace kfx::os {

using SemaphoreId = long;
using QueueId = long;
using MailboxId = long;
using ResourceId = long;
using TaskId = long;

inline constexpr int kNoWait = 0;
inline constexpr int kWaitForever = -1;

// Results of the calls that can fail. Framework calls turn them into their own 0 / -1.
enum eStatus : int {
    kOk = 0,
    kTimedOut = -1,  // also: empty or full with a time-out of 0
    kNoObject = -2,
};

// ---- Object tables --------------------------------------------------------------------------
// The pools of the framework own the kernel's objects. `ObjectCreate` makes object `index` of a
// kind (0 <= index < ObjectCapacity(kind)) usable and returns its handle; `ObjectDestroy` gives it
// back when the pool stops. A kernel with fixed tables returns numbers; one that allocates, new
// objects.
enum class eObjectKind : uint8_t { kQueue, kMailbox, kResource, kSemaphore };
size_t ObjectCapacity(eObjectKind kind);
long ObjectCreate(eObjectKind kind, size_t index);
void ObjectDestroy(eObjectKind kind, long handle);

// ---- Semaphores: binary events, kept until one wait takes them ---------------------------------
void SemaphoreSignal(SemaphoreId semaphore);  // ISR
// 0 when the signal was taken, kTimedOut otherwise.
int SemaphoreWait(SemaphoreId semaphore, int timeout);
// Waits for any semaphore of a list ending in 0 and returns the one taken. Where several are
// signalled, the first of the list wins.
SemaphoreId SemaphoreWaitAny(const SemaphoreId* list);
// Clears a pending signal (no effect on a waiter).
void SemaphoreReset(SemaphoreId semaphore);
void SemaphoreResetAll(const SemaphoreId* list);
// 0 signalled; -1 not signalled and nobody waiting; otherwise the waiting task. A kernel that
// cannot name the waiting task answers kSemaphoreSignalledWaitersUnknown or
// kSemaphoreNotSignalledWaitersUnknown instead.
inline constexpr long kSemaphoreSignalledWaitersUnknown = -2;
inline constexpr long kSemaphoreNotSignalledWaitersUnknown = -3;
long SemaphoreState(SemaphoreId semaphore);  // ISR

// ---- Queues of fixed-size entries, copied in and out in order ---------------------------------
enum class eQueueEvent : uint8_t { kNotEmpty = 0, kFull = 2 };
// `body` holds width x depth bytes and stays the caller's.
void QueueDefine(QueueId queue, size_t width, size_t depth, void* body);
int QueuePut(QueueId queue, const void* entry, int timeout);  // ISR with a time-out of 0
int QueueGet(QueueId queue, void* entry, int timeout);        // ISR with a time-out of 0
size_t QueueCount(QueueId queue);                             // ISR
// The semaphore is signalled for every event from then on (every entry put, for kNotEmpty);
// semaphore 0 unties.
void QueueSemaphoreTie(QueueId queue, eQueueEvent event, SemaphoreId semaphore);

// ---- Mailboxes of frames that stay the sender's -----------------------------------------------
// A frame starts with this header, which belongs to the kernel while the frame is queued.
struct sMessageHeader {
    uintptr_t kernel[4];
};
static_assert(sizeof(sMessageHeader) == 32);

// Queues a frame by priority (smaller = sooner, then in order of sending).
// timeout 0: returns at once, nobody is told when the frame is taken.
// otherwise: returns kOk after the receiver's MailboxAck, or kTimedOut when the time-out ran out
// first; a timed-out frame may still be received, and its later acknowledgement wakes nobody.
int MailboxSend(MailboxId mailbox, sMessageHeader* frame, int priority, int timeout);
// Queues a frame whose acknowledgement signals `ack` instead of waking the sender.
void MailboxSendSignal(MailboxId mailbox, sMessageHeader* frame, int priority, SemaphoreId ack);
// The oldest frame of the highest priority, or null when none came in time.
sMessageHeader* MailboxReceive(MailboxId mailbox, int timeout);
// Wakes the frame's sender, or signals its semaphore. A frame sent with time-out 0 needs none.
void MailboxAck(sMessageHeader* frame);
// Frames waiting in the mailbox.
size_t MailboxCount(MailboxId mailbox);
// The semaphore is signalled once for every frame sent; 0 unties.
void MailboxSemaphoreTie(MailboxId mailbox, SemaphoreId semaphore);

// ---- Resources: locks between tasks that their owner may take again ---------------------------
void ResourceDefine(ResourceId resource, bool inheritPriority);
void ResourceLock(ResourceId resource);
int ResourceLockTimed(ResourceId resource, int timeout);
void ResourceUnlock(ResourceId resource);

// ---- Tasks ------------------------------------------------------------------------------------
using TaskEntry = void (*)();
// Called by a kernel's own terminator once it has freed a task that ended, with the task's trace
// number (TaskTraceId) and the argument the task was made with.
using TaskExit = void (*)(long trace, void* argument);
struct sTaskParams {
    const char* name;
    int priority;  // the framework's scale: smaller is more urgent, 1 to 127
    void* stack;
    size_t stackBytes;
    TaskEntry entry;
    void* argument;
    bool floatingPoint;
    TaskExit exit = nullptr;  // only where KernelHasTerminator
    void* exitArgument = nullptr;
    uint64_t affinity = ~uint64_t{0};  // one bit for each processor the task may run on
};
// The stack to allocate for a task that needs `bytes` on the target.
size_t TaskStackBytes(size_t bytes);
// How many times the stack size asked for the task pool allocates for a spawned task.
size_t TaskStackFactor();
// 0 when no task could be made. The task waits for TaskStart.
TaskId TaskCreate(const sTaskParams& params);
// Starts a created task; it runs `entry` at once if it is more urgent than the caller.
void TaskStart(TaskId task);
// Ends a task that is not the caller; its stack is free once this returns.
void TaskDestroy(TaskId task);
void TaskSuspend(TaskId task);  // 0 = the caller
void TaskResume(TaskId task);
TaskId TaskSelf();              // 0 in an interrupt handler or before the kernel runs
int TaskPriority(TaskId task);  // 0 = the caller
void TaskPrioritySet(TaskId task, int priority);  // 0 = the caller
void* TaskArgument(TaskId task);
void TaskDelay(int ticks);
void TaskYield();
// Highest number of stack bytes the task has used, its state and the kernel's record of it, for
// reports.
size_t TaskStackWatermark(TaskId task);
uint32_t TaskStateWord(TaskId task);
const void* TaskControlBlock(TaskId task);

// ---- Ending tasks -----------------------------------------------------------------------------
// On a kernel with a terminator of its own, a task ends by returning from its entry: the
// terminator frees it and then calls the task's exit callback. On one without, a task ends itself
// through the task pool, whose own terminator task frees it.
bool KernelHasTerminator();
// Starts the kernel's terminator on `stack`, at the kernel's own priority, once: the trace number
// of its thread, or -1 when none was started (then the stack is not used).
long KernelTerminatorStart(void* stack, size_t stackBytes, int kernelPriority);

// ---- Processor time ---------------------------------------------------------------------------
// What a task, or one of the kernel's own activities, has had of the processor: running, and in
// the interrupt and fast-interrupt handlers that interrupted it; in ticks of the kernel's time
// base and in microseconds. Only a kernel that keeps these accounts gives them.
enum eProcessorTime : uint8_t {
    kExecutionTime,
    kInterruptTime,
    kFastInterruptTime,
    kProcessorTimeKinds
};
struct sProcessorTime {
    uint64_t ticks[kProcessorTimeKinds];
    uint64_t microseconds[kProcessorTimeKinds];
};
bool ProcessorTimesKept();
// `trace` is a task's TaskTraceId or the number of one of the kernel's own activities; zeros for
// one that names nothing.
sProcessorTime ProcessorTime(long trace);
long TaskTraceId(TaskId task);  // 0 = the caller
// The time base's reading in microseconds and in its own ticks, and the share of time the
// processor was awake.
uint64_t TimeBaseMicroseconds();
uint64_t TimeBaseTicks();
uint32_t DutyCycle();
// Adds a text of `length` bytes to the kernel's trace buffer, where it keeps one.
void TraceUserString(const char* text, size_t length);
// The task list of a kernel that keeps processor time names threads by their trace number and
// shows the kernel's own priority of each.
int TaskKernelPriority(TaskId task);
// The kernel's priority that a framework priority becomes.
int KernelPriorityOf(int priority);
// The same of a thread known by its trace number, and its state for reports.
int TraceKernelPriority(long trace);
uint32_t TraceStateWord(long trace);

// ---- Kernel timers: signal a semaphore after a number of ticks, once or periodically ---------
struct sTimer;
sTimer* TimerAllocate();  // null when none is left
void TimerFree(sTimer* timer);
void TimerStart(sTimer* timer, int ticks, int period, SemaphoreId semaphore);
void TimerStop(sTimer* timer);

// ---- Interrupts and time ----------------------------------------------------------------------
// Masks interrupts and returns the previous state for InterruptsRestore.
uint64_t InterruptsMask();
void InterruptsRestore(uint64_t state);
bool InInterrupt();
// Kernel ticks since start, and the tick rate.
uint64_t Ticks();
uint32_t TicksPerSecond();
// The tick interrupt: one tick more (ISR). The tick timer tells the kernel its rate.
void KernelTick();
void TickRateSet(uint32_t ticksPerSecond);
// Where the kernel's own log takes its time stamps from; null for none.
void TimestampSourceSet(uint32_t (*source)());
// Interrupt handlers are entered and left through these; leaving may switch tasks.
void InterruptEnter();
void InterruptExit();

// The interrupt mask for a scope.
class InterruptGuard {
public:
    InterruptGuard() : m_state(InterruptsMask()) {}
    ~InterruptGuard() { InterruptsRestore(m_state); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    uint64_t m_state;
};

}  // namespace kfx::os
