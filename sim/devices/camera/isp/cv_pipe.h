#pragma once

// The computer-vision pipes (sources 14 and 15): a job scales the luma and interleaved Cb/Cr
// planes its two reading DMAs give, from the scaler's start words on, into the size of its
// writing DMA, through the pipe's
// YCbCr-to-RGB conversion when that is on, and writes 32-bit pixels (0xAARRGGBB, alpha 255) or,
// with the conversion off, Y, Cb and Cr in the same places.

#include <cstdint>

#include "sim/core/bus.h"
#include "sim/devices/camera/isp/isp_bank.h"

namespace sim::camera {

// The pipe's reading DMAs (luma, chroma) and its writing DMA, for pipes 0 and 1.
inline constexpr uint32_t kCvPipeDmas[2][3] = {{254, 255, 256}, {257, 258, 259}};

// Runs pipe `pipe`'s job on `bank`; false, and nothing written, when its DMAs are not all on or
// describe nothing to scale.
bool RunCvPipe(Bus& bus, const IspBank& bank, unsigned pipe);

}  // namespace sim::camera
