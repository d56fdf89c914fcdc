#pragma once

// Lumen's blocks around its core, as the scenarios and the fuzz targets lay them out: the
// interrupt controller, the doorbell block with the ISP's timers, clock gates and control, the
// ISP's pads, its four I2C controllers and its display-port receiver, the SoC's first SPMI bus,
// the clock, control and performance registers, the debug block, the ISP, the depth engine, and
// the host. The owner
// maps the RAM and the shared memory, and boots.

#include <deque>
#include <map>
#include <memory>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/core.h"
#include "sim/core/line.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "sim/devices/camera/lpdp_receiver.h"
#include "sim/devices/camera/spmi_controller.h"
#include "sim/devices/lumen/debug_block.h"
#include "sim/devices/lumen/generic_timers.h"
#include "sim/devices/lumen/lumen_models.h"
#include "sim/host/lumen/lumen_host.h"

namespace lumen_tests {

inline constexpr uint64_t kIspPadsOffset = 0x4000;
inline constexpr uint64_t kI2cBase = 0x2'2BAF'0000;
inline constexpr uint64_t kLpdpBase = 0x2'2BC1'0000;
inline constexpr uint64_t kLpdpSize = 0x15'0000;
inline constexpr uint32_t kSpmiConfigBase = 0x3010'0000;
inline constexpr uint32_t kSpmiBus0 = 0x3010'4000;
inline constexpr unsigned kSpmiLine = 29;
inline constexpr uint64_t kDepthEngineBase = 0x2'2BA0'0000;
inline constexpr unsigned kDepthDoneLine = 16;
inline constexpr unsigned kDepthGdrLine = 18;
inline constexpr uint64_t kSharedBase = 0x1000'0000;
// Large enough for the raw frames of a stream of the largest configurations (two exposures of
// full width) beside the extra heap.
inline constexpr uint64_t kSharedSize = 0x2000'0000;

struct LumenBlocks {
    // Maps the blocks on `bus` and makes the host of `config`, whose shared memory and
    // physical base this fills in. The kernel's tick comes from the physical timer: with
    // `nativeTimers` from the native core's model of it; otherwise the owner wires the emulated
    // core's own to the controller.
    void MapBlocks(sim::Clock& clock, sim::Bus& bus, sim::Core& core, uint64_t ramBase,
                   sim::host::LumenHost::Config config, bool nativeTimers) {
        bus.Map(sim::lumen::kInterruptControllerBase, sim::lumen::kInterruptControllerSize,
                controller);
        // The doorbell block holds the ISP's timers, clock gates and control.
        ispTimers = std::make_unique<sim::camera::IspTimers>(clock);
        doorbells.CarryIsp(*ispTimers, ispGates, ispControl);
        bus.Map(sim::lumen::kDoorbellBase, sim::lumen::kDoorbellSize, doorbells);
        // The ISP's pads beside it, its four I2C controllers and its display-port receiver; the
        // SoC's first SPMI bus.
        bus.Map(sim::lumen::kDoorbellBase + kIspPadsOffset, sim::camera::IspPads::kSize, ispPads);
        bus.Map(sim::lumen::kIspOverridesBase, sim::lumen::kIspOverridesSize, ispOverrides);
        for (unsigned n = 0; n < 4; n++) {
            auto& port = i2c.emplace_back("i2c", clock, i2cWires.emplace_back(clock));
            bus.Map(kI2cBase + n * 0x1000, sim::camera::I2cController::kSize, port);
            port.interrupt().Watch([this, n](bool high) { controller.SetLine(n, high); });
        }
        bus.Map(kLpdpBase, kLpdpSize, lpdp);
        bus.Map(kSpmiConfigBase, 0x1000, spmiConfig);
        spmi = std::make_unique<sim::camera::SpmiController>("spmi0", clock);
        bus.Map(kSpmiBus0, sim::camera::SpmiController::kSize, *spmi);
        spmi->interrupt().Watch([this](bool high) { controller.SetLine(kSpmiLine, high); });
        bus.Map(sim::lumen::kClockBase, sim::lumen::kClockSize, clockRegister);
        bus.Map(sim::lumen::kControlBase, sim::lumen::kControlSize, control);
        bus.Map(sim::lumen::kPerformanceBase, sim::lumen::kPerformanceSize, performance);
        bus.Map(sim::lumen::kDebugBlockBase, sim::lumen::kDebugBlockSize, debugBlock);
        debugBlock.AttachTo(core);
        controller.output().Watch([&core](bool high) { core.interrupt().Set(high); });
        // The ISP's blocks; their interrupt lines are the controller's lines of the same number.
        isp = std::make_unique<sim::camera::Isp>(
            clock, bus, [this](unsigned n) -> sim::Line& { return IspLine(n); });
        // The depth engine beside it, on lines 16 (its jobs) and 18 (its GDR jobs).
        depthEngine = std::make_unique<sim::camera::DepthEngine>(clock, IspLine(kDepthDoneLine),
                                                                 IspLine(kDepthGdrLine));
        bus.Map(kDepthEngineBase, sim::camera::DepthEngine::kSize, *depthEngine);
        if (nativeTimers) {
            timers = std::make_unique<sim::lumen::GenericTimers>(core);
            for (unsigned t = 0; t < 2; t++)
                timers->output(t).Watch([this, t](bool high) {
                    ticks += t == 0 && high;
                    controller.SetTimer(t, high);
                });
        }
        config.sharedBase = kSharedBase;
        config.sharedSize = kSharedSize;
        config.physicalBase = static_cast<uint32_t>(ramBase);
        host = std::make_unique<sim::host::LumenHost>(bus, doorbells, config);
    }

    // The controller's line `n`, which an ISP block raises.
    sim::Line& IspLine(unsigned n) {
        auto [at, made] = ispLines.try_emplace(n, "isp-line");
        if (made)
            at->second.Watch([this, n](bool high) { controller.SetLine(n, high); });
        return at->second;
    }

    // Start-up is over: the host released the firmware and the report is printed.
    bool Started() const {
        return host->released() && host->TerminalText().find("mmu logger") != std::string::npos;
    }

    sim::lumen::InterruptController controller;
    sim::lumen::DoorbellBlock doorbells{controller};
    std::unique_ptr<sim::camera::IspTimers> ispTimers;
    sim::camera::IspClockGates ispGates;
    sim::RegisterFile ispControl{"isp-control"};
    sim::RegisterFile ispOverrides{"isp-overrides"};
    sim::camera::IspPads ispPads;
    std::deque<sim::camera::I2cBus> i2cWires;
    std::deque<sim::camera::I2cController> i2c;
    sim::camera::LpdpReceiver lpdp;
    sim::RegisterFile spmiConfig{"spmi-config"};
    std::unique_ptr<sim::camera::SpmiController> spmi;
    sim::lumen::ClockRegister clockRegister{24};
    sim::lumen::ControlRegister control;
    sim::lumen::PerformanceMonitor performance;
    sim::lumen::DebugBlock debugBlock;
    std::unique_ptr<sim::lumen::GenericTimers> timers;
    std::map<unsigned, sim::Line> ispLines;
    std::unique_ptr<sim::camera::Isp> isp;
    std::unique_ptr<sim::camera::DepthEngine> depthEngine;
    uint64_t ticks = 0;  // rising edges of the kernel's tick timer
    std::unique_ptr<sim::host::LumenHost> host;
};

}  // namespace lumen_tests
