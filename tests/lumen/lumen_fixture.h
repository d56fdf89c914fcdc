#pragma once

// One Lumen on the chip: its RAM, the memory the host shares with it, its blocks and the host.

#include <memory>

#include "camera/image/lumen.h"
#include "kfx/abi/memory_map.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/scenario/scenario.h"

namespace lumen_tests {

inline constexpr uint64_t kSharedBase = 0x1000'0000;
inline constexpr uint64_t kSharedSize = 0x0800'0000;

class Lumen : public sim::ScenarioTest {
protected:
    Lumen() : ScenarioTest({.name = "lumen", .entry = &lumen_native_entry}) {}

    uint64_t ramBase() const {
        return kind() == sim::CoreKind::kNative ? kNativeRamBase : kLumenRamBase;
    }

    void Start(sim::host::LumenHost::Config config = {}) {
        AddRam("lumen", ramBase(), kLumenRamSize);
        AddRam("shared", kSharedBase, kSharedSize);
        bus().Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize,
                  controller);
        bus().Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
        bus().Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
        bus().Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
        bus().Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
        controller.output().Watch([this](bool high) { core().interrupt().Set(high); });
        config.sharedBase = kSharedBase;
        config.sharedSize = kSharedSize;
        config.physicalBase = static_cast<uint32_t>(ramBase());
        host = std::make_unique<sim::host::LumenHost>(bus(), doorbells, config);
        Boot();
    }

    // Runs until start-up is over: the host released the firmware and the report is printed.
    testing::AssertionResult BootUp() {
        return RunUntil(
            [this] { return host->released() && host->TerminalText().find("mmu logger") != std::string::npos; },
            sim::Milliseconds(200));
    }

    sim::lumen::InterruptController controller;
    sim::lumen::DoorbellBlock doorbells{controller};
    sim::lumen::ClockRegister clockRegister{24};
    sim::lumen::ControlRegister control;
    sim::lumen::PerformanceMonitor performance;
    std::unique_ptr<sim::host::LumenHost> host;
};

}  // namespace lumen_tests
