#pragma once

// The AI camera's jobs on the computer-vision pipe: a pyramid level, or a window of one, scaled
// into a 32-bit ARGB image through the pipe's YCbCr-to-RGB conversion. The whole level makes the
// detector's 608 x 448 input; a crop planned by a node makes a tracking or attribute input.

#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationCvPipeFennel.h"
#include "camera/faces/scene/ac_crop_resize.h"
#include "camera/faces/scene/ac_frame_input.h"
#include "camera/faces/scene/ac_meta_block.h"

inline constexpr uint32_t kAcDetInputStride = 4 * kAcDetInputWidth;
inline constexpr uint32_t kAcDetInputBytes = kAcDetInputStride * kAcDetInputHeight;

// Buffer formats of the pipe's DMAs: 8- and 10-bit luma/chroma planes, and 32-bit ARGB.
inline constexpr uint32_t kAcCvPipePlaneFormat = 20;
inline constexpr uint32_t kAcCvPipePlaneFormat10 = 21;
inline constexpr uint32_t kAcCvPipeArgbFormat = 0x20009;
inline constexpr uint8_t kAcCvPipeScaleMode = 4;
inline constexpr uint8_t kAcCvPipeColourConversion = 4;  // the configuration's flags bit

// The conversion's nine 4.12 words, row by row (R, G, B from Y, Cb, Cr): full-range BT.601.
inline constexpr uint16_t kAcYCbCrToRgb[9] = {0x1000, 0,      0x166F, 0x1000, 0xFA7E,
                                              0xF493, 0x1000, 0x1C75, 0};

struct AcCvPipeJob {
    CIspOperationCvPipeFennel::Config config;
    CIspOperationCvPipeFennel::sBuffers buffers;
};

// The row stride of a crop of `outWidth` ARGB pixels: whole multiples of 64 bytes.
constexpr uint32_t AcCropStride(uint32_t outWidth) {
    return (4 * outWidth + 63) / 64 * 64;
}

// The detector's input from pyramid level `level` (0 to 2) into `dest`; false for a level the
// frame has no planes for.
bool AcCvPipeDetInput(const AcFrameInput& input, uint32_t level, uint64_t dest, AcCvPipeJob& job);

// The job of `crop` into `dest`; false when it is off, names a level the frame lacks, or its
// window does not lie inside the level's planes.
bool AcCvPipeCrop(const AcCropResizeCfg& crop, const AcFrameInput& input, uint64_t dest,
                  AcCvPipeJob& job);
