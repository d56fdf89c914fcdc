#pragma once

// The reciprocal weights of the sub-band units (the raw stage's SBS and the colour block's
// sub-band mixer), 35 unsigned 32-bit entries.

#include <cstdint>

inline constexpr uint32_t kIspSubBandWeights[35] = {
    65536, 17476, 10082, 7085, 5461, 10486, 7282, 5578, 4520, 5699, 4599, 3855,
    3913,  3361,  2979,  7490, 5699, 4599,  3855, 4681, 3913, 3361, 3404, 2979,
    2675,  3972,  3404,  2979, 3013, 2675,  2427, 2703, 2427, 2222, 2048};
