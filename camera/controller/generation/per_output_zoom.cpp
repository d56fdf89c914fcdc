/*
 * Splits each output's zoom between the front end, which the outputs share, and the back-end
 * scalers. MapPerOutputZoomFactor limits the factors, gives the front end the smallest enabled one
 * and leaves the remainders to ComputeBESZoomParam, which turns them into centred crops and scaler
 * sizes. Those crops must be in g.common before MapZoomCrops is called, and are copied back from
 * it afterwards.
 */
#include "camera/controller/generation/per_output_zoom.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint32_t kOne = 1024;

// With a front-end limit of 0 the back-end factor becomes 0 here, and ComputeBESZoomParam then
// keeps the crop at the output's size.
uint32_t Div(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : static_cast<uint32_t>(a / b);
}

}  // namespace

sBESZoom ComputeBESZoomParam(const sZoomChannel& ch, const uint32_t (&horizontal)[2],
                             const uint32_t (&vertical)[2]) {
    sBESZoom z{};
    const bool capped = SensorWindowPath(ch);
    const bool synchronised = ch.synchronisedZoom;
    uint32_t srcW[2], srcH[2];
    for (size_t o = 0; o < 2; o++) {
        const uint32_t outW = ch.output[o][0], outH = ch.output[o][1];
        const sCIspRect& src = ch.oneXCrop[o];
        srcW[o] = capped ? std::min(src.width, ch.fesOutputWidth) : src.width;
        srcH[o] = capped ? std::min(src.height, ch.fesOutputHeight) : src.height;
        // A synchronised channel's main crop serves both outputs: the smaller zoom of the two.
        const bool shared = synchronised && o == 0;
        const uint32_t h = shared ? std::min(horizontal[0], horizontal[1]) : horizontal[o];
        const uint32_t v = shared ? std::min(vertical[0], vertical[1]) : vertical[o];
        uint32_t w = outW, hh = outH;
        // A source 4000 wide at a factor of 2048 gives 4000 x 1024 / 2048 = 2000, centred 1000
        // from the source's left edge. The output's size is applied after the rounding, so a
        // larger output is taken as it is.
        if (h != 0)
            w = std::max(outW, Div(uint64_t{srcW[o]} * kOne, h) & ~3u);
        if (v != 0)
            hh = std::max(outH, Div(uint64_t{srcH[o]} * kOne, v) & ~1u);
        // The comparisons keep the unsigned differences from wrapping: a crop as large as the
        // source or larger starts at the source's corner.
        z.crop[o] = {src.x + (srcW[o] > w ? (srcW[o] - w) / 2 : 0),
                     src.y + (srcH[o] > hh ? (srcH[o] - hh) / 2 : 0), w, hh};
        z.scalerSize[o][0] = outW;
        z.scalerSize[o][1] = outH;
        z.scalerWindow[o] = {0, 0, outW, outH};
    }
    z.realised[0] = horizontal[0];
    z.realised[1] = vertical[0];
    if (!synchronised || !ch.outputEnable[0])
        return z;
    // The scaler of output 0 takes what its crop left of its zoom. Ratios here divide by the
    // largest value where their divisor is 0, so that the minimum after them keeps its other side.
    const auto ratio = [](uint64_t a, uint64_t b) {
        return b == 0 ? uint64_t{UINT32_MAX} : std::min<uint64_t>(a / b, UINT32_MAX);
    };
    const uint32_t outW = ch.output[0][0], outH = ch.output[0][1];
    const sCIspRect& crop = z.crop[0];
    // The crop's real zoom is measured, since rounding and the output's size can move it off the
    // factor: 4000 at 3000 is cut to 1365, then 1364, which is a zoom of 3002.
    const uint64_t achievedH = ratio(uint64_t{srcW[0]} * kOne, crop.width);
    const uint64_t achievedV = ratio(uint64_t{srcH[0]} * kOne, crop.height);
    const uint64_t dH = std::max<uint64_t>(kOne, ratio(uint64_t{horizontal[0]} * kOne, achievedH));
    const uint64_t dV = std::max<uint64_t>(kOne, ratio(uint64_t{vertical[0]} * kOne, achievedV));
    // Dividing by 4096 and multiplying by 4 divides by 1024 and rounds down to a multiple of 4.
    // For a source of 4000, an output of 1920 and factors of 2048 and 1024, the crop stays 4000,
    // dH is 2048 and the scaler reads 3840; its window is the middle 1920, starting at 960.
    const uint32_t inW =
        static_cast<uint32_t>(std::min<uint64_t>(crop.width, uint64_t{outW} * dH / 4096 * 4));
    const uint32_t inH =
        static_cast<uint32_t>(std::min<uint64_t>(crop.height, uint64_t{outH} * dV / 2048 * 2));
    const uint32_t winW =
        std::max<uint32_t>(outW, static_cast<uint32_t>(inW * uint64_t{kOne} / dH) & ~1u);
    const uint32_t winH =
        std::max<uint32_t>(outH, static_cast<uint32_t>(inH * uint64_t{kOne} / dV) & ~1u);
    z.scalerSize[0][0] = inW;
    z.scalerSize[0][1] = inH;
    z.scalerWindow[0] = {inW > winW ? (inW - winW) / 2 : 0, inH > winH ? (inH - winH) / 2 : 0, winW,
                         winH};
    z.realised[0] = static_cast<uint32_t>(std::min<uint64_t>(dH * achievedH / kOne, UINT32_MAX));
    z.realised[1] = static_cast<uint32_t>(std::min<uint64_t>(dV * achievedV / kOne, UINT32_MAX));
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
    // Disabled outputs have no say in the front end's factor, and with none enabled it falls back
    // to 1x.
    for (size_t i = 0; i < 3; i++)
        if (enabled[i])
            frontEnd = frontEnd == 0 ? out[i] : std::min(frontEnd, out[i]);
    if (frontEnd == 0)
        frontEnd = kOne;

    sPerOutputZoomGeometry g{};
    g.frontEnd[0] = std::min<uint32_t>(lim[L::kFrontEndH], frontEnd);
    g.frontEnd[1] = std::min<uint32_t>(lim[L::kFrontEndV], frontEnd);
    static constexpr int kLimitH[2] = {L::kOutput0H, L::kOutput1H};
    static constexpr int kLimitV[2] = {L::kOutput0V, L::kOutput1V};
    for (size_t o = 0; o < 2; o++) {
        // The back end makes up what the front end does not give: for an output at 3072 behind a
        // front end at 2048, 3072 x 1024 / 2048 = 1536. A front end held lower by its limit leaves
        // more to do here.
        g.backEndH[o] =
            std::min<uint32_t>(Div(uint64_t{out[o]} * kOne, g.frontEnd[0]), lim[kLimitH[o]]);
        g.backEndV[o] =
            std::min<uint32_t>(Div(uint64_t{out[o]} * kOne, g.frontEnd[1]), lim[kLimitV[o]]);
    }
    g.backEnd = ComputeBESZoomParam(ch, g.backEndH, g.backEndV);
    // Output 0 reports the factors its crop and scaler reach; output 1 keeps the ones computed
    // above.
    g.backEndH[0] = g.backEnd.realised[0];
    g.backEndV[0] = g.backEnd.realised[1];
    // The crops in front of the back end are cut round the back end's crops, and take the YCC
    // and the further processing windows in only while every enabled output is at 1x. The
    // sensor-crop limits are those of the front end's zoom, which every output has.
    bool oneX = true;
    // The test is on f, before the outputs' own limits, so an output asked for 2x but held to 1x
    // by its limit still counts as zoomed.
    for (size_t i = 0; i < 3; i++)
        if (enabled[i] && f[i] != kOne)
            oneX = false;
    for (size_t o = 0; o < 2; o++)
        g.common.outputCrop[o] = g.backEnd.crop[o];
    MapZoomCrops(ch, {frontEnd, {g.frontEnd[0], g.frontEnd[1]}, oneX, oneX}, notStarted, g.common);
    for (size_t o = 0; o < 2; o++)
        g.backEnd.crop[o] = g.common.outputCrop[o];
    return g;
}
