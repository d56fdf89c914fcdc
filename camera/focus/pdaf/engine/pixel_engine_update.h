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

struct Update {
    int32_t regionId;  // -1: a focus-map update
    Rect sensorRect;   // the sensor area the chunk's tiles cover
    Rect chunk;        // first column, first row, columns, rows, in tiles of the region
    Rect roi;
    Vector2 tileSize;  // sensor pixels
    Vector2 tileGrid;  // the whole region's columns and rows
    FrameInfo frame;
    float zeroShiftDefocus;  // the defocus a phase shift of zero converts to
    uint8_t reserved316[196];
    PixelEngine::Context context;
    uint8_t reserved520588[116];
};
static_assert(offsetof(Update, frame) == 68 && offsetof(Update, zeroShiftDefocus) == 312 &&
              offsetof(Update, context) == 512 && sizeof(Update) == 520704);

}  // namespace PDAF
