/*
 * Turns face rectangles into an overlap area per tile, averages the tile values by that area and
 * mixes the average with the caller's fallback. The work is done in integers: boxes in statistics
 * pixels, then grid units of 256 a tile. The mixing weight grows with the square root of the total
 * area, up to a cap.
 */
#include "camera/algorithms/exposure/face_average.h"

#include <algorithm>

#include "platform/arithmetic.h"

namespace {

constexpr size_t kMaxFaces = 10;

int64_t Divide(int64_t a, int64_t b) {
    return b == 0 ? 0 : a / b;
}

}  // namespace

uint32_t sqrti(uint32_t n) {
    uint32_t lo = 0;
    uint32_t hi = 65536;
    // lo * lo <= n holds throughout, and hi stays above the root. mid is at most 65535, whose
    // square 4294836225 still fits in 32 bits.
    while (lo + 1 < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (mid * mid > n)
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

uint32_t ReCalculateLODOffAverage(uint32_t fallback, std::span<const sAEFaceRect> faces,
                                  const sAEFaceScale& scale, const uint32_t (*tiles)[32],
                                  const sAETileRegion& region, uint32_t maxWeight,
                                  uint32_t* faceAverage) {
    struct Box {
        int64_t x, y, w, h;
    };
    Box boxes[kMaxFaces];
    const size_t n = faces.size() < kMaxFaces ? faces.size() : kMaxFaces;
    const int64_t sx = scale.scaleX >> scale.shiftX;
    const int64_t sy = scale.scaleY >> scale.shiftY;
    for (size_t f = 0; f < n; f++) {
        const sAEFaceRect& r = faces[f];
        // A negative origin moves to 0 while the size stays, so the box slides into the frame
        // instead of being cut.
        boxes[f] = {r.x < 0 ? 0 : sx * r.x >> 16, r.y < 0 ? 0 : sy * r.y >> 16, sx * r.width >> 16,
                    sy * r.height >> 16};
    }
    const uint32_t rows = region.rows < 16 ? region.rows : 16;
    const uint32_t columns = region.columns < 32 ? region.columns : 32;
    uint64_t area = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < rows; i++) {
        for (uint32_t j = 0; j < columns; j++) {
            uint64_t overlap = 0;
            for (size_t f = 0; f < n; f++) {
                const Box& b = boxes[f];
                const int64_t dx = b.x - region.left;
                const int64_t dy = b.y - region.top;
                const int64_t x0 =
                    std::max<int64_t>(Divide((dx < 0 ? 0 : dx) * 4096, region.width), 256 * j);
                // The end uses the unclamped dx, which drops the part of a box before the region.
                // With left 32 and width 1024, a box from 0 to 100 ends at 68 * 4096 / 1024 = 272:
                // all of tile 0 and 16 units of tile 1.
                const int64_t x1 =
                    std::min<int64_t>(Divide((dx + b.w) * 4096, region.width), 256 * j + 256);
                const int64_t y0 =
                    std::max<int64_t>(Divide((dy < 0 ? 0 : dy) * 4096, region.height), 256 * i);
                const int64_t y1 =
                    std::min<int64_t>(Divide((dy + b.h) * 4096, region.height), 256 * i + 256);
                if (x0 < x1 && y0 < y1)
                    overlap += static_cast<uint64_t>((y1 - y0) * (x1 - x0)) >> 8;
            }
            area += overlap;
            total += overlap * tiles[i][j];
        }
    }
    const uint32_t average = area == 0 ? 0 : static_cast<uint32_t>(total / area);
    *faceAverage = average;
    const uint32_t root = sqrti(platform::SaturateCast<uint32_t>(area));
    // One fully covered tile has area 256, so root 16 and weight 64, a sixteenth of the blend.
    // With no area the weight is 0 and the fallback returns unchanged.
    uint32_t weight = 4 * root < maxWeight ? 4 * root : maxWeight;
    // Keeps 1024 - weight from wrapping below zero when maxWeight is larger.
    weight = weight > 1024 ? 1024 : weight;
    return static_cast<uint32_t>(
        (uint64_t{average} * weight + uint64_t{1024 - weight} * fallback) >> 10);
}
