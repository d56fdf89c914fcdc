#include "camera/controller/zoom_geometry.h"

#include <algorithm>

namespace {

constexpr uint32_t kOne = 1024;

uint32_t Div(uint64_t a, uint64_t b) {
    return b == 0 ? 0 : static_cast<uint32_t>(a / b);
}
uint32_t AlignDown(uint32_t v, uint32_t a) {
    return a == 0 ? v : v / a * a;
}
uint32_t AlignUp(uint32_t v, uint32_t a) {
    return a == 0 ? v : (v + a - 1) / a * a;
}
uint32_t Even(uint32_t v) {
    return v & ~1u;
}
uint16_t Limit(uint32_t v) {
    return static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
}

struct sBox {
    int64_t x, y, w, h;
};
void Extend(sBox& b, const sCIspRect& r) {
    const int64_t rx = r.x, ry = r.y;
    b.x = std::min(b.x, rx);
    b.y = std::min(b.y, ry);
    if (b.w + b.x < rx + r.width)
        b.w = rx + r.width - b.x;
    if (b.h + b.y < ry + r.height)
        b.h = ry + r.height - b.y;
}

}  // namespace

sMaxZoomFactor ComputeMaxZoomFactor(const sZoomLimitInputs& in) {
    using L = sMaxZoomFactor;
    uint32_t margin = 0;
    if ((in.platform == 26 || in.platform == 42) && in.sensor == 567)
        margin = 287;
    else if ((in.platform == 61 || in.platform == 62) && in.sensor == 553)
        margin = 256;
    else if ((in.platform == 130 || in.platform == 136) && in.sensor == 583)
        margin = 287;
    const uint32_t* m1 = in.maxOutput[in.secondarySelector == 1 ? 0 : 1];
    const uint32_t* maxOf[2] = {in.maxOutput[0], m1};
    uint32_t size[2][2];
    for (int o = 0; o < 2; o++)
        for (int d = 0; d < 2; d++) {
            uint32_t s = in.output[o][d];
            if (in.margin)
                s = std::min<uint32_t>(s + (s * margin >> 12), maxOf[o][d]);
            if (in.wideMargin)
                s = std::max<uint32_t>(s, std::min<uint32_t>(s + (s * 410 >> 12), maxOf[o][d]));
            size[o][d] = s;
        }
    if (in.chip == 10)
        for (int d = 0; d < 2; d++)
            size[1][d] = std::max(size[1][d], std::min(2 * in.output[1][d], m1[d]));

    uint32_t frontH = kOne, frontV = kOne;
    if (in.frontEnd && (in.chip != 9 || in.sbsEnable == 0)) {
        frontH = std::min(Div(uint64_t{in.frontEndWidth} << 10, in.scalerWidth),
                          Div(uint64_t{in.frontEndWidth} << 10, in.binnedWidth));
        frontV = Div(uint64_t{in.frontEndHeight} * kOne, in.scalerHeight);
    }
    uint32_t p[2][2];  // [output][h, v]
    for (int o = 0; o < 2; o++) {
        const bool on = o == 0 ? in.primaryOutput : in.secondaryOutput;
        for (int d = 0; d < 2; d++)
            p[o][d] = on ? Div(uint64_t{maxOf[o][d]} * kOne, size[o][d]) : kOne;
    }
    const bool fixed =
        (in.sensor == 567 &&
         (in.configuration == 5 || in.configuration == 7 || in.configuration == 13)) ||
        (in.sensor == 583 && in.configuration == 5) ||
        ((in.sensor == 771 || in.sensor == 787) &&
         (in.configuration == 2 || in.configuration == 3) && in.sbsEnable != 0 && p[0][0] <= 1125);
    if (fixed)
        for (auto& o : p)
            o[0] = o[1] = kOne;
    auto combine = [&](uint32_t h, uint32_t v) {
        return Limit(
            std::min((uint64_t{h} * frontH + 512) >> 10, (uint64_t{v} * frontV + 512) >> 10));
    };
    sMaxZoomFactor out{};
    out.limit[L::kFrontEndH] = Limit(frontH);
    out.limit[L::kFrontEndV] = Limit(frontV);
    out.limit[L::kOutput0H] = Limit(p[0][0]);
    out.limit[L::kOutput1H] = Limit(p[1][0]);
    out.limit[L::kOutput0V] = Limit(p[0][1]);
    out.limit[L::kOutput1V] = Limit(p[1][1]);
    out.limit[L::kOverall] = combine(std::max(p[0][0], p[1][0]), std::max(p[0][1], p[1][1]));
    out.limit[L::kOutput0] = combine(p[0][0], p[0][1]);
    out.limit[L::kOutput1] = combine(p[1][0], p[1][1]);
    out.limit[L::kYcc] = Limit(std::min(frontH, frontV));
    return out;
}

bool SensorWindowTaken(const sCropOption& option, bool atConfig, bool notStarted) {
    return (atConfig || notStarted || !option.sensorCropUseCase) &&
           (option.sensorCropEnable || option.force);
}

bool SensorWindowPath(const sZoomChannel& ch) {
    return ch.frontEndSizeSet && !(ch.chip == 9 && ch.sbsEnable != 0);
}

namespace {

// What the sensor tuning bounds the sensor window's corner by at a zoom.
struct sCropLimit {
    uint32_t x, y;
};
sCropLimit SensorCropLimit(const sZoomChannel& ch, uint32_t zoom) {
    uint16_t x = 0xFFFF, y = 0xFFFF;
    if (ch.sensorCropLimits)
        ch.sensorCropLimits->SensorCropLimitGet(zoom, &x, &y);
    return {x, y};
}

uint32_t Below(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

// The sensor window's rows, rounded up to the alignment, end on the sensor: a window from a
// row close to the top (a tuning's limit of 0, say) of a height that is no multiple of the
// alignment would read past the last row.
uint32_t SensorRows(uint32_t rows, uint32_t height, uint32_t top) {
    return std::min(rows, Below(height, top));
}

// One axis of the front-end crop: from the corner `start` of what it must hold (within the
// sensor window, in sensor pixels) down to the alignment, over the `extent` that follows rounded
// up, and never beyond the sensor window's `size`. The crop is the whole sensor window where it
// is off, has no alignment, or the corner lies within the first alignment step.
struct sSpan {
    uint32_t start, size;
};
sSpan FrontEndSpan(bool on, uint32_t align, uint32_t start, uint32_t extent, uint32_t size) {
    if (!on || align == 0 || start < align)
        return {0, size};
    const uint32_t from = AlignDown(start, align);
    return {from, std::min(AlignUp(extent + start - from, align), Below(size, from))};
}

// The sensor-window path: the front-end window is the 1x one shrunk by the front end's factors,
// never below what the host's scaler size writes; the sensor window crops evenly round it, the
// front-end crop round the rest, and the window is clipped to the crop.
void SensorWindowCrops(const sZoomChannel& ch, const sZoomSplit& split, sCropLimit limit,
                       bool keepSensorWindow, sZoomGeometry& g) {
    const sCropOption& opt = ch.cropOption;
    const uint32_t s = ch.fhsShift;
    const uint32_t W = ch.rawWidth, H = ch.rawHeight;
    const sCIspRect& one = ch.oneXFrontEndWindow;
    uint32_t w =
        std::max(ch.fesOutputWidth, Even(Div(uint64_t{one.width} * kOne, split.frontEnd[0])));
    uint32_t h =
        std::max(ch.fesOutputHeight, Even(Div(uint64_t{one.height} * kOne, split.frontEnd[1])));
    // A window wider than the 1x one (a scaler that enlarges) starts at the 1x corner.
    int64_t x = int64_t{one.x} + (int64_t{one.width} - w) / 2;
    int64_t y = int64_t{one.y} + (int64_t{one.height} - h) / 2;
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    sCIspRect& sw = g.sensorWindow;
    if (opt.sensorCropEnable && y >= opt.sensorAlignY) {
        if (keepSensorWindow) {
            sw = ch.sensorWindow;
        } else {
            sw.x = AlignDown(std::min(static_cast<uint32_t>(x) << s, limit.x), opt.sensorAlignX);
            sw.y = AlignDown(std::min(static_cast<uint32_t>(y), limit.y), opt.sensorAlignY);
            sw.width = Below(W, 2 * sw.x);
            sw.height = SensorRows(AlignUp(Below(H, 2 * sw.y), opt.sensorAlignY), H, sw.y);
        }
        x = std::max<int64_t>(x - (sw.x >> s), 0);
        y = std::max<int64_t>(y - sw.y, 0);
    } else {
        sw = {0, 0, W, H};
    }
    // The front-end crop in sensor columns; the window moves into it in binned ones.
    sCIspRect& fc = g.frontEndCrop;
    const sSpan cx = FrontEndSpan(opt.frontEndCropEnable, opt.frontEndAlignX,
                                  static_cast<uint32_t>(x) << s, w << s, sw.width);
    const sSpan cy = FrontEndSpan(opt.frontEndCropEnable && !ch.verticalCropInhibit,
                                  opt.frontEndAlignY, static_cast<uint32_t>(y), h, sw.height);
    fc = {cx.start, cy.start, cx.size, cy.size};
    x -= fc.x >> s;
    y -= fc.y;
    if ((fc.width >> s) < x + w)
        w = Below(fc.width >> s, static_cast<uint32_t>(x));
    if (fc.height < y + h)
        h = Below(fc.height, static_cast<uint32_t>(y));
    g.frontEndWindow = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), w, h};
}

// The front-end path: a box round what the enabled outputs' crops need (at least 1088 x 832),
// the sensor window cut evenly round it, the front-end crop round the rest; the front end reads
// all of its crop, and the crops behind it move with the two.
void FrontEndCrops(const sZoomChannel& ch, const sZoomSplit& split, sCropLimit limit,
                   bool keepSensorWindow, sZoomGeometry& g) {
    const sCropOption& opt = ch.cropOption;
    const uint32_t s = ch.fhsShift;
    const uint32_t W = ch.rawWidth, H = ch.rawHeight;
    sBox box{0, 0, W, H};
    if (ch.outputEnable[0] || ch.outputEnable[1]) {
        const sCIspRect& first = ch.outputEnable[0] ? g.outputCrop[0] : g.outputCrop[1];
        box = {first.x, first.y, first.width, first.height};
        if (ch.outputEnable[0] && ch.outputEnable[1])
            Extend(box, g.outputCrop[1]);
        if (split.yccInside && ch.yccEnable)
            Extend(box, ch.yccWindow);
        if (split.processingWindowsInside) {
            if (ch.thirdEnable)
                Extend(box, ch.thirdWindow);
            if (ch.fourthEnable)
                Extend(box, ch.fourthWindow);
        }
    }
    if (box.w < 1088) {
        box.x = std::max<int64_t>(box.x - (1088 - box.w) / 2, 0);
        box.w = 1088;
    }
    if (box.h < 832) {
        box.y = std::max<int64_t>(box.y - (832 - box.h) / 2, 0);
        box.h = 832;
    }
    sCIspRect& sw = g.sensorWindow;
    if (opt.sensorCropEnable) {
        if (box.x < opt.sensorAlignX) {
            sw.x = 0;
            sw.width = W;
        } else {
            sw.x = AlignDown(std::min(static_cast<uint32_t>(box.x), limit.x), opt.sensorAlignX);
            sw.width = std::max(static_cast<uint32_t>(box.w), Below(W, 2 * sw.x));
        }
        if (box.y < opt.sensorAlignY) {
            sw.y = 0;
            sw.height = H;
        } else {
            sw.y = AlignDown(std::min(static_cast<uint32_t>(box.y), limit.y), opt.sensorAlignY);
            sw.height =
                SensorRows(AlignUp(std::max(static_cast<uint32_t>(box.h), Below(H, 2 * sw.y)),
                                   opt.sensorAlignY),
                           H, sw.y);
        }
        if (keepSensorWindow)
            sw = ch.sensorWindow;
        box.x = std::max<int64_t>(box.x - sw.x, 0);
        box.y = std::max<int64_t>(box.y - sw.y, 0);
    } else {
        sw = {0, 0, W, H};
    }
    sCIspRect& fc = g.frontEndCrop;
    const sSpan cx =
        FrontEndSpan(opt.frontEndCropEnable, opt.frontEndAlignX, static_cast<uint32_t>(box.x),
                     static_cast<uint32_t>(box.w), sw.width);
    const sSpan cy =
        FrontEndSpan(opt.frontEndCropEnable && !ch.verticalCropInhibit, opt.frontEndAlignY,
                     static_cast<uint32_t>(box.y), static_cast<uint32_t>(box.h), sw.height);
    fc = {cx.start, cy.start, cx.size, cy.size};
    g.frontEndWindow = {0, 0, fc.width >> s, fc.height};
    const uint32_t dx = sw.x + fc.x, dy = sw.y + fc.y;
    auto move = [&](sCIspRect& r) {
        r.x = Below(r.x, dx);
        r.y = Below(r.y, dy);
    };
    for (int o = 0; o < 2; o++)
        if (ch.outputEnable[o])
            move(g.outputCrop[o]);
    if (ch.yccEnable) {
        move(g.yccWindow);
        g.clearYccZoom = sw.x != 0 || sw.y != 0;
    }
    if (ch.yccAlign) {
        g.yccWindow.x = AlignDown(g.yccWindow.x, 32);
        g.yccWindow.y = AlignDown(g.yccWindow.y, 8);
    }
}

}  // namespace

void MapZoomCrops(const sZoomChannel& ch, const sZoomSplit& split, bool notStarted,
                  sZoomGeometry& g) {
    const sCropLimit limit = SensorCropLimit(ch, split.zoom);
    const bool keepSensorWindow = ch.cropOption.sensorCropUseCase && !notStarted;
    g.yccWindow = ch.yccWindow;
    if (SensorWindowPath(ch))
        SensorWindowCrops(ch, split, limit, keepSensorWindow, g);
    else
        FrontEndCrops(ch, split, limit, keepSensorWindow, g);
}

sZoomGeometry MapZoomFactor(const sZoomChannel& ch, uint32_t z, bool notStarted) {
    using L = sMaxZoomFactor;
    const uint16_t* lim = ch.limits.limit;
    if (ch.cropOption.sensorCropUseCase && notStarted)
        z = kOne;
    const uint32_t zc = std::min<uint32_t>(z, lim[L::kOverall]);
    const uint32_t z0 = std::min<uint32_t>(lim[L::kOutput0], zc);
    uint32_t zb = ch.outputEnable[0] ? z0 : zc;
    if (ch.outputEnable[1])
        zb = std::min<uint32_t>(lim[L::kOutput1], zb);
    const uint32_t z1 = std::min<uint32_t>(zc, lim[L::kOutput1]);
    const uint32_t fH = std::min<uint32_t>(lim[L::kFrontEndH], zb);
    const uint32_t fV = std::min<uint32_t>(lim[L::kFrontEndV], zb);
    const uint32_t b[2][2] = {
        {std::min<uint32_t>(Div(uint64_t{z0} * kOne, fH), lim[L::kOutput0H]),
         std::min<uint32_t>(Div(uint64_t{z0} * kOne, fV), lim[L::kOutput0V])},
        {std::min<uint32_t>(Div(uint64_t{z1} * kOne, fH), lim[L::kOutput1H]),
         std::min<uint32_t>(Div(uint64_t{z1} * kOne, fV), lim[L::kOutput1V])},
    };

    sZoomGeometry g{};
    // Each output's crop of its 1x crop, which on the sensor-window path is no larger than what
    // the front-end scaler writes.
    const bool capByScaler = SensorWindowPath(ch);
    for (int o = 0; o < 2; o++) {
        const sCIspRect& one = ch.oneXCrop[o];
        const uint32_t wc = capByScaler ? std::min(one.width, ch.fesOutputWidth) : one.width;
        const uint32_t hc = capByScaler ? std::min(one.height, ch.fesOutputHeight) : one.height;
        sCIspRect& c = g.outputCrop[o];
        c.width = std::max(ch.output[o][0], Even(Div(uint64_t{wc} * kOne, b[o][0])));
        c.height = std::max(ch.output[o][1], Even(Div(uint64_t{hc} * kOne, b[o][1])));
        c.x = one.x + Below(wc, c.width) / 2;
        c.y = one.y + Below(hc, c.height) / 2;
    }
    MapZoomCrops(ch, {zc, {fH, fV}, true, zc == kOne}, notStarted, g);
    // What the crops and scalers leave of the zoom, per output.
    for (int o = 0; o < 2; o++) {
        const uint64_t num = uint64_t{z} << 20;
        g.ratio[o] = std::max(Div(num, uint64_t{b[o][1]} * fV), Div(num, uint64_t{b[o][0]} * fH));
    }
    return g;
}

sTwoCameraFactors TwoCameraFactors(uint32_t factor, uint32_t fovRatio) {
    const uint32_t tele = factor > fovRatio ? Div(uint64_t{factor} * kOne, fovRatio) : kOne;
    return {factor, tele};
}

sZoomWindow TwoCameraZoomWindow(const sZoomChannel& ch, const sZoomGeometry& g, uint32_t fovRatio,
                                bool tele) {
    // The front end's share of the zoom, per axis.
    const uint64_t gW = Div(uint64_t{ch.oneXFrontEndWindow.width} * kOne, g.frontEndWindow.width);
    const uint64_t gH = Div(uint64_t{ch.oneXFrontEndWindow.height} * kOne, g.frontEndWindow.height);
    sZoomWindow w{};
    for (int o = 0; o < 2; o++) {
        const uint64_t bW = Div(uint64_t{ch.oneXCrop[o].width} * kOne, g.outputCrop[o].width);
        const uint64_t bH = Div(uint64_t{ch.oneXCrop[o].height} * kOne, g.outputCrop[o].height);
        uint64_t r = std::min((bW * gW + 512) >> 10, (bH * gH + 512) >> 10);
        if (tele)
            r = (r * fovRatio) >> 10;
        w.ratio[o] = static_cast<uint16_t>(std::min<uint64_t>(r, 0xFFFF));
    }
    return w;
}

sCIspRect ScalerInputWindow(uint32_t width, uint32_t height, uint32_t ratio) {
    if (ratio <= kOne)
        return {0, 0, width, height};
    const auto side = [ratio](uint32_t size) {
        uint64_t v = (uint64_t{size} * kOne + ratio - 1) / ratio;  // rounded up
        v = (v + 1) & ~uint64_t{1};
        if (v < 4)
            v = 2;
        return static_cast<uint32_t>(std::min<uint64_t>(v, size));
    };
    const uint32_t w = side(width), h = side(height);
    return {(width - w) >> 1, (height - h) >> 1, w, h};
}

sZoomStatWindow ZoomStatWindow(const sZoomStatInputs& in) {
    const uint32_t s = in.fhsShift;
    const sCIspRect& src = in.sourceWindow;
    const sCIspRect& fe = in.frontEndWindow;
    // The source window on the sensor: through the front-end scaler (binned horizontally), then
    // behind the front-end window, the front-end crop and the sensor window.
    const uint64_t x =
        (uint64_t{Div(uint64_t{src.x} * fe.width, in.fesOutputWidth)} << s) + fe.x + in.originX;
    const uint64_t y =
        uint64_t{Div(uint64_t{src.y} * fe.height, in.fesOutputHeight)} + fe.y + in.originY;
    const uint64_t width = uint64_t{Div(uint64_t{src.width} * fe.width, in.fesOutputWidth)} << s;
    const uint64_t height = Div(uint64_t{src.height} * fe.height, in.fesOutputHeight);
    // The statistics window within it, kept on the sensor image.
    const uint64_t wx = x + width * in.window[0] / 1000;
    const uint64_t wy = y + height * in.window[1] / 1000;
    uint64_t ww = width * in.window[2] / 1000;
    uint64_t wh = height * in.window[3] / 1000;
    if (wx + ww > in.sensorWidth)
        ww = in.sensorWidth > wx ? in.sensorWidth - wx : 0;
    if (wy + wh > in.sensorHeight)
        wh = in.sensorHeight > wy ? in.sensorHeight - wy : 0;
    const uint32_t tw = AlignDown(Div(ww, in.tiles[0]), 4);
    const uint32_t th = AlignDown(Div(wh, in.tiles[1]), 4);
    const uint32_t coveredW = tw * in.tiles[0], coveredH = th * in.tiles[1];
    const auto u32 = [](uint64_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    };
    sZoomStatWindow out{};
    out.outputWidth = Limit(in.outputWidth);
    out.outputHeight = Limit(in.outputHeight);
    out.frontEnd = fe;
    out.tileWidth = Limit(tw);
    out.tileHeight = Limit(th);
    out.tiles = {u32(wx), u32(wy), coveredW, coveredH};
    out.histogram = {u32(wx) & ~3u, u32(wy) & ~3u, coveredW, coveredH};
    out.thumbnail = {out.histogram.x, out.histogram.y, coveredW & ~31u, coveredH / 24 * 24};
    out.thumbColumns = Limit(coveredW / 32);
    out.thumbRows = Limit(coveredH / 24);
    return out;
}
