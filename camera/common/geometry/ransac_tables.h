#pragma once

#include <array>
#include <cstdint>

inline constexpr int kRansacMaxTrials = 1000;

// Trials by GeomTransformModel and by the share of outliers in units of 1 / kTrialTableSize.
inline constexpr int kTrialTableSize = 1024;
using TrialTable = std::array<uint16_t, kTrialTableSize>;
extern const std::array<TrialTable, 3> kRansacTrials;

// Uniform in [0, 1). A fixed table makes every pass a function of its input alone.
inline constexpr int kRansacRandomCount = 1000;
extern const std::array<float, kRansacRandomCount> kRansacRandom;
