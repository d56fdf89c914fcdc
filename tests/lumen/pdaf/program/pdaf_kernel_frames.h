#pragma once

// Fixed updates for the pixel engine, built the same on every core, one for each arrangement of
// the statistics pass's visit:
//   0  the horizontal two-pixel pattern in the AFE layout, a textured line pair at a lag;
//   1  the H/V pattern in the FPC+AFE layout, sub-channel rows A then B;
//   2  the same planes as the pattern whose rows come B then A;
//   3  the same planes as the single-row pattern, every row sub-channel A;
//   4  the vertical-pair pattern in the AFE layout, each site a flow record and a level record;
//   5  the two-pixel pattern in the AFE-DUAL layout, a row crossing the half boundary mid-tile.
// All carry pseudo-random phase records over a texture and are correlated. The records avoid the
// two inputs on which the scalar and the vector engine differ (F0 with a non-zero count field, a
// magnitude of 4096).

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine.h"

inline constexpr int kPdafKernelFrames = 6;
inline constexpr size_t kPdafKernelPlaneBytes = 32 * 1024;

// Fills the context (cleared here) and the two planes' storage (kPdafKernelPlaneBytes each) of
// frame `n` for `engine`; the run calls the layout's entry point on them.
void PdafKernelFrameBuild(int n, PDAF::PixelEngine::Engine engine, PDAF::PixelEngine::Context& ctx,
                          uint8_t* plane0, uint8_t* plane1, PDAF::PixelEngine::Plane planes[2]);
void PdafKernelFrameRun(PDAF::PixelEngine::Context& ctx, const PDAF::PixelEngine::Plane planes[2]);

// Frame 0's line pair with nothing but the lines: the right pixel lags the left by `lag`
// upsampled samples, and no record carries a phase estimate. Run it with PdafKernelFrameRun.
void PdafKernelLagBuild(int32_t lag, PDAF::PixelEngine::Engine engine,
                        PDAF::PixelEngine::Context& ctx, uint8_t* plane0, uint8_t* plane1,
                        PDAF::PixelEngine::Plane planes[2]);
