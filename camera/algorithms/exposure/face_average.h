// The flash-off frame's brightness re-averaged over faces that appeared after it was taken: each
// tile weighs by the face area over it, and the faces' average blends into the frame's own.
#pragma once

#include <cstdint>
#include <span>

// A face rectangle in the face detector's coordinates.
struct sAEFaceRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The statistics' input scale (16.16) and decimation shifts, which take face coordinates to the
// statistics' pixels.
struct sAEFaceScale {
    uint32_t scaleX;
    uint32_t scaleY;
    uint8_t shiftX;
    uint8_t shiftY;
};

// The statistics region that the tile grid covers, in the statistics' pixels.
struct sAETileRegion {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint32_t columns;
    uint32_t rows;
};

// floor(sqrt(n)).
uint32_t sqrti(uint32_t n);

// The face-weighted average of tiles[row][column] over at most ten faces: the faces' own average
// goes to *faceAverage (0 with no face area), and the result blends it into fallback with a
// weight of 4 x sqrt(face area in 1/256 tiles), at most maxWeight (of 1024).
uint32_t ReCalculateLODOffAverage(uint32_t fallback, std::span<const sAEFaceRect> faces,
                                  const sAEFaceScale& scale, const uint32_t (*tiles)[32],
                                  const sAETileRegion& region, uint32_t maxWeight,
                                  uint32_t* faceAverage);
