/*
 * Works out in integers how far a flash affects a still's shading. A centre-weighted mean of the
 * luminance grid gives a brightness, which is then mapped to a share of the flash calibration; the
 * flash's level separately sets a strength.
 */
#include "camera/algocontrol/Fennel/still_shading.h"

#include <algorithm>

namespace algocontrol::fennel {

namespace {

// The upper-left quarter of the weights; the other three mirror it about the centre lines.
constexpr uint16_t kQuarterWeights[8][8] = {
    {22, 33, 48, 65, 84, 101, 115, 122},      {33, 51, 74, 101, 130, 157, 178, 189},
    {48, 74, 108, 148, 189, 228, 259, 276},   {65, 101, 148, 202, 259, 312, 354, 377},
    {84, 130, 189, 259, 332, 401, 454, 484},  {101, 157, 228, 312, 401, 484, 548, 583},
    {115, 178, 259, 354, 454, 548, 621, 661}, {122, 189, 276, 377, 484, 583, 661, 704},
};

constexpr uint32_t Weight(size_t row, size_t column) {
    const size_t r = row < 8 ? row : 15 - row;
    const size_t c = column < 8 ? column : 15 - column;
    return kQuarterWeights[r][c];
}

constexpr uint32_t WeightSum() {
    uint32_t sum = 0;
    for (size_t r = 0; r < kStillLumaGridSide; r++)
        for (size_t c = 0; c < kStillLumaGridSide; c++)
            sum += Weight(r, c);
    return sum;
}
// The exact sum makes the shift by 16 a true mean: a uniform grid of 700 gives 700.
static_assert(WeightSum() == 65536);

constexpr uint32_t kBrightnessMax = 1024;
constexpr uint32_t kBrightnessDark = 300;
constexpr uint32_t kFlashLevelMax = 9;

}  // namespace

uint32_t StillFlashBrightness(const uint16_t* grid) {
    uint64_t sum = 0;
    for (size_t r = 0; r < kStillLumaGridSide; r++)
        for (size_t c = 0; c < kStillLumaGridSide; c++)
            sum += uint64_t{Weight(r, c)} * grid[r * kStillLumaGridSide + c];
    return static_cast<uint32_t>(std::min<uint64_t>(sum >> 16, kBrightnessMax));
}

uint16_t StillFlashLevel(uint32_t h) {
    if (h <= kBrightnessDark)
        return 0;
    // Maps 300..1024 linearly onto 0..1024, as 307200 is 300 * 1024 and 724 is 1024 - 300.
    // Brightness 700 gives 409600 / 724 = 565. The upper limit comes from StillFlashBrightness,
    // not from here.
    const int32_t level = (static_cast<int32_t>(h) * 1024 - 307200) / 724;
    return static_cast<uint16_t>(level);
}

uint16_t StillFlashBlend(uint32_t flashLevel) {
    const uint32_t k = std::min(flashLevel, kFlashLevelMax);
    // Level 5 gives 4 * 32 = 128, half strength.
    return static_cast<uint16_t>(k >= 2 ? (k - 1) * 32 : 0);
}

}  // namespace algocontrol::fennel
