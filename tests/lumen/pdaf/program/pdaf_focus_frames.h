#pragma once

// One phase-detection frame as a channel measures it, built the same on every core: the depth
// engine's shift map of a subject whose lens error is `defocus` codes, set up for the scene's
// region, measured by the pixel engine, folded into the scene and judged by the focus
// controller.

#include <cstddef>
#include <cstdint>

inline constexpr int kPdafFocusFrames = 8;
inline constexpr size_t kPdafFocusMapBytes = 100 * 75 * 2;

struct sPdafFocusFrame {
    uint32_t status;
    float targetPosition;
};

class PdafFocusLoop;

// Everything on the framework heap; null when it is short.
PdafFocusLoop* PdafFocusLoopCreate();
// One frame with the lens at `lens` and the subject sharp at `sharp`.
sPdafFocusFrame PdafFocusFrameRun(PdafFocusLoop& loop, uint16_t lens, uint16_t sharp);
