#include "camera/statistics/StatAFWindows.h"

#include <algorithm>

namespace festat {
namespace {

uint32_t Scaled(uint64_t v, uint32_t scale) {
    return static_cast<uint32_t>(v * scale >> 16);
}

uint32_t Unscaled(uint64_t v, uint32_t scale) {
    return scale ? static_cast<uint32_t>((v << 16) / scale) : 0;
}

bool CropApplies(const sStatInput& in) {
    return in.crop.width != 0 && in.crop.height != 0 &&
           (in.crop.width != in.inputWidth || in.crop.height != in.inputHeight);
}

}  // namespace

sBTRect RelativeToCrop(const sStatInput& in, const sBTRect& rect) {
    if (!CropApplies(in))
        return rect;
    const sBTRect& s = in.crop;
    const int64_t sw = s.width, sh = s.height;
    const int64_t x = std::min(std::max<int64_t>(int64_t{rect.x} - s.x, 0), sw - 8);
    const int64_t y = std::min(std::max<int64_t>(int64_t{rect.y} - s.y, 0), sh - 8);
    const int64_t w = std::min(std::max<int64_t>(int64_t{rect.x} + rect.width - s.x, 8), sw) - x;
    const int64_t h = std::min(std::max<int64_t>(int64_t{rect.y} + rect.height - s.y, 8), sh) - y;
    return {static_cast<int32_t>(x), static_cast<int32_t>(y),
            static_cast<uint32_t>(std::max<int64_t>(w, 0)),
            static_cast<uint32_t>(std::max<int64_t>(h, 0))};
}

sAFWindowCorners AFWindowPlace(const sStatInput& in, const sBTRect& asked) {
    const sBTRect r = RelativeToCrop(in, asked);
    const bool cropped = CropApplies(in);
    const uint32_t width = cropped ? in.crop.width : in.inputWidth;
    const uint32_t height = cropped ? in.crop.height : in.inputHeight;
    const uint32_t x = static_cast<uint32_t>(std::max(r.x, 0));
    const uint32_t y = static_cast<uint32_t>(std::max(r.y, 0));
    // The block's own arithmetic is unsigned: a margin larger than the input leaves the other
    // bound in force.
    const uint32_t w = Scaled(width, in.scaleX);
    const uint32_t h = Scaled(height, in.scaleY);
    const uint32_t l = Scaled(x, in.scaleX) & 0xFFFC;
    uint32_t x0 = std::max<uint32_t>(l, 12);
    const uint32_t ww = std::min(w - l - 24, (Scaled(r.width, in.scaleX) + 3) & 0x1FFFC);
    const uint32_t ly = Scaled(y, in.scaleY) & 0xFFFC;
    uint32_t y0 = ly == 0 ? 4 : ly;
    const uint32_t hh = std::min(h - ly - 8, (Scaled(r.height, in.scaleY) + 3) & 0x1FFFC);
    if (width != 0 && height != 0) {
        x0 = std::min(x0, (w - ww - 12) & ~3u);
        y0 = std::min(y0, (h - hh - 58) & ~3u);
    }
    return {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x0 + ww),
            static_cast<uint16_t>(y0 + hh)};
}

bool AWBWindowPlace(const sStatInput& in, const sBTRect& asked, sAFWindowCorners* out) {
    const sBTRect r = RelativeToCrop(in, asked);
    const bool cropped = CropApplies(in);
    const uint32_t width = cropped ? in.crop.width : in.inputWidth;
    const uint32_t height = cropped ? in.crop.height : in.inputHeight;
    const uint32_t w = Scaled(width, in.scaleX);
    const uint32_t h = Scaled(height, in.scaleY);
    uint32_t x0 = Scaled(static_cast<uint32_t>(std::max(r.x, 0)), in.scaleX) & 0xFFFC;
    const uint32_t ww = std::min(w - x0, (Scaled(r.width, in.scaleX) + 3) & 0x1FFFC);
    if (ww == 0)
        return false;
    // Only where the statistics input is a crop does its height bound the window's.
    const uint32_t tall = in.crop.height ? std::min(r.height, in.crop.height * 9 / 10) : r.height;
    uint32_t y0 = Scaled(static_cast<uint32_t>(std::max(r.y, 0)), in.scaleY) & 0xFFFC;
    const uint32_t hh = std::min(h - y0, (Scaled(tall, in.scaleY) + 3) & 0x1FFFC);
    if (hh == 0)
        return false;
    if (width != 0 && height != 0) {
        x0 = std::min(x0, (w - ww) & ~3u);
        y0 = std::min(y0, (h - hh) & ~3u);
    }
    *out = {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x0 + ww),
            static_cast<uint16_t>(y0 + hh)};
    return true;
}

bool AWBFaceRect(const sFloatRect& face, uint32_t width, uint32_t height, uint16_t scale,
                 sBTRect* out) {
    if (!(face.x <= 1.0f && face.y <= 1.0f && face.width <= 1.0f && face.height <= 1.0f))
        return false;
    const auto part = [](float f, uint32_t size) {
        const float v = f * static_cast<float>(size);
        return v > 0 ? static_cast<int64_t>(v) : int64_t{0};
    };
    const int64_t r = part(face.width, width), rv = part(face.height, height);
    const int64_t ws = r * scale >> 12, hs = rv * scale >> 12;
    const auto x = static_cast<uint16_t>(std::max<int64_t>(part(face.x, width) - (ws - r) / 2, 0));
    const auto y =
        static_cast<uint16_t>(std::max<int64_t>(part(face.y, height) - (hs - rv) / 2, 0));
    int64_t w = ws, h = hs;
    if (x + w > width)
        w = std::max<int64_t>(int64_t{width} - x, 0);
    if (y + h > height)
        h = std::max<int64_t>(int64_t{height} - y, 0);
    *out = {x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    return true;
}

sBTRect WindowReadBack(const sStatInput& in, const sBTRect& block) {
    return {static_cast<int32_t>(in.crop.x +
                                 Unscaled(static_cast<uint32_t>(std::max(block.x, 0)), in.scaleX)),
            static_cast<int32_t>(in.crop.y +
                                 Unscaled(static_cast<uint32_t>(std::max(block.y, 0)), in.scaleY)),
            Unscaled(block.width, in.scaleX), Unscaled(block.height, in.scaleY)};
}

}  // namespace festat
