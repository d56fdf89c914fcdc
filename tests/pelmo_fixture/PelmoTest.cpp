/*
 * Runs a test body as a firmware task on a simulated chip, inside a child process that reports
 * through its exit code. Run builds a Rig, keeps it and the body in file-level variables and
 * starts the core at Boot, which takes no arguments and so finds them there. Boot brings up the
 * kit, then the framework, spawns the task and waits for its flag. It compares object counts from
 * before and after the task and halts the core, and Run turns recorded failures into exit code 1.
 */
#include "tests/pelmo_fixture/PelmoTest.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/pelmo/CEnvironment.h"
#include "kfx/pelmo/kit_hooks.h"
#include "kfx/pelmo/platform_managers.h"
#include "kit/boot/arch.h"
#include "kit/boot/boot.h"
#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/timebase.h"
#include "kit/devices/transient.h"
#include "kit/devices/vm.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"
#include "platform/core.h"

// Present in a build with coverage counters: the child that runs a case ends without the exit
// handlers that would write them, so it writes them itself.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

// The firmware configuration of these tests: Neuron's pages, device window and time accounting.
namespace {
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000}};
std::array<plx_vm_node, 32> nodes;
std::array<PLX_transient, 4> transients;
}  // namespace

// A page shift of 14 means pages of 16384 bytes, the size in which Boot counts its translation
// tables, so the two must change together.
constinit const PLX_firmware_config PLX_config{
    .version = "framework-on-kit-test",
    .memory = {.page_shift = 14, .address_space_bits = 36, .memory_map = kMemoryMap},
    .platform = {.timer_interrupt = 0x70000},
    .tracelist = 0x3E,                                       // Neuron's time accounting.
    .hooks = {.crashlog_complete = &PelmoCrashlogComplete},  // Neuron's exception report.
};
constinit const std::span<plx_vm_node> _plx_crt_vm_preallocated_nodes = nodes;
constinit const std::span<PLX_transient> plx_transient_pool = transients;
PLX_patchbay _plx_patchbay_kit;

namespace kfx::pelmo::testing {
namespace {

constexpr uint64_t kTablesSize = 64 * 16384;
constexpr uint64_t kKitHeapSize = 8u << 20;
// The framework's heap starts where the tables and the kit's heap end: 0x10000000 + 0x100000 +
// 0x800000 = 0x10900000. It reaches up to kTestMemory at 0x14000000, which leaves 0x3700000 bytes
// (55 MiB); enlarging either earlier part shrinks it.
constexpr uint64_t kFrameworkHeap = kRamBase + kTablesSize + kKitHeapSize;
constexpr uint64_t kFrameworkHeapSize = kTestMemory - kFrameworkHeap;
constexpr size_t kTestStack = 16384;

Rig* current = nullptr;
Body body = nullptr;
// Volatile makes the wait loop in Boot read it afresh on each pass. It stays false if the body
// never returns, and Run reports that as a failure.
volatile bool bodyDone = false;
CEnvironment* environment = nullptr;

void TestTask() {
    body();
    bodyDone = true;
    CTaskPool::instance->Terminate(0);
}

void Boot() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize / 16384;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, kKitHeapSize);
    plx_vm_init_nodes();
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, neuron_platform::kWrapperBase, 0x1000);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    PLX_thread_create("System Thread", nullptr, nullptr, nullptr, 0, 1);
    platform::EnableInterrupts();

    _kfxHeapInit(reinterpret_cast<void*>(kFrameworkHeap), kFrameworkHeapSize);
    environment = new CEnvironment("hadal", true, 0, 0, false);
    environment->OSInit();
    auto* isr = new CPlatformISRManager("ISRManager", environment);
    // The root of the object tree is made on first use and lives as long as the firmware.
    CRoot::Instance();
    // The baseline comes after the environment, the interrupt manager and the root exist, so their
    // objects are in both readings, and before the spawn, so the test's own task must be gone by
    // the second.
    const sLevels before = Levels();

    CTaskPool::instance->Spawn("TEST", 64, kTestStack, &TestTask, nullptr, true);
    while (!bodyDone)
        PLX_scheduler_pause(1000);
    // Let tasks that the body ended finish ending.
    PLX_scheduler_pause(10000);
    if (current->checkLevels)
        EXPECT_EQ(Levels(), before) << "the test left something behind";
    // Deleted only after the comparison, because the baseline was taken while it existed.
    delete isr;
    platform::Halt(0);
}

}  // namespace

Rig::Rig() {
    ram = &chip.AddRam("ram", kRamSize, kRamBase);
    bus = &chip.AddBus("neuron");
    bus->MapRam(kRamBase, *ram);
    // The chip takes ownership of the core; the Rig keeps a plain pointer, valid as long as the
    // chip.
    core = static_cast<sim::NativeCore*>(
        &chip.AddCore(std::make_unique<sim::NativeCore>("neuron", chip.clock(), *bus)));
    wrapper = std::make_unique<sim::neural::Wrapper>(core->interrupt());
    bus->Map(sim::neural::kWrapperBase, sim::neural::kWrapperSize, *wrapper);
    timer = std::make_unique<sim::kit::GenericTimer>(*core);
    // The callback holds this Rig's address, so the Rig must stay in place while the timer can
    // fire.
    timer->output().Watch([this](bool high) { wrapper->controller().timerSource(0).Set(high); });
}

Rig& CurrentRig() {
    return *current;
}

sim::kit::InterruptController& Controller() {
    return current->wrapper->controller();
}

void Sleep(uint64_t microseconds) {
    PLX_scheduler_pause(static_cast<int64_t>(microseconds));
}

// A pool that does not exist yet counts as 0. Tasks are counted in use but queues as available, so
// a leaked task raises its number and a leaked queue lowers its own; Boot therefore tests for
// equality, not for growth.
sLevels Levels() {
    sLevels l{};
    l.heapBlocks = _kfxHeapBlocks();
    l.queues = CQueuePool::instance ? CQueuePool::instance->Available() : 0;
    l.mailboxes = CMailboxPool::instance ? CMailboxPool::instance->Available() : 0;
    l.resources = CResourcePool::instance ? CResourcePool::instance->Available() : 0;
    l.semaphores = CSemaphorePool::instance ? CSemaphorePool::instance->Available() : 0;
    l.signals = CSignalPool::instance ? CSignalPool::instance->Free() : 0;
    l.timers = CTimerPool::instance ? CTimerPool::instance->Free() : 0;
    l.tasks = CTaskPool::instance ? CTaskPool::instance->InUse() : 0;
    return l;
}

std::ostream& operator<<(std::ostream& out, const sLevels& l) {
    return out << "{heap blocks " << l.heapBlocks << ", queues " << l.queues << ", mailboxes "
               << l.mailboxes << ", resources " << l.resources << ", semaphores " << l.semaphores
               << ", signals " << l.signals << ", timers " << l.timers << ", tasks " << l.tasks
               << "}";
}

namespace {
// Google Test silences its own result printers in a death test's child, so failed parts are
// written to stderr here for the parent to show.
void PrintFailures() {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
    }
}
}  // namespace

// Everything in the braces happens in the child, so the parent's globals stay untouched and the
// next case starts with bodyDone false. The models that prepare maps are in place before the
// firmware's first instruction. _Exit runs no destructors or exit handlers, hence the explicit
// flush and profile write before it.
void Run(Body testBody, Prepare prepare, uint64_t limitMicroseconds) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Rig rig;
            current = &rig;
            body = testBody;
            if (prepare)
                prepare(rig);
            rig.core->Boot(sim::Firmware{.name = "neuron", .entry = Boot});
            const sim::RunResult result = rig.chip.RunFor(sim::Microseconds(limitMicroseconds),
                                                          [&] { return rig.core->stopped(); });
            if (!bodyDone)
                ADD_FAILURE() << "the test body did not end: " << result.message << "\n"
                              << rig.core->Report();
            PrintFailures();
            std::fflush(stdout);
            if (__llvm_profile_write_file)
                __llvm_profile_write_file();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace kfx::pelmo::testing
