/*
 * Holds constant exposure and gain tables and hands them out by table type, by preview channel or
 * as the single preview alternative. A lookup picks a static array and wraps it in a descriptor of
 * pointer and count, through Plain for a table alone or Paired for one that comes with a second
 * table. The descriptors point into static storage, so a caller may keep them and has nothing to
 * free. The two tile maps at the end are read directly, without a getter.
 */
#include "camera/algorithms/exposure/data/ae_tables.h"

#include <iterator>

namespace {

// In this and the other tables the first value rises strictly from entry to entry and the third is
// 0. The second need not rise: here it goes 512, 384, 341 and back to 512, so a search can rely
// only on the first value.
constexpr sCAEExpGainEntry kType0[] = {
    {8333333, 512, 0},    {16666666, 384, 0},    {25000000, 341, 0},
    {30000000, 512, 0},   {60000000, 1280, 0},   {100000000, 1194, 0},
    {120000000, 1092, 0}, {245000000, 24576, 0}, {256666666, 24576, 0},
};
constexpr sCAEExpGainEntry kType1[] = {
    {8333333, 2048, 0},  {16666666, 5120, 0},  {25000000, 4778, 0},
    {30000000, 8192, 0}, {60000000, 24576, 0}, {71666666, 24576, 0},
};
constexpr sCAEExpGainEntry kType2Platform161[] = {
    {8333333, 512, 0},    {16666666, 384, 0},    {25000000, 341, 0},
    {30000000, 512, 0},   {60000000, 1280, 0},   {100000000, 1194, 0},
    {120000000, 1092, 0}, {125000000, 24576, 0}, {128333333, 24576, 0},
};
constexpr sCAEExpGainEntry kType2[] = {
    {8333333, 256, 0},   {16666666, 2048, 0},  {30000000, 2560, 0},
    {38333333, 3072, 0}, {121666666, 4367, 0}, {128333333, 4367, 0},
};
constexpr sCAEExpGainEntry kType3Platform161[] = {
    {833333, 512, 0},
    {8333333, 4096, 0},
    {16666666, 16384, 0},
    {20833333, 16384, 0},
};
constexpr sCAEExpGainEntry kType3[] = {
    {833333, 512, 0},    {6666666, 4096, 0},   {13333333, 10240, 0},
    {21666666, 9559, 0}, {30000000, 16384, 0}, {36666666, 16384, 0},
};
constexpr sCAEExpGainEntry kPreviewHighGain[] = {
    {1000000, 1024, 0}, {8333333, 2048, 0}, {25000000, 24576, 0}};
// Halves the first values of kPreviewHighGain entry by entry: 8333333 becomes 4166666. The second
// values halve too, except the last, which stays 24576.
constexpr sCAEExpGainEntry kPreviewHighGainPaired[] = {
    {500000, 512, 0}, {4166666, 1024, 0}, {12500000, 24576, 0}};
constexpr sCAEExpGainEntry kPreview[] = {{33333333, 2048, 0}, {66666666, 24576, 0}};
constexpr sCAEExpGainEntry kPreviewPaired[] = {{8333333, 2048, 0}, {16666666, 24576, 0}};
constexpr sCAEExpGainEntry kType6[] = {
    {29900000, 256, 0},  {33233333, 512, 0},   {66566666, 1024, 0},
    {99900000, 1194, 0}, {124900000, 1090, 0}, {250000000, 24576, 0},
};
constexpr sCAEExpGainEntry kType7[] = {
    {21566666, 256, 0},   {24900000, 682, 0},    {33233333, 768, 0},   {49900000, 682, 0},
    {66566666, 1920, 0},  {99900000, 1706, 0},   {124900000, 1911, 0}, {166566666, 1638, 0},
    {199900000, 1536, 0}, {250000000, 24576, 0},
};
constexpr sCAEExpGainEntry kType8[] = {
    {16566666, 256, 0}, {33233333, 512, 0}, {66666666, 24576, 0}};
constexpr sCAEExpGainEntry kType9[] = {
    {33233333, 384, 0},  {49900000, 341, 0},    {66566666, 1024, 0},
    {99900000, 1194, 0}, {124900000, 24576, 0},
};
constexpr sCAEExpGainEntry kTarget[] = {{8333333, 1024, 0}, {33333333, 256, 0}};
constexpr sCAEExpGainEntry kPreviewMode3[] = {
    {16566666, 10240, 0}, {24900000, 16384, 0}, {33233333, 32256, 0}, {41666666, 32256, 0}};
// Two entries against four in kPreviewMode3, so an index into one table does not carry over to the
// other.
constexpr sCAEExpGainEntry kPreviewMode3Paired[] = {{4066666, 1024, 0}, {8333333, 32256, 0}};
constexpr sCAEExpGainEntry kPreviewChannel02[] = {
    {4900000, 256, 0},   {8233333, 1024, 0},  {16566666, 4096, 0},
    {24900000, 4778, 0}, {33233333, 8192, 0}, {66666666, 24576, 0},
};
constexpr sCAEExpGainEntry kPreviewChannel02Paired[] = {
    {4066666, 384, 0}, {6150000, 341, 0}, {8233333, 4608, 0}, {16666666, 24576, 0}};
constexpr sCAEExpGainEntry kPreviewChannel1[] = {
    {4900000, 256, 0},   {8233333, 3072, 0},  {16566666, 2048, 0}, {24900000, 5120, 0},
    {41566666, 5734, 0}, {49900000, 5461, 0}, {58233333, 5266, 0}, {66666666, 24576, 0},
};
constexpr sCAEExpGainEntry kPreviewChannel1Paired[] = {
    {1983333, 1024, 0}, {4066666, 1536, 0}, {8233333, 3840, 0}, {16666666, 24576, 0}};
constexpr sCAEExpGainEntry kPreviewChannel4[] = {
    {8233333, 512, 0},   {24900000, 682, 0},  {33233333, 2048, 0},  {41566666, 2867, 0},
    {49900000, 3072, 0}, {58233333, 4681, 0}, {66666666, 24576, 0},
};
constexpr sCAEExpGainEntry kPreviewChannel4Paired[] = {{1983333, 512, 0},
                                                       {4066666, 384, 0},
                                                       {6150000, 341, 0},
                                                       {8233333, 512, 0},
                                                       {16666666, 24576, 0}};

// Taking the array by reference lets the compiler deduce N, so the count follows the initialiser
// when entries are added or removed. The explicit cast would silently cut the count of a table
// with more than 65535 entries.
template <size_t N>
constexpr sAEBuiltInTable Plain(const sCAEExpGainEntry (&entries)[N]) {
    return {entries, static_cast<uint16_t>(N), nullptr, 0};
}

template <size_t N, size_t M>
constexpr sAEBuiltInTable Paired(const sCAEExpGainEntry (&entries)[N],
                                 const sCAEExpGainEntry (&paired)[M]) {
    return {entries, static_cast<uint16_t>(N), paired, static_cast<uint16_t>(M)};
}

}  // namespace

// The flags matter only to their own types: other to 2 and 3, highMinGain to 4 and 5. Type 2 gives
// 9 entries with other false and 6 with it true.
sAEBuiltInTable AEBuiltInTableGet(size_t type, bool other, bool highMinGain) {
    switch (type) {
    case 0:
        return Plain(kType0);
    case 1:
        return Plain(kType1);
    case 2:
        return other ? Plain(kType2) : Plain(kType2Platform161);
    case 3:
        return other ? Plain(kType3) : Plain(kType3Platform161);
    case 4:
    case 5:
        return highMinGain ? Paired(kPreviewHighGain, kPreviewHighGainPaired)
                           : Paired(kPreview, kPreviewPaired);
    case 6:
        return Plain(kType6);
    case 7:
        return Plain(kType7);
    case 8:
        return Plain(kType8);
    case 9:
        return Plain(kType9);
    case 10:
    case 11:
    case 12:
    case 13:
        return Plain(kTarget);
    // Value-initialisation gives null pointers and zero counts, so a caller must check count
    // before it reads entries.
    default:
        return {};
    }
}

sAEBuiltInTable AEPreviewAlternativeTableGet() {
    return Paired(kPreviewMode3, kPreviewMode3Paired);
}

sAEBuiltInTable AEPreviewChannelTableGet(uint64_t channel) {
    switch (channel) {
    case 0:
    case 2:
        return Paired(kPreviewChannel02, kPreviewChannel02Paired);
    case 1:
        return Paired(kPreviewChannel1, kPreviewChannel1Paired);
    case 4:
        return Paired(kPreviewChannel4, kPreviewChannel4Paired);
    default:
        return {};
    }
}

// Weights climb from 25 at [0][0], the frame's corner, to 103 at [7][7], next to the centre.
// Indices 8 to 15 of the full table mirror as 15 - i: tile (10, 3) reads [5][3], which is 74. The
// quadrant is also symmetric across its diagonal, so rows and columns weigh alike.
const uint16_t kAECentreWeightQuadrant[8][8] = {
    {25, 30, 35, 40, 44, 47, 50, 51},  {30, 36, 42, 47, 52, 56, 59, 61},
    {35, 42, 48, 55, 61, 65, 69, 71},  {40, 47, 55, 62, 69, 74, 78, 80},
    {44, 52, 61, 69, 76, 82, 86, 88},  {47, 56, 65, 74, 82, 88, 93, 95},
    {50, 59, 69, 78, 86, 93, 98, 100}, {51, 61, 71, 80, 88, 95, 100, 103},
};

// Zone 10 is the 4 x 4 centre and zone 9 the 32 tiles along its four sides; zones 1 to 8 are
// blocks of 16 tiles that run clockwise from the left edge. The other 80 tiles belong to no zone.
// Zone 9 has twice the tiles of any other, so sums over zones compare only after division by the
// tile count.
const uint8_t kAESceneZones[16][16] = {
    {0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},
    {0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 0, 0},
    {0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 0, 0},
    {0, 0, 2, 2, 2, 2, 9, 9, 9, 9, 4, 4, 4, 4, 0, 0},
    {0, 0, 2, 2, 2, 2, 9, 9, 9, 9, 4, 4, 4, 4, 0, 0},
    {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5},
    {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5},
    {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5},
    {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5},
    {0, 0, 8, 8, 8, 8, 9, 9, 9, 9, 6, 6, 6, 6, 0, 0},
    {0, 0, 8, 8, 8, 8, 9, 9, 9, 9, 6, 6, 6, 6, 0, 0},
    {0, 0, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 0, 0},
    {0, 0, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 0, 0},
    {0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0},
};
