#pragma once

// One kit firmware on the build machine's core, with the mailbox and a host that speaks the
// system endpoints: the kit brought up as a firmware's main does it, route 0 and its endpoints
// built from the firmware's table, the power thread asked for the running state. `body` runs as
// the thread "main" once that is done; the chip goes on running until `body` returns.

#include <functional>
#include <memory>

#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/interrupt_controller.h"
#include "sim/devices/kit/mailbox.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/shared_memory.h"

namespace kit_testing {

constexpr uint64_t kRamBase = 0x10000000;
constexpr uint64_t kRamSize = 0x01000000;
constexpr uint64_t kHostRamBase = 0x30000000;
constexpr uint64_t kHostRamSize = 0x00400000;
constexpr uint64_t kControllerBase = 0x20000000;
constexpr uint64_t kMailboxBase = 0x20010000;
constexpr uint64_t kCoreControlBase = 0x200F0000;

struct Rig {
    // A shared mailbox is enabled by the host, as the kit's own start-up leaves route 0's.
    explicit Rig(size_t mailboxDepth = 8, bool sharedMailbox = false);
    // Runs until `body` returns on the core, the core stops, or `limit` passes.
    sim::RunResult Run(std::function<void()> body, sim::Time limit = sim::Seconds(2));
    // Runs the chip on (after Run) until `done` or `limit`.
    sim::RunResult RunUntil(std::function<bool()> done, sim::Time limit = sim::Seconds(1));

    sim::Chip chip;
    sim::Ram* ram;
    sim::Ram* hostRam;
    sim::Bus* bus;
    sim::NativeCore* core;
    std::unique_ptr<sim::kit::InterruptController> controller;
    std::unique_ptr<sim::kit::GenericTimer> timer;
    std::unique_ptr<sim::kit::Mailbox> mailbox;
    std::unique_ptr<sim::RegisterFile> coreControl;  // The core-control registers.
    std::unique_ptr<sim::host::SharedMemory> shared;
    std::unique_ptr<sim::host::Arena> arena;
    std::unique_ptr<sim::host::kit::KitHost> host;
    bool bodyDone = false;
    bool sharedMailbox = false;
};

// The kit's start-up steps up to the running state; called on the core by Rig::Run.
void BringUpKit();

// The rig of the scenario that runs, for a body on the core.
Rig& CurrentRig();

// Writes the failures of the running test to standard error, where a death test shows them.
void PrintFailures();

// In a build with coverage counters, writes them: a scenario's process ends with std::_Exit,
// which skips the exit handlers that would.
void WriteCoverageCounters();

}  // namespace kit_testing

// Runs a scenario on a fresh core in a process of its own, since the kit is one firmware with
// global state: `body` on the core, then `check(rig, result)` in the test's own code.
#define KIT_SYSTEM_SCENARIO(body, check, ...)                  \
    EXPECT_EXIT(                                               \
        {                                                      \
            dup2(2, 1);                                        \
            kit_testing::Rig rig __VA_OPT__((__VA_ARGS__));    \
            const sim::RunResult result = rig.Run(body);       \
            check(rig, result);                                \
            kit_testing::PrintFailures();                      \
            std::fflush(stdout);                               \
            kit_testing::WriteCoverageCounters();              \
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
        },                                                     \
        ::testing::ExitedWithCode(0), "")
