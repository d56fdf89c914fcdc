#pragma once

// The GPU firmware with its chip and its host: host RAM, the GPU and Trellis models on the
// firmware's bus, the firmware run in process, and the host's driver serving its events.

#include <memory>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/memory.h"
#include "sim/devices/gpu/gpu.h"
#include "sim/host/gpu/host.h"
#include "sim/host/gpu/in_process.h"

namespace sim::gpu {

class Rig {
public:
    static constexpr uint64_t kRamBase = 0x2000'0000;
    static constexpr uint64_t kRamSize = 16 << 20;

    Rig();
    ~Rig();

    // Lays out the host's regions; `configure` may change them before the firmware starts.
    void Build() { host.Build(); }
    // Sends the init-data message and runs the firmware until it is ready.
    bool Boot();
    bool RunUntil(const std::function<bool()>& done, Time within) {
        return firmware.RunUntil(done, within);
    }
    void RunFor(Time t) { firmware.RunFor(t); }

    Clock clock;
    Bus bus{"raster"};
    Ram ram{"host", kRamSize, kRamBase};
    Trellis trellis{clock};
    Gpu gpu{clock, trellis};
    Window mtr{Window::kMtr, "mtr"};
    Window preInactive{Window::kPreInactive, "pre-inactive"};
    Window sensors{Window::kSensors, "sensors"};
    Window sleepStatus{Window::kSleepStatus, "sleep-status", &trellis};
    Window qic{Window::kQic, "qic"};
    GpuHost host{ram, kRamBase};
    InProcessRaster firmware{clock, bus, gpu.line(), qic.line()};
    std::vector<uint64_t> messages;  // gfx_msgs from the firmware.

private:
    void Serve();
    Clock::EventId service_ = 0;
};

}  // namespace sim::gpu
