#pragma once

// Lumen's real-time kernel. Small and preemptive on one core: 128 priorities (0 most urgent) in a
// bitmap of ready lists, so that choosing the next task takes constant time; time-outs and timers
// in a wheel of tick slots. Objects are numbered from 1 in fixed tables made at start-up.
//
// Semaphores are binary: a signal is kept until one wait takes it. A semaphore has at most one
// waiting task. Mailboxes carry frames that stay their sender's; queues copy fixed-size entries.
// Resources are locks that their owner may take again, optionally with priority inheritance.
//
// Calls marked ISR may be made from interrupt handlers; every other call is for tasks.

#include <cstddef>
#include <cstdint>

using TASK = uint32_t;
using SEMA = uint32_t;
using QUEUE = uint32_t;
using MAILBOX = uint32_t;
using RESOURCE = uint32_t;
using PRIORITY = int32_t;
using TICKS = int32_t;

enum KSRC : int32_t {
    RC_GOOD = 0,
    RC_TIMEOUT = 1,     // waited the whole time
    RC_QUEUE_FULL = 2,  // nothing was waited for
    RC_QUEUE_EMPTY = 3,
    RC_NO_OBJECT = 4,
};

inline constexpr PRIORITY kRtxcPriorities = 128;
inline constexpr PRIORITY kRtxcIdlePriority = kRtxcPriorities - 1;

// A frame in a mailbox starts with this header, which the kernel owns while the frame is queued.
struct rtxc_msg {
    rtxc_msg* next;
    struct rtxc_tcb* sender;  // waiting for the acknowledgement, or null
    SEMA ack;                 // signalled by the acknowledgement, or 0
    int32_t priority;
    uint64_t reserved;
};
static_assert(sizeof(rtxc_msg) == 32);

// A kernel timer block.
struct _clkblk;

extern "C" {

// Interrupt nesting depth; not 0 while an interrupt handler runs.
extern volatile uint32_t isrcnt;

// ---- Start-up: the tables, then the kernel --------------------------------------------------
// Each call makes `count` objects of its kind, numbered 1 to count. Tables cannot grow later.
int rtxc_task_create(uint32_t count);
int rtxc_semaphore_create(uint32_t count);
int rtxc_queue_create(uint32_t count);
int rtxc_mailbox_create(uint32_t count);
int rtxc_resource_create(uint32_t count);
int rtxc_timer_create(uint32_t count);
int rtxc_signal_create(uint32_t count);
// The memory-partition table is configured but holds no services: the framework allocates from
// its heap.
int rtxc_partition_create(uint32_t count);
// Starts the kernel. The calling context becomes the task `name` at `priority`, with the stack
// it runs on; the idle task is made on `idleStack`. Returns in that task.
TASK rtxcinit(const char* name, PRIORITY priority, void* idleStack, size_t idleStackBytes);
// Stops the kernel: every task but the caller is dropped, every object forgotten.
void rtxc_shutdown();
void rtxc_timer_ticks_per_second_set(uint32_t ticks);
uint32_t rtxc_timer_ticks_per_second();

// ---- Tasks ---------------------------------------------------------------------------------
TASK KS_alloc_task();
void KS_deftask(TASK task, PRIORITY priority, void* stack, size_t stackBytes, void (*entry)());
void KS_deftask_arg(TASK task, void* argument);
void KS_deffpu(TASK task, int on);
void rtxc_task_name_set(TASK task, const char* name);  // kept, not copied
void KS_execute(TASK task);
void KS_suspend(TASK task);  // 0: the caller
void KS_resume(TASK task);
void KS_terminate(TASK task);  // 0: the caller; the task's number can be allocated again
TASK KS_inqtask();             // 0 in an interrupt handler
PRIORITY KS_inqpriority(TASK task);
void KS_defpriority(TASK task, PRIORITY priority);
void* KS_inqtask_arg(TASK task);
void KS_delay(TASK task, TICKS ticks);  // task 0: the caller
void KS_yield();

// ---- Semaphores ----------------------------------------------------------------------------
void KS_signal(SEMA sema);
void KS_ISRsignal(SEMA sema);  // ISR
KSRC KS_wait(SEMA sema);
KSRC KS_waitt(SEMA sema, TICKS ticks);
// Waits for any semaphore of a list ending in 0; returns the one taken, the first of the list
// when several are signalled.
SEMA KS_waitm(const SEMA* list);
// The same for a list of semaphore numbers held in longs, of any length.
SEMA KS_waitm_ids(const long* list);
void KS_pend(SEMA sema);
void KS_pendm(const SEMA* list);
// 0 signalled; -1 not signalled and nobody waiting; otherwise the waiting task.
int32_t KS_inqsema(SEMA sema);  // ISR

// ---- Queues --------------------------------------------------------------------------------
void KS_defqueue(QUEUE queue, size_t width, size_t depth, void* body, size_t current);
KSRC KS_enqueue(QUEUE queue, const void* entry);  // ISR
KSRC KS_enqueuew(QUEUE queue, const void* entry);
KSRC KS_enqueuet(QUEUE queue, const void* entry, TICKS ticks);
KSRC KS_dequeue(QUEUE queue, void* entry);  // ISR
KSRC KS_dequeuew(QUEUE queue, void* entry);
KSRC KS_dequeuet(QUEUE queue, void* entry, TICKS ticks);
size_t KS_inqqueue(QUEUE queue);  // ISR
// event 0: signalled for every entry queued; event 2: signalled when the queue becomes full.
void KS_defqsema(QUEUE queue, SEMA sema, int event);

// ---- Mailboxes -----------------------------------------------------------------------------
// Without waiting; the acknowledgement signals `ack` when it is not 0.
void KS_send(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority, SEMA ack);
KSRC KS_sendw(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority);
// RC_TIMEOUT when no acknowledgement came in time; a later one wakes nobody.
KSRC KS_sendt(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority, TICKS ticks);
rtxc_msg* KS_receive(MAILBOX mailbox);
rtxc_msg* KS_receivew(MAILBOX mailbox);
rtxc_msg* KS_receivet(MAILBOX mailbox, TICKS ticks);
void KS_ack(rtxc_msg* message);
size_t KS_inqmbox(MAILBOX mailbox);
void KS_defmboxsema(MAILBOX mailbox, SEMA sema);

// ---- Resources -----------------------------------------------------------------------------
// mode 1: priority inheritance.
void KS_defres(RESOURCE resource, int mode);
KSRC KS_lockw(RESOURCE resource);
KSRC KS_lockt(RESOURCE resource, TICKS ticks);
void KS_unlock(RESOURCE resource);
TASK KS_inqres(RESOURCE resource);

// ---- Timers --------------------------------------------------------------------------------
_clkblk* KS_alloc_timer();
void KS_free_timer(_clkblk* timer);
// Signals `sema` after `ticks`, then every `period` ticks when period is not 0.
void KS_start_timer(_clkblk* timer, TICKS ticks, TICKS period, SEMA sema);
void KS_stop_timer(_clkblk* timer);
uint64_t KS_inqtime();  // ticks since rtxcinit; ISR
void KS_ISRtick();      // ISR: one tick

// ---- Interrupts ------------------------------------------------------------------------------
// Entered by every interrupt handler before its work and left through KS_ISRexit, which switches
// tasks when the handler made a more urgent one ready.
void KS_ISRenter();
void KS_ISRexit();
// Masks interrupts and returns the previous mask for rtxc_irq_restore.
uint64_t rtxc_irq_save();
void rtxc_irq_restore(uint64_t state);

// ---- Reports -------------------------------------------------------------------------------
void* rtxc_task_tcb(TASK task);
uint32_t rtxc_task_state(TASK task);
size_t rtxc_task_stack_watermark(TASK task);
const char* rtxc_task_name(TASK task);
void rtxc_logger_timestamp_register(uint32_t (*source)());
void rtxc_logger_timestamp_within_isr_register(uint32_t (*source)());
// Objects in use and time-outs pending, for checks that nothing is left behind.
uint32_t rtxc_tasks_in_use();
uint32_t rtxc_timeouts_pending();
// Called by the idle task whenever no other task is ready; waits for an interrupt by default.
void rtxc_idle_hook_set(void (*hook)());
}
