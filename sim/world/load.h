#pragma once

// A scripted load: how much memory traffic each device makes over time, as straight segments
// between points. It is the truth that bandwidth and energy measurements are checked against.

#include <cstdint>
#include <map>
#include <vector>

#include "sim/core/clock.h"

namespace sim::world {

class Load {
public:
    struct Point {
        Time at;
        double read_mibps;
        double write_mibps;
    };

    // Traffic of `device` ramps linearly from one point to the next and holds after the last.
    void Script(uint32_t device, std::vector<Point> points);

    // MiB/s at `t`.
    double ReadRate(uint32_t device, Time t) const;
    double WriteRate(uint32_t device, Time t) const;
    // Bytes moved from time 0 up to `t`: the integral of the rate.
    uint64_t ReadBytes(uint32_t device, Time t) const;
    uint64_t WriteBytes(uint32_t device, Time t) const;
    // The mean rate over [from, to), in MiB/s.
    double MeanRead(uint32_t device, Time from, Time to) const;
    double MeanWrite(uint32_t device, Time from, Time to) const;

    std::vector<uint32_t> devices() const;

    // Power drawn from the battery: a base plus a cost per MiB/s of all traffic.
    double PowerMilliwatts(Time t) const;
    // Energy from time 0 up to `t`, in nJ.
    double EnergyNanojoules(Time t) const;
    double base_mw = 800;
    double mw_per_mibps = 0.25;

private:
    double Rate(uint32_t device, Time t, bool write) const;
    double Integral(uint32_t device, Time t, bool write) const;  // MiB

    std::map<uint32_t, std::vector<Point>> scripts_;
};

// The rising and falling load that Warden's scenario plays: traffic climbs over the first
// quarter, holds, and falls back; it starts at `start`.
Load RisingAndFallingLoad(uint32_t device, double peak_mibps, Time duration, Time start = 0);

}  // namespace sim::world
