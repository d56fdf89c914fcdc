/*
 * Answers rate, volume, power and energy queries from per-device lists of traffic points. Rate
 * interpolates the list and Integral sums the area under it; the public read and write methods
 * select a direction and convert units. Nothing is accumulated between queries, so they can be
 * made for any times in any order, and a changed script alters the answers for past times too.
 */
#include "sim/world/load.h"

#include <algorithm>

namespace sim::world {

namespace {
constexpr double kSeconds = 1e-9;  // Per unit of virtual time.
constexpr double kMiB = 1024.0 * 1024.0;
}  // namespace

void Load::Script(uint32_t device, std::vector<Point> points) {
    // Rate and Integral walk neighbouring points and rely on ascending times. The sorted list
    // replaces any earlier script of the device.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.at < b.at; });
    scripts_[device] = std::move(points);
}

double Load::Rate(uint32_t device, Time t, bool write) const {
    auto found = scripts_.find(device);
    if (found == scripts_.end() || found->second.empty())
        return 0;
    const auto& p = found->second;
    auto value = [write](const Point& x) { return write ? x.write_mibps : x.read_mibps; };
    // There is no traffic before the first point; its own value applies from exactly that time,
    // without a ramp leading up to it.
    if (t <= p.front().at)
        return t < p.front().at ? 0 : value(p.front());
    for (size_t i = 1; i < p.size(); ++i) {
        // The strict comparison means t lies at or after the previous point and before this one,
        // so the divisor is above zero even if points share a time.
        if (t < p[i].at) {
            const double f = double(t - p[i - 1].at) / double(p[i].at - p[i - 1].at);
            return value(p[i - 1]) + f * (value(p[i]) - value(p[i - 1]));
        }
    }
    return value(p.back());
}

double Load::Integral(uint32_t device, Time t, bool write) const {
    auto found = scripts_.find(device);
    if (found == scripts_.end() || found->second.empty())
        return 0;
    const auto& p = found->second;
    auto value = [write](const Point& x) { return write ? x.write_mibps : x.read_mibps; };
    double total = 0;
    for (size_t i = 1; i < p.size() && p[i - 1].at < t; ++i) {
        const Time end = std::min(t, p[i].at);
        const double a = value(p[i - 1]), b = Rate(device, end, write);
        // Rate is linear between points at distinct times, so the mean of the end rates gives the
        // exact area: 0 to 400 MiB/s over 2 s is 400 MiB.
        total += (a + b) / 2 * double(end - p[i - 1].at) * kSeconds;
    }
    // The last rate holds for good. For a script of one point, this is the whole integral.
    if (t > p.back().at)
        total += value(p.back()) * double(t - p.back().at) * kSeconds;
    return total;
}

double Load::ReadRate(uint32_t device, Time t) const {
    return Rate(device, t, false);
}
double Load::WriteRate(uint32_t device, Time t) const {
    return Rate(device, t, true);
}
uint64_t Load::ReadBytes(uint32_t device, Time t) const {
    return uint64_t(Integral(device, t, false) * kMiB);
}
uint64_t Load::WriteBytes(uint32_t device, Time t) const {
    return uint64_t(Integral(device, t, true) * kMiB);
}
double Load::MeanRead(uint32_t device, Time from, Time to) const {
    // An empty or reversed interval yields 0 instead of a division by zero or a negative span.
    return to > from ? (Integral(device, to, false) - Integral(device, from, false)) /
                           (double(to - from) * kSeconds)
                     : 0;
}
double Load::MeanWrite(uint32_t device, Time from, Time to) const {
    return to > from ? (Integral(device, to, true) - Integral(device, from, true)) /
                           (double(to - from) * kSeconds)
                     : 0;
}

std::vector<uint32_t> Load::devices() const {
    std::vector<uint32_t> out;
    for (const auto& [device, points] : scripts_)
        out.push_back(device);
    return out;
}

double Load::PowerMilliwatts(Time t) const {
    double traffic = 0;
    for (const auto& [device, points] : scripts_)
        traffic += ReadRate(device, t) + WriteRate(device, t);
    return base_mw + mw_per_mibps * traffic;
}

// The integral of PowerMilliwatts in closed form, so a change to the power formula must be made
// here as well. With the default base and no traffic, 1 s gives 800 mJ, or 8e8 nJ.
double Load::EnergyNanojoules(Time t) const {
    double traffic = 0;  // MiB
    for (const auto& [device, points] : scripts_)
        traffic += Integral(device, t, false) + Integral(device, t, true);
    // mW x s = mJ; x 1e6 for nJ.
    return (base_mw * double(t) * kSeconds + mw_per_mibps * traffic) * 1e6;
}

Load RisingAndFallingLoad(uint32_t device, double peak, Time duration, Time start) {
    Load load;
    // Reads take 60 % of the peak and writes 40 %. With a start of 0 and a duration of 8 s,
    // traffic climbs until 2 s, holds until 4 s, reaches zero at 6 s and stays there.
    load.Script(device, {{start, 0, 0},
                         {start + duration / 4, peak * 0.6, peak * 0.4},
                         {start + duration / 2, peak * 0.6, peak * 0.4},
                         {start + duration * 3 / 4, 0, 0}});
    return load;
}

}  // namespace sim::world
