// One kit firmware on the build machine's core, for the kit's own tests: RAM for the heap and the
// page tables, the wrapper's interrupt controller and the generic timer as models, and the kit's
// timebase, timer and controller brought up. `body` runs as the boot thread.

#include <functional>
#include <memory>

#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/interrupt_controller.h"

// Present only in a build with coverage counters.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace kit_testing {

constexpr uint64_t kRamBase = 0x10000000;
constexpr uint64_t kRamSize = 0x01000000;
constexpr uint64_t kControllerBase = 0x20000000;

struct Rig {
    Rig();
    // Runs `body` on the core until it returns, or `limit` of virtual time passes.
    sim::RunResult Run(std::function<void()> body, sim::Time limit = sim::Seconds(2));

    sim::Chip chip;
    sim::Ram* ram;
    sim::Bus* bus;
    sim::NativeCore* core;
    std::unique_ptr<sim::kit::InterruptController> controller;
    std::unique_ptr<sim::kit::GenericTimer> timer;
};

namespace {

// A scenario's process ends with _Exit, which skips the counters' own writing at exit.
void WriteCoverageCounters() {
    if (__llvm_profile_write_file)
        __llvm_profile_write_file();
}

}  // namespace

}  // namespace kit_testing

#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/firmware.h"
#include "kit/kernel/heap.h"

// The firmware configuration of the kit's own tests: 16 KB pages, a device region for register
// mappings, time accounting and the trace-word operations on, no time slicing unless a test
// starts it.

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
std::array<plx_vm_node, 16> nodes;
std::function<void()> current_body;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .memory = {.page_shift = 14, .address_space_bits = 36, .memory_map = kMemoryMap},
    .platform = {.timer_interrupt = 0x70000},
    .tracelist = PLX_TRACEKIT_RUN_TIME | PLX_TRACEKIT_MASKED_TIME | PLX_TRACEKIT_EXCLUDE |
                 PLX_TRACEKIT_BUFFER,
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
PLX_patchbay _plx_patchbay_kit;
plx_version_text PLX_client_version_string = plx_make_version_text("kit tests");
namespace {
std::array<PLX_transient, 4> transients;
}
constinit const std::span<PLX_transient> plx_transient_pool = transients;

namespace kit_testing {

namespace {
constexpr uint64_t kTablesSize = 64 * 16384;

void Boot() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize / 16384;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, kRamSize - kTablesSize);
    plx_vm_init_nodes();
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, kControllerBase, 0x1000);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    current_body();
}
}  // namespace

Rig::Rig() {
    ram = &chip.AddRam("ram", kRamSize, kRamBase);
    bus = &chip.AddBus("core");
    bus->MapRam(kRamBase, *ram);
    core = static_cast<sim::NativeCore*>(
        &chip.AddCore(std::make_unique<sim::NativeCore>("kit", chip.clock(), *bus)));
    controller = std::make_unique<sim::kit::InterruptController>("wrapper", core->interrupt());
    bus->Map(kControllerBase, sim::kit::InterruptController::kSize, *controller);
    timer = std::make_unique<sim::kit::GenericTimer>(*core);
    timer->output().Watch([this](bool high) { controller->timerSource(0).Set(high); });
}

sim::RunResult Rig::Run(std::function<void()> body, sim::Time limit) {
    current_body = std::move(body);
    core->Boot(sim::Firmware{.name = "kit", .entry = Boot});
    return chip.RunFor(limit, [&] { return core->stopped(); });
}

}  // namespace kit_testing

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/queue.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/tracekit.h"

// Scheduling stories, each on a fresh core in a process of its own, since the kit is one firmware
// with global state. The boot context becomes the thread "main" at priority 5.

namespace {

std::vector<std::string> events;

void note(const std::string& event) {
    events.push_back(event);
}

uint64_t effective_priority(PLX_thread* thread = nullptr) {
    uint64_t value = 0;
    PLX_thread_get_attribute(thread, PLX_THREAD_EFFECTIVE_PRIORITY, &value);
    return value;
}

void adopt_boot_context() {
    platform::EnableInterrupts();
    ASSERT_NE(PLX_thread_create("main", nullptr, nullptr, nullptr, 0, 5), nullptr);
}

#define KIT_SCENARIO(...)                                                                    \
    EXPECT_EXIT(                                                                             \
        {                                                                                    \
            dup2(2, 1); /* The child's failures show in the death test's message. */         \
            kit_testing::Rig rig;                                                            \
            const sim::RunResult result = rig.Run(__VA_ARGS__);                              \
            if (rig.core->stopReason().find("returned from its entry") == std::string::npos) \
                ADD_FAILURE() << rig.core->Report();                                         \
            std::fflush(stdout);                                                             \
            kit_testing::WriteCoverageCounters();                                            \
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                               \
        },                                                                                   \
        ::testing::ExitedWithCode(0), "")

PLX_lock shared_lock;

// The owner of a lock runs at its waiter's priority until it lets go, so a thread of middle
// priority cannot hold the waiter up; at the unlock the waiter owns the lock at once.
TEST(Scheduler, PriorityInheritanceLendsAndGivesBack) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        PLX_lock_init(&shared_lock);
        static PLX_thread* owner;
        PLX_thread_create(
            "owner",
            [](void*) {
                owner = _plx_thread_get_current_thread_pointer();
                PLX_lock_lock(&shared_lock);
                PLX_thread_create(
                    "waiter",
                    [](void*) {
                        note("waiter waits");
                        PLX_lock_lock(&shared_lock);
                        note("waiter owns, owner at " + std::to_string(effective_priority(owner)));
                        PLX_lock_unlock(&shared_lock);
                    },
                    nullptr, nullptr, 4096, 30);
                note("owner at " + std::to_string(effective_priority()));
                PLX_thread_create(
                    "spinner", [](void*) { note("spinner"); }, nullptr, nullptr, 4096, 20);
                note("owner unlocks");
                PLX_lock_unlock(&shared_lock);
                note("owner at " + std::to_string(effective_priority()));
            },
            nullptr, nullptr, 4096, 10);
        EXPECT_EQ(events,
                  (std::vector<std::string>{"waiter waits", "owner at 30", "owner unlocks",
                                            "waiter owns, owner at 10", "spinner", "owner at 10"}));
    });
}

// Two busy threads of one priority: with a 10000 us quantum they take turns every quantum;
// without one the first keeps the core until it is done.
void spin_for_35ms(void* name) {
    static const void* last;
    const uint64_t end = 35000;
    while (PLX_timebase_get_time() < end) {
        if (last != name) {
            last = name;
            note(std::string(static_cast<const char*>(name)) + "@" +
                 std::to_string(PLX_timebase_get_time() / 1000));
        }
    }
}

// Both are made before either runs; then "main" steps aside.
void start_two_spinners() {
    plx_thread_set_base_priority(nullptr, 20);
    PLX_thread_create("a", spin_for_35ms, const_cast<char*>("a"), nullptr, 4096, 10);
    PLX_thread_create("b", spin_for_35ms, const_cast<char*>("b"), nullptr, 4096, 10);
    plx_thread_set_base_priority(nullptr, 1);
}

TEST(Scheduler, EqualThreadsAlternateEveryQuantum) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        _plx_scheduler_init_quantum(PLX_QUANTUM_NO_STATIC_THREADS, 10000);
        start_two_spinners();
        EXPECT_EQ(events, (std::vector<std::string>{"a@0", "b@10", "a@20", "b@30"}));
    });
}

TEST(Scheduler, WithoutQuantumTheFirstKeepsTheCore) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        start_two_spinners();
        EXPECT_EQ(events, (std::vector<std::string>{"a@0"}));
    });
}

// A timer callback in interrupt context signals a semaphore that a higher thread waits on: the
// interrupt returns into that thread, not into the busy one it interrupted.
PLX_semaphore wake;
TEST(Scheduler, InterruptReturnsIntoTheThreadItReadied) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        PLX_semaphore_init(&wake);
        PLX_thread_create(
            "high",
            [](void*) {
                PLX_semaphore_wait(&wake);
                note("high runs at " + std::to_string(PLX_timebase_get_time() / 100));
            },
            nullptr, nullptr, 4096, 40);
        static _plx_timer_call timer;
        timer.callback = plx_semaphore_signal_callback;
        timer.argument = &wake;
        PLX_timer_call_after(&timer, 1000);
        PLX_thread_create(
            "busy",
            [](void*) {
                while (PLX_timebase_get_time() < 3000) {
                }
                note("busy done");
            },
            nullptr, nullptr, 4096, 10);
        EXPECT_EQ(events, (std::vector<std::string>{"high runs at 10", "busy done"}));
    });
}

// Waiters leave a semaphore by priority, first come first served among equals.
TEST(Semaphore, SignalsReadyWaitersByPriorityThenArrival) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        PLX_semaphore_init(&wake);
        for (auto [name, priority] : {std::pair{"10", 10}, {"20 first", 20}, {"20 second", 20}})
            PLX_thread_create(
                name,
                [](void* name) {
                    PLX_semaphore_wait(&wake);
                    note(static_cast<const char*>(name));
                },
                const_cast<char*>(name), nullptr, 4096, priority);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(PLX_semaphore_signal(&wake), PLX_OK);
        EXPECT_EQ(PLX_semaphore_signal(&wake), PLX_NOTHING_TO_DO);
        EXPECT_EQ(PLX_semaphore_signal(&wake), PLX_NOTHING_TO_DO);
        EXPECT_EQ(PLX_semaphore_try(&wake), PLX_OK);  // Two signals left one.
        EXPECT_EQ(PLX_semaphore_try(&wake), PLX_BUSY);
        EXPECT_EQ(events, (std::vector<std::string>{"20 first", "20 second", "10"}));
    });
}

// A wait on several takes the one already signalled and leaves the others alone; a waiter readied
// by one is no longer on the others' lists; a time-out of 0 never blocks.
PLX_semaphore a_sem, b_sem;
TEST(Semaphore, WaitOnSeveralAndTimeOuts) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        PLX_semaphore_init(&a_sem);
        PLX_semaphore_init(&b_sem);
        PLX_semaphore_signal(&b_sem);
        PLX_semaphore* const both[] = {&a_sem, &b_sem, nullptr};
        PLX_semaphore* fired = nullptr;
        EXPECT_EQ(PLX_semaphore_wait_multiple(&fired, both), PLX_OK);
        EXPECT_EQ(fired, &b_sem);
        EXPECT_EQ(PLX_semaphore_status(&a_sem), PLX_NOTHING_TO_DO);

        PLX_thread_create(
            "both",
            [](void*) {
                PLX_semaphore* const list[] = {&a_sem, &b_sem, nullptr};
                PLX_semaphore* got = nullptr;
                PLX_semaphore_wait_multiple(&got, list);
                note(got == &a_sem ? "woken by a" : "woken by b");
            },
            nullptr, nullptr, 4096, 20);
        EXPECT_EQ(PLX_semaphore_status(&b_sem), PLX_WAITED_ON);
        PLX_semaphore_signal(&a_sem);
        EXPECT_EQ(PLX_semaphore_signal(&b_sem), PLX_NOTHING_TO_DO);

        EXPECT_EQ(PLX_semaphore_wait_timeout(&a_sem, 0), PLX_TIMED_OUT);
        EXPECT_EQ(PLX_semaphore_wait_timeout(&b_sem, 0), PLX_OK);
        const uint64_t start = PLX_timebase_get_time();
        EXPECT_EQ(PLX_semaphore_wait_timeout(&a_sem, 500), PLX_TIMED_OUT);
        EXPECT_GE(PLX_timebase_get_time() - start, 500u);
        EXPECT_EQ(PLX_semaphore_wait_timeout(&a_sem, -1), PLX_BAD_ARGUMENT);
        EXPECT_EQ(events, (std::vector<std::string>{"woken by a"}));
    });
}

PLX_queue queue;
TEST(Queue, KeepsOrderAcrossTheCounterWrapAndWakesRemovers) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        // Rings of four slots, whose index bits wrap by themselves, and of five, whose laps end
        // at index 4. Both start two slots before the end of the last lap the 32-bit positions
        // hold; a full queue holds its capacity and no more in every round.
        for (uint32_t capacity : {3u, 4u}) {
            ASSERT_EQ(PLX_queue_init(&queue, capacity, sizeof(uint32_t)), PLX_OK);
            queue.read = queue.write = ~queue.index_mask | (capacity - 1);
            uint32_t out = 0;
            for (uint32_t round = 0; round < 10; ++round) {
                for (uint32_t i = 0; i < capacity; ++i) {
                    const uint32_t value = round * capacity + i;
                    ASSERT_EQ(PLX_queue_try_add(&queue, &value), PLX_OK);
                }
                const uint32_t extra = 99;
                EXPECT_EQ(PLX_queue_try_add(&queue, &extra), PLX_FULL);
                EXPECT_EQ(PLX_queue_count(&queue), capacity);
                for (uint32_t i = 0; i < capacity; ++i) {
                    ASSERT_EQ(PLX_queue_try_remove(&queue, &out), PLX_OK);
                    ASSERT_EQ(out, round * capacity + i);
                }
                EXPECT_EQ(PLX_queue_try_remove(&queue, &out), PLX_EMPTY);
                EXPECT_EQ(PLX_queue_count(&queue), 0u);
            }
            if (capacity == 3)
                PLX_queue_destroy(&queue);
        }
        for (const char* name : {"first", "second"})
            PLX_thread_create(
                name,
                [](void* name) {
                    uint32_t value = 0;
                    PLX_queue_remove(&queue, &value);
                    note(std::string(static_cast<const char*>(name)) + " " + std::to_string(value));
                },
                const_cast<char*>(name), nullptr, 4096, 20);
        for (uint32_t value : {7u, 8u})
            PLX_queue_add(&queue, &value);
        EXPECT_EQ(events, (std::vector<std::string>{"first 7", "second 8"}));
    });
}

// Elements of the sizes copied a word at a time and of the others, with the bytes around each
// copy left alone; a removal into nothing discards.
TEST(Queue, CopiesEachElementSizeWholeAndNoMore) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        for (size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{12}, size_t{16}, size_t{24}}) {
            SCOPED_TRACE(size);
            PLX_queue sized;
            ASSERT_EQ(PLX_queue_init(&sized, 2, size), PLX_OK);
            uint8_t in[2][32];
            for (size_t e = 0; e < 2; ++e)
                for (size_t i = 0; i < sizeof in[e]; ++i)
                    in[e][i] = static_cast<uint8_t>(0x10 * (e + 1) + i);
            ASSERT_EQ(PLX_queue_try_add(&sized, in[0]), PLX_OK);
            ASSERT_EQ(PLX_queue_try_add(&sized, in[1]), PLX_OK);
            EXPECT_EQ(PLX_queue_try_add(&sized, in[0]), PLX_FULL);
            ASSERT_EQ(PLX_queue_try_remove(&sized, nullptr), PLX_OK);
            uint8_t out[34];
            std::memset(out, 0xEE, sizeof out);
            ASSERT_EQ(PLX_queue_try_remove(&sized, out + 1), PLX_OK);
            EXPECT_EQ(out[0], 0xEE);
            EXPECT_EQ(std::memcmp(out + 1, in[1], size), 0);
            EXPECT_EQ(out[1 + size], 0xEE);
            EXPECT_EQ(PLX_queue_try_remove(&sized, out), PLX_EMPTY);
            PLX_queue_destroy(&sized);
        }
    });
}

// A producer that finds the queue full waits, and takes each slot a consumer frees in turn.
PLX_queue full_queue;
TEST(Queue, BlockedProducerAddsAsConsumersMakeRoom) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        ASSERT_EQ(PLX_queue_init(&full_queue, 2, sizeof(uint64_t)), PLX_OK);
        for (uint64_t value : {1u, 2u})
            ASSERT_EQ(PLX_queue_try_add(&full_queue, &value), PLX_OK);
        PLX_thread_create(
            "producer",
            [](void*) {
                for (uint64_t value : {3u, 4u, 5u}) {
                    PLX_queue_add(&full_queue, &value);
                    note("added " + std::to_string(value));
                }
            },
            nullptr, nullptr, 4096, 20);
        EXPECT_TRUE(events.empty());
        uint64_t out = 0;
        for (uint64_t expected = 1; expected <= 5; ++expected) {
            ASSERT_EQ(PLX_queue_remove(&full_queue, &out), PLX_OK);
            EXPECT_EQ(out, expected);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"added 3", "added 4", "added 5"}));
        EXPECT_EQ(PLX_queue_count(&full_queue), 0u);
    });
}

}  // namespace

// The trace words, decoded as a reader of the buffer would: each event with the continuation
// words that follow it folded into its value.
namespace {

struct trace_event {
    char kind;  // 's' switch, 'm' masked, 'u' unmasked, 'v' vector, 't' time base, 'x' string.
    uint64_t value;
    uint32_t id = 0;  // Previous context of a switch.
    std::string text;
    uint32_t continuations = 0;
};

std::vector<trace_event> decode(const std::vector<uint32_t>& words) {
    std::vector<trace_event> events;
    for (size_t i = 0; i < words.size();) {
        const uint32_t w = words[i++];
        if (w == 0)
            break;  // Not written yet.
        trace_event e{};
        uint32_t width;
        if ((w & 7) == 1) {
            e = {'s', w >> 11, (w >> 3) & 0xFF};
            width = 21;
        } else if ((w & 0xF) == 0x3 || (w & 0xF) == 0xB) {
            e = {(w & 0xF) == 0xB ? 'm' : 'u', w >> 4};
            width = 28;
        } else if ((w & 0x3F) == 0x0F) {
            e = {'v', w >> 6};
            width = 26;
        } else if ((w & 0x3F) == 0x1F) {
            e = {'t', w >> 6};
            width = 26;
        } else if ((w & 0xFF) == 0x05) {
            e = {'x', 0};
            const uint32_t bits = (w >> 8) & 0xFF;
            const uint32_t length = (w >> 16) & 0xFF;
            for (uint32_t shift = 0; shift < bits; shift += 31)
                e.value |= static_cast<uint64_t>(words.at(i++) >> 1) << shift;
            while (e.text.size() < length) {
                const uint32_t t = words.at(i++);
                EXPECT_EQ(t & 0xFF, 0u);
                for (uint32_t j = 0; j < 3 && e.text.size() < length; ++j)
                    e.text.push_back(static_cast<char>(t >> (8 + 8 * j)));
            }
            events.push_back(e);
            continue;
        } else {
            ADD_FAILURE() << "word " << i - 1 << " is no event: " << std::hex << w;
            return events;
        }
        for (; i < words.size() && (words[i] & 1) == 0; ++i, width += 31, ++e.continuations)
            e.value |= static_cast<uint64_t>(words[i] >> 1) << width;
        events.push_back(e);
    }
    return events;
}

// The reader empties the buffer as it takes the words, so what follows the last word is zero.
std::array<uint32_t, 64> small_buffer;
std::vector<uint32_t> flushed;
void keep_flushed(const uint32_t* words, uint32_t count) {
    flushed.insert(flushed.end(), words, words + count);
    small_buffer.fill(0);
}

std::array<uint32_t, 4096> trace_words;
PLX_semaphore never;

}  // namespace

// Context switches go into the installed buffer, a time base first. A wait of 100 ms on an idle
// core gives a delta too wide for the switch word, carried on in a continuation word.
TEST(TraceWords, ContextSwitchesWithLongDeltas) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        PLX_semaphore_init(&never);
        const uint32_t main_id = _plx_thread_get_current_thread_pointer()->id;
        const uint64_t before = PLX_timebase_get_ticks();
        ASSERT_EQ(PLX_tracekit_trace_buffer_install(trace_words, nullptr), PLX_OK);
        PLX_semaphore_wait_timeout(&never, 100000);
        const uint64_t slept = PLX_timebase_get_ticks() - before;
        PLX_tracekit_trace_buffer_install({}, nullptr);
        const auto end = std::find(trace_words.begin(), trace_words.end(), 0u);
        const std::vector<trace_event> events =
            decode(std::vector<uint32_t>(trace_words.begin(), end));
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0].kind, 't');
        EXPECT_EQ(events[1].kind, 's');
        EXPECT_EQ(events[1].id, main_id);  // Into the supervisor call.
        EXPECT_EQ(events[2].id, PLX_TRACEKIT_ID_KERNEL);
        ASSERT_GT(slept, 1u << 21);
        uint64_t total = 0;
        bool continued = false;
        for (const trace_event& e : events) {
            if (e.kind != 's')
                continue;
            total += e.value;
            continued |= e.continuations > 0 && e.value >= (1u << 21);
            EXPECT_TRUE(e.id == main_id || e.id >= PLX_TRACEKIT_ID_IDLE) << e.id;
        }
        EXPECT_TRUE(continued);
        EXPECT_LE(total, slept);
        EXPECT_GT(total, slept - slept / 10);
    });
}

// A buffer that wraps is handed to the flush callback, and the event after it begins with the time
// base; a 300-byte user string keeps 255 bytes.
TEST(TraceWords, UserStringsAndTheResyncAfterAFlush) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        std::string text(300, '?');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 26);
        auto& small = small_buffer;
        EXPECT_EQ(PLX_tracekit_trace_buffer_enable(7, true), PLX_BAD_ARGUMENT);
        ASSERT_EQ(PLX_tracekit_trace_buffer_enable(PLX_TRACE_USER_STRINGS, true), PLX_OK);
        ASSERT_EQ(PLX_tracekit_trace_buffer_install(small, keep_flushed), PLX_OK);
        PLX_tracekit_trace_buffer_add_user_string(text.data(), text.size());  // 87 words or so.
        ASSERT_EQ(flushed.size(), small.size());
        PLX_tracekit_trace_buffer_pause(true);
        PLX_tracekit_trace_buffer_add_user_string("lost", 4);
        PLX_tracekit_trace_buffer_pause(false);
        PLX_tracekit_trace_buffer_add_user_string("kept", 4);
        PLX_tracekit_trace_buffer_install({}, nullptr);

        // The wrapped buffer follows what was flushed; the time base comes again after the wrap.
        std::vector<uint32_t> all = flushed;
        all.insert(all.end(), small.begin(), small.end());
        const std::vector<trace_event> events = decode(all);
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].kind, 't');
        EXPECT_EQ(events[1].text, text.substr(0, 255));
        EXPECT_EQ(events[2].kind, 't');
        EXPECT_EQ(events[3].text, "kept");
    });
}

// The run-time read leaves out the time spent masked, both a stretch that has ended and one
// still open at the read; masked time itself is read whole.
TEST(TimeAccounting, RunTimeExcludesMaskedTime) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        const auto spin_us = [](uint64_t us) {
            const uint64_t end = PLX_timebase_get_time() + us;
            while (PLX_timebase_get_time() < end) {
            }
        };
        const auto run = [] {
            return PLX_tracekit_get_time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_RUN_TIME);
        };
        const auto masked = [] {
            return PLX_tracekit_get_time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_MASKED_TIME);
        };
        const uint64_t run_before = run();
        const uint64_t masked_before = masked();
        spin_us(4000);
        const bool were_enabled = PLX_disable_interrupts();
        spin_us(6000);
        const uint64_t run_while_masked = run();
        PLX_restore_interrupts(were_enabled);
        const uint64_t ran = run() - run_before;
        EXPECT_GE(ran, 4000u);
        EXPECT_LT(ran, 5000u);
        EXPECT_LT(run_while_masked - run_before, 5000u);
        EXPECT_GE(masked() - masked_before, 6000u);
    });
}

// Only the kinds of time are read: the feature mask's other bits, and an id that names no context,
// read 0 even with time accumulated.
TEST(TimeAccounting, OtherKindsAndIdsReadZero) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        const bool were_enabled = PLX_disable_interrupts();
        const uint64_t end = PLX_timebase_get_time() + 1000;
        while (PLX_timebase_get_time() < end) {
        }
        PLX_restore_interrupts(were_enabled);
        ASSERT_GT(PLX_tracekit_get_ticks(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_MASKED_TIME), 0u);
        for (const uint32_t kind :
             {0u, 6u, uint32_t{PLX_TRACEKIT_EXCLUDE}, uint32_t{PLX_TRACEKIT_BUFFER}, 0x300u})
            EXPECT_EQ(PLX_tracekit_get_ticks(PLX_TRACEKIT_ID_CURRENT, kind), 0u) << kind;
        EXPECT_EQ(PLX_tracekit_get_ticks(200, PLX_TRACEKIT_RUN_TIME), 0u);
        EXPECT_EQ(PLX_tracekit_get_ticks(256, PLX_TRACEKIT_RUN_TIME), 0u);
    });
}

// Time powered down is added to the suspended context and to the pair that was current, once:
// an interval of that pair still open at the suspension spans it already, a closed one takes it.
TEST(TimeAccounting, SuspendedTimeIsAddedToTheCurrentPairOnce) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        const auto spin_us = [](uint64_t us) {
            const uint64_t end = PLX_timebase_get_time() + us;
            while (PLX_timebase_get_time() < end) {
            }
        };
        const auto time = [](uint32_t id, uint32_t kind) {
            return PLX_tracekit_get_time(id, kind);
        };
        for (const bool masked_at_suspend : {true, false}) {
            const uint64_t run_before = time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_RUN_TIME);
            const uint64_t masked_before = time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_MASKED_TIME);
            const uint64_t down_before = time(PLX_TRACEKIT_ID_SUSPENDED, PLX_TRACEKIT_RUN_TIME);
            const bool were_enabled = masked_at_suspend && PLX_disable_interrupts();
            _plx_tracekit_transition_context(PLX_CONTEXT_SUSPEND, false, false);
            spin_us(3000);
            _plx_tracekit_transition_context(PLX_CONTEXT_THREAD, false, false);
            spin_us(1000);
            if (masked_at_suspend)
                PLX_restore_interrupts(were_enabled);
            const uint64_t down =
                time(PLX_TRACEKIT_ID_SUSPENDED, PLX_TRACEKIT_RUN_TIME) - down_before;
            EXPECT_GE(down, 3000u);
            EXPECT_LT(down, 3300u);
            // The thread's masked time takes the suspension once, whether its masked interval
            // spanned it or was closed; coming back closes it.
            const uint64_t masked =
                time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_MASKED_TIME) - masked_before;
            EXPECT_GE(masked, down);
            EXPECT_LT(masked, down + 100);
            // This firmware's run-time read leaves masked time out: what is left is the
            // millisecond after.
            const uint64_t ran = time(PLX_TRACEKIT_ID_CURRENT, PLX_TRACEKIT_RUN_TIME) - run_before;
            EXPECT_GE(ran, 1000u);
            EXPECT_LT(ran, 2000u);
        }
    });
}

void spin_for_us(uint64_t us) {
    const uint64_t end = PLX_timebase_get_time() + us;
    while (PLX_timebase_get_time() < end) {
    }
}

// A handler's time is the interrupt time of the thread it interrupted, and the interrupt context's
// run time; the thread's own run time leaves it out.
TEST(TimeAccounting, InterruptHandlingIsChargedToTheInterruptedThread) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        constexpr PLX_interrupt_spec spec = PLX_INTERRUPT_LINE | 6;
        PLX_interrupt_attach(spec, [](void*) { spin_for_us(2000); }, nullptr);
        PLX_dev_wrapper_icu.configure(spec, PLX_INTERRUPT_SOFTWARE_RAISED);
        PLX_interrupt_enable(spec);
        const auto time = [](uint32_t id, uint32_t kind) {
            return PLX_tracekit_get_time(id, kind);
        };
        const uint32_t self = _plx_thread_get_current_thread_pointer()->id;
        const uint64_t interrupted_before = time(self, PLX_TRACEKIT_INTERRUPTED_TIME);
        const uint64_t run_before = time(self, PLX_TRACEKIT_RUN_TIME);
        const uint64_t handlers_before = time(PLX_TRACEKIT_ID_INTERRUPT, PLX_TRACEKIT_RUN_TIME);
        ASSERT_EQ(PLX_dev_wrapper_icu.raise(spec), PLX_OK);
        spin_for_us(500);
        const uint64_t interrupted = time(self, PLX_TRACEKIT_INTERRUPTED_TIME) - interrupted_before;
        EXPECT_GE(interrupted, 2000u);
        EXPECT_LT(interrupted, 2100u);
        EXPECT_GE(time(PLX_TRACEKIT_ID_INTERRUPT, PLX_TRACEKIT_RUN_TIME) - handlers_before,
                  interrupted);
        const uint64_t ran = time(self, PLX_TRACEKIT_RUN_TIME) - run_before;
        EXPECT_GE(ran, 500u);
        EXPECT_LT(ran, 1000u);
        // Nothing came as a fast interrupt.
        EXPECT_EQ(time(self, PLX_TRACEKIT_FAST_INTERRUPTED_TIME), 0u);
    });
}

// Masking words appear once enabled, one pair for each masked stretch, and not while paused.
TEST(TraceWords, MaskingPairsWhenEnabled) {
    KIT_SCENARIO([] {
        adopt_boot_context();
        trace_words.fill(0);
        ASSERT_EQ(PLX_tracekit_trace_buffer_install(trace_words, nullptr), PLX_OK);
        PLX_restore_interrupts(PLX_disable_interrupts());  // Not yet enabled.
        PLX_tracekit_trace_buffer_enable(PLX_TRACE_MASKING_WORDS, true);
        for (int i = 0; i < 2; ++i) {
            const bool were_enabled = PLX_disable_interrupts();
            PLX_restore_interrupts(PLX_disable_interrupts());  // Nested: no words.
            PLX_restore_interrupts(were_enabled);
        }
        PLX_tracekit_trace_buffer_pause(true);
        PLX_restore_interrupts(PLX_disable_interrupts());
        PLX_tracekit_trace_buffer_pause(false);
        PLX_tracekit_trace_buffer_install({}, nullptr);
        const auto end = std::find(trace_words.begin(), trace_words.end(), 0u);
        std::string kinds;
        for (const trace_event& e : decode(std::vector<uint32_t>(trace_words.begin(), end)))
            kinds.push_back(e.kind);
        EXPECT_EQ(kinds, "tmumu");
    });
}
