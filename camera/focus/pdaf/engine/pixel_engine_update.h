#pragma once

// One measurement of phase-detection focus: a chunk of tiles of a focus region (or of the focus
// map) on one frame's planes. The first 512 bytes are the channel's own description of it; the
// engine's context follows. A remote run hands the host the context's address, and the task pool
// keeps these records in host-shared memory, so the layout is fixed.

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

// The input layouts of an update: how many planes it has and which entry point runs it.
enum Layout : uint32_t {
    kLayoutFpcAfe = 0,
    kLayoutFpcAfeDual = 1,
    kLayoutAfe = 2,
    kLayoutAfeDual = 3,
    kLayoutShiftMap = 4,
};
inline constexpr uint32_t kLayoutCount = 5;

// The planes of a layout; 0 above 4.
inline uint32_t LayoutPlanes(uint32_t layout) {
    constexpr uint32_t planes[kLayoutCount] = {2, 4, 1, 2, 1};
    return layout < kLayoutCount ? planes[layout] : 0;
}
// The layout's printed name; empty above 4.
inline const char* LayoutName(uint32_t layout) {
    constexpr const char* names[kLayoutCount] = {"FPC+AFE", "FPC+AFE-DUAL", "AFE", "AFE-DUAL",
                                                 "SHIFTMAP"};
    return layout < kLayoutCount ? names[layout] : "";
}

struct Update {
    static constexpr size_t kContextOffset = 512;
    static constexpr size_t kBytes = 520704;

    int32_t regionId;  // -1 for a focus-map update
    Rect sensorRect;   // sensor pixels covered by the chunk's tiles
    Rect chunk;        // first column, first row, columns, rows, in tiles of the region
    Rect roi;          // the region in sensor pixels
    Vector2 tileSize;
    Vector2 tileGrid;  // columns and rows of the whole region
    FrameInfo frame;
    float zeroShiftDefocus;
    uint8_t reserved316[kContextOffset - 316];
    PixelEngine::Context context;
    uint8_t reserved520588[kBytes - kContextOffset - sizeof(PixelEngine::Context)];
};
static_assert(offsetof(Update, frame) == 68 && offsetof(Update, zeroShiftDefocus) == 312);
static_assert(offsetof(Update, context) == Update::kContextOffset);
static_assert(sizeof(Update) == Update::kBytes);

}  // namespace PDAF
