#pragma once

// A tele/wide pair whose vertical error follows the loop's own correction, frame by frame: 3000
// blocks evenly over a 1200 x 900 view, each found 4 - (the correction's vertical shift) rows
// below its place, the held frame's crop 640 wide (the fit's scale 1), both lenses still. The
// loop runs kRearFitFrames frames and keeps what each one left; built the same on every core.

#include <cstddef>
#include <cstdint>

#include "camera/depth/engine/gms_fitting.h"
#include "camera/depth/engine/pde_platform.h"

inline constexpr int kRearFitFrames = 6;
inline constexpr size_t kRearFitPoints = 3000;
inline constexpr double kRearFitVerticalError = 4;

struct sRearFitFrame {
    uint32_t noticed;  // 1 when the frame changed the correction, and the notice below went out
    uint32_t calibId;  // the notice's
    double ppxShift;
    double ppyShift;
    double inverseEflScale;
    double gmsScale;  // the loop's scale after the frame
};

// What the loop left.
struct sRearFitResults {
    uint32_t loopReady;  // the fitting set's buffers were had
    sRearFitFrame frame[kRearFitFrames];
};

// The pair's kRearFitPoints matches while the correction's vertical shift is `ppyShift`.
void RearFitPairBuild(double ppyShift, sCIspGMSPoint* points);

// The loop's frames, each fitted in a set taken from `memory`, the matches built in `points`
// (kRearFitPoints of them).
void RearFitRun(CPDEPlatform& memory, sCIspGMSPoint* points, sRearFitResults& results);
