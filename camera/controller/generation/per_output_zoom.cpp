#include "camera/controller/generation/per_output_zoom.h"

#include <algorithm>

namespace {

constexpr uint32_t kOne = 1024;

uint32_t Div(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : static_cast<uint32_t>(a / b);
}

// The sensor-window path: the host sized the front-end scaler, and the chip can crop on the
// sensor for this data.
bool SensorWindowPath(const sZoomChannel& ch) {
    return ch.frontEndSizeSet && (ch.chip != 9 || ch.sbsEnable == 0);
}

}  // namespace

sBESZoom ComputeBESZoomParam(const sZoomChannel& ch, const uint32_t (&horizontal)[2],
                             const uint32_t (&vertical)[2]) {
    sBESZoom z{};
    const bool capped = SensorWindowPath(ch);
    for (size_t o = 0; o < 2; o++) {
        const uint32_t outW = ch.output[o][0], outH = ch.output[o][1];
        const sCIspRect& src = ch.oneXCrop[o];
        const uint32_t srcW = capped ? std::min(src.width, ch.fesOutputWidth) : src.width;
        const uint32_t srcH = capped ? std::min(src.height, ch.fesOutputHeight) : src.height;
        uint32_t w = outW, h = outH;
        if (horizontal[o] != 0)
            w = std::max(outW, Div(uint64_t{srcW} * kOne, horizontal[o]) & ~3u);
        if (vertical[o] != 0)
            h = std::max(outH, Div(uint64_t{srcH} * kOne, vertical[o]) & ~1u);
        z.crop[o] = {src.x + (srcW > w ? (srcW - w) / 2 : 0),
                     src.y + (srcH > h ? (srcH - h) / 2 : 0), w, h};
        z.scalerSize[o][0] = outW;
        z.scalerSize[o][1] = outH;
        z.scalerWindow[o] = {0, 0, outW, outH};
    }
    return z;
}

sPerOutputZoomGeometry MapPerOutputZoomFactor(const sZoomChannel& ch, const uint16_t (&factors)[3],
                                              bool notStarted) {
    using L = sMaxZoomFactor;
    const uint16_t* lim = ch.limits.limit;
    uint32_t f[3];
    for (size_t i = 0; i < 3; i++) {
        f[i] = ch.cropOption.sensorCropUseCase && notStarted ? kOne : factors[i];
        f[i] = std::min<uint32_t>(f[i], lim[L::kOverall]);
    }
    const uint32_t out[3] = {std::min<uint32_t>(f[0], lim[L::kOutput0]),
                             std::min<uint32_t>(f[1], lim[L::kOutput1]),
                             std::min<uint32_t>(f[2], lim[L::kYcc])};
    const bool enabled[3] = {ch.outputEnable[0], ch.outputEnable[1], ch.yccEnable};
    uint32_t frontEnd = 0;
    for (size_t i = 0; i < 3; i++)
        if (enabled[i])
            frontEnd = frontEnd == 0 ? out[i] : std::min(frontEnd, out[i]);
    if (frontEnd == 0)
        frontEnd = kOne;

    sPerOutputZoomGeometry g{};
    // TODO(sensors): with the tuning's sensor and front-end crops, the front-end path bounds the
    // crops by the enabled outputs' own crops; without them the crops are the whole picture.
    g.common = MapZoomFactor(ch, frontEnd, notStarted);
    g.frontEnd[0] = std::min<uint32_t>(lim[L::kFrontEndH], frontEnd);
    g.frontEnd[1] = std::min<uint32_t>(lim[L::kFrontEndV], frontEnd);
    static constexpr int kLimitH[2] = {L::kOutput0H, L::kOutput1H};
    static constexpr int kLimitV[2] = {L::kOutput0V, L::kOutput1V};
    for (size_t o = 0; o < 2; o++) {
        g.backEndH[o] =
            std::min<uint32_t>(Div(uint64_t{out[o]} * kOne, g.frontEnd[0]), lim[kLimitH[o]]);
        g.backEndV[o] =
            std::min<uint32_t>(Div(uint64_t{out[o]} * kOne, g.frontEnd[1]), lim[kLimitV[o]]);
    }
    g.backEnd = ComputeBESZoomParam(ch, g.backEndH, g.backEndV);
    // On the front-end path the output crops follow the sensor window and front-end crop.
    if (!SensorWindowPath(ch)) {
        const uint32_t dx = g.common.sensorWindow.x + g.common.frontEndCrop.x;
        const uint32_t dy = g.common.sensorWindow.y + g.common.frontEndCrop.y;
        for (size_t o = 0; o < 2; o++) {
            g.backEnd.crop[o].x -= std::min(dx, g.backEnd.crop[o].x);
            g.backEnd.crop[o].y -= std::min(dy, g.backEnd.crop[o].y);
        }
    }
    return g;
}
