// Bit depths and buffer sizes of the pixel formats. A format without a fixed depth gives 0.
#pragma once

#include <cstdint>

#include "camera/abi/pixel_formats.h"
#include "platform/arithmetic.h"

constexpr uint32_t RawPixelCountGet(eFEPixelFormat format) {
    switch (format) {
    case eFEPixelFormat::Raw8:
        return 8;
    case eFEPixelFormat::Raw10:
        return 10;
    case eFEPixelFormat::Raw12:
        return 12;
    case eFEPixelFormat::Raw14:
        return 14;
    case eFEPixelFormat::Raw16:
        return 16;
    default:
        return 0;
    }
}

constexpr uint32_t DMAPixelCountGet(eDMAPixelFormat format) {
    switch (format) {
    case eDMAPixelFormat::Raw8:
    case eDMAPixelFormat::Ycc4228OnePlane:
    case eDMAPixelFormat::Ycc4228TwoPlane:
    case eDMAPixelFormat::Ycc4208TwoPlane:
        return 8;
    case eDMAPixelFormat::Raw10:
    case eDMAPixelFormat::Ycc42210OnePlane:
    case eDMAPixelFormat::Ycc42210TwoPlane:
    case eDMAPixelFormat::Ycc42010TwoPlane:
        return 10;
    case eDMAPixelFormat::Raw12:
        return 12;
    case eDMAPixelFormat::Raw14:
        return 14;
    case eDMAPixelFormat::Raw16:
        return 16;
    default:
        return 0;
    }
}

// The host's codes of the colour block's output formats, named by the DMA format that carries them.
// The host may send other values.
enum eCIspOutputFormats : uint32_t {
    kCIspOutputYcc4208TwoPlane = 0,
    kCIspOutputYcc4228OnePlane = 1,
    kCIspOutputYcc42010TwoPlane = 18,
    kCIspOutputYcc42010TwoPlaneAlternate = 19,
    kCIspOutputYcc42210TwoPlane = 25,
    kCIspOutputYcc42210OnePlane = 26,
    kCIspOutputYcc4228TwoPlane = 27,
};

// 0 for the formats without a depth of their own, 27 among them.
constexpr uint32_t PixelBitCountGet(eCIspOutputFormats outputFormat) {
    constexpr uint32_t kEightBitFormats = 1 << 0 | 1 << 1;
    constexpr uint32_t kTenBitFormats = 1 << 18 | 1 << 19 | 1 << 25 | 1 << 26;
    const uint32_t format = outputFormat < 32 ? 1u << outputFormat : 0;
    if (format & kEightBitFormats)
        return 8;
    return format & kTenBitFormats ? 10 : 0;
}

// The front end's code for a sensor's Bayer phase.
constexpr uint32_t BayerFirstPixelConvert(eFEFirstPixelType firstPixel) {
    switch (firstPixel) {
    case eFEFirstPixelType::RedGreen:
        return 0;
    case eFEFirstPixelType::BlueGreen:
        return 3;
    case eFEFirstPixelType::GreenBlue:
        return 2;
    default:
        return 1;
    }
}

constexpr uint64_t RawImageBufferSizeGet(uint64_t width, uint64_t height, eFEPixelFormat format,
                                         eFEPixelPackType packing) {
    constexpr uint64_t kRowAlignment = 64;
    const uint64_t bits = RawPixelCountGet(format);
    const uint64_t rowBytes = packing == eFEPixelPackType::Packed
                                  ? platform::DivideRoundUp<uint64_t>(bits * width, 8)
                                  : width * platform::DivideRoundUp<uint64_t>(bits, 8);
    return platform::AlignUp(rowBytes, kRowAlignment) * height;
}

// Bytes of the largest statistics buffer.
constexpr uint64_t MaxStatSizeGet() {
    return 0xB1E648;
}
