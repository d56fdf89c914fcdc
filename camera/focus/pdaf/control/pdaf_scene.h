// A channel's memory of what phase detection has measured. The scene owns up to three focus
// regions, chosen each frame from the ROI manager's list; it folds each finished pixel-engine
// update into the region it measured, and condenses all regions into two defocus estimates for
// the focus controller: the main one from every tile, and the correction one from the regions'
// core tiles, which accumulates only while the engine refines and no contrast sweep runs. Each
// estimate comes from histograms of tile defocus, one per region class, weighted together and
// filtered in time with a strength that follows scene change, noise and object stability. Lens
// moves shift everything, so that defocus stays relative to the current lens position.
#pragma once

#include <cstdint>

#include "camera/focus/pdaf/control/pdaf_region.h"
#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/engine/pdaf_histogram.h"

namespace PDAF {

struct SceneDefocus {
    uint8_t roiType;
    int32_t total;
    int32_t totalValid;
    int32_t totalConf;
    float percentile;
    float defocus;        // lens codes: the target is the lens position plus this
    uint32_t flareLevel;  // running average, x16
    uint8_t corrHisto;    // correction result only: its filtered histogram is usable
};

struct SceneInfo {
    int32_t lensPosition;          // -1: none
    Histogram classHistograms[3];  // ordinary, tap, object
    Histogram coreHistograms[3];
    float objectWeight;
    Histogram combined;
    Histogram combinedFiltered;
    Histogram coreCombined;
    Histogram coreCombinedFiltered;
    SceneDefocus estimate;
    SceneDefocus estimateWeighted;
    SceneDefocus result;
};

class Scene {
public:
    static constexpr int kRegions = 3;
    struct InFocus {
        uint8_t roiType;
        int32_t roiIndex;  // always -1
        Rect regionRect;
        Rect inFocusRect;
        Rect spare;  // stays zero
    };

    Scene();
    virtual ~Scene();

    void clear();
    void setRegions(const Sensor& sensor, Intent intent, unsigned afeMode, const Rect& visible,
                    const ROIManager& rois, Rect& clip);
    void setRegion(int index, const Sensor& sensor, const Rect& clip, const Rect& roi, RoiType type,
                   bool reset);
    void update(const FocusTuning& tuning, Intent intent, const Update& u, bool weightMapEnabled,
                bool ignoreUpdates);
    Region* getNextRegionToUpdate(const Rect& visible);
    void info(uint64_t channel) const;

    int32_t debugFlags;
    Region regions[kRegions];
    SceneInfo main;
    SceneInfo corr;
    uint32_t objectWidth;
    uint32_t objectHeight;
    uint32_t objectAverageWidth;
    uint32_t objectAverageHeight;
    int32_t objectStability;  // 256 = the object's size is steady
    InFocus inFocus;
    int32_t histoIIRoverride;  // -1 adaptive, 0 no filtering, above 0 a fixed coefficient

private:
    struct InfoInputs {
        Intent intent;
        const FrameInfo* frame;
        float zeroShift;
        uint32_t level;
        float fallback;
        float pct;
        bool useNoiseFloor;
        bool adaptive;
        bool useLuxOffset;
        bool weighted;
        bool useCorr;  // the tiles' correlation estimates instead of their flow estimates
    };
    void updateInfo(SceneInfo& s, const InfoInputs& in);
    void accumulate(bool coreOnly, bool useCorr, Histogram (&h)[3]) const;
    void updateObjectSize();
    void updateInFocusROI();
    void filter(bool adaptive, const Histogram& source, Histogram& acc, float strength) const;
};

}  // namespace PDAF
