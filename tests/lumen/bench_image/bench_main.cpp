// The kernel's round trips on the processor: two tasks passing a signal, an entry and a command
// back and forth. The counter's time over all rounds goes to the host in RAM; one instruction is
// one nanosecond on the emulated core.

#include <cstring>

#include "kfx/abi/bench_results.h"
#include "kfx/abi/memory_map.h"
#include "kfx/core/CIOObject.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/command.h"
#include "kfx/os/primitives.h"
#include "kfx/rtxc/bsp.h"
#include "kfx/rtxc/rtxc_start.h"
#include "kfx/rtxc/translation_tables.h"
#include "platform/core.h"

namespace {

// Partner counts the same number of rounds in its signal and queue loops as main does, so every
// wait on one side is matched by an answer from the other. With unequal counts one task would wait
// for ever.
constexpr uint32_t kRounds = 2000;

struct sPair {
    SemaphoreId ping;
    SemaphoreId pong;
    QueueId there;
    QueueId back;
};

constinit sPair pair{};
alignas(16) constinit uint8_t idleStack[4096] = {};
// Room for the four 8-byte entries that QueueDefine is told of below: 4 x 8 = 32 bytes, the size
// of each body.
alignas(16) constinit uint64_t thereBody[4] = {};
alignas(16) constinit uint64_t backBody[4] = {};

// Multiplying before dividing keeps the fraction: at 24 MHz, 3 counts give 125 ns, where dividing
// first would give 0. The product fits 64 bits up to about 18.4 billion counts.
uint64_t Nanoseconds() {
    return platform::CounterNow() * 1'000'000'000 / platform::CounterFrequency();
}

// The partner task: answers every signal and every entry.
void Partner() {
    for (uint32_t i = 0; i < kRounds; i++) {
        kfx::os::SemaphoreWait(pair.ping, kfx::os::kWaitForever);
        kfx::os::SemaphoreSignal(pair.pong);
    }
    for (uint32_t i = 0; i < kRounds; i++) {
        uint64_t entry = 0;
        kfx::os::QueueGet(pair.there, &entry, kfx::os::kWaitForever);
        kfx::os::QueuePut(pair.back, &entry, kfx::os::kWaitForever);
    }
    CTaskPool::instance->Terminate(0);
}

struct sNothing {};
inline constexpr kfx::Command<sNothing> kTouch{1};

class CEcho : public CIOObject {
public:
    CEcho() : CIOObject("echo", nullptr, 20, 0, 0, 0) {}

private:
    int Touch(const sNothing&) { return 0; }
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override {
        static constexpr kfx::CommandTable<CEcho, 1> kCommands{
            {kfx::Handle<&CEcho::Touch>(kTouch)}};
        return kCommands.Dispatch(*this, id, bytes, capacity, params);
    }
};

}  // namespace

extern "C" int main() {
    BSP_mmu_init(false);
    // RtxcStart and the pools below take their sizes from this one structure, so that the two
    // agree on how many objects there are.
    const sRtxcConfig kernel{.tasks = 16,
                             .semaphores = 64,
                             .queues = 32,
                             .mailboxes = 8,
                             .resources = 32,
                             .timers = 4,
                             .signals = 16};
    RtxcStart(kernel, "BENCH", 30, idleStack, sizeof(idleStack));
    auto* root = new CObject("BENCH", nullptr);
    new CQueuePool("QueuePool", root, kernel.queues);
    new CMailboxPool("MailboxPool", root, kernel.mailboxes);
    new CResourcePool("ResourcePool", root, kernel.resources);
    new CSemaphorePool("SemaphorePool", root, kernel.semaphores);
    new CSignalPool("SignalPool", root, kernel.signals);
    new CTaskPool("TaskPool", root, static_cast<int>(kernel.tasks));
    pair.ping = CSemaphorePool::instance->ObjectAcquire();
    pair.pong = CSemaphorePool::instance->ObjectAcquire();
    pair.there = CQueuePool::instance->ObjectAcquire();
    pair.back = CQueuePool::instance->ObjectAcquire();
    kfx::os::QueueDefine(pair.there, 8, 4, thereBody);
    kfx::os::QueueDefine(pair.back, 8, 4, backBody);
    // Partner reads the ids in pair as soon as it runs, so it is spawned only after they are
    // acquired and the queues defined.
    CTaskPool::instance->Spawn("PARTNER", 20, 1024, &Partner, nullptr, true);

    sBenchResults results{};
    // The times below are totals over all rounds: 4,000,000 ns would be 2,000 ns a round trip.
    results.rounds = kRounds;
    uint64_t start = Nanoseconds();
    for (uint32_t i = 0; i < kRounds; i++) {
        kfx::os::SemaphoreSignal(pair.ping);
        kfx::os::SemaphoreWait(pair.pong, kfx::os::kWaitForever);
    }
    results.semaphoreRoundTripNs = Nanoseconds() - start;
    start = Nanoseconds();
    for (uint64_t i = 0; i < kRounds; i++) {
        // QueueGet writes the answer over entry, so it is set anew each round. Only one entry is
        // under way at a time, and the queues of four never fill.
        uint64_t entry = i;
        kfx::os::QueuePut(pair.there, &entry, kfx::os::kWaitForever);
        kfx::os::QueueGet(pair.back, &entry, kfx::os::kWaitForever);
    }
    results.queueRoundTripNs = Nanoseconds() - start;

    auto* echo = new CEcho();
    echo->Spawn(1024, 0, nullptr);
    start = Nanoseconds();
    for (uint32_t i = 0; i < kRounds; i++)
        kfx::Call(*echo, kTouch, sNothing{});
    results.commandRoundTripNs = Nanoseconds() - start;

    auto* out =
        reinterpret_cast<sBenchResults*>(uintptr_t{_firmware_header.ramBase} + kBenchResultsOffset);
    std::memcpy(out, &results, sizeof(results));
    // The figures must be in place before the marker is, so that a host that finds the marker
    // finds them too.
    asm volatile("dsb sy" ::: "memory");
    out->marker = kBenchResultsMarker;
    // The cache line at out is written back to memory, and the second barrier waits until that is
    // done.
    asm volatile("dc cvac, %0\n dsb sy" ::"r"(out) : "memory");
    // main must not return; if the task is ever resumed, it suspends again.
    for (;;)
        kfx::os::TaskSuspend(0);
}
