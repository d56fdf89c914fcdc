#pragma once

// The focus statistics of the front-end block for one frame: the default set-up, the set-up that
// the sensor's tuning asks for at the frame's gain, and the override of the first two band-pass
// filters. The chosen filter bands are kept in the header, which the focus engine reads.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"
#include "camera/bases/CSensorTuningParam/tuning_records.h"

class CFEStatsDrv;

namespace festat {

// The band whose gain range holds `gain` (1/256), or `fallback` when none does.
template <typename Band>
uint8_t BandFor(const Band (&bands)[sAfStatsConfig::kBandCount], uint32_t gain, uint8_t fallback) {
    for (uint8_t k = 0; k < sAfStatsConfig::kBandCount; k++)
        if (bands[k].gainLow <= gain && gain <= bands[k].gainHigh)
            return k;
    return fallback;
}

// The band-pass filters 1 to 3 read the second table at the band and the two after it: a band
// that leaves no two after it is taken down to the last that does.
inline constexpr uint8_t kLastBandPassBase = sAfStatsConfig::kBandCount - 3;

// Without the sensor's record only the band state is cleared and the input chosen.
void AFStatsConfigDefault(CFEStatsDrv& drv, const sAfStatsConfig* r, _FE_3A_Stats_Fennel& hdr);

// The statistics' noise filter takes the pixels' noise at 0, 32, ..., 1024.
inline constexpr size_t kAFNoiseLevels = 33;

struct sAFTuneInputs {
    uint32_t gain;             // the frame's total gain, 1/256, within the tuning's cap
    bool tunedClips;           // the frame's focus statistics mode is 1 and no focus scan runs
    const uint16_t* noiseStd;  // 33 levels for the statistics' noise filter; null for none
};
// The noise filter comes first and is set up with or without the sensor's record; without one
// only the band state is cleared and the input chosen after it.
void AFStatsConfigTuned(CFEStatsDrv& drv, const sAfStatsConfig* r, const sAFTuneInputs& in,
                        _FE_3A_Stats_Fennel& hdr);

void AFStatsOverride(CFEStatsDrv& drv);

}  // namespace festat
