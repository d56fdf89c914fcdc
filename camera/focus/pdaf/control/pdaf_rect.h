// Rectangle arithmetic shared by the regions, the ROI manager and the scene. Sensor rectangles
// can come from the host, so the far edges are taken in 64 bits; measurements can too (a remote
// run's results), so their conversions to integers saturate.
#pragma once

#include <algorithm>
#include <cstdint>

#include "camera/records/pdaf_frame_info.h"

namespace PDAF {

inline int64_t Right(const Rect& r) {
    return int64_t{r.x} + r.width;
}
inline int64_t Bottom(const Rect& r) {
    return int64_t{r.y} + r.height;
}
inline int64_t Area(const Rect& r) {
    return int64_t{std::max(r.width, 0)} * std::max(r.height, 0);
}
inline bool HasSize(const Rect& r) {
    return r.width >= 1 && r.height >= 1;
}

inline int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
// NaN gives 0.
inline int32_t SaturateS32(double v) {
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp<double>(v, INT32_MIN, INT32_MAX));
}

inline Rect MakeRect(int64_t x, int64_t y, int64_t w, int64_t h) {
    return {Clamp32(x), Clamp32(y), Clamp32(w), Clamp32(h)};
}

// The common part; an empty one keeps its origin and has no size.
inline Rect Intersect(const Rect& a, const Rect& b) {
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(Right(a), Right(b)), y1 = std::min(Bottom(a), Bottom(b));
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
            static_cast<int32_t>(std::max<int64_t>(x1 - x0, 0)),
            static_cast<int32_t>(std::max<int64_t>(y1 - y0, 0))};
}

// The smallest rectangle holding both.
inline Rect Union(const Rect& a, const Rect& b) {
    const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max(Right(a), Right(b)), y1 = std::max(Bottom(a), Bottom(b));
    return MakeRect(x0, y0, x1 - x0, y1 - y0);
}

inline bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace PDAF
