#pragma once

// The end of a fault run: on the emulated core no thread, nor the exception or interrupt handlers
// on their stack, has reached deeper than three quarters into its stack. A kit firmware's threads'
// watermarks come from a snapshot of the crash log (or, without that endpoint, the statistics
// report), the interrupt stack's from the report; the start-up fills that stack with the watermark
// before anything runs on it. A run whose host gave the firmware neither buffer reads the same
// watermarks in the firmware's RAM. On the build machine's core the threads and the handlers run
// on stacks of that machine, so there is nothing of the firmware's to read.
//
// FAULT_STACKS=1 prints every stack's use.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/kit/stack_use.h"
#include "sim/scenario/scenario.h"

namespace fault_tests {

// The deepest share of its stack that a thread or the interrupt handlers may reach, in percent.
inline constexpr uint64_t kStackBoundPercent = 75;

inline bool WithinStackBound(const sim::host::kit::StackUse& use) {
    return use.used * 100 <= use.size * kStackBoundPercent;
}

// Prints the stacks' figures when FAULT_STACKS is set, and checks each against the bound.
inline void ExpectStacksWithinBound(const std::vector<sim::host::kit::StackUse>& uses) {
    const bool print = std::getenv("FAULT_STACKS") != nullptr;
    for (const auto& use : uses) {
        if (print)
            std::printf("%s\n", sim::host::kit::Describe(use).c_str());
        EXPECT_TRUE(WithinStackBound(use))
            << sim::host::kit::Describe(use) << ", above " << kStackBoundPercent << " %";
    }
}

// The threads are listed, the interrupt stack is among them and its fill shows that the handlers
// ran on it, and none is past the bound.
inline void ExpectListedStacksWithin(const std::vector<sim::host::kit::StackUse>& stacks) {
    size_t threads = 0;
    size_t interrupts = 0;
    for (const auto& use : stacks) {
        if (use.interrupts) {
            interrupts++;
            EXPECT_GT(use.used, 0u) << "the fill is there and the handlers ran";
        } else {
            threads++;
        }
    }
    EXPECT_GT(threads, 0u);
    EXPECT_EQ(interrupts, 1u) << "the interrupt stack is reported";
    ExpectStacksWithinBound(stacks);
}

// Reads `kit`'s stacks, running the chip with `runUntil`, and checks them.
inline void ExpectKitStacksWithin(sim::CoreKind kind, sim::host::kit::KitHost& kit,
                                  const sim::host::kit::RunUntil& runUntil) {
    if (kind != sim::CoreKind::kEmulated)
        return;
    const auto stacks = sim::host::kit::ReadStackUses(kit, runUntil);
    ASSERT_TRUE(stacks) << "the firmware gives its stacks' watermarks";
    ExpectListedStacksWithin(*stacks);
}

// The kit firmware's stacks read in its RAM behind `bus`, as `core` left it, and checked: for a
// run in which the firmware has no buffer to report them in.
inline void ExpectStacksInMemoryWithin(sim::CoreKind kind, sim::Core& core, sim::Bus& bus) {
    if (kind != sim::CoreKind::kEmulated)
        return;
    const auto* image = static_cast<sim::emulated::EmulatedCore&>(core).image();
    ASSERT_NE(image, nullptr);
    const auto stacks = sim::host::kit::StackUsesInMemory(*image, bus);
    ASSERT_TRUE(stacks) << "the image's RAM holds its threads and its interrupt stack";
    ExpectListedStacksWithin(*stacks);
}

// A run that ends in the crash record: the threads' watermarks that the record holds, on the
// emulated core. The firmware has stopped, so no report gives the interrupt stack's.
inline void ExpectCrashLogStacksWithin(sim::CoreKind kind, const sim::host::kit::CrashLog& log) {
    if (kind != sim::CoreKind::kEmulated)
        return;
    const std::vector<sim::host::kit::StackUse> stacks = sim::host::kit::StackUses(log);
    EXPECT_FALSE(stacks.empty()) << "the crash record holds the threads' stacks";
    ExpectStacksWithinBound(stacks);
}

}  // namespace fault_tests
