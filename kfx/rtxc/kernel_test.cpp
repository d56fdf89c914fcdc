/*
 * Exercises the kernel's tasks, semaphores, queues, mailboxes, locks and timers, through both the
 * wrapper classes and the KS_ calls. The test body is itself a task at priority 64, and a lower
 * number is more urgent: a helper spawned at 10 or 30 runs before Run returns, while one at 70 or
 * more gets its turn only when the body blocks or calls RunOthers. Helpers share a struct on the
 * body's stack, so each test must let them finish with it before returning. Time is virtual, which
 * is why elapsed times are compared exactly.
 */
#include "kfx/rtxc/rtxc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kfx/core/CTaskPool.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

class KernelTest : public kfx::testing::FrameworkTest {
protected:
    // Spawns a task that runs `body` with `context` and ends itself.
    template <typename Context>
    TaskId Run(const char* name, int priority, Context* context, void (*body)(Context*)) {
        struct sStart {
            Context* context;
            void (*body)(Context*);
        };
        // On the heap because a less urgent task starts only after Run has returned. Bodies must
        // be lambdas without captures to convert to a plain function pointer, so all their state
        // travels through context.
        auto* start = new sStart{context, body};
        return CTaskPool::instance->Spawn(
            name, priority, 2048,
            [] {
                auto* s = static_cast<sStart*>(CTaskPool::Argument());
                // Copied out so the record can be freed before the body runs, however long that
                // body then blocks.
                auto run = *s;
                delete s;
                run.body(run.context);
                CTaskPool::instance->Terminate(0);
            },
            start, true);
    }
};

TEST_F(KernelTest, AMoreUrgentTaskRunsAsSoonAsItIsSignalled) {
    struct sShared {
        CSemaphore go;
        std::vector<int> order;
    } shared;
    Run<sShared>("urgent", 10, &shared, [](sShared* s) {
        s->order.push_back(1);
        s->go.Wait();
        s->order.push_back(3);
    });
    // The urgent task ran at once and now waits; signalling it preempts this task.
    shared.order.push_back(2);
    shared.go.Signal();
    shared.order.push_back(4);
    EXPECT_EQ(shared.order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(KernelTest, SemaphoreKeepsOneSignalAndReportsItsState) {
    CSemaphore s;
    // KS_inqsema gives -1 with no signal pending and 0 with one. It only looks: after the 0 below,
    // the first Wait(0) still succeeds, and the second fails because that Wait took the signal.
    EXPECT_EQ(KS_inqsema(static_cast<SEMA>(s.Id())), -1);
    s.Signal();
    s.Signal();  // binary: the second signal is not counted
    EXPECT_EQ(KS_inqsema(static_cast<SEMA>(s.Id())), 0);
    EXPECT_EQ(s.Wait(0), 0);
    EXPECT_EQ(s.Wait(0), -1);
    const uint64_t before = Now();
    EXPECT_EQ(s.Wait(25), -1);
    EXPECT_EQ(Now() - before, 25u);
}

TEST_F(KernelTest, WaitAnyTakesTheFirstSignalledOfTheList) {
    CSemaphore a, b, c;
    b.Signal();
    c.Signal();
    const SEMA list[] = {static_cast<SEMA>(a.Id()), static_cast<SEMA>(b.Id()),
                         static_cast<SEMA>(c.Id()), 0};
    // With b and c both signalled, position in the list decides. The call consumes b's signal, so
    // the second call finds c. The 0 at the end of the list terminates it.
    EXPECT_EQ(KS_waitm(list), b.Id());
    EXPECT_EQ(KS_waitm(list), c.Id());

    struct sShared {
        CSemaphore* a;
    } shared{&a};
    Run<sShared>("signaller", 70, &shared, [](sShared* s) { s->a->Signal(); });
    EXPECT_EQ(KS_waitm(list), a.Id());  // blocks until the less urgent task signals
    // The wait left no claim on the semaphores it did not take.
    EXPECT_EQ(KS_inqsema(static_cast<SEMA>(b.Id())), -1);
}

TEST_F(KernelTest, WaitAnyOverAFiltersManyInputsWakesOnTheLastOfThem) {
    // A filter waits on one semaphore for each of its inputs, well over sixty of them.
    constexpr size_t kInputs = 170;
    std::vector<std::unique_ptr<CSemaphore>> semaphores;
    std::vector<kfx::os::SemaphoreId> list;
    for (size_t i = 0; i < kInputs; i++) {
        semaphores.push_back(std::make_unique<CSemaphore>());
        // An id of 0 would end the list early and hide every later semaphore, so a failed creation
        // stops the test.
        ASSERT_NE(semaphores.back()->Id(), 0) << i;
        list.push_back(semaphores.back()->Id());
    }
    list.push_back(0);
    struct sShared {
        CSemaphore* last;
    } shared{semaphores.back().get()};
    Run<sShared>("signaller", 70, &shared, [](sShared* s) { s->last->Signal(); });
    EXPECT_EQ(kfx::os::SemaphoreWaitAny(list.data()), semaphores.back()->Id());
    // Nothing of the list still names this task as its waiter.
    shared.last = semaphores[kInputs / 2].get();
    // The first signaller has already used shared.last, so it can be pointed at entry 85, in the
    // middle of the list, before the second one starts.
    Run<sShared>("signaller", 70, &shared, [](sShared* s) { s->last->Signal(); });
    EXPECT_EQ(kfx::os::SemaphoreWaitAny(list.data()), semaphores[kInputs / 2]->Id());
}

TEST_F(KernelTest, QueueBlocksWhenFullAndHandsOverInOrder) {
    CQueue<int> queue(2);
    ASSERT_TRUE(queue.Valid());
    EXPECT_EQ(queue.Put(1), 0);
    EXPECT_EQ(queue.Put(2), 0);
    EXPECT_EQ(queue.Put(3), -1);  // full, no wait
    struct sShared {
        CQueue<int>* queue;
        std::vector<int> got;
    } shared{&queue, {}};
    // At 70 the reader does not run until Put(3) blocks on the full queue, so the failed Put above
    // cannot be rescued by it.
    Run<sShared>("reader", 70, &shared, [](sShared* s) {
        for (int i = 0; i < 4; i++) {
            int v = 0;
            s->queue->Get(&v, kWaitForever);
            s->got.push_back(v);
        }
    });
    EXPECT_EQ(queue.Put(3, kWaitForever), 0);  // waits until the reader made room
    EXPECT_EQ(queue.Put(4, kWaitForever), 0);
    // The last Put can return while entries are still queued; this lets the reader collect them
    // before got is compared.
    RunOthers();
    EXPECT_EQ(shared.got, (std::vector<int>{1, 2, 3, 4}));
    int v;
    EXPECT_EQ(queue.Get(&v, 5), -1);
}

TEST_F(KernelTest, TiedSemaphoreFiresForEveryEntry) {
    CQueue<int> queue(4);
    CSemaphore tied;
    KS_defqsema(static_cast<QUEUE>(queue.Id()), static_cast<SEMA>(tied.Id()), 0);
    queue.Put(7);
    EXPECT_EQ(tied.Wait(0), 0);
    EXPECT_EQ(tied.Wait(0), -1);
    CSemaphore full;
    // With condition 2 the semaphore stays quiet while 8 and 9 bring the count to two and three,
    // and fires when 10 makes it four, the queue's capacity. The 7 from above still counts.
    KS_defqsema(static_cast<QUEUE>(queue.Id()), static_cast<SEMA>(full.Id()), 2);
    queue.Put(8);
    queue.Put(9);
    EXPECT_EQ(full.Wait(0), -1);
    queue.Put(10);
    EXPECT_EQ(full.Wait(0), 0);
    int v;
    while (queue.Get(&v) == 0) {
    }
}

TEST_F(KernelTest, MailboxSenderWaitsForTheAcknowledgement) {
    const MailboxId mailbox = CMailboxPool::instance->ObjectAcquire();
    struct sShared {
        MailboxId mailbox;
        rtxc_msg* received = nullptr;
        bool acked = false;
        CSemaphore release;
    } shared;
    shared.mailbox = mailbox;
    // shared.mailbox must be set first, as the receiver runs at once and blocks on the empty
    // mailbox.
    Run<sShared>("receiver", 30, &shared, [](sShared* s) {
        s->received = KS_receivew(static_cast<MAILBOX>(s->mailbox));
        s->release.Wait();
        s->acked = true;
        KS_ack(s->received);
    });
    rtxc_msg frame{};
    struct sReleaser {
        sShared* shared;
    } releaser{&shared};
    Run<sReleaser>("releaser", 90, &releaser, [](sReleaser* r) { r->shared->release.Signal(); });
    // The send wakes the receiver, which takes the frame and waits on release. With this task
    // blocked too, the releaser at 90 runs, and the receiver then sets acked and acknowledges.
    // Finding acked true therefore proves the send did not return on mere receipt.
    EXPECT_EQ(KS_sendw(static_cast<MAILBOX>(mailbox), &frame, 1), RC_GOOD);
    EXPECT_TRUE(shared.acked);
    EXPECT_EQ(shared.received, &frame);
    CMailboxPool::instance->Return(mailbox);
}

TEST_F(KernelTest, TimedSendThatExpiresIsNotWokenByALateAcknowledgement) {
    const MailboxId mailbox = CMailboxPool::instance->ObjectAcquire();
    rtxc_msg frame{};
    // Nobody receives, so the send gives up after 10. The mailbox refers to the frame itself, not
    // a copy, so frame has to stay alive until it is taken.
    EXPECT_EQ(KS_sendt(static_cast<MAILBOX>(mailbox), &frame, 1, 10), RC_TIMEOUT);
    // The frame is still queued; taking and acknowledging it now must not disturb this task.
    rtxc_msg* late = KS_receive(static_cast<MAILBOX>(mailbox));
    EXPECT_EQ(late, &frame);
    KS_ack(late);
    CSemaphore idle;
    EXPECT_EQ(idle.Wait(3), -1);  // a stale wake-up would end this wait early
    CMailboxPool::instance->Return(mailbox);
}

TEST_F(KernelTest, LockOwnerInheritsTheUrgencyOfItsWaiter) {
    CMutex lock;
    struct sShared {
        CMutex* lock;
        CSemaphore lowHolds;
        int lowPriorityWhileHolding = 0;
    } shared{&lock};
    Run<sShared>("low", 100, &shared, [](sShared* s) {
        s->lock->Lock();
        s->lock->Lock();  // the owner may take it again
        // Wakes the test task, which then blocks on the lock. Only after that does this task go
        // on, now at the inherited 64 instead of 100.
        s->lowHolds.Signal();
        kfx::os::TaskYield();
        s->lowPriorityWhileHolding = kfx::os::TaskPriority(0);
        // Two Lock calls need two Unlock calls; the waiter gets the lock after the second.
        s->lock->Unlock();
        s->lock->Unlock();
    });
    shared.lowHolds.Wait();
    // This task (64) now waits for the lock; the holder runs at 64 until it lets go.
    lock.Lock();
    EXPECT_EQ(shared.lowPriorityWhileHolding, 64);
    lock.Unlock();
    RunOthers();
}

TEST_F(KernelTest, DelayAndPeriodicTimerFollowVirtualTime) {
    const uint64_t start = Now();
    kfx::os::TaskDelay(40);
    EXPECT_EQ(Now() - start, 40u);

    auto* timer = CTimerPool::instance->Acquire();
    ASSERT_NE(timer, nullptr);
    CSemaphore tick;
    // First expiry after 5, then one every 10, hence 5 and 15 below.
    kfx::os::TimerStart(timer, 5, 10, tick.Id());
    const uint64_t armed = Now();
    tick.Wait();
    EXPECT_EQ(Now() - armed, 5u);
    tick.Wait();
    EXPECT_EQ(Now() - armed, 15u);
    kfx::os::TimerStop(timer);
    CTimerPool::instance->Return(timer);
}

TEST_F(KernelTest, TaskPoolLimitsAndLabels) {
    EXPECT_EQ(CTaskPool::instance->Spawn("IDLETASK", 70, 256, [] {}, nullptr, false), 0);
    // Here 0 is slot 0, whereas in LabelGet(0) and TaskPriority(0) it means the calling task.
    EXPECT_STREQ(CTaskPool::instance->AbsoluteLabelGet(0), "IDLETASK");
    struct sShared {
        const char* ownLabel = nullptr;
        CSemaphore done;
    } shared;
    const std::string longName(40, 'n');
    const TaskId task = Run<sShared>(longName.c_str(), 70, &shared, [](sShared* s) {
        s->ownLabel = CTaskPool::instance->LabelGet(0);
        // Keeps the task alive while its label, cut from 40 characters to 32, and IsAlive are
        // checked.
        s->done.Wait();
    });
    ASSERT_NE(task, 0);
    RunOthers();
    EXPECT_EQ(std::string(shared.ownLabel), longName.substr(0, 32));
    EXPECT_TRUE(CTaskPool::instance->IsAlive(task));
    shared.done.Signal();
    RunOthers();
    EXPECT_FALSE(CTaskPool::instance->IsAlive(task));
    EXPECT_EQ(CTaskPool::instance->Terminate(task), -1);
}

// Global because the list callback has no context parameter; the test clears it before use.
std::string listed;
int CaptureList(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // Returns the full formatted length even when the text was cut to 255 characters, so n can
    // exceed what is appended.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    listed += line;
    return n;
}

// Each line of the task list names the task's number and the kernel's record of that task; the
// terminator (slot 0) is listed at its priority 34.
TEST_F(KernelTest, TaskListShowsEachTasksControlBlock) {
    listed.clear();
    CTaskPool::instance->List(&CaptureList, nullptr, false);
    const size_t end = listed.find("| TASKTERMINATOR\n");
    ASSERT_NE(end, std::string::npos) << listed;
    // Searches back from the label for the start of its line; with no earlier newline it is the
    // first line and starts at 0.
    const size_t newline = listed.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    const std::string line = listed.substr(start, end - start);
    const size_t open = line.find('[');
    ASSERT_NE(open, std::string::npos) << line;
    // The number after the bracket is hexadecimal, so "[10" would read as 16.
    const auto number = static_cast<unsigned>(std::strtoul(line.c_str() + open + 1, nullptr, 16));
    ASSERT_NE(rtxc_task_tcb(static_cast<TASK>(number)), nullptr);
    char block[32];
    std::snprintf(block, sizeof block, "| %p |  34 |", rtxc_task_tcb(static_cast<TASK>(number)));
    EXPECT_NE(line.find(block), std::string::npos) << line;
}

}  // namespace
