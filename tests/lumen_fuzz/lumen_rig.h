#pragma once

// Lumen on the build machine's core, its blocks and the host, as the scenarios lay them out,
// started until the host has released it. A fuzz target starts one once and runs each input on it
// in a child forked from that state.

#include <functional>
#include <memory>
#include <string>

#include "camera/image/lumen.h"
#include "kfx/abi/memory_map.h"
#include "sim/core/chip.h"
#include "sim/core/native_core.h"
#include "sim/fuzz/chip_run.h"
#include "tests/lumen/lumen_blocks.h"

namespace lumen_fuzz {

using namespace lumen_tests;

// The chip and the core, made before the blocks that are mapped on them and gone after them.
struct RigChip {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("lumen");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("lumen", chip.clock(), bus));
};

struct Rig : RigChip, LumenBlocks {
    // Boots at once unless told to wait: a target that places a camera on the blocks first
    // boots once it has.
    explicit Rig(sim::host::LumenHost::Config config = {}, bool boot = true) {
        bus.MapRam(kNativeRamBase, chip.AddRam("lumen", kLumenRamSize, kNativeRamBase));
        bus.MapRam(kSharedBase, chip.AddRam("shared", kSharedSize, kSharedBase));
        MapBlocks(chip.clock(), bus, core, kNativeRamBase, config, true);
        if (boot)
            Boot();
    }

    // Boots, and runs until the host has released the firmware and the firmware's main task has
    // built its camera controllers, up to the command controller's shared block: what every input
    // would otherwise build again in its own child before it reached its first command.
    void Boot() {
        core.Boot({.name = "lumen", .entry = &lumen_native_entry});
        if (!Until([this] { return Started(); }, sim::Milliseconds(200)))
            Fail("lumen did not start");
        if (!Until([this] { return host->allocator().CountTagged(kCommandBlockTag) != 0; },
                   sim::Milliseconds(500)))
            Fail("lumen's command controller did not start");
    }

    // The tag of the command controller's shared block ("CCMD").
    static constexpr uint32_t kCommandBlockTag = 0x43434D44;

    bool Until(const std::function<bool()>& done, sim::Time within) {
        return sim::fuzz::RunUntil(chip, done, within);
    }

    [[noreturn]] void Fail(const std::string& message) { sim::fuzz::Abort(chip, message); }
};

}  // namespace lumen_fuzz
