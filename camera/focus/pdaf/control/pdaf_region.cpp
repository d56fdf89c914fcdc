/*
 * Lays a grid of tiles over a rectangle of the sensor, hands the grid out in chunks of full-height
 * columns, and merges the measured chunks back into one fixed table. set() fixes the geometry and
 * has to come before getNextChunk() and update(), which both work from the grid it leaves. Chunks
 * overlap because tiles near a cut edge are measured with incomplete windows;
 * GetValidUpdateSubset() drops those tiles again before update() stores the rest and renews the
 * statistics. Tiles are stored row by row, tile (c, r) at r * grid.x + c. findMostInFocus() then
 * smooths scores and ranks over successive calls to pick the sharpest cell.
 */
#include "camera/focus/pdaf/control/pdaf_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/focus/pdaf/control/pdaf_rect.h"
#include "kfx/core/CLogger.h"

namespace PDAF {
namespace {

constexpr uint8_t kValid = PixelEngine::kValid;

bool IsValid(const PixelEngine::Estimate& e) {
    return (e.flags & kValid) != 0;
}

int32_t CeilDiv(int32_t a, int32_t b) {
    return b < 1 ? a : (a + b - 1) / b;
}

uint32_t AddSaturating(uint32_t a, uint32_t b) {
    // Comparing against UINT32_MAX - b keeps the test itself from wrapping.
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

// The margin, in tiles, that a chunk's inner edges lose: the flow windows reach that far into
// the neighbouring tiles, and so does the pooling window when it is wider.
int32_t ChunkMargin(uint32_t flowWindow0, uint32_t flowWindow1, int32_t poolWindow, bool pool) {
    // Windows of 3 and 2 give r = 3 and a margin of 2. A pooling window of 7 reaches (7 - 1) / 2 =
    // 3 tiles and raises the margin to 3; one of 5 reaches 2 and changes nothing.
    const int64_t r = std::max<int64_t>(flowWindow1, std::max<int64_t>(flowWindow0, 1));
    int64_t m = r - 1;
    if (pool && (poolWindow - 1) / 2 >= r)
        m = (poolWindow - 1) / 2;
    // The cap keeps the narrowing to 32 bits and the later 2 * m + 1 from overflowing.
    return static_cast<int32_t>(std::min<int64_t>(m, PixelEngine::kMaxTiles));
}

int32_t EngineMargin(const FocusTuning::Engine& engine) {
    return ChunkMargin(engine.flowWindows[0], engine.flowWindows[1], engine.poolWindow,
                       engine.poolWindow != 0);
}

// Takes the chunk starting at column `next` and moves `next` on, back to 0 once the right edge is
// reached. With 9 columns, chunks of 6 and m = 1, the first chunk is columns 0-5 and sets next to
// 4; the second would end at 10, so it is shifted left to columns 3-8 and next returns to 0.
Rect ChunkOf(const Vector2& grid, int columns, int32_t m, int& next) {
    if (grid.x < 1 || grid.y < 1) {
        next = 0;
        return {};
    }
    // At least 2 * m + 1 columns leave one usable column between two lost margins, and so `next`
    // moves forward each time; a narrower grid is taken whole.
    columns = std::min(std::max(columns, 2 * m + 1), grid.x);
    int start = std::max(next, 0);
    int end = start + columns;
    const int unclamped = end;
    if (end > grid.x) {
        start = std::max(grid.x - columns, 0);
        end = grid.x;
    }
    // Stepping back by two margins makes the usable parts meet: this chunk is good up to end - m,
    // and the next one is good from there on.
    next = unclamped < grid.x ? end - 2 * m : 0;
    return {start, 0, end - start, grid.y};
}

// Confidence level 1 to 7 of a tile's flow estimate.
int ConfidenceLevel(uint32_t c) {
    // A bound belongs to the level above it: 499 is level 1, 500 is level 2 and 100000 is level 7.
    constexpr uint32_t kBounds[] = {500, 1000, 5000, 10000, 50000, 100000};
    int g = 1;
    for (uint32_t b : kBounds) {
        if (c < b)
            return g;
        g++;
    }
    return 7;
}

// Ascending, the unset (-1) entries last.
template <float Region::Tile::* Key>
bool KeyLess(const Region::Tile* a, const Region::Tile* b) {
    const float ka = a->*Key, kb = b->*Key;
    // Two unset entries compare as equal, which std::sort needs for a valid ordering.
    if (ka == -1.0f || kb == -1.0f)
        return ka != -1.0f && kb == -1.0f;
    return ka < kb;
}

}  // namespace

// Works in units of the focus grid's pitch and converts to pixels at the end. When there is no
// sensor, snapping fails or maxTiles is below 1, grid and tileSize stay zero, which callers see as
// a region without tiles.
void GetTiling(const Sensor& sensor, const Rect& clip, const Rect& roi, int maxTiles, Rect& tiling,
               Vector2& grid, Vector2& tileSize) {
    grid = {0, 0};
    tileSize = {0, 0};
    if (!sensor.descr) {
        tiling = {};
        return;
    }
    const SensorDescr& d = *sensor.descr;
    const int32_t px = d.focusGrid.pitchX, py = d.focusGrid.pitchY;
    const Rect grown = MakeRect(int64_t{roi.x} - px / 2, int64_t{roi.y} - py / 2,
                                int64_t{roi.width} + px - 1, int64_t{roi.height} + py - 1);
    tiling = Intersect(grown, clip);
    int32_t x0 = tiling.x, y0 = tiling.y;
    int32_t x1 = static_cast<int32_t>(Right(tiling)), y1 = static_cast<int32_t>(Bottom(tiling));
    const bool failed = Grid::SnapRect(d.focusGrid, x0, y0, x1, y1);
    tiling = {x0, y0, x1 - x0, y1 - y0};
    if (failed || px < 1 || py < 1 || maxTiles < 1)
        return;
    const int32_t W = tiling.width / px, H = tiling.height / py;
    int32_t tw = std::max(d.tuning.tileSize.x / px, 1), th = std::max(d.tuning.tileSize.y / py, 1);
    // Both sides grow together until the count fits: 60 x 40 units with 4 x 4 tiles need 15 * 10 =
    // 150, so under a limit of 128 the tiles become 5 x 5 and 12 * 8 = 96 remain.
    while (int64_t{CeilDiv(W, tw)} * CeilDiv(H, th) > maxTiles) {
        tw++;
        th++;
    }
    // A tile is no larger than the area, yet at least one unit, or the remainders below would
    // divide by zero for an empty area.
    tw = std::max(std::min(tw, W), 1);
    th = std::max(std::min(th, H), 1);
    // A narrow last column or row joins the others.
    int32_t columns = CeilDiv(W, tw), rows = CeilDiv(H, th);
    // The remainder is measured in pixels. With a pitch of 8, W = 41 and tw = 10, the fifth column
    // is only 8 pixels wide, so tw becomes CeilDiv(41, 4) = 11 and four columns remain. Tiles only
    // get larger here, so the count still respects maxTiles.
    const int32_t leftX = (W % tw) * px, leftY = (H % th) * py;
    if (leftX >= 1 && leftX <= 63 && columns >= 2)
        tw = CeilDiv(W, columns - 1);
    if (leftY >= 1 && leftY <= 63 && rows >= 2)
        th = CeilDiv(H, rows - 1);
    grid = {CeilDiv(W, tw), CeilDiv(H, th)};
    tileSize = {tw * px, th * py};
}

Rect GetNextChunk(const FocusTuning::Engine& engine, const Vector2& grid, int budget, int& next) {
    // A budget outside 1 to 127 counts as 128 tiles. With 10 rows, a budget of 50 gives 5 columns.
    const int b = budget >= 1 && budget <= 127 ? budget : 128;
    return ChunkOf(grid, grid.y >= 1 ? b / grid.y : 0, EngineMargin(engine), next);
}

// Gives the same usable tiles twice, relative to the chunk and to the grid. The margin comes from
// the update's own context, the settings it was measured with. For chunk {4, 0, 6, 10} on a 10 x
// 10 grid with a margin of 1, inChunk is {1, 0, 5, 10} and inGrid {5, 0, 5, 10}.
void GetValidUpdateSubset(const Update& u, const Vector2& grid, Rect& inChunk, Rect& inGrid) {
    const PixelEngine::Context& c = u.context;
    const int64_t m = ChunkMargin(c.flowWindows[0], c.flowWindows[1], c.poolWindow, c.refine != 0);
    const int64_t cx = u.chunk.x, cy = u.chunk.y, cw = u.chunk.width, ch = u.chunk.height;
    const int64_t x2 = cx + cw, y2 = cy + ch;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    if (m > 0) {
        // Only cut edges lose tiles; an edge on the border of the grid has no neighbours to miss.
        left = cx > 0 ? m : 0;
        top = cy > 0 ? m : 0;
        right = x2 < grid.x ? m : 0;
        bottom = y2 < grid.y ? m : 0;
    }
    const auto s32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    inChunk = {s32(left), s32(top), s32(cw - right - left), s32(ch - bottom - top)};
    inGrid = Intersect({s32(cx + left), s32(cy + top), s32(x2 - right - (cx + left)),
                        s32(y2 - bottom - (cy + top))},
                       {0, 0, grid.x, grid.y});
    // A chunk smaller than its margins ends with a size below 1 here, which update() takes as
    // nothing to store.
    inChunk.width = std::min(inChunk.width, inGrid.width);
    inChunk.height = std::min(inChunk.height, inGrid.height);
}

Region::Region()
    : scene(nullptr),
      initialised(0),
      index(-1),
      roiType(NOTSET),
      active(0),
      age(UINT32_MAX),
      roi{},
      clip{},
      tiling{},
      tileSize{},
      grid{},
      nextColumn(0),
      countSum(0),
      confSum(0),
      meanDefocus(0),
      statsFlags(0),
      flareLevel(0),
      tiles{},
      sortTable{} {}

void Region::init(Scene* owner, int regionIndex) {
    scene = owner;
    initialised = 1;
    index = regionIndex;
}

void Region::clearTilesFrom(int first) {
    first = std::clamp(first, 0, kRegionTiles);
    std::memset(static_cast<void*>(tiles + first), 0, sizeof(Tile) * (kRegionTiles - first));
}

// Forgets what was measured but keeps the geometry, including the core marks that set() derives
// from it. Score and rank go to -1, so findMostInFocus() starts them afresh instead of blending
// with old values.
void Region::clearMeasurements() {
    countSum = confSum = 0;
    meanDefocus = 0;
    statsFlags = 0;
    flareLevel = 0;
    for (Tile& t : tiles) {
        const uint8_t core = t.core;
        t = {};
        t.core = core;
        t.score = t.rank = -1.0f;
    }
    std::fill(std::begin(sortTable), std::end(sortTable), nullptr);
}

// Tiles the area again and marks its core. A clip without size stands for the whole sensor, and
// `clip` keeps the rectangle really used. nextColumn is left alone: ChunkOf() pulls a start beyond
// a smaller grid back inside.
void Region::set(const Sensor& sensor, const Rect& clipRect, const Rect& roiRect, RoiType type) {
    Rect c = clipRect;
    if (c.width < 1 || c.height <= 0)
        c = sensor.descr ? Rect{0, 0, sensor.descr->sizeX, sensor.descr->sizeY} : Rect{};
    const int before = tileCount();
    GetTiling(sensor, c, roiRect, kRegionTiles, tiling, grid, tileSize);
    // Tiles beyond a smaller grid would otherwise keep old measurements and show up again when the
    // grid grows.
    if (tileCount() < before)
        clearTilesFrom(tileCount());
    roi = roiRect;
    clip = c;
    roiType = type;

    int32_t cx = 0, cy = 0, cw = grid.x, ch = grid.y;
    // A tap drops the outer ring of tiles, separately per axis and only above four tiles: a 6 x 4
    // grid keeps columns 1-4 and all four rows.
    if (RoiClass(type) == kClassTap) {
        if (grid.x > 4) {
            cw = grid.x - 2;
            cx = 1;
        }
        if (grid.y > 4) {
            ch = grid.y - 2;
            cy = 1;
        }
    } else if (RoiClass(type) == kClassOrdinary && sensor.descr) {
        const Vector2& max = sensor.descr->tuning.regionMax;
        // Takes one tile off each side until the core fits; a limit of 0 means none. Nine tiles of
        // 160 pixels against 1000 go 1440, 1120, 800, leaving five from column 2. Below five tiles
        // trimming stops even if the core is still too large.
        while (max.x != 0 && cw >= 5 && int64_t{tileSize.x} * cw > max.x) {
            cw -= 2;
            cx++;
        }
        while (max.y != 0 && ch >= 5 && int64_t{tileSize.y} * ch > max.y) {
            ch -= 2;
            cy++;
        }
    }
    for (Tile& t : tiles)
        t.core = 0;
    for (int32_t r = cy; r < cy + ch; r++)
        for (int32_t col = cx; col < cx + cw; col++)
            tiles[r * grid.x + col].core = 1;
}

void Region::setSensorClipRect(const Sensor& sensor, const Rect& clipRect) {
    if (clipRect == clip)
        return;
    if (roi.width >= 1 && roi.height >= 1)
        set(sensor, clipRect, roi, roiType);
    else
        clip = clipRect;
}

// Returns the region to its unset state. Clearing `active` also makes update() drop tiles of a
// chunk that comes back late.
void Region::unset() {
    if (roiType == NOTSET)
        return;
    flareLevel = 0;
    std::fill(std::begin(sortTable), std::end(sortTable), nullptr);
    clearTilesFrom(0);
    countSum = confSum = 0;
    meanDefocus = 0;
    statsFlags = 0;
    nextColumn = 0;
    roi = clip = tiling = {};
    tileSize = grid = {0, 0};
    age = UINT32_MAX;
    roiType = NOTSET;
    active = 0;
}

void Region::deinit() {
    unset();
    scene = nullptr;
    initialised = 0;
    index = -1;
}

Rect Region::getNextChunk(const FocusTuning::Engine& engine, int budget) {
    age = 0;
    // A budget below 1 asks for the whole grid. One smaller than the row count gives 0 columns,
    // which ChunkOf() raises to its minimum, so a chunk can exceed the budget: 5 tiles on 10 rows
    // with a margin of 1 still give 3 columns, 30 tiles.
    const int columns = budget < 1 ? grid.x : (grid.y >= 1 ? budget / grid.y : 0);
    return ChunkOf(grid, columns, EngineMargin(engine), nextColumn);
}

Rect Region::getSensorRectForTiles(const Rect& t) const {
    const int64_t x = tiling.x + int64_t{t.x} * tileSize.x;
    const int64_t y = tiling.y + int64_t{t.y} * tileSize.y;
    // Whole tiles can reach past the tiling: four of 88 pixels make 352 on a width of 328, so the
    // last is cut to 64.
    const int64_t fx = std::min(x + int64_t{t.width} * tileSize.x, Right(tiling));
    const int64_t fy = std::min(y + int64_t{t.height} * tileSize.y, Bottom(tiling));
    return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(fx - x),
            static_cast<int32_t>(fy - y)};
}

void Region::computeStatistics() {
    countSum = confSum = 0;
    // The mean uses its own sums in double, so it stays right when confSum saturates. Defocus 1 at
    // confidence 300 and 3 at 100 give 600 / 400 = 1.5.
    double weighted = 0, confidence = 0;
    for (int i = 0; i < tileCount(); i++) {
        const PixelEngine::Estimate& e = tiles[i].result.flow;
        if (!IsValid(e))
            continue;
        countSum = AddSaturating(countSum, e.score);
        confSum = AddSaturating(confSum, e.confidence);
        weighted += double(e.defocus) * e.confidence;
        confidence += e.confidence;
    }
    meanDefocus = confidence > 0 ? static_cast<float>(weighted / confidence) : 0.0f;
    // 0x20 says that meanDefocus rests on some confidence; applyDefocus() shifts the mean only
    // then.
    statsFlags = confSum > 0 ? 0x20 : 0x08;
}

// u must not be null. The flare level is taken even when the region is inactive or no usable tiles
// remain; the tiles are not.
void Region::update(const Update* u, unsigned debugFlags) {
    const PixelEngine::Output& out = u->context.output;
    flareLevel = out.flare.level;
    Rect inChunk, inGrid;
    GetValidUpdateSubset(*u, grid, inChunk, inGrid);
    if (int64_t{tileCount()} < int64_t{u->tileGrid.x} * u->tileGrid.y)
        clearTilesFrom(tileCount());
    if (!active || inChunk.width < 1 || inChunk.height < 1)
        return;
    const int64_t rowLength = u->chunk.width;
    for (int32_t r = 0; r < inChunk.height; r++)
        for (int32_t c = 0; c < inChunk.width; c++) {
            // The two tables have different row lengths: the update's rows are as wide as the
            // chunk, the region's as wide as the grid.
            const int64_t from = (int64_t{inChunk.y} + r) * rowLength + inChunk.x + c;
            const int64_t to = (int64_t{inGrid.y} + r) * grid.x + inGrid.x + c;
            // The update lies in memory the host may write: stay inside both tables.
            if (from < 0 || from >= kRegionTiles || to < 0 || to >= kRegionTiles)
                continue;
            Tile& t = tiles[to];
            // Read before the result is overwritten, because saliency moves only a quarter of the
            // way to its new value. The shift rounds down: from 100, a new 120 gives 105, 103
            // leaves 100 and 97 gives 99.
            const uint8_t was = t.result.saliency;
            t.result = out.tiles[from];
            const int delta = static_cast<int>(t.result.saliency) - was;
            t.result.saliency = static_cast<uint8_t>(was + (delta >> 2));
        }
    computeStatistics();
    if (debugFlags & 0x100) {
        const float* v = out.flare.values;
        CLogger::Print(
            "PDAF::CH%d %-10s (%3d tiles) 10%% = %4.1f | 25%% = %4.1f | 50%% = %4.1f | 75%% = "
            "%4.1f | 90%% = %4.1f | FLARE = %d\n",
            static_cast<int>(u->frame.channel), "GAINERROR", tileCount(), double(v[0]) * 100,
            double(v[1]) * 100, double(v[2]) * 100, double(v[3]) * 100, double(v[4]) * 100,
            static_cast<int>(flareLevel));
    }
}

// Appends to the samples already in `flare` without resetting the count, and stops when the table
// is full. Negative gain errors and NaN are left out.
void Region::setGainErrorsOutsideRect(const Rect& chunk, PixelEngine::Output::Flare& flare) const {
    for (int32_t r = 0; r < grid.y; r++)
        for (int32_t c = 0; c < grid.x; c++) {
            if (flare.count >= kRegionTiles)
                return;
            const bool inside =
                r >= chunk.y && r < Bottom(chunk) && c >= chunk.x && c < Right(chunk);
            const float e = tiles[r * grid.x + c].result.flow.gainError;
            if (!inside && e >= 0)
                flare.samples[flare.count++] = e;
        }
}

void Region::applyDefocus(float d) {
    for (Tile& t : tiles) {
        if (IsValid(t.result.flow))
            t.result.flow.defocus -= d;
        if (IsValid(t.result.corr))
            t.result.corr.defocus -= d;
    }
    // Shifting every valid tile by d shifts their weighted mean by d too, so no new pass over the
    // tiles is needed.
    if (statsFlags & 0x20)
        meanDefocus -= d;
}

// Lower is better throughout: scores are smoothed, turned into places, the places smoothed as
// ranks, and the cell with the smallest sum of ranks wins. Each call moves the smoothing one step
// on, so calling it twice for one frame changes the result.
void Region::findMostInFocus(int* cellIndex, float* scoreSum, float* rankSum, Rect* out) {
    const int n = tileCount();
    for (int i = 0; i < n; i++) {
        Tile& t = tiles[i];
        const PixelEngine::Estimate& e = t.result.flow;
        if (IsValid(e)) {
            // Low confidence inflates the score, by 1 at level 7 up to sqrt(7) at level 1. Defocus
            // 2 at confidence 20000 is level 5 and scores 2 * sqrt(3), about 3.46.
            const float s = std::fabs(e.defocus) *
                            std::sqrt(static_cast<float>(8 - ConfidenceLevel(e.confidence)));
            t.score = t.score == -1.0f ? s : (s + 9 * t.score) / 10;
        } else {
            // An invalid tile loses its history, so its next valid score is taken as it is.
            t.score = -1.0f;
        }
        sortTable[i] = &t;
    }
    std::fill(sortTable + n, std::end(sortTable), nullptr);
    if (n < 1) {
        *cellIndex = -1;
        *scoreSum = *rankSum = -1.0f;
        *out = {};
        return;
    }
    std::sort(sortTable, sortTable + n, KeyLess<&Tile::score>);
    for (int j = 0; j < n; j++) {
        // A new place counts for one thirtieth: rank 10 and place 40 give (290 + 40) / 30 = 11.
        Tile& t = *sortTable[j];
        if (t.score == -1.0f)
            t.rank = -1.0f;
        else
            t.rank = t.rank == -1.0f ? j : (29 * t.rank + j) / 30;
    }
    std::sort(sortTable, sortTable + n, KeyLess<&Tile::rank>);

    const int32_t cellsX = std::max(grid.x / 2, 1), cellsY = std::max(grid.y / 2, 1);
    const int32_t sx = (tiling.width + cellsX / 2) / cellsX;
    const int32_t sy = (tiling.height + cellsY / 2) / cellsY;
    const auto span = [](int32_t i, int32_t step, int32_t extent, int32_t tile, int32_t count,
                         int32_t& first, int32_t& last) {
        // Turns a cell's pixel range into an inclusive range of tiles. The tile holding the end
        // pixel counts as well, so cells can share tiles: 640 pixels with four tiles of 160 and
        // two cells give tiles 0-2 and 2-3.
        const int32_t begin = i * step, end = std::min((i + 1) * step, extent);
        last = std::min(tile > 0 ? end / tile : 0, count - 1);
        first = std::min(tile > 0 ? begin / tile : 0, last);
    };
    bool found = false;
    for (int32_t j = 0; j < cellsY; j++) {
        int32_t r0, r1;
        span(j, sy, tiling.height, tileSize.y, grid.y, r0, r1);
        for (int32_t i = 0; i < cellsX; i++) {
            int32_t c0, c1;
            span(i, sx, tiling.width, tileSize.x, grid.x, c0, c1);
            float ranks = 0, scores = 0;
            for (int32_t r = r0; r <= r1; r++)
                for (int32_t c = c0; c <= c1; c++) {
                    const Tile& t = tiles[r * grid.x + c];
                    if (t.rank == -1.0f) {
                        // A tile without a rank costs n, one more than the last place, so gaps
                        // count against a cell.
                        ranks += static_cast<float>(n);
                    } else {
                        ranks += t.rank;
                        scores += t.score;
                    }
                }
            // `found` lets the first cell in whatever the caller left in *rankSum; on a tie the
            // earlier cell stays.
            if (!found || ranks < *rankSum) {
                found = true;
                *cellIndex = i + j * grid.x;
                *scoreSum = scores;
                *rankSum = ranks;
                *out = {c0, r0, c1 - c0 + 1, r1 - r0 + 1};
            }
        }
    }
}

void Region::info(uint64_t channel) const {
    // Summed afresh from the tiles, so the line does not depend on when computeStatistics() last
    // ran.
    int64_t count = 0, confidence = 0;
    for (int i = 0; i < tileCount(); i++) {
        const PixelEngine::Estimate& e = tiles[i].result.flow;
        if (IsValid(e)) {
            count += e.score;
            confidence += e.confidence;
        }
    }
    CLogger::Print(
        "CH%zu REGION%d    %-9s [RECT %04d x %04d @ (%04d, %04d)] [TILES %02d x %02d, %04d x "
        "%04d px] [COUNT %8d, CONF %12d]\n",
        static_cast<size_t>(channel), static_cast<int>(index), RoiTypeName(roiType), tiling.width,
        tiling.height, tiling.x, tiling.y, grid.x, grid.y, tileSize.x, tileSize.y,
        static_cast<int>(count), static_cast<int>(confidence));
}

}  // namespace PDAF
