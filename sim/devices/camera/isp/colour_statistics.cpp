/*
 * Works out the statistics that the colour block's registers ask for: interleaved thumbnails of
 * cell means, a grid of luma histograms, and histograms over one global region.
 * ComputeColourStatistics checks that there is something to measure, then hands the three parts
 * one shared Input, which yields the picture's values as they stand before local tone mapping.
 * Each part has its own enable bits and leaves its result empty or unset when they are off.
 * Thumbnails and local histograms are packed as 16-bit words, while global counts are stored as
 * 32-bit numbers.
 */
#include "sim/devices/camera/isp/colour_statistics.h"

#include <algorithm>
#include <cmath>

#include "camera/abi/isp_register_map.h"

namespace sim::camera {
namespace {

constexpr uint32_t kColourSection = 34;
constexpr uint32_t kLtmControl = 0x68038;
constexpr uint32_t kAverageWeights = 0x68048, kMaximumWeights = 0x68058;
constexpr uint32_t kThumbnailControl = 0x681C0, kThumbnailRegion = 0x681D8;
constexpr uint32_t kThumbnailFactor = 0x681E4;
constexpr uint32_t kLocalControl = 0x681EC, kLocalRegion = 0x681F0, kLocalBlock = 0x681F8;
constexpr uint32_t kLocalOffset = 0x68200, kLocalScale = 0x68204;
constexpr uint32_t kGlobalControl = 0x68208, kGlobalOffsets = 0x6820C, kGlobalScales = 0x6821C;
constexpr uint32_t kGlobalRegion = 0x6822C;
constexpr double kFull = 65535;
// Ties the register map to the arrays here: its global histogram table must belong to the colour
// section and be no larger than what GlobalHistogram fills.
static_assert(kIspTables[kGlobalHistogramTable].section == kColourSection &&
              kIspTables[kGlobalHistogramTable].components <= kGlobalHistogramComponents &&
              kIspTables[kGlobalHistogramTable].entries <= kGlobalHistogramEntries);

struct Corner {
    uint32_t x, y;
};
Corner CornerOf(uint32_t word) {
    // x is in the low 13 bits and y in the 13 bits from bit 16: 0x00F00140 is x 320, y 240.
    return {word & 0x1FFF, (word >> 16) & 0x1FFF};
}
struct Region {
    uint32_t x0, y0, x1, y1;
    // The end corner is exclusive. Differences of these unsigned values wrap when the corners are
    // reversed, so test this before subtracting.
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Region RegionAt(const IspBank& bank, uint32_t at) {
    const Corner s = CornerOf(bank.Get(at)), e = CornerOf(bank.Get(at + 4));
    return {s.x, s.y, e.x, e.y};
}

std::array<double, 3> Weights(const IspBank& bank, uint32_t at) {
    // Both weight sets take their binary point from the same control field. With a field of 12, a
    // weight of 0x0800 is 2048 / 4096 = 0.5 and 0xF800, being signed, is -0.5.
    const double shift = std::ldexp(1.0, -static_cast<int>((bank.Get(kLtmControl) >> 12) & 0xF));
    std::array<double, 3> w{};
    for (unsigned c = 0; c < 3; c++) {
        w[c] = static_cast<int16_t>(bank.Get(at + 4 * c) & 0xFFFF) * shift;
    }
    return w;
}

void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    // Low byte first; the position counts words, not bytes.
    out[2 * at] = static_cast<uint8_t>(v);
    out[2 * at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Word(double v) {
    // Clamping comes before the cast, so a large value saturates at 65535 instead of wrapping.
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, kFull)));
}

// The picture as the block sees it, by input pixel.
struct Input {
    const RenderSettings& settings;
    const IspPicture& picture;
    double width, height;
    std::array<double, 3> At(double x, double y) const {
        // The picture is addressed by fractions of its size, so width and height must not be zero;
        // ComputeColourStatistics turns such a bank away.
        return BeforeLocalTone(settings, picture(x / width, y / height));
    }
};

std::vector<uint8_t> Thumbnails(const IspBank& bank, const Input& in, uint32_t& rowBytes) {
    std::vector<uint32_t> on;
    for (uint32_t i = 0; i < kThumbnailCount; i++) {
        if (bank.Get(kThumbnailControl + 4 * i) & 1) {
            on.push_back(i);
        }
    }
    const Region r = RegionAt(bank, kThumbnailRegion);
    const Corner f = CornerOf(bank.Get(kThumbnailFactor));
    // Returning here leaves rowBytes as the caller had it. The zero factors must be caught before
    // the divisions below.
    if (on.empty() || r.empty() || f.x == 0 || f.y == 0) {
        return {};
    }
    // A partial cell at the right or bottom edge is dropped: a region 100 pixels wide with a
    // factor of 8 gives 12 columns and ignores the last 4 pixels.
    const uint32_t columns = (r.x1 - r.x0) / f.x, rows = (r.y1 - r.y0) / f.y;
    const std::array<double, 3> avg = Weights(bank, kAverageWeights);
    const std::array<double, 3> max = Weights(bank, kMaximumWeights);
    // Enabled thumbnails share a row, cell by cell, and disabled ones take no room: 64 columns
    // with three enabled make 64 * 3 * 2 = 384 bytes.
    rowBytes = static_cast<uint32_t>(columns * on.size() * 2);
    std::vector<uint8_t> out(size_t{rowBytes} * rows);
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t col = 0; col < columns; col++) {
            // Means of the six values over a 4 x 4 lattice of the cell.
            std::array<double, kThumbnailCount> sum{};
            constexpr uint32_t kPoints = 4;
            for (uint32_t j = 0; j < kPoints; j++) {
                for (uint32_t i = 0; i < kPoints; i++) {
                    // The points sit at the centres of a 4 x 4 division of the cell: with a factor
                    // of 8 they are 1, 3, 5 and 7 pixels from its left edge.
                    const double x = r.x0 + (col + (i + 0.5) / kPoints) * f.x;
                    const double y = r.y0 + (row + (j + 0.5) / kPoints) * f.y;
                    const std::array<double, 3> p = in.At(x, y);
                    // Each point is clamped before it enters the mean, so one overbright point
                    // cannot lift the cell beyond what clipped samples would give.
                    sum[0] += std::clamp(avg[0] * p[0] + avg[1] * p[1] + avg[2] * p[2], 0.0, kFull);
                    sum[1] += p[0];
                    sum[2] += p[1];
                    sum[3] += p[2];
                    sum[4] += std::clamp(std::max({max[0] * p[0], max[1] * p[1], max[2] * p[2]}),
                                         0.0, kFull);
                    sum[5] += std::max({p[0], p[1], p[2]});
                }
            }
            const size_t cell = size_t{row} * columns + col;
            for (size_t k = 0; k < on.size(); k++) {
                // All six sums are gathered, but k packs just the enabled ones, in rising order of
                // their control registers.
                PutWord(out, cell * on.size() + k, Word(sum[on[k]] / (kPoints * kPoints)));
            }
        }
    }
    return out;
}

// Pixels that one sample stands for, of which every second one counts.
constexpr double kCountedPerSample = kStatisticsStep * kStatisticsStep / 2.0;

std::vector<uint8_t> LocalHistograms(const IspBank& bank, const Input& in) {
    const uint32_t control = bank.Get(kLocalControl);
    const Region r = RegionAt(bank, kLocalRegion);
    const Corner size = CornerOf(bank.Get(kLocalBlock));
    // Start distance and block size are independent, so blocks can overlap or leave gaps.
    const Corner step = CornerOf(bank.Get(kLocalBlock + 4));
    if (!(control & 1) || r.empty() || size.x == 0 || size.y == 0) {
        return {};
    }
    const unsigned shift = (control >> 16) & 7;
    const std::array<double, 3> w = Weights(bank, kAverageWeights);
    const double scale = (bank.Get(kLocalScale) & 0x1FFFF) / 2048.0;
    const double offset = bank.Get(kLocalOffset) & 0xFFFF;
    // The full grid is allocated whatever the region's size, which keeps block positions fixed;
    // blocks that hold no samples stay zero.
    std::vector<uint8_t> out(size_t{kLocalHistogramColumns} * kLocalHistogramRows *
                             kLocalHistogramBins * 2);
    for (uint32_t br = 0; br < kLocalHistogramRows; br++) {
        for (uint32_t bc = 0; bc < kLocalHistogramColumns; bc++) {
            const uint32_t x0 = r.x0 + bc * step.x, y0 = r.y0 + br * step.y;
            // Blocks are cut at the region's end. One that starts beyond it gets an end at or
            // before its start, so the loops below do not run.
            const uint32_t x1 = std::min(x0 + size.x, r.x1), y1 = std::min(y0 + size.y, r.y1);
            std::array<double, kLocalHistogramBins> bins{};
            for (uint32_t y = y0; y < y1; y += kStatisticsStep) {
                for (uint32_t x = x0; x < x1; x += kStatisticsStep) {
                    const std::array<double, 3> p =
                        in.At(x + kStatisticsStep / 2.0, y + kStatisticsStep / 2.0);
                    const double luma =
                        std::clamp(w[0] * p[0] + w[1] * p[1] + w[2] * p[2], 0.0, kFull);
                    // The scale has 11 fraction bits, so a register value of 2048 is 1.0. With
                    // that and no offset, a luma of 5000 gives 4.88 and lands in bin 4; anything
                    // past the end goes into the last bin.
                    const double v = std::max(luma * scale + offset, 0.0) / 1024;
                    bins[std::min(static_cast<uint32_t>(v), kLocalHistogramBins - 1)] +=
                        kCountedPerSample;
                }
            }
            const size_t block = size_t{br} * kLocalHistogramColumns + bc;
            for (uint32_t b = 0; b < kLocalHistogramBins; b++) {
                // The shift keeps large counts within 16 bits: 1000 with a shift of 3 is stored as
                // 125. Whatever is still too large saturates in Word.
                const double count = std::ldexp(bins[b], -static_cast<int>(shift));
                PutWord(out, block * kLocalHistogramBins + b, Word(std::floor(count)));
            }
        }
    }
    return out;
}

bool GlobalHistogram(const IspBank& bank, const Input& in, const Region& r,
                     ColourStatistics& stats) {
    if (!(bank.Get(kGlobalControl) & 1)) {
        return false;
    }
    std::array<double, kGlobalHistogramComponents> scale{}, offset{};
    for (unsigned k = 0; k < kGlobalHistogramComponents; k++) {
        // Here the scale has 8 fraction bits, so 256 is 1.0, unlike the local histograms' 2048.
        scale[k] = (bank.Get(kGlobalScales + 4 * k) & 0xFFFF) / 256.0;
        offset[k] = bank.Get(kGlobalOffsets + 4 * k) & 0xFFFF;
    }
    const std::array<double, 3> w = Weights(bank, kAverageWeights);
    std::array<std::array<double, kGlobalHistogramEntries>, kGlobalHistogramComponents> bins{};
    for (uint32_t y = r.y0; y < r.y1; y += kStatisticsStep) {
        for (uint32_t x = r.x0; x < r.x1; x += kStatisticsStep) {
            const std::array<double, 3> p =
                in.At(x + kStatisticsStep / 2.0, y + kStatisticsStep / 2.0);
            // The fourth component is the weighted luma, clamped like the local one; the first
            // three are the picture's own values.
            const std::array<double, kGlobalHistogramComponents> value = {
                p[0], p[1], p[2], std::clamp(w[0] * p[0] + w[1] * p[1] + w[2] * p[2], 0.0, kFull)};
            for (unsigned k = 0; k < kGlobalHistogramComponents; k++) {
                // At a scale of 1.0 without offset, a value of 600 gives 2.34, so index 2 before
                // the cap to the last entry.
                const double v = std::max(value[k] * scale[k] + offset[k], 0.0) / 256;
                bins[k][std::min(static_cast<uint32_t>(v), kGlobalHistogramEntries - 1)] +=
                    kCountedPerSample;
            }
        }
    }
    for (unsigned k = 0; k < kGlobalHistogramComponents; k++) {
        for (uint32_t e = 0; e < kGlobalHistogramEntries; e++) {
            stats.global[k][e] = static_cast<uint32_t>(bins[k][e]);
        }
    }
    return true;
}

bool HasColour(std::span<const uint32_t> sections) {
    return std::find(sections.begin(), sections.end(), kColourSection) != sections.end();
}

}  // namespace

ColourStatistics ComputeColourStatistics(const IspBank& bank, std::span<const uint32_t> sections,
                                         const IspPicture& picture) {
    ColourStatistics stats;
    const Region whole = RegionAt(bank, kGlobalRegion);
    // The end corner serves as the picture's size in Input, so a zero in it would become a
    // divisor. The result then goes back without computed being set here.
    if (!picture || !HasColour(sections) || whole.x1 == 0 || whole.y1 == 0) {
        return stats;
    }
    const RenderSettings settings = DecodeRenderSettings(bank, sections);
    // Input keeps references, so settings and picture must outlive the three calls below.
    const Input in{settings, picture, static_cast<double>(whole.x1), static_cast<double>(whole.y1)};
    stats.computed = true;
    stats.thumbnails = Thumbnails(bank, in, stats.thumbnailRowBytes);
    stats.localHistograms = LocalHistograms(bank, in);
    // An empty global region with a nonzero end corner rules out just this histogram; the
    // thumbnails and local histograms use regions of their own.
    stats.globalHistogram = !whole.empty() && GlobalHistogram(bank, in, whole, stats);
    return stats;
}

}  // namespace sim::camera
