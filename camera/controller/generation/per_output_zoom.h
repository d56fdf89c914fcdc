#pragma once

// A zoom with a factor of its own for each output: the main output's (back end), the second
// scaler's (auxiliary) and the YCC window's, as a synchronised group's zoom gives them. Factors
// in 1/1024 (1024 = 1x); unsigned integer arithmetic in which a zero divisor gives 0.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/controller/zoom_geometry.h"

// What the back-end scalers of outputs 0 and 1 crop and scale.
struct sBESZoom {
    sCIspRect crop[2];
    uint32_t scalerSize[2][2];  // width, height of what the scaler reads
    sCIspRect scalerWindow[2];  // the part of it that reaches the output
    // Output 0's horizontal and vertical factors as the crop and scaler realise them.
    uint32_t realised[2];
};

// The back end's part of a zoom: each output's crop of its picture at 1x, at the output's
// horizontal and vertical factors, centred; widths are multiples of 4, heights of 2, and a crop
// is never smaller than its output. A zero factor leaves the crop at the output's size.
// On a synchronised channel output 0 is cropped at the smaller of the two outputs' factors and its
// scaler takes the rest of its own zoom: it reads a centred part of the crop that many output
// widths wide and scales the middle of it back to the output.
sBESZoom ComputeBESZoomParam(const sZoomChannel& ch, const uint32_t (&horizontal)[2],
                             const uint32_t (&vertical)[2]);

struct sPerOutputZoomGeometry {
    // The sensor window, front-end crop and window and the YCC window: those of the front-end
    // factor, the smallest of the enabled outputs' factors.
    sZoomGeometry common;
    uint32_t frontEnd[2];  // horizontal and vertical front-end factors
    uint32_t backEndH[2], backEndV[2];
    sBESZoom backEnd;
};

// `factors`: back end, auxiliary and YCC. With the sensor-crop use case and a channel that does
// not stream yet, every factor is taken as 1x.
sPerOutputZoomGeometry MapPerOutputZoomFactor(const sZoomChannel& ch, const uint16_t (&factors)[3],
                                              bool notStarted);
