#pragma once

#include <cstdint>

// One defective pixel of a sensor. Lists of them are sorted by row, then by column.
struct sCIspStaticDPCData {
    uint16_t column;
    uint16_t row;
    uint16_t correction[3];  // The sensor drivers give 0, 255, 255.
};
static_assert(sizeof(sCIspStaticDPCData) == 10);
