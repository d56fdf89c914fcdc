#pragma once

// The face detector's view of a channel: which part of the frame it searches and how large its
// input is. The channel's capture takes both as its extra output's window.

#include <cstdint>

struct sFDRect {
    uint32_t x, y, width, height;

    constexpr bool operator==(const sFDRect&) const = default;
};

// The searched part of the preview output `out`: the host's offsets and size ratios in
// thousandths; mapped into the secondary output (its size `secondary`, the output's window
// `window` in it) when the detector reads that one. x goes down to a multiple of 4 on the chip
// that needs it (`align4`), of 2 elsewhere; y, width and height to even, width and height at
// least 2.
sFDRect UpdateFDCrop(const sFDRect& out, uint32_t offsetX, uint32_t offsetY, uint32_t ratioW,
                     uint32_t ratioH, bool fromSecondary, const sFDRect& window,
                     uint32_t secondaryW, uint32_t secondaryH, bool align4);

// The aspect of a sensor pixel as the detector sees it: horizontal binning mode 1 doubles it, 2
// quadruples it, vertical binning halves or quarters it, the front-end shift doubles it.
float FDPixelAspect(uint32_t hBinning, uint32_t vBinning, bool fhsShift);

// The detector's input for `crop` when `requestW` x `requestH` was asked, and the crop fitted to
// the input's aspect within `limitW` x `limitH`.
struct sFDParam {
    uint32_t width, height;
    sFDRect crop;
};
sFDParam ComputeFDParam(const sFDRect& crop, float aspect, uint32_t requestW, uint32_t requestH,
                        uint32_t limitW, uint32_t limitH);
