#pragma once

// What the AI camera's network stages decide from sizes and counts alone: the part of the
// 608 x 448 detector input a frame covers, the pyramid level the detector input is made from,
// the program procedure for a batch, and the attribute program's output table for a procedure.

#include "camera/faces/scene/AcAlgorithmContainer.h"

#include <cstdint>

struct AcNetSize {
    uint32_t width;
    uint32_t height;
};

// The scaled frame's size within the 608 x 448 input, by the frame's aspect ratio.
AcNetSize AcNetSizeOf(uint32_t fullWidth, uint32_t fullHeight);

// The first of `levels` widths below 1217 pixels; the last level when none is.
uint32_t AcDetInputLevel(const uint32_t* widths, uint32_t levels);

// The procedure for `n` items among the allowed ones of `mask` (bit k: procedure k serves k + 1
// items): the exact one, else the smallest larger one, else the largest smaller one; 9 with no
// mask.
uint32_t AcProcedureFor(uint32_t n, uint32_t mask);

// The attribute program's seven outputs {size, offset} for procedure p (a batch of p + 1 faces).
void AcAttrOutputSymbols(uint32_t p, AcNetSymbol out[kAcAttrSymbolCount]);

// The test mode that marks the detector input's corners and centre: keeps at most five faces
// and appends five 50 x 50 faces of score 1000 at (0, 0), (558, 0), (0, 398), (558, 398) and
// (279, 199), numbered on from the kept count.
void AcAppendCornerFaces(AcResult& result);
