#pragma once

#include <cstdint>

// What a sensor or the front end delivers.
enum class eFEPixelFormat : uint32_t {
    Raw8 = 0,
    Raw10 = 1,
    Raw12 = 2,
    Raw14 = 3,
    Argb8888 = 4,
    Ycc4228TwoPlane = 7,
    Ycc42210TwoPlane = 8,
    Ycc4228OnePlane = 11,
    Ycc42210OnePlane = 12,
    Argb16 = 14,
    Raw16 = 15,
};

// Bayer phase of the top-left pixel, named after the first two pixels of the first row.
enum class eFEFirstPixelType : uint32_t {
    GreenRed = 0,
    RedGreen = 1,
    BlueGreen = 2,
    GreenBlue = 3
};

// Packed pixels follow each other bit by bit; unpacked ones fill whole bytes. Every value other
// than Packed counts as unpacked.
enum class eFEPixelPackType : uint32_t { Packed = 0, Unpacked = 1 };

enum class eDMACompandExpandType : uint32_t { None = 0, Compand = 1, Expand = 2 };

// The format code of a DMA engine's format register.
enum class eDMAPixelFormat : int32_t {
    None = -1,
    Raw8 = 0,
    Raw10 = 1,
    Raw12 = 2,
    Raw14 = 3,
    Raw16 = 4,
    Argb565 = 8,
    Argb8888 = 9,
    Argb16 = 10,
    Ycc4228OnePlane = 16,
    Ycc42210OnePlane = 17,
    Ycc4228TwoPlane = 18,
    Ycc42210TwoPlane = 19,
    Ycc4208TwoPlane = 20,
    Ycc42010TwoPlane = 21,
    StatsRgb = 32,
    StatsSrgbLinear = 33,
    StatsSrgb = 34,
    StatsYcc = 35,
    StatsCamYcc = 36,
    StatsAfBayerYF0 = 37,
    StatsAfBayerYF1 = 38,
    StatsAfCamYF0 = 39,
    StatsAfCamYF1 = 40,
};

// The DMA format that carries a front-end format, or None.
constexpr eDMAPixelFormat DMAPixelFormatOf(eFEPixelFormat format) {
    switch (format) {
    case eFEPixelFormat::Raw8:
        return eDMAPixelFormat::Raw8;
    case eFEPixelFormat::Raw10:
        return eDMAPixelFormat::Raw10;
    case eFEPixelFormat::Raw12:
        return eDMAPixelFormat::Raw12;
    case eFEPixelFormat::Raw14:
        return eDMAPixelFormat::Raw14;
    case eFEPixelFormat::Raw16:
        return eDMAPixelFormat::Raw16;
    case eFEPixelFormat::Argb8888:
        return eDMAPixelFormat::Argb8888;
    case eFEPixelFormat::Argb16:
        return eDMAPixelFormat::Argb16;
    case eFEPixelFormat::Ycc4228OnePlane:
        return eDMAPixelFormat::Ycc4228OnePlane;
    case eFEPixelFormat::Ycc4228TwoPlane:
        return eDMAPixelFormat::Ycc4228TwoPlane;
    default:
        return eDMAPixelFormat::None;
    }
}

// One value for each channel of the Bayer mosaic.
struct sBTRGGB16 {
    uint16_t r;
    uint16_t gr;
    uint16_t gb;
    uint16_t b;

    constexpr bool operator==(const sBTRGGB16&) const = default;
};
static_assert(sizeof(sBTRGGB16) == 8);

struct sBTRGB16 {
    uint16_t r;
    uint16_t g;
    uint16_t b;

    constexpr bool operator==(const sBTRGB16&) const = default;
};
static_assert(sizeof(sBTRGB16) == 6);
