// The walk of the pixel engine over one half's planes: two cursors (sub-channels A and B) that
// step through the FPC and AFE rows of the half's part of an update, as the pattern interleaves
// its phase rows. Built from the input geometry of the half; the statistics rows and the line
// gatherers advance the cursors by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"

namespace PDAF::PixelEngine {

struct PlaneCursor {
    uint32_t width;      // phase pixels a row; 0 when the sub-channel is absent
    int32_t rowCounter;  // -1 when absent
    int32_t channel;     // phase channel 0 to 3; -1 when absent
    uint32_t skip;       // row steps left at the plane's edge rate
    // Positions in the planes, in bytes from each plane's start (so that a cursor stepped past
    // the last row still names no memory). No FPC position in the AFE-only layouts.
    bool hasFpc;
    size_t fpcOffset;
    size_t afeOffset;
};

struct PlaneWalk {
    uint32_t pattern;
    uint32_t rows;          // geometry rows of the half's part
    uint32_t fpcStride[2];  // FPC row lengths in 16-bit words, alternating
    size_t afeRowBytes;     // one AFE row
    PlaneCursor a;
    PlaneCursor b;
};

// Both halves' walks for the FPC layouts (0, 1). Pattern 4 has no FPC walk: refused (false) with
// both walks empty, so that nothing is visited.
bool SetupPlanes(uint32_t pattern, const Geometry::AFE geometry[2], PlaneWalk walks[2]);
// Both halves' walks for the AFE-only layouts (2, 3).
void SetupPlanesAFE(uint32_t pattern, const Geometry::AFE geometry[2], PlaneWalk walks[2]);

// One row step of a cursor.
void AdvanceA(PlaneWalk& walk);
void AdvanceB(PlaneWalk& walk);

}  // namespace PDAF::PixelEngine
