#pragma once

// Image coordinates into those of a statistics set's hardware and back. The statistics see the
// crop `statInCrop` of their input, decimated by two shifts: a horizontal image coordinate v is
// max(0, v - crop x) >> x shift there, a width is shifted only. Pure arithmetic, no driver.

#include <cstdint>

#include "camera/abi/geometry.h"

namespace algocontrol {

struct sStatGeometry {
    int32_t ox, oy;   // The crop's offset.
    uint32_t lw, lh;  // The crop's size; 0 for no limit.
    uint8_t xs, ys;   // The decimation shifts.
};

// A region's start and end corners, each cut to 16 bits as the hardware takes them.
struct sStatCorners {
    uint16_t x0, y0, x1, y1;
    constexpr bool operator==(const sStatCorners&) const = default;
};

// A region: its end at least 8 from the crop's start and within the crop's size.
sStatCorners RegionToStat(const sBTRect& r, const sStatGeometry& g);
// A rectangle of the hardware back in image coordinates.
sBTRect StatToImage(const sBTRect& r, const sStatGeometry& g);
// An exposure window kept inside a statistics input of (width, height) image pixels, both
// limits cut to four pixels: a start past the limit is held 4 inside it.
sStatCorners ExposureWindowToStat(const sBTRect& r, uint32_t width, uint32_t height, uint8_t xs,
                                  uint8_t ys);

// The metering tiles of a zoom: as many whole intervals as the region holds, from its start.
struct sTileGrid {
    uint16_t intervalX, intervalY;  // Statistics pixels, four-aligned.
    sStatCorners region;
};
sTileGrid TileGridOf(const sBTRect& region, uint16_t intervalX, uint16_t intervalY,
                     const sStatGeometry& g);

// The thumbnail grid of a zoom: `factor` cells over the region's width and height, at least 16
// across and 2 down, moved left and up so that it ends inside the statistics input.
struct sThumbnailGrid {
    sStatCorners region;
    uint16_t columns, rows;
    uint32_t width, height;  // Statistics pixels the cells cover.
};
sThumbnailGrid ThumbnailGridOf(const sBTRect& region, uint16_t factorX, uint16_t factorY,
                               uint32_t inputWidth, uint32_t inputHeight, const sStatGeometry& g);

}  // namespace algocontrol
