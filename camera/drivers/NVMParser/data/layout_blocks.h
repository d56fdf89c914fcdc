// The blocks that the fixed calibration layouts 2 to 7 accept, one row a block: the header word
// that holds the block's offset (the layout header's, or a dual header's for the blocks that one
// names), the bytes of the block that must lie in the image, and the revisions taken, by the
// block's first byte. A later layout that reads a newer revision of a block has a row of its own.
// Every row is looked up through the parser's bounds-checked header and offset reads, so no row
// can name a byte outside the image.
#pragma once

#include <cstddef>
#include <cstdint>

struct sLayoutBlockRow {
    uint8_t word;
    uint16_t length;
    // Accepted when the first byte, masked, lies from `low` to `high`.
    uint8_t mask;
    uint8_t low;
    uint8_t high;
};

enum class eLayoutBlock : uint8_t {
    // From the layout header.
    Fpdc1,
    BuildInfo2,
    ColorAFCal2,
    ApsCommon2,
    ColorAFCal4,
    TorvexCal4,
    ApsCommon4,
    ApsCommon7,
    DualHeader3,
    ColorAFCal6,
    TorvexCal7,
    DualHeader4,
    ApsCommon17,
    // From a dual header.
    DualColorReCal2,
    TorvexReCal3,
    DualColorReCal4,
    TorvexReCal4,
    Count,
};

inline constexpr sLayoutBlockRow kLayoutBlocks[] = {
    // word, length, mask, revisions
    {28, 58, 0xFF, 1, 1},        // Fpdc1: layout 1's defect-correction coefficients
    {6, 28, 0xFF, 2, 3},         // BuildInfo2
    {8, 20, 0xFF, 2, 2},         // ColorAFCal2
    {24, 0x101, 0xFF, 3, 4},     // ApsCommon2
    {8, 62, 0xFF, 3, 3},         // ColorAFCal4
    {22, 86, 0x7F, 4, 4},        // TorvexCal4: the top bit is a flag
    {24, 298, 0xFF, 6, 6},       // ApsCommon4
    {24, 298, 0xFF, 7, 7},       // ApsCommon7: layout 6's
    {26, 16, 0xFF, 3, 3},        // DualHeader3: layout 6's
    {8, 62, 0xFF, 6, 6},         // ColorAFCal6: layout 7's
    {22, 118, 0x7F, 7, 7},       // TorvexCal7
    {26, 16, 0xFF, 4, 4},        // DualHeader4: layout 7's
    {24, 298, 0xFF, 17, 17},     // ApsCommon17: layout 7's
    {6, 14, 0xFF, 2, 2},         // DualColorReCal2
    {10, 60, 0xF0, 0x30, 0x30},  // TorvexReCal3: revisions 0x30 to 0x3F; the quadratic model
                                 // reads 60 bytes
    {6, 8, 0xFF, 3, 3},          // DualColorReCal4
    {10, 8, 0xF0, 0x40, 0x40},   // TorvexReCal4: revisions 0x40 to 0x4F
};
static_assert(sizeof(kLayoutBlocks) / sizeof(kLayoutBlocks[0]) ==
              static_cast<size_t>(eLayoutBlock::Count));
