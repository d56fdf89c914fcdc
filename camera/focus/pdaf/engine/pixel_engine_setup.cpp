#include "camera/focus/pdaf/engine/pixel_engine_setup.h"

#include <algorithm>
#include <cstring>

#include "camera/focus/pdaf/engine/pixel_engine_geometry.h"

namespace PDAF {

namespace {

int32_t Div(int64_t a, int64_t b) {
    return b == 0 ? 0 : static_cast<int32_t>(a / b);
}

// The shift map's cells of the region's rectangle: false when they would not fit the tile grid.
bool SetupShiftMap(const Sensor& sensor, const Update& u, PixelEngine::Context& c) {
    const FrameInfo::ShiftMap& m = u.frame.shiftMap;
    const int64_t cols = m.columns, rows = m.rows, w = m.areaWidth, h = m.areaHeight;
    const auto edge = [](int64_t n, int64_t at, int64_t origin, int64_t extent, int64_t low) {
        return std::min<int64_t>(
            std::max<int64_t>(Div(n * (at - origin) + extent / 2, extent), low), n);
    };
    const int64_t x0 = edge(cols, u.roi.x, m.originX, w, 0);
    const int64_t y0 = edge(rows, u.roi.y, m.originY, h, 0);
    const int64_t x1 = edge(cols, int64_t{u.roi.x} + u.roi.width, m.originX, w, x0);
    const int64_t y1 = edge(rows, int64_t{u.roi.y} + u.roi.height, m.originY, h, y0);
    int64_t cellW = Div(cols * u.tileSize.x + w / 2, w);
    int64_t cellH = Div(rows * u.tileSize.y + h / 2, h);
    const int64_t gridX = u.tileGrid.x, gridY = u.tileGrid.y;
    if (Div(x1 - x0 - 1 + cellW, cellW) > gridX)
        cellW = Div(x1 - x0 - 1 + gridX, gridX);
    if (Div(y1 - y0 - 1 + cellH, cellH) > gridY)
        cellH = Div(y1 - y0 - 1 + gridY, gridY);
    // The engine addresses a cell as row x tiles across + column within 128 cells: a window
    // whose cells leave the chunk's grid would be read out of its table.
    const int64_t across = cellW > 0 ? (x1 - x0 + cellW - 1) / cellW : 0;
    const int64_t down = cellH > 0 ? (y1 - y0 + cellH - 1) / cellH : 0;
    if (x0 < 0 || y0 < 0 || cellW <= 0 || cellH <= 0 || across > c.tilesAcross ||
        down > c.tilesDown || across * down > PixelEngine::kMaxTiles || x1 > UINT16_MAX ||
        y1 > UINT16_MAX || cellW > UINT16_MAX || cellH > UINT16_MAX)
        return false;
    c.shiftMapWindow[0] = static_cast<uint16_t>(x0);
    c.shiftMapWindow[1] = static_cast<uint16_t>(y0);
    c.shiftMapWindow[2] = static_cast<uint16_t>(x1);
    c.shiftMapWindow[3] = static_cast<uint16_t>(y1);
    c.shiftMapRowBytes = m.rowBytes;
    c.shiftMapCellWidth = static_cast<uint16_t>(cellW);
    c.shiftMapCellHeight = static_cast<uint16_t>(cellH);
    c.shiftOffset = 0.15f;
    c.shiftGain = 2.5f;
    c.defocusScale = sensor.binX >= 2 && sensor.binY >= 2 ? 3.8f : 3.7f;
    c.shiftMapEnable = 1;
    c.shiftMapMinCount = 24;
    c.shiftMapPercent = 85;
    c.shiftMapOffset = static_cast<int16_t>(-static_cast<int32_t>(m.offset));
    c.shiftMapScale = m.scale;
    c.shiftMapSpan = 3;
    return true;
}

void SetupPhasePixels(const SensorDescr& d, unsigned layout, uint8_t roiType, bool refine,
                      uint8_t flowReplacePolicy, Update& u) {
    PixelEngine::Context& c = u.context;
    c.refine = d.tuning.engine.refineAllowed != 0 && refine ? 1 : 0;
    const Rect afe[2] = {u.frame.afe.first, u.frame.afe.second};
    const Rect fpc[2] = {u.frame.fpc.first, u.frame.fpc.second};
    GetPixelEngineInputGeometryForCrop(d, layout, u.frame.afe.mode, u.sensorRect, afe, fpc, c.afe);
    c.shiftOffset = d.shiftOffset;
    c.shiftGain = d.shiftGain;
    c.defocusScale = d.defocusScale * d.defocusScale2;
    c.paramOne = 1;
    c.flowReplacePolicy = flowReplacePolicy;
    c.flowShift = 4;
    u.zeroShiftDefocus = -(d.defocusScale * d.defocusScale2 * d.shiftGain * d.shiftOffset);
    c.flowWindows[0] = d.tuning.engine.flowWindows[0];
    c.flowWindows[1] = d.tuning.engine.flowWindows[1];
    const unsigned roiClass = (roiType >> 4) & 15;
    c.objectRegion = roiClass == 1 || roiClass == 2;
    const bool fine = d.pattern == 3 || d.pattern == 4;
    // Four {bound, threshold} pairs; the finer patterns have tighter bounds.
    const int16_t limits[8] = {fine ? int16_t{2} : int16_t{5},
                               200,
                               fine ? int16_t{5} : int16_t{10},
                               50,
                               fine ? int16_t{10} : int16_t{20},
                               10,
                               -1,
                               3};
    std::memcpy(c.textureLimits, limits, sizeof limits);
}

void SetupMiniMap(const MiniMap& map, const Update& u, PixelEngine::Context& c) {
    if (map.width == 0 || map.height == 0 || map.stride == 0) {
        c.miniMapValid = 0;
        return;
    }
    c.miniMapValid = 1;
    c.miniMapWidth = static_cast<uint16_t>(map.width);
    c.miniMapHeight = static_cast<uint16_t>(map.height);
    c.miniMapStride = static_cast<uint16_t>(map.stride);
    const int64_t w = map.width, h = map.height;
    c.miniMapOriginX = Div(w * 256 * (int64_t{u.sensorRect.x} - map.rect.x), map.rect.width);
    c.miniMapOriginY = Div(h * (int64_t{u.sensorRect.y} - map.rect.y) * 256, map.rect.height);
    c.miniMapStepX = Div(w * 256 * u.tileSize.x, map.rect.width);
    c.miniMapStepY = Div(int64_t{u.tileSize.y} * 256 * h, map.rect.height);
    c.miniMapLow = map.low;
    c.miniMapHigh = map.high;
    const uint64_t bytes =
        std::min<uint64_t>(map.stride * static_cast<uint64_t>(map.height), sizeof c.miniMapCells);
    std::memcpy(c.miniMapCells, map.cells, bytes);
}

}  // namespace

bool UpdateSetup(const Sensor& sensor, unsigned layout, uint8_t roiType, bool refine,
                 uint8_t flowReplacePolicy, const MiniMap& miniMap, Update& update) {
    PixelEngine::Context& c = update.context;
    const SensorDescr* d = sensor.descr;
    c.version = PixelEngine::kContextVersion;
    c.layout = layout;
    c.engine = 0;
    c.lensPosition = update.frame.lensPosition;
    const int32_t pitchX = d ? d->focusGrid.pitchX : 0;
    const int32_t pitchY = d ? d->focusGrid.pitchY : 0;
    c.pattern = d ? static_cast<uint32_t>(d->pattern) : 0;
    c.chunkWidth = static_cast<uint32_t>(Div(update.sensorRect.width, pitchX));
    c.chunkHeight = static_cast<uint32_t>(Div(update.sensorRect.height, pitchY));
    c.tileWidth = static_cast<uint32_t>(Div(update.tileSize.x, pitchX));
    c.tileHeight = static_cast<uint32_t>(Div(update.tileSize.y, pitchY));
    c.tilesAcross = static_cast<uint16_t>(std::clamp(update.chunk.width, 0, 0xFFFF));
    c.tilesDown = static_cast<uint16_t>(std::clamp(update.chunk.height, 0, 0xFFFF));
    bool ok = true;
    if (layout == kLayoutShiftMap)
        ok = SetupShiftMap(sensor, update, c);
    else if (layout < kLayoutShiftMap && d)
        SetupPhasePixels(*d, layout, roiType, refine, flowReplacePolicy, update);
    SetupMiniMap(miniMap, update, c);
    return ok;
}

}  // namespace PDAF
