// One kit firmware on the build machine's core, for the kit's own tests: RAM for the heap and the
// page tables, the wrapper's interrupt controller and the generic timer as models, and the kit's
// timebase, timer and controller brought up. `body` runs as the boot thread.

#include <functional>
#include <memory>

#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/interrupt_controller.h"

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
// mappings, time accounting on, no time slicing unless a test starts it.

namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
std::array<plx_vm_node, 16> nodes;
std::function<void()> current_body;
}  // namespace

constinit const PLX_firmware_config PLX_config{
    .memory = {.page_shift = 14, .address_space_bits = 36, .memory_map = kMemoryMap},
    .platform = {.timer_interrupt = 0x70000},
    .tracelist = PLX_TRACEKIT_RUN_TIME | PLX_TRACEKIT_MASKED_TIME,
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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/devices/timebase.h"
#include "kit/devices/timer.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/queue.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"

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
        ASSERT_EQ(PLX_queue_init(&queue, 3, sizeof(uint32_t)), PLX_OK);
        queue.read = queue.write = 0xFFFFFFFE;
        uint32_t out = 0;
        for (uint32_t round = 0; round < 10; ++round) {
            for (uint32_t i = 0; i < 3; ++i)
                ASSERT_EQ(PLX_queue_try_add(&queue, &(const uint32_t&)(round * 3 + i)), PLX_OK);
            const uint32_t extra = 99;
            EXPECT_EQ(PLX_queue_try_add(&queue, &extra), PLX_FULL);
            EXPECT_EQ(PLX_queue_count(&queue), 3u);
            for (uint32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(PLX_queue_try_remove(&queue, &out), PLX_OK);
                ASSERT_EQ(out, round * 3 + i);
            }
            EXPECT_EQ(PLX_queue_try_remove(&queue, &out), PLX_EMPTY);
            EXPECT_EQ(PLX_queue_count(&queue), 0u);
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

}  // namespace
