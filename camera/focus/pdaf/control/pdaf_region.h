// One focus region of a channel's scene: a sensor rectangle cut into at most 128 tiles whose size
// follows the phase-pixel pattern, with the latest pixel-engine result of every tile. The pixel
// engine measures a region a chunk (a band of tile columns) at a time: the region hands out the
// next chunk, takes the trustworthy part of its results back, keeps per-region statistics, marks
// its core tiles and finds the part of it that is most in focus.
#pragma once

#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace PDAF {

class Scene;

inline constexpr int kRegionTiles = PixelEngine::kMaxTiles;

// The tiling of roi within clip: the rectangle grown by half a focus cell, clipped and snapped
// to the focus grid, and the tile grid (at most maxTiles) that covers it.
void GetTiling(const Sensor& sensor, const Rect& clip, const Rect& roi, int maxTiles, Rect& tiling,
               Vector2& grid, Vector2& tileSize);
// The next chunk of a grid for the focus map; `next` is the first column of the one after.
Rect GetNextChunk(const FocusTuning::Engine& engine, const Vector2& grid, int budget, int& next);
// The tiles of a finished update that lie far enough from the chunk's inner edges to be trusted:
// their place in the chunk and in the grid.
void GetValidUpdateSubset(const Update& u, const Vector2& grid, Rect& inChunk, Rect& inGrid);

class Region {
public:
    struct Tile {
        PixelEngine::TileResult result;
        float score;  // running focus score; -1 none
        float rank;   // running rank of the score; -1 none
        uint8_t core;
    };

    Region();
    virtual ~Region() = default;

    void init(Scene* owner, int regionIndex);
    void set(const Sensor& sensor, const Rect& clip, const Rect& roi, RoiType type);
    void setSensorClipRect(const Sensor& sensor, const Rect& clip);
    void unset();
    void deinit();
    Rect getNextChunk(const FocusTuning::Engine& engine, int budget);
    Rect getSensorRectForTiles(const Rect& tiles) const;
    void update(const Update* u, unsigned debugFlags);
    void setGainErrorsOutsideRect(const Rect& chunk, PixelEngine::Output::Flare& flare) const;
    void applyDefocus(float d);
    void findMostInFocus(int* cellIndex, float* scoreSum, float* rankSum, Rect* tiles);
    void info(uint64_t channel) const;

    // The tile count, columns times rows.
    int tileCount() const { return grid.x * grid.y; }
    // Zeroes the statistics, the flare level, every tile but its core flag (score and rank
    // become -1) and the sort table.
    void clearMeasurements();

    Scene* scene;
    uint32_t initialised;
    int32_t index;
    RoiType roiType;
    uint8_t active;
    uint32_t age;
    Rect roi;
    Rect clip;
    Rect tiling;
    Vector2 tileSize;
    Vector2 grid;
    int32_t nextColumn;
    uint32_t countSum;
    uint32_t confSum;
    float meanDefocus;
    uint8_t statsFlags;
    int32_t flareLevel;
    Tile tiles[kRegionTiles];
    Tile* sortTable[kRegionTiles];

private:
    void clearTilesFrom(int first);
    void computeStatistics();
};

}  // namespace PDAF
