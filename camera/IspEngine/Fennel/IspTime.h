#pragma once

// The ISP time code, which counts 6000 ticks a millisecond, as the configuration driver reads it;
// 0 before the driver exists.

#include <cstdint>

#include "camera/common/util/isp_clock.h"

inline uint64_t IspTimeCode() {
    const CIspTimeCodeSource* source = CIspTimeCodeSource::Provider();
    if (!source) {
        return 0;
    }
    uint32_t low = 0, high = 0;
    source->TimeCodeGet(&low, &high);
    return uint64_t{high} << 32 | low;
}
