#pragma once

#include <cstddef>

#include "camera/common/util/CProvider.h"

// Where a channel's lenses stand as the lens service last heard, for the capture filters that lie
// below it.
class CLensPositions : public CProvider<CLensPositions> {
public:
    // The channel's newest stabiliser sample: its X and Y position (um). False without one.
    virtual bool LatestLensXY(size_t channel, float* x, float* y) const = 0;
    // The focal length (mm) that the channel's newest focus-lens record names; 0 without one.
    virtual float LatestLensZ(size_t channel) const = 0;

protected:
    CLensPositions() = default;
    ~CLensPositions() = default;
};
