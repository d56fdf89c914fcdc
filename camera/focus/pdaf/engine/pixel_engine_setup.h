#pragma once

// Turns an update's geometry and frame information into the parameters the pixel engine reads.

#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF {

// Fills `update.context` (and `zeroShiftDefocus`) from the update's rectangles, tile size and
// grid and frame, which the caller has set on a cleared update. `roiType` is the region's type
// (its upper four bits the class). A shift-map window whose cells would not fit the region's
// tile grid (or the engine's 128 cells) is refused: the context is left without a window, so the
// engine measures nothing, and the call returns false.
bool UpdateSetup(const Sensor& sensor, unsigned layout, uint8_t roiType, bool refine,
                 uint8_t flowReplacePolicy, const MiniMap& miniMap, Update& update);

namespace PixelEngine {
// Lays the correlation pass's line and span buffers out in the scratch area from the two plans:
// three line buffers, then two span buffers, the first 16 bytes past an aligned start.
void SetupBuffers(Context* ctx);
}  // namespace PixelEngine

}  // namespace PDAF
