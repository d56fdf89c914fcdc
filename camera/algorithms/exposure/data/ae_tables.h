// The exposure engine's built-in tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/exposure/ae_types.h"

struct sAEBuiltInTable {
    const sCAEExpGainEntry* entries;
    uint16_t count;
    const sCAEExpGainEntry* paired;  // The short-exposure table loaded with it, or null.
    uint16_t pairedCount;
};

// Built-in table of `type`: `other` selects the tables of platforms other than 161, `highMinGain`
// those of types 4 and 5 for a minimum gain of 0x400. Type 14 has none (count 0).
sAEBuiltInTable AEBuiltInTableGet(size_t type, bool other, bool highMinGain);
// The preview table of the high-gain alternative, and of the channels of the preview session.
sAEBuiltInTable AEPreviewAlternativeTableGet();
// Count 0 for a channel without one (the channels with tables are 0, 1, 2 and 4).
sAEBuiltInTable AEPreviewChannelTableGet(uint64_t channel);

// The centre-weighted metering weights: one quadrant of a table symmetric about both centre lines.
extern const uint16_t kAECentreWeightQuadrant[8][8];

// The weight (Q8) of every tile in the face and body averages of face-weighted metering. Tuning
// would shape it; a flat 1.0 counts each tile by the area a face covers.
inline constexpr uint16_t kAEFaceObjectWeight = 256;
// The scene zones of dynamic metering, 0 for none.
extern const uint8_t kAESceneZones[16][16];
