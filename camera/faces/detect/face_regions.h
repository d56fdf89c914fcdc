#pragma once

// Where the attention filter hands each infrared frame's face on as a region of interest. The
// flow's region-of-interest service is it; without one the region goes nowhere.

#include <cstdint>

#include "camera/common/util/CProvider.h"
#include "camera/records/roi.h"

class CFaceRegionSink : public CProvider<CFaceRegionSink> {
public:
    // The ring of region kind `kind` takes the node; -1 when it has none for its camera.
    virtual int AddFaceRegion(uint32_t kind, const _sROIInfoNode& node) = 0;

protected:
    ~CFaceRegionSink() = default;
};
