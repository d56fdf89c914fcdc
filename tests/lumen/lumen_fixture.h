#pragma once

// One Lumen on the chip: its RAM, the memory the host shares with it, its blocks (with the ISP's
// timers, pads, I2C controllers and receivers, and the SoC's first SPMI bus) and the host.

#include <deque>
#include <map>
#include <memory>

#include "camera/image/lumen.h"
#include "kfx/abi/memory_map.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/line.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/devices/lumen/generic_timers.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/lumen_host.h"
#include "sim/scenario/scenario.h"

namespace lumen_tests {

inline constexpr uint64_t kIspPadsOffset = 0x4000;
inline constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
inline constexpr uint64_t kLpdpBase = 0x2'2BC1'0000;
inline constexpr uint64_t kLpdpSize = 0x15'0000;
inline constexpr uint32_t kSpmiConfigBase = 0x3010'0000;
inline constexpr uint32_t kSpmiBus0 = 0x3010'4000;
inline constexpr unsigned kSpmiLine = 29;
inline constexpr uint64_t kSharedBase = 0x1000'0000;
// Large enough for a stream's raw frames beside the extra heap.
inline constexpr uint64_t kSharedSize = 0x1000'0000;

class Lumen : public sim::ScenarioTest {
protected:
    Lumen() : Lumen("lumen") {}
    // Another image linked like Lumen; on the native core Lumen's own start-up stands in.
    explicit Lumen(const char* image)
        : ScenarioTest({.name = image, .entry = &lumen_native_entry}) {}
    // Another image linked like Lumen, with a start-up of its own on the native core.
    Lumen(const char* image, void (*nativeEntry)())
        : ScenarioTest({.name = image, .entry = nativeEntry}) {}

    uint64_t ramBase() const {
        return kind() == sim::CoreKind::kNative ? kNativeRamBase : kLumenRamBase;
    }

    void Start(sim::host::LumenHost::Config config = {}) {
        if (kind() == sim::CoreKind::kNative) {
            AddRam("lumen", ramBase(), kLumenRamSize);
            AddRam("shared", kSharedBase, kSharedSize);
        } else {
            // The emulated core takes its RAM from one block.
            sim::Ram& ram = chip().AddRam("lumen", kLumenRamSize + kSharedSize);
            bus().MapRam(ramBase(), ram, 0, kLumenRamSize);
            bus().MapRam(kSharedBase, ram, kLumenRamSize, kSharedSize);
        }
        bus().Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize,
                  controller);
        // The doorbell block holds the ISP's timers, clock gates and control.
        ispTimers = std::make_unique<sim::camera::IspTimers>(clock());
        doorbells.CarryIsp(*ispTimers, ispGates, ispControl);
        bus().Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
        // The ISP's pads beside it, its four I2C controllers and its display-port receiver; the
        // SoC's first SPMI bus.
        bus().Map(sim::lumen::kDoorbellBase + kIspPadsOffset, sim::camera::IspPads::kSize, ispPads);
        for (unsigned n = 0; n < 4; n++) {
            auto& port = i2c.emplace_back("i2c", clock(), i2cWires.emplace_back(clock()));
            bus().Map(kI2cBase + n * 0x1000, sim::camera::I2cController::kSize, port);
            port.interrupt().Watch([this, n](bool high) { controller.SetLine(n, high); });
        }
        bus().Map(kLpdpBase, kLpdpSize, lpdp);
        bus().Map(kSpmiConfigBase, 0x1000, spmiConfig);
        spmi = std::make_unique<sim::camera::SpmiController>("spmi0", clock());
        bus().Map(kSpmiBus0, sim::camera::SpmiController::kSize, *spmi);
        spmi->interrupt().Watch([this](bool high) { controller.SetLine(kSpmiLine, high); });
        bus().Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
        bus().Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
        bus().Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
        controller.output().Watch([this](bool high) { core().interrupt().Set(high); });
        // The ISP's blocks; their interrupt lines are the controller's lines of the same number.
        isp = std::make_unique<sim::camera::Isp>(clock(), bus(), [this](unsigned n) -> sim::Line& {
            auto [at, made] = ispLines.try_emplace(n, "isp-line");
            if (made)
                at->second.Watch([this, n](bool high) { controller.SetLine(n, high); });
            return at->second;
        });
        // The kernel's tick comes from the physical timer: the native core has it as a model, the
        // emulated core of its own.
        if (kind() == sim::CoreKind::kNative) {
            timers = std::make_unique<sim::lumen::GenericTimers>(core());
            for (unsigned t = 0; t < 2; t++)
                timers->output(t).Watch([this, t](bool high) {
                    ticks += t == 0 && high;
                    controller.SetTimer(t, high);
                });
        } else {
            static_cast<sim::emulated::EmulatedCore&>(core()).timerOutput().Watch(
                [this](bool high) {
                    ticks += high;
                    controller.SetTimer(0, high);
                });
        }
        config.sharedBase = kSharedBase;
        config.sharedSize = kSharedSize;
        config.physicalBase = static_cast<uint32_t>(ramBase());
        host = std::make_unique<sim::host::LumenHost>(bus(), doorbells, config);
        Boot();
    }

    // Runs until start-up is over: the host released the firmware and the report is printed.
    testing::AssertionResult BootUp() {
        return RunUntil(
            [this] {
                return host->released() &&
                       host->TerminalText().find("mmu logger") != std::string::npos;
            },
            sim::Milliseconds(200));
    }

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
    uint64_t ticks = 0;  // rising edges of the kernel's tick timer
    std::unique_ptr<sim::host::LumenHost> host;
};

}  // namespace lumen_tests
