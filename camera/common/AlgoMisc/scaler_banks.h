// The scalers' polyphase filters. Phase p of 16 is the nine-tap kernel for the position
// 3.5 + p / 16, and sums to kScalerUnity. A bank holds tap 0 of every phase, then tap 1, and so on.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kScalerTaps = 9;
inline constexpr int kScalerUnity = 8192;

inline constexpr int kFSCLPhases = 16;
inline constexpr int kFSCLSets = 15;
using FSCLBank = std::array<int16_t, kScalerTaps * kFSCLPhases>;

// The back-end scaler mirrors phases 1 to 7 itself. Phases 0 and 8 are symmetric and share column
// 0: taps 0 to 3 of the first, taps 4 to 8 of the second.
inline constexpr int kBESColumns = 8;
inline constexpr int kBESSets = 14;
using BESBank = std::array<int16_t, kScalerTaps * kBESColumns>;

extern const std::array<FSCLBank, kFSCLSets> mGentleFlatCoeffTable;
extern const std::array<BESBank, kBESSets> mBESCoeffTable;
extern const std::array<BESBank, kBESSets> mBESCoeffTable4Taps;  // taps 2 to 5 only

// The largest ratio (Q16) of each set from set 2 on; the last set takes whatever is larger.
inline constexpr int kScalerFirstReducingSet = 2;
inline constexpr uint32_t kScalerRatioOne = 65536;
inline constexpr uint32_t kBESRatioLimits[] = {67535,  69501,  74744,  87196,  109478, 116556,
                                               120160, 123503, 131105, 183534, 235962};
inline constexpr uint32_t kFSCLRatioLimits[] = {67535,  69501,  74744,  87196,  109478, 116556,
                                                120029, 123503, 131105, 144212, 183533, 196641};
