#pragma once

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
