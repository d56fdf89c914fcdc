#pragma once

// Lumen on the build machine's core, its blocks and the host, as the scenarios lay them out,
// started until the host has released it. A fuzz target starts one for each input, in a process
// of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "camera/image/lumen.h"
#include "kfx/abi/memory_map.h"
#include "sim/core/chip.h"
#include "sim/core/failure.h"
#include "sim/core/line.h"
#include "sim/core/native_core.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/devices/lumen/generic_timers.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/lumen_host.h"

namespace lumen_fuzz {

inline constexpr uint64_t kIspPadsOffset = 0x4000;
inline constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
inline constexpr uint64_t kLpdpBase = 0x2'2BC1'0000;
inline constexpr uint64_t kLpdpSize = 0x15'0000;
inline constexpr uint32_t kSpmiConfigBase = 0x3010'0000;
inline constexpr uint32_t kSpmiBus0 = 0x3010'4000;
inline constexpr unsigned kSpmiLine = 29;
inline constexpr uint64_t kSharedBase = 0x1000'0000;
inline constexpr uint64_t kSharedSize = 0x1000'0000;

struct Rig {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("lumen");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("lumen", chip.clock(), bus));
    sim::lumen::InterruptController controller;
    sim::lumen::DoorbellBlock doorbells{controller};
    std::unique_ptr<sim::camera::IspTimers> ispTimers;
    sim::camera::IspClockGates ispGates;
    sim::RegisterFile ispControl{"isp-control"};
    sim::camera::IspPads ispPads;
    std::deque<sim::camera::I2cBus> i2cWires;
    std::deque<sim::camera::I2cController> i2c;
    sim::RegisterFile lpdp{"lpdp"};
    sim::RegisterFile spmiConfig{"spmi-config"};
    std::unique_ptr<sim::camera::SpmiController> spmi;
    sim::lumen::ClockRegister clockRegister{24};
    sim::lumen::ControlRegister control;
    sim::lumen::PerformanceMonitor performance;
    std::unique_ptr<sim::lumen::GenericTimers> timers;
    std::map<unsigned, sim::Line> ispLines;
    std::unique_ptr<sim::camera::Isp> isp;
    std::unique_ptr<sim::host::LumenHost> host;

    Rig() {
        bus.MapRam(kNativeRamBase, chip.AddRam("lumen", kLumenRamSize, kNativeRamBase));
        bus.MapRam(kSharedBase, chip.AddRam("shared", kSharedSize, kSharedBase));
        bus.Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize,
                controller);
        ispTimers = std::make_unique<sim::camera::IspTimers>(chip.clock());
        doorbells.CarryIsp(*ispTimers, ispGates, ispControl);
        bus.Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
        bus.Map(sim::lumen::kDoorbellBase + kIspPadsOffset, sim::camera::IspPads::kSize, ispPads);
        for (unsigned n = 0; n < 4; n++) {
            auto& port = i2c.emplace_back("i2c", chip.clock(), i2cWires.emplace_back(chip.clock()));
            bus.Map(kI2cBase + n * 0x1000, sim::camera::I2cController::kSize, port);
            port.interrupt().Watch([this, n](bool high) { controller.SetLine(n, high); });
        }
        bus.Map(kLpdpBase, kLpdpSize, lpdp);
        bus.Map(kSpmiConfigBase, 0x1000, spmiConfig);
        spmi = std::make_unique<sim::camera::SpmiController>("spmi0", chip.clock());
        bus.Map(kSpmiBus0, sim::camera::SpmiController::kSize, *spmi);
        spmi->interrupt().Watch([this](bool high) { controller.SetLine(kSpmiLine, high); });
        bus.Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
        bus.Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
        bus.Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
        controller.output().Watch([this](bool high) { core.interrupt().Set(high); });
        isp =
            std::make_unique<sim::camera::Isp>(chip.clock(), bus, [this](unsigned n) -> sim::Line& {
                auto [at, made] = ispLines.try_emplace(n, "isp-line");
                if (made)
                    at->second.Watch([this, n](bool high) { controller.SetLine(n, high); });
                return at->second;
            });
        timers = std::make_unique<sim::lumen::GenericTimers>(core);
        for (unsigned t = 0; t < 2; t++)
            timers->output(t).Watch([this, t](bool high) { controller.SetTimer(t, high); });
        sim::host::LumenHost::Config config;
        config.sharedBase = kSharedBase;
        config.sharedSize = kSharedSize;
        config.physicalBase = static_cast<uint32_t>(kNativeRamBase);
        host = std::make_unique<sim::host::LumenHost>(bus, doorbells, config);
        core.Boot({.name = "lumen", .entry = &lumen_native_entry});
        if (!Until(
                [this] {
                    return host->released() &&
                           host->TerminalText().find("mmu logger") != std::string::npos;
                },
                sim::Milliseconds(200)))
            Fail("lumen did not start");
    }

    bool Until(const std::function<bool()>& done, sim::Time within) {
        try {
            const sim::RunResult result = chip.RunFor(within, done);
            if (result.kind == sim::RunResult::kStopped)
                Fail(result.message);
            return result.kind == sim::RunResult::kDone;
        } catch (const sim::Failure& failure) {
            // The models refused what the firmware did with them.
            Fail(failure.what());
        }
    }

    [[noreturn]] void Fail(const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        for (const auto& c : chip.cores())
            std::fprintf(stderr, "%s\n", c->Report().c_str());
        std::abort();
    }
};

}  // namespace lumen_fuzz
