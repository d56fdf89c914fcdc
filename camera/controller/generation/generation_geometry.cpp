#include "camera/controller/generation/generation_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kOne = 1024;

uint32_t Even(uint32_t v) {
    return v & ~1u;
}
uint32_t RoundUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}
uint32_t RoundToUnsigned(float v) {
    return v <= 0.0f ? 0 : static_cast<uint32_t>(std::lround(v));
}
float Ratio(uint32_t numerator, uint16_t denominator) {
    return denominator == 0 ? 0.0f
                            : static_cast<float>(numerator) / static_cast<float>(denominator);
}
// Extends `u` to cover `r`: the lower corner and the farther edges.
void Unite(sCIspRect& u, const sCIspRect& r) {
    const uint64_t right = std::max(uint64_t{u.x} + u.width, uint64_t{r.x} + r.width);
    const uint64_t bottom = std::max(uint64_t{u.y} + u.height, uint64_t{r.y} + r.height);
    u.x = std::min(u.x, r.x);
    u.y = std::min(u.y, r.y);
    u.width = static_cast<uint32_t>(right - u.x);
    u.height = static_cast<uint32_t>(bottom - u.y);
}

}  // namespace

uint16_t SwitchoverZoomFactor(uint32_t platformId, uint32_t camera, const uint16_t (&fovDelta)[2]) {
    switch (platformId) {
    case 80:
    case 81:
    case 82:
    case 83:
    case 90:
    case 95:
    case 175:
        return camera == 0 ? fovDelta[1] : kOne;
    case 172:
    case 173:
        // Three cameras: the middle one switches at the second ratio, the last at both.
        if (camera == 0)
            return fovDelta[1];
        if (camera == 1)
            return static_cast<uint16_t>((uint32_t{fovDelta[1]} * fovDelta[0]) >> 10);
        return kOne;
    default:
        return camera == 1 ? fovDelta[0] : kOne;
    }
}

uint16_t CurrentZoomFactor(uint32_t frontEnd, uint32_t backEnd) {
    return static_cast<uint16_t>((uint64_t{frontEnd} * backEnd + 512) >> 10);
}

uint32_t ScaleRatio(uint32_t from, uint32_t to) {
    return to == 0 ? 0 : static_cast<uint32_t>(uint64_t{from} * kOne / to);
}

sFesSize MinFesOutputSize(bool sideBySide) {
    return sideBySide ? sFesSize{1088, 832} : sFesSize{544, 416};
}

sFesSizing OptimizeFESSize(const sFesSensor& sensor, const sCIspRect (&requests)[3],
                           const bool (&valid)[3], std::span<const sCIspRect> extra) {
    sFesSizing out{};
    sCIspRect u{};
    for (size_t i = 0; i < 3; i++) {
        if (!valid[i])
            continue;
        if (!out.any)
            u = requests[i];
        else
            Unite(u, requests[i]);
        out.any = true;
    }
    if (!out.any)
        return out;
    const sReferenceMapping& ref = sensor.reference;
    const float dx = Ratio(ref.numeratorX, ref.denominatorX);
    const float dy = Ratio(ref.numeratorY, ref.denominatorY);
    sCIspRect c{};
    c.x = std::max(ref.offsetX, Even(RoundToUnsigned(dx * static_cast<float>(u.x)) + ref.offsetX));
    c.y = std::max(ref.offsetY, Even(RoundToUnsigned(dy * static_cast<float>(u.y)) + ref.offsetY));
    c.width = Even(RoundToUnsigned(dx * static_cast<float>(u.width)));
    c.height = Even(RoundToUnsigned(dy * static_cast<float>(u.height)));
    for (const sCIspRect& window : extra)
        Unite(c, window);

    const uint32_t alignW = sensor.sideBySide ? 8 : 4, alignH = sensor.sideBySide ? 4 : 2;
    const auto unscaled = [](uint32_t v, float d) {
        return d == 0.0f ? 0 : RoundToUnsigned(static_cast<float>(v) / d);
    };
    uint32_t w = RoundUp(std::max(u.width, unscaled(c.width, dx)), alignW);
    uint32_t h = RoundUp(std::max(u.height, unscaled(c.height, dy)), alignH);
    const sFesSize min = MinFesOutputSize(sensor.sideBySide);
    const bool wLow = w < min.width, hLow = h < min.height;
    if ((wLow || hLow) && w != 0 && h != 0) {
        // Raised in the requests' aspect, along the side that needs the larger factor.
        const float aspect = static_cast<float>(w) / static_cast<float>(h);
        const bool byWidth =
            wLow && (!hLow || static_cast<float>(min.width) / static_cast<float>(w) >
                                  static_cast<float>(min.height) / static_cast<float>(h));
        if (byWidth) {
            w = min.width;
            h = RoundUp(RoundToUnsigned(static_cast<float>(min.width) / aspect), alignH);
        } else {
            h = min.height;
            w = RoundUp(RoundToUnsigned(aspect * static_cast<float>(min.height)), alignW);
        }
        // The crop grows around its centre to what the raised output covers, within the image
        // (an image of unknown size bounds nothing).
        const uint32_t imageW = sensor.width ? sensor.width >> sensor.binningShift : UINT32_MAX;
        const uint32_t imageH = sensor.height ? sensor.height : UINT32_MAX;
        const uint32_t newW =
            std::min(Even(static_cast<uint32_t>(std::floor(dx * static_cast<float>(w)))), imageW);
        const uint32_t newH =
            std::min(Even(static_cast<uint32_t>(std::floor(dy * static_cast<float>(h)))), imageH);
        const uint32_t growW = newW > c.width ? (newW - c.width) / 2 : 0;
        const uint32_t growH = newH > c.height ? (newH - c.height) / 2 : 0;
        c.x = c.x > growW ? c.x - growW : 0;
        c.y = c.y > growH ? c.y - growH : 0;
        c.width = newW;
        c.height = newH;
        if (c.x + c.width > imageW)
            c.x = imageW - c.width;
        if (c.y + c.height > imageH)
            c.y = imageH - c.height;
    }
    out.crop = c;
    out.output = {w, h};
    return out;
}

sFesSize SinglePipelineMaxFESOutputSize(const sFesSensor& sensor, sFesSize limit) {
    const sReferenceMapping& ref = sensor.reference;
    const double dx =
        ref.denominatorX == 0 ? 0.0 : static_cast<double>(ref.numeratorX) / ref.denominatorX;
    const double dy =
        ref.denominatorY == 0 ? 0.0 : static_cast<double>(ref.numeratorY) / ref.denominatorY;
    // The whole image with a 5 % margin for the front end's filters.
    const auto scaled = [](uint32_t size, double d) -> uint32_t {
        return d == 0.0 ? 0 : static_cast<uint32_t>(std::lround(size / d * 1.05));
    };
    const sFesSize min = MinFesOutputSize(sensor.sideBySide);
    uint32_t w = std::max(scaled(sensor.width >> sensor.binningShift, dx), min.width);
    uint32_t h = std::max(scaled(sensor.height, dy), min.height);
    w = RoundUp(w, sensor.sideBySide ? 8 : 4);
    h = RoundUp(h, sensor.sideBySide ? 4 : 2);
    return {std::min(w, limit.width), std::min(h, limit.height)};
}

sCIspRect FesAdjustedCrop(const sCIspRect& request, const sReferenceMapping& reference,
                          const sCIspRect& window, sFesSize output, bool yccAlign) {
    const auto axis = [](float d, uint32_t at, uint32_t windowAt, uint32_t offset,
                         uint32_t windowSize, uint32_t outputSize) -> uint32_t {
        const float shift = static_cast<float>(windowAt) - static_cast<float>(offset);
        const float from = std::max(d * static_cast<float>(at) - shift, 0.0f);
        const float scale = outputSize == 0
                                ? 0.0f
                                : static_cast<float>(windowSize) / static_cast<float>(outputSize);
        return scale == 0.0f ? 0 : RoundToUnsigned(from / scale);
    };
    const float dx = Ratio(reference.numeratorX, reference.denominatorX);
    const float dy = Ratio(reference.numeratorY, reference.denominatorY);
    uint32_t x = axis(dx, request.x, window.x, reference.offsetX, window.width, output.width);
    uint32_t y = axis(dy, request.y, window.y, reference.offsetY, window.height, output.height);
    x = yccAlign ? x & ~31u : Even(x);
    y = yccAlign ? y & ~7u : Even(y);
    return {x, y, request.width, request.height};
}

void ValidRectMarginsAdjust(sBTRect& input, sBTRect& output, bool sideBySide) {
    // The scales in single precision, each divisor taken to 16 bits as the scaler holds it. An
    // empty input or output has no scale and stays as it is.
    const uint16_t spanX = static_cast<uint16_t>(output.width + 2 * output.x);
    const uint16_t spanY = static_cast<uint16_t>(output.height + 2 * output.y);
    if (spanX == 0 || spanY == 0 || input.width == 0 || input.height == 0)
        return;
    const float sx = static_cast<float>(input.width) / static_cast<float>(spanX);
    const float sy = static_cast<float>(input.height) / static_cast<float>(spanY);
    const auto round = [](float v) { return static_cast<int32_t>(std::roundf(v)); };
    const int32_t px = round(sx * static_cast<float>(output.x));
    const int32_t py = round(sy * static_cast<float>(output.y));
    const int32_t w = round(sx * static_cast<float>(output.width)) & ~1;
    const int32_t h = round(sy * static_cast<float>(output.height)) & ~1;
    const int32_t x = std::max(input.x, (input.x + px) & ~1);
    const int32_t y = std::max(input.y, (input.y + py) & ~1);
    const auto up = [](int32_t v, int32_t to) { return (v + to - 1) / to * to; };
    const int32_t ow = static_cast<int32_t>(output.width);
    const int32_t oh = static_cast<int32_t>(output.height);
    const int32_t grownW = static_cast<uint16_t>(
        up(std::max(ow, round(static_cast<float>(w) / sx)), sideBySide ? 8 : 4));
    const int32_t grownH = static_cast<uint16_t>(
        up(std::max(oh, round(static_cast<float>(h) / sy)), sideBySide ? 4 : 2));
    input = {x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    output.x = (grownW - ow) / 2;
    output.y = (grownH - oh) / 2;
}

bool NormalizedWindowInvalid(const sCIspRectNormalized& n) {
    constexpr uint32_t kWhole = 1000;
    return n.x >= kWhole || n.y >= kWhole || n.width == 0 || n.height == 0 || n.width > kWhole ||
           n.height > kWhole || uint32_t{n.x} + n.width > kWhole ||
           uint32_t{n.y} + n.height > kWhole;
}

sCIspRect MapNormalizedRawRect2Stat(const sCIspRectNormalized& n, uint32_t width, uint32_t height) {
    const auto part = [](uint32_t size, uint32_t thousandths) {
        return static_cast<uint32_t>(uint64_t{size} * thousandths / 4000 * 4);
    };
    return {part(width, n.x), part(height, n.y), std::max(4u, part(width, n.width)),
            std::max(4u, part(height, n.height))};
}

sBTRect BTRectOf(const sCIspRect& r) {
    return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}

sCIspRect StatOutputView(const sCIspRect& crop, const sCIspRect& frontEnd, sFesSize scaler,
                         uint8_t shift) {
    const auto scaled = [](uint32_t v, uint32_t size, uint32_t scalerSize) {
        return scalerSize == 0 ? 0u : static_cast<uint32_t>(uint64_t{size} * v / scalerSize);
    };
    return {(frontEnd.x + scaled(crop.x, frontEnd.width, scaler.width)) << shift,
            frontEnd.y + scaled(crop.y, frontEnd.height, scaler.height),
            scaled(crop.width, frontEnd.width, scaler.width) << shift,
            scaled(crop.height, frontEnd.height, scaler.height)};
}

sStatTileGrid StatTileGrid(const sCIspRect& view, const uint16_t (&window)[4], uint16_t columns,
                           uint16_t rows) {
    const auto part = [](uint32_t size, uint32_t thousandths) {
        return static_cast<uint32_t>(uint64_t{size} * thousandths / 1000);
    };
    const auto tile = [](uint32_t extent, uint16_t count) {
        return count == 0 ? 0u : extent / count & ~3u;
    };
    sStatTileGrid g{};
    g.tileWidth = tile(part(view.width, window[2]), columns);
    g.tileHeight = tile(part(view.height, window[3]), rows);
    g.region = {view.x + part(view.width, window[0]), view.y + part(view.height, window[1]),
                g.tileWidth * columns, g.tileHeight * rows};
    return g;
}

sCIspRect StatWindowMap(const sCIspRectNormalized& n, const sCIspRect& view) {
    const auto axis = [](uint32_t origin, uint32_t size, uint32_t at, uint32_t extent,
                         uint32_t* outAt, uint32_t* outExtent) {
        const uint32_t offset = static_cast<uint32_t>(uint64_t{size} * at / 1000);
        *outAt = (origin + offset) & ~3u;
        const uint32_t want = static_cast<uint32_t>(uint64_t{size} * extent / 1000);
        const uint32_t room = origin + size > *outAt ? origin + size - *outAt : 0;
        *outExtent = std::max(4u, std::min({want, size - std::min(offset, size), room}) & ~3u);
    };
    sCIspRect r{};
    axis(view.x, view.width, n.x, n.width, &r.x, &r.width);
    axis(view.y, view.height, n.y, n.height, &r.y, &r.height);
    return r;
}

sCIspRectNormalized StatWindow2User(const sCIspRect& r, const sCIspRect& view) {
    const auto at = [](uint32_t v, uint32_t origin, uint32_t size) -> uint16_t {
        return size == 0 || v <= origin ? 0
                                        : static_cast<uint16_t>(std::min<uint64_t>(
                                              uint64_t{v - origin} * 1000 / size, 1000));
    };
    const auto extent = [](uint32_t v, uint32_t size) -> uint16_t {
        return size == 0
                   ? 0
                   : static_cast<uint16_t>(std::min<uint64_t>(uint64_t{v} * 1000 / size, 1000));
    };
    return {at(r.x, view.x, view.width), at(r.y, view.y, view.height), extent(r.width, view.width),
            extent(r.height, view.height)};
}

uint32_t CropScaleQ8(uint32_t newWidth, uint32_t previousWidth) {
    constexpr uint32_t kUnity = 256;
    return previousWidth == 0 ? kUnity
                              : static_cast<uint32_t>(uint64_t{newWidth} * kUnity / previousWidth);
}

sCIspRect CropScaled(const sCIspRect& r, uint32_t ratioQ8) {
    const auto scaled = [ratioQ8](uint32_t v) {
        return static_cast<uint32_t>(uint64_t{v} * ratioQ8 >> 8);
    };
    return {scaled(r.x), scaled(r.y), scaled(r.width), scaled(r.height)};
}
