/*
 * Converts image rectangles to the cropped, decimated pixels of the statistics hardware and lays
 * out metering tiles and thumbnail cells there. Regions and both grids share the per-axis
 * conversion of Start, while the exposure window takes no crop and is clamped on its own. Results
 * depend on the arguments alone.
 */
#include "camera/algocontrol/stat_coordinates.h"

#include <algorithm>

namespace algocontrol {

namespace {

uint16_t Start(int64_t v, int32_t origin, uint8_t shift) {
    return static_cast<uint16_t>(static_cast<uint32_t>(std::max<int64_t>(0, v - origin)) >> shift);
}

// The floor of 8 applies before the shift, so a shift of 1 turns it into 4. For x 40, width 400
// and a crop offset of 100 the end is 340.
uint16_t End(int64_t v, uint32_t size, int32_t origin, uint32_t limit, uint8_t shift) {
    int64_t e = v + size - origin;
    if (e < 9)
        e = 8;
    auto end = static_cast<uint32_t>(e) & 0xFFFF;
    if (limit)
        end = std::min(end, limit);
    return static_cast<uint16_t>((end & 0xFFFF) >> shift);
}

// One axis of the thumbnail grid: its start, its cell count and its cell size.
struct sAxis {
    uint32_t start, count, cell;
};

// The cell count is rounded down to even, then raised to the least, so the grid can outgrow the
// region and is moved back. Start 1000, end 1920, size 1600 and factor 16 give cells of 100, 8 of
// them raised to 16; the end 2600 passes an input of 1920 by 680, so the start becomes 320.
sAxis ThumbnailAxis(uint32_t start, uint32_t end, uint32_t size, uint16_t factor, uint32_t least,
                    uint32_t inputEnd) {
    sAxis a{start, 0, factor ? size / factor : 0};
    a.count = a.cell ? ((end - start) / a.cell) & ~1u : 0;
    a.count = std::max(a.count, least);
    const uint32_t gridEnd = start + a.count * a.cell;
    if (inputEnd < (gridEnd & ~1u)) {
        const uint32_t move = gridEnd - inputEnd;
        a.start = start > move ? start - move : 0;
    }
    return a;
}

}  // namespace

sStatCorners RegionToStat(const sBTRect& r, const sStatGeometry& g) {
    return {Start(r.x, g.ox, g.xs), Start(r.y, g.oy, g.ys), End(r.x, r.width, g.ox, g.lw, g.xs),
            End(r.y, r.height, g.oy, g.lh, g.ys)};
}

sBTRect StatToImage(const sBTRect& r, const sStatGeometry& g) {
    return {g.ox + static_cast<int32_t>(static_cast<uint32_t>(r.x) << g.xs),
            g.oy + static_cast<int32_t>(static_cast<uint32_t>(r.y) << g.ys), r.width << g.xs,
            r.height << g.ys};
}

sStatCorners ExposureWindowToStat(const sBTRect& r, uint32_t width, uint32_t height, uint8_t xs,
                                  uint8_t ys) {
    // Both limits must be at least 4, since lx - 4 and ly - 4 below are unsigned and would wrap.
    const uint32_t lx = (width >> xs) & ~3u, ly = (height >> ys) & ~3u;
    // Unsigned: a start left of the input is past its end too, and is held 4 inside it.
    const uint32_t x0 = std::min(static_cast<uint32_t>(r.x) >> xs, lx - 4);
    const uint32_t y0 = std::min(static_cast<uint32_t>(r.y) >> ys, ly - 4);
    uint32_t w = r.width >> xs, h = r.height >> ys;
    if (x0 + w > lx)
        w = lx - x0;
    if (y0 + h > ly)
        h = ly - y0;
    return {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x0 + w),
            static_cast<uint16_t>(y0 + h)};
}

sTileGrid TileGridOf(const sBTRect& region, uint16_t intervalX, uint16_t intervalY,
                     const sStatGeometry& g) {
    // Tiles are counted in image pixels, but each interval is cut to a multiple of 4 after the
    // shift, so the grid may end short of the region: interval 100 at shift 1 gives 48, and 9
    // tiles span 432.
    const uint32_t nx = intervalX ? region.width / intervalX : 0;
    const uint32_t ny = intervalY ? region.height / intervalY : 0;
    const uint32_t ix = (uint32_t{intervalX} >> g.xs) & ~3u,
                   iy = (uint32_t{intervalY} >> g.ys) & ~3u;
    const uint32_t x0 = Start(region.x, g.ox, g.xs) & ~3u, y0 = Start(region.y, g.oy, g.ys) & ~3u;
    return {
        static_cast<uint16_t>(ix),
        static_cast<uint16_t>(iy),
        {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0),
         static_cast<uint16_t>((x0 + ix * nx) & ~3u), static_cast<uint16_t>((y0 + iy * ny) & ~3u)}};
}

sThumbnailGrid ThumbnailGridOf(const sBTRect& region, uint16_t factorX, uint16_t factorY,
                               uint32_t inputWidth, uint32_t inputHeight, const sStatGeometry& g) {
    const sStatCorners c = RegionToStat(region, g);
    const uint32_t inX = inputWidth >> g.xs, inY = inputHeight >> g.ys;
    const sAxis x = ThumbnailAxis(c.x0 & ~3u, c.x1, region.width, factorX, 16, inX);
    const sAxis y = ThumbnailAxis(c.y0 & ~3u, c.y1, region.height, factorY, 2, inY);
    // The cut end never falls before the start, even when the start lies past the input; the
    // returned width and height stay uncut.
    const uint32_t ex = std::min(x.start + x.count * x.cell, std::max(inX, x.start));
    const uint32_t ey = std::min(y.start + y.count * y.cell, std::max(inY, y.start));
    return {{static_cast<uint16_t>(x.start), static_cast<uint16_t>(y.start),
             static_cast<uint16_t>(ex), static_cast<uint16_t>(ey)},
            static_cast<uint16_t>(x.count),
            static_cast<uint16_t>(y.count),
            x.count * x.cell,
            y.count * y.cell};
}

}  // namespace algocontrol
