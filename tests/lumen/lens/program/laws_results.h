#pragma once

// What the control laws' self-test leaves for the host: the step responses of the loops it
// closed and the time its law steps took. One record on the framework heap; its address goes out
// on "TERMINAL" once the marker is set.

#include <cstdint>

inline constexpr uint32_t kLensLawsMarker = 0x4C415753;
inline constexpr char kLensLawsAnnouncement[] = "LENS LAWS: results at ";
inline constexpr uint32_t kLensLawsTicks = 300;

struct sLensLawsResults {
    uint32_t marker;
    uint32_t ticks;
    // The focus loop (the MTM law on a 70 Hz, Q 0.9, unit-gain lens read one tick late) after a
    // 50 um step, in 1/256 um, tick by tick.
    float focusPosition[kLensLawsTicks];
    // One stabiliser axis (the first module type on its two-mode axis, one tick late) after a
    // step of 6400 position units.
    float oisPosition[kLensLawsTicks];
    // Counter time of all the law steps and of as many plant steps alone, in nanoseconds.
    uint64_t focusLoopNs, oisLoopNs, plantOnlyNs;
};
