#pragma once

// Tests of framework classes as Neuron runs them: on the kit, on the build machine's core, with
// the framework's ground (its heap, the kernel-object pools and the task pool, under a root
// environment) and the interrupt manager. The test body runs as the framework task "TEST"
// (priority 64, the priority of "MAIN"). Each case runs on a fresh chip in a process of its
// own, since the kit is one firmware with global state, and fails when the body fails, the core
// stops, virtual time runs out, or the body leaves tasks, heap blocks or kernel objects behind.
//
//     PELMO_TEST(Queue, TakesWhatWasPut) { ... }
//     PELMO_TEST_WITH(Engine, Runs, &MapEngine) { ... }   // MapEngine(Rig&) maps models first

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/neural/platform_blocks.h"

namespace kfx::pelmo::testing {

inline constexpr uint64_t kRamBase = 0x1000'0000;
inline constexpr uint64_t kRamSize = 0x0800'0000;
// Memory of the test's own, beyond what the firmware's heaps take, for host-side records.
inline constexpr uint64_t kTestMemory = 0x1400'0000;
inline constexpr uint64_t kTestMemorySize = 0x0400'0000;

struct sLevels {
    size_t heapBlocks;
    size_t queues, mailboxes, resources, semaphores, signals, timers, tasks;
    bool operator==(const sLevels&) const = default;
};

struct Rig {
    Rig();

    sim::Chip chip;
    sim::Ram* ram;
    sim::Bus* bus;
    sim::NativeCore* core;
    std::unique_ptr<sim::neural::Wrapper> wrapper;
    std::unique_ptr<sim::kit::GenericTimer> timer;
    // Set false by a body that means to leave something behind.
    bool checkLevels = true;
};

Rig& CurrentRig();
sim::kit::InterruptController& Controller();

// Lets `duration` of virtual time pass in the calling task.
void Sleep(uint64_t microseconds);
sLevels Levels();

using Body = void (*)();
using Prepare = void (*)(Rig&);
void Run(Body body, Prepare prepare, uint64_t limitMicroseconds);

}  // namespace kfx::pelmo::testing

#define PELMO_TEST_WITH(suite, name, prepare)                                   \
    static void suite##_##name##_body();                                        \
    TEST(suite, name) {                                                         \
        ::kfx::pelmo::testing::Run(&suite##_##name##_body, prepare, 5'000'000); \
    }                                                                           \
    static void suite##_##name##_body()

#define PELMO_TEST(suite, name) PELMO_TEST_WITH(suite, name, nullptr)
