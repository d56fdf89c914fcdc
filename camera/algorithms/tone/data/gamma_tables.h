// Transfer curves of 257 entries, indexed by k for the input k / 256.
#pragma once

#include <array>
#include <cstdint>

#include "camera/algorithms/tone/tone_records.h"

using ToneCurve257 = std::array<uint16_t, kToneCurveEntries>;

// The Rec. 709 transfer curve scaled to 65280: 65280 V(k / 256) rounded, halves up, with
// V(L) = 4.5 L below 0.018 and 1.099 L^0.45 - 0.099 above.
extern const ToneCurve257 _baseGammaTable1;

// 65535 sqrt(k / 256), rounded.
extern const ToneCurve257 _sqrtToneCurve;
