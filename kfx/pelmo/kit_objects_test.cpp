// The framework's kernel objects on the kit, as the framework's classes use them.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/kernel.h"
#include "kfx/os/primitives.h"
#include "kfx/pelmo/kit_objects.h"
#include "kit/kernel/thread.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

using kfx::pelmo::testing::Sleep;

PELMO_TEST(KitQueue, DepthOneFillsAndGivesBackInOrder) {
    uint32_t body[1];
    _kfx_queue queue{};
    ASSERT_EQ(kfxQueueInit(&queue, sizeof(uint32_t), 1, body, 0), PLX_OK);
    const uint32_t one = 1, two = 2;
    EXPECT_EQ(kfxQueueEnqueue(&queue, &one), PLX_OK);
    EXPECT_EQ(kfxQueueEnqueue(&queue, &two), PLX_FULL);
    EXPECT_EQ(kfxQueueCount(&queue), 1u);
    EXPECT_EQ(queue.readIndex, queue.writeIndex);
    uint32_t got = 0;
    EXPECT_EQ(kfxQueueDequeue(&queue, &got), PLX_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(kfxQueueDequeue(&queue, &got), PLX_EMPTY);
    EXPECT_EQ(kfxQueueDequeuet(&queue, &got, 0), PLX_TIMED_OUT);
}

PELMO_TEST(KitQueue, StartsFullWhenTheBufferIsAndSignalsRegisteredEvents) {
    uint32_t body[3] = {7, 8, 9};
    _kfx_queue queue{};
    ASSERT_EQ(kfxQueueInit(&queue, sizeof(uint32_t), 3, body, 3), PLX_OK);
    PLX_semaphore notEmpty, empty;
    PLX_semaphore_init(&notEmpty);
    PLX_semaphore_init(&empty);
    kfxQueueRegisterSema(&queue, &notEmpty, kKfxQueueNotEmpty);
    kfxQueueRegisterSema(&queue, &empty, kKfxQueueEmpty);
    EXPECT_EQ(PLX_semaphore_try(&notEmpty), PLX_OK) << "the event held at registration";
    EXPECT_EQ(PLX_semaphore_try(&empty), PLX_BUSY);
    uint32_t got = 0;
    for (uint32_t expected : {7u, 8u, 9u}) {
        ASSERT_EQ(kfxQueueDequeue(&queue, &got), PLX_OK);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(PLX_semaphore_try(&empty), PLX_OK) << "the last take emptied it";
}

// A task that waits for an entry wakes when another adds one; of two waiters for one entry, one
// takes it and the other waits on.
struct sWaiters {
    _kfx_queue queue;
    uint32_t body[4];
    int taken = 0;
    PLX_semaphore done;
};
sWaiters* waiters = nullptr;

void Waiter() {
    uint32_t got;
    if (kfxQueueDequeuet(&waiters->queue, &got, 50) == PLX_OK)
        waiters->taken++;
    PLX_semaphore_signal(&waiters->done);
    CTaskPool::instance->Terminate(0);
}

PELMO_TEST(KitQueue, OneEntryWakesOneOfTwoWaiters) {
    sWaiters w{};
    waiters = &w;
    kfxQueueInit(&w.queue, sizeof(uint32_t), 4, w.body, 0);
    PLX_semaphore_init(&w.done);
    CTaskPool::instance->Spawn("waiter1", 40, 4096, &Waiter, nullptr, false);
    CTaskPool::instance->Spawn("waiter2", 40, 4096, &Waiter, nullptr, false);
    Sleep(1000);
    const uint32_t entry = 5;
    kfxQueueEnqueue(&w.queue, &entry);
    PLX_semaphore_wait(&w.done);
    PLX_semaphore_wait(&w.done);
    EXPECT_EQ(w.taken, 1);
}

PELMO_TEST(KitMailbox, FullMailboxRefusesWithoutSignalling) {
    OSMAILBOX mailbox{};
    ASSERT_EQ(os_mailbox_queue_init(&mailbox, 1), PLX_OK);
    PLX_semaphore attached;
    PLX_semaphore_init(&attached);
    os_mailbox_defsema(&mailbox, &attached);
    uint64_t a[4] = {}, b[4] = {};
    EXPECT_EQ(os_mailbox_queue_send(&mailbox, a, 0), PLX_OK);
    EXPECT_EQ(PLX_semaphore_try(&attached), PLX_OK);
    EXPECT_EQ(os_mailbox_queue_send(&mailbox, b, 0), PLX_FULL);
    EXPECT_EQ(PLX_semaphore_try(&attached), PLX_BUSY);
    void* got = nullptr;
    EXPECT_EQ(os_mailbox_queue_receivew(&mailbox, &got), PLX_OK);
    EXPECT_EQ(got, a);
    os_mailbox_ack(got);  // sent with value 0: nobody to tell
    os_mailbox_queue_destroy(&mailbox);
}

// A sender that gives up is not signalled by a late acknowledgement.
PELMO_TEST(KitMailbox, TimedSendThatTimesOutLeavesTheFrameForALateAck) {
    OSMAILBOX mailbox{};
    os_mailbox_queue_init(&mailbox, 4);
    PLX_semaphore acknowledge;
    PLX_semaphore_init(&acknowledge);
    uint64_t frame[4] = {};
    EXPECT_EQ(os_mailbox_queue_sendt(&mailbox, frame, 2000, &acknowledge), PLX_TIMED_OUT);
    void* got = nullptr;
    ASSERT_EQ(os_mailbox_queue_receivew(&mailbox, &got), PLX_OK);
    os_mailbox_ack(got);
    EXPECT_EQ(PLX_semaphore_try(&acknowledge), PLX_BUSY);
    os_mailbox_queue_destroy(&mailbox);
}

// The framework mutex may be taken again by its owner, and an unlock by a thread that does not
// own it changes nothing.
_kfx_mutex* shared = nullptr;
volatile bool strangerTried = false;

void Stranger() {
    kfxMutexUnlock(shared);
    strangerTried = true;
    CTaskPool::instance->Terminate(0);
}

PELMO_TEST(KitMutex, NestsForItsOwnerOnly) {
    _kfx_mutex mutex{};
    kfxMutexInit(&mutex);
    shared = &mutex;
    kfxMutexLock(&mutex);
    kfxMutexLock(&mutex);
    EXPECT_EQ(mutex.nesting.load(), 1u);
    CTaskPool::instance->Spawn("stranger", 30, 4096, &Stranger, nullptr, false);
    while (!strangerTried)
        Sleep(100);
    EXPECT_EQ(PLX_lock_owner(&mutex.lock), _plx_thread_get_current_thread_pointer());
    kfxMutexUnlock(&mutex);
    kfxMutexUnlock(&mutex);
    EXPECT_EQ(PLX_lock_owner(&mutex.lock), nullptr);
}

// The framework's pipe between two tasks, over the kit's objects: what one task posts, the other
// takes, in order, and a full pipe refuses without waiting.
PELMO_TEST(FrameworkOnKit, PipeCarriesMessagesBetweenTasks) {
    CPipe pipe("pipe", nullptr, 2);
    ASSERT_TRUE(pipe.Valid());
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 1, 4);
    std::memcpy(message.body.data, "abcd", 4);
    pipe.AttachFilter(&pipe);  // any consumer: the pipe queues only for one
    EXPECT_EQ(pipe.Post(&message, kfx::os::kNoWait), 0);
    message.header = KfxHeaderWord(kKfxMsgData, 2, 4);
    EXPECT_EQ(pipe.Post(&message, kfx::os::kNoWait), 0);
    EXPECT_EQ(pipe.Post(&message, kfx::os::kNoWait), -1);
    kfxMsg out{};
    ASSERT_EQ(pipe.Pend(&out, kfx::os::kNoWait), 0);
    EXPECT_EQ(KfxHeaderSequence(out.header), 1u);
    ASSERT_EQ(pipe.Pend(&out, kfx::os::kNoWait), 0);
    EXPECT_EQ(KfxHeaderSequence(out.header), 2u);
}

// A timed semaphore wait runs out in virtual time; a signal from another task ends it early.
PELMO_TEST(FrameworkOnKit, SemaphoreWaitsTimeOutInKernelTicks) {
    CSemaphore semaphore;
    ASSERT_TRUE(semaphore.Valid());
    const uint64_t start = kfx::os::Ticks();
    EXPECT_EQ(semaphore.Wait(5), -1);
    EXPECT_GE(kfx::os::Ticks() - start, 5u);
    semaphore.Signal();
    EXPECT_EQ(semaphore.Wait(5), 0);
}

// The kit runs a task at 63 - priority / 2; a priority that lands outside the firmware's range is
// reported with the kit's reading of it, and the task still runs at it, as far as the kit can give
// a thread that priority.
char priorityText[256];
int CapturePrint(const char* format, va_list args) {
    const size_t used = std::strlen(priorityText);
    return std::vsnprintf(priorityText + used, sizeof(priorityText) - used, format, args);
}
// Swaps the logger's print method for the test's own.
struct sPrintSwap : CLogger {
    static VPrintFunction Swap(VPrintFunction method) {
        const VPrintFunction old = PrintOutMethod;
        PrintOutMethod = method;
        return old;
    }
};
volatile int prioritiesRun = 0;
volatile int priorityRunAt = 0;
void CountRun() {
    prioritiesRun = prioritiesRun + 1;
    priorityRunAt = _plx_thread_get_current_thread_pointer()->base_priority;
    CTaskPool::instance->Terminate(0);
}

PELMO_TEST(FrameworkOnKit, PriorityOutsideTheKitsRangeIsReportedAndTheTaskRuns) {
    const struct {
        int priority;
        int kit;
        const char* printed;
    } cases[] = {{64, 31, ""},
                 {4, 61, ""},
                 {122, 2, ""},
                 {2, 62, "ERROR: Requested thread priority 62\n"},
                 {124, 1, "ERROR: Requested thread priority 1\n"},
                 {200, 1, "ERROR: Requested thread priority 219\n"},
                 {0, 62, "ERROR: Requested thread priority 63\n"}};
    for (const auto& c : cases) {
        priorityText[0] = '\0';
        prioritiesRun = 0;
        priorityRunAt = 0;
        const auto saved = sPrintSwap::Swap(&CapturePrint);
        const kfx::os::TaskId task =
            CTaskPool::instance->Spawn("prio", c.priority, 1024, &CountRun, nullptr, false);
        sPrintSwap::Swap(saved);
        ASSERT_NE(task, 0) << c.priority;
        while (CTaskPool::instance->IsAlive(task))
            Sleep(100);
        EXPECT_STREQ(priorityText, c.printed) << c.priority;
        EXPECT_EQ(prioritiesRun, 1) << c.priority;
        EXPECT_EQ(priorityRunAt, c.kit) << c.priority;
    }
}

// A spawned task gets sixteen times the stack it asks for, on the 16-byte boundary: "MAIN"'s
// 1024 bytes at framework priority 64 are 16 KiB at kit priority 31.
volatile size_t spawnedStack = 0;
volatile uintptr_t spawnedBase = 1;
volatile int spawnedPriority = 0;
void NoteOwnThread() {
    const PLX_thread* self = _plx_thread_get_current_thread_pointer();
    spawnedStack = self->stack_size;
    spawnedBase = reinterpret_cast<uintptr_t>(self->stack_base);
    spawnedPriority = self->base_priority;
    CTaskPool::instance->Terminate(0);
}

PELMO_TEST(FrameworkOnKit, SpawnedTaskHasSixteenTimesItsStack) {
    const kfx::os::TaskId task =
        CTaskPool::instance->Spawn("MAIN", 64, 1024, &NoteOwnThread, nullptr, true);
    ASSERT_NE(task, 0);
    while (CTaskPool::instance->IsAlive(task))
        Sleep(100);
    EXPECT_EQ(spawnedStack, 16384u);
    EXPECT_EQ(spawnedBase % 16, 0u);
    EXPECT_EQ(spawnedPriority, 31);
}

// The kit tells a signalled semaphore from one that is not, never who waits on it.
PELMO_TEST(FrameworkOnKit, SemaphoreStatusSaysOnlyWhetherItOccurred) {
    CSemaphore semaphore;
    ASSERT_TRUE(semaphore.Valid());
    long waiting = 7;
    EXPECT_STREQ(CSemaphorePool::SemaStatus(semaphore.Id(), &waiting),
                 "Not occurred, cannot say anything about waiting");
    EXPECT_EQ(waiting, 0);
    semaphore.Signal();
    EXPECT_STREQ(CSemaphorePool::SemaStatus(semaphore.Id(), nullptr),
                 "Occurred, cannot say anything about waiting");
}

// Re-preparing the pools makes every free lock and semaphore new and leaves those handed out as
// they are, without waiting for them.
PELMO_TEST(FrameworkOnKit, PoolInitRenewsOnlyFreeObjects) {
    CResourcePool& resources = *CResourcePool::instance;
    CSemaphorePool& semaphores = *CSemaphorePool::instance;
    const long lock = resources.ObjectAcquire();
    const long signalled = semaphores.ObjectAcquire();
    const long kept = semaphores.ObjectAcquire();
    ASSERT_NE(lock, 0);
    ASSERT_NE(signalled, 0);
    ASSERT_NE(kept, 0);
    // A lock and a semaphore that come back dirty.
    kfx::os::ResourceLock(lock);
    kfx::os::ResourceLock(lock);
    resources.Return(lock);
    kfx::os::SemaphoreSignal(signalled);
    semaphores.Return(signalled);
    kfx::os::SemaphoreSignal(kept);

    const size_t freeLocks = resources.Available();
    const size_t freeSemaphores = semaphores.Available();
    resources.PoolInit();
    semaphores.PoolInit();
    EXPECT_EQ(resources.Available(), freeLocks);
    EXPECT_EQ(semaphores.Available(), freeSemaphores);

    auto* mutex = reinterpret_cast<_kfx_mutex*>(lock);
    EXPECT_EQ(PLX_lock_owner(&mutex->lock), nullptr);
    EXPECT_EQ(mutex->nesting.load(), 0u);
    EXPECT_EQ(kfx::os::SemaphoreWait(signalled, 0), kfx::os::kTimedOut);
    EXPECT_EQ(kfx::os::SemaphoreWait(kept, 0), kfx::os::kOk)
        << "a semaphore in use keeps its signal";
    semaphores.Return(kept);
}

}  // namespace
