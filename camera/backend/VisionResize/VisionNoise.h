#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

struct sMetaData;

// The sensor noise of a frame as the VHDR program's noise filter needs it: the standard deviation
// at the 33 levels 0, 32, ..., 1024 of a 10-bit signal, for the frame's sensor and gains. Made by
// whoever owns the noise models; without one the filter's noise table is zero.
class CVisionNoiseSource : public CProvider<CVisionNoiseSource> {
public:
    static constexpr size_t kLevels = 33;
    virtual void VisionNoiseStd(const sMetaData& meta, uint32_t* out) = 0;

protected:
    ~CVisionNoiseSource() = default;
};
