#include "tests/kit/boot/firmware/boot_firmware.h"

#include <array>

#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/guarded.h"
#include "kit/boot/hibernate.h"
#include "kit/devices/icu.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/endpoints/crashlog.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/queue.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/tracekit.h"
#include "tests/kit/boot/firmware/port.h"

// The guarded mode's stack reserve; an image without the mode has none.
extern "C" [[gnu::weak]] char _plx_qxf_stack_storage[];
// The interrupt stack, where the linker script places it.
extern "C" [[gnu::weak]] char _plx_irq_stack_base[], _plx_irq_stack_top[];

namespace kit_boot {
namespace {

constexpr uint32_t kMainPriority = 10;
constexpr uint32_t kWaiterPriority = 20;
constexpr uint32_t kPartnerPriority = 30;
constexpr uint32_t kHigherPriority = 40;
constexpr size_t kStack = 0x2000;
constexpr size_t kPowerStack = 0x2000;
constexpr int64_t kCommandPoll = 200;
constexpr uint64_t kTimerDelay = 500;
constexpr int64_t kTimerPatience = 100000;

RegisterBlock port;

void Send(Report code, uint64_t value = 0) {
    port.Write(Register32{kPortValueLow}, static_cast<uint32_t>(value));
    port.Write(Register32{kPortValueHigh}, static_cast<uint32_t>(value >> 32));
    port.Write(Register32{kPortReport}, code);
}

// A data abort that no handler takes: the crash log reaches the host and the core halts.
void ReadAddressZero() {
    uintptr_t zero = 0;
    asm volatile(""
                 : "+r"(zero));  // An address, not a null pointer the compiler could reason about.
    Send(kHibernateReturned, *reinterpret_cast<const volatile uint32_t*>(zero));  // Not reached.
}

void PowerDown(void*) {
    Send(kHibernateReturned, 1);
    _plx_arch_dead_loop();
}

// What the power thread does for a deep state, then a kit timer's interrupt once running again.
void Hibernate() {
    {
        plx_interrupts_off masked;
        const bool fast = PLX_enable_fiq(false);
        plx_platform_enter_sleep(PLX_POWER_SLEEP);
        plx_arch_hibernate_with(PowerDown, nullptr);
        plx_platform_leave_sleep(PLX_POWER_SLEEP);
        PLX_enable_fiq(fast);
    }
    Send(kHibernateReturned, 0);
    PLX_semaphore expired;
    PLX_semaphore_init(&expired);
    _plx_timer_call timer{.callback = plx_semaphore_signal_callback, .argument = &expired};
    PLX_timer_call_after(&timer, kTimerDelay);
    Send(kTimerServed, PLX_semaphore_wait_timeout(&expired, kTimerPatience));
    PLX_timer_cancel(&timer);
}

// A thread above main that an interrupt wakes.
struct higher_thread {
    PLX_semaphore go;
    volatile uint32_t ran = 0;
};

void HigherThread(void* argument) {
    auto& higher = *static_cast<higher_thread*>(argument);
    for (;;) {
        PLX_semaphore_wait(&higher.go);
        kit_boot_clobber_vector_registers(0x5A5A5A5A5A5A5A5A);
        higher.ran = 1;
    }
}

void TestLineInterrupt(void* argument) {
    PLX_interrupt_disable(PLX_INTERRUPT_LINE | kTestLine);
    PLX_semaphore_signal(&static_cast<higher_thread*>(argument)->go);
}

void InterruptIntoHigherThread() {
    static higher_thread higher;
    PLX_semaphore_init(&higher.go);
    PLX_thread_create("higher", HigherThread, &higher, kStack, kHigherPriority);
    PLX_interrupt_attach(PLX_INTERRUPT_LINE | kTestLine, TestLineInterrupt, &higher);
    PLX_interrupt_enable(PLX_INTERRUPT_LINE | kTestLine);
    Send(kReadyForInterrupt);
    const uint32_t changed = kit_boot_vector_registers_survive(&higher.ran, 0x0123456789ABCDEF);
    Send(kVectorRegistersChanged, changed);
    Send(kHigherThreadRan, higher.ran);
}

// Threads that wait on a semaphore of their own for ever, so that the scheduler has more to keep.
void Bystander(void* argument) {
    PLX_semaphore_wait(static_cast<PLX_semaphore*>(argument));
}

void AddBystanders(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        auto* semaphore = PLX_new<PLX_semaphore>();
        PLX_semaphore_init(semaphore);
        PLX_thread_create("bystander", Bystander, semaphore, kStack, kWaiterPriority);
    }
}

void SemaphorePartner(void* argument) {
    for (;;)
        PLX_semaphore_wait(static_cast<PLX_semaphore*>(argument));
}

void BenchSemaphore(uint32_t bystanders) {
    static PLX_semaphore partner;
    PLX_semaphore_init(&partner);
    PLX_thread_create("partner", SemaphorePartner, &partner, kStack, kPartnerPriority);
    AddBystanders(bystanders);
    Send(kBenchStart);
    for (uint32_t i = 0; i < kBenchRoundTrips; ++i)
        PLX_semaphore_signal(&partner);
    Send(kBenchEnd, kBenchRoundTrips);
}

struct message {
    uint64_t words[2];
};

void QueuePartner(void* argument) {
    message received;
    for (;;)
        PLX_queue_remove(static_cast<PLX_queue*>(argument), &received);
}

void BenchQueue(uint32_t bystanders) {
    static PLX_queue queue;
    PLX_queue_init(&queue, 4, sizeof(message));
    PLX_thread_create("partner", QueuePartner, &queue, kStack, kPartnerPriority);
    AddBystanders(bystanders);
    const message sent{{0x1111, 0x2222}};
    Send(kBenchStart);
    for (uint32_t i = 0; i < kBenchRoundTrips; ++i)
        PLX_queue_add(&queue, &sent);
    Send(kBenchEnd, kBenchRoundTrips);
}

void InterruptPartner(void* argument) {
    for (;;) {
        PLX_semaphore_wait(static_cast<PLX_semaphore*>(argument));
        Send(kInterruptThreadRuns);
    }
}

void BenchInterrupt() {
    static PLX_semaphore partner;
    PLX_semaphore_init(&partner);
    PLX_thread_create("partner", InterruptPartner, &partner, kStack, kPartnerPriority);
    constexpr PLX_interrupt_spec spec = PLX_INTERRUPT_LINE | kSoftwareLine;
    PLX_interrupt_attach(spec, plx_semaphore_signal_callback, &partner);
    PLX_dev_wrapper_icu.configure(spec, PLX_INTERRUPT_SOFTWARE_RAISED);
    PLX_interrupt_enable(spec);
    for (uint32_t i = 0; i < kBenchInterrupts; ++i) {
        Send(kInterruptRaised);
        PLX_dev_wrapper_icu.raise(spec);
    }
    Send(kBenchEnd, kBenchInterrupts);
}

// A mapping made and taken away again through the guarded mode's requests, which run on the mode's
// own stack: its reserve, filled beforehand, shows how much of it the map used.
void GuardedMapping() {
    volatile char* const reserve = _plx_qxf_stack_storage;
    const size_t reserve_size = reserve ? PLX_config.memory.guarded_stack : 0;
    for (size_t i = 0; i < reserve_size; ++i)
        reserve[i] = 0x5A;
    const uint64_t virtual_page = PLX_mmu_page_for_ptr(kGuardedWindow);
    Send(kGuardedMapStatus,
         plx_mmu_guarded_map(PLX_mmu_page_for_ptr(kGuardedPage), virtual_page, 1, PLX_MMU_DATA));
    size_t used = 0;
    while (used < reserve_size && reserve[used] == 0x5A)
        ++used;
    Send(kGuardedStackUsed, reserve_size - used);
    Send(kGuardedWindowRead, *reinterpret_cast<const volatile uint64_t*>(kGuardedWindow));
    Send(kGuardedUnmapStatus, plx_mmu_guarded_unmap(virtual_page, 1));
    Send(kGuardedWindowGone, PLX_mmu_virt_to_phys(virtual_page) == PLX_NO_ADDRESS);
}

// A fault inside the guarded mode: the dispatcher's first read of the argument record faults.
// Nothing handles it, so the firmware stops with a crash log.
[[gnu::noinline]] void GuardedFault() {
    Send(kInterruptStackBase, reinterpret_cast<uintptr_t>(_plx_irq_stack_base));
    Send(kInterruptStackTop, reinterpret_cast<uintptr_t>(_plx_irq_stack_top));
    Send(kGuardedFaultCaller, reinterpret_cast<uintptr_t>(&GuardedFault));
    plx_qxf_request block{PLX_QXF_MAP, nullptr, 0};
    plx_mmu_guarded_call(&block);
    Send(kGuardedMapStatus, block.result);
}

// A higher thread woken three times, then once more from a software-raised line's handler,
// recorded in a trace buffer whose words then go to the host.
void TraceSwitches() {
    static std::array<uint32_t, 256> words;
    static PLX_semaphore partner;
    words.fill(0);
    PLX_semaphore_init(&partner);
    constexpr PLX_interrupt_spec spec = PLX_INTERRUPT_LINE | kSoftwareLine;
    PLX_interrupt_attach(spec, plx_semaphore_signal_callback, &partner);
    PLX_dev_wrapper_icu.configure(spec, PLX_INTERRUPT_SOFTWARE_RAISED);
    PLX_interrupt_enable(spec);
    PLX_tracekit_trace_buffer_install(words, nullptr);
    PLX_thread_create("traced", SemaphorePartner, &partner, kStack, kPartnerPriority);
    for (int i = 0; i < 3; ++i)
        PLX_semaphore_signal(&partner);
    PLX_dev_wrapper_icu.raise(spec);
    PLX_tracekit_trace_buffer_install({}, nullptr);
    PLX_interrupt_disable(spec);
    Send(kTraceVector, spec);
    for (uint32_t word : words) {
        if (!word)
            break;
        Send(kTraceWord, word);
    }
    Send(kTraceMainId, _plx_thread_get_current_thread_pointer()->id);
}

void SpinFor(uint64_t microseconds) {
    const uint64_t end = PLX_timebase_get_time() + microseconds;
    while (PLX_timebase_get_time() < end) {
    }
}

// The thread that serves the commands, interrupted once by a handler that runs 2 ms: its run time
// and the time interrupts took from it, and the interrupt context's run time, each in µs.
void InterruptedTime() {
    constexpr PLX_interrupt_spec spec = PLX_INTERRUPT_LINE | kSoftwareLine;
    PLX_interrupt_attach(spec, [](void*) { SpinFor(kHandlerMicroseconds); }, nullptr);
    PLX_dev_wrapper_icu.configure(spec, PLX_INTERRUPT_SOFTWARE_RAISED);
    PLX_interrupt_enable(spec);
    const uint32_t self = _plx_thread_get_current_thread_pointer()->id;
    const auto time = [](uint32_t id, uint32_t kind) { return PLX_tracekit_get_time(id, kind); };
    const uint64_t run = time(self, PLX_TRACEKIT_RUN_TIME);
    const uint64_t interrupted = time(self, PLX_TRACEKIT_INTERRUPTED_TIME);
    const uint64_t handlers = time(PLX_TRACEKIT_ID_INTERRUPT, PLX_TRACEKIT_RUN_TIME);
    PLX_dev_wrapper_icu.raise(spec);
    SpinFor(kHandlerMicroseconds / 4);
    const uint64_t ran = time(self, PLX_TRACEKIT_RUN_TIME) - run;
    const uint64_t lost = time(self, PLX_TRACEKIT_INTERRUPTED_TIME) - interrupted;
    const uint64_t handled = time(PLX_TRACEKIT_ID_INTERRUPT, PLX_TRACEKIT_RUN_TIME) - handlers;
    PLX_interrupt_disable(spec);
    Send(kThreadRunTime, ran);
    Send(kThreadInterruptedTime, lost);
    Send(kInterruptContextTime, handled);
}

// Threads that switch both ways, each keeping registers across its switches. The top one blocks
// on a semaphore, switching out by a call, and a software-raised line's handler wakes it,
// preempting the middle one. The middle one pauses on a timer, also a call, whose interrupt
// preempts main; a second timer that readies nobody interrupts main meanwhile. The low one waits
// for the top one's signal and runs when the middle one pauses, so a call switches into a thread
// that left by a call. Every other thread that blocked by a call comes back through an interrupt's
// switch, and each that was preempted through a blocking thread's call. Main spins with q0-q31
// loaded until the middle one is done. The seeds of the threads differ in their low bits, which
// give FPCR's rounding mode and FPSR's flags.
struct mixed_switches {
    PLX_semaphore top_go;
    PLX_semaphore low_go;
    volatile uint32_t done = 0;
    uint32_t top_rounds = 0;
    uint32_t middle_rounds = 0;
    uint32_t low_rounds = 0;
    uint32_t not_kept = 0;
};
constexpr PLX_interrupt_spec kMixedLine = PLX_INTERRUPT_LINE | kSoftwareLine;
constexpr int64_t kMixedPauseMicroseconds = 20;

void WaitForTop(void* argument) {
    PLX_semaphore_wait(&static_cast<mixed_switches*>(argument)->top_go);
}

void WaitForLow(void* argument) {
    PLX_semaphore_wait(&static_cast<mixed_switches*>(argument)->low_go);
}

void PauseMiddle(void*) {
    _plx_timer_call nothing{.callback = [](void*) {}, .argument = nullptr};
    PLX_timer_call_after(&nothing, kMixedPauseMicroseconds / 2);
    PLX_scheduler_pause(kMixedPauseMicroseconds);
    PLX_timer_cancel(&nothing);
}

[[noreturn]] void WaitForever() {
    PLX_semaphore never;
    PLX_semaphore_init(&never);
    for (;;)
        PLX_semaphore_wait(&never);
}

void TopThread(void* argument) {
    auto& mixed = *static_cast<mixed_switches*>(argument);
    for (uint32_t i = 0; i < kMixedRounds; ++i) {
        PLX_semaphore_signal(&mixed.low_go);
        mixed.not_kept += kit_boot_call_keeping(WaitForTop, &mixed, 0x7A00'0000'0000'0002 + i);
        ++mixed.top_rounds;
    }
    WaitForever();
}

void LowThread(void* argument) {
    auto& mixed = *static_cast<mixed_switches*>(argument);
    for (uint32_t i = 0; i < kMixedRounds; ++i) {
        mixed.not_kept += kit_boot_call_keeping(WaitForLow, &mixed, 0x1500'0000'0000'0001 + i);
        ++mixed.low_rounds;
    }
    WaitForever();
}

void MiddleThread(void* argument) {
    auto& mixed = *static_cast<mixed_switches*>(argument);
    for (uint32_t i = 0; i < kMixedRounds; ++i) {
        mixed.not_kept += kit_boot_call_keeping(PauseMiddle, nullptr, 0x3C00'0000'0000'0000 + i);
        ++mixed.middle_rounds;
        PLX_dev_wrapper_icu.raise(kMixedLine);
    }
    mixed.done = 1;
    WaitForever();
}

void MixedSwitches() {
    static mixed_switches mixed;
    PLX_semaphore_init(&mixed.top_go);
    PLX_semaphore_init(&mixed.low_go);
    PLX_interrupt_attach(kMixedLine, plx_semaphore_signal_callback, &mixed.top_go);
    PLX_dev_wrapper_icu.configure(kMixedLine, PLX_INTERRUPT_SOFTWARE_RAISED);
    PLX_interrupt_enable(kMixedLine);
    PLX_thread_create("top", TopThread, &mixed, kStack, kHigherPriority);
    PLX_thread_create("middle", MiddleThread, &mixed, kStack, kPartnerPriority);
    PLX_thread_create("low", LowThread, &mixed, kStack, kWaiterPriority);
    const uint32_t vectors = kit_boot_vector_registers_survive(&mixed.done, 0x0F1E2D3C4B5A6978);
    PLX_interrupt_disable(kMixedLine);
    Send(kTopRounds, mixed.top_rounds);
    Send(kMiddleRounds, mixed.middle_rounds);
    Send(kLowRounds, mixed.low_rounds);
    Send(kRegistersNotKept, mixed.not_kept + vectors);
}

// A thread translates an address that no page maps, again and again, while a timer's interrupt
// wakes a higher thread every few microseconds that translates a mapped one: each answer must be
// that of its own address, wherever the higher thread came in.
struct preempted_translations {
    PLX_semaphore go;
    _plx_timer_call tick;
    volatile uint32_t ticks_left = 0;
    uint32_t rounds = 0;
};
constexpr uint64_t kTranslationTickMicroseconds = 3;

void TranslationTick(void* argument) {
    auto& t = *static_cast<preempted_translations*>(argument);
    PLX_semaphore_signal(&t.go);
    if (t.ticks_left != 0) {
        t.ticks_left = t.ticks_left - 1;
        PLX_timer_call_after(&t.tick, kTranslationTickMicroseconds);
    }
}

void TranslatingThread(void* argument) {
    auto& t = *static_cast<preempted_translations*>(argument);
    static uint32_t mapped;
    for (;;) {
        PLX_semaphore_wait(&t.go);
        (void)plx_arch_translate(reinterpret_cast<uint64_t>(&mapped));
        ++t.rounds;
    }
}

void PreemptedTranslations() {
    static preempted_translations t;
    PLX_semaphore_init(&t.go);
    t.tick = {.callback = TranslationTick, .argument = &t};
    t.ticks_left = ~0u;
    PLX_thread_create("translating", TranslatingThread, &t, kStack, kHigherPriority);
    PLX_timer_call_after(&t.tick, kTranslationTickMicroseconds);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kTranslations; ++i)
        wrong += plx_arch_translate(0) != PLX_NO_ADDRESS;
    t.ticks_left = 0;
    PLX_timer_cancel(&t.tick);
    Send(kTranslatingRounds, t.rounds);
    Send(kWrongTranslations, wrong);
}

void GuardedFlush(uint32_t slot) {
    Send(kFlushAnswer, plx_mmu_guarded_flush(slot));
}

void Serve(uint32_t word) {
    const uint32_t parameter = word >> 8;
    switch (word & 0xFF) {
    case kReadAddressZero:
        ReadAddressZero();
        break;
    case kHibernate:
        Hibernate();
        break;
    case kInterruptIntoHigherThread:
        InterruptIntoHigherThread();
        break;
    case kBenchSemaphore:
        BenchSemaphore(parameter);
        break;
    case kBenchQueue:
        BenchQueue(parameter);
        break;
    case kBenchInterrupt:
        BenchInterrupt();
        break;
    case kGuardedMapping:
        GuardedMapping();
        break;
    case kGuardedFlush:
        GuardedFlush(parameter);
        break;
    case kGuardedFault:
        GuardedFault();
        break;
    case kTraceSwitches:
        TraceSwitches();
        break;
    case kMixedSwitches:
        MixedSwitches();
        break;
    case kPreemptedTranslations:
        PreemptedTranslations();
        break;
    case kInterruptedTime:
        InterruptedTime();
        break;
    default:
        Send(kUnknownCommand, word);
        break;
    }
}

}  // namespace

int Main(int) {
    port = PLX_vm_registers(PLX_vm_map_physical(kPortBase, kPortSize));
    uint64_t physical = 0;
    PLX_vm_virt_to_phys(reinterpret_cast<uintptr_t>(&Main), &physical);
    Send(kReachedMain, physical);
    Send(kMainLinkAddress, reinterpret_cast<uintptr_t>(&Main));

    const std::span<std::byte> free = PLX_boot_free_memory();
    if (!free.empty())
        PLX_heap_add_pool(free.data(), free.size());
    PLX_crashlog_init();
    const PLX_status started = PLX_dev_control(&PLX_dev_platform, PLX_DEV_INIT);
    Send(kStartUp, started);
    if (started != PLX_OK)
        return 1;
    PLX_thread_create("main", nullptr, nullptr, nullptr, 0, kMainPriority);
    PLX_enable_all_interrupts();
    PLX_power_create_thread(kPowerStack);
    plx_power_request_local_state(PLX_POWER_RUNNING);
    PLX_power_wait_until_running();
    Send(kRunning);

    for (;;) {
        const uint32_t command = port.Read(Register32{kPortCommand});
        if (command) {
            Serve(command);
            port.Write(Register32{kPortDone}, 1);
        }
        PLX_scheduler_pause(kCommandPoll);
    }
}

}  // namespace kit_boot
