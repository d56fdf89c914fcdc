#pragma once

#include <cstddef>

#include "camera/common/util/CProvider.h"

// The focal lengths of a channel's lens as the lens service holds them, for the filters that lie
// below it.
class CLensFocalLengths : public CProvider<CLensFocalLengths> {
public:
    // The channel's newest sample: its first and second focal length (mm). False without one.
    virtual bool LatestFocalLengths(size_t channel, float* first, float* second) const = 0;

protected:
    CLensFocalLengths() = default;
    ~CLensFocalLengths() = default;
};
