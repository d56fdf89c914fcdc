#include "kfx/testing/FrameworkTest.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/memory/bsp_heap.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/rtxc_start.h"
#include "platform/native/processor.h"

namespace kfx::testing {
namespace {

// Enough for every object of a test. The heap lies low, as firmware memory does, so that its
// addresses fit the 32 bits that cross to the host.
constexpr size_t kHeapBytes = 48u << 20;
constexpr uintptr_t kHeapAddress = 0x2000'0000;

// The memory is mapped once per process and laid out afresh by each SetUp. MAP_FIXED_NOREPLACE
// refuses to displace an existing mapping; a kernel that doesn't know the flag may pick another
// address, so the result is compared with the wanted one and not just with MAP_FAILED.
uint8_t* HeapMemory() {
    static uint8_t* memory = [] {
        void* p = mmap(reinterpret_cast<void*>(kHeapAddress), kHeapBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != reinterpret_cast<void*>(kHeapAddress)) {
            std::fprintf(stderr, "cannot map the test heap at %#lx\n",
                         static_cast<unsigned long>(kHeapAddress));
            std::abort();
        }
        return static_cast<uint8_t*>(p);
    }();
    return memory;
}
alignas(64) uint8_t idleStack[64 * 1024];

// Enough queues for an image flow with two channels set up, each pipe and pool one queue, and
// enough semaphores and signals for its six capture cameras (30 each) beside its filters, phase
// detection's tasks among them.
constexpr sRtxcConfig kKernel{
    .tasks = 64,
    .semaphores = 2048,
    .queues = 768,
    .mailboxes = 128,
    .resources = 256,
    .timers = 48,
    .signals = 512,
};

// Null members mean that the piece doesn't exist at the moment, which Levels relies on.
struct sGround {
    CObject* root;
    CQueuePool* queues;
    CMailboxPool* mailboxes;
    CResourcePool* resources;
    CSemaphorePool* semaphores;
    CSignalPool* signals;
    CTimerPool* timers;
    CTaskPool* tasks;
    CLogger* logger;
};
sGround ground{};

int ConsoleVPrint(const char* format, va_list args) {
    return std::vfprintf(stdout, format, args);
}

int ConsoleVSNPrint(char* buffer, unsigned long size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

void HeapLock(long resource) {
    kfx::os::ResourceLock(resource);
}

void HeapUnlock(long resource) {
    kfx::os::ResourceUnlock(resource);
}

// The object tree carries its lock as a pointer, but the value is a resource id that SetUp cast;
// it must never be dereferenced.
void TreeLock(void* resource) {
    kfx::os::ResourceLock(reinterpret_cast<long>(resource));
}

void TreeUnlock(void* resource) {
    kfx::os::ResourceUnlock(reinterpret_cast<long>(resource));
}

// Runs when the idle task waits for an interrupt: moves virtual time on by one tick, as the tick
// interrupt would. When nothing could ever wake a task, the test is stuck for good.
void Tick() {
    if (rtxc_timeouts_pending() == 0) {
        std::fprintf(stderr,
                     "every task waits for something that no time-out or interrupt can "
                     "bring\n");
        // The test can get stuck before SetUp has made the task pool, so there may be no list to
        // print.
        if (CTaskPool::instance)
            CTaskPool::instance->List(&CLogger::Print, "tasks", true);
        // abort doesn't flush stdio, and without this the task list could be lost.
        std::fflush(stdout);
        std::abort();
    }
    KS_ISRenter();
    KS_ISRtick();
    KS_ISRexit();
}

// The core that a test runs on: no devices, an interrupt mask, and the tick as its only
// interrupt.
class TestProcessor : public platform::native::Processor {
public:
    // Only 32-bit accesses to a space given by SetRegisters go through. Anything else ends the
    // process, and as Fail doesn't return, the null pointer is never used.
    uint64_t Read(uint64_t address, unsigned bytes) override {
        if (registers == nullptr || bytes != 4)
            Fail("read", address);
        return registers->Read(address);
    }
    void Write(uint64_t address, uint64_t value, unsigned bytes) override {
        if (registers == nullptr || bytes != 4)
            Fail("write", address);
        registers->Write(address, static_cast<uint32_t>(value));
    }
    // Addresses of the simulated core are plain process addresses, so no translation is needed.
    void* Pointer(uint64_t address, uint64_t) override { return reinterpret_cast<void*>(address); }
    // The mask is only remembered. No interrupt arrives on its own here, because Tick runs solely
    // from WaitForInterrupt.
    bool InterruptsEnabled() override { return m_enabled; }
    void SetInterruptsEnabled(bool enabled) override { m_enabled = enabled; }
    void SetInterruptEntry(void (*)()) override {}
    void WaitForInterrupt() override { Tick(); }
    // One unit of kernel time is 24000 counts, or 1 ms at 24 MHz: a time of 5 reads as 120000. The
    // factor and CounterFrequency must change together.
    uint64_t Counter() override { return KS_inqtime() * 24000; }
    uint64_t CounterFrequency() override { return 24000000; }
    uint64_t ReadSystemRegister(uint32_t) override { return 0; }
    void WriteSystemRegister(uint32_t, uint64_t) override {}
    [[noreturn]] void Halt(uint32_t reason) override {
        std::fprintf(stderr, "the firmware halted (reason %u)\n", reason);
        std::abort();
    }

private:
    [[noreturn]] static void Fail(const char* what, uint64_t address) {
        std::fprintf(stderr, "a test without devices made a register %s at %#llx\n", what,
                     static_cast<unsigned long long>(address));
        std::abort();
    }
    bool m_enabled = false;

public:
    // Borrowed from the test, which must keep the space alive until TearDown clears this.
    kfx::testing::RegisterSpace* registers = nullptr;
};

TestProcessor processor;

kfx::os::ResourceId heapLock = 0;
kfx::os::ResourceId treeLock = 0;

}  // namespace

void FrameworkTest::SetUp() {
    CObjectTree::ForgetAll();
    _kfxHeapInit(HeapMemory(), kHeapBytes);
    ground.logger = new CLogger(&ConsoleVPrint, &ConsoleVSNPrint);
    CObject::infoOutputterDefault = &CLogger::Print;
    platform::native::SetProcessor(&processor);
    // Needs the processor in place. The pools below come after it because they hand out kernel
    // objects.
    RtxcStart(kKernel, "TEST", 64, idleStack, sizeof(idleStack));

    ground.root = new CObject("KFXTEST", nullptr);
    ground.queues = new CQueuePool("QueuePool", ground.root, kKernel.queues);
    ground.mailboxes = new CMailboxPool("MailboxPool", ground.root, kKernel.mailboxes);
    ground.resources = new CResourcePool("ResourcePool", ground.root, kKernel.resources);
    // The locks are themselves kernel resources, so the resource pool has to exist first.
    // Everything up to here is allocated without locking, before the test has spawned any task.
    heapLock = ground.resources->ObjectAcquire();
    treeLock = ground.resources->ObjectAcquire();
    kfx::os::ResourceDefine(heapLock, true);
    kfx::os::ResourceDefine(treeLock, true);
    // Installed only once the resource is defined, as heap calls may take the lock from now on.
    BSP_heap_multitasking(&HeapLock, &HeapUnlock, heapLock);
    CObjectTree::Initialize(&TreeLock, &TreeUnlock, reinterpret_cast<void*>(treeLock));
    ground.semaphores = new CSemaphorePool("SemaphorePool", ground.root, kKernel.semaphores);
    ground.signals = new CSignalPool("SignalPool", ground.root, kKernel.signals);
    ground.timers = new CTimerPool("TimerPool", ground.root, kKernel.timers);
    ground.tasks = new CTaskPool("TaskPool", ground.root, static_cast<int>(kKernel.tasks));
    // Taken last, so that the pools and the two locks count as part of the starting level.
    m_before = Levels();
}

void FrameworkTest::TearDown() {
    // Tasks that are ending get their turn to finish.
    RunOthers();
    // A body cut short by a fatal failure may not have reached its cleanup, and a difference in
    // levels would only hide the real cause.
    if (checkLevels && !HasFatalFailure())
        EXPECT_EQ(Levels(), m_before) << "the test left objects, memory or tasks behind";
    if (gCLoggerAsserted)
        ADD_FAILURE() << "an assertion stopped a task";
    delete ground.tasks;
    delete ground.timers;
    delete ground.signals;
    delete ground.semaphores;
    // Both locks are uninstalled before their resources go back to the pool; otherwise the
    // deletions below could lock a resource that is gone.
    CObjectTree::Initialize(nullptr, nullptr, nullptr);
    BSP_heap_multitasking(nullptr, nullptr, 0);
    ground.resources->Return(treeLock);
    ground.resources->Return(heapLock);
    delete ground.resources;
    delete ground.mailboxes;
    delete ground.queues;
    delete ground.root;
    // The default outputter points at the logger's Print, so it is cleared before the logger is
    // deleted.
    CObject::infoOutputterDefault = nullptr;
    delete ground.logger;
    RtxcStop();
    processor.registers = nullptr;
    platform::native::SetProcessor(nullptr);
    ground = {};
}

// The task figure counts tasks in use while the other pools report what is free, so a leaked task
// raises its figure and a leaked queue lowers its own. The comparison asks only for equality.
sLevels FrameworkTest::Levels() {
    sLevels levels{};
    levels.heapAllocated = _kfxHeapAllocated();
    levels.heapBlocks = _kfxHeapBlocks();
    levels.queues = ground.queues ? ground.queues->Available() : 0;
    levels.mailboxes = ground.mailboxes ? ground.mailboxes->Available() : 0;
    levels.resources = ground.resources ? ground.resources->Available() : 0;
    levels.semaphores = ground.semaphores ? ground.semaphores->Available() : 0;
    levels.signals = ground.signals ? ground.signals->Free() : 0;
    levels.timers = ground.timers ? ground.timers->Free() : 0;
    levels.tasks = ground.tasks ? ground.tasks->InUse() : 0;
    return levels;
}

void FrameworkTest::RunOthers() {
    // Lowering the caller below every other task lets each ready one run until it waits.
    const int priority = kfx::os::TaskPriority(0);
    // One step above the idle task: ready tasks run, but idle doesn't, so virtual time stands
    // still.
    KS_defpriority(0, kRtxcIdlePriority - 1);
    KS_yield();
    KS_defpriority(0, priority);
}

void FrameworkTest::Sleep(int ticks) {
    kfx::os::TaskDelay(ticks);
}

uint64_t FrameworkTest::Now() {
    return kfx::os::Ticks();
}

void FrameworkTest::SetRegisters(RegisterSpace* space) {
    processor.registers = space;
}

std::ostream& operator<<(std::ostream& out, const sLevels& l) {
    return out << "{heap " << l.heapAllocated << " bytes in " << l.heapBlocks << " blocks, queues "
               << l.queues << ", mailboxes " << l.mailboxes << ", resources " << l.resources
               << ", semaphores " << l.semaphores << ", signals " << l.signals << ", timers "
               << l.timers << ", tasks " << l.tasks << "}";
}

}  // namespace kfx::testing
