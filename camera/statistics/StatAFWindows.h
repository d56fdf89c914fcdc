#pragma once

// The focus windows of the statistics block: a window asked for in input pixels becomes a window
// of the statistics input, kept clear of the block's margins, and a window read from the block
// becomes input pixels again.

#include <cstdint>

#include "camera/abi/geometry.h"

namespace festat {

// The statistics input's crop of the input (`crop`, no crop when its width or height is 0) and
// the effective scales X' and Y' (16.16, already shifted by the decimation).
struct sStatInput {
    sBTRect crop;
    uint32_t inputWidth, inputHeight;
    uint32_t scaleX, scaleY;
};

// A rectangle relative to the crop when the crop is set and differs in size from the input, kept
// at least 8 pixels inside it; otherwise the rectangle as it is.
sBTRect RelativeToCrop(const sStatInput& in, const sBTRect& rect);

// A focus window in the block's coordinates: the start a multiple of 4 and at least 12 across and
// 4 down, the size rounded up to 4, and the window kept 12 pixels from the right edge and 58 lines
// from the bottom of the statistics input (24 and 8 beyond its start where it would pass them).
struct sAFWindowCorners {
    uint16_t x0, y0, x1, y1;
};
sAFWindowCorners AFWindowPlace(const sStatInput& in, const sBTRect& rect);

// A white-balance window in the block's coordinates: the start a multiple of 4, the size rounded
// up to 4 within the statistics input, its height at most nine tenths of the crop's. False when
// nothing of it is left to program.
bool AWBWindowPlace(const sStatInput& in, const sBTRect& rect, sAFWindowCorners* out);

// The white balance's face window in pixels of an output of `width` x `height`: the face's
// normalised rectangle, its size scaled by `scale` (4096 is 1.0) about its centre, kept within
// the output. False for a rectangle beyond the picture (a coordinate above 1.0).
bool AWBFaceRect(const sFloatRect& face, uint32_t width, uint32_t height, uint16_t scale,
                 sBTRect* out);

// A window read from the block, in input pixels: unscaled, at the crop's origin.
sBTRect WindowReadBack(const sStatInput& in, const sBTRect& block);

}  // namespace festat
