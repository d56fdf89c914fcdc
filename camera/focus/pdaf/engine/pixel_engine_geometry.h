// Where the phase pixels of one measurement update lie in the front end's AFE and FPC planes:
// for each of the frame's two plane sets, the part of the update's sensor rectangle it covers,
// the phase-pixel types in that part, and where the part's first phase pixel and rows lie in the
// FPC plane. The update set-up copies both records into the engine's context.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF::PixelEngine {

// The planes' arrangement of an update.
enum Layout : uint32_t {
    kLayoutFpcAfe = 0,
    kLayoutFpcAfeDual = 1,
    kLayoutAfe = 2,
    kLayoutAfeDual = 3,
    kLayoutShiftMap = 4,
};

struct Geometry {
    // One plane set's share of an update; all in focus-grid units but the FPC bytes.
    struct AFE {
        uint32_t planeWidth;  // phase sites per AFE row
        uint32_t planeRows;
        uint32_t left;  // the part inside the AFE rectangle
        uint32_t top;
        uint32_t right;  // exclusive
        uint32_t bottom;
        int32_t channelA;     // type of the part's first H region (0 or 1), -1 when none
        int32_t channelB;     // of its first V region (2 or 3), -1 when none
        uint32_t mode;        // the AFE mode word
        uint32_t fpcOffset;   // bytes to the part's first phase pixel in the FPC plane
        uint32_t fpcStride0;  // FPC bytes of the part's first row and of the next (rows alternate)
        uint32_t fpcStride1;
    };
};
static_assert(sizeof(Geometry::AFE) == 48);

}  // namespace PDAF::PixelEngine

namespace PDAF {

// Fills out[0] and out[1] for the update's sensor rectangle `rect` from the frame's two AFE and
// two FPC rectangles (a rectangle without area is a plane set that is absent).
void GetPixelEngineInputGeometryForCrop(const SensorDescr& descr, uint32_t layout, uint32_t mode,
                                        const Rect& rect, const Rect* afe, const Rect* fpc,
                                        PixelEngine::Geometry::AFE* out);

}  // namespace PDAF
