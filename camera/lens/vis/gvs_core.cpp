/*
 * Turns orientation samples and lens positions into one 3x3 warp per horizontal band of the
 * picture, so that a shaking, row-by-row exposed frame looks steady. _GVSProessInitCore clears and
 * fills the core, and _GVSProessInitCore2 then derives the geometry from it, so they run in that
 * order before the first frame. For each frame _GVSGetPicIn builds the input record and
 * GVSProcessOneFrame consumes it: samples enter the rings, the capture times pick an orientation
 * per band, a smoothed orientation follows the camera, and the difference becomes the warps. What
 * must last between frames lives in the core; the input record is altered on the way and has to be
 * rebuilt for each frame.
 */
#include "camera/lens/vis/gvs_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kCapCosine = 0.99;
// Added both to the lens samples' timestamps and to the frame's capture times, so the two uses
// must change together to keep their relative timing.
constexpr double kHallLatency = 0.003;  // s
constexpr float kStillLagging = 0.00447213968f;
constexpr float kStillStabilised = 0.01095450592f;
constexpr float kQuiet = 0.00034641016f;
constexpr float kVeryQuiet = 0.00019999999f;

// A quaternion of almost no length is returned as it is, which avoids a division by zero.
_sQuaternion Normalised(const _sQuaternion& q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return n > 1e-8 ? _sQuaternion{q.w / n, q.x / n, q.y / n, q.z / n} : q;
}

// normalise(conj(a) (x) b): the rotation from a to b.
_sQuaternion Between(const _sQuaternion& a, const _sQuaternion& b) {
    return GVSMultiplyByInverseOfQuaternion(b, a);
}

// The step cap of a rotation: no step of the smoothing turns by more than acos(0.99).
double Cap(const _sQuaternion& r) {
    // The absolute value is taken because q and -q are the same rotation, and the limit of 1 keeps
    // rounding errors out of acos's undefined range.
    const double w = std::min(1.0, std::fabs(r.w));
    // Small turns get a value so large that the callers' minimum ignores it; this also avoids
    // dividing by acos(1) = 0. Otherwise the cap times the full angle gives acos(0.99), about
    // 0.1415 rad: for w = 0.95 the half angle is 0.3176 and the cap 0.223.
    if (kCapCosine <= w)
        return 1e30;
    return std::acos(kCapCosine) / (2 * std::acos(w));
}

// Scales by 1 / zoom about (cx, cy), which stays in place. With zoom 2 and cx 960, column 960 maps
// to itself and column 0 to 480. A zoom of zero or less counts as 1.
void Zoom(float H[9], double cx, double cy, float zoom) {
    const double s = zoom > 0 ? 1.0 / zoom : 1.0;
    const double h[9] = {s, 0, cx * (1 - s), 0, s, cy * (1 - s), 0, 0, 1};
    for (int i = 0; i < 9; i++)
        H[i] = static_cast<float>(h[i]);
}

// Copies the values, so it must be called after GVSProcessOneFrame has settled the lens position
// and the zoom.
sGvsPictureOptics Optics(const _sGVSStorageCore& core, const _sGVSPicInData& in) {
    sGvsPictureOptics p{};
    p.focalLength = in.focalLength;
    p.lensPosition = in.lensPosition[0];
    p.pictureScale = in.pictureScale;
    p.lensScale = in.lensScale != 0;
    p.zoom = in.zoom;
    p.hallEnabled = core.hallEnable != 0;
    return p;
}

}  // namespace

// Converts one driver frame to seconds and bounded arrays. The record is cleared first, so without
// a camera description the focal length stays 0, and a null sample pointer gives a count of 0.
void _GVSGetPicIn(const _sGVSDriverFrame& f, _sGVSPicInData* in) {
    std::memset(in, 0, sizeof *in);
    // With a clock of 100 MHz, 1000 rows of 4000 clocks add 0.04 s. A clock of zero adds nothing
    // instead of dividing by zero.
    const double clock = static_cast<double>(f.pixelClockMHz) * 1e6;
    in->frameTimestamp = f.baseTime + f.offsetNs / 1e9 +
                         (clock > 0 ? static_cast<double>(f.rows) * f.lineLength / clock : 0);
    // The corrected position is clamped before the cast, because converting a double outside the
    // range of uint8_t is undefined. A position of 100 with corrections 1.5 and 2 becomes 97.
    const double p = std::nearbyint(f.lensPosition - f.correction[0] * f.correction[1]);
    in->lensPosition[0] = in->lensPosition[1] = static_cast<uint8_t>(std::clamp(p, 0.0, 255.0));
    in->pictureScale = f.sensorSize > 0 ? f.binnedSize / f.sensorSize : 1.0f;
    if (f.camera) {
        const _sCameraCharacterizationData& c = *f.camera;
        // The focal length is linear in the lens position, with one pair of coefficients below the
        // breakpoint and another from the breakpoint on.
        const bool low = in->lensPosition[0] < c.breakpoint;
        in->focalLength =
            ((low ? c.lowC0 : c.highC0) + (low ? c.lowC1 : c.highC1) * in->lensPosition[0]) *
            c.pixelScale * in->pictureScale;
    }
    in->readout = f.readoutUs / 1e6;
    in->exposureUs = f.exposureUs;
    in->timing2 = f.timing2;
    in->zoom = f.zoom;
    // Counts are cut to the array size before the copy. The first entries are kept and the surplus
    // at the end is dropped.
    in->motionCount = f.motion ? std::min<uint32_t>(f.motionCount, kGvsNewSamples) : 0;
    if (in->motionCount)
        std::memcpy(in->motion, f.motion, in->motionCount * sizeof in->motion[0]);
    in->hallCount = f.hall ? std::min<uint32_t>(f.hallCount, kGvsNewSamples) : 0;
    if (in->hallCount)
        std::memcpy(in->hall, f.hall, in->hallCount * sizeof in->hall[0]);
    in->lensListCount = f.lensList ? std::min<uint32_t>(f.lensListCount, kGvsLensList) : 0;
    if (in->lensListCount)
        std::memcpy(in->lensList, f.lensList, in->lensListCount * sizeof in->lensList[0]);
}

// Returns -1 for a bad rate step or mode and -2 for a bad selector, leaving the core untouched,
// and 0 on success. Success clears everything, including the valid rectangle and the hall
// baseline's reset flag, so GVSSetupValidInputRect and _GVSInitHallContext have to come afterwards
// to have an effect.
int _GVSProessInitCore(_sGVSStorageCore* core, const _sGVSOptions& o) {
    if (o.frameRateStep < 1 || o.frameRateStep > 1200 || o.mode > 6)
        return -1;
    if (o.selector > 4)
        return -2;
    std::memset(core, 0, sizeof *core);
    core->firstFrame = 1;
    core->marginRatio = 0.05f;
    core->baseSmoothing = 0.7808f;
    core->retention = 0.99;
    core->selector = o.selector;
    core->secondaryMode = 1;
    core->rateMin = 6;
    core->rateMax = 32;
    core->adaptation = o.adaptation;
    core->smoothing = 0.7808f;
    core->smoothingStep = 0.005f;
    core->orientations = kGvsBands;
    core->singleStabilised = kIdentityQuaternion;
    if (o.marginRatio != 0)
        core->marginRatio = o.marginRatio;
    core->stabilise = o.stabilise;
    // Overrides the selector set above. The secondary mode of 0 also makes _GVSProessInitCore2
    // ignore the crop size of the options.
    if (o.noDelay) {
        core->selector = 1;
        core->secondaryMode = 0;
        core->noDelay = 1;
    }
    // Zero or less means full strength. This value holds until a stabilised frame sets its own in
    // GVSProcessOneFrame.
    core->ctx.strength = std::min(1.0f, o.strength > 0 ? o.strength : 1.0f);
    if (o.halfStrength)
        core->ctx.strength *= 0.5f;
    core->ctx.mode = o.mode;
    core->ctx.blend = o.blend;
    core->mirror = o.mirror;
    core->camera.mirror = o.mirror;
    core->hallTimeOffset = o.hallTimeOffsetMs / 1000.0;
    if (o.baseSmoothingPercent > 0)
        core->baseSmoothing = o.baseSmoothingPercent / 100.0f;
    core->rateMin = o.frameRateStep;
    core->rateMax = std::max<uint32_t>(o.frameRateStep, 32);
    core->hallEnable = o.hallEnable;
    core->singleOrientation = o.singleOrientation;
    // At least 1, since GVSSetupParameters divides by the step and the row loops advance by it.
    core->ctx.bandStep = std::max<uint32_t>(1, o.bandStep);
    return 0;
}

// Zero output sizes make GVSSetupParameters derive the output from the margin ratio. The crop size
// of the options is used only when stabilisation is off and the secondary mode is 1.
void _GVSProessInitCore2(_sGVSStorageCore* core, const _sGVSOptions& o) {
    const int32_t w = static_cast<int32_t>(o.inWidth), h = static_cast<int32_t>(o.inHeight);
    if (core->stabilise || core->secondaryMode != 1) {
        GVSSetupParameters(core, w, h, 0, 0);
        return;
    }
    GVSSetupParameters(core, w, h, static_cast<int32_t>(o.cropWidth),
                       static_cast<int32_t>(o.cropHeight));
}

// Needs the band step and margin ratio from _GVSProessInitCore, and a width and height that are
// not negative, as std::clamp requires ordered bounds.
void GVSSetupParameters(_sGVSStorageCore* core, int32_t width, int32_t height, int32_t outWidth,
                        int32_t outHeight) {
    _sTransformContext& c = core->ctx;
    c.width = width, c.height = height;
    if (outWidth <= 0 || outHeight <= 0) {
        // The output leaves a margin of the ratio on each side for the correction.
        const double r = 2.0 * core->marginRatio + 1;
        // Rounded down to multiples of 16 and 8. A 1920 x 1080 input with a ratio of 0.05 gives
        // 1744 x 976, hence margins of 88 and 52.
        outWidth = static_cast<int32_t>(std::floor(width / r)) / 16 * 16;
        outHeight = static_cast<int32_t>(std::floor(height / r)) / 8 * 8;
    }
    c.outWidth = std::clamp(outWidth, 0, width);
    c.outHeight = std::clamp(outHeight, 0, height);
    c.mx = (width - c.outWidth) / 2;
    c.my = (height - c.outHeight) / 2;
    const uint32_t rows = static_cast<uint32_t>(std::max(0, c.outHeight));
    // Rounds up so that a last partial band gets its own warp: 976 rows in steps of 32 make 31
    // bands. The upper limit is the size of the warp array.
    c.bands =
        std::min<uint32_t>(kGvsWarps, std::max<uint32_t>(1, (rows + c.bandStep - 1) / c.bandStep));
    c.firstBandRow = static_cast<uint32_t>(c.my);
    c.bandHeight = c.bandStep;
    core->orientations = std::min<uint32_t>(kGvsBands, c.bands);
    core->blendRadius = static_cast<float>(std::max(c.mx, c.my)) * 0.5f / 10;
    // Only an empty rectangle is filled in. One that is already set survives a change of size
    // until GVSSetupValidInputRect replaces it.
    if (core->valid.width == 0 || core->valid.height == 0)
        core->valid = {0, 0, width, height};
}

void GVSSetupValidInputRect(_sGVSStorageCore* core, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
    core->valid = {x, y, width, height};
}

// The raised flag makes the first filtered sample the new rest position, so that sample comes out
// as zero.
void _GVSInitHallContext(_sGVSStorageCore* core) {
    std::memset(&core->hall, 0, sizeof core->hall);
    core->hall.baseline.reset = true;
}

// A false reset does not cancel one that is still pending.
void _GVSUpdateHallContext(_sGVSStorageCore* core, bool reset, bool raw) {
    if (reset)
        core->hall.baseline.reset = true;
    core->hall.baseline.raw = raw;
}

void GVSAddRawHallDataIntoRing(_sGVSStorageCore* core, const _sGVSPicInData& in) {
    _sHallDataContext& h = core->hall;
    const uint32_t n = std::min<uint32_t>(in.hallCount, kGvsNewSamples);
    for (uint32_t k = 0; k < n; k++) {
        const _sGVSHallSample& s = in.hall[k];
        // The index moves before the write, so it always names the newest sample; the motion ring
        // works the same way.
        h.writeIndex = (h.writeIndex + 1) % kGvsContextSamples;
        h.timestamps[h.writeIndex] = s.timestamp + kHallLatency + core->hallTimeOffset;
        // Raw mode uses up the reset without setting a baseline, so a later change to filtered
        // samples needs a reset to start from a fresh one.
        if (h.baseline.reset) {
            if (!h.baseline.raw)
                h.baseline.x = s.x, h.baseline.y = s.y;
            h.baseline.reset = false;
        }
        if (h.baseline.raw) {
            h.x[h.writeIndex] = s.x;
            h.y[h.writeIndex] = s.y;
            continue;
        }
        // Slow drift of the lens's rest position is taken out; its motion stays.
        h.x[h.writeIndex] = s.x - h.baseline.x;
        h.y[h.writeIndex] = s.y - h.baseline.y;
        // Updated after the subtraction. If the first sample is 10 and the second 12, the ring
        // gets 0 and 2, and the baseline moves only to 10.012.
        h.baseline.x = 0.006f * s.x + 0.994f * h.baseline.x;
        h.baseline.y = 0.006f * s.y + 0.994f * h.baseline.y;
    }
}

// Finds when the frame's rows were exposed, then the camera orientation and lens shift at those
// times. The rings must already hold the frame's samples. Start is moved back by half the
// exposure, 10 ms for an exposure of 20000 us.
void GVSUpdateCaptureTimes(_sGVSStorageCore* core, _sGVSPicInData* in) {
    _sGVSCaptureTimes now{};
    now.frameTimestamp = in->frameTimestamp;
    now.start =
        core->hallTimeOffset + in->frameTimestamp + kHallLatency - in->exposureUs * 1e-6 * 0.5;
    now.end = now.start + in->readout;
    now.mid = now.start + in->readout * 0.5;
    _sGVSCaptureTimes t = now;
    if (!core->noDelay) {
        // What is written now is read back three frames later; the first frame fills all three.
        if (!core->delayFilled) {
            for (auto& d : core->delay)
                d = now;
            core->delayFilled = 1;
        }
        // The slot is read before it is overwritten. Because all three start with the first
        // frame's times, frames one to four use those, and the fifth uses the second frame's.
        t = core->delay[core->delayIndex];
        core->delay[core->delayIndex] = now;
        core->delayIndex = (core->delayIndex + 1) % 3;
    }
    in->startTime = t.start;
    in->midTime = t.mid;
    const uint32_t n = core->orientations;
    // The orientations are spread evenly from start to end, and the extra slot n holds the middle
    // of the frame, so the array needs n + 1 entries. With a single orientation both slots hold
    // the middle.
    if (n >= 2) {
        for (uint32_t i = 0; i < n; i++)
            in->bandQuaternions[i] = GVSComputeQuaternionForTimeStamp(
                &core->motion, t.start + (t.end - t.start) * i / (n - 1));
        in->bandQuaternions[n] = GVSComputeQuaternionForTimeStamp(&core->motion, t.mid);
    } else {
        in->bandQuaternions[0] = in->bandQuaternions[1] =
            GVSComputeQuaternionForTimeStamp(&core->motion, t.mid);
    }
    if (!core->hallEnable)
        return;
    const _sTransformContext& c = core->ctx;
    float samples[kGvsWarps][2] = {};
    uint32_t count = 0;
    if (n == 1) {
        GVSComputeLensMovementForTimeStamp(core->hall, t.mid, &samples[0][0], &samples[0][1]);
        count = 1;
    } else {
        for (uint32_t row = c.firstBandRow;
             count < kGvsWarps && row < static_cast<uint32_t>(c.height);
             row += c.bandStep, count++) {
            const double at = t.start + in->readout * row / std::max(1, c.height - 1);
            GVSComputeLensMovementForTimeStamp(core->hall, static_cast<float>(at),
                                               &samples[count][0], &samples[count][1]);
        }
    }
    // Takes out the shift that all rows share and keeps it in the core: samples of 2 and 4 become
    // -1 and 1, with a mean of 3.
    if (core->hallMeanEnable && count > 0) {
        double mx = 0, my = 0;
        for (uint32_t k = 0; k < count; k++)
            mx += samples[k][0], my += samples[k][1];
        core->hallMean[0] = static_cast<float>(mx / count);
        core->hallMean[1] = static_cast<float>(my / count);
        for (uint32_t k = 0; k < count; k++)
            samples[k][0] -= core->hallMean[0], samples[k][1] -= core->hallMean[1];
    }
    // Each band takes the sample nearest its place in the frame.
    const uint32_t bands = std::max<uint32_t>(1, c.bands);
    for (uint32_t b = 0; b < bands; b++) {
        // With no samples every band reads the zeroed first entry; otherwise the index is kept
        // within those written.
        const uint32_t k = count == 0 ? 0 : std::min<uint32_t>(count - 1, b * count / bands);
        in->bandLens[b][0] = samples[k][0];
        in->bandLens[b][1] = samples[k][1];
    }
}

// Writes one warp per band from the corrections and the single warp that GVSProcessOneFrame
// prepared. With several bands, entries beyond the last band are left untouched.
void GVSComputeTransforms(_sGVSStorageCore* core, const _sGVSPicInData& in,
                          float warps[kGvsWarps][9]) {
    const _sTransformContext& c = core->ctx;
    const sGvsPictureOptics optics = Optics(*core, in);
    const uint32_t n = core->orientations;
    uint32_t i = 0;
    for (int32_t row = c.my; i < c.bands && row < c.height - c.my;
         row += static_cast<int32_t>(c.bandStep), i++) {
        float* H = warps[i];
        if (c.disable) {
            Zoom(H, core->camera.cx, core->camera.cy, in.zoom);
        } else if (c.bands == 1) {
            std::memcpy(H, core->singleWarp, sizeof core->singleWarp);
        } else {
            // The band's correction from the two orientation samples around its row.
            const double f = c.bands > 1 ? static_cast<double>(i) / (c.bands - 1) : 0;
            const double at = f * (n - 1);
            // If 16 orientations serve 31 bands, band 5 lies at 2.5 and mixes orientations 2 and 3
            // equally. The limits keep the last band, where k0 is already n - 1, inside the array.
            const uint32_t k0 = std::min<uint32_t>(n - 1, static_cast<uint32_t>(at));
            const uint32_t k1 = std::min<uint32_t>(n - 1, k0 + 1);
            const _sQuaternion q = GVSInterpolateQuaternionsByAngle(core->band[k0].correction,
                                                                    core->band[k1].correction,
                                                                    static_cast<float>(at - k0), 0);
            const float* lens =
                core->hallEnable ? in.bandLens[std::min<uint32_t>(i, kGvsWarps - 1)] : nullptr;
            GVSComputeTransformFromCameraMotion(q, core->camera, optics, lens, H);
        }
        // These modes drop the perspective terms, so the warp is affine.
        if (c.mode == 0 || c.mode == 2 || c.mode == 3)
            H[6] = 0, H[7] = 0, H[8] = 1;
        // Moves each matrix element towards a plain zoom about the picture centre. At zoom 1 and
        // strength 0.25, a vertical offset of 10 becomes 2.5.
        if (c.blend && c.strength < 1) {
            float Z[9];
            Zoom(Z, (c.width - 1) / 2.0, (c.height - 1) / 2.0, in.zoom);
            for (int k = 0; k < 9; k++)
                H[k] = c.strength * H[k] + (1 - c.strength) * Z[k];
        }
        if (c.mode == 5) {
            // The band's row may lean by a few pixels only across the picture.
            const float limit = c.width > 2048 ? 8.999f : 20.999f;
            const float x0 = static_cast<float>(c.mx), x1 = static_cast<float>(c.width - 1 - c.mx);
            const float r = static_cast<float>(row);
            const auto y = [&](float x) {
                return (H[3] * x + H[4] * r + H[5]) / (H[6] * x + H[7] * r + H[8]);
            };
            const float lean = y(x1) - y(x0);
            if (std::fabs(lean) > limit) {
                // The middle height is saved before H[3] changes. The lambda reads H by reference,
                // so its second call sees the reduced slope, and the offset then brings the middle
                // of the row back to its old height.
                const float mid = y((x0 + x1) / 2);
                H[3] *= limit / std::fabs(lean);
                H[5] += mid - y((x0 + x1) / 2);
            }
        }
    }
    // One band: the same warp for every band that follows.
    for (uint32_t k = std::max<uint32_t>(i, 1); k < kGvsWarps && c.bands == 1; k++)
        std::memcpy(warps[k], warps[0], sizeof(float) * 9);
}

// Runs one frame and returns 0 on every path. It changes the lens position, zoom, timestamp and
// readout in the input, so the same record must not be passed in twice.
int GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* in, float warps[kGvsWarps][9]) {
    core->frameCounter++;
    _sTransformContext& c = core->ctx;
    // A lens position that came back after a short excursion keeps the earliest of its run.
    for (uint32_t k = 1; k < std::min<uint32_t>(in->lensListCount, kGvsLensList); k++) {
        if (in->lensList[k].position != in->lensPosition[0])
            continue;
        // A zero divisor counts as not near, and so does a ratio such as 1.01. Only the first
        // entry with the current position is examined, whether or not it passes.
        const auto near = [](const _sGVSLensEntry& e) {
            return e.value[1] != 0 && e.value[0] / e.value[1] >= 0.993f &&
                   e.value[0] / e.value[1] <= 1.006f;
        };
        if (!near(in->lensList[k]))
            break;
        uint32_t j = k;
        while (j + 1 < std::min<uint32_t>(in->lensListCount, kGvsLensList) &&
               near(in->lensList[j + 1]))
            j++;
        in->lensPosition[0] = in->lensList[j].position;
        break;
    }
    if (in->zoom > 0 && in->zoom < 1) {
        // Limits zooming out so that the output still fits the input. For 1920 x 1080 with margins
        // of 88 and 52 the least zoom is about 0.909, set by the width.
        const float least = std::max((c.width - 1 - 2.0f * c.mx) / (c.width - 2.5f),
                                     (c.height - 1 - 2.0f * c.my) / (c.height - 2.5f));
        in->zoom = std::max(in->zoom, least);
    }
    if (in->zoom > 0) {
        // A zoomed picture uses only the middle rows. At zoom 2 a readout of 30 ms starts 7.5 ms
        // later and lasts 15 ms. The timestamp needs the full readout, so it is changed first.
        in->frameTimestamp += in->readout * (1 - 1 / in->zoom) / 2;
        in->readout /= in->zoom;
    }
    // Both rings are filled before GVSUpdateCaptureTimes looks up orientations and lens shifts in
    // them.
    for (uint32_t k = 0; k < std::min<uint32_t>(in->motionCount, kGvsNewSamples); k++) {
        _sMotionDataContext& m = core->motion;
        m.writeIndex = (m.writeIndex + 1) % kGvsContextSamples;
        m.timestamps[m.writeIndex] = in->motion[k].timestamp;
        m.quaternions[m.writeIndex] = in->motion[k].q;
    }
    GVSAddRawHallDataIntoRing(core, *in);
    GVSUpdateCaptureTimes(core, in);
    // Set again for each frame, so a disable caused by a failed warp search below lasts for that
    // frame only.
    c.disable = !core->stabilise;
    const double interval = in->frameTimestamp - core->previousFrameTime;
    // The frame rate relative to 30 per second: 60 gives 2 and 15 gives 0.5. The first frame and a
    // clock that does not advance give 1, which keeps the divisions by this value valid.
    core->rate = !core->firstFrame && interval > 0 ? (1.0 / 30) / interval : 1.0;
    core->previousFrameTime = in->frameTimestamp;
    const uint32_t n = core->orientations;
    const sGvsPictureOptics optics = Optics(*core, *in);
    const bool restart = core->stabilise && !core->wasStabilising;
    core->wasStabilising = core->stabilise;
    // Starting or resuming takes the current orientation as the stabilised one, so the picture
    // does not swing back from an old direction.
    if (core->firstFrame || restart) {
        for (uint32_t b = 0; b < n; b++) {
            core->band[b].correction = kIdentityQuaternion;
            core->band[b].stabilised = core->band[b].lagging = in->bandQuaternions[b];
        }
        core->singleStabilised = in->bandQuaternions[n > 1 ? n : 0];
        GVSComputeTransformFromCameraMotion(kIdentityQuaternion, core->camera, optics, nullptr,
                                            core->singleWarp);
        if (core->firstFrame) {
            core->firstFrame = 0;
            // The first frame goes out with the zoom only. The flag is put back afterwards.
            const uint8_t disable = c.disable;
            c.disable = 1;
            GVSComputeTransforms(core, *in, warps);
            c.disable = disable;
            return 0;
        }
    }
    if (!core->stabilise) {
        GVSComputeTransforms(core, *in, warps);
        return 0;
    }
    const double P = core->rate;
    // Strength limits and ramps.
    float upper = std::min(0.999f, static_cast<float>(0.945 + 0.005 * P));
    float lower = std::min(0.999f, static_cast<float>(0.7808 + 0.0192 * P));
    // At 30 frames a second the limits are 0.95 and 0.8, with steps of 0.005 up and 0.015 down.
    // Scaling by the rate makes a full rise take one second and a full fall a third of a second at
    // other rates too.
    float up = static_cast<float>((upper - lower) / (30 * P));
    float down = static_cast<float>((upper - lower) / (10 * P));
    // Without adaptation the steps are zero and the strength stays at the base smoothing it starts
    // from.
    if (!core->adaptation) {
        up = down = 0;
        lower = core->baseSmoothing;
        upper = std::max(upper, lower);
    }
    core->strengthUpper = upper, core->strengthLower = lower;
    core->stepUp = up, core->stepDown = down;
    if (!core->adapted) {
        core->strength = lower;
        core->adapted = 1;
    }
    // How far the camera turned.
    double wLag = 1, wStab = 1;
    float mean[2] = {};
    uint32_t counted = 0;
    for (uint32_t b = 0; b < n; b++) {
        const _sQuaternion rl = Between(core->band[b].lagging, in->bandQuaternions[b]);
        const _sQuaternion rs = Between(core->band[b].stabilised, in->bandQuaternions[b]);
        // The smallest |w| over the bands belongs to the largest turn, so one moving band is
        // enough to end stillness.
        wLag = std::min(wLag, std::fabs(rl.w));
        wStab = std::min(wStab, std::fabs(rs.w));
        float t[2];
        if (GVSComputeTranslationFromCameraMotion(rl, core->camera, optics, t)) {
            mean[0] += t[0], mean[1] += t[1];
            counted++;
        }
    }
    if (counted)
        mean[0] /= counted, mean[1] /= counted;
    const float a1 = static_cast<float>(std::acos(std::min(1.0, wLag)) * P);
    const float a2 = static_cast<float>(std::acos(std::min(1.0, wStab)) * std::sqrt(P));
    const bool still = a1 <= kStillLagging && a2 <= kStillStabilised;
    core->still[core->stillIndex] = still;
    core->stillCount = std::min<uint32_t>(60, core->stillCount + 1);
    bool allStill = true;
    // While the history fills, only the slots already written count. Once full, it takes 60 still
    // frames in a row.
    for (uint32_t k = 0; k < core->stillCount; k++)
        allStill = allStill && core->still[k];
    core->translation[core->translationIndex][0] = mean[0];
    core->translation[core->translationIndex][1] = mean[1];
    core->translationCount = std::min<uint32_t>(10, core->translationCount + 1);
    float panning = 0;
    // Panning needs ten recorded frames that all shift the same way along an axis, by at least
    // 0.75 on average. A single zero or opposite shift rules that axis out.
    if (core->translationCount == 10) {
        for (int a = 0; a < 2; a++) {
            bool pos = true, neg = true;
            float sum = 0;
            for (const auto& e : core->translation) {
                pos = pos && e[a] > 0, neg = neg && e[a] < 0;
                sum += e[a];
            }
            const float m = std::fabs(sum / 10);
            if ((pos || neg) && m >= 0.75f)
                panning = std::max(panning, m);
        }
    }
    if (allStill) {
        if (panning > 0) {
            // The cube makes slow pans lower the strength gently: at half the blend radius the
            // step is an eighth of the full one.
            const float k = std::min(1.0f, core->blendRadius > 0 ? panning / core->blendRadius : 1);
            core->strength = std::max(lower, core->strength - down * k * k * k);
        } else {
            core->strength = std::min(upper, core->strength + up);
        }
    } else {
        core->strength = std::max(lower, core->strength - down);
    }
    // Both indices advance only after the histories were read, so the current frame is part of the
    // decisions above.
    core->stillIndex = (core->stillIndex + 1) % 60;
    core->translationIndex = (core->translationIndex + 1) % 10;
    // The smoothing value.
    if (a1 < kQuiet) {
        // The first quiet frames, one at 30 and two at 60 frames a second, only limit the
        // smoothing to the strength. Very quiet frames after them lower it to no less than 0.4, in
        // steps that grow by 1.3: 0.0065, then 0.00845 at 30 frames a second.
        const uint32_t first = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(P)));
        if (core->quietRun < first) {
            core->smoothing = std::min(core->strength, core->smoothing);
        } else if (a1 < kVeryQuiet) {
            core->smoothingStep = std::min(1.0f, 1.3f * core->smoothingStep);
            core->smoothing =
                std::max(0.4f, core->smoothing - static_cast<float>(core->smoothingStep / P));
        }
        core->quietRun++;
    } else {
        core->quietRun = 0;
        core->smoothingStep = static_cast<float>(0.005 / P);
        // Motion brings the smoothing back quickly: at 30 frames a second it climbs from 0.4 to
        // 0.8 in five frames.
        core->smoothing = std::min(core->strength, static_cast<float>(core->smoothing + 0.08 / P));
    }
    // Retention and the orientations.
    if (!core->singleOrientation) {
        // The smallest cap over the bands applies to all of them, so neighbouring bands are
        // smoothed alike. It is found before the loop below changes the stabilised orientations.
        double u = core->smoothing;
        for (uint32_t b = 0; b < n; b++)
            u = std::min(u, Cap(Between(core->band[b].stabilised, in->bandQuaternions[b])));
        u = std::min(1.0, u);
        for (uint32_t b = 0; b < n; b++) {
            _sGVSBand& band = core->band[b];
            band.stabilised = GVSInterpolateQuaternionsByAngle(
                in->bandQuaternions[b], band.stabilised, static_cast<float>(u), 0);
            band.lagging =
                GVSInterpolateQuaternionsByAngle(in->bandQuaternions[b], band.lagging, 0.05f, 0);
            // Uses the stabilised orientation just updated; the correction turns the band from its
            // real orientation to that one.
            band.correction = Normalised(Between(in->bandQuaternions[b], band.stabilised));
        }
    } else {
        const _sQuaternion mid = in->bandQuaternions[n > 1 ? n : 0];
        // A single smoothed orientation follows the middle of the frame with the fixed base
        // smoothing. Each band is still corrected from its own orientation, which removes the
        // differences between rows.
        const double u =
            std::min<double>(core->baseSmoothing, Cap(Between(core->singleStabilised, mid)));
        core->singleStabilised =
            GVSInterpolateQuaternionsByAngle(mid, core->singleStabilised, static_cast<float>(u), 0);
        for (uint32_t b = 0; b < n; b++)
            core->band[b].correction =
                Normalised(Between(in->bandQuaternions[b], core->singleStabilised));
    }
    c.strength = 1;
    GVSComputeTransformFromCameraMotion(core->band[0].correction, core->camera, optics, nullptr,
                                        core->singleWarp);
    // The band that allows the least correction sets the strength for the whole frame. If the
    // search fails for a band, the frame falls back to the plain zoom.
    if (c.blend) {
        float least = 1;
        for (uint32_t b = 0; b < n; b++) {
            float H[9], weight = 1;
            GVSComputeTransformFromCameraMotion(core->band[b].correction, core->camera, optics,
                                                nullptr, H);
            if (GVSFindBestPerspectiveTransform(H, c.width, c.height, c.mx, c.my, core->valid,
                                                !(c.mode == 5 || c.mode == 1), in->zoom,
                                                &weight) != 0) {
                c.disable = 1;
                break;
            }
            least = std::min(least, weight);
        }
        c.strength = least;
    }
    GVSComputeTransforms(core, *in, warps);
    return 0;
}
