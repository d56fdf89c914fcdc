// The geometric vocabulary of phase-detection focus: point grids (where the phase pixels of one
// type sit, and the cells that focus rectangles are measured in), the focus layout of a sensor,
// the lens-position-to-distance model and the curve evaluation that reads every tuning curve.
// Everything is a pure function of its arguments; the integer arithmetic is exactly what the
// sensor-mode set-up, the image-block drivers and the calibration decoders rely on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/records/CPDAFResult.h"
#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

// Phase-pixel types: the two halves of a horizontally split pair, then of a vertical one.
enum PixelType : int32_t { kH0 = 0, kH1 = 1, kV0 = 2, kV1 = 3 };
inline constexpr int kPixelTypes = 4;
const char* PixelTypeName(int32_t type);  // "H0" .. "V1", "??" outside

struct LinearPoint {
    float x;
    float y;
};

// Point (i, j) lies at (originX + i * pitchX, originY + j * pitchY); pitches are positive. In a
// grid of focus cells the points are the cell corners.
struct Grid {
    int32_t originX;
    int32_t originY;
    int32_t countX;
    int32_t countY;
    int32_t pitchX;
    int32_t pitchY;

    // The points inside [x0, x1) x [y0, y1), their origin relative to (x0, y0).
    static Grid Crop(const Grid& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The grid in an image binned by binX x binY that keeps the two-pixel colour period.
    static Grid Bin(const Grid& g, int32_t binX, int32_t binY);
    // Shrinks the rectangle to whole cells of g; true when nothing is left.
    static bool SnapRect(const Grid& g, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);
    // Bilinear resampling of `values` (src's points, row-major) onto dst's points, holding the
    // edge values outside src. src needs two points each way.
    static void Interp2D(const Grid& src, const Grid& dst, const int16_t* values, int16_t* out);
};
static_assert(sizeof(Grid) == 24);

struct FocusLayout {
    static constexpr int kMaxRegions = 16;
    struct Region {
        int32_t type;  // PixelType
        Grid grid;     // one point per pixel of that type
    };
    int32_t count;
    Region regions[kMaxRegions];

    // `out` receives the regions of `in` that keep points inside the rectangle, cropped.
    static void Crop(const FocusLayout& in, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     FocusLayout& out);
    // By origin y, then origin x.
    static void Sort(FocusLayout& layout);
    // The picture of a sorted layout's regions laid side by side, row after row.
    static void GetCombinedCount(const FocusLayout& layout, int32_t& columns, int32_t& rows);
};
static_assert(sizeof(FocusLayout) == 452);

// Lens position to object distance, interpolated over the camera's tilt against gravity.
struct FocusDistanceModel {
    static constexpr int kMaxNodes = 5;
    struct Node {
        int16_t tilt;  // degrees; the key, ascending
        int16_t slope;
        int16_t offset;  // lens position of infinite distance
    };
    int32_t count;  // 0 (no model) or 2 to 5
    Node nodes[kMaxNodes];

    // 2^24 / (slope x (position - offset)), clamped to s16; 32767 at the offset, 0 without nodes.
    int16_t PositionToDistance(int16_t tilt, int16_t position) const;
};
static_assert(sizeof(FocusDistanceModel) == 36);

float LinearInterp(const LinearPoint* points, size_t count, float x);

}  // namespace PDAF
