/*
 * Turns the host's thousandths into a pixel rectangle, then fits detector input and crop to each
 * other. UpdateFDCrop yields the rectangle and FDPixelAspect the pixel shape, the two things
 * ComputeFDParam takes beside the requested size and the limits. The functions share no state, and
 * sizes are rounded down to even.
 */
#include "camera/controller/face_detection_config.h"

#include <algorithm>

namespace {

constexpr uint32_t kLeastInput = 128;
// The detector reads its input in bursts of 32 bytes.
constexpr uint32_t kBurst = 32;

constexpr uint32_t Even(uint32_t v) {
    return v & ~1u;
}

// Whole-burst rows: `other` x `side` rounded down to the burst, over `other`, even.
uint32_t BurstFit(uint32_t other, uint32_t side) {
    // A zero `other` returns here, before it could divide below.
    if (other == 0 || (other * side) % kBurst == 0)
        return side;
    return Even((other * side) / kBurst * kBurst / other);
}

uint32_t Truncated(float v) {
    // Converting a negative float to unsigned is undefined, so it becomes 0 first.
    return v <= 0.0f ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

sFDRect UpdateFDCrop(const sFDRect& out, uint32_t offsetX, uint32_t offsetY, uint32_t ratioW,
                     uint32_t ratioH, bool fromSecondary, const sFDRect& window,
                     uint32_t secondaryW, uint32_t secondaryH, bool align4) {
    uint32_t x = out.x + out.width * offsetX / 1000;
    uint32_t y = out.y + out.height * offsetY / 1000;
    uint32_t w = out.width * ratioW / 1000;
    uint32_t h = out.height * ratioH / 1000;
    // An empty window would divide by zero, so the crop then stays in preview coordinates.
    if (fromSecondary && window.width && window.height) {
        // A start left of the window clamps to 0 instead of wrapping; 480 in a 1920 window maps to
        // 240 of 960.
        x = secondaryW * (x > window.x ? x - window.x : 0) / window.width;
        w = secondaryW * std::min(w, window.width) / window.width;
        y = secondaryH * (y > window.y ? y - window.y : 0) / window.height;
        h = std::min(h, window.height) * secondaryH / window.height;
    }
    return {align4 ? x & ~3u : Even(x), Even(y), std::max(Even(w), 2u), std::max(Even(h), 2u)};
}

float FDPixelAspect(uint32_t hBinning, uint32_t vBinning, bool fhsShift) {
    // Modes other than 1 and 2 count as unbinned.
    float e = hBinning == 1 ? 2.0f : hBinning == 2 ? 4.0f : 1.0f;
    e *= vBinning == 1 ? 0.5f : vBinning == 2 ? 0.25f : 1.0f;
    return fhsShift ? e * 2.0f : e;
}

sFDParam ComputeFDParam(const sFDRect& crop, float aspect, uint32_t requestW, uint32_t requestH,
                        uint32_t limitW, uint32_t limitH) {
    sFDParam p{requestW, requestH, crop};
    if (crop.height && requestH) {
        const float g = aspect * static_cast<float>(crop.width) / static_cast<float>(crop.height);
        const float requested = static_cast<float>(requestW) / static_cast<float>(requestH);
        // A crop wider than the request keeps the width: 448 / 1.78 gives 252 rows.
        if (g > requested)
            p.height = BurstFit(requestW, Even(Truncated(static_cast<float>(requestW) / g)));
        else
            p.width = BurstFit(requestH, Even(Truncated(g * static_cast<float>(requestH))));
    }
    p.width = std::max(p.width, kLeastInput);
    p.height = std::max(p.height, kLeastInput);

    sFDRect& c = p.crop;
    c.width = std::max(c.width, p.width);
    c.height = std::max(c.height, p.height);
    // Recomputed from the final input, since the 128 floor may have changed its aspect.
    const float r = static_cast<float>(p.width) / static_cast<float>(p.height) / aspect;
    if (r > static_cast<float>(c.width) / static_cast<float>(c.height))
        c.height = std::min(Even(Truncated(static_cast<float>(c.width) / r)), limitH);
    else
        c.width = std::min(Even(Truncated(r * static_cast<float>(c.height))), limitW);
    if (c.x + c.width > limitW)
        c.x = limitW > c.width ? limitW - c.width : 0;
    // Runs once the size is final: y 1000 with height 252 under limit 1080 moves to 828.
    if (c.y + c.height > limitH)
        c.y = limitH > c.height ? limitH - c.height : 0;
    return p;
}
