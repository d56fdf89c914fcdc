#pragma once

// The contrast focus engine of the current generation: the base engine with the frame's window
// scoring taken from this generation's focus statistics.

#include <cstdint>

#include "camera/focus/engine/CAFAFE.h"

class CAFAFEFennel : public CAFAFE {
public:
    CAFAFEFennel(const char* name, CObject* parent) : CAFAFE(name, parent) {}

    // Classic statistics: per window, the two classic filter sums scaled by 2^21 over a quarter
    // of the window's pixels. The floating window is kept apart (its host score is 0); a
    // window of fewer than four pixels scores 0.
    void ComputeWeightedAFScore(sCIspMetaDataSharedAF* host, const sMetaData* meta, bool newStats,
                                void* cbafDebug, bool afTiles, bool blurM) override;

    // The classic score of one window record over `area` (a quarter of its pixels).
    static uint64_t ClassicScore(const _AF_Stat_Elem_Fennel& e, uint64_t area);
};
