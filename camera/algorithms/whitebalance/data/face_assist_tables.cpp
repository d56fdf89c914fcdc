// The face assist's built-in tuning: the white-point template, the skin-distance weights and the
// six evidence curves.

#include "camera/algorithms/whitebalance/CAWBAFEFDAssistFennel.h"

// Rows: y offsets -8 to +8 bins; columns: x offsets -2 to +2 bins.
constinit const uint16_t _fdWhiteChistDist[17][5] = {
    {0, 2, 16, 10, 0},      {0, 10, 56, 25, 0},       {0, 38, 124, 98, 2},
    {0, 75, 371, 181, 10},  {3, 107, 1111, 177, 9},   {6, 259, 1519, 610, 8},
    {7, 345, 2657, 697, 5}, {1, 991, 2660, 1135, 17}, {8, 745, 3482, 809, 14},
    {8, 508, 3819, 291, 4}, {9, 639, 2168, 497, 4},   {4, 364, 1688, 237, 1},
    {1, 402, 593, 118, 3},  {2, 112, 421, 37, 1},     {0, 57, 155, 2, 0},
    {2, 41, 34, 5, 0},      {0, 4, 12, 0, 0},
};

// Rows: y offsets -5 to +5; columns: x offsets -3 to +3.
constinit const uint16_t _fdSkinChistDist[11][7] = {
    {0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 23, 7, 0, 0},      {0, 0, 3, 135, 46, 0, 0},
    {0, 0, 21, 209, 135, 1, 0},  {0, 4, 178, 475, 243, 3, 0}, {0, 8, 274, 477, 279, 3, 0},
    {0, 6, 291, 440, 238, 1, 0}, {0, 3, 181, 195, 91, 0, 0},  {0, 1, 64, 33, 13, 0, 0},
    {0, 0, 12, 3, 1, 0, 0},      {0, 0, 0, 0, 0, 0, 0},
};

constinit const sAWBFaceAssistConfig _fdAssistedWPConfigDefault = {
    .meanDistance = {{{1.5f, 1.0f}, {3.0f, 0.5f}, {6.0f, 0.01f}}},
    .tableDistance = {{{1.5f, 1.0f}, {4.0f, 0.01f}, {6.0f, 0.00001f}}},
    .count = {{{3.0f, 0.25f}, {8.0f, 0.7f}, {16.0f, 1.0f}}},
    .spread = {{{0.5f, 1.0f}, {5.0f, 0.5f}, {8.0f, 0.1f}}},
    .minDistance = {{{0.5f, 1.0f}, {1.0f, 0.85f}, {5.0f, 0.1f}}},
    .hits = {{{0.3f, 0.5f}, {0.5f, 0.7f}, {1.0f, 1.0f}}},
};

namespace {

// Of the built-in skin-to-white table only entries 0, 1 and 105 are known; the entries between 1
// and 105 stand in on the straight line between those two until the module's own table is loaded.
constexpr sAWBSkinToWhiteEntry kFirst = {4145, 4313, 5151, 5637};
constexpr sAWBSkinToWhiteEntry kSecond = {4007, 4310, 5006, 5617};
constexpr sAWBSkinToWhiteEntry kLast = {2650, 5059, 3715, 6347};

constexpr uint16_t Between(uint16_t a, uint16_t b, size_t k) {
    const auto span = static_cast<int32_t>(kAWBSkinToWhiteEntries - 2);
    const auto at = static_cast<int32_t>(k - 1);
    return static_cast<uint16_t>(a + (static_cast<int32_t>(b) - a) * at / span);
}

constexpr sAWBSkinToWhiteTable MakeSkinToWhite() {
    sAWBSkinToWhiteTable t = {};
    t.entries[0] = kFirst;
    for (size_t k = 1; k < kAWBSkinToWhiteEntries; k++)
        t.entries[k] = {
            Between(kSecond.whiteX, kLast.whiteX, k), Between(kSecond.whiteY, kLast.whiteY, k),
            Between(kSecond.skinX, kLast.skinX, k), Between(kSecond.skinY, kLast.skinY, k)};
    return t;
}

}  // namespace

constinit const sAWBSkinToWhiteTable _skin2whiteLUTDefault = MakeSkinToWhite();
static_assert(MakeSkinToWhite().entries[1].whiteX == 4007 &&
              MakeSkinToWhite().entries[105].skinY == 6347);
