// Which parts of the picture phase-detection focus measures. A channel's ROI manager holds the ROIs
// the rest of the camera supplies (a default ROI, a tap ROI, detected objects), tracks the objects
// from one delivery to the next, rejects those too small, too far off the focus rectangle or of a
// disabled category, and hands the scene up to a few ROIs, best first, with the clip rectangle
// (the AFE window) that its regions are tiled within.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

// The upper four bits are the class (0 ordinary, 1 tap, 2 object), the lower four an index (for
// objects, the category).
enum RoiType : uint8_t {
    NOTSET = 0,
    DEFAULT = 15,
    TAP = 31,
    HUMAN_FACE = 32,
    HUMAN = 33,
    PET = 34,
    SALIENCY = 35,
};
inline constexpr unsigned RoiClass(uint8_t type) {
    return type >> 4;
}
inline constexpr unsigned RoiCategory(uint8_t type) {
    return type & 0x0F;
}
inline constexpr unsigned kClassOrdinary = 0, kClassTap = 1, kClassObject = 2;
const char* RoiTypeName(uint8_t type);

class ROIManager {
public:
    struct Roi {
        RoiType type;
        Rect rect;  // sensor pixels
        float weight;
        uint8_t eligible;
    };
    struct Object {
        Roi roi;
        int32_t score;  // tracking score
        uint8_t valid;
        uint8_t rejected;
    };
    static constexpr int kMaxObjects = 10;
    static constexpr int kCategories = FocusTuning::kObjectCategories;

    ROIManager();
    virtual ~ROIManager() = default;

    void setObjects(int count, const Roi* objects);
    void applyObjectSizeConstraint(const FocusTuning& tuning);
    int get(const FocusTuning& tuning, unsigned afeMode, const Rect& visible, int maxRois, Roi* out,
            Rect& clip) const;
    Roi getDefault(const Vector2& minSize, const Vector2& maxSize, const Rect& visible) const;

    int32_t intent;
    Roi defaultRoi;
    Roi tapRoi;
    Object objects[kMaxObjects];
    uint32_t categoryMask;
    Rect afRect;
    MiniMap miniMap;

private:
    int FitWindow(const FocusTuning::AfeWindow& window, const Rect& visible, Roi* rois, int count,
                  Rect& clip) const;
};

}  // namespace PDAF
