// Lumen's kernel: scheduler, tasks, semaphores, queues, mailboxes, resources and timers.
//
// Every operation runs with interrupts masked; a task that blocks hands the processor to the most
// urgent ready task at once, and a handler that readies a more urgent task has the switch made
// when the outermost handler leaves (KS_ISRexit). Each task keeps its own interrupt mask across a
// switch, so a task may block with interrupts masked (as start-up does before the tick runs).

#include <cstring>

#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/port.h"
#include "kfx/rtxc/rtxc.h"

namespace {

using rtxc::port::sContext;

// ---- Lists ------------------------------------------------------------------------------------

struct sTimerNode {
    sTimerNode* next;
    sTimerNode* prev;
    // An absolute tick, not a count that runs down. WheelRemove finds the slot from it again, so
    // it must not change while the node is armed.
    uint64_t due;
    bool armed;
    bool task;  // a task's time-out; otherwise a timer block's
};

// These flags combine, and only zero means runnable. A task suspended while it waits holds 2 + 4 =
// 6 and needs both its wake and KS_resume, in either order, to run again.
enum eTaskState : uint32_t {
    kReady = 0,
    kInactive = 1u << 0,   // defined, not executed, or terminated
    kSuspended = 1u << 1,  // by KS_suspend
    kWaiting = 1u << 2,    // on an object or a delay
};

// Tells the waking side what the wait was: Wake clears semaphore registrations by it, TimerFire
// tells a finished delay from a time-out, and KS_ack checks that the sender still waits.
enum eWaitKind : uint8_t {
    kWaitNone,
    kWaitSema,
    kWaitSemaList,
    kWaitQueuePut,
    kWaitQueueGet,
    kWaitMailbox,
    kWaitAck,
    kWaitResource,
    kWaitDelay,
};

struct sWaitQueue;

}  // namespace

// A task's record: its saved context, its place in the lists and the details of its present wait.
// The waking side leaves the outcome here (`result`, `taken`, `message`, or data written through
// `entryPointer`), so the task need not look at the object again when it resumes.
struct rtxc_tcb {
    sContext context;
    // One pair of links serves both kinds of list, so a task must leave one before it enters the
    // other.
    rtxc_tcb* next = nullptr;  // in a ready list or a wait queue
    rtxc_tcb* prev = nullptr;
    uint32_t state = kInactive;
    PRIORITY priority = 0;      // as scheduled, raised by priority inheritance
    PRIORITY basePriority = 0;  // as defined
    TASK number = 0;
    bool allocated = false;
    bool fpu = false;
    void (*entry)() = nullptr;
    void* argument = nullptr;
    uint8_t* stack = nullptr;
    size_t stackBytes = 0;
    const char* name = nullptr;
    uint64_t irq = 0;  // the task's interrupt mask while switched out

    eWaitKind waitKind = kWaitNone;
    sWaitQueue* waitQueue = nullptr;  // the queue the task is linked in, if any
    // A semaphore wait stores the semaphore's number here, cast to a pointer. Queue, mailbox and
    // resource waits store the object, and a wait for an acknowledgement stores the frame.
    void* waitObject = nullptr;
    // The semaphores of a multiple wait: kernel numbers, or the framework's wider ids.
    const SEMA* waitList = nullptr;
    const long* waitListWide = nullptr;
    SEMA taken = 0;
    KSRC result = RC_GOOD;
    void* entryPointer = nullptr;  // queue entry to copy in or out
    rtxc_msg* message = nullptr;   // a received frame
    // Counts resources, not nested locks of one resource.
    uint32_t heldResources = 0;
    sTimerNode timeout{};
};

namespace {

// Tasks waiting for one object, most urgent first, in order of arrival within a priority.
struct sWaitQueue {
    rtxc_tcb* head = nullptr;
    rtxc_tcb* tail = nullptr;

    // Searches from the tail and passes only less urgent tasks, which have larger numbers. Into 3,
    // 5, 5, 8 a new 5 passes the 8 and lands behind the second 5, so equals keep their order of
    // arrival.
    void Insert(rtxc_tcb* task) {
        rtxc_tcb* after = tail;
        while (after && after->priority > task->priority)
            after = after->prev;
        task->prev = after;
        task->next = after ? after->next : head;
        if (task->next)
            task->next->prev = task;
        else
            tail = task;
        if (after)
            after->next = task;
        else
            head = task;
        task->waitQueue = this;
    }
    void Remove(rtxc_tcb* task) {
        if (task->prev)
            task->prev->next = task->next;
        else
            head = task->next;
        if (task->next)
            task->next->prev = task->prev;
        else
            tail = task->prev;
        task->next = task->prev = nullptr;
        // Wake and Reprioritise judge by this field whether the task is still linked in a queue.
        task->waitQueue = nullptr;
    }
    rtxc_tcb* Pop() {
        rtxc_tcb* task = head;
        if (task)
            Remove(task);
        return task;
    }
};

// A latch with at most one waiter. Signals that find nobody waiting merge: after three in a row
// one wait passes and the next one blocks.
struct sSemaphore {
    rtxc_tcb* waiter;
    bool signalled;
};

// A ring of `depth` entries of `width` bytes each, in memory that the definer supplies. A getter
// waits only after finding it empty, and a putter only after finding it full.
struct sQueue {
    uint8_t* body;
    size_t width;
    size_t depth;
    size_t count;
    size_t head;  // the oldest entry
    SEMA notEmpty;
    SEMA full;
    sWaitQueue getters;
    sWaitQueue putters;
};

// Frames are linked through their own `next` and not copied, so a sent frame must stay valid until
// its receiver has finished with it.
struct sMailbox {
    rtxc_msg* head;
    rtxc_msg* tail;
    size_t count;
    SEMA sema;
    sWaitQueue receivers;
};

struct sResource {
    rtxc_tcb* owner;
    uint32_t nesting;
    bool inherit;
    sWaitQueue waiters;
};

}  // namespace

struct _clkblk {
    // Must stay the first member: TimerFire casts the node's address straight to the block.
    sTimerNode node;
    TICKS period;
    SEMA sema;
    bool allocated;
};

namespace {

constexpr size_t kWheelSlots = 256;
constexpr uint32_t kStackFill = 0x5A;

struct sKernel {
    rtxc_tcb* current = nullptr;
    rtxc_tcb* idle = nullptr;
    rtxc_tcb* boot = nullptr;
    // Bit p % 64 of word p / 64 is set exactly while ready[p] holds a task, which lets MostUrgent
    // avoid a search of the lists.
    uint64_t readyMask[2] = {};
    rtxc_tcb* ready[kRtxcPriorities] = {};
    bool switchPending = false;
    bool running = false;
    uint64_t now = 0;
    uint32_t ticksPerSecond = 1000;
    // Counts armed task time-outs only. Code that takes one off the wheel must count it down as
    // well.
    uint32_t timeoutsPending = 0;
    sTimerNode* wheel[kWheelSlots] = {};
    void (*idleHook)() = nullptr;
    uint32_t (*timestamp)() = nullptr;
    uint32_t (*timestampIsr)() = nullptr;

    rtxc_tcb* tasks = nullptr;
    uint32_t taskCount = 0;
    sSemaphore* semas = nullptr;
    uint32_t semaCount = 0;
    sQueue* queues = nullptr;
    uint32_t queueCount = 0;
    sMailbox* mailboxes = nullptr;
    uint32_t mailboxCount = 0;
    sResource* resources = nullptr;
    uint32_t resourceCount = 0;
    _clkblk* timers = nullptr;
    uint32_t timerCount = 0;
    uint32_t signalCount = 0;
    uint32_t partitionCount = 0;
};

constinit sKernel k;

// ---- Interrupt mask ---------------------------------------------------------------------------

class Masked {
public:
    // The old mask is kept on the stack of the task that entered, so it survives a switch inside
    // the scope. Scopes may nest: the inner IrqSave finds interrupts masked already and returns 0,
    // and its restore then leaves them masked.
    Masked() : m_state(rtxc::port::IrqSave()) {}
    ~Masked() { rtxc::port::IrqRestore(m_state); }
    // A copy would restore the mask a second time, and possibly too early.
    Masked(const Masked&) = delete;
    Masked& operator=(const Masked&) = delete;

private:
    uint64_t m_state;
};

[[noreturn]] void Fault() {
    __builtin_trap();
}

// ---- Ready lists: one circular list per priority, a bit per non-empty list ---------------------

void ReadyInsert(rtxc_tcb* task) {
    const PRIORITY p = task->priority;
    rtxc_tcb*& head = k.ready[p];
    if (!head) {
        head = task;
        task->next = task->prev = task;
        // Priority 70, for example, sets bit 6 of word 1.
        k.readyMask[p >> 6] |= uint64_t{1} << (p & 63);
    } else {
        // In the ring head->prev is the tail, so the task joins behind its equals and does not
        // displace the one at the head.
        task->next = head;
        task->prev = head->prev;
        head->prev->next = task;
        head->prev = task;
    }
}

void ReadyRemove(rtxc_tcb* task) {
    // The list is found by the task's present priority, so a ready task's priority may change only
    // after it has been removed.
    const PRIORITY p = task->priority;
    rtxc_tcb*& head = k.ready[p];
    if (task->next == task) {
        head = nullptr;
        k.readyMask[p >> 6] &= ~(uint64_t{1} << (p & 63));
    } else {
        task->prev->next = task->next;
        task->next->prev = task->prev;
        if (head == task)
            head = task->next;
    }
    task->next = task->prev = nullptr;
}

// The lowest set bit is the most urgent priority. With tasks ready at 5 and 70, word 0 is 32 and
// its trailing zeros give 5; word 1 is looked at only when word 0 is zero.
rtxc_tcb* MostUrgent() {
    if (k.readyMask[0])
        return k.ready[__builtin_ctzll(k.readyMask[0])];
    if (k.readyMask[1])
        return k.ready[64 + __builtin_ctzll(k.readyMask[1])];
    return nullptr;
}

// Switches to the most urgent ready task, now or, inside a handler, when it leaves.
void Schedule() {
    rtxc_tcb* next = MostUrgent();
    // A running task stays in its ready list, so finding it at the front means that no switch is
    // needed.
    rtxc_tcb* self = k.current;
    if (!next || next == self)
        return;
    // Inside a handler the wish to switch is only noted. KS_ISRexit chooses afresh, so several
    // wake-ups in one handler lead to one switch.
    if (isrcnt > 0) {
        k.switchPending = true;
        return;
    }
    // Set before the switch, because the next task goes on from its own earlier ContextSwitch or
    // begins in TaskStart, and both read k.current. For `self` the call returns when another task
    // switches back to it.
    k.current = next;
    rtxc::port::ContextSwitch(&self->context, &next->context);
}

// ---- Timer wheel ------------------------------------------------------------------------------

void WheelInsert(sTimerNode* node, uint64_t due) {
    node->due = due;
    // Due 300 goes to slot 300 % 256 = 44, where nodes of other turns may also lie. The slot is
    // walked at tick 44 and again at 300, and the comparison in TimerFire lets the node go only at
    // the second.
    sTimerNode*& slot = k.wheel[due % kWheelSlots];
    node->prev = nullptr;
    node->next = slot;
    if (slot)
        slot->prev = node;
    slot = node;
    node->armed = true;
}

void WheelRemove(sTimerNode* node) {
    // An unarmed node is ignored, so a timer that has fired or was never started can be stopped as
    // well.
    if (!node->armed)
        return;
    if (node->prev)
        node->prev->next = node->next;
    else
        k.wheel[node->due % kWheelSlots] = node->next;
    if (node->next)
        node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    node->armed = false;
}

// ---- Blocking and waking ----------------------------------------------------------------------

void MakeReady(rtxc_tcb* task) {
    task->state &= ~kWaiting;
    // A task suspended during its wait still has kSuspended set here and stays out of the ready
    // lists until KS_resume.
    if (task->state == kReady)
        ReadyInsert(task);
}

// Withdraws the task from each semaphore of its multiple wait. It reads the caller's list again,
// so that memory must stay valid and unchanged while the task is blocked.
void ClearSemaList(rtxc_tcb* task) {
    const auto clear = [task](auto* list) {
        for (auto* s = list; s && *s; s++)
            if (const auto n = static_cast<SEMA>(*s);
                n >= 1 && n <= k.semaCount && k.semas[n - 1].waiter == task)
                k.semas[n - 1].waiter = nullptr;
    };
    clear(task->waitList);
    clear(task->waitListWide);
    task->waitList = nullptr;
    task->waitListWide = nullptr;
}

// Ends a task's wait with `result`, from whatever it waited on.
void Wake(rtxc_tcb* task, KSRC result) {
    // On a time-out TimerFire has already disarmed the node and counted it down, so this is
    // skipped and neither happens twice.
    if (task->timeout.armed) {
        WheelRemove(&task->timeout);
        k.timeoutsPending--;
    }
    if (task->waitQueue)
        task->waitQueue->Remove(task);
    // Otherwise the semaphore would go on naming a task that no longer waits for it, and a later
    // signal would go to that task instead of being stored.
    switch (task->waitKind) {
    case kWaitSema:
        if (k.semas[static_cast<SEMA>(reinterpret_cast<uintptr_t>(task->waitObject)) - 1].waiter ==
            task)
            k.semas[static_cast<SEMA>(reinterpret_cast<uintptr_t>(task->waitObject)) - 1].waiter =
                nullptr;
        break;
    case kWaitSemaList:
        ClearSemaList(task);
        break;
    default:
        break;
    }
    task->waitKind = kWaitNone;
    task->waitObject = nullptr;
    task->result = result;
    // Comes last, because the ready list reuses the links that leaving the wait queue has just
    // cleared.
    MakeReady(task);
}

// Takes the caller out of the ready lists as waiting; it leaves the processor at the next
// Schedule. `ticks` > 0 bounds the wait. Inline, as Block is: every wait that blocks runs them.
[[gnu::always_inline]] inline void PrepareBlock(eWaitKind kind, void* object, sWaitQueue* queue,
                                                TICKS ticks) {
    // From here until Schedule the caller still runs while it is in no ready list, so interrupts
    // must stay masked all the way.
    rtxc_tcb* self = k.current;
    if (isrcnt > 0 || self == k.idle)
        Fault();  // handlers and the idle task never wait
    self->waitKind = kind;
    self->waitObject = object;
    self->result = RC_GOOD;
    ReadyRemove(self);
    self->state |= kWaiting;
    if (queue)
        queue->Insert(self);
    // Zero means no limit here, while in the calls above it means try once. They return before
    // blocking in that case and turn a negative value into 0.
    if (ticks > 0) {
        self->timeout.task = true;
        // The count starts inside a running tick: a wait of 1 ends at the next KS_ISRtick, so n
        // ticks last between n - 1 and n tick periods.
        WheelInsert(&self->timeout, k.now + static_cast<uint64_t>(ticks));
        k.timeoutsPending++;
    }
}

// Blocks the caller until woken. Returns the wake result.
[[gnu::always_inline]] inline KSRC Block(eWaitKind kind, void* object, sWaitQueue* queue,
                                         TICKS ticks) {
    PrepareBlock(kind, object, queue, ticks);
    Schedule();
    // Reached only after a wake, when the switch back has made the caller current again; the
    // result is the one Wake or a shortcut stored.
    return k.current->result;
}

// Number 0 stands for the current task, which is null before rtxcinit. Others count from 1, so
// task 3 is record 2.
rtxc_tcb* TaskOf(TASK task) {
    if (task == 0)
        return k.current;
    if (task > k.taskCount)
        return nullptr;
    return &k.tasks[task - 1];
}

sSemaphore* SemaOf(SEMA s) {
    return s >= 1 && s <= k.semaCount ? &k.semas[s - 1] : nullptr;
}

sQueue* QueueOf(QUEUE q) {
    return q >= 1 && q <= k.queueCount ? &k.queues[q - 1] : nullptr;
}

sMailbox* MailboxOf(MAILBOX m) {
    return m >= 1 && m <= k.mailboxCount ? &k.mailboxes[m - 1] : nullptr;
}

sResource* ResourceOf(RESOURCE r) {
    return r >= 1 && r <= k.resourceCount ? &k.resources[r - 1] : nullptr;
}

// ---- Semaphores -------------------------------------------------------------------------------

void Signal(SEMA s) {
    sSemaphore* sema = SemaOf(s);
    if (!sema)
        return;
    // A waiter receives the signal directly and the latch stays clear; setting it too would let a
    // second wait through on one signal.
    rtxc_tcb* waiter = sema->waiter;
    if (!waiter) {
        sema->signalled = true;
        return;
    }
    waiter->taken = s;
    // A wait with a time-out or on a list goes through Wake, because a wheel node or the
    // registrations at other semaphores must be cleared as well.
    if (waiter->waitKind == kWaitSema &&
        waiter->waitObject == reinterpret_cast<void*>(uintptr_t{s}) && !waiter->timeout.armed)
        [[likely]] {
        // A plain wait on this semaphore alone, in no wait queue: what Wake would undo of it.
        sema->waiter = nullptr;
        waiter->waitKind = kWaitNone;
        waiter->waitObject = nullptr;
        waiter->result = RC_GOOD;
        MakeReady(waiter);
    } else {
        Wake(waiter, RC_GOOD);
    }
    // May switch away before returning if the woken task is more urgent and the caller is not a
    // handler.
    Schedule();
}

[[gnu::always_inline]] inline KSRC Wait(SEMA s, TICKS ticks) {
    // A negative `ticks` waits without limit, 0 only tries, and a positive value bounds the wait.
    sSemaphore* sema = SemaOf(s);
    if (!sema)
        return RC_NO_OBJECT;
    if (sema->signalled) {
        sema->signalled = false;
        return RC_GOOD;
    }
    if (ticks == 0)
        return RC_TIMEOUT;
    if (sema->waiter)
        Fault();  // one waiter per semaphore
    sema->waiter = k.current;
    // No second look at the latch is needed after the wake, since Signal passed the signal to this
    // task without storing it.
    return Block(kWaitSema, reinterpret_cast<void*>(uintptr_t{s}), nullptr, ticks < 0 ? 0 : ticks);
}

// ---- Queues -----------------------------------------------------------------------------------

// Entries are mostly one word wide: those are copied as one.
void CopyEntry(void* to, const void* from, size_t width) {
    if (width == 8)
        __builtin_memcpy_inline(to, from, 8);
    else
        std::memcpy(to, from, width);
}

void QueuePutNow(sQueue* q, const void* entry) {
    // Both head and count are below depth, so one subtraction is enough to wrap. With depth 4,
    // head 3 and count 2 the sum 5 becomes place 1.
    size_t tail = q->head + q->count;
    if (tail >= q->depth)
        tail -= q->depth;
    CopyEntry(q->body + tail * q->width, entry, q->width);
    q->count++;
    // Signalled at each put, not only when the queue stops being empty; the latch merges signals
    // nobody has consumed.
    if (q->notEmpty)
        Signal(q->notEmpty);
    if (q->full && q->count == q->depth)
        Signal(q->full);
}

void QueueGetNow(sQueue* q, void* entry) {
    CopyEntry(entry, q->body + q->head * q->width, q->width);
    if (++q->head == q->depth)
        q->head = 0;
    q->count--;
}

KSRC Enqueue(QUEUE queue, const void* entry, TICKS ticks) {
    Masked masked;
    sQueue* q = QueueOf(queue);
    if (!q || !q->body)
        return RC_NO_OBJECT;
    if (rtxc_tcb* getter = q->getters.head) {
        // The queue is empty: hand the entry straight to the longest waiting receiver.
        CopyEntry(getter->entryPointer, entry, q->width);
        if (!getter->timeout.armed) [[likely]] {
            // A wait for ever in this queue's getters alone: what Wake would undo of it.
            q->getters.Remove(getter);
            getter->waitKind = kWaitNone;
            getter->waitObject = nullptr;
            getter->result = RC_GOOD;
            MakeReady(getter);
        } else {
            Wake(getter, RC_GOOD);
        }
        Schedule();
        // The entry never entered the ring, so neither of the queue's semaphores is signalled on
        // this path.
        return RC_GOOD;
    }
    if (q->count < q->depth) {
        QueuePutNow(q, entry);
        return RC_GOOD;
    }
    if (ticks == 0)
        return RC_QUEUE_FULL;
    // Only the pointer is kept. Dequeue copies the entry when it makes room, so the caller's
    // memory must stay valid during the wait; after RC_GOOD the entry is already stored.
    k.current->entryPointer = const_cast<void*>(entry);
    const KSRC rc = Block(kWaitQueuePut, q, &q->putters, ticks < 0 ? 0 : ticks);
    return rc == RC_TIMEOUT ? RC_QUEUE_FULL : rc;
}

KSRC Dequeue(QUEUE queue, void* entry, TICKS ticks) {
    Masked masked;
    sQueue* q = QueueOf(queue);
    if (!q || !q->body)
        return RC_NO_OBJECT;
    if (q->count > 0) {
        QueueGetNow(q, entry);
        // Taking an entry has freed a place. The receiver stores the first waiting sender's entry
        // itself, behind those already queued, so the order is kept.
        if (rtxc_tcb* putter = q->putters.head) {
            QueuePutNow(q, putter->entryPointer);
            Wake(putter, RC_GOOD);
            Schedule();
        }
        return RC_GOOD;
    }
    if (ticks == 0)
        return RC_QUEUE_EMPTY;
    // Enqueue writes through this pointer while the caller is blocked, so it must refer to room
    // for a whole entry until the wait ends.
    k.current->entryPointer = entry;
    const KSRC rc = Block(kWaitQueueGet, q, &q->getters, ticks < 0 ? 0 : ticks);
    return rc == RC_TIMEOUT ? RC_QUEUE_EMPTY : rc;
}

// ---- Mailboxes --------------------------------------------------------------------------------

void MailboxPut(sMailbox* m, rtxc_msg* message, PRIORITY priority) {
    message->priority = priority;
    // Receivers wait only after finding the mailbox empty, so a direct hand-over overtakes no
    // queued frame.
    if (rtxc_tcb* receiver = m->receivers.head) {
        message->next = nullptr;
        receiver->message = message;
        Wake(receiver, RC_GOOD);
    } else {
        // By priority, in order of sending within one.
        rtxc_msg** link = &m->head;
        rtxc_msg* before = nullptr;
        // The common append needs no walk. With 2, 5, 5 queued, a new 5 goes straight behind the
        // tail, while a 3 walks past the 2 and lands before the first 5.
        if (m->tail && m->tail->priority <= priority) {
            before = m->tail;
            link = &m->tail->next;
        } else {
            while (*link && (*link)->priority <= priority) {
                before = *link;
                link = &(*link)->next;
            }
        }
        message->next = *link;
        *link = message;
        if (!message->next)
            m->tail = message;
        (void)before;
        m->count++;
    }
    // Signalled after a direct hand-over too, so the signal does not prove that a frame is queued.
    if (m->sema)
        Signal(m->sema);
}

rtxc_msg* MailboxTake(sMailbox* m) {
    rtxc_msg* message = m->head;
    if (!message)
        return nullptr;
    m->head = message->next;
    if (!m->head)
        m->tail = nullptr;
    message->next = nullptr;
    m->count--;
    return message;
}

rtxc_msg* Receive(MAILBOX mailbox, TICKS ticks) {
    Masked masked;
    sMailbox* m = MailboxOf(mailbox);
    if (!m)
        return nullptr;
    if (rtxc_msg* message = MailboxTake(m))
        return message;
    if (ticks == 0)
        return nullptr;
    // MailboxPut stores the frame here before it wakes the receiver, so after RC_GOOD no second
    // look at the mailbox is needed.
    k.current->message = nullptr;
    if (Block(kWaitMailbox, m, &m->receivers, ticks < 0 ? 0 : ticks) != RC_GOOD)
        return nullptr;
    return k.current->message;
}

KSRC SendWaiting(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority, TICKS ticks) {
    Masked masked;
    sMailbox* m = MailboxOf(mailbox);
    if (!m)
        return RC_NO_OBJECT;
    rtxc_tcb* self = k.current;
    // Set before the frame can be seen by a receiver, because KS_ack finds the sleeping sender
    // through this field.
    message->sender = self;
    message->ack = 0;
    // The sender waits before the frame is queued: a more urgent receiver may take and
    // acknowledge it at once.
    PrepareBlock(kWaitAck, message, nullptr, ticks);
    MailboxPut(m, message, priority);
    Schedule();
    const KSRC rc = self->result;
    // After a time-out the frame is not taken out of the mailbox, so its memory must outlast this
    // call.
    if (rc != RC_GOOD)
        message->sender = nullptr;  // a late acknowledgement wakes nobody
    return rc;
}

// ---- Resources --------------------------------------------------------------------------------

void Reprioritise(rtxc_tcb* task, PRIORITY priority) {
    if (task->priority == priority)
        return;
    // A task's place follows from its priority, so it is unlinked and linked again, and ends up
    // behind its new equals. A plain assignment would leave it in a list that no longer matches.
    if (task->state == kReady) {
        ReadyRemove(task);
        task->priority = priority;
        ReadyInsert(task);
    } else {
        task->priority = priority;
        if (sWaitQueue* queue = task->waitQueue) {
            queue->Remove(task);
            queue->Insert(task);
        }
    }
}

KSRC Lock(RESOURCE resource, TICKS ticks) {
    Masked masked;
    sResource* r = ResourceOf(resource);
    if (!r)
        return RC_NO_OBJECT;
    rtxc_tcb* self = k.current;
    if (!r->owner) {
        r->owner = self;
        r->nesting = 1;
        self->heldResources++;
        return RC_GOOD;
    }
    if (r->owner == self) {
        // Nested locks by the owner only count up; each needs its own unlock.
        r->nesting++;
        return RC_GOOD;
    }
    if (ticks == 0)
        return RC_TIMEOUT;
    // If a task of priority 5 waits for an owner of priority 20, the owner runs at 5, so tasks
    // from 6 to 19 cannot hold up the release.
    if (r->inherit && self->priority < r->owner->priority)
        Reprioritise(r->owner, self->priority);
    return Block(kWaitResource, r, &r->waiters, ticks < 0 ? 0 : ticks);
}

// Hands a resource that `owner` no longer holds to its most urgent waiter.
void Release(sResource* r, rtxc_tcb* owner) {
    owner->heldResources--;
    // An inherited priority ends only with the last resource: a task of base 20 raised to 5 that
    // holds two stays at 5 after giving back the first.
    if (owner->heldResources == 0)
        Reprioritise(owner, owner->basePriority);
    rtxc_tcb* next = r->waiters.head;
    // Ownership passes before the waiter runs, so Lock returns its result without trying again and
    // no third task can get in between. Switching is left to the caller.
    r->owner = next;
    if (next) {
        r->nesting = 1;
        next->heldResources++;
        Wake(next, RC_GOOD);
        // The new owner inherits from those still waiting.
        if (r->inherit && r->waiters.head && r->waiters.head->priority < next->priority)
            Reprioritise(next, r->waiters.head->priority);
    } else {
        r->nesting = 0;
    }
}

void Unlock(RESOURCE resource) {
    Masked masked;
    sResource* r = ResourceOf(resource);
    // Only the owner can unlock; calls from others are ignored.
    if (!r || r->owner != k.current || r->nesting == 0)
        return;
    if (--r->nesting > 0)
        return;
    Release(r, k.current);
    Schedule();
}

// ---- Tasks ------------------------------------------------------------------------------------

void TaskStart() {
    // The first code of a new task. The switch into it happens with interrupts masked, and this
    // fresh stack has no Masked scope that would undo that, so they are enabled by hand.
    rtxc_tcb* self = k.current;
    rtxc::port::IrqEnable();
    self->entry();
    // An entry function that returns ends its task as if it had called this itself.
    KS_terminate(0);
    Fault();
}

void Unlink(rtxc_tcb* task) {
    if (task->state == kReady)
        ReadyRemove(task);
    else if (task->state & kWaiting) {
        // Wake clears the wheel, queue and semaphore links in one go, but may also make the task
        // ready, so it is taken out of that list again. A suspended one never got there.
        Wake(task, RC_NO_OBJECT);
        if (task->state == kReady)
            ReadyRemove(task);
    }
}

// Gives the processor something to run when all other tasks wait. The hook must not block, since
// PrepareBlock faults for the idle task.
void IdleEntry() {
    for (;;) {
        if (k.idleHook)
            k.idleHook();
        else
            rtxc::port::WaitForInterrupt();
    }
}

void TimerFire(uint64_t tick) {
    sTimerNode* node = k.wheel[tick % kWheelSlots];
    while (node) {
        // Read first, because WheelRemove clears the link. A timer with period 256 returns to this
        // same slot, but at its head, so this walk does not meet it again.
        sTimerNode* next = node->next;
        if (node->due <= tick) {
            WheelRemove(node);
            if (node->task) {
                auto* task = reinterpret_cast<rtxc_tcb*>(reinterpret_cast<uint8_t*>(node) -
                                                         offsetof(rtxc_tcb, timeout));
                // The node is already off the wheel, so Wake will not count it down; that has to
                // happen here.
                k.timeoutsPending--;
                if (task->waitKind == kWaitDelay)
                    Wake(task, RC_GOOD);
                else
                    Wake(task, RC_TIMEOUT);
            } else {
                auto* timer = reinterpret_cast<_clkblk*>(node);
                // Counted from this tick, so the period does not drift. The timer is armed again
                // before the signal, whose receiver may want to stop it.
                if (timer->period > 0)
                    WheelInsert(&timer->node, tick + static_cast<uint64_t>(timer->period));
                Signal(timer->sema);
            }
        }
        node = next;
    }
}

template <typename T>
T* Table(uint32_t count) {
    // Zeroed memory is already the right start for these tables: no owner, no waiter, empty lists.
    auto* table = static_cast<T*>(_kfxCalloc(count, sizeof(T)));
    if (!table)
        Fault();
    return table;
}

}  // namespace

// Waits for the first of a list ending in 0; the list may be of any length.
template <typename Id>
SEMA WaitAny(const Id* list) {
    // The first pass only looks for stored signals. It consumes the first one in list order and
    // leaves the others for later waits.
    for (const Id* s = list; *s; s++) {
        sSemaphore* sema = SemaOf(static_cast<SEMA>(*s));
        if (sema && sema->signalled) {
            sema->signalled = false;
            return static_cast<SEMA>(*s);
        }
    }
    rtxc_tcb* self = k.current;
    // No signal can slip in between the passes, as interrupts are masked. An id listed twice
    // faults, because its first mention has already made the caller the waiter.
    for (const Id* s = list; *s; s++) {
        sSemaphore* sema = SemaOf(static_cast<SEMA>(*s));
        if (!sema)
            continue;
        if (sema->waiter)
            Fault();  // one waiter per semaphore
        sema->waiter = self;
    }
    if constexpr (sizeof(Id) == sizeof(SEMA))
        self->waitList = list;
    else
        self->waitListWide = list;
    self->taken = 0;
    Block(kWaitSemaList, nullptr, nullptr, 0);
    // Signal wrote the number here before the wake, and Wake withdrew the task from the other
    // semaphores.
    return self->taken;
}

extern "C" {

// The depth of nested handlers; above zero, switches are put off and waits fault.
volatile uint32_t isrcnt = 0;

int rtxc_task_create(uint32_t count) {
    // One more than asked: the idle task has its own.
    k.tasks = static_cast<rtxc_tcb*>(_kfxCalloc(count + 2, sizeof(rtxc_tcb)));
    if (!k.tasks)
        Fault();
    // Asking for 10 gives 12 records: 1 to 10 for KS_alloc_task, 11 for the start-up context and
    // 12 for the idle task. Unlike the other tables these need construction, because a new task is
    // kInactive, which is not zero.
    for (uint32_t i = 0; i < count + 2; i++) {
        new (&k.tasks[i]) rtxc_tcb();
        k.tasks[i].number = i + 1;
    }
    k.taskCount = count + 2;
    return 0;
}

int rtxc_semaphore_create(uint32_t count) {
    k.semas = Table<sSemaphore>(count);
    k.semaCount = count;
    return 0;
}

int rtxc_queue_create(uint32_t count) {
    k.queues = Table<sQueue>(count);
    k.queueCount = count;
    return 0;
}

int rtxc_mailbox_create(uint32_t count) {
    k.mailboxes = Table<sMailbox>(count);
    k.mailboxCount = count;
    return 0;
}

int rtxc_resource_create(uint32_t count) {
    k.resources = Table<sResource>(count);
    k.resourceCount = count;
    return 0;
}

int rtxc_timer_create(uint32_t count) {
    k.timers = Table<_clkblk>(count);
    k.timerCount = count;
    return 0;
}

int rtxc_signal_create(uint32_t count) {
    k.signalCount = count;
    return 0;
}

int rtxc_partition_create(uint32_t count) {
    k.partitionCount = count;
    return 0;
}

TASK rtxcinit(const char* name, PRIORITY priority, void* idleStack, size_t idleStackBytes) {
    Masked masked;
    // The task table must exist before this call.
    if (!k.tasks || k.taskCount < 2)
        Fault();
    // The last two task records: the idle task and the context that starts the kernel.
    rtxc_tcb* idle = &k.tasks[k.taskCount - 1];
    idle->allocated = true;
    idle->name = "IDLETASK";
    idle->priority = idle->basePriority = kRtxcIdlePriority;
    idle->entry = &IdleEntry;
    idle->stack = static_cast<uint8_t*>(idleStack);
    idle->stackBytes = idleStackBytes;
    rtxc::port::ContextInit(&idle->context, idleStack, idleStackBytes, &TaskStart);
    idle->state = kReady;
    ReadyInsert(idle);
    k.idle = idle;

    // This record stands for the code that is running now. It needs no ContextInit, since the
    // first switch away saves its context.
    rtxc_tcb* boot = &k.tasks[k.taskCount - 2];
    boot->allocated = true;
    boot->name = name;
    boot->priority = boot->basePriority = priority;
    boot->fpu = true;
    boot->state = kReady;
    ReadyInsert(boot);
    k.boot = boot;
    k.current = boot;
    k.running = true;
    k.now = 0;
    return boot->number;
}

void rtxc_shutdown() {
    // The saved state is dropped on purpose of this call's contract: interrupts stay masked on
    // return.
    rtxc::port::IrqSave();
    for (uint32_t i = 0; i < k.taskCount; i++)
        if (&k.tasks[i] != k.current)
            rtxc::port::ContextDrop(&k.tasks[i].context);
    _kfxFree(k.tasks);
    _kfxFree(k.semas);
    _kfxFree(k.queues);
    _kfxFree(k.mailboxes);
    _kfxFree(k.resources);
    _kfxFree(k.timers);
    // The idle hook alone is carried over; the other settings and registrations return to their
    // defaults.
    const auto hook = k.idleHook;
    k = sKernel{};
    k.idleHook = hook;
    isrcnt = 0;
}

void rtxc_timer_ticks_per_second_set(uint32_t ticks) {
    k.ticksPerSecond = ticks;
}

uint32_t rtxc_timer_ticks_per_second() {
    return k.ticksPerSecond;
}

// Returns 0 when no record is free. The bound i + 2 < taskCount also holds for an empty table,
// where taskCount - 2 would wrap to a huge number.
TASK KS_alloc_task() {
    Masked masked;
    // The last two records belong to the idle task and the start-up context.
    for (uint32_t i = 0; i + 2 < k.taskCount; i++)
        if (!k.tasks[i].allocated) {
            k.tasks[i].allocated = true;
            k.tasks[i].state = kInactive;
            return k.tasks[i].number;
        }
    return 0;
}

// Sets up a task that is not running and leaves it inactive until KS_execute. Argument, name and
// FPU flag are reset, so the calls that set them must come afterwards. The priority is clamped to
// stay above the idle task's.
void KS_deftask(TASK task, PRIORITY priority, void* stack, size_t stackBytes, void (*entry)()) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || t == k.current || !(t->state & kInactive))
        return;
    if (priority < 0)
        priority = 0;
    if (priority >= kRtxcIdlePriority)
        priority = kRtxcIdlePriority - 1;
    t->priority = t->basePriority = priority;
    t->stack = static_cast<uint8_t*>(stack);
    t->stackBytes = stackBytes;
    t->entry = entry;
    t->argument = nullptr;
    t->fpu = false;
    t->heldResources = 0;
    t->name = nullptr;
    // The fill is what rtxc_task_stack_watermark looks for. It must come before ContextInit, which
    // writes the first frame into the same memory.
    std::memset(stack, kStackFill, stackBytes);
    rtxc::port::ContextInit(&t->context, stack, stackBytes, &TaskStart);
}

void KS_deftask_arg(TASK task, void* argument) {
    if (rtxc_tcb* t = TaskOf(task))
        t->argument = argument;
}

void KS_deffpu(TASK task, int on) {
    if (rtxc_tcb* t = TaskOf(task))
        t->fpu = on != 0;
}

void rtxc_task_name_set(TASK task, const char* name) {
    if (rtxc_tcb* t = TaskOf(task))
        t->name = name;
}

// Starts a defined task, and may switch to it before returning if it is more urgent than the
// caller.
void KS_execute(TASK task) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || !t->allocated || !(t->state & kInactive) || !t->entry)
        return;
    t->state &= ~kInactive;
    if (t->state == kReady) {
        ReadyInsert(t);
        Schedule();
    }
}

void KS_suspend(TASK task) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || (t->state & (kSuspended | kInactive)))
        return;
    if (t->state == kReady)
        ReadyRemove(t);
    // A waiting task stays linked to its object and can be woken meanwhile; it merely does not
    // become ready.
    t->state |= kSuspended;
    if (t == k.current)
        Schedule();
}

void KS_resume(TASK task) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || !(t->state & kSuspended))
        return;
    t->state &= ~kSuspended;
    if (t->state == kReady) {
        ReadyInsert(t);
        Schedule();
    }
}

// Resources are given back first, while the task's state and links are still consistent, because
// Release may move it to another list. Nested locks are dropped at once.
void KS_terminate(TASK task) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || !t->allocated || t == k.idle)
        return;
    // A terminated task gives back the resources it held.
    for (uint32_t r = 0; r < k.resourceCount && t->heldResources; r++)
        if (k.resources[r].owner == t)
            Release(&k.resources[r], t);
    if (!(t->state & kInactive))
        Unlink(t);
    t->state = kInactive;
    t->allocated = false;
    t->entry = nullptr;
    // The task still runs on its own stack here. Its record is already free, but interrupts stay
    // masked until the switch, so nobody can reuse it before then.
    if (t == k.current) {
        rtxc_tcb* next = MostUrgent();
        k.current = next;
        rtxc::port::ContextSwitch(&t->context, &next->context);
        Fault();  // never resumed
    }
    rtxc::port::ContextDrop(&t->context);
    Schedule();  // a resource it held may have gone to a more urgent task
}

// Returns 0 inside a handler and before the kernel starts, which is no valid task number.
TASK KS_inqtask() {
    return isrcnt > 0 || !k.current ? 0 : k.current->number;
}

PRIORITY KS_inqpriority(TASK task) {
    const rtxc_tcb* t = TaskOf(task);
    return t ? t->priority : -1;
}

void KS_defpriority(TASK task, PRIORITY priority) {
    Masked masked;
    rtxc_tcb* t = TaskOf(task);
    if (!t || priority < 0 || priority >= kRtxcIdlePriority)
        return;
    t->basePriority = priority;
    // A more urgent value applies at once, a less urgent one only if no resource is held. An owner
    // running at an inherited 5 that is set to 10 stays at 5 until it gives back its last
    // resource.
    if (t->heldResources == 0 || priority < t->priority)
        Reprioritise(t, priority);
    Schedule();
}

void* KS_inqtask_arg(TASK task) {
    const rtxc_tcb* t = TaskOf(task);
    return t ? t->argument : nullptr;
}

void KS_delay(TASK task, TICKS ticks) {
    Masked masked;
    if (task != 0 && task != KS_inqtask())
        return;  // only the caller can be delayed here
    // Without a time to wait the caller still lets equals run.
    if (ticks <= 0) {
        KS_yield();
        return;
    }
    Block(kWaitDelay, nullptr, nullptr, ticks);
}

void KS_yield() {
    Masked masked;
    rtxc_tcb* self = k.current;
    if (self->state != kReady || isrcnt > 0)
        return;
    // Removing and inserting moves the caller behind its equals; if it has none it is at the front
    // again and goes on.
    ReadyRemove(self);
    ReadyInsert(self);
    Schedule();
}

void KS_signal(SEMA sema) {
    Masked masked;
    Signal(sema);
}

void KS_ISRsignal(SEMA sema) {
    Masked masked;
    Signal(sema);
}

KSRC KS_wait(SEMA sema) {
    Masked masked;
    return Wait(sema, -1);
}

// A negative time here tries once, like 0, unlike in SemaphoreWait, where it waits without limit.
KSRC KS_waitt(SEMA sema, TICKS ticks) {
    Masked masked;
    return Wait(sema, ticks <= 0 ? 0 : ticks);
}

SEMA KS_waitm(const SEMA* list) {
    Masked masked;
    return WaitAny(list);
}

SEMA KS_waitm_ids(const long* list) {
    Masked masked;
    return WaitAny(list);
}

// Discards a stored signal, so that the next wait needs a new one. A task already waiting is not
// affected.
void KS_pend(SEMA sema) {
    Masked masked;
    if (sSemaphore* s = SemaOf(sema))
        s->signalled = false;
}

void KS_pendm(const SEMA* list) {
    Masked masked;
    for (const SEMA* s = list; *s; s++)
        if (sSemaphore* sema = SemaOf(*s))
            sema->signalled = false;
}

// Gives 0 for a stored signal, else the waiting task's number; -1 stands both for no waiter and
// for an unknown semaphore.
int32_t KS_inqsema(SEMA sema) {
    Masked masked;
    const sSemaphore* s = SemaOf(sema);
    if (!s)
        return -1;
    if (s->signalled)
        return 0;
    return s->waiter ? static_cast<int32_t>(s->waiter->number) : -1;
}

void KS_defqueue(QUEUE queue, size_t width, size_t depth, void* body, size_t current) {
    Masked masked;
    sQueue* q = QueueOf(queue);
    if (!q || width == 0 || depth == 0)
        return;
    q->body = static_cast<uint8_t*>(body);
    q->width = width;
    q->depth = depth;
    // A body may come with its first `current` entries already filled in; the number is limited to
    // the depth.
    q->count = current < depth ? current : depth;
    q->head = 0;
    // Defining a queue drops its semaphores, so KS_defqsema must be called afterwards.
    q->notEmpty = 0;
    q->full = 0;
}

KSRC KS_enqueue(QUEUE queue, const void* entry) {
    return Enqueue(queue, entry, 0);
}

KSRC KS_enqueuew(QUEUE queue, const void* entry) {
    return Enqueue(queue, entry, -1);
}

KSRC KS_enqueuet(QUEUE queue, const void* entry, TICKS ticks) {
    return Enqueue(queue, entry, ticks <= 0 ? 0 : ticks);
}

KSRC KS_dequeue(QUEUE queue, void* entry) {
    return Dequeue(queue, entry, 0);
}

KSRC KS_dequeuew(QUEUE queue, void* entry) {
    return Dequeue(queue, entry, -1);
}

KSRC KS_dequeuet(QUEUE queue, void* entry, TICKS ticks) {
    return Dequeue(queue, entry, ticks <= 0 ? 0 : ticks);
}

size_t KS_inqqueue(QUEUE queue) {
    const sQueue* q = QueueOf(queue);
    return q ? q->count : 0;
}

void KS_defqsema(QUEUE queue, SEMA sema, int event) {
    Masked masked;
    sQueue* q = QueueOf(queue);
    if (!q)
        return;
    // Event 0 is a put and event 2 the queue becoming full; other values change nothing.
    if (event == 0)
        q->notEmpty = sema;
    else if (event == 2)
        q->full = sema;
}

void KS_send(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority, SEMA ack) {
    Masked masked;
    sMailbox* m = MailboxOf(mailbox);
    if (!m)
        return;
    // Both fields are set before the frame is handed over, because a receiver may acknowledge it
    // before this call returns.
    message->sender = nullptr;
    message->ack = ack;
    MailboxPut(m, message, priority);
    Schedule();
}

KSRC KS_sendw(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority) {
    return SendWaiting(mailbox, message, priority, 0);
}

KSRC KS_sendt(MAILBOX mailbox, rtxc_msg* message, PRIORITY priority, TICKS ticks) {
    // Raised to at least 1, since SendWaiting passes the value straight to PrepareBlock, where 0
    // would wait without limit.
    return SendWaiting(mailbox, message, priority, ticks <= 0 ? 1 : ticks);
}

rtxc_msg* KS_receive(MAILBOX mailbox) {
    return Receive(mailbox, 0);
}

rtxc_msg* KS_receivew(MAILBOX mailbox) {
    return Receive(mailbox, -1);
}

rtxc_msg* KS_receivet(MAILBOX mailbox, TICKS ticks) {
    return Receive(mailbox, ticks <= 0 ? 0 : ticks);
}

void KS_ack(rtxc_msg* message) {
    Masked masked;
    if (!message)
        return;
    rtxc_tcb* sender = message->sender;
    message->sender = nullptr;
    // The kind and the object are both checked, so only a sender still waiting for this very frame
    // is woken.
    if (sender && sender->waitKind == kWaitAck && sender->waitObject == message) {
        Wake(sender, RC_GOOD);
        Schedule();
    } else if (message->ack) {
        // Copied and cleared first: the signal is given once, and the woken task may reuse the
        // frame before Signal returns.
        const SEMA ack = message->ack;
        message->ack = 0;
        Signal(ack);
    }
}

size_t KS_inqmbox(MAILBOX mailbox) {
    const sMailbox* m = MailboxOf(mailbox);
    return m ? m->count : 0;
}

void KS_defmboxsema(MAILBOX mailbox, SEMA sema) {
    Masked masked;
    if (sMailbox* m = MailboxOf(mailbox))
        m->sema = sema;
}

void KS_defres(RESOURCE resource, int mode) {
    Masked masked;
    if (sResource* r = ResourceOf(resource)) {
        if (!r->owner)
            r->nesting = 0;
        // Only mode 1 turns on priority inheritance.
        r->inherit = mode == 1;
    }
}

KSRC KS_lockw(RESOURCE resource) {
    return Lock(resource, -1);
}

KSRC KS_lockt(RESOURCE resource, TICKS ticks) {
    return Lock(resource, ticks <= 0 ? 0 : ticks);
}

void KS_unlock(RESOURCE resource) {
    Unlock(resource);
}

TASK KS_inqres(RESOURCE resource) {
    const sResource* r = ResourceOf(resource);
    return r && r->owner ? r->owner->number : 0;
}

_clkblk* KS_alloc_timer() {
    Masked masked;
    for (uint32_t i = 0; i < k.timerCount; i++)
        if (!k.timers[i].allocated) {
            k.timers[i] = _clkblk{};
            k.timers[i].allocated = true;
            return &k.timers[i];
        }
    return nullptr;
}

void KS_free_timer(_clkblk* timer) {
    Masked masked;
    if (!timer || timer < k.timers || timer >= k.timers + k.timerCount)
        return;
    // Must leave the wheel before the block is free, since KS_alloc_timer clears the node and
    // would cut the slot's list.
    WheelRemove(&timer->node);
    timer->allocated = false;
}

void KS_start_timer(_clkblk* timer, TICKS ticks, TICKS period, SEMA sema) {
    Masked masked;
    if (!timer || !timer->allocated)
        return;
    WheelRemove(&timer->node);
    timer->period = period;
    timer->sema = sema;
    // At least one tick ahead, because the slot of the present tick has been walked. Started at
    // tick 1000 with 0, it would lie in slot 232 until that is walked again at 1256.
    WheelInsert(&timer->node, k.now + static_cast<uint64_t>(ticks > 0 ? ticks : 1));
}

void KS_stop_timer(_clkblk* timer) {
    Masked masked;
    if (timer)
        WheelRemove(&timer->node);
}

uint64_t KS_inqtime() {
    return k.now;
}

void KS_ISRtick() {
    Masked masked;
    // Time moves on first, so a node due at the new tick fires now.
    k.now++;
    TimerFire(k.now);
    Schedule();
}

void KS_ISRenter() {
    isrcnt = isrcnt + 1;
}

void KS_ISRexit() {
    Masked masked;
    if (isrcnt > 0)
        isrcnt = isrcnt - 1;
    // Only the outermost handler switches. With two nested, the inner exit brings the count from 2
    // to 1 and leaves the request pending.
    if (isrcnt == 0 && k.switchPending) {
        k.switchPending = false;
        Schedule();
    }
}

uint64_t rtxc_irq_save() {
    return rtxc::port::IrqSave();
}

void rtxc_irq_restore(uint64_t state) {
    rtxc::port::IrqRestore(state);
}

void* rtxc_task_tcb(TASK task) {
    return task >= 1 && task <= k.taskCount ? &k.tasks[task - 1] : nullptr;
}

uint32_t rtxc_task_state(TASK task) {
    const rtxc_tcb* t = task >= 1 && task <= k.taskCount ? &k.tasks[task - 1] : nullptr;
    return t ? t->state : kInactive;
}

size_t rtxc_task_stack_watermark(TASK task) {
    const rtxc_tcb* t = task >= 1 && task <= k.taskCount ? &k.tasks[task - 1] : nullptr;
    if (!t || !t->stack)
        return 0;
    // The stack grows down, so untouched fill lies at its low end. If the first 3000 of 4096 bytes
    // still hold it, the deepest use was 1096.
    size_t untouched = 0;
    while (untouched < t->stackBytes && t->stack[untouched] == kStackFill)
        untouched++;
    return t->stackBytes - untouched;
}

const char* rtxc_task_name(TASK task) {
    const rtxc_tcb* t = TaskOf(task);
    return t ? t->name : nullptr;
}

void rtxc_logger_timestamp_register(uint32_t (*source)()) {
    k.timestamp = source;
}

void rtxc_logger_timestamp_within_isr_register(uint32_t (*source)()) {
    k.timestampIsr = source;
}

uint32_t rtxc_tasks_in_use() {
    uint32_t n = 0;
    for (uint32_t i = 0; i + 2 < k.taskCount; i++)
        n += k.tasks[i].allocated ? 1 : 0;
    return n;
}

// Adds the armed timer blocks to the task time-outs, which are counted separately.
uint32_t rtxc_timeouts_pending() {
    uint32_t n = k.timeoutsPending;
    for (uint32_t i = 0; i < k.timerCount; i++)
        n += k.timers[i].node.armed ? 1 : 0;
    return n;
}

void rtxc_idle_hook_set(void (*hook)()) {
    k.idleHook = hook;
}

}  // extern "C"

// ---- The framework's semaphore and queue calls, on the kernel's own paths ----------------------

namespace kfx::os {

// The kernel's signal is the same in a handler and in a task.
void SemaphoreSignal(SemaphoreId semaphore) {
    Masked masked;
    [[clang::always_inline]] Signal(static_cast<SEMA>(semaphore));
}

int SemaphoreWait(SemaphoreId semaphore, int timeout) {
    Masked masked;
    // Any failure, an unknown semaphore included, is reported as kTimedOut.
    return Wait(static_cast<SEMA>(semaphore), timeout < 0 ? -1 : timeout) == RC_GOOD ? kOk
                                                                                     : kTimedOut;
}

// A time-out of 0 tries once, a negative one waits for ever, as the kernel's own calls do. The
// kernel's put and get are inline here: the framework's queues are one call, not two.
int QueuePut(QueueId queue, const void* entry, int timeout) {
    KSRC rc;
    [[clang::always_inline]] rc =
        Enqueue(static_cast<QUEUE>(queue), entry, timeout < 0 ? -1 : timeout);
    // A full queue and an unknown one give the same kTimedOut.
    return rc == RC_GOOD ? kOk : kTimedOut;
}

int QueueGet(QueueId queue, void* entry, int timeout) {
    KSRC rc;
    [[clang::always_inline]] rc =
        Dequeue(static_cast<QUEUE>(queue), entry, timeout < 0 ? -1 : timeout);
    return rc == RC_GOOD ? kOk : kTimedOut;
}

}  // namespace kfx::os
