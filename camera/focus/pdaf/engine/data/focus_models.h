// SYNTHETIC DATA. The stabiliser and distance focus models of the sensor descriptors are
// per-sensor tuning that is not available here; these stand-ins have the stated shape and ranges
// only: the H0 x-shift gain rises from +2,200 to +15,600 across the array and the H1 one falls
// from -2,100 to -16,000, the V types do the same over the rows in y, and the distance gain is a
// saddle of amplitude 10,000 about the array's centre. Replace them with measured tables.
#pragma once

#include <cstdint>

namespace PDAF::data {

inline constexpr int kNodes = 17;
using Lattice = int16_t[kNodes][kNodes];

// `from` at node 0 to `to` at node 16, along the columns or along the rows.
constexpr void Ramp(Lattice& t, int from, int to, bool alongRows) {
    for (int i = 0; i < kNodes; i++)
        for (int k = 0; k < kNodes; k++) {
            const int n = alongRows ? i : k;
            t[i][k] = static_cast<int16_t>(from + (to - from) * n / (kNodes - 1));
        }
}

constexpr void Saddle(Lattice& t, int amplitude) {
    for (int i = 0; i < kNodes; i++)
        for (int k = 0; k < kNodes; k++)
            t[i][k] = static_cast<int16_t>(amplitude * (k - 8) * (i - 8) / 64);
}

inline constexpr int kOisLow = 2200;
inline constexpr int kOisHigh = 15600;
inline constexpr int kOisLowNegative = -2100;
inline constexpr int kOisHighNegative = -16000;
inline constexpr int kDistanceGain = 10000;

}  // namespace PDAF::data
