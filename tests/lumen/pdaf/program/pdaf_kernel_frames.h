#pragma once

// Fixed updates for the pixel engine, built the same on every core: frame 0 the horizontal
// two-pixel pattern in the AFE layout, a textured line pair at a lag, correlated; frame 1 the
// H/V pattern in the FPC+AFE layout, pseudo-random phase records over a texture, with
// correlation along and across the chunk. The records avoid the two inputs on which the scalar
// and the vector engine differ (F0 with a non-zero count field, a magnitude of 4096).

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine.h"

inline constexpr int kPdafKernelFrames = 2;
inline constexpr size_t kPdafKernelPlaneBytes = 32 * 1024;

// Fills the context (cleared here) and the two planes' storage (kPdafKernelPlaneBytes each) of
// frame `n` for `engine`, and runs the engine's entry point on them.
void PdafKernelFrameBuild(int n, PDAF::PixelEngine::Engine engine, PDAF::PixelEngine::Context& ctx,
                          uint8_t* plane0, uint8_t* plane1, PDAF::PixelEngine::Plane planes[2]);
void PdafKernelFrameRun(int n, PDAF::PixelEngine::Context& ctx,
                        const PDAF::PixelEngine::Plane planes[2]);
