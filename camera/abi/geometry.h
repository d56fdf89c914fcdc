#pragma once

#include <cstdint>

// A rectangle in pixels, as the host gives it.
struct sCIspRect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;

    constexpr bool operator==(const sCIspRect&) const = default;
};
static_assert(sizeof(sCIspRect) == 16);

// A rectangle in thousandths of the picture.
struct sCIspRectNormalized {
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;

    constexpr bool operator==(const sCIspRectNormalized&) const = default;
};
static_assert(sizeof(sCIspRectNormalized) == 8);

// A rectangle in pixels, in its 16-bit form.
struct sCIspRect16 {
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;

    constexpr bool operator==(const sCIspRect16&) const = default;
};
static_assert(sizeof(sCIspRect16) == 8);

struct sCIspSize16 {
    uint16_t width;
    uint16_t height;

    constexpr bool operator==(const sCIspSize16&) const = default;
};
static_assert(sizeof(sCIspSize16) == 4);

// A rectangle in pixels whose origin may lie outside the picture.
struct sBTRect {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;

    constexpr bool operator==(const sBTRect&) const = default;
};
static_assert(sizeof(sBTRect) == 16);

// A rectangle by its corners, as the hardware's region registers take it. The end is exclusive.
struct sBTRegion {
    uint32_t startX;
    uint32_t startY;
    uint32_t endX;
    uint32_t endY;

    constexpr bool operator==(const sBTRegion&) const = default;
};
static_assert(sizeof(sBTRegion) == 16);

struct sBTSize {
    uint32_t width;
    uint32_t height;

    constexpr bool operator==(const sBTSize&) const = default;
};
static_assert(sizeof(sBTSize) == 8);

struct sBTPoint {
    int32_t x;
    int32_t y;

    constexpr bool operator==(const sBTPoint&) const = default;
};
static_assert(sizeof(sBTPoint) == 8);

// A rectangle in fractions of the picture, 0 to 1.
struct sFloatRect {
    float x;
    float y;
    float width;
    float height;
};
static_assert(sizeof(sFloatRect) == 16);

struct sFloatPoint {
    float x;
    float y;
};
static_assert(sizeof(sFloatPoint) == 8);
