#pragma once

// The processing-window store as the capture filter and the back end use it: each frame's chain of
// crops and output sizes is filed under the frame number, and later lookups map rectangles between
// the stages' coordinates. The image flow provides the store; the filters below it only know this
// interface, so that they do not depend on the flow.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"

// A rectangle in thousandths of a camera's picture, as the same region of a camera whose view is
// `zoom` times as wide about the same centre (zoom below 1: a narrower view), cut to the picture;
// empty when nothing of it is in view.
inline void ProcWindowMapRawNormalizedRect(float zoom, const sCIspRectNormalized& in,
                                           sCIspRectNormalized* out) {
    const float g = (1 - zoom) / 2;
    const float y0 = (in.y / 1000.0f - g) / zoom, y1 = y0 + in.height / 1000.0f / zoom;
    const float x0 = (in.x / 1000.0f - g) / zoom, x1 = x0 + in.width / 1000.0f / zoom;
    if (y1 < 0 || y0 > 1 || x0 > 1 || x1 < 0) {
        *out = {};
        return;
    }
    const float lx = std::max(x0, 0.0f), ly = std::max(y0, 0.0f);
    out->x = static_cast<uint16_t>(lx * 1000);
    out->y = static_cast<uint16_t>(ly * 1000);
    out->width = static_cast<uint16_t>((std::min(x1, 1.0f) - lx) * 1000);
    out->height = static_cast<uint16_t>((std::min(y1, 1.0f) - ly) * 1000);
}

inline constexpr size_t kProcWindowCrops = 15;
inline constexpr size_t kProcWindowSizes = 13;

struct sProcWindowSizeEntry {
    uint32_t width, height;
};
struct sProcWindowRect {
    sBTRect crop[kProcWindowCrops];
};
struct sProcWindowSize {
    sProcWindowSizeEntry size[kProcWindowSizes];
};

// How a chain is stored: which crops and sizes it sets, and the stage flags that go with it.
struct sProcWindowSetArgs {
    bool history = false;
    uint32_t cropMask = 0x7FFF;
    uint32_t sizeMask = 0x1FFF;
    uint32_t visionConfig = 1;
    uint32_t depthConfig = 1;
    bool bypass = false;
    bool binning = false;
    bool storeVision = true;
    bool storeDepth = true;
};

class IProcWindows {
public:
    // Bad channels are refused (-1).
    virtual int ProcWindowSet(size_t channel, uint32_t id, const sProcWindowRect& rects,
                              const sProcWindowSize& sizes, const sProcWindowSetArgs& args) = 0;
    // Null for a bad channel or index.
    virtual const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t channel, size_t n,
                                                                uint32_t id) const = 0;
    // The `k`th crop of the chain filed under `id`; null as above.
    virtual const sBTRect* ProcWindowAbsoluteCropGet(size_t channel, size_t k,
                                                     uint32_t id) const = 0;
    virtual int MapAbsoluteRect(size_t channel, uint32_t from, uint32_t to, const sBTRect& in,
                                sBTRect* out, uint32_t id, bool still) const = 0;
    // A raw rectangle as fractions of the chain's first output size; -1 when `id` has no chain.
    virtual int NormalizeRawRect(size_t channel, const sBTRect& raw, sFloatRect* out,
                                 uint32_t id) const = 0;
    virtual void ISPInputCropSet(size_t channel, const sBTRect& crop) = 0;

    // The system's store, null while there is none.
    static inline constinit IProcWindows* instance = nullptr;

protected:
    ~IProcWindows() = default;
};
