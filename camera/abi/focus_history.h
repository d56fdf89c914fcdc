// The search history of one focus window, as the focus filter's scan-history command returns it:
// an array of 16, in window order, packed at 4-byte alignment.
#pragma once

#include <cstdint>

#include "camera/abi/layout.h"

#pragma pack(push, 4)
struct sCIspAFScoreHistory {
    uint64_t score[256];  // The window's score at each frame of the search, in frame order.
    uint8_t valid;        // The window had scores in this search.
    uint8_t reserved2049[3];
};
#pragma pack(pop)
static_assert(sizeof(sCIspAFScoreHistory) == 2052);
ASSERT_OFFSET(sCIspAFScoreHistory, valid, 2048);
