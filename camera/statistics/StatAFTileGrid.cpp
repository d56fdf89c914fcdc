/*
 * Lays the focus tile grid over an image region and maps the focus regions onto it, with all
 * results kept in the statistics header. One of two grid set-ups fills in the tile counts and the
 * place of the tile data. For the dense grid, BuildAfGridPositions then lists where each column
 * and row starts, and MapAfRoi uses that list and the header's grid to split a region into cells.
 * The grid must therefore be configured before its positions are built, and both before a region
 * is mapped.
 */
#include "camera/statistics/StatAFTileGrid.h"

#include <algorithm>
#include <cstring>

namespace festat {

namespace {

// Bounds the loops that grow a span or a tile. A span already pinned at both bounds no longer
// changes, so without the limit its loop would not end.
constexpr int kGrowSteps = 9;

// Reads the offset and size of the preceding part, which must be in the header before either grid
// is configured. An offset of 1000 and a size of 12 give 1024.
uint32_t TileDataOffset(const _FE_3A_Stats_Fennel& hdr) {
    // The tile data follows the parts before it, on a 64-byte boundary.
    return (hdr.fpnsOffset + static_cast<uint32_t>(hdr.fpnsSize) + 63) & ~63u;
}

// One span of the dense grid along an axis: grown inside [lo, hi] until it divides into whole
// tiles of at least 8 pixels, at most `maxTiles` of them.
struct sSpan {
    int32_t start, end;
    float tile;
};
// Both ends are rounded to 4 first, so two growing steps of a pixel per side reach a multiple of 8
// where there is room. 102 to 498 becomes 104 to 500, 396 long, then 102 to 502: 400 pixels, or 50
// tiles of 8.
sSpan DenseSpan(uint32_t s, uint32_t e, int32_t lo, int32_t hi, int32_t maxTiles) {
    int32_t t = Round4(static_cast<float>(e));
    int32_t u = Round4(static_cast<float>(s));
    auto grow = [&] {
        t = t < hi ? t + 1 : hi;
        u = u > lo ? u - 1 : lo;
    };
    int32_t v = t - u;
    for (int i = 0; i < kGrowSteps && v % 8 != 0; i++) {
        grow();
        v = t - u;
    }
    float tile;
    if (v / 8 < maxTiles + 1) {
        tile = 8;
    } else if (v % maxTiles == 0) {
        tile = static_cast<float>(v / maxTiles);
    } else {
        // The span needs wider tiles but does not divide evenly, so it grows further in search of
        // a length that does. If none turns up, the tile stays fractional: 100 to 1100 with 64
        // tiles ends as 91 to 1109 with 1018 / 64, about 15.9, which the caller rounds to 16.
        int32_t n = maxTiles;
        float f = 0;
        for (int i = 0; i < kGrowSteps; i++) {
            grow();
            v = t - u;
            f = static_cast<float>(v) / static_cast<float>(n);
            if (f < 8)
                n = std::min(v / 8, maxTiles);
            if (n > 0 && v % n == 0)
                break;
        }
        tile = f < 8 ? 8 : f;
    }
    return {u, t, tile};
}

void Grow(int32_t start, int32_t end, float& tile, int32_t& size, int32_t maxTiles) {
    for (int i = 0; i < kGrowSteps && size > 0 && (end - start) / size > maxTiles; i++) {
        tile += 1;
        size = Round4(tile);
    }
}

bool Empty(const sBTRegion& g) {
    return !(g.endX > g.startX && g.endY > g.startY);
}

// Compares as signed numbers, because the bounds are signed. A region wholly outside the bounds
// comes out with its end at or before its start, which Empty then reports.
void Clip(sBTRegion& g, const sAfGridBounds& b) {
    auto at = [](uint32_t v) { return static_cast<int32_t>(v); };
    g.startX = static_cast<uint32_t>(std::max(at(g.startX), b.x0));
    g.startY = static_cast<uint32_t>(std::max(at(g.startY), b.y0));
    g.endX = static_cast<uint32_t>(std::min(at(g.endX), b.x1));
    g.endY = static_cast<uint32_t>(std::min(at(g.endY), b.y1));
}

// First and last tile (counted from 1) of a span, adjusted until it divides into `cells` cells
// of at least three tiles, ten tries at most.
void TileSpan(uint32_t s, uint32_t e, int32_t tile, uint16_t cells, int32_t tiles, int32_t& first,
              int32_t& last) {
    const float t = static_cast<float>(tile);
    // Pixels 64 to 200 with tiles of 16 give tiles 5 to 12. Eight tiles do not split into 3 cells,
    // so the last moves to 13, and nine tiles make 3 cells of 3.
    first = static_cast<int32_t>(static_cast<float>(s) / t * 1000.0f) / 1000 + 1;
    last = static_cast<int32_t>(static_cast<float>(e) / t * 1000.0f) / 1000;
    for (int i = 1; i <= 10; i++) {
        const int32_t span = last - first + 1;
        if (cells && span % cells == 0 && span / cells >= 3)
            break;
        // The two ends move in turn, to keep the span near its centre, and stop at the grid's
        // edges. The last try is not checked again, so a caller has to cope with a span that does
        // not divide.
        if (i % 2)
            last = std::min(last + 1, tiles);
        else
            first = first < 3 ? 1 : first - 1;
    }
}

// Start and end tiles of each cell along one axis.
size_t CellEdges(int32_t first, int32_t last, int32_t per, uint16_t cells, size_t limit,
                 int32_t* starts, int32_t* ends, size_t* endCount) {
    // Tiles 5 to 13 at 3 per cell give starts 5, 8, 11 and ends 7, 10, 13. `per` must be at least
    // 1, and `limit` keeps the writes inside the arrays.
    size_t n = 0;
    for (int32_t v = first; v <= last && n < limit; v += per)
        starts[n++] = v;
    size_t m = 0;
    for (int32_t v = first + per - 1; v <= last && m < limit; v += per)
        ends[m++] = v;
    // Takes up the remainder of an uneven split. Tiles 1 to 8 in 3 cells of 2 yield the ends 2, 4,
    // 6, 8; the third becomes 8, so the last cell covers tiles 5 to 8.
    if (m > cells && m >= 2)
        ends[m - 2] = ends[m - 1];
    *endCount = m;
    return n;
}

}  // namespace

// Rounds to the nearest multiple of 4, halves upwards for values from 0: 9 gives 8 and 10 gives
// 12.
int32_t Round4(float v) {
    return static_cast<int32_t>((v + 2.0f) * 0.25f) * 4;
}

const char* AfRoiName(size_t roi) {
    constexpr const char* kNames[] = {"DEFAULT", "FD", "TTF", "OTHER"};
    return roi < 4 ? kNames[roi] : "UNKNOWN!";
}

// The region is widened to multiples of 4, and its coordinates must fit 16 bits. From 512 pixels
// of width or 1024 of height the tile count stays at its maximum and the tiles grow instead.
sAfTileProgram ConfigAFTileGrid(_FE_3A_Stats_Fennel& hdr, const sBTRegion& region) {
    const auto x0 = static_cast<uint16_t>(region.startX & ~3u);
    const auto y0 = static_cast<uint16_t>(region.startY & ~3u);
    const auto w = static_cast<uint16_t>(((region.endX + 3) & ~3u) - x0);
    const auto h = static_cast<uint16_t>(((region.endY + 3) & ~3u) - y0);
    const uint32_t cols = w > 511 ? 64 : w >> 3;
    const uint32_t rows = h > 1023 ? 128 : h >> 3;
    hdr.afTileRegion = {x0, y0, w, h};
    hdr.denseAFColumns = static_cast<uint16_t>(cols);
    hdr.denseAFRows = static_cast<uint16_t>(rows);
    std::memset(hdr.reserved532, 0, sizeof(hdr.reserved532));
    hdr.denseAF.outputSelect = 0;
    hdr.denseAFOffset = TileDataOffset(hdr);
    hdr.denseAFSize = cols * rows * kAfTileBytes;
    // Rounding the tile down to 4 can leave part of the region uncovered. For x from 10 to 1010,
    // x0 is 8 and w is 1004; 1004 / 64 is 15, cut to 12, so the returned end is 8 + 768 = 776.
    // Under 8 pixels there are no tiles, and the check avoids dividing by 0.
    const uint32_t tw = cols ? (w / cols) & ~3u : 0;
    const uint32_t th = rows ? (h / rows) & ~3u : 0;
    return {x0, y0, x0 + tw * cols, y0 + th * rows, tw, th};
}

sAfGrid ConfigDenseAFTileGrid(_FE_3A_Stats_Fennel& hdr, const sBTRegion& r, uint32_t bottom,
                              const sAfGridBounds& b) {
    const sSpan x = DenseSpan(r.startX, r.endX, b.x0, b.x1, kAfGridColumns);
    const sSpan y = DenseSpan(r.startY, r.endY, b.y0, b.y1, kAfGridRows);
    sAfGrid g{};
    float tw = x.tile, th = y.tile;
    g.tileW = Round4(tw);
    g.tileH = Round4(th);
    g.startX = Round4(static_cast<float>(x.start));
    g.endX = Round4(static_cast<float>(x.end));
    g.startY = Round4(static_cast<float>(y.start));
    // `bottom` cuts the grid only after the tile height was chosen, so it lowers the number of
    // rows and not the tile size.
    g.endY = Round4(static_cast<float>(std::min(static_cast<int32_t>(bottom), y.end)));
    Grow(g.startX, g.endX, tw, g.tileW, kAfGridColumns);
    Grow(g.startY, g.endY, th, g.tileH, kAfGridRows);
    // The tables hold 64 columns and 128 rows: a grid that still has more is cut to them.
    g.cols = g.tileW ? std::min<int32_t>((g.endX - g.startX) / g.tileW, kAfGridColumns) : 0;
    g.rows = g.tileH ? std::min<int32_t>((g.endY - g.startY) / g.tileH, kAfGridRows) : 0;
    // A reversed region gives a negative count, which would turn huge in the unsigned header
    // fields and in the data size below.
    if (g.cols < 0)
        g.cols = 0;
    if (g.rows < 0)
        g.rows = 0;

    sStatDenseAFGrid& d = hdr.denseAF;
    d.tileWidth = static_cast<uint32_t>(g.tileW);
    d.tileHeight = static_cast<uint32_t>(g.tileH);
    d.region = {static_cast<uint32_t>(g.startX), static_cast<uint32_t>(g.startY),
                static_cast<uint32_t>(g.endX), static_cast<uint32_t>(g.endY)};
    d.outputSelect = 0;
    d.columns = static_cast<uint32_t>(g.cols);
    d.rows = static_cast<uint32_t>(g.rows);
    hdr.denseAFColumns = static_cast<uint16_t>(g.cols);
    hdr.denseAFRows = static_cast<uint16_t>(g.rows);
    hdr.denseAFOffset = TileDataOffset(hdr);
    hdr.denseAFSize = static_cast<uint32_t>(g.cols * g.rows) * kAfTileBytes;
    return g;
}

// Needs counts that are not negative, as they are compared as size_t. A start of 104 with 50 tiles
// of 8 lists 104, 112 and so on up to 496. A tile size of 0 or less ends the list after one entry.
void BuildAfGridPositions(const sAfGrid& g, sAfGridPositions& out) {
    out.cols = out.rows = 0;
    for (int32_t v = g.startX;
         v <= g.endX && out.cols < static_cast<size_t>(g.cols) && out.cols < kAfGridColumns;
         v += g.tileW) {
        out.col[out.cols++] = v;
        if (g.tileW <= 0)
            break;
    }
    for (int32_t v = g.startY;
         v <= g.endY && out.rows < static_cast<size_t>(g.rows) && out.rows < kAfGridRows;
         v += g.tileH) {
        out.row[out.rows++] = v;
        if (g.tileH <= 0)
            break;
    }
}

// Clips the caller's region in place, unlike MapAfRoi, which works on a copy. An index past the
// last region still gets its answer, but no flag is written.
bool CheckAfRoi(_FE_3A_Stats_Fennel& hdr, size_t roi, sBTRegion& g, const sAfGridBounds& b) {
    Clip(g, b);
    const bool valid = !Empty(g);
    if (roi < kStatAFRoiCount)
        hdr.afRoiMapped[roi] = valid ? 1 : 0;
    return valid;
}

// Returns false without touching the grid tables when the index is out of range, the region is
// empty, the grid has no tile size or a cell count is 0. Success does not set `afRoiMapped`;
// CheckAfRoi does that.
bool MapAfRoi(_FE_3A_Stats_Fennel& hdr, size_t roi, sBTRegion g, uint16_t nx, uint16_t ny,
              const sAfGridBounds& b, const sAfGridPositions& pos) {
    if (roi >= kStatAFRoiCount)
        return false;
    Clip(g, b);
    if (Empty(g)) {
        hdr.afRoiMapped[roi] = 0;
        return false;
    }
    // TileSpan divides plain distances by the tile size, so the region is made relative to the
    // corner of the bounds first.
    g.startX -= static_cast<uint32_t>(b.x0);
    g.endX -= static_cast<uint32_t>(b.x0);
    g.startY -= static_cast<uint32_t>(b.y0);
    g.endY -= static_cast<uint32_t>(b.y0);
    sStatDenseAFGrid& d = hdr.denseAF;
    const auto tw = static_cast<int32_t>(d.tileWidth), th = static_cast<int32_t>(d.tileHeight);
    if (tw <= 0 || th <= 0 || nx == 0 || ny == 0)
        return false;
    const int32_t kx =
        (static_cast<int32_t>(d.region.endX) - static_cast<int32_t>(d.region.startX)) / tw;
    const int32_t ky =
        (static_cast<int32_t>(d.region.endY) - static_cast<int32_t>(d.region.startY)) / th;
    int32_t firstCol, lastCol, firstRow, lastRow;
    TileSpan(g.startX, g.endX, tw, nx, kx, firstCol, lastCol);
    TileSpan(g.startY, g.endY, th, ny, ky, firstRow, lastRow);
    const int32_t colSpan = lastCol - firstCol + 1;
    const int32_t rowSpan = lastRow - firstRow + 1;
    // A region narrower than its cells still gives each cell one tile.
    const int32_t colsPerCell = std::max(colSpan / nx, 1);
    const int32_t rowsPerCell = std::max(rowSpan / ny, 1);

    int32_t colStart[kAfGridColumns] = {}, colEnd[kAfGridColumns] = {};
    int32_t rowStart[kAfGridRows] = {}, rowEnd[kAfGridRows] = {};
    // The region's map onto the grid (`afRoiMap`) goes into the header; the counts of its
    // lists (`colStartCount`, `rowStartCount`, `colEndCount`, `rowEndCount`) stay here.
    size_t colEnds, rowEnds;
    CellEdges(firstCol, lastCol, colsPerCell, nx, kAfGridColumns, colStart, colEnd, &colEnds);
    CellEdges(firstRow, lastRow, rowsPerCell, ny, kAfGridRows, rowStart, rowEnd, &rowEnds);

    // Cleared over the full width, because a region with fewer cells than last time would
    // otherwise keep old entries behind its own.
    for (auto* table : {&d.topLeft, &d.topRight, &d.bottomLeft, &d.bottomRight, &d.cellSize}) {
        std::memset(table->x[roi], 0, sizeof(table->x[roi]));
        std::memset(table->y[roi], 0, sizeof(table->y[roi]));
    }
    // A region has room for 64 cells in the tables; those beyond are skipped in the loop below.
    const size_t cells = std::min<size_t>(size_t{nx} * ny, kAfGridColumns);
    for (size_t k = 0; k < ny; k++)
        for (size_t l = 0; l < nx; l++) {
            // Cells are numbered row after row: with nx = 3, the third cell of the second row is 1
            // * 3 + 2 = 5.
            const size_t c = k * nx + l;
            if (c >= cells)
                continue;
            const int32_t cs = l < kAfGridColumns ? colStart[l] : 0;
            const int32_t ce = l < kAfGridColumns ? colEnd[l] : 0;
            const int32_t rs = k < kAfGridRows ? rowStart[k] : 0;
            const int32_t re = k < kAfGridRows ? rowEnd[k] : 0;
            d.topLeft.x[roi][c] = static_cast<uint32_t>(cs);
            d.topLeft.y[roi][c] = static_cast<uint32_t>(rs);
            d.topRight.x[roi][c] = static_cast<uint32_t>(ce);
            d.topRight.y[roi][c] = static_cast<uint32_t>(rs);
            d.bottomLeft.x[roi][c] = static_cast<uint32_t>(cs);
            d.bottomLeft.y[roi][c] = static_cast<uint32_t>(re);
            d.bottomRight.x[roi][c] = static_cast<uint32_t>(ce);
            d.bottomRight.y[roi][c] = static_cast<uint32_t>(re);
        }
    // A cell's size runs from its top-left tile to its bottom-right one, tiles counted row after
    // row over the grid's columns. The sizes stop at the first cell whose tiles lie past the
    // grid's 8192 (below the grid, or without tiles at all); the cells after it keep none.
    const auto tileAt = [&](int32_t column, int32_t row) -> int64_t {
        return int64_t{column} + (int64_t{row} - 1) * kx - 1;
    };
    const auto tileX = [&](int64_t n) {
        const auto r = static_cast<size_t>(n / kx), c = static_cast<size_t>(n % kx);
        return r < pos.rows && c < pos.cols ? pos.col[c] : 0;
    };
    const auto tileY = [&](int64_t n) {
        const auto r = static_cast<size_t>(n / kx), c = static_cast<size_t>(n % kx);
        return r < pos.rows && c < pos.cols ? pos.row[r] : 0;
    };
    constexpr int64_t kLastTile = int64_t{kAfGridColumns * kAfGridRows} - 1;
    for (size_t c = 0; c < cells && kx > 0; c++) {
        const int64_t i = tileAt(static_cast<int32_t>(d.topLeft.x[roi][c]),
                                 static_cast<int32_t>(d.topLeft.y[roi][c]));
        const int64_t j = tileAt(static_cast<int32_t>(d.bottomRight.x[roi][c]),
                                 static_cast<int32_t>(d.bottomRight.y[roi][c]));
        if (i < 0 || j < 0 || i > kLastTile || j > kLastTile)
            break;
        // The difference of the two tile starts misses the last tile, so one tile size is added.
        // Columns 5 to 7 with tiles of 16 start 32 apart and make a cell 48 wide.
        d.cellSize.x[roi][c] = static_cast<uint32_t>(tw + tileX(j) - tileX(i));
        d.cellSize.y[roi][c] = static_cast<uint32_t>(th + tileY(j) - tileY(i));
    }
    d.cellColumns[roi] = nx;
    d.cellRows[roi] = ny;
    // These are the edges after TileSpan moved them, still counted from 1, so they can reach
    // beyond the region that was asked for.
    d.firstColumn[roi] = static_cast<uint32_t>(firstCol);
    d.firstRow[roi] = static_cast<uint32_t>(firstRow);
    d.lastColumn[roi] = static_cast<uint32_t>(lastCol);
    d.lastRow[roi] = static_cast<uint32_t>(lastRow);
    d.coveredColumns[roi] = d.coveredColumnsCopy[roi] = static_cast<uint32_t>(colSpan);
    d.coveredRows[roi] = d.coveredRowsCopy[roi] = static_cast<uint32_t>(rowSpan);
    d.cellCount[roi] = static_cast<uint32_t>(nx * ny);
    return true;
}

// Both limits of a range belong to it, and the first match wins where ranges overlap. The result
// is capped at `last`: a match in band 6 with `last` 5 gives 5. A level in no range gives 0, which
// a caller cannot tell from a match in band 0.
size_t AfBandOf(const uint32_t (*ranges)[2], size_t bands, uint32_t level, size_t last) {
    for (size_t k = 0; k < bands; k++)
        if (ranges[k][0] <= level && level <= ranges[k][1])
            return std::min(k, last);
    return 0;
}

}  // namespace festat
