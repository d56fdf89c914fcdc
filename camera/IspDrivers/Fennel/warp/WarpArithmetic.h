#pragma once

// The warper microcontroller's arithmetic, written once: the program beside the back-end scaler
// runs it for every output mesh point, and the firmware's tests run it natively. Integer only,
// with nothing beyond the compiler's own <stdint.h>, so that it builds for the microcontroller's
// Thumb-2 core unchanged.
//
// Coordinates are in 1/16 pixel of the block's input; a perspective weight w is carried as
// (w - 1) x 65536.

#include <stdint.h>

namespace warp {

// One point of an edge row: x, y and the weight.
struct sEdgePoint {
    int32_t x;
    int32_t y;
    int32_t w;
};

// One cell edge: its point on the upper and on the lower row of edge points.
struct sEdge {
    sEdgePoint top;
    sEdgePoint bottom;
};

// The radial correction's header: centre in 1/16 pixel, scales in eighths, and the shifts that
// place the table's samples (radius) and its entries (value).
struct sCorrection {
    int32_t centreX;
    int32_t centreY;
    uint8_t scaleX;
    uint8_t scaleY;
    uint8_t radiusShift;
    uint8_t valueShift;
};

inline constexpr uint32_t kRadialEntries = 256;

// The fractions that step across a cell: 2^31 / tiles (or rows) per cell.
uint32_t CellStep(uint32_t perCell);
// The 22-bit fraction of position `index` across a cell with step `step`.
int32_t CellFraction(uint32_t index, uint32_t step);

// The point at fraction u (across) and v (down) of the cell between `left` and `right`.
// Coordinates with `withWeight` include the weight, which then divides x and y.
void InterpolatePoint(const sEdge& left, const sEdge& right, int32_t u, int32_t v, bool withWeight,
                      int32_t& x, int32_t& y);

// 2^23 / sqrt(m) for 32768 <= m <= 65535, to within a unit or two.
uint32_t ReciprocalSqrt(uint32_t m);

// Moves (x, y) radially by the table's displacement at its radius from the header's centre. A
// point at the centre does not move; radii beyond the last sample take the last sample.
void RadialCorrect(const sCorrection& header, const int16_t* table, int32_t& x, int32_t& y);

}  // namespace warp
