#pragma once

#include "camera/common/util/CProvider.h"

// The newest gravity vector of the motion service, for the filters that lie below it.
class CGravitySource : public CProvider<CGravitySource> {
public:
    // The unit vector of the newest motion sample, in the device's axes. False without one.
    virtual bool LatestGravity(float* x, float* y, float* z) const = 0;

protected:
    CGravitySource() = default;
    ~CGravitySource() = default;
};
