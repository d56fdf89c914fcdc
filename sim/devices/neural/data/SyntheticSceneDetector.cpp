// SYNTHETIC: see SyntheticSceneDetector.h.
#include "sim/devices/neural/data/SyntheticSceneDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace sim::neural {
namespace {

constexpr uint32_t Padded(uint32_t width) {
    return (width + 63) / 64 * 64;
}

}  // namespace

SceneDetection RunSyntheticSceneDetector(const uint8_t* argb, uint32_t width, uint32_t height,
                                         uint32_t stride, const SceneDetectorLayout& layout,
                                         std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    const auto fits = [&](const SceneTensor& t) {
        return uint64_t{t.offset} + uint64_t{t.height} * t.channels * Padded(t.width) <= out.size();
    };
    // Classes (0-5) and objectness (24-41) start far below their thresholds.
    for (uint32_t t = 0; t < kSceneDetectorOutputs; t++) {
        const SceneTensor& s = layout.tensors[t];
        if ((t < 6 || t >= 24) && fits(s))
            std::memset(out.data() + s.offset, 0x80,
                        uint64_t{s.height} * s.channels * Padded(s.width));
    }
    const auto set = [&](uint32_t t, uint32_t ch, uint32_t x, uint32_t y, int8_t v) {
        const SceneTensor& s = layout.tensors[t];
        if (!fits(s) || ch >= s.channels || x >= s.width || y >= s.height)
            return;
        out[s.offset + (uint64_t{ch} * s.height + y) * Padded(s.width) + x] =
            static_cast<uint8_t>(v);
    };
    // The luma of each cell.
    const uint32_t cw = width / kSceneCell, ch = height / kSceneCell;
    const auto luma = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = argb + uint64_t{y} * stride + 4 * x;
        return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
    };
    std::vector<double> mean(size_t{cw} * ch, 0.0);
    for (uint32_t j = 0; j < ch; j++)
        for (uint32_t i = 0; i < cw; i++) {
            double sum = 0;
            for (uint32_t y = 0; y < kSceneCell; y++)
                for (uint32_t x = 0; x < kSceneCell; x++)
                    sum += luma(i * kSceneCell + x, j * kSceneCell + y);
            mean[size_t{j} * cw + i] = sum / (kSceneCell * kSceneCell);
        }
    SceneDetection d{};
    if (mean.empty())
        return d;
    const auto peak = std::max_element(mean.begin(), mean.end());
    if (*peak < kSceneFaceLevel)
        return d;
    d.found = true;
    d.cellX = static_cast<uint32_t>((peak - mean.begin()) % cw);
    d.cellY = static_cast<uint32_t>((peak - mean.begin()) / cw);
    // The centroid of the bright cells within two cells of the peak, each weighed by its mean.
    double sx = 0, sy = 0, sw = 0;
    for (int dj = -2; dj <= 2; dj++)
        for (int di = -2; di <= 2; di++) {
            const int i = static_cast<int>(d.cellX) + di, j = static_cast<int>(d.cellY) + dj;
            if (i < 0 || j < 0 || i >= static_cast<int>(cw) || j >= static_cast<int>(ch))
                continue;
            const double m = mean[size_t(j) * cw + size_t(i)];
            if (m < kSceneFaceLevel)
                continue;
            sx += m * (i * kSceneCell + kSceneCell / 2.0);
            sy += m * (j * kSceneCell + kSceneCell / 2.0);
            sw += m;
        }
    d.peakX = sx / sw;
    d.peakY = sy / sw;
    // The decoding puts the box's centre at the cell's centre (7.5 + 8 x) plus the anchor times
    // the offset in sixteenths.
    const auto offset = [](double shift, double anchor) {
        return static_cast<int8_t>(std::clamp(std::lround(16 * shift / anchor), -127L, 127L));
    };
    d.box[0] = offset(d.peakX - (7.5 + kSceneCell * d.cellX), layout.anchorW);
    d.box[1] = offset(d.peakY - (7.5 + kSceneCell * d.cellY), layout.anchorH);
    d.box[2] = d.box[3] = 0;
    for (uint32_t level = 0; level < layout.gateLevels; level++)
        set(24 + level, 0, d.cellX >> level, d.cellY >> level, 0);
    for (uint32_t c = 0; c < 7; c++)
        set(0, c, d.cellX, d.cellY, c == kSceneFaceClass ? kSceneFaceLogit : -64);
    for (uint32_t i = 0; i < 4; i++)
        set(6, i, d.cellX, d.cellY, d.box[i]);
    return d;
}

}  // namespace sim::neural
