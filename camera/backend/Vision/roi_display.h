#pragma once

#include <cstddef>

#include "camera/common/util/CProvider.h"
#include "camera/records/roi.h"

// The debug overlays that draw regions into output frames, as the vision filters feed them. The
// region-of-interest service is it; without one nothing is drawn.
class CRoiDisplay : public CProvider<CRoiDisplay> {
public:
    // -1 for a channel or overlay out of range.
    virtual int DisplaySetNode(size_t channel, size_t displayId, const sROIDisplayNode& node) = 0;
    virtual void DisplayEnable(size_t displayId, bool on) = 0;

protected:
    ~CRoiDisplay() = default;
};
