#pragma once

// The analog-gain table that the OV9762 and the OV6211 share: {gain code for 0x350B, gain in 8.8
// fixed point}, 256 = 1.0x.

#include <array>
#include <cstdint>

namespace ov_gain {

struct sGainRow {
    uint8_t code;
    uint16_t gain;
};

inline constexpr std::array<sGainRow, 64> kTable = {{
    {16, 256},   {17, 272},   {18, 290},   {19, 305},   {20, 327},   {21, 341},   {22, 356},
    {23, 371},   {24, 387},   {25, 403},   {26, 413},   {27, 436},   {28, 450},   {29, 477},
    {30, 483},   {31, 499},   {32, 517},   {33, 560},   {35, 585},   {37, 618},   {39, 650},
    {41, 675},   {43, 707},   {45, 755},   {47, 779},   {49, 811},   {51, 843},   {53, 875},
    {55, 907},   {57, 939},   {59, 979},   {61, 1001},  {63, 1029},  {65, 1100},  {69, 1167},
    {73, 1231},  {77, 1289},  {81, 1361},  {85, 1418},  {89, 1481},  {93, 1554},  {97, 1624},
    {101, 1685}, {105, 1749}, {109, 1803}, {113, 1877}, {117, 1937}, {121, 2001}, {125, 2041},
    {129, 2178}, {137, 2311}, {145, 2440}, {153, 2567}, {161, 2699}, {169, 2820}, {177, 2948},
    {185, 3087}, {193, 3211}, {201, 3338}, {209, 3471}, {217, 3589}, {225, 3718}, {233, 3842},
    {241, 3963},
}};

// The code of the first row whose successor's gain is above `gain`, which becomes that row's
// gain; the last row at or above its gain.
constexpr uint8_t Query(uint16_t& gain) {
    for (size_t i = 0; i + 1 < kTable.size(); i++) {
        if (kTable[i + 1].gain > gain) {
            gain = kTable[i].gain;
            return kTable[i].code;
        }
    }
    gain = kTable.back().gain;
    return kTable.back().code;
}

}  // namespace ov_gain
