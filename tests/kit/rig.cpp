/*
 * Builds a simulated chip around one kit firmware and runs a test's body inside it. The Rig
 * constructor maps memories and device models on the bus and ties their outputs to interrupt
 * lines. Run stores the body and the rig in two globals, since the core's entry takes no
 * arguments, and boots the core, which goes through Entry and Boot to BringUpKit and then the
 * body. Control returns to the test when the body is done, the core stops or time runs out, and
 * RunUntil then moves the same chip further.
 */
#include "tests/kit/rig.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "kit/boot/arch.h"
#include "kit/boot/mmu.h"
#include "kit/devices/core.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbox.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/endpoints/endpoints.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/thread.h"

// Present only in a build with coverage counters.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace kit_testing {
namespace {

// 64 tables of 16 KiB take the first 1 MiB of RAM. The heap gets the 15 MiB that remain of the 16.
constexpr uint64_t kTablesSize = 64 * 16384;
constexpr size_t kPowerStack = 2048;
constexpr uint32_t kMainPriority = 5;

std::function<void()> current_body;
// Not owned, and null until Run sets it, so CurrentRig may be called only after that.
Rig* current_rig;

void Boot() {
    BringUpKit();
    current_body();
    current_rig->bodyDone = true;
    // The firmware goes on serving the host while the test looks on.
    for (;;)
        PLX_scheduler_pause(1000000);
}

// On a fibre of the kit's own, which survives a reset of the core that resumes a hibernated thread.
void Entry() {
    PLX_native_run(Boot);
}

}  // namespace

void BringUpKit() {
    plx_arch_install_vectors();
    auto* ram = static_cast<std::byte*>(plx_arch_pointer(kRamBase));
    _mmu_config.page_shift = PLX_config.memory.page_shift;
    _mmu_config.pool = reinterpret_cast<uintptr_t>(ram);
    _mmu_config.table_count = kTablesSize / 16384;
    plx_mmu_region_init(_mmu_config, _mmu_config.regions[0], 0, 36);
    PLX_heap_add_pool(ram + kTablesSize, kRamSize - kTablesSize);
    plx_vm_init_nodes();
    // Core control and the interrupt controller follow one order: methods, register window, then
    // init. The windows must be the addresses that the Rig constructor mapped.
    plx_dev_qsc_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_qsc_config, kCoreControlBase, 0x1000);
    PLX_dev_control(&PLX_dev_qsc_config, PLX_DEV_INIT);
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, kControllerBase, 0x1000);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    // Inbox and outbox are two device objects over the same mailbox block, hence the same base and
    // size.
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_INBOX, kMailboxBase, sim::kit::Mailbox::kSize);
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_OUTBOX, kMailboxBase, sim::kit::Mailbox::kSize);
    // The same flag goes to KitHost in the constructor, so that firmware and host agree on who
    // enables the mailbox. It has to be set before the endpoints start.
    PLX_DEV_WRAPPER_INBOX->shared = current_rig->sharedMailbox;
    PLX_DEV_WRAPPER_OUTBOX->shared = current_rig->sharedMailbox;

    // Interrupts are let in only after the vectors, the controller and the timer have been set up.
    platform::EnableInterrupts();
    // No function or stack is passed: the code already running becomes the thread "main", and the
    // body is later called on it.
    PLX_thread_create("main", nullptr, nullptr, nullptr, 0, kMainPriority);
    if (plx_endpoints_start() != PLX_OK)
        return;
    PLX_power_create_thread(kPowerStack);
    // The power thread must exist before the request, and the wait keeps the body from starting
    // ahead of the running state.
    plx_power_request_local_state(PLX_POWER_RUNNING);
    PLX_power_wait_until_running();
}

void PrintFailures() {
    // Call this only while a test runs, since current_test_info() is null otherwise.
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
    }
}

void WriteCoverageCounters() {
    // A weak symbol that nothing defines has a null address, so other builds skip the call.
    if (__llvm_profile_write_file)
        __llvm_profile_write_file();
}

Rig& CurrentRig() {
    return *current_rig;
}

Rig::Rig(size_t mailboxDepth, bool hostEnablesMailbox) : sharedMailbox(hostEnablesMailbox) {
    ram = &chip.AddRam("ram", kRamSize, kRamBase);
    hostRam = &chip.AddRam("shared", kHostRamSize, kHostRamBase);
    bus = &chip.AddBus("kit");
    bus->MapRam(kRamBase, *ram);
    bus->MapRam(kHostRamBase, *hostRam);
    // The chip owns the core; the rig keeps a plain pointer to it.
    core = static_cast<sim::NativeCore*>(
        &chip.AddCore(std::make_unique<sim::NativeCore>("kit", chip.clock(), *bus)));
    controller = std::make_unique<sim::kit::InterruptController>("wrapper", core->interrupt());
    bus->Map(kControllerBase, sim::kit::InterruptController::kSize, *controller);
    timer = std::make_unique<sim::kit::GenericTimer>(*core);
    // The watchers here and below capture this, so the rig must stay at one address while the chip
    // runs.
    timer->output().Watch([this](bool high) { controller->timerSource(0).Set(high); });

    coreControl = std::make_unique<sim::RegisterFile>("core-control");
    bus->Map(kCoreControlBase, 0x1000, *coreControl);
    mailbox = std::make_unique<sim::kit::Mailbox>("mailbox", mailboxDepth);
    bus->Map(kMailboxBase, sim::kit::Mailbox::kSize, *mailbox);
    mailbox->inboxWaiting().Watch([this](bool high) { controller->wrapperLine(0).Set(high); });
    mailbox->outboxDrained().Watch([this](bool high) { controller->wrapperLine(3).Set(high); });
    mailbox->inboxOverflow().Watch([this](bool high) { controller->line(101).Set(high); });
    mailbox->inboxUnderflow().Watch([this](bool high) { controller->line(102).Set(high); });
    mailbox->outboxOverflow().Watch([this](bool high) { controller->line(103).Set(high); });
    mailbox->outboxUnderflow().Watch([this](bool high) { controller->line(104).Set(high); });

    shared = std::make_unique<sim::host::SharedMemory>(*bus);
    arena = std::make_unique<sim::host::Arena>("host", kHostRamBase, kHostRamSize);
    host = std::make_unique<sim::host::kit::KitHost>(
        chip.clock(), *mailbox, *this->shared, *arena,
        sim::host::kit::KitHost::Options{.sharedMailbox = sharedMailbox});
}

sim::RunResult Rig::Run(std::function<void()> body, sim::Time limit) {
    current_body = std::move(body);
    current_rig = this;
    core->Boot(sim::Firmware{.name = "kit", .entry = Entry});
    // A body that halts the firmware also ends the run, with bodyDone still false.
    return chip.RunFor(limit, [&] { return bodyDone || core->stopped(); });
}

sim::RunResult Rig::RunUntil(std::function<bool()> done, sim::Time limit) {
    // Returns at the limit even if done never held, so callers check the outcome themselves.
    return chip.RunFor(limit, done);
}

}  // namespace kit_testing
