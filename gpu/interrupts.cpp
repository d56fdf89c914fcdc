// The GPU's two interrupt lines: the GPU's own, served on `gvx_interrupt`, and the QIC line that
// carries the thermal alarms.

#include <cstdio>

#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

bool Raster::FatalPending() {
    const uint64_t status = gpu_.Read(gpu::kInterruptStatus);
    const uint64_t fatal = (status >> 34) & (Config32(config::kVariant) == 2 ? 3 : 2);
    return fatal != 0;
}

// Interrupt context: only raise events and touch the line.
void Raster::GpuLine() {
    Raise(Thread::kInterrupt, ev::kGpuInterrupt);
    port_.SetLine(kLineGpu, false);
    if (FatalPending())
        Raise(Thread::kRecovery, ev::kRecoverFault);
}

void Raster::TakeSnapshot(FaultSnapshot& snapshot) {
    snapshot.status |= gpu_.Read(gpu::kInterruptStatus) & interruptEnable_;
    for (uint32_t i = 0; i < 7; i++)
        if (snapshot.status >> gpu::kSources[i] & 1)
            snapshot.sub[i] |= static_cast<uint32_t>(gpu_.Read(gpu::kSubStatus[i]));
}

void Raster::InterruptService() {
    // A host's recovery may power the GPU down between the line's interrupt and this service:
    // the reset has dropped what the GPU had raised, and its registers cannot be read while it is
    // off. The line is enabled again for the GPU's next interrupt.
    if (power_.Get(power::kCurrentPstate) == 0) {
        port_.SetLine(kLineGpu, true);
        return;
    }
    FaultSnapshot fresh;
    TakeSnapshot(fresh);
    if (FatalPending()) {
        Raise(Thread::kRecovery, ev::kRecoverFault);
        return;
    }
    gpu_.Write(gpu::kInterruptAck, fresh.status);
    for (uint32_t i = 0; i < 7; i++)
        if (fresh.sub[i] != 0)
            gpu_.Write(gpu::kSubAck[i], fresh.sub[i]);
    // The status acknowledge clears a source's bit whatever its sub-status still holds: a slot
    // that ends after the snapshot read its source's sub-status, and before that acknowledge, would
    // leave its sub-status bit set with no status bit to show it, and its end would never be
    // served. So each acknowledged source's sub-status is read again, and what it shows now is
    // taken and acknowledged too; an end after the status acknowledge raises the status bit again
    // and comes with the next interrupt.
    for (uint32_t i = 0; i < 7; i++) {
        if (!(fresh.status >> gpu::kSources[i] & 1))
            continue;
        const uint32_t late = static_cast<uint32_t>(gpu_.Read(gpu::kSubStatus[i]));
        if (late != 0) {
            gpu_.Write(gpu::kSubAck[i], late);
            fresh.sub[i] |= late;
        }
    }
    interruptSnapshot_.status |= fresh.status;
    for (uint32_t i = 0; i < 7; i++)
        interruptSnapshot_.sub[i] |= fresh.sub[i];
    port_.SetLine(kLineGpu, true);
    if (interruptSnapshot_.status & 0x20C04) {
        Trace(258, 0, 3, interruptSnapshot_.status);
        if (!recovering_) {
            // Counter records written from the streams must not interleave with the sampler's.
            const bool sampling = control_.Get(control::kCountersEnabled) != 0 ||
                                  (control_.Get(control::kCounterFlags) & 9) != 0;
            if (sampling) {
                Locked lock(port_, Lock::kScheduler);
                SchedulingPass();
            } else {
                SchedulingPass();
            }
        }
        Trace(259, 0, 3);
    }
    if (interruptSnapshot_.status & 0x38) {
        Trace(258, 0, 0, interruptSnapshot_.status);
        OutOfMemoryPass(true);
        Trace(259, 0, 0);
    }
    interruptSnapshot_.status &= ~0x200000000ull;
}

void Raster::QicLine() {
    port_.SetLine(kLineQic, false);
    const RegisterBlock qic = windows_[window::kQic];
    const uint32_t event = qic.Read(window::kQicEvent) & 0x1FF;
    char text[128];
    if (event != 0x19E) {
        std::snprintf(text, sizeof(text), "%s: !!! Fatal Error: QIC unexpected interupt received!",
                      "gvfQICInterruptHandler");
        port_.Abort(text);
    }
    const RegisterBlock sensors = windows_[window::kSensors];
    const uint8_t enabled = power_.Get(power::kSensorsEnabled);
    bool any = false;
    for (uint32_t s = 0; s < 8; s++) {
        if (!(enabled >> s & 1))
            continue;
        const RegisterBlock sensor = sensors.Offset(window::kSensorStride * s);
        const uint32_t alarm = sensor.Read(window::kSensorAlarm) & 0x3F000000;
        if (alarm == 0)
            continue;
        any = true;
        const auto seen = power::kSensorSeen.At(s);
        const auto armed = power::kSensorArmed.At(s);
        power_.Set(seen, power_.Get(seen) | (alarm >> 24));
        sensor.Write(window::kSensorClear, alarm);
        power_.Set(armed, power_.Get(armed) & ~(alarm >> 24));
        sensor.Write(window::kSensorAlarm, alarm);
    }
    if (!any) {
        std::snprintf(text, sizeof(text),
                      "%s: !!! Fatal Error: Received MTR Alarm interrupt from GPU but no match "
                      "found in MTR hardware!",
                      "gvfMTRAlarmHandler");
        port_.Abort(text);
    }
    auto orOf = [&](uint64_t mask) {
        uint32_t h = 0;
        for (uint32_t s = 0; s < 8; s++)
            if (mask >> s & 1)
                h |= power_.Get(power::kSensorSeen.At(s));
        return h;
    };
    const uint32_t hotBit = power_.Get(power::kSocHotBit);
    if (hotBit < 32 && (orOf(power_.Get(power::kSocHotMask)) >> hotBit & 1)) {
        Raise(Thread::kPower, ev::kThermalAlarm);
        port_.BoostPowerThread();
    } else if (orOf(power_.Get(power::kRegulatedMask)) & 1) {
        Raise(Thread::kPower, 0x800);
        for (uint32_t s = 0; s < 8; s++)
            if (enabled >> s & 1)
                power_.Set(power::kSensorSeen.At(s), 0u);
    } else {
        std::snprintf(text, sizeof(text), "%s: !!! Fatal Error: MTR Alarm interrupts not handled!",
                      "gvfMTRAlarmHandler");
        port_.Abort(text);
    }
    windows_[window::kMtr].Write(window::kMtrAck, 0x40000000u);
    port_.SetLine(kLineQic, true);
}

}  // namespace raster
