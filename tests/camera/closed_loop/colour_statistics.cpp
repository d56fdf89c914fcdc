/*
 * Builds tone statistics by sampling the simulated picture on regular grids instead of rendering
 * each pixel. One sampling function applies exposure, gains and clipping for the thumbnail, the
 * tile histograms and the global histograms alike, so they describe the same picture. A record
 * with the sizes and addresses of these areas is filled in last.
 */
#include "tests/camera/closed_loop/colour_statistics.h"

#include <algorithm>
#include <cmath>

namespace algorithms::testing {

namespace {

double Luma(const sim::world::Rgb& v) {
    // The Rec. 709 weights add up to 1, so a clipped white has a luma of 1.0.
    return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
}

}  // namespace

void ColourStatistics::Measure(const sim::world::Scene& scene,
                               const sim::world::CameraSensor& sensor,
                               const sim::world::CameraSensor::Frame& frame,
                               const sim::world::Rgb& gains) {
    // A sample of the picture at (u, v), 0 to 1 on the 8-bit scale.
    const auto at = [&](double u, double v) {
        const sim::world::Rgb r = scene.Radiance(u, v);
        sim::world::Rgb s{};
        for (int c = 0; c < 3; c++)
            s[c] = std::clamp(sensor.Signal(r[c], frame, scene, v * kHeight) * gains[c] / 255.0,
                              0.0, 1.0);
        return s;
    };
    constexpr uint32_t kColumns = kWidth / kCell;
    constexpr uint32_t kRows = kHeight / kCell;
    thumbnail.assign(size_t{kColumns} * kRows * kLtmSampleWords, 0);
    for (uint32_t r = 0; r < kRows; r++) {
        for (uint32_t c = 0; c < kColumns; c++) {
            sim::world::Rgb mean{};
            constexpr int kSub = 4;
            for (int sy = 0; sy < kSub; sy++)
                for (int sx = 0; sx < kSub; sx++) {
                    // The samples sit at the centres of a 4 x 4 grid in the cell, at 0.125, 0.375,
                    // 0.625 and 0.875 of its width and height.
                    const auto s =
                        at((c + (sx + 0.5) / kSub) / kColumns, (r + (sy + 0.5) / kSub) / kRows);
                    for (int k = 0; k < 3; k++)
                        mean[k] += s[k] / (kSub * kSub);
                }
            uint16_t* p = thumbnail.data() + (size_t{r} * kColumns + c) * kLtmSampleWords;
            // Luma is stored twice, in words 0 and 4, around red, green and blue. Samples are
            // clipped to 1.0, so the largest value is 65535 and fits the word.
            p[0] = p[4] = static_cast<uint16_t>(std::lround(65535 * Luma(mean)));
            for (int k = 0; k < 3; k++)
                p[1 + k] = static_cast<uint16_t>(std::lround(65535 * mean[k]));
        }
    }
    // Local histograms: 16 x 16 samples in each of the 8 x 6 tiles of 256 pixels, counted as a
    // subsampling shift of 7 gives them.
    local.assign(kLtmCells * kLtmLocalBins, 0);
    for (uint32_t t = 0; t < kLtmCells; t++) {
        // Tiles are numbered row by row: with 8 columns, tile 10 is column 2 of row 1.
        const uint32_t tx = t % kLtmColumns;
        const uint32_t ty = t / kLtmColumns;
        for (int sy = 0; sy < 16; sy++)
            for (int sx = 0; sx < 16; sx++) {
                const auto s =
                    at((tx + (sx + 0.5) / 16) / kLtmColumns, (ty + (sy + 0.5) / 16) / kLtmRows);
                // A luma of 0.5 falls in bin 32. Full white would give 64, so the minimum keeps it
                // in bin 63.
                const int bin = std::min(63, static_cast<int>(64 * Luma(s)));
                local[t * kLtmLocalBins + bin]++;
            }
    }
    // The global histograms and the tone curve's: 128 x 128 samples.
    global.assign(kLtmGlobalHistograms * kLtmGlobalBins, 0);
    rgb = {};
    for (int sy = 0; sy < 128; sy++)
        for (int sx = 0; sx < 128; sx++) {
            const auto s = at((sx + 0.5) / 128, (sy + 0.5) / 128);
            const int levels[4] = {std::min(255, static_cast<int>(256 * s[0])),
                                   std::min(255, static_cast<int>(256 * s[1])),
                                   std::min(255, static_cast<int>(256 * s[2])),
                                   std::min(255, static_cast<int>(256 * Luma(s)))};
            // Both sets of histograms count the same levels, so they agree. Here the four follow
            // one another: green level 10 is entry 256 + 10 = 266.
            for (int h = 0; h < 4; h++)
                global[h * kLtmGlobalBins + levels[h]]++;
            rgb.red[levels[0]]++;
            rgb.green[levels[1]]++;
            rgb.blue[levels[2]]++;
            rgb.luma[levels[3]]++;
        }

    stat = {};
    stat.thumbnailArea = kWidth << 16 | kHeight;
    stat.thumbnailCellWidth = stat.thumbnailCellHeight = kCell;
    stat.thumbnailStride = kLtmSampleWords;
    stat.thumbnailBins = kLtmLocalBins;
    stat.localTileWidth = stat.localTileHeight = 256;
    stat.localShift = 7;                // 65536 pixels a tile, 256 counted
    stat.globalArea = 128 << 16 | 256;  // half of which the samples are
    // These are bare addresses into the vectors, taken once the vectors have their final size. A
    // copy of this object would still point into the original's vectors.
    stat.thumbnailAddress = reinterpret_cast<uintptr_t>(thumbnail.data());
    stat.thumbnailBytes = static_cast<uint32_t>(thumbnail.size() * sizeof(uint16_t));
    stat.localAddress = reinterpret_cast<uintptr_t>(local.data());
    stat.localBytes = static_cast<uint32_t>(local.size() * sizeof(uint16_t));
    stat.globalAddress = reinterpret_cast<uintptr_t>(global.data());
}

}  // namespace algorithms::testing
