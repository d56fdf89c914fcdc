#pragma once

// Where the filters below the flow read the newest regions of interest of a camera (faces, for
// one): the flow's region-of-interest service is it; without one there are none.

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"
#include "camera/records/roi.h"

class CFaceRegionSource : public CProvider<CFaceRegionSource> {
public:
    // The newest record of region kind `kind` on the camera's ring: 0, or -1 when there is none.
    virtual int NewestRegions(uint32_t kind, size_t camera, _sROIInfoNode* out) = 0;

protected:
    ~CFaceRegionSource() = default;
};
