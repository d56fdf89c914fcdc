#pragma once

// The arithmetic of the generation controller's geometry commands: zoom factors in 1/1024
// (1024 = 1x), sizes in pixels. Free functions of their inputs; a zero divisor gives 0.

#include <cstdint>
#include <span>

#include "camera/abi/geometry.h"

// The zoom factor at which a two-camera session switches to camera `camera` (0 wide, 1 tele), by
// board, from the channel's two field-of-view ratios.
uint16_t SwitchoverZoomFactor(uint32_t platformId, uint32_t camera, const uint16_t (&fovDelta)[2]);

// The zoom that a channel realises now: `frontEnd` the smaller of the front end's horizontal and
// vertical ratios and `backEnd` that of one output's scaler, both in 1/1024, rounded.
uint16_t CurrentZoomFactor(uint32_t frontEnd, uint32_t backEnd);

// The ratio, in 1/1024, of a size to the size it was scaled to: 1024 x `from` / `to`.
uint32_t ScaleRatio(uint32_t from, uint32_t to);

// The host gives crops in reference coordinates; the front end sees
// reference x numerator / denominator + offset on each axis.
struct sReferenceMapping {
    uint32_t offsetX = 0, offsetY = 0;
    uint32_t numeratorX = 1, numeratorY = 1;
    uint16_t denominatorX = 1, denominatorY = 1;
};

// The front-end scaler's geometry for a channel's sensor: its image as the front end sees it
// (the width before the horizontal binning shift) and whether it delivers side-by-side data.
struct sFesSensor {
    uint32_t width = 0, height = 0;
    uint8_t binningShift = 0;
    bool sideBySide = false;
    sReferenceMapping reference;
};

struct sFesSize {
    uint32_t width, height;
};

// The smallest front-end output of a side-by-side sensor and of any other.
sFesSize MinFesOutputSize(bool sideBySide);

// The front-end crop and output size that cover every valid crop request (outputs 0 and 1 and
// the YCC window, in reference coordinates) with the least scaling; an output below the
// minimum is raised in the requests' aspect and the crop grown around its centre. The crop also
// holds each of the `extra` processing windows (front-end pixels) that the host placed.
struct sFesSizing {
    bool any;  // a request was valid
    sCIspRect crop;
    sFesSize output;
};
sFesSizing OptimizeFESSize(const sFesSensor& sensor, const sCIspRect (&requests)[3],
                           const bool (&valid)[3], std::span<const sCIspRect> extra = {});

// The largest front-end output that one pipeline needs for the sensor: its whole image with a
// 5 % margin, within `limit`.
sFesSize SinglePipelineMaxFESOutputSize(const sFesSensor& sensor, sFesSize limit);

// A crop request mapped into the front-end scaler's output, which reads `window` and writes
// `output`: its corner moves and scales, its size stays. YCC crops of compressed output align to
// 32 x 8, the others to 2 x 2.
sCIspRect FesAdjustedCrop(const sCIspRect& request, const sReferenceMapping& reference,
                          const sCIspRect& window, sFesSize output, bool yccAlign);

// A back-end output with margins: `output` is the output's rectangle (x and y the margin on each
// side, the size the output's) and `input` the back end's input that it scales from. The input
// and its margins are taken to whole even pixels at the output's scale, and the output grown to
// hold them in the scaler's alignment (4 x 2, side by side 8 x 4), the growth becoming the new
// margins. The output's size stays.
void ValidRectMarginsAdjust(sBTRect& input, sBTRect& output, bool sideBySide);

// A metering window in thousandths of the picture is unusable when it starts outside it, is
// empty or larger than it, or reaches past its edge. Also `WindowParamsValidate`.
bool NormalizedWindowInvalid(const sCIspRectNormalized& n);

// A window in thousandths of the sensor image in statistics pixels, each side a multiple of 4
// and at least 4.
sCIspRect MapNormalizedRawRect2Stat(const sCIspRectNormalized& n, uint32_t width, uint32_t height);

// A rectangle as the statistics and the back end take it.
sBTRect BTRectOf(const sCIspRect& r);

// The view that the statistics follow: an output's crop (in the front-end scaler's output, which
// reads `frontEnd` and writes `scaler`) taken back onto the statistics input, horizontally
// widened again by the front end's binning `shift`.
sCIspRect StatOutputView(const sCIspRect& crop, const sCIspRect& frontEnd, sFesSize scaler,
                         uint8_t shift);

// The statistics tiles: `columns` x `rows` tiles over the window `window` (thousandths of `view`),
// each side of a tile a multiple of 4, the grid from the window's corner.
struct sStatTileGrid {
    uint32_t tileWidth, tileHeight;
    sCIspRect region;
};
sStatTileGrid StatTileGrid(const sCIspRect& view, const uint16_t (&window)[4], uint16_t columns,
                           uint16_t rows);

// A window in thousandths of the view `view` in statistics pixels: its corner aligned down to
// 4, its size down to 4 (at least 4) and never past the view.
sCIspRect StatWindowMap(const sCIspRectNormalized& n, const sCIspRect& view);
// The inverse: a statistics window in thousandths of the view, within 0 and 1000.
sCIspRectNormalized StatWindow2User(const sCIspRect& r, const sCIspRect& view);

// A context switch's crop scaling: 256 x the new capture width / the old one (256, no scaling,
// without an old width), and a rectangle's four values each times that ratio, >> 8.
uint32_t CropScaleQ8(uint32_t newWidth, uint32_t previousWidth);
sCIspRect CropScaled(const sCIspRect& r, uint32_t ratioQ8);
