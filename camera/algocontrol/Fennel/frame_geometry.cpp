/*
 * Works out the sizes of the processing stages for a frame, carries the tone-mapping grid of a
 * master camera over to a slave for preview and still, and places the auxiliary zoom's rectangles.
 * The functions keep no state between calls; the refresh timer changes only the stamp its caller
 * holds. Grid phases are in 1/65536 of a block throughout, and positions pass between pixels,
 * fractions of a frame and blocks. RebaseLtmGrid is the shared last step that moves a grid to a
 * new origin, and the still path ends with it.
 */
#include "camera/algocontrol/Fennel/frame_geometry.h"

#include "camera/algocontrol/algocontrol_services.h"

namespace algocontrol::fennel {

namespace {

uint16_t U16(uint32_t v) {
    return static_cast<uint16_t>(v);
}

}  // namespace

// Later blocks overwrite earlier sizes, so their order matters: raw size, scaler output, pass
// halving, then the multi-step size. The noise and colour output sizes are taken last, from the
// final processing size.
sStageSizes ComputeStageSizes(const sStageSizeInputs& in) {
    sStageSizes s{};
    const uint32_t w = in.inWidth, h = in.inHeight;
    s.rawSrcWidth = s.rawSplitWidth = U16(w);
    s.rawSrcHeight = s.rawSplitHeight = U16(h);
    if (in.dualRsclActive) {
        // Each raw scaler sees half the width and 64 columns of overlap.
        s.rawSrcWidth = U16(w / 2 + 64);
        s.rawSplitWidth = U16(w >> 1);
    }
    s.rawOutWidth = U16(w >> in.dualRsclEn);
    s.rawOutHeight = U16(h);

    uint32_t pw = s.rawOutWidth, ph = s.rawOutHeight;
    if (in.fscl) {
        pw = in.fsclOutWidth;
        ph = in.fsclOutHeight;
        s.fsclOutWidth = in.fsclOutWidth;
        s.fsclOutHeight = in.fsclOutHeight;
    } else {
        s.fsclOutWidth = s.rawOutWidth;
        s.fsclOutHeight = s.rawOutHeight;
    }
    // A full-resolution pass ignores the scaler for the processing size, though the scaler's
    // output size stays recorded above.
    if (in.fullResPass) {
        pw = s.rawOutWidth;
        ph = s.rawOutHeight;
    }
    // The Raw pair keeps this size when a multi-step pass replaces procWidth and procHeight below.
    s.procWidth = s.procWidthRaw = U16(pw >> in.halfResPass);
    s.procHeight = s.procHeightRaw = U16(ph >> in.halfResPass);

    s.msStepWidth = s.rawOutWidth;
    s.msStepHeight = s.rawOutHeight;
    if (in.inMultiStep && in.msMode == 1) {
        // Steps 1 to 4 go down the levels and 5 to 8 come back up, so step 7 works at level 2.
        // Steps 0 and 9 give 0 and keep the full size; step 10 wraps to a huge unsigned value,
        // which the range check rejects.
        const uint32_t n = in.stepId < 5 ? in.stepId : 9 - in.stepId;
        if (n > 0 && n < 16) {
            const uint32_t half = s.rawOutWidth / 2u;
            // Rounding up to a multiple of 32 lets the later halvings of the width divide evenly.
            // Only step 8 takes the plain half.
            const uint32_t base = in.stepId == 8 ? half : (half + 31) & ~31u;
            uint32_t sh = s.rawOutHeight;
            for (uint32_t k = 0; k < n; k++)
                sh = (sh + 1) >> 1;
            // For 4000 x 3000 at step 2, the base is 2016, so sw is 1008 and sh is 750. Going
            // down, the processing size is half of that again, 504 x 375; step 7 processes the
            // full 1008 x 750.
            const uint32_t sw = base >> (n - 1);
            s.msStepWidth = U16(sw);
            s.msStepHeight = U16(sh);
            s.procWidth = U16(in.stepId < 4 ? sw >> 1 : sw);
            s.procHeight = U16(in.stepId > 3 ? sh : (sh + 1) >> 1);
        }
    }
    s.colourShift = in.halfResPass ? 1 : 0;
    s.noiWidth = s.procWidth;
    s.noiHeight = s.procHeight;
    // Undoes the half-resolution pass, less a pixel where the size was odd: 4001 is processed as
    // 2000 and put out as 4000.
    s.clrOutWidth = U16(uint32_t{s.procWidth} << s.colourShift);
    s.clrOutHeight = U16(uint32_t{s.procHeight} << s.colourShift);
    return s;
}

// Pairs without camera 0 are chained through it by multiplying two ratios. With r = {0.5, 2, 4,
// 0.25}, master 1 and slave 2 give 0.5 x 4 = 2. Equal master and slave are not treated apart.
float GroupFovRatio(uint64_t master, uint64_t slave, const float (&r)[4]) {
    if (master == 0)
        return slave == 1 ? r[1] : r[2];
    if (master == 1)
        return slave != 0 ? r[0] * r[2] : r[0];
    return slave != 0 ? r[3] * r[1] : r[3];
}

sSlaveLtm ComputeSlavePreviewLtm(const sSlaveLtmInputs& in) {
    sSlaveLtm out{};
    const sFovBox& a = in.slaveInMaster;
    const sFovBox& b = in.masterInSlave;
    const float W = in.slaveProcWidth, H = in.slaveProcHeight;
    const auto o = static_cast<int32_t>((b.bottom - b.top) * H);
    const auto u = static_cast<int32_t>((b.right - b.left) * W);
    // An overlap under one pixel, or a master not yet configured, returns with valid still false
    // and everything zero.
    if (o == 0 || u == 0 || !in.masterConfigured)
        return out;
    out.valid = true;
    const auto clampLow = [](float v) { return v > 0 ? static_cast<int32_t>(v) : 0; };
    const int32_t x = clampLow(b.left * W), y = clampLow(b.top * H);
    const int32_t wLeft = static_cast<int32_t>(in.slaveProcWidth) - x;
    const int32_t hLeft = static_cast<int32_t>(in.slaveProcHeight) - y;
    // The size is cut to what remains right of and below the start: with W 2000 and a box from
    // 0.25 to 0.75, x is 500, u is 1000 and 1500 columns remain, so 1000 stands.
    out.rect = {x, y, static_cast<uint32_t>(u < wLeft ? u : (wLeft > 0 ? wLeft : 0)),
                static_cast<uint32_t>(o < hLeft ? o : (hLeft > 0 ? hLeft : 0))};

    const sLtmGridInfo& g = in.masterGrid;
    // A master size of 0 gives ratio 0, and so a block size of 0, instead of a division by zero.
    const float rw = in.masterFsclOutWidth
                         ? static_cast<float>(in.slaveFsclOutWidth) / in.masterFsclOutWidth
                         : 0.0f;
    const float rh = in.masterFsclOutHeight
                         ? static_cast<float>(in.slaveFsclOutHeight) / in.masterFsclOutHeight
                         : 0.0f;
    out.grid.blockWidth = static_cast<uint16_t>(rw * (b.right - b.left) * g.blockWidth);
    out.grid.blockHeight = static_cast<uint16_t>(rh * (b.bottom - b.top) * g.blockHeight);
    // A slave that sees more than the master's whole width keeps the master's phase.
    const auto phase = [](float lead, float span, uint16_t masterSize, uint16_t block,
                          int32_t masterPhase) {
        if (span > 1.0f || block == 0)
            return masterPhase;
        const auto px = static_cast<int32_t>(lead * masterSize);
        // The slave's lead is counted in the master's own blocks: 0.25 of 2000 pixels is 500, or
        // 2.5 blocks of 200, which adds 163840 to the phase.
        const double blocks = static_cast<double>(px) / block + masterPhase / 65536.0;
        return static_cast<int32_t>(blocks * 65536.0);
    };
    out.grid.phaseX = phase(a.left, a.right - a.left, in.masterProcWidth, g.blockWidth, g.phaseX);
    out.grid.phaseY = phase(a.top, a.bottom - a.top, in.masterProcHeight, g.blockHeight, g.phaseY);
    return out;
}

// Turns each phase into whole pixels, subtracts the new origin and turns the rest back into a
// phase: 98304 with blocks of 128 is 192 pixels, less an origin of 64 is 128, or phase 65536. The
// fraction of a pixel is dropped. The border is replicated when the grid starts at or before the
// origin on either axis.
sRebasedGrid RebaseLtmGrid(const sLtmGridInfo& g, int32_t originX, int32_t originY) {
    const auto offset = [](int32_t phase, uint16_t block, int32_t origin) {
        // The product is formed in 64 bits to avoid signed overflow and then cut to 32. A negative
        // phase comes back right through the int16_t cast: -32768 with blocks of 128 gives 65472
        // here, which becomes -64.
        const auto pos = static_cast<uint32_t>(static_cast<int64_t>(phase) * block);
        // The grid's start less the old region's origin.
        return static_cast<int16_t>(static_cast<int32_t>(pos >> 16) - origin);
    };
    const int16_t ox = offset(g.phaseX, g.blockWidth, originX);
    const int16_t oy = offset(g.phaseY, g.blockHeight, originY);
    sRebasedGrid r{g, ox <= 0 || oy <= 0};
    const auto phase = [](int16_t o, uint16_t block) {
        return block ? static_cast<int32_t>(static_cast<double>(o) / block * 65536.0) : 0;
    };
    r.grid.phaseX = phase(ox, g.blockWidth);
    r.grid.phaseY = phase(oy, g.blockHeight);
    return r;
}

sSlaveStill ComputeSlaveStillLtm(const sSlaveStillInputs& in) {
    sSlaveStill out{};
    const double a = in.fovRatio;
    if (a == 0 || in.masterRawWidth == 0 || in.masterRawHeight == 0)
        return out;
    // The slave's view is taken as centred in the master's, so c is the margin on each side. With
    // a = 0.5 the margin is 0.25: a master origin at half the width maps to (0.5 - 0.25) / 0.5,
    // the middle of the slave.
    const double c = (1 - a) / 2;
    const double sw = in.slaveRawWidth, sh = in.slaveRawHeight;
    const double mw = in.masterRawWidth, mh = in.masterRawHeight;
    const double div = in.slaveHalfResPass ? 2.0 : 1.0;
    const double X = sw * (in.masterOriginX / mw - c) / a / div;
    const double Y = sh * (in.masterOriginY / mh - c) / a / div;
    const double W = in.masterFsclInWidth / mw / a * sw / div;
    const double H = in.masterFsclInHeight / mh / a * sh / div;
    out.grid.blockWidth = static_cast<uint16_t>(sw / mw * in.record.blockWidth / a);
    out.grid.blockHeight = static_cast<uint16_t>(sh / mh * in.record.blockHeight / a);
    const uint8_t half = in.slaveHalfResPass ? 1 : 0;
    // The zoom is brought to the same halved pixels as X, Y, W and H before they are compared.
    const int32_t zx = in.slaveZoom.x >> half, zy = in.slaveZoom.y >> half;
    const uint32_t zw = in.slaveZoom.width >> half, zh = in.slaveZoom.height >> half;
    // Per axis: a zoom smaller than the extent needed takes all of it and moves the grid's
    // phase by the difference of the origins; else the needed extent inside the zoom.
    struct sAxis {
        int32_t start;
        uint32_t size;
        int32_t phase;
    };
    const auto axis = [](double origin, double extent, int32_t zoomOrigin, uint32_t zoomSize,
                         int32_t phase, uint16_t block) {
        if (zoomSize < extent) {
            // A zoom that starts 200 pixels after the needed extent is 2 blocks of 100 further
            // into the grid, so the phase grows by 131072.
            const double shift = block ? (zoomOrigin - origin) * 65536.0 / block : 0.0;
            return sAxis{0, zoomSize, phase + static_cast<int32_t>(shift)};
        }
        const double start = origin - zoomOrigin;
        return sAxis{start > 0 ? static_cast<int32_t>(start) : 0, static_cast<uint32_t>(extent),
                     phase};
    };
    const sAxis ax = axis(X, W, zx, zw, in.record.phaseX, out.grid.blockWidth);
    const sAxis ay = axis(Y, H, zy, zh, in.record.phaseY, out.grid.blockHeight);
    // In the case where the extent fits inside the zoom, the start is still to be taken off the
    // grid, and this call does it.
    const sRebasedGrid r = RebaseLtmGrid(
        {ax.phase, ay.phase, out.grid.blockWidth, out.grid.blockHeight}, ax.start, ay.start);
    out.grid = r.grid;
    out.borderReplicate = r.borderReplicate;
    out.region = {0, 0, zw, zh};
    return out;
}

// True once at least 250000 microseconds have passed since the stamp. Only then does the stamp
// move, and to the present call rather than to the moment it fell due, so a late call delays the
// next one too. The elapsed ticks are cut to 32 bits before conversion.
bool RefreshTimerRunsOut(int64_t* stamp, int64_t now, uint32_t (*toMicroseconds)(uint32_t)) {
    const auto ticks = static_cast<uint32_t>(static_cast<uint64_t>(now - *stamp));
    if (toMicroseconds(ticks) <= 249999)
        return false;
    *stamp = now;
    return true;
}

// The region is left, top, right, bottom. Ends must not precede starts or pass the frame, which
// bounds the starts as well; an empty region and an end equal to the frame's size both count as
// inside.
bool SlaveRegionOutside(const uint16_t (&r)[4], uint16_t procWidth, uint16_t procHeight) {
    return r[2] < r[0] || r[3] > procHeight || r[2] > procWidth || r[3] < r[1];
}

sAuxZoom ComputeAuxZoom(const sBTRect& zoom, const sBTRect& crop, uint32_t outW, uint32_t outH,
                        uint32_t bufW, uint32_t bufH, uint32_t extraLines) {
    const sBTRect c = FindCommonRect(zoom, crop);
    // Multiplies in 64 bits before dividing, so no precision is lost early; an empty crop gives 0.
    // With a 4000-wide crop put out at 1000, an offset of 400 becomes 100.
    const auto scale = [](int64_t v, uint32_t num, uint32_t den) {
        return den ? static_cast<int32_t>(v * num / den) : 0;
    };
    int32_t x = (static_cast<int32_t>(bufW) - static_cast<int32_t>(outW)) / 2;
    if (zoom.x > crop.x)
        x = scale(zoom.x - crop.x, outW, crop.width);
    int32_t y = (static_cast<int32_t>(bufH) - static_cast<int32_t>(outH)) / 2;
    if (zoom.y > crop.y)
        y += scale(zoom.y - crop.y, outH, crop.height);
    // Clears the low bit, so the first output line is even; a negative start moves away from zero,
    // -3 to -4.
    y &= ~1;
    sAuxZoom z{};
    z.inX = c.x - zoom.x;
    z.inY = c.y - zoom.y;
    z.inW = static_cast<int32_t>(c.width);
    z.inH = static_cast<int32_t>(c.height);
    z.outX = static_cast<int16_t>(x);
    z.outY = static_cast<int16_t>(y);
    z.outW = static_cast<int16_t>(scale(c.width, outW, crop.width));
    // The extra lines lengthen the output only; the input height stays that of the common
    // rectangle.
    z.outH = static_cast<int16_t>(scale(c.height, outH, crop.height) + extraLines);
    return z;
}

}  // namespace algocontrol::fennel
