/*
 * Joins the chip models, the in-process firmware and the host driver on one clock and bus, passing
 * messages by direct calls. The constructor starts a service that re-arms itself until the
 * destructor cancels it; Build has to come before Boot.
 */
#include "sim/host/gpu/rig.h"

namespace sim::gpu {

Rig::Rig() {
    const BusMap map;
    bus.MapRam(kRamBase, ram);
    bus.Map(map.gpu, Gpu::kSize, gpu);
    bus.Map(map.trellis, Trellis::kSize, trellis);
    bus.Map(map.mtr, Window::kSize, mtr);
    bus.Map(map.preInactive, Window::kSize, preInactive);
    bus.Map(map.sensors, Window::kSize, sensors);
    bus.Map(map.sleepStatus, Window::kSize, sleepStatus);
    bus.Map(map.qic, Window::kSize, qic);
    mtr.SetQic(&qic);
    host.send = [this](uint64_t payload) { firmware.Deliver(payload); };
    host.resetGpu = [this] { gpu.Reset(); };
    firmware.onSend = [this](uint64_t payload) { messages.push_back(payload); };
    Serve();
}

Rig::~Rig() {
    if (service_ != 0)
        clock.Cancel(service_);
}

// The host's driver looks at its rings every 20 µs.
void Rig::Serve() {
    service_ = clock.After(Microseconds(20), [this] {
        service_ = 0;
        host.Service();
        Serve();
    });
}

// False if the firmware halted on the way, even with its ready flag set.
bool Rig::Boot() {
    firmware.Start(host.InitDataMessage());
    return !firmware.halted() && firmware.firmware().ready();
}

}  // namespace sim::gpu
