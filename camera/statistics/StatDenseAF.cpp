#include "camera/statistics/StatDenseAF.h"

#include <algorithm>

namespace festat {

namespace {

int32_t Snap(int32_t v) {
    return 4 * ((v + 2) / 4);
}

// One step wider: the end moves out while it can, else the start.
void Widen(int32_t& lo, int32_t& hi, int32_t areaLo, int32_t areaHi) {
    if (hi < areaHi)
        hi++;
    else if (lo > areaLo)
        lo--;
}

// The tile size along one axis: at least 8, and at most `maxTiles` tiles.
int32_t TileSize(int32_t& lo, int32_t& hi, int32_t areaLo, int32_t areaHi, int32_t maxTiles) {
    for (int i = 0; i < 9 && (hi - lo) % 8 != 0; i++)
        Widen(lo, hi, areaLo, areaHi);
    int32_t width = hi - lo;
    if (width / 8 <= maxTiles)
        return 8;
    if (width % maxTiles == 0)
        return width / maxTiles;
    int32_t tiles = maxTiles;
    int32_t tile = width / tiles;
    for (int i = 0; i < 9; i++) {
        Widen(lo, hi, areaLo, areaHi);
        width = hi - lo;
        tile = width / tiles;
        if (tile < 8)
            tiles = std::min(width / 8, maxTiles);
        if (tiles > 0 && width % tiles == 0)
            break;
    }
    return std::max(tile, 8);
}

}  // namespace

sDenseGrid DenseGridConfigure(const sBTRegion& region, const sBTRegion& area, uint32_t maxEndY) {
    sDenseGrid g{};
    const auto aX0 = static_cast<int32_t>(area.startX), aX1 = static_cast<int32_t>(area.endX);
    const auto aY0 = static_cast<int32_t>(area.startY), aY1 = static_cast<int32_t>(area.endY);
    g.x0 = Snap(static_cast<int32_t>(region.startX));
    g.x1 = Snap(static_cast<int32_t>(region.endX));
    g.y0 = Snap(static_cast<int32_t>(region.startY));
    g.y1 = Snap(static_cast<int32_t>(region.endY));
    int32_t tw = TileSize(g.x0, g.x1, aX0, aX1, static_cast<int32_t>(kStatDenseAFMaxColumns));
    int32_t th = TileSize(g.y0, g.y1, aY0, aY1, static_cast<int32_t>(kStatDenseAFMaxRows));
    g.y1 = std::min(g.y1, static_cast<int32_t>(maxEndY));
    g.x0 = Snap(g.x0);
    g.y0 = Snap(g.y0);
    g.x1 = Snap(g.x1);
    g.y1 = Snap(g.y1);
    g.tileWidth = Snap(tw);
    g.tileHeight = Snap(th);
    // Never more tiles than the grid holds.
    for (int i = 0; i < 9 && g.tileWidth > 0 &&
                    (g.x1 - g.x0) / g.tileWidth > static_cast<int32_t>(kStatDenseAFMaxColumns);
         i++)
        g.tileWidth = Snap(++tw);
    for (int i = 0; i < 9 && g.tileHeight > 0 &&
                    (g.y1 - g.y0) / g.tileHeight > static_cast<int32_t>(kStatDenseAFMaxRows);
         i++)
        g.tileHeight = Snap(++th);
    g.columns = g.tileWidth > 0 && g.x1 > g.x0 ? (g.x1 - g.x0) / g.tileWidth : 0;
    g.rows = g.tileHeight > 0 && g.y1 > g.y0 ? (g.y1 - g.y0) / g.tileHeight : 0;
    g.columns = std::min(g.columns, static_cast<int32_t>(kStatDenseAFMaxColumns));
    g.rows = std::min(g.rows, static_cast<int32_t>(kStatDenseAFMaxRows));
    return g;
}

void DenseGridTiles(const sDenseGrid& g, sDenseTiles& tiles) {
    int32_t columnX[kStatDenseAFMaxColumns] = {};
    int32_t rowY[kStatDenseAFMaxRows] = {};
    int32_t columns = 0, rows = 0;
    for (int32_t x = g.x0; x <= g.x1 && columns < g.columns && g.tileWidth > 0; x += g.tileWidth)
        columnX[columns++] = x;
    for (int32_t y = g.y0; y <= g.y1 && rows < g.rows && g.tileHeight > 0; y += g.tileHeight)
        rowY[rows++] = y;
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < columns; c++) {
            tiles.x[r * g.columns + c] = columnX[c];
            tiles.y[r * g.columns + c] = rowY[r];
        }
}

bool RoiClamp(const sBTRegion& area, sBTRegion& r) {
    r.startX = std::max(r.startX, area.startX);
    r.startY = std::max(r.startY, area.startY);
    r.endX = std::min(r.endX, area.endX);
    r.endY = std::min(r.endY, area.endY);
    return r.endX > r.startX && r.endY > r.startY;
}

namespace {

// The covered range of tiles grown until it is a whole number of cells, at least three a cell.
void Grow(uint32_t& first, uint32_t& last, uint32_t cells, uint32_t limit) {
    for (int step = 1; step <= 10; step++) {
        const uint32_t count = last - first + 1;
        if (count % cells == 0 && count >= 3 * cells)
            return;
        if (step % 2 == 1) {
            if (last < limit)
                last++;
        } else if (first > 1) {
            first--;
        }
    }
}

// The first and last tile of each cell along one axis. Where the range is no whole number of
// cells, the last cell reaches to the end of the range.
void Cells(uint32_t first, uint32_t last, uint32_t perCell, uint32_t cells, uint32_t* starts,
           uint32_t* ends, size_t capacity) {
    size_t n = 0, m = 0;
    for (uint32_t v = first; v <= last && n < capacity && perCell; v += perCell)
        starts[n++] = v;
    for (uint32_t v = first + perCell - 1; v <= last && m < capacity && perCell; v += perCell)
        ends[m++] = v;
    if (m > cells && m >= 2)
        ends[m - 2] = ends[m - 1];
}

}  // namespace

bool RoiMap(const sDenseGrid& grid, const sDenseTiles& tiles, const sBTRegion& area, size_t k,
            sBTRegion r, uint32_t sc, uint32_t sr, sStatDenseAFGrid& h) {
    if (k >= kStatAFRoiCount)
        return false;
    if (!RoiClamp(area, r) || grid.tileWidth <= 0 || grid.tileHeight <= 0 || grid.columns <= 0 ||
        grid.rows <= 0 || sc == 0 || sr == 0) {
        h.roiEnabled[k] = 0;
        return false;
    }
    const auto tw = static_cast<uint32_t>(grid.tileWidth);
    const auto th = static_cast<uint32_t>(grid.tileHeight);
    const uint32_t x0 = r.startX - area.startX, x1 = r.endX - area.startX;
    const uint32_t y0 = r.startY - area.startY, y1 = r.endY - area.startY;
    uint32_t firstColumn = x0 / tw + 1, lastColumn = std::max(x1 / tw, firstColumn);
    uint32_t firstRow = y0 / th + 1, lastRow = std::max(y1 / th, firstRow);
    const auto columns = static_cast<uint32_t>(grid.columns);
    const auto rows = static_cast<uint32_t>(grid.rows);
    lastColumn = std::min(lastColumn, columns);
    lastRow = std::min(lastRow, rows);
    firstColumn = std::min(firstColumn, lastColumn);
    firstRow = std::min(firstRow, lastRow);
    Grow(firstColumn, lastColumn, sc, columns);
    Grow(firstRow, lastRow, sr, rows);
    const uint32_t coveredColumns = lastColumn - firstColumn + 1;
    const uint32_t coveredRows = lastRow - firstRow + 1;
    const uint32_t u = coveredColumns / sc, v = coveredRows / sr;
    uint32_t colStart[kStatDenseAFMaxColumns] = {}, colEnd[kStatDenseAFMaxColumns] = {};
    uint32_t rowStart[kStatDenseAFMaxRows] = {}, rowEnd[kStatDenseAFMaxRows] = {};
    Cells(firstColumn, lastColumn, u, sc, colStart, colEnd, kStatDenseAFMaxColumns);
    Cells(firstRow, lastRow, v, sr, rowStart, rowEnd, kStatDenseAFMaxRows);
    h.cellColumns[k] = sc;
    h.cellRows[k] = sr;
    h.firstColumn[k] = firstColumn;
    h.firstRow[k] = firstRow;
    h.lastColumn[k] = lastColumn;
    h.lastRow[k] = lastRow;
    h.coveredColumns[k] = h.coveredColumnsCopy[k] = coveredColumns;
    h.coveredRows[k] = h.coveredRowsCopy[k] = coveredRows;
    h.cellCount[k] = sc * sr;
    for (sStatAFCellTable* t :
         {&h.topLeft, &h.topRight, &h.bottomLeft, &h.bottomRight, &h.cellSize})
        for (size_t i = 0; i < kStatDenseAFMaxColumns; i++)
            t->x[k][i] = 0;
    for (sStatAFCellTable* t :
         {&h.topLeft, &h.topRight, &h.bottomLeft, &h.bottomRight, &h.cellSize})
        for (size_t i = 0; i < kStatDenseAFMaxRows; i++)
            t->y[k][i] = 0;
    // A cell's corners; the tables hold 64 cells of a region.
    for (uint32_t row = 0; row < sr; row++)
        for (uint32_t col = 0; col < sc; col++) {
            const uint32_t s = row * sc + col;
            if (s >= kStatDenseAFMaxColumns || col >= kStatDenseAFMaxColumns ||
                row >= kStatDenseAFMaxRows)
                return true;
            h.topLeft.x[k][s] = colStart[col];
            h.topLeft.y[k][s] = rowStart[row];
            h.topRight.x[k][s] = colEnd[col];
            h.topRight.y[k][s] = rowStart[row];
            h.bottomLeft.x[k][s] = colStart[col];
            h.bottomLeft.y[k][s] = rowEnd[row];
            h.bottomRight.x[k][s] = colEnd[col];
            h.bottomRight.y[k][s] = rowEnd[row];
            const uint64_t i = colStart[col] + uint64_t{rowStart[row] - 1} * columns - 1;
            const uint64_t j = colEnd[col] + uint64_t{rowEnd[row] - 1} * columns - 1;
            if (colStart[col] == 0 || rowStart[row] == 0 || colEnd[col] == 0 || rowEnd[row] == 0 ||
                i >= kDenseTiles || j >= kDenseTiles)
                return true;
            h.cellSize.x[k][s] = static_cast<uint32_t>(grid.tileWidth + tiles.x[j] - tiles.x[i]);
            h.cellSize.y[k][s] = static_cast<uint32_t>(grid.tileHeight + tiles.y[j] - tiles.y[i]);
        }
    return true;
}

}  // namespace festat
