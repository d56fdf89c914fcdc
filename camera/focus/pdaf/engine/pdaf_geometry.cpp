/*
 * Does the integer geometry of focus pixels, treating each region as a regular grid given by
 * origin, count and pitch per axis. Grids can be cropped to a window, scaled for binning, used to
 * snap a rectangle to whole cells, or used to resample a table of values. A layout is a list of
 * such grids; its combined size is found by joining neighbours in the list, so it has to be sorted
 * first. Two interpolators along one variable complete the set, one of them turning a lens
 * position into a distance.
 */
#include "camera/focus/pdaf/engine/pdaf_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace PDAF {
namespace {

// ceil(a / p) for a >= 0 and p > 0.
int32_t CeilDiv(int32_t a, int32_t p) {
    return (a + p - 1) / p;
}

// The first point at or beyond `from`, the count of points before `to`, on one axis.
struct AxisCrop {
    int32_t first;
    int32_t count;
};

// With points 10, 18, 26, 34, 42 and a window [20, 40), first is 26, end is min(43, 40) = 40, and
// ceil(14 / 8) = 2 points remain. The + 1 makes the grid's last point count although the end is
// exclusive. A window that misses the grid gives a count of 0.
AxisCrop CropAxis(int32_t origin, int32_t count, int32_t pitch, int32_t from, int32_t to) {
    const int32_t first = origin + pitch * CeilDiv(std::max(from - origin, 0), pitch);
    const int32_t end = std::min(origin + pitch * (count - 1) + 1, to);
    return {first, CeilDiv(std::max(end - first, 0), pitch)};
}

// The corners of the whole cells inside [from, to): the first at or beyond `from`, and the last
// that ends a cell by `to` inside the grid.
void SnapAxis(int32_t origin, int32_t count, int32_t pitch, int32_t& from, int32_t& to) {
    // With points 10 to 42 at pitch 8, [12, 40) starts at 18. The limit is min(35, 33) = 33, which
    // gives two cells and an end of 34. When no whole cell fits, to equals from.
    const int32_t start = origin + pitch * CeilDiv(std::max(from - origin, 0), pitch);
    const int32_t limit = std::min(origin + pitch * (count - 2) + 1, to - pitch + 1);
    from = start;
    to = start + pitch * CeilDiv(std::max(limit - start, 0), pitch);
}

// Keeps the origin's parity and bins whole pairs of pixels: 13 at bin 2 becomes 1 + 2 * 3 = 7.
int32_t BinOrigin(int32_t origin, int32_t bin) {
    return origin % 2 + 2 * (origin / (2 * bin));
}

// The source cell of a destination coordinate and the distance into it, held at the last cell.
void SourceCell(int32_t p, int32_t origin, int32_t pitch, int32_t count, int32_t& cell,
                int32_t& frac) {
    const int32_t d = std::max(p - origin, 0);
    cell = d / pitch;
    frac = d - cell * pitch;
    // At or past the last node, the last cell with a full fraction selects that node exactly, so
    // callers can read cell + 1 without leaving the table. This needs at least two nodes per axis.
    if (cell > count - 2) {
        cell = count - 2;
        frac = pitch;
    }
}

}  // namespace

const char* PixelTypeName(int32_t type) {
    static const char* const kNames[kPixelTypes] = {"H0", "H1", "V0", "V1"};
    return type >= 0 && type < kPixelTypes ? kNames[type] : "??";
}

Grid Grid::Crop(const Grid& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const AxisCrop x = CropAxis(g.originX, g.countX, g.pitchX, x0, x1);
    const AxisCrop y = CropAxis(g.originY, g.countY, g.pitchY, y0, y1);
    // The origin becomes relative to the window's corner, while the pitch is unchanged. Either
    // count may be 0.
    return {x.first - x0, y.first - y0, x.count, y.count, g.pitchX, g.pitchY};
}

// Shrinks origin and pitch but not the counts: origin 13 and pitch 16 at bin 2 become 7 and 8. A
// factor below 2 leaves its axis alone.
Grid Grid::Bin(const Grid& g, int32_t binX, int32_t binY) {
    Grid out = g;
    if (binX >= 2) {
        out.originX = BinOrigin(g.originX, binX);
        out.pitchX = g.pitchX / binX;
    }
    if (binY >= 2) {
        out.originY = BinOrigin(g.originY, binY);
        out.pitchY = g.pitchY / binY;
    }
    return out;
}

// Rewrites the corners in place and returns true when no whole cell is left, so true means an
// empty rectangle.
bool Grid::SnapRect(const Grid& g, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    SnapAxis(g.originX, g.countX, g.pitchX, x0, x1);
    SnapAxis(g.originY, g.countY, g.pitchY, y0, y1);
    return y0 >= y1 || x0 >= x1;
}

// Bilinear, with values and out both stored row by row. Points outside the source take the nearest
// edge value.
void Grid::Interp2D(const Grid& src, const Grid& dst, const int16_t* values, int16_t* out) {
    if (dst.countX < 1 || dst.countY < 1)
        return;
    for (int32_t j = 0; j < dst.countY; j++) {
        int32_t cy, fy;
        SourceCell(dst.originY + j * dst.pitchY, src.originY, src.pitchY, src.countY, cy, fy);
        for (int32_t i = 0; i < dst.countX; i++) {
            int32_t cx, fx;
            SourceCell(dst.originX + i * dst.pitchX, src.originX, src.pitchX, src.countX, cx, fx);
            const int16_t* top = values + cy * src.countX + cx;
            const int16_t* bottom = top + src.countX;
            // Blends along x first and then along y, dropping the fraction each time. Swapping the
            // axes could therefore change results by a unit.
            const int32_t t = (top[0] * (src.pitchX - fx) + top[1] * fx) / src.pitchX;
            const int32_t b = (bottom[0] * (src.pitchX - fx) + bottom[1] * fx) / src.pitchX;
            *out++ = static_cast<int16_t>((t * (src.pitchY - fy) + b * fy) / src.pitchY);
        }
    }
}

void FocusLayout::Crop(const FocusLayout& in, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       FocusLayout& out) {
    // Clears out before in is read, so the two must be different objects. This also starts
    // out.count at 0 for the appends below.
    std::memset(&out, 0, sizeof out);
    for (int32_t r = 0; r < in.count && r < kMaxRegions; r++) {
        const Grid g = Grid::Crop(in.regions[r].grid, x0, y0, x1, y1);
        if (g.countX != 0 && g.countY != 0)
            out.regions[out.count++] = {in.regions[r].type, g};
    }
}

void FocusLayout::Sort(FocusLayout& layout) {
    if (layout.count == 0)
        return;
    std::qsort(layout.regions, static_cast<size_t>(layout.count), sizeof(Region),
               [](const void* a, const void* b) {
                   const Grid& ga = static_cast<const Region*>(a)->grid;
                   const Grid& gb = static_cast<const Region*>(b)->grid;
                   // Orders by row, then from left to right, which places regions with the same
                   // originY next to each other as GetCombinedCount expects.
                   if (ga.originY != gb.originY)
                       return ga.originY - gb.originY;
                   return ga.originX - gb.originX;
               });
}

// Regions sharing an originY form one row: their columns add up, and the height is taken from the
// row's first region. Widths 8 and 10 of height 6 above a row of height 5 give 18 columns and 11
// rows.
void FocusLayout::GetCombinedCount(const FocusLayout& layout, int32_t& columns, int32_t& rows) {
    columns = 0;
    rows = 0;
    if (layout.count == 0)
        return;
    bool haveRow = false;
    int32_t rowKey = 0, run = -1, first = -1;
    for (int32_t r = 0; r < layout.count; r++) {
        const Grid& g = layout.regions[r].grid;
        if (haveRow && g.originY == rowKey) {
            run += g.countX;
            continue;
        }
        // Holds the first row's width once a second row begins. It is still -1 with a single row,
        // and the running sum is used instead.
        if (first < 0)
            first = run;
        run = g.countX;
        rows += g.countY;
        rowKey = g.originY;
        haveRow = true;
    }
    columns = first >= 0 ? first : run;
}

int16_t FocusDistanceModel::PositionToDistance(int16_t tilt, int16_t position) const {
    if (count <= 0)
        return 0;
    const int32_t n = std::min<int32_t>(count, kMaxNodes);
    int32_t i = 1;
    while (i < n && !(nodes[i].tilt > tilt))
        i++;
    // Keeps a valid pair when tilt lies beyond the last node; the clamp on t then holds the end
    // node's values.
    i = std::max<int32_t>(std::min(i, n - 1), 1);
    const Node& a = nodes[i - 1];
    const Node& b = nodes[i];
    // Weight of node b in 1/256 steps: a tilt of 25 between nodes at 0 and 100 gives 64. Equal
    // tilts keep 256, which uses b alone and avoids dividing by zero.
    int32_t t = 256;
    if (a.tilt != b.tilt)
        t = std::clamp(((tilt - a.tilt) * 256) / (b.tilt - a.tilt), 0, 256);
    const int32_t off = (t * b.offset + (256 - t) * a.offset) >> 8;
    // The distance grows without bound as position nears the offset, so an exact match returns the
    // largest value.
    if (position == off)
        return 32767;
    const int32_t slope = (t * b.slope + (256 - t) * a.slope) >> 8;
    const int64_t divisor = static_cast<int64_t>(slope) * (position - off);
    if (divisor == 0)
        return 0;
    // The distance is the reciprocal scaled by 2^24: a slope of 256 at 64 above the offset gives
    // 2^24 / 16384 = 1024. The 64-bit product avoids overflow, and the result saturates to 16
    // bits.
    const int64_t d = (int64_t{1} << 24) / divisor;
    return static_cast<int16_t>(std::clamp<int64_t>(d, -32768, 32767));
}

// Expects points in rising x and holds the end values outside them. Between (15, 24) and (20, 28),
// an x of 17.5 gives 26. No points give 0.
float LinearInterp(const LinearPoint* points, size_t count, float x) {
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return points[0].y;
    size_t i = 1;
    while (i < count - 1 && !(points[i].x > x))
        i++;
    const LinearPoint& a = points[i - 1];
    const LinearPoint& b = points[i];
    // Two points at the same x form a step; returning here avoids a division by zero.
    if (b.x == a.x)
        return a.y;
    const float t = std::clamp((x - a.x) / (b.x - a.x), 0.0f, 1.0f);
    return t * b.y + (1.0f - t) * a.y;
}

}  // namespace PDAF
