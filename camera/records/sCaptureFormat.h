#pragma once

#include <cstdint>

#include "camera/abi/pixel_formats.h"

// How a frame gets from the sensor to the ISP.
enum class eStreamingMode : uint8_t {
    None = 0,
    Dma = 1,  // Through memory, written by the front end's DMA.
    OnTheFly = 2,
    Idle = 3,
    DmaAndOnTheFly = 4,
    Reprocess = 5,  // A raw frame and its metadata from the host.
    ReprocessSecond = 6,
    SifDma = 7,  // Through memory, written by the sensor interface's own DMA.
    Parked = 8,  // No frame: the lens has been parked.
};

constexpr bool IsReprocessing(eStreamingMode mode) {
    return mode == eStreamingMode::Reprocess || mode == eStreamingMode::ReprocessSecond;
}

// The raw frame's format, packed into one word.
struct alignas(8) sCaptureFormat {
    uint8_t bayerFirstPixel;       // `firstPixel` through BayerFirstPixelConvert.
    eStreamingMode streamingMode;  // Also `frameKind`.
    eFEPixelFormat pixelFormat : 8;
    eFEFirstPixelType firstPixel : 8;
    eFEPixelPackType packType : 4;
    eDMACompandExpandType compandType : 4;
    uint8_t msbAligned;  // 1 after a reset.
    uint8_t compressed;  // Also `offsetShift`.
    uint8_t reserved;
};
static_assert(sizeof(sCaptureFormat) == 8);
