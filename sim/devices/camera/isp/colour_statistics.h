#pragma once

// The statistics that the colour block gathers for the local tone mapping, from the picture of the
// frame the job reads, as they reach the block (after black level, white balance and the colour
// matrix; 16-bit code values). Three kinds, each with its own enable:
//
// - Thumbnails (DMA 146): six, enable bit 0 of 0x681C0 + 4 i. The region (0x681D8 start, +4 end:
//   x bits 0-12, y bits 16-28) is cut into cells of the downsample factors (0x681E4: x bits 0-12,
//   y bits 16-28); columns and rows are the region over the factor. A cell holds one 16-bit word
//   for each enabled thumbnail, in thumbnail order, cells row by row: thumbnail 0 the mean luma
//   by the average weights (0x68048), 1 to 3 the mean red, green and blue, 4 the mean of the
//   largest weighted channel by the maximum weights (0x68058), 5 the mean of the largest channel.
//   Both weights are signed 16-bit words shifted down by the luma shift (bits 12-15 of 0x68038).
//   DMA 146 writes a frame: a row of cells a line, at the DMA's pitch, as many as its lines hold.
// - Local histograms (DMA 147): enable bit 0 of 0x681EC, count shift bits 16-18. A grid of 8 x 6
//   blocks from the region's start (0x681F0), block (c, r) at c and r times the block step
//   (0x681FC) and of the block size (0x681F8), so that blocks may overlap; 64 bins of 16 bits a
//   block, blocks row by row. A pixel's bin is its average-weight luma times the scale (0x68204,
//   17 bits, 2048 = 1) plus the offset (0x68200), over 1024; above the range it falls in the top
//   bin. A block counts every second pixel and stores its counts shifted down by the count
//   shift, held at 65535.
// - Global histograms (result table 113): enable bit 0 of 0x68208, over its region (0x6822C).
//   Four histograms of 256 bins of 32 bits, one a table component: red, green, blue and the luma
//   by the average weights, each times its scale (0x6821C + 4 k, 256 = 1) plus its offset
//   (0x6820C + 4 k); a value's bin is the value over 256, above the range it falls in the top
//   bin; every second pixel counts. The table keeps as many histograms and bins as it has
//   components and entries.
//
// The colour block's input size is not in the model's registers: it takes the global histogram's
// region end as the whole input, which the picture spans. Without that region the model computes
// nothing and the DMAs write zeros. The model samples the picture every `kStatisticsStep` pixels
// (four points each way in a thumbnail cell), each sample standing for the pixels about it. The
// offsets are spelled here, not taken from the drivers.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/devices/camera/isp/isp_bank.h"
#include "sim/devices/camera/isp/render.h"

namespace sim::camera {

inline constexpr uint32_t kThumbnailDma = 146;
inline constexpr uint32_t kLocalHistogramDma = 147;
inline constexpr uint32_t kGlobalHistogramTable = 113;
inline constexpr uint32_t kThumbnailCount = 6;
inline constexpr uint32_t kLocalHistogramColumns = 8, kLocalHistogramRows = 6;
inline constexpr uint32_t kLocalHistogramBins = 64;
inline constexpr uint32_t kGlobalHistogramComponents = 4, kGlobalHistogramEntries = 256;
inline constexpr uint32_t kStatisticsStep = 4;

struct ColourStatistics {
    bool computed = false;
    // The bytes each DMA carries, little-endian; empty when the statistic is off.
    std::vector<uint8_t> thumbnails, localHistograms;
    uint32_t thumbnailRowBytes = 0;  // Of a row of cells.
    bool globalHistogram = false;
    std::array<std::array<uint32_t, kGlobalHistogramEntries>, kGlobalHistogramComponents> global{};
};

// The statistics of the job's colour block from `picture`; not computed when the job does not run
// the colour block, there is no picture or the input size is unknown.
ColourStatistics ComputeColourStatistics(const IspBank& bank, std::span<const uint32_t> sections,
                                         const IspPicture& picture);

}  // namespace sim::camera
