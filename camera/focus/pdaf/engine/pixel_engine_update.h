// One measurement of phase-detection focus: the chunk of a focus region that a pixel-engine run
// measures on one frame, the frame's information and the engine's context. A remote run hands the
// host the record's address, so its bytes are fixed; the task pool allocates it in shared memory.
// The saliency mini-map that the ROI manager keeps and the update set-up copies into the context
// is here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

struct MiniMap {
    uint64_t sourceId;  // the camera channel whose saliency it is
    uint64_t sequence;  // the saliency frame it came from
    int32_t width;      // cells
    int32_t height;
    uint64_t stride;  // bytes per row
    Rect rect;        // the sensor area it covers
    uint8_t low;
    uint8_t high;
    uint8_t cells[PixelEngine::kMiniMapBytes];

    // Keeps as many whole rows as fit the cells, shrinking the rectangle's height to match.
    void set(uint64_t sourceId, uint64_t sequence, const Vector2& size, uint64_t stride,
             const Rect& rect, uint8_t low, uint8_t high, const uint8_t* cells);
    void clear(bool cells);
};
static_assert(offsetof(MiniMap, rect) == 32 && offsetof(MiniMap, cells) == 50 &&
              sizeof(MiniMap) == 6200);

// The input layouts of an update (the engine's): how many planes each has and its name.
using PixelEngine::kLayoutAfe;
using PixelEngine::kLayoutAfeDual;
using PixelEngine::kLayoutFpcAfe;
using PixelEngine::kLayoutFpcAfeDual;
using PixelEngine::kLayoutShiftMap;
using PixelEngine::Layout;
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
